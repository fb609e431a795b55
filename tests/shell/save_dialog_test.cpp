// What a page may ask of the save dialog: every key checked for its kind and
// answered with the shell's argument text, never thrown out of the window's
// message handler (which would end the program).
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/app.h"
#include "shell/lib.h"

namespace {

// Pairs one payload with the whole refusal text. The text is compared entire, so a change in
// quoting or wording fails the test as surely as a missing refusal does.
struct RefusedAsk {
  Json args;
  const char* error;
};

TEST(SaveDialogAsk, a_key_of_the_wrong_kind_is_answered_with_the_shells_text) {
  // The filters rows fail one level deeper each time: the list itself, an entry, an entry's name,
  // then a single extension. The text quotes the value that failed, so ["svg", 3] gives integer
  // `3`, but it names the top-level key and the shape of the whole list.
  const RefusedAsk cases[] = {
      {Json{{"title", 5}},
       "invalid args `title` for command `shell:save_dialog`: invalid type: integer `5`, expected a string"},
      {Json{{"title", "QR"}, {"defaultName", Json::array({"a"})}},
       "invalid args `defaultName` for command `shell:save_dialog`: invalid type: sequence, expected a string"},
      {Json{{"filters", "svg"}},
       "invalid args `filters` for command `shell:save_dialog`: invalid type: string \"svg\", expected a list of "
       "{name: string, extensions: [string]}"},
      {Json{{"filters", Json::array({"svg"})}},
       "invalid args `filters` for command `shell:save_dialog`: invalid type: string \"svg\", expected a list of "
       "{name: string, extensions: [string]}"},
      {Json{{"filters", Json::array({Json{{"name", 1}}})}},
       "invalid args `filters` for command `shell:save_dialog`: invalid type: integer `1`, expected a list of "
       "{name: string, extensions: [string]}"},
      {Json{{"filters", Json::array({Json{{"name", "SVG"}, {"extensions", Json::array({"svg", 3})}}})}},
       "invalid args `filters` for command `shell:save_dialog`: invalid type: integer `3`, expected a list of "
       "{name: string, extensions: [string]}"},
  };
  for (const auto& c : cases) {
    const auto ask = app::read_save_dialog_ask(c.args);
    ASSERT_FALSE(ask.has_value()) << c.args.dump();
    EXPECT_EQ(ask.error(), c.error) << c.args.dump();
  }
  // A bytes payload has no keys to look up, so it is refused as a whole, and the text names title.
  const auto bytes = app::read_save_dialog_ask(lib::Bytes{1, 2});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(),
            "command shell:save_dialog expected a value for key title but the IPC call used a bytes payload");
}

TEST(SaveDialogAsk, reads_the_page_ask_and_keeps_only_a_file_name) {
  const Json args = {{"title", "QR 저장"},
                     {"defaultName", "../../.ssh/RXabc-qr.svg"},
                     {"filters", Json::array({Json{{"name", "SVG"}, {"extensions", Json::array({"svg"})}}})}};
  const auto ask = app::read_save_dialog_ask(args);
  ASSERT_TRUE(ask.has_value()) << ask.error();
  EXPECT_EQ(ask->title, "QR 저장");
  // The folder part of the page's suggestion is dropped, so "../../.ssh/RXabc-qr.svg" cannot steer
  // the dialog to another folder.
  EXPECT_EQ(ask->name, "RXabc-qr.svg");
  ASSERT_EQ(ask->filters.size(), 1u);
  EXPECT_EQ(ask->filters[0].name, "SVG");
  EXPECT_EQ(ask->filters[0].extensions, std::vector<std::string>{"svg"});
}

TEST(SaveDialogAsk, absent_keys_null_and_a_payload_that_is_not_an_object_take_the_defaults) {
  // Null counts as absent here, unlike the 5 refused for title above. The text "x" and the array
  // [1] hold no keys at all, so they take the defaults too. A defaultName of ".." is a valid
  // string without a file name in it, so it gives an empty name and not a refusal.
  for (const Json& args : {Json::object(), Json{{"title", nullptr}, {"filters", nullptr}}, Json("x"),
                           Json::array({1}), Json{{"defaultName", ".."}}}) {
    const auto ask = app::read_save_dialog_ask(args);
    ASSERT_TRUE(ask.has_value()) << args.dump() << ": " << ask.error();
    EXPECT_EQ(ask->title, "저장") << args.dump();
    EXPECT_EQ(ask->name, "") << args.dump();
    EXPECT_TRUE(ask->filters.empty()) << args.dump();
  }
}

}  // namespace
