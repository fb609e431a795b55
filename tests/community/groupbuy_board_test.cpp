// Group buys, the store and the owner's side: the file (fresh state, damaged
// files, cuts at every write step), the shared readers, the offer tick and the
// list's clean-up, paid lines of one item summed, offered units held for their
// customer, the board, parcels and the desk commands.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "common/text.h"
#include "community/groupbuy.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace groupbuy_board_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Passed in as the present moment in Unix seconds, so the tests that compute ends and ages don't
// hang on the real clock. Some expected values are written out from it, such as an offer's end at
// 1800018000 and a parcel's "at" of 1800000000; change it and those literals must change too.
constexpr std::int64_t kNow = 1'800'000'000;
// The day as one integer, year, month, day, matching the deadline text in strawberries(). It is
// the last day on which units are offered; kDeadline + 1 is 20261211, a real day, so adding one
// serves as "the day after" here.
constexpr std::int64_t kDeadline = 20261210;
constexpr std::int64_t kDay = 24 * 3600;

// Stock is taken as Json rather than as a number so that a test can pass null. The minimum of 5 is
// above most of the quantities paid below, which keeps a group buy short unless a test passes a
// lower one.
Json strawberries(Json stock, std::int64_t min = 5) {
  return Json{{"name", "딸기"},
              {"price", 20000},
              {"stock", std::move(stock)},
              {"group", {{"pickup", "2026-12-20"}, {"deadline", "2026-12-10"}, {"min", min}}}};
}

// The expected default is spelled out here rather than taken from groupbuy::load(), so a changed
// default shows up as a failure.
Json fresh_state() {
  return Json::parse(R"({"paid": [], "wait": [], "ship": {}, "window_h": 24, "next_id": 1})");
}

// The key follows from the id ("k1" for 1), so a test can name the right key or a wrong one
// without looking it up. The request time lies 100 seconds back, well inside the thirty days for
// which final entries are kept, so a test of ageing has to set "at" itself.
Json entry(std::int64_t id, const char* state, std::int64_t qty = 1, std::optional<std::int64_t> until = {},
           const char* item = "딸기") {
  Json e{{"id", id},       {"key", "k" + std::to_string(id)}, {"item", item},     {"qty", qty},
         {"name", "손님"}, {"contact", "010-0000-0000"},      {"at", kNow - 100}, {"state", state}};
  // Left out altogether when not given, so an entry without an end is stored without the key
  // rather than with null.
  if (until) e["until"] = *until;
  return e;
}

// Points the program's home at a fresh temporary directory for each test, so the calls under test
// and the helpers here work on the same groupbuy.json and shop.json.
class GroupBuyStore : public testing::Test {
 protected:
  fs::path file() const { return dir.path() / "groupbuy.json"; }
  // Parsing throws on damaged text, so use it only where a whole file is expected; the cut test
  // below parses without exceptions instead.
  Json store() const { return Json::parse(testing_support::read_file(file())); }
  // Goes past groupbuy::save() on purpose: a test can store shapes the program would not write
  // itself. The text has no final newline, unlike a saved file.
  void put(const Json& state) const { testing_support::write_file(file(), state.dump(2)); }
  // Needed for gb_overview, which takes no menu argument. record_paid and public_wait_add are
  // handed their menu by the caller.
  void put_menu(const Json& menu) const {
    testing_support::write_file(dir.path() / "shop.json", Json{{"menu", menu}}.dump());
  }
  // Directory order is unspecified, so callers check that there is exactly one such file before
  // they read the first.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("groupbuy.json.damaged-")) out.push_back(e.path());
    return out;
  }

  // Must stay above the guard: members are built in order of declaration, and the guard's value is
  // read from this directory. They are destroyed in reverse, so the guard goes first.
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
};

// ---------------------------------------------------------------------------
// The file

TEST_F(GroupBuyStore, anything_but_an_object_reads_as_the_fresh_state) {
  // No file has been written yet, so this is the case of a first start.
  EXPECT_EQ(groupbuy::load(), fresh_state());
  EXPECT_EQ(testing_support::keys_in_order(groupbuy::load()),
            (std::vector<std::string>{"paid", "wait", "ship", "window_h", "next_id"}));
  // Valid JSON of another type, text cut short and an empty file all give the same answer, with no
  // exception reaching the caller.
  for (const char* text : {"[]", "\"text\"", "{\"paid\": [", ""}) {
    testing_support::write_file(file(), text);
    EXPECT_EQ(groupbuy::load(), fresh_state()) << text;
  }
  // An object is taken as it is: nothing added or repaired.
  put(Json::parse(R"({"wait": {"x": 1}})"));
  EXPECT_EQ(groupbuy::load(), Json::parse(R"({"wait": {"x": 1}})"));
}

TEST_F(GroupBuyStore, a_save_is_pretty_printed_in_the_datas_key_order_and_leaves_no_temporary) {
  // The keys stand in neither the alphabetical order nor that of the fresh state, so a save that
  // sorted or rebuilt them would be caught by the byte comparison.
  const Json state = Json::parse(R"({"ship": {}, "next_id": 3, "paid": [{"order": "a", "item": "딸기"}]})");
  ASSERT_TRUE(groupbuy::save(state));
  EXPECT_EQ(testing_support::read_file(file()), state.dump(2) + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "groupbuy.json.tmp"));
  // The file holds customers' names and contacts, so only its owner may read or write it.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(GroupBuyStore, a_list_of_another_type_is_replaced_when_first_worked_on) {
  put(Json::parse(R"({"wait": {"x": 1}, "window_h": 24, "next_id": 1})"));
  // A reader meets the object where a list belongs and simply finds no entry; it neither fails nor
  // repairs the state.
  EXPECT_FALSE(groupbuy::public_wait_state(1, "k"));
  Json state = groupbuy::load();
  // arr() swaps the wrong type for an empty list and returns a reference into `state`, which is
  // why the pushed 1 is seen through state["wait"].
  groupbuy::arr(state, "wait").push_back(1);
  EXPECT_EQ(state["wait"], Json::array({1}));
  // The board's tick works on the list: it is written as a list.
  ASSERT_TRUE(groupbuy::gb_overview(kDeadline, kNow));
  EXPECT_EQ(store()["wait"], Json::array());
}

// A damaged file is never written over as if it were empty: the first change
// moves it aside whole, and a look at the board moves nothing and writes nothing.
TEST_F(GroupBuyStore, a_damaged_file_is_kept_aside_and_the_board_never_rewrites_it) {
  put_menu(Json::array({strawberries(3)}));
  // Cut in the middle of a paid line of 3, so treating the file as empty and saving over it would
  // lose a sale.
  const std::string damaged = "{\"paid\": [{\"order\": \"a\", \"item\": \"딸기\", \"qty\": 3";
  testing_support::write_file(file(), damaged);
  // This call itself moves the damaged file aside, with its bytes unchanged, and then counts from
  // the fresh state: the line of 3 shows as 0 paid.
  auto board = groupbuy::gb_overview(kDeadline, kNow);
  ASSERT_TRUE(board) << board.error();
  EXPECT_EQ((*board)["items"][0]["paid_qty"], 0);
  // Kept aside, and the board wrote no empty state in its place.
  ASSERT_EQ(set_aside().size(), 1u);
  EXPECT_EQ(testing_support::read_file(set_aside()[0]), damaged);
  EXPECT_FALSE(fs::exists(file()));
  // A second look finds no file at all, which is an ordinary fresh start: nothing further is set
  // aside and still nothing is written.
  ASSERT_TRUE(groupbuy::gb_overview(kDeadline, kNow));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(set_aside().size(), 1u);
}

TEST_F(GroupBuyStore, a_board_that_changes_nothing_makes_no_file_call_but_reads) {
  put_menu(Json::array({strawberries(3)}));
  put(Json{{"paid", Json::array()},
           {"wait", Json::array({entry(1, "offered", 1, kNow + 3600)})},
           {"ship", {}},
           {"window_h", 24},
           {"next_id", 2}});
  // Records the calls that the store makes through its file operations. The menu's read doesn't
  // appear among them, so the expected log names one file only.
  testing_support::LoggingOps logged;
  groupbuy::use_file_ops(&logged);
  auto quiet = groupbuy::gb_overview(kDeadline, kNow);
  // The offer still has an hour to run and nobody is waiting, so the tick leaves the state as it
  // was and no save follows.
  EXPECT_EQ(logged.log(), std::vector<std::string>{"read groupbuy.json"});
  // An offer ending is a change: it is written.
  auto later = groupbuy::gb_overview(kDeadline, kNow + 3600);
  // Put back before the ASSERTs: a failing ASSERT returns from the test at once, and the store
  // would be left pointing at the destroyed `logged`.
  groupbuy::use_file_ops(nullptr);
  ASSERT_TRUE(quiet) << quiet.error();
  ASSERT_TRUE(later) << later.error();
  // The two boards account for one read each, so more than two calls means that the second one
  // also saved. Its time equals the offer's "until", and an offer is already over at that second.
  EXPECT_GT(logged.log().size(), 2u);
  EXPECT_EQ(store()["wait"][0]["state"], "expired");
}

TEST_F(GroupBuyStore, a_file_that_cannot_be_read_refuses_every_change_and_stays) {
  // A directory in the file's place makes the read fail with EISDIR. That is an error of the disk,
  // not damaged contents, so nothing may be moved aside or replaced by a fresh state.
  fs::create_directories(file());
  auto joined =
      groupbuy::public_wait_add(Json::array({strawberries(0)}), "딸기", 1, "", "010-1", kDeadline, kNow);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), file_ops::describe(EISDIR));
  EXPECT_FALSE(groupbuy::gb_window_set(12));
  // Refused like the others, but with a difference: the order has been paid, so it is kept in
  // memory as owed and record_owed() below can still write it.
  EXPECT_FALSE(
      groupbuy::record_paid(Json::array({strawberries(3)}),
                            Json::parse(R"({"address": "a", "items": [{"name": "딸기", "qty": 1}]})")));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(set_aside().empty());
  fs::remove(file());
  // This also leaves nothing owed behind. The owed orders outlive a call, so one left here could
  // end up in the file of a later test in the same process.
  EXPECT_TRUE(groupbuy::record_owed());  // and the owed order is written once it can be
  EXPECT_EQ(store()["paid"].size(), 1u);
}

// ---------------------------------------------------------------------------
// Cut at each file call

// The store's step cut short at file call `at` (half written when `tear`).
bool killed_at(const std::function<void()>& step, long at, bool tear) {
  // The store's setter is handed over so that the helper can put its own cutting operations in
  // place. The result is true when the step reached its end before call `at`, which tells the loop
  // below that no call is left to cut.
  return testing_support::killed_at(&groupbuy::use_file_ops, step, at, tear);
}

TEST_F(GroupBuyStore, a_cut_at_any_file_call_leaves_the_old_state_or_the_new_one) {
  const Json menu = Json::array({strawberries(3)});
  put_menu(menu);
  // Chosen so that each step below has something to change: an offer that ends at kNow, a request
  // still waiting, no parcel and no payment.
  const Json before{{"paid", Json::array()},
                    {"wait", Json::array({entry(1, "offered", 2, kNow), entry(2, "waiting", 1)})},
                    {"ship", Json::object()},
                    {"window_h", 24},
                    {"next_id", 3}};
  // Two lines of one item, so the finished state must hold a single paid row of 1 + 1 = 2. A cut
  // may not leave a row with only the first line counted.
  const Json order = Json::parse(R"({"address": "addrA", "at": 5, "rvn": 4, "wait_id": 1,
    "items": [{"name": "딸기", "qty": 1}, {"name": "딸기", "qty": 1}]})");
  // `is_after` recognises the finished state by the fields its step must change, since a whole
  // expected state would repeat rules tested elsewhere.
  const struct {
    const char* what;
    std::function<void()> step;
    std::function<bool(const Json&)> is_after;
  } steps[] = {
      {"paid order", [&] { (void)groupbuy::record_paid(menu, order); },
       [](const Json& s) { return s["paid"].size() == 1 && s["paid"][0]["qty"] == 2; }},
      {"waiting request",
       [&] {
         (void)groupbuy::public_wait_add(menu, "딸기", 1, "민지", "010-1234-5678", kDeadline, kNow + 1);
       },
       [](const Json& s) { return s["wait"].size() == 3 && s["next_id"] == 4; }},
      {"board", [] { (void)groupbuy::gb_overview(kDeadline, kNow + 1); },
       [](const Json& s) {
         // At kNow + 1 the offer that ran to kNow is over, and the waiting request for 1 fits into
         // the stock of 3. Both changes must arrive in one save.
         return s["wait"][0]["state"] == "expired" && s["wait"][1]["state"] == "offered";
       }},
      {"parcel", [] { (void)groupbuy::gb_ship_set("addrA", "우체국", "1234567890123", kNow); },
       [](const Json& s) { return s["ship"].contains("addrA"); }},
      {"cancellation", [] { (void)groupbuy::gb_wait_cancel(2); },
       [](const Json& s) { return s["wait"][1]["state"] == "cancelled"; }},
  };
  for (const auto& s : steps) {
    // Each call is tried twice: once cut before it has any effect, and once with a write half
    // done, which would leave broken JSON if the store wrote straight into its file.
    for (const bool tear : {false, true}) {
      long at = 1;
      // The number of calls a step makes is not fixed here: `at` climbs until the step runs
      // through. The limit of 40 only stops a step that never finishes.
      for (; at < 40; ++at) {
        SCOPED_TRACE(std::string(s.what) + " cut at call " + std::to_string(at) + (tear ? " torn" : ""));
        // Each round starts from the same files. A cut may leave a temporary behind, and it must
        // not influence the next round.
        fs::remove(file());
        fs::remove(dir.path() / "groupbuy.json.tmp");
        put(before);
        const bool finished = killed_at(s.step, at, tear);
        // With exceptions off, broken text gives a discarded value, so the failure is reported
        // with the step and the call from SCOPED_TRACE.
        const Json now = Json::parse(testing_support::read_file(file()), nullptr, false);
        ASSERT_FALSE(now.is_discarded());
        EXPECT_TRUE(now == before || s.is_after(now)) << now.dump();
        if (finished) {
          // Without this, a step that quietly did nothing would pass, as the old state is also
          // allowed above.
          EXPECT_TRUE(s.is_after(now)) << now.dump();
          break;
        }
      }
      EXPECT_LT(at, 40) << s.what << " never ran to its end";
    }
  }
}

// ---------------------------------------------------------------------------
// Shared readers

TEST(GroupBuyDays, day_texts_read_only_in_their_one_form) {
  // Blanks around the text are dropped, and the years 2000 to 2999 are taken. The day is held to a
  // range, not to the calendar, so 2026-02-31 reads as 20260231; such numbers still compare in the
  // order of their days.
  const struct {
    const char* text;
    std::optional<std::int64_t> day;
  } cases[] = {
      {"  2026-11-05 ", 20261105},  {"2026-11-5", std::nullopt},  {"2026/11/05", std::nullopt},
      {"1999-12-31", std::nullopt}, {"3000-01-01", std::nullopt}, {"2026-13-01", std::nullopt},
      {"2026-11-00", std::nullopt}, {"2026-02-31", 20260231},     {"2026-+5-01", 20260501},
      {"", std::nullopt},           {"2026-1a-01", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(groupbuy::parse_ymd(c.text), c.day) << c.text;
}

TEST(GroupBuyDays, a_spec_needs_readable_days_in_order_and_a_minimum_of_at_least_one) {
  auto with = [](Json group) { return Json{{"name", "딸기"}, {"stock", 3}, {"group", std::move(group)}}; };
  // Pickup on the very day of the deadline is allowed; the first refusal below has it one day
  // earlier.
  const auto same =
      groupbuy::spec_of(with({{"pickup", "2026-12-10"}, {"deadline", "2026-12-10"}, {"min", 7}}));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pickup, 20261210);
  EXPECT_EQ(same->deadline, 20261210);
  EXPECT_EQ(same->min, 7);
  EXPECT_FALSE(groupbuy::spec_of(with({{"pickup", "2026-12-09"}, {"deadline", "2026-12-10"}})));
  EXPECT_FALSE(groupbuy::spec_of(with("2026-12-10")));
  EXPECT_FALSE(groupbuy::spec_of(Json{{"name", "딸기"}, {"stock", 3}}));
  // An unusable minimum doesn't cost the item its group buy: anything that is not a whole number
  // of at least 1 counts as 1. The text "2" is not read as a number, so it gives 1 as well.
  for (const Json& min : {Json(0), Json(-3), Json(2.5), Json("2"), Json(nullptr)}) {
    const auto spec =
        groupbuy::spec_of(with({{"pickup", "2026-12-20"}, {"deadline", "2026-12-10"}, {"min", min}}));
    ASSERT_TRUE(spec) << min.dump();
    EXPECT_EQ(spec->min, 1) << min.dump();
  }
}

TEST(GroupBuyDays, keys_are_32_lowercase_hex_characters_and_differ) {
  const std::string a = groupbuy::token(), b = groupbuy::token();
  EXPECT_EQ(a.size(), 32u);
  // npos means that no character lies outside the set, so capital letters would fail here too.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------
// Paid lines

TEST_F(GroupBuyStore, two_lines_of_one_item_in_an_order_count_together) {
  const Json menu = Json::array({strawberries(10), Json{{"name", "커피"}, {"stock", 9}}});
  // The amount is shared out by quantity, not by price: 2 + 5 + 3 = 10 units for 10, so the
  // strawberries' 5 units carry 5.0. The coffee has no group buy and gets no row, yet it takes its
  // part of the amount.
  const Json order = Json::parse(R"({"address": "addrA", "at": 7, "rvn": 10,
    "items": [{"name": "딸기", "qty": 2}, {"name": "커피", "qty": 5}, {"name": "딸기", "qty": 3}]})");
  ASSERT_TRUE(groupbuy::record_paid(menu, order));
  // Recording the same order again succeeds and adds nothing, so a repeated notice of one payment
  // can't count it twice.
  ASSERT_TRUE(groupbuy::record_paid(menu, order));
  const Json paid = store()["paid"];
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(paid[0], Json::parse(R"({"order": "addrA", "item": "딸기", "qty": 5, "rvn": 5.0, "at": 7,
    "refunded": false})"));
  EXPECT_EQ(testing_support::keys_in_order(paid[0]),
            (std::vector<std::string>{"order", "item", "qty", "rvn", "at", "refunded"}));
  // Stock 10 less the 5 paid. A second count of the order would have left 0.
  EXPECT_EQ(groupbuy::adjusted_menu_with(store(), menu)[0]["stock"], 5);
}

TEST_F(GroupBuyStore, each_lines_share_is_rounded_to_eight_decimals) {
  const Json menu = Json::array(
      {strawberries(10), Json{{"name", "사과"},
                              {"stock", 10},
                              {"group", {{"pickup", "2026-12-20"}, {"deadline", "2026-12-10"}}}}});
  // One unit of three gives 1 / 3, stored as 0.33333333. The coffee isn't on this menu at all, but
  // it still counts as one of the three units.
  ASSERT_TRUE(groupbuy::record_paid(menu, Json::parse(R"({"address": "a", "rvn": 1,
    "items": [{"name": "딸기", "qty": 1}, {"name": "사과", "qty": 1}, {"name": "커피", "qty": 1}]})")));
  EXPECT_EQ(store()["paid"][0]["rvn"], 0.33333333);
  EXPECT_EQ(store()["paid"][1]["rvn"], 0.33333333);
  // An order without a time is stored with 0 rather than refused.
  EXPECT_EQ(store()["paid"][0]["at"], 0);
}

TEST_F(GroupBuyStore, a_payment_after_the_offer_ended_leaves_the_entry_expired_and_records_the_line) {
  // The order itself names no waiting entry; "links" ties its address to entry 4.
  put(Json{{"wait", Json::array({entry(4, "expired", 1, kNow - 1)})}, {"links", {{"addrA", 4}}}});
  ASSERT_TRUE(groupbuy::record_paid(Json::array({strawberries(1)}),
                                    Json::parse(R"({"address": "addrA", "items": [{"name": "딸기"}]})")));
  // The money has arrived, so the sale is counted, but an ended offer is not brought back to life
  // by it.
  EXPECT_EQ(store()["wait"][0]["state"], "expired");
  EXPECT_EQ(store()["paid"][0]["qty"], 1);  // a line without a quantity counts one
}

TEST_F(GroupBuyStore, the_link_settles_the_offer_when_the_order_carries_no_waiting_id) {
  put(Json{{"wait", Json::array({entry(4, "offered", 1, kNow + 99)})}, {"links", {{"addrA", 4}}}});
  ASSERT_TRUE(groupbuy::record_paid(Json::array({strawberries(1)}),
                                    Json::parse(R"({"address": "addrA", "items": [{"name": "딸기"}]})")));
  // Once paid, the entry also carries the order's address, so the customer's request and the paid
  // line can be matched.
  EXPECT_EQ(store()["wait"][0]["state"], "paid");
  EXPECT_EQ(store()["wait"][0]["order"], "addrA");
}

// A full disk must not lose a sale's count: the order is answered as not
// stored, kept, and written by the next recording or the sweep's retry.
TEST_F(GroupBuyStore, lines_that_could_not_be_written_are_reported_and_written_later) {
  const Json menu = Json::array({strawberries(10)});
  // The function decides on each call: a negative error number makes that call fail with it, and
  // nullopt lets it go through. Here only writes fail, as on a full disk.
  testing_support::LoggingOps full([](long, const std::string& op, const fs::path&, std::string_view, int) {
    return op == "write" ? std::optional<long>(-ENOSPC) : std::nullopt;
  });
  groupbuy::use_file_ops(&full);
  auto first =
      groupbuy::record_paid(menu, Json::parse(R"({"address": "a", "items": [{"name": "딸기", "qty": 2}]})"));
  // A retry while the disk is still full reports failure and must keep the order owed, or the
  // recording of "b" below could not bring it back.
  EXPECT_FALSE(groupbuy::record_owed());
  // Restored before the first ASSERT, so that an early return can't leave the store using the
  // local `full`.
  groupbuy::use_file_ops(nullptr);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), file_ops::describe(ENOSPC));
  EXPECT_FALSE(fs::exists(file()));
  // One call writes both orders, the owed one first, so the list keeps the order in which they
  // were paid.
  ASSERT_TRUE(
      groupbuy::record_paid(menu, Json::parse(R"({"address": "b", "items": [{"name": "딸기", "qty": 1}]})")));
  const Json paid = store()["paid"];
  ASSERT_EQ(paid.size(), 2u);
  EXPECT_EQ(paid[0]["order"], "a");
  EXPECT_EQ(paid[1]["order"], "b");
  // With nothing owed this answers true, and the row count that follows shows that "a" was not
  // written a second time.
  EXPECT_TRUE(groupbuy::record_owed());
  EXPECT_EQ(store()["paid"].size(), 2u);
}

// Units offered to a waiting customer are not for anyone else while the offer
// lasts; the customer's own order, proven by the key, may take them.
TEST(GroupBuyOrders, offered_units_are_held_for_their_customers_order) {
  const Json menu = Json::array({strawberries(5), Json{{"name", "커피"}, {"stock", 9}}});
  // Entry 2's offer ends exactly at kNow and holds nothing. Entry 4 is an offer on the coffee,
  // which has no group buy, so its 4 units must not be taken from the coffee's 9.
  const Json state{
      {"paid", Json::array({Json{{"order", "x"}, {"item", "딸기"}, {"qty", 1}, {"refunded", false}}})},
      {"wait", Json::array({entry(1, "offered", 2, kNow + 60), entry(2, "offered", 1, kNow),
                            entry(3, "waiting", 3), entry(4, "offered", 4, kNow + 60, "커피")})}};
  // Only the id and key of a running offer give its units back: for entry 1 that is 5 − 1 − 2 + 2
  // = 4. A wrong key, or the right key of an entry that is merely waiting, leaves the 2 that
  // anyone sees.
  const struct {
    const char* what;
    std::optional<groupbuy::WaitRef> own;
    std::int64_t left;
  } cases[] = {
      {"anyone", std::nullopt, 2},  // 5 − 1 paid − 2 offered; the ended offer holds nothing
      {"the offers customer", groupbuy::WaitRef{1, "k1"}, 4},
      {"a wrong key", groupbuy::WaitRef{1, "k3"}, 2},
      {"a waiting entry", groupbuy::WaitRef{3, "k3"}, 2},
  };
  for (const auto& c : cases) {
    const Json sale = groupbuy::menu_for_order(state, menu, kNow, c.own);
    EXPECT_EQ(sale[0]["stock"], c.left) << c.what;
    EXPECT_EQ(sale[1]["stock"], 9) << c.what;  // no group buy: untouched
  }
  // This view takes no time and subtracts paid units only, 5 − 1 = 4, so it must not be used to
  // decide what an order may still take.
  EXPECT_EQ(groupbuy::adjusted_menu_with(state, menu)[0]["stock"], 4);
}

// ---------------------------------------------------------------------------
// Offers

TEST(GroupBuyOffers, free_units_go_in_line_and_an_ended_offer_passes_on_in_the_same_tick) {
  // Ended offers are closed before units are given out, so all 5 are free here. Entries 2 and 3
  // take 2 each; the 1 left over is too few for entry 4, which stays waiting whole rather than
  // being offered a part.
  Json state{{"wait", Json::array({entry(1, "offered", 1, kNow), entry(2, "waiting", 2),
                                   entry(3, "waiting", 2), entry(4, "waiting", 2)})}};
  const Json offered = groupbuy::tick(state, Json::array({strawberries(5)}), kDeadline, kNow);
  EXPECT_EQ(state["wait"][0]["state"], "expired");
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0]["id"], 2);
  EXPECT_EQ(offered[1]["id"], 3);
  // The state stores no window, so the default of 24 hours applies.
  EXPECT_EQ(offered[0]["until"], kNow + 24 * 3600);
  EXPECT_EQ(state["wait"][3]["state"], "waiting");
  // After the deadline nothing new is offered, but offers still end.
  Json late{{"wait", Json::array({entry(1, "offered", 1, kNow), entry(2, "waiting", 1)})}};
  EXPECT_TRUE(groupbuy::tick(late, Json::array({strawberries(5)}), kDeadline + 1, kNow).empty());
  EXPECT_EQ(late["wait"][0]["state"], "expired");
}

TEST(GroupBuyOffers, the_window_is_clamped_to_one_hour_and_fourteen_days) {
  // Numbers outside the range are pulled to its nearest end (400 becomes 336, which is 14 × 24),
  // while a missing value or one of another type falls back to 24. The text "12" is not read as
  // 12.
  for (const auto& [stored, hours] : std::vector<std::pair<Json, std::int64_t>>{
           {Json(0), 1}, {Json(400), 336}, {Json(nullptr), 24}, {Json("12"), 24}, {Json(5), 5}}) {
    Json state{{"wait", Json::array({entry(1, "waiting")})}};
    // Null in the table stands for a state without the key.
    if (!stored.is_null()) state["window_h"] = stored;
    groupbuy::tick(state, Json::array({strawberries(1)}), kDeadline, kNow);
    EXPECT_EQ(state["wait"][0]["until"], kNow + hours * 3600) << stored.dump();
  }
}

// Final entries are kept a month for the customer's status page, then
// dropped; the active ones and the ids stay.
TEST(GroupBuyOffers, final_entries_leave_the_list_after_thirty_days) {
  Json old_paid = entry(1, "paid"), old_cancelled = entry(2, "cancelled"),
       old_waiting = entry(3, "waiting", 9);
  // Goes through pointers so that the entries themselves are aged. It has to come before `state`
  // is built, as that takes copies.
  for (Json* e : {&old_paid, &old_cancelled, &old_waiting})
    (*e)["at"] = kNow - 31 * kDay;
  // For an ended offer the age counts from "until", so this one is 29 days old and stays, although
  // its request is 40 days old.
  Json recent_expired = entry(4, "expired", 1, kNow - 29 * kDay);
  recent_expired["at"] = kNow - 40 * kDay;  // asked long ago, its offer ended lately
  Json state{{"wait", Json::array({old_paid, old_cancelled, old_waiting, recent_expired})}, {"next_id", 5}};
  // Stock 0 keeps the waiting entry from being offered, so only the clean-up changes the list.
  groupbuy::tick(state, Json::array({strawberries(0)}), kDeadline, kNow);
  ASSERT_EQ(state["wait"].size(), 2u);
  EXPECT_EQ(state["wait"][0]["id"], 3);
  EXPECT_EQ(state["wait"][1]["id"], 4);
  // The counter doesn't shrink with the list; otherwise a dropped id could be handed out again to
  // another customer.
  EXPECT_EQ(state["next_id"], 5);
}

TEST(GroupBuyOffers, the_list_keeps_at_most_2000_final_entries_dropping_the_oldest) {
  // All of these are 100 seconds old, so the thirty-day rule drops none and the cap alone is
  // tested: 2005 − 2000 = 5 go, ids 1 to 5, and the first one left is 6.
  Json wait = Json::array();
  for (int i = 1; i <= 2005; ++i)
    wait.push_back(entry(i, i % 2 ? "cancelled" : "expired"));
  // Active entries don't count towards the cap, hence 2001 in the end.
  wait.push_back(entry(9999, "waiting"));
  Json state{{"wait", wait}};
  groupbuy::tick(state, Json::array({strawberries(0)}), kDeadline, kNow);
  ASSERT_EQ(state["wait"].size(), 2001u);
  EXPECT_EQ(state["wait"][0]["id"], 6);
  EXPECT_EQ(state["wait"][2000]["id"], 9999);
}

TEST_F(GroupBuyStore, the_window_setting_takes_one_hour_to_fourteen_days) {
  for (const std::int64_t bad : {0, 337, -5}) {
    auto refused = groupbuy::gb_window_set(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "1시간에서 14일 사이로 정해 주세요.");
  }
  // The value is checked before anything is stored, so a refusal doesn't even create the file.
  EXPECT_FALSE(fs::exists(file()));
  auto set = groupbuy::gb_window_set(336);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, Json::parse(R"({"window_h": 336})"));
  EXPECT_EQ(store()["window_h"], 336);
}

TEST_F(GroupBuyStore, the_desk_cancels_by_id_alone) {
  put(Json{{"wait", Json::array({entry(1, "offered", 1, kNow + 9), entry(2, "paid")})}});
  ASSERT_TRUE(groupbuy::gb_wait_cancel(1));
  EXPECT_EQ(store()["wait"][0]["state"], "cancelled");
  // A paid entry is final for the desk: cancelling it here would leave its paid line without a
  // matching request.
  EXPECT_EQ(groupbuy::gb_wait_cancel(2).error(),
            "결제한 예약은 취소할 수 없어요. 못 가시면 다른 분께 넘길 수 있어요.");
  EXPECT_EQ(groupbuy::gb_wait_cancel(3).error(), "그런 대기 신청이 없어요.");
}

// ---------------------------------------------------------------------------
// The board

TEST_F(GroupBuyStore, the_board_judges_each_item_by_the_deadline_the_minimum_and_what_is_left) {
  const Json paid_four =
      Json::array({Json{{"order", "o1"}, {"item", "딸기"}, {"qty", 3}, {"rvn", 3}, {"refunded", false}},
                   Json{{"order", "o2"}, {"item", "딸기"}, {"qty", 1}, {"rvn", 1}, {"refunded", false}}});
  // After the deadline the minimum decides: 4 paid is "done" for 4 and "short" for 5. Up to and on
  // the deadline only the units left count, so 4 of 4 is "full" although the minimum of 5 is not
  // met.
  const struct {
    const char* what;
    Json stock;
    std::int64_t today;
    std::int64_t min;
    const char* state;
    std::size_t refund_rows;
  } cases[] = {
      {"after the deadline, the minimum met", 10, kDeadline + 1, 4, "done", 0},
      {"after the deadline, short", 10, kDeadline + 1, 5, "short", 2},
      {"on the deadline, some left", 7, kDeadline, 5, "open", 0},
      {"on the deadline, none left", 4, kDeadline, 5, "full", 0},
      {"no maximum", nullptr, kDeadline, 5, "full", 0},
  };
  for (const auto& c : cases) {
    Json item = strawberries(c.stock, c.min);
    // Passing null would store the key with a null value; erasing it gives an item that names no
    // stock at all. It has nothing left to sell and so shows as "full".
    if (c.stock.is_null()) item.erase("stock");
    put_menu(Json::array({item}));
    put(Json{{"paid", paid_four}});
    auto board = groupbuy::gb_overview(c.today, kNow);
    ASSERT_TRUE(board) << board.error();
    const Json view = (*board)["items"][0];
    EXPECT_EQ(view["state"], c.state) << c.what;
    EXPECT_EQ(view["paid_qty"], 4) << c.what;
    // The name is used twice: on an item "refund_due" is the list of rows to refund, on the board
    // it is their number.
    EXPECT_EQ(view["refund_due"].size(), c.refund_rows) << c.what;
    EXPECT_EQ((*board)["refund_due"], c.refund_rows) << c.what;
  }
}

TEST_F(GroupBuyStore, a_short_group_buy_stays_short_as_its_refunds_are_marked) {
  put_menu(Json::array({strawberries(10)}));
  // Paid 3 + 1 = 4 against a minimum of 5, so both lines are due for a refund once the deadline
  // has passed. Only "o2" already has a parcel.
  put(Json{
      {"paid",
       Json::array({Json{{"order", "o1"}, {"item", "딸기"}, {"qty", 3}, {"rvn", 3}, {"refunded", false}},
                    Json{{"order", "o2"}, {"item", "딸기"}, {"qty", 1}, {"rvn", 1}, {"refunded", false}}})},
      {"ship", {{"o2", {{"carrier", "우체국"}, {"number", "12345678"}, {"at", 1}, {"url", nullptr}}}}}});
  auto before = groupbuy::gb_overview(kDeadline + 1, kNow);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["to_ship"], 1);  // o2 has its parcel
  EXPECT_EQ((*before)["items"][0]["refund_due"][0], Json::parse(R"({"order": "o1", "qty": 3, "rvn": 3})"));
  EXPECT_EQ((*before)["items"][0]["orders"][1]["ship"]["number"], "12345678");
  // From here the refunded line leaves both counts, refunds due and parcels to send, but it stays
  // in the item's list of orders so that the desk can still see it.
  ASSERT_TRUE(groupbuy::gb_refund_mark("o1", "딸기"));
  auto after = groupbuy::gb_overview(kDeadline + 1, kNow);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["items"][0]["state"], "short");
  EXPECT_EQ((*after)["refund_due"], 1);
  EXPECT_EQ((*after)["to_ship"], 0);  // a refunded line is never to ship
  EXPECT_EQ((*after)["items"][0]["orders"].size(), 2u);
}

TEST_F(GroupBuyStore, the_board_names_each_unusable_setting_once_in_menu_order) {
  auto item = [](const char* name, Json group, Json stock = 5) {
    return Json{{"name", name}, {"stock", std::move(stock)}, {"group", std::move(group)}};
  };
  // Each item but the last two has one flaw. Pickup is checked before the deadline, so a group
  // that is mere text is reported for its pickup day. The item without a group is no group buy and
  // appears nowhere.
  put_menu(Json::array({
      item("가", {{"pickup", "2026-11-5"}, {"deadline", "2026-12-01"}}),
      item("나", {{"pickup", "2026-12-20"}, {"deadline", 20261210}}),
      item("다", {{"pickup", "2026-12-01"}, {"deadline", "2026-12-10"}}),
      item("라", {{"pickup", "2026-12-20"}, {"deadline", "2026-12-10"}}, 2.5),
      item("마", "2026-12-20"),
      Json{{"name", "바"}, {"stock", 5}},
      item("사", {{"pickup", "2026-12-20"}, {"deadline", "2026-12-10"}}),
  }));
  auto board = groupbuy::gb_overview(kDeadline, kNow);
  ASSERT_TRUE(board) << board.error();
  EXPECT_EQ((*board)["problems"], Json::parse(R"([
    {"item": "가", "why": "수령일을 2026-11-05 모양으로 적어 주세요."},
    {"item": "나", "why": "마감일을 2026-10-25 모양으로 적어 주세요."},
    {"item": "다", "why": "마감일이 수령일보다 늦어요."},
    {"item": "라", "why": "공동구매는 최대 수량(남은 수량)을 적어야 해요."},
    {"item": "마", "why": "수령일을 2026-11-05 모양으로 적어 주세요."}])"));
  // Unreadable or misordered days keep an item off the board. A stock of 2.5 does not: the item is
  // shown with 0 left, and named among the problems.
  ASSERT_EQ((*board)["items"].size(), 2u);
  EXPECT_EQ((*board)["items"][0]["item"], "라");
  EXPECT_EQ((*board)["items"][0]["left"], 0);
  EXPECT_EQ((*board)["items"][1]["item"], "사");
  EXPECT_EQ(testing_support::keys_in_order(*board),
            (std::vector<std::string>{"items", "problems", "newly_offered", "to_ship", "refund_due",
                                      "window_h", "carriers"}));
  EXPECT_EQ((*board)["carriers"],
            Json::parse(R"(["CJ대한통운", "우체국", "롯데택배", "한진택배", "로젠택배"])"));
  EXPECT_EQ(testing_support::keys_in_order((*board)["items"][1]),
            (std::vector<std::string>{"item", "pickup", "deadline", "min", "paid_qty", "left", "state",
                                      "waiting", "refund_due", "orders"}));
}

TEST_F(GroupBuyStore, the_board_offers_freed_units_once_and_lists_the_active_entries) {
  // The cancelled entry holds nothing, so both units go to entry 2 and none is left for entry 3.
  // The window of 5 hours ends the offer at kNow + 18000.
  put_menu(Json::array({strawberries(2)}));
  put(Json{{"wait", Json::array({entry(1, "cancelled"), entry(2, "waiting", 2), entry(3, "waiting", 1)})},
           {"window_h", 5}});
  auto first = groupbuy::gb_overview(kDeadline, kNow);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)["newly_offered"].size(), 1u);
  EXPECT_EQ((*first)["newly_offered"][0]["id"], 2);
  EXPECT_EQ((*first)["newly_offered"][0]["state"], "offered");
  EXPECT_EQ((*first)["window_h"], 5);
  EXPECT_EQ(
      (*first)["items"][0]["waiting"],
      Json::parse(R"([{"id": 2, "qty": 2, "name": "손님", "contact": "010-0000-0000", "state": "offered",
                            "until": 1800018000},
                           {"id": 3, "qty": 1, "name": "손님", "contact": "010-0000-0000", "state": "waiting",
                            "until": null}])"));
  // The first board saved its offer, so it is no longer new here. An offer that was only shown and
  // not saved would be announced on each look.
  auto second = groupbuy::gb_overview(kDeadline, kNow);
  ASSERT_TRUE(second);
  EXPECT_TRUE((*second)["newly_offered"].empty());
}

TEST_F(GroupBuyStore, a_board_that_cannot_keep_its_offers_answers_the_error) {
  put_menu(Json::array({strawberries(2)}));
  put(Json{{"wait", Json::array({entry(2, "waiting", 1)})}});
  const std::string before = testing_support::read_file(file());
  // The new contents can be written, but the last step, the rename onto the real file, fails. The
  // old file must therefore still be there byte for byte.
  testing_support::LoggingOps full([](long, const std::string& op, const fs::path&, std::string_view, int) {
    return op == "rename" ? std::optional<long>(-EIO) : std::nullopt;
  });
  groupbuy::use_file_ops(&full);
  auto board = groupbuy::gb_overview(kDeadline, kNow);
  groupbuy::use_file_ops(nullptr);
  // Offers that were not kept must not be shown: the desk would promise units that the next load
  // knows nothing of.
  ASSERT_FALSE(board);
  EXPECT_EQ(board.error(), file_ops::describe(EIO));
  EXPECT_EQ(testing_support::read_file(file()), before);
}

// Every change holds the lock from its load to its save: requests racing from
// the phone server's handlers and the desk's board lose none of each other's
// entries, and no id is given twice.
TEST_F(GroupBuyStore, racing_requests_and_boards_lose_no_entry_and_share_no_id) {
  const Json menu = Json::array({strawberries(3)});
  put_menu(menu);
  // 48 requests in all. Each thread also asks for the board at i = 0, 3 and 6, so saves from both
  // sides run into each other.
  constexpr int kThreads = 6, kEach = 8;
  std::vector<std::thread> threads;
  // The threads only count their failures, and the checks wait until all have joined: an ASSERT
  // inside the lambda would end just that thread's work, not the test.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (!groupbuy::public_wait_add(menu, "딸기", 1, "손님", "010-0000-000" + std::to_string(t), kDeadline,
                                       kNow))
          ++failures;
        if (i % 3 == 0 && !groupbuy::gb_overview(kDeadline, kNow)) ++failures;
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures, 0);
  const Json state = store();
  ASSERT_EQ(state["wait"].size(), static_cast<std::size_t>(kThreads * kEach));
  // A set drops duplicates, so 48 members mean that no id was shared. With the highest at 48 and
  // the next at 49, none was skipped either.
  std::set<std::int64_t> ids;
  int offered = 0;
  for (const Json& e : state["wait"]) {
    ids.insert(e["id"].get<std::int64_t>());
    offered += e["state"] == "offered";
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*ids.rbegin(), kThreads * kEach);
  EXPECT_EQ(state["next_id"], kThreads * kEach + 1);
  EXPECT_EQ(offered, 3);  // exactly the free units, never more
}

// ---------------------------------------------------------------------------
// Parcels

TEST_F(GroupBuyStore, a_parcel_keeps_the_digits_and_links_the_five_known_carriers) {
  // A host with a port is taken as the override for this carrier's link, as the table's last known
  // carrier shows.
  EnvGuard host{"SABLEWICK_TRACK_LOGEN_HOST", "127.0.0.1:9"};
  // This value holds a path and a query sign and is not a plain host, so it is ignored: the
  // expected link keeps the carrier's usual address.
  EnvGuard bad{"SABLEWICK_TRACK_CJ_HOST", "evil.example/x?"};
  // Hyphens are dropped from the number and blanks from the carrier's name before the link is
  // chosen. A carrier outside the five is still stored, with null for its link.
  const struct {
    const char* carrier;
    const char* number;
    Json url;
  } cases[] = {
      {"CJ대한통운 ", "1234-5678-9012",
       "https://trace.cjlogistics.com/next/tracking.html?wblNo=123456789012"},
      {"우체국", "12345678", "https://service.epost.go.kr/trace.RetrieveDomRigiTraceList.comm?sid1=12345678"},
      {"롯데택배", "12345678",
       "https://www.lotteglogis.com/home/reservation/tracking/linkView?InvNo=12345678"},
      {"한진택배", "12345678",
       "https://www.hanjin.com/kor/CMS/DeliveryMgr/"
       "WaybillResult.do?mCode=MN038&schLang=KR&wblnumText2=12345678"},
      {"로젠택배", "12345678", "https://127.0.0.1:9/web/personal/trace/12345678"},
      {"동네택배", "12345678", nullptr},
  };
  for (const auto& c : cases) {
    auto record = groupbuy::gb_ship_set(" addrA ", c.carrier, c.number, kNow);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["url"], c.url) << c.carrier;
    EXPECT_EQ((*record)["carrier"], std::string(text::trim(c.carrier))) << c.carrier;
  }
  // The second entry for one order replaced the first, under the trimmed address.
  EXPECT_EQ(store()["ship"].size(), 1u);
  EXPECT_EQ(*groupbuy::public_ship("addrA"),
            Json::parse(R"({"carrier": "동네택배", "number": "12345678", "at": 1800000000, "url": null})"));
  // The customer's reader looks up the address exactly as given; only the desk's entry trims it.
  EXPECT_FALSE(groupbuy::public_ship(" addrA "));
  EXPECT_EQ(store()["ship"]["addrA"]["number"], "12345678");
}

TEST_F(GroupBuyStore, a_parcel_is_refused_without_an_order_or_with_the_wrong_number_of_digits) {
  const struct {
    const char* order;
    // A std::string because one case is built at run time: 21 digits, one above the range, beside
    // 7, one below it.
    std::string number;
    const char* sentence;
  } cases[] = {
      {"  ", "12345678", "주문이 없어요."},
      {"a", "1234567", "송장번호는 숫자 8~20자리예요."},
      {"a", std::string(21, '1'), "송장번호는 숫자 8~20자리예요."},
      {"a", "１２３４５６７８", "송장번호는 숫자 8~20자리예요."},  // full-width digits are not digits here
  };
  for (const auto& c : cases) {
    auto refused = groupbuy::gb_ship_set(c.order, "우체국", c.number, kNow);
    ASSERT_FALSE(refused) << c.number;
    EXPECT_EQ(refused.error(), c.sentence) << c.number;
  }
  EXPECT_FALSE(fs::exists(file()));
  // The upper end, 20 digits, is still accepted. The lower end, 8, is covered by the parcels
  // above.
  EXPECT_TRUE(groupbuy::gb_ship_set("a", "우체국", std::string(20, '1'), kNow));
}

// ---------------------------------------------------------------------------
// Desk commands

TEST_F(GroupBuyStore, the_desk_commands_read_their_arguments_by_key_and_type) {
  put_menu(Json::array({strawberries(2)}));
  put(Json{{"wait", Json::array({entry(1, "waiting", 1)})}});
  lib::Table table;
  groupbuy::register_commands(table);
  // All five must be found under these exact names and be registered as synchronous.
  for (const char* name :
       {"gb_refund_mark", "gb_wait_cancel", "gb_window_set", "gb_overview", "gb_ship_set"}) {
    const lib::Table::Entry* e = table.find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->kind, lib::Kind::Sync) << name;
  }
  // Arguments are not converted: a number given as text, text given as a number, a fraction and a
  // missing key are each refused before the command runs.
  const struct {
    const char* name;
    Json args;
    const char* key;  // the argument the refusal names
  } refused[] = {
      {"gb_wait_cancel", Json::object(), "id"},
      {"gb_wait_cancel", {{"id", "1"}}, "id"},
      {"gb_window_set", {{"hours", 2.5}}, "hours"},
      {"gb_overview", {{"todayYmd", kDeadline}}, "nowUnix"},
      {"gb_overview", {{"todayYmd", "20261210"}, {"nowUnix", kNow}}, "todayYmd"},
      {"gb_ship_set",
       {{"order", "a"}, {"carrier", "우체국"}, {"number", 12345678}, {"nowUnix", kNow}},
       "number"},
  };
  for (const auto& r : refused) {
    const auto answer = testing_support::command(table, r.name, r.args);
    ASSERT_FALSE(answer) << r.name;
    EXPECT_NE(answer.error().find(r.key), std::string::npos) << answer.error();
  }
  EXPECT_EQ(store()["wait"][0]["state"], "waiting");  // nothing ran

  auto board = testing_support::command(table, "gb_overview", {{"todayYmd", kDeadline}, {"nowUnix", kNow}});
  ASSERT_TRUE(board) << board.error();
  // Entry 1 can be newly offered only if the refused cancellations above really left it waiting.
  EXPECT_EQ((*board)["newly_offered"][0]["id"], 1);
  auto window = testing_support::command(table, "gb_window_set", {{"hours", 48}});
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(*window, Json::parse(R"({"window_h": 48})"));
  // A command with nothing to report answers null, which is a success and differs from an error.
  auto cancelled = testing_support::command(table, "gb_wait_cancel", {{"id", 1}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, Json(nullptr));
  // The refusals of the group buy code itself reach the desk word for word, not wrapped in a
  // message about arguments.
  EXPECT_EQ(testing_support::command(table, "gb_wait_cancel", {{"id", 7}}).error(),
            "그런 대기 신청이 없어요.");
  // The number must come as text. It may contain blanks, which are dropped before the digits are
  // counted, so "1234 5678" passes with 8.
  auto ship = testing_support::command(
      table, "gb_ship_set",
      {{"order", "a"}, {"carrier", "우체국"}, {"number", "1234 5678"}, {"nowUnix", kNow}});
  ASSERT_TRUE(ship) << ship.error();
  EXPECT_EQ((*ship)["number"], "12345678");
  EXPECT_EQ(testing_support::command(table, "gb_window_set", {{"hours", 0}}).error(),
            "1시간에서 14일 사이로 정해 주세요.");
}

}  // namespace
}  // namespace groupbuy_board_test
