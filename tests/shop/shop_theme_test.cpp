// The shop's colours: the luminance test, reading with defaults, saving.
#include "shop/shop_theme.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/shop.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kTooLight = "강조색이 너무 밝습니다. 흰 글자를 얹으면 매장 조명 아래서 안 보입니다.";
constexpr const char* kTooDark = "옅은 바탕이 너무 진합니다. 그 위의 글자가 죽습니다.";

// The greys straddle the limits that the theme tests rely on: #949494 (0.2961) passes as an accent
// and #959595 (0.3005) does not, while #e8e8e8 (0.8070) passes as a tint and #e7e7e7 (0.7991) does
// not.
TEST(Luminance, measures_six_hex_digits_after_trimming_and_hashes) {
  const struct {
    const char* colour;
    // Empty when the colour cannot be read: five or seven digits, a letter past f, no digits, or a
    // space between hash and digits. Outer blanks, U+3000 included, and repeated hashes are
    // accepted.
    std::optional<double> want;
  } cases[] = {
      {"#000000", 0.0},
      {"#ffffff", 1.0},
      {"#ff0000", 0.2126},
      {"#949494", 0.2961},
      {"#959595", 0.3005},
      {"#e8e8e8", 0.8070},
      {"#e7e7e7", 0.7991},
      {"3b3f8f", 0.06468},
      {"  #3B3F8F \t", 0.06468},
      {"##3b3f8f", 0.06468},
      {"\u3000#3b3f8f", 0.06468},
      {"#3b3f8", {}},
      {"#3b3f8f0", {}},
      {"#3b3g8f", {}},
      {"", {}},
      {"#", {}},
      {"# 3b3f8f", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    const auto l = shop::luminance(c.colour);
    // An assertion, because the next step dereferences both optionals.
    ASSERT_EQ(l.has_value(), c.want.has_value());
    if (l) {
      EXPECT_NEAR(*l, *c.want, 0.00005);
    }
  }
}

// app_ has to stay declared before home_, whose initialiser takes its path.
class ThemeFile : public ::testing::Test {
 protected:
  void store(const std::string& text) { write_file(app_ / "shop.json", text); }
  Json stored() const { return Json::parse(read_file(app_ / "shop.json")); }
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
};

// A colour that passes comes back exactly as stored, blanks and doubled hashes included. Each
// falls back on its own: with accent #949494 and tint #e7e7e7 the accent stays and the tint
// becomes #fdf1e7.
TEST_F(ThemeFile, reads_each_colour_or_its_default) {
  const struct {
    const char* label;
    const char* file;  // nullptr: no file
    const char* accent;
    const char* tint;
  } cases[] = {
      {"no file", nullptr, "#3b3f8f", "#fdf1e7"},
      {"no theme", R"({"name":"가게"})", "#3b3f8f", "#fdf1e7"},
      {"both readable, as stored", R"({"theme":{"accent":" 000000","tint":"##FFFFFF"}})", " 000000",
       "##FFFFFF"},
      {"white accent, good tint", R"({"theme":{"accent":"#ffffff","tint":"#e8e8e8"}})", "#3b3f8f", "#e8e8e8"},
      {"good accent, dark tint", R"({"theme":{"accent":"#949494","tint":"#e7e7e7"}})", "#949494", "#fdf1e7"},
      {"colours that are not texts", R"({"theme":{"accent":0,"tint":null}})", "#3b3f8f", "#fdf1e7"},
      {"theme not an object", R"({"theme":"dark"})", "#3b3f8f", "#fdf1e7"},
      {"file not an object", R"([1,2])", "#3b3f8f", "#fdf1e7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one folder, so the previous case's file has to go first. Removing a missing
    // file is no error.
    std::filesystem::remove(app_ / "shop.json");
    if (c.file) store(c.file);
    EXPECT_EQ(shop::theme_read().dump(), Json({{"accent", c.accent}, {"tint", c.tint}}).dump());
  }
}

TEST_F(ThemeFile, refuses_unreadable_colours_before_touching_the_file) {
  const struct {
    const char* accent;
    const char* tint;
    const char* error;
  } cases[] = {
      {"#959595", "#ffffff", kTooLight}, {"#3b3f8", "#ffffff", kTooLight},
      {"#ffffff", "#000000", kTooLight},  // both bad: the accent is named
      {"#949494", "#e7e7e7", kTooDark},  {"#949494", "fdf1e", kTooDark},
      {"#949494", "", kTooDark},
  };
  store(R"({"name":"가게"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.accent) + " / " + c.tint);
    const auto saved = shop::theme_save(c.accent, c.tint);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
  }
  // One look after the loop covers all six refusals, and comparing text rather than parsed JSON
  // would also catch a reformatted copy.
  EXPECT_EQ(read_file(app_ / "shop.json"), R"({"name":"가게"})");
}

TEST_F(ThemeFile, replaces_the_whole_theme_in_place_and_keeps_every_other_key) {
  // "extra" must vanish, since the theme is replaced and not merged, while name and menu keep
  // their places on either side of it.
  store(R"({"name":"가게","theme":{"accent":"#000000","tint":"#ffffff","extra":1},"menu":[]})");
  const auto saved = shop::theme_save("3B3F8F", "##e8e8e8");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->dump(), R"({"accent":"3B3F8F","tint":"##e8e8e8"})");
  EXPECT_EQ(read_file(app_ / "shop.json"),
            "{\n  \"name\": \"가게\",\n  \"theme\": {\n    \"accent\": \"3B3F8F\",\n    \"tint\": "
            "\"##e8e8e8\"\n  },\n"
            "  \"menu\": []\n}");
}

TEST_F(ThemeFile, a_first_theme_goes_last_and_a_missing_folder_is_made) {
  // Takes over from the fixture's home_ for this test; neither "new" nor "app" below it exists
  // yet.
  EnvGuard deeper{"ZULTO_VEZAV_HOME", (app_ / "new" / "app").string()};
  const auto saved = shop::theme_save("#000000", "#ffffff");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(Json::parse(read_file(app_ / "new" / "app" / "shop.json")).dump(),
            R"({"theme":{"accent":"#000000","tint":"#ffffff"}})");
}

TEST_F(ThemeFile, a_null_document_becomes_an_object_and_a_list_is_left_alone) {
  store("null");
  ASSERT_TRUE(shop::theme_save("#000000", "#ffffff"));
  EXPECT_EQ(stored().dump(), R"({"theme":{"accent":"#000000","tint":"#ffffff"}})");
  // Unlike null, a list holds data that turning it into an object would lose, so the save is
  // refused.
  store("[1]");
  EXPECT_FALSE(shop::theme_save("#000000", "#ffffff"));
  EXPECT_EQ(read_file(app_ / "shop.json"), "[1]");
}

// The theme goes through the settings file's one writer and its temporary
// file, so a write that cannot finish leaves the old document whole.
TEST_F(ThemeFile, a_failed_write_answers_the_reason_and_leaves_the_file_whole) {
  store(R"({"name":"가게"})");
  // A folder under the temporary file's name keeps that file from being opened for writing, which
  // forces the failure.
  std::filesystem::create_directories(app_ / "shop.json.tmp");
  const auto saved = shop::theme_save("#000000", "#ffffff");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("저장하지 못했습니다: ")) << saved.error();
  EXPECT_EQ(read_file(app_ / "shop.json"), R"({"name":"가게"})");
}

}  // namespace
