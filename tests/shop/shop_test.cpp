// The shop settings file: reading, the one writer, derived settings and commands.
#include "shop/shop.h"
#include "shop/shop_chain.h"
#include "shop/shop_names.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/shop_theme.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

using testing_support::command;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The temporary folder named by ZULTO_VEZAV_HOME is where the shop functions look for shop.json,
// so the test controls the file completely. The table pins two rules. A file that parses is
// answered as it stands, even when its top level is a list or a string, and a missing, empty, cut
// short or non-UTF-8 file gives an empty object instead of an error.
TEST(ShopLoad, answers_the_settings_object_or_an_empty_one) {
  TempDir app;
  EnvGuard z("ZULTO_VEZAV_HOME", app.path().string());
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
    Json want;
  } cases[] = {
      {"missing", nullptr, Json::object()},
      {"object", R"({"name":"가게","menu":[1]})", Json{{"name", "가게"}, {"menu", {1}}}},
      {"array", "[1]", Json::array({1})},
      {"string", R"("shop")", Json("shop")},
      {"corrupt", "{\"name\":", Json::object()},
      {"empty", "", Json::object()},
      {"not_utf8", "{\"name\":\"\xff\"}", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared every round so a case without content starts with no file; remove does not complain
    // when there is nothing to delete.
    std::filesystem::remove(app / "shop.json");
    if (c.content) write_file(app / "shop.json", c.content);
    EXPECT_EQ(shop::shop_load(), c.want);
  }
}

// The kept value is the file's after every kind of change, by this process
// or by anyone else, and is shared while nothing changed.
TEST(ShopLoad, the_kept_settings_follow_every_change_of_the_file) {
  TempDir app;
  EnvGuard z("ZULTO_VEZAV_HOME", app.path().string());
  const auto file = app / "shop.json";
  write_file(file, R"({"name":"가게1"})");
  // Held for the comparisons below, which compare pointers rather than contents: an unchanged file
  // must hand out the very same value again.
  const auto first = shop::shop_view();
  EXPECT_EQ((*first)["name"], "가게1");
  EXPECT_EQ(shop::shop_view(), first);
  EXPECT_EQ(shop::shop_view_if_current(), first);

  // The steps share one file and depend on their order. The edit in place looks for the 가게3 that
  // the partial write stored, and the damaging step needs the closing brace of the new file.
  const struct {
    const char* name;
    // The changes return void because ASSERT_TRUE can only leave a void function. A failed one
    // ends just the lambda, and the checks in the loop still run.
    std::function<void()> change;
    Json want;
  } steps[] = {
      {"the desk's save", [] { ASSERT_TRUE(shop::shop_save(Json{{"name", "가게2"}})); }, {{"name", "가게2"}}},
      {"a partial write",
       [] {
         ASSERT_TRUE(shop::shop_update([](Json& doc) -> Result<void> {
           doc["name"] = "가게3";
           return {};
         }));
       },
       {{"name", "가게3"}}},
      {"an edit in place of the same length", [&] { testing_support::edit_in_place(file, "가게3", "가게4"); },
       {{"name", "가게4"}}},
      {"another writer's replacement",
       [&] {
         // Written under another name and renamed over the target, so a different file takes the
         // place rather than the old one getting new bytes.
         write_file(app / "other.tmp", R"({"name":"가게5"})");
         std::filesystem::rename(app / "other.tmp", file);
       },
       {{"name", "가게5"}}},
      {"a removal", [&] { std::filesystem::remove(file); }, Json::object()},
      {"a new file", [&] { write_file(file, R"({"name":"가게6"})"); }, {{"name", "가게6"}}},
      {"a damaged file", [&] { testing_support::edit_in_place(file, "}", "?"); }, Json::object()},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    // Asked before any read, since shop_load and shop_view may refresh the kept value and hide a
    // missed change. Even this process's own save must leave nothing current until the next read.
    EXPECT_EQ(shop::shop_view_if_current(), nullptr);
    EXPECT_EQ(shop::shop_load(), s.want);
    EXPECT_EQ(*shop::shop_view(), s.want);
    const auto kept = shop::shop_view_if_current();
    // After a read there is a current value even for a removed or damaged file: the empty object
    // is kept like any other answer.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, s.want);
  }
}

TEST(ShopLoad, a_folder_in_place_of_the_file_reads_as_no_settings) {
  TempDir app;
  EnvGuard z("ZULTO_VEZAV_HOME", app.path().string());
  std::filesystem::create_directories(app / "shop.json");
  EXPECT_EQ(shop::shop_load(), Json::object());
  EXPECT_TRUE(std::filesystem::is_directory(app / "shop.json"));  // unreadable is not damaged: left where it is
}

namespace fs = std::filesystem;

// The helpers go straight to the disk, so tests can check the exact bytes of the file without
// relying on the reading functions they exercise.
class ShopFile : public ::testing::Test {
 protected:
  fs::path file() const { return app_ / "shop.json"; }
  void store(const std::string& text) { write_file(file(), text); }
  std::string text() const { return read_file(file()); }
  Json stored() const { return Json::parse(text()); }
  // Matches on the prefix only, because the rest of the name varies. The directory order is
  // unspecified, so an index into the result means something only once the size is known to be 1.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(app_.path()))
      if (e.path().filename().string().starts_with("shop.json.damaged-")) out.push_back(e.path());
    return out;
  }
  // Must stay declared before home_, whose initializer reads app_.path(); members are built in
  // declaration order.
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
};

TEST_F(ShopFile, saves_in_the_pretty_form_without_a_final_newline) {
  ASSERT_TRUE(shop::shop_save(Json::parse(R"({"name":"가게","menu":[]})")));
  // Comparing the raw text pins the two-space indent, the empty list kept on one line, Korean left
  // unescaped, and name staying ahead of menu as given rather than sorted.
  EXPECT_EQ(text(), "{\n  \"name\": \"가게\",\n  \"menu\": []\n}");
  EXPECT_FALSE(fs::exists(app_ / "shop.json.bak"));  // nothing stood there before
  EXPECT_FALSE(fs::exists(app_ / "shop.json.tmp"));
  ASSERT_TRUE(shop::shop_save(Json::parse(R"([1,{"a":{}}])")));
  EXPECT_EQ(text(), "[\n  1,\n  {\n    \"a\": {}\n  }\n]");
}

TEST_F(ShopFile, keeps_the_previous_bytes_as_the_backup) {
  // The extra spaces and the final newline would vanish if the backup were made by parsing and
  // writing again, so only a byte copy passes.
  const std::string before = "{\"name\":   \"옛 가게\"}\n";
  store(before);
  ASSERT_TRUE(shop::shop_save(Json::parse(R"({"name":"새 가게"})")));
  EXPECT_EQ(read_file(app_ / "shop.json.bak"), before);
  // The backup is one step deep: this save replaces the oldest text with the first save's pretty
  // form.
  ASSERT_TRUE(shop::shop_save(Json::parse(R"({"name":"셋째"})")));
  EXPECT_EQ(read_file(app_ / "shop.json.bak"), "{\n  \"name\": \"새 가게\"\n}");
}

// When both documents are objects, a missing menu_cid or a null icon or photos_cid is filled from
// the file, but an empty string counts as a value and stands. Other writers' keys, such as theme
// or rate, come back only when the page lacks them, so a saved null wins there. Carried keys go at
// the end, menu_cid ahead of the others even when it was stored last. A list on either side means
// nothing is carried.
TEST_F(ShopFile, a_whole_save_carries_three_keys_keeps_other_writers_keys_and_drops_the_desks_own) {
  const struct {
    const char* label;
    const char* stored;  // nullptr: no file
    const char* saved;
    const char* want;
  } cases[] = {
      {"menu list carried, last", R"({"name":"A","menu_cid":"Qm/menu.json"})", R"({"name":"B","menu":[]})",
       R"({"name":"B","menu":[],"menu_cid":"Qm/menu.json"})"},
      {"null icon replaced where it stands", R"({"icon":"Qm1","photos_cid":"Qm2"})",
       R"({"icon":null,"name":"B","photos_cid":null})", R"({"icon":"Qm1","name":"B","photos_cid":"Qm2"})"},
      {"empty icon stays empty", R"({"icon":"Qm1"})", R"({"icon":""})", R"({"icon":""})"},
      {"stored nulls are not carried", R"({"icon":null,"photos_cid":null,"menu_cid":null})",
       R"({"name":"B"})", R"({"name":"B"})"},
      {"the desk's own keys it left out are gone",
       R"({"name":"A","hours":{"1":{"open":"09:00","close":"18:00"}},"closed_note":"쉼","chain_asset":"SW.S.A"})",
       R"({"name":"B"})", R"({"name":"B"})"},
      {"other writers' keys stay, in stored order",
       R"({"theme":{"accent":"#000000","tint":"#ffffff"},"name":"A","ticket_cap":500,"rate":0.1,"gateway":"http://10.0.0.2:8790","menu_cid":"m"})",
       R"({"name":"B"})",
       R"({"name":"B","menu_cid":"m","theme":{"accent":"#000000","tint":"#ffffff"},"ticket_cap":500,"rate":0.1,"gateway":"http://10.0.0.2:8790"})"},
      {"the saved value of such a key wins", R"({"theme":{"accent":"#000000"},"rate":0.1})",
       R"({"theme":{"accent":"#111111"},"rate":null})", R"({"theme":{"accent":"#111111"},"rate":null})"},
      {"stored list", R"([1])", R"({"name":"B"})", R"({"name":"B"})"},
      {"saved list", R"({"menu_cid":"m","theme":1})", R"([1,2])", R"([1,2])"},
      {"no file", nullptr, R"({"name":"B","icon":null})", R"({"name":"B","icon":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file());
    if (c.stored) store(c.stored);
    const auto saved = shop::shop_save(Json::parse(c.saved));
    ASSERT_TRUE(saved) << saved.error();
    // Both sides pass through dump, so spacing in the table does not matter while key order does.
    EXPECT_EQ(stored().dump(), Json::parse(c.want).dump());
  }
}

// stock_seen tells whether the page changed a figure. For A, 7 against a seen 7 is no change, so
// the stored 5 stays. For B, 10 against a seen 7 is a change, so 10 is written as it is, not as a
// difference added to the stored 5. The helper key itself never reaches the file.
TEST_F(ShopFile, a_save_settles_stock_figures_against_the_stored_menu) {
  store(R"({"menu":[{"name":"A","stock":5},{"name":"B","stock":5}]})");
  ASSERT_TRUE(shop::shop_save(Json::parse(
      R"({"name":"가게","menu":[{"name":"A","stock":7,"stock_seen":7},{"name":"B","stock":10,"stock_seen":7}]})")));
  EXPECT_EQ(stored().dump(), R"({"name":"가게","menu":[{"name":"A","stock":5},{"name":"B","stock":10}]})");
  EXPECT_EQ(text().find("stock_seen"), std::string::npos);
}

TEST_F(ShopFile, a_failed_write_answers_the_reason_and_leaves_the_file) {
  store(R"({"name":"가게"})");
  fs::create_directories(app_ / "shop.json.tmp");  // the temporary cannot be opened
  const auto saved = shop::shop_save(Json::parse(R"({"name":"새"})"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("저장하지 못했습니다: ")) << saved.error();
  // A longer text than the prefix means an actual reason follows it.
  EXPECT_GT(saved.error().size(), std::string("저장하지 못했습니다: ").size());
  EXPECT_EQ(text(), R"({"name":"가게"})");
}

TEST_F(ShopFile, a_document_that_cannot_be_written_as_json_leaves_the_file) {
  store(R"({"name":"가게"})");
  Json doc = Json::object();
  // The byte 0xff never occurs in UTF-8. The document accepts it, and the failure comes only when
  // it is turned into text, which must happen before the file is replaced.
  doc["name"] = std::string("\xff");
  const auto saved = shop::shop_save(doc);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("UTF-8"), std::string::npos) << saved.error();
  EXPECT_EQ(text(), R"({"name":"가게"})");
}

TEST_F(ShopFile, a_damaged_file_is_set_aside_with_a_report_never_overwritten) {
  const struct {
    const char* label;
    std::string bytes;
    int how;  // 0: whole save, 1: theme save, 2: read first
  } cases[] = {
      {"cut short, then saved", "{\"name\":\"가게\",\"menu\":[", 0},
      {"empty, then theme saved", "", 1},
      {"not UTF-8, read first", "{\"name\":\"\xff\"}", 2},
      {"trailing garbage, then saved", "{\"a\":1}}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Copies and backup from the previous case are cleared, because the checks below expect
    // exactly one copy and no backup.
    for (const auto& p : set_aside())
      fs::remove(p);
    fs::remove(app_ / "shop.json.bak");
    store(c.bytes);
    ::testing::internal::CaptureStderr();
    // This case reads and then also saves below, so the two together must leave a single copy, not
    // one each.
    if (c.how == 2) {
      EXPECT_EQ(shop::shop_load(), Json::object());
    }
    if (c.how == 1) {
      ASSERT_TRUE(shop::theme_save("#000000", "#ffffff"));
    } else {
      ASSERT_TRUE(shop::shop_save(Json::parse(R"({"name":"새"})")));
    }
    const std::string report = ::testing::internal::GetCapturedStderr();
    const auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    // The copy holds the damaged bytes unchanged, and the report on stderr must name it so the
    // owner can find it.
    EXPECT_EQ(read_file(aside[0]), c.bytes);
    EXPECT_NE(report.find(aside[0].filename().string()), std::string::npos) << report;
    EXPECT_NE(report.find("옮겨 두었습니다"), std::string::npos) << report;
    EXPECT_TRUE(stored().is_object());
    // The damaged bytes go to the set-aside name only and never pass for a good backup.
    EXPECT_FALSE(fs::exists(app_ / "shop.json.bak"));
  }
}

// Length is counted in UTF-8 bytes, not characters. The escapes in the raw strings are decoded by
// the JSON parser: u with ß is 1 + 2 = 3 bytes and upper-cases to USS, and é with a is also 3
// bytes though only two characters. Nothing is trimmed, so a leading space makes four bytes and
// falls back to KRW.
TEST_F(ShopFile, currency_is_three_bytes_upper_cased_or_krw) {
  const struct {
    const char* file;  // nullptr: no file
    const char* want;
  } cases[] = {
      {nullptr, "KRW"},
      {R"({"currency":"usd"})", "USD"},
      {R"({"currency":"Rvn"})", "RVN"},
      {R"({"currency":"KR"})", "KRW"},
      {R"({"currency":" KRW"})", "KRW"},
      {R"({"currency":"EURO"})", "KRW"},
      {R"({"currency":410})", "KRW"},
      {R"({"currency":null})", "KRW"},
      {R"({"name":"가게"})", "KRW"},
      {R"({"currency":"u\u00df"})", "USS"},
      {R"({"currency":"\u00e9a"})", "\u00c9A"},
      {R"(["usd"])", "KRW"},
      {"not json", "KRW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    fs::remove(file());
    if (c.file) store(c.file);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the call and dropped, so the report about the damaged case stays
    // out of the test output.
    EXPECT_EQ(shop::currency(), c.want);
    ::testing::internal::GetCapturedStderr();
  }
}

// Both bounds are inclusive, and the number must be written as an integer: 500.0 and 5e2 equal 500
// but parse as floating point, so they give 9999. The twenty-digit value is the largest unsigned
// 64-bit integer, and the thirty-digit one fits no integer type; both must fall back rather than
// wrap into range.
TEST_F(ShopFile, ticket_cap_is_a_whole_number_from_100_to_999999_or_9999) {
  const struct {
    const char* value;  // nullptr: no key
    std::uint32_t want;
  } cases[] = {
      {nullptr, 9999},
      {"99", 9999},
      {"100", 100},
      {"999999", 999999},
      {"1000000", 9999},
      {"500.0", 9999},
      {"5e2", 9999},
      {"\"500\"", 9999},
      {"-500", 9999},
      {"null", 9999},
      {"18446744073709551615", 9999},
      {"123456789012345678901234567890", 9999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "no key");
    // Spliced in as raw text so each number reaches the parser in exactly the form the table
    // gives.
    store(c.value ? std::string(R"({"ticket_cap":)") + c.value + "}" : "{}");
    EXPECT_EQ(shop::ticket_cap(), c.want);
  }
  fs::remove(file());
  EXPECT_EQ(shop::ticket_cap(), 9999u);
}

// The desk saves its page every few hundred milliseconds while the theme
// editor and the stock write-back change their own parts: none may lose what
// the others wrote, and no save may trip over another's temporary file.
TEST_F(ShopFile, desk_saves_and_theme_saves_at_once_lose_nothing) {
  store(R"({"name":"가게"})");
  constexpr int kRounds = 40;
  // Holds both threads until the other has arrived, so the loops really overlap.
  std::latch start(2);
  // Atomic because both threads count into it; the test thread checks the total after the joins.
  std::atomic<int> failures{0};
  std::thread desk([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      Json page = Json::object();
      page["name"] = "가게 " + std::to_string(i);
      page["menu"] = Json::array({Json{{"name", "A"}, {"price", 100}}});
      if (!shop::shop_save(page)) ++failures;
    }
  });
  std::thread theme([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      // The accent alternates, and the last round, i = 39, is odd, so #111111 is the one the final
      // check expects.
      const std::string accent = i % 2 == 0 ? "#000000" : "#111111";
      const auto saved = shop::theme_save(accent, "#ffffff");
      if (!saved || (*saved)["accent"] != accent) ++failures;
    }
  });
  desk.join();
  theme.join();
  EXPECT_EQ(failures.load(), 0);
  // One more page save after the last theme: the theme is not the page's to drop.
  ASSERT_TRUE(shop::shop_save(Json::parse(R"({"name":"가게 끝"})")));
  // The menu from earlier rounds is gone because it belongs to the page, which left it out this
  // time, while the theme is carried over.
  EXPECT_EQ(stored().dump(), R"({"name":"가게 끝","theme":{"accent":"#111111","tint":"#ffffff"}})");
}

// Two counters add 1 fifty times each, so n must end at 100. That holds only if reading, changing
// and writing are one undivided step, and if the desk's saves, which never mention n, carry the
// newest value along.
TEST_F(ShopFile, partial_changes_at_once_are_all_kept) {
  store(R"({"name":"가게","n":0})");
  constexpr int kRounds = 50;
  std::latch start(3);
  std::atomic<int> failures{0};
  auto counter = [&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      const auto changed = shop::shop_update([](Json& doc) -> Result<void> {
        // A missing or non-integer n counts as 0, so a save that dropped the key would restart the
        // count and show up as a total that is too low.
        const auto n = doc.find("n");
        doc["n"] = (n != doc.end() && n->is_number_integer() ? n->get<int>() : 0) + 1;
        return {};
      });
      if (!changed) ++failures;
    }
  };
  std::thread a(counter);
  std::thread b(counter);
  std::thread desk([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i)
      if (!shop::shop_save(Json::parse(R"({"name":"가게"})"))) ++failures;
  });
  a.join();
  b.join();
  desk.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(stored()["n"], 2 * kRounds);
}

TEST_F(ShopFile, a_refused_partial_change_writes_nothing) {
  store(R"({"name":"가게"})");
  const auto changed = shop::shop_update([](Json& doc) -> Result<void> {
    // Changed before the refusal on purpose: the edit touches only the callback's document and is
    // discarded when it returns an error, whose text reaches the caller unaltered.
    doc["name"] = "바뀜";
    return fail("안 됩니다");
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "안 됩니다");
  EXPECT_EQ(text(), R"({"name":"가게"})");
}

TEST_F(ShopFile, the_commands_answer_what_the_functions_do) {
  // The steps run in order against one file: the first load finds nothing, the second sees the
  // save, shop_open_now uses the saved hours, and theme_read answers the one accepted theme.
  // Neighbouring greys pin the limits: #959595 is refused as accent and #949494 accepted, #e7e7e7
  // refused as tint and #e8e8e8 accepted. For the opening time, 345600 seconds is four days after
  // Thursday 1 January 1970, so Monday 00:00 UTC; 480 minutes make it 08:00, an hour before the
  // 09:00 stored under "1".
  const struct {
    const char* name;
    const char* args;
    const char* want;   // the answer as JSON text, or
    const char* error;  // the error text (a prefix for the gate's own)
  } steps[] = {
      {"shop_load", "{}", "{}", nullptr},
      {"shop_save", R"({"shop":{"name":"가게","hours":{"1":{"open":"09:00","close":"18:00"}}}})", "null",
       nullptr},
      {"shop_load", "{}", R"({"name":"가게","hours":{"1":{"open":"09:00","close":"18:00"}}})", nullptr},
      {"shop_open_now", R"({"nowUnix":345600,"tzOffsetMin":480})",
       R"({"open":false,"why":"before_open","say":"오늘 09:00에 엽니다"})", nullptr},
      {"theme_save", R"({"accent":"#959595","tint":"#ffffff"})", nullptr,
       "강조색이 너무 밝습니다. 흰 글자를 얹으면 매장 조명 아래서 안 보입니다."},
      {"theme_save", R"({"accent":"#949494","tint":"#e7e7e7"})", nullptr,
       "옅은 바탕이 너무 진합니다. 그 위의 글자가 죽습니다."},
      {"theme_save", R"({"accent":"#949494","tint":"#e8e8e8"})", R"({"accent":"#949494","tint":"#e8e8e8"})",
       nullptr},
      {"theme_read", "{}", R"({"accent":"#949494","tint":"#e8e8e8"})", nullptr},
      {"unsellable", R"({"menu":[{"name":"물"},{"name":"빵","price":1}]})", R"(["물"])", nullptr},
      {"unsellable", R"({"menu":"x"})", "[]", nullptr},
      {"build_menu", R"({"items":[],"currency":"krw"})",
       R"({"zulto_menu":{"version":1,"currency":"krw","items":[]}})", nullptr},
      {"split_payment", R"({"total":1,"feeRate":0.01,"feeAddress":" R1 "})",
       R"({"total":1.0,"shop_gets":0.99,"fee":0.01,"fee_rate":0.01,"fee_address":"R1","collected":true,"skip_reason":""})",
       nullptr},
      {"counter_confirmations", R"({"krw":1000,"online":false})",
       R"({"confirmations":-1,"why":"인터넷이 끊겨 결제를 확인할 수 없습니다. 현금으로 받으세요.","seconds":0,"zero_ok":false,"offline":true})",
       nullptr},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + s.args);
    const auto answer = command(s.name, Json::parse(s.args));
    // A null want marks a step that must be refused. The text "null" is different: it is a
    // successful answer carrying no value.
    if (s.want) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), Json::parse(s.want).dump());
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), s.error);
    }
  }
  const auto fee = command("fee_read");
  ASSERT_TRUE(fee) << fee.error();
  EXPECT_EQ((*fee)["on"], true);
  // A currency of the wrong type and, below, a missing tint must both be refused; only the refusal
  // is checked, not its wording.
  EXPECT_FALSE(command("build_menu", Json::parse(R"({"items":[],"currency":5})")));
  EXPECT_FALSE(command("theme_save", Json::parse(R"({"accent":"#000000"})")));
}

}  // namespace
