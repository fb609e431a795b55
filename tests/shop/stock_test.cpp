// Which stock figure counts, settling figures of a menu edited on an older
// screen, the holds of orders waiting for payment, and counting sales down
// into the settings file, also with several threads and processes at once.
#include "shop/stock.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/shop.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Being counted depends on how the figure is written, not on its value: 3.0 and 3e0 equal 3 but
// give no limit. INT64_MAX itself still counts, while one more gives no limit instead of being
// clamped or wrapped. A negative stock comes back unchanged here; stock_left is what shows it as
// 0.
TEST(StockLimit, counts_only_integers_in_the_signed_range) {
  const struct {
    const char* text;
    // Empty means the entry is not counted, which differs from 0, a counted entry that is sold
    // out.
    std::optional<std::int64_t> want;
  } cases[] = {
      {R"({"stock":3})", 3},
      {R"({"stock":-2})", -2},
      {R"({"stock":0})", 0},
      {R"({"stock":9223372036854775807})", INT64_MAX},
      {R"({"stock":9223372036854775808})", {}},
      {R"({"stock":3.0})", {}},
      {R"({"stock":3e0})", {}},
      {R"({"stock":"3"})", {}},
      {R"({"stock":null})", {}},
      {R"({"name":"A"})", {}},
      {R"([3])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stock::stock_limit(Json::parse(c.text)), c.want);
  }
}

TEST(MergeSeen, an_unchanged_figure_takes_the_stored_one_and_an_edit_wins) {
  // A is stored twice, with 5 and then 1, and the cases expect 5, so the first entry of a name
  // supplies the figure here. declared() goes the other way and lets the later twin win.
  const Json stored = Json::parse(
      R"([{"name":"A","stock":5},{"name":"B","stock":"lots"},{"name":"A","stock":1},{"name":"C","stock":null}])");
  const struct {
    const char* label;
    const char* entry;
    // The marker is gone from each expected entry, whichever figure wins. In the last case the
    // order of keys changes too: price, the last key, moves into the slot that stock_seen leaves
    // at the front.
    const char* want;
  } cases[] = {
      {"sold meanwhile", R"({"name":"A","stock":7,"stock_seen":7,"price":1})",
       R"({"name":"A","stock":5,"price":1})"},
      {"owner's edit", R"({"name":"A","stock":10,"stock_seen":7})", R"({"name":"A","stock":10})"},
      {"no stock left in the entry", R"({"name":"A","stock_seen":7})", R"({"name":"A"})"},
      {"5.0 differs from 5", R"({"name":"A","stock":7.0,"stock_seen":7})", R"({"name":"A","stock":7.0})"},
      {"text differs from number", R"({"name":"A","stock":"7","stock_seen":7})",
       R"({"name":"A","stock":"7"})"},
      {"null equals null", R"({"name":"A","stock":null,"stock_seen":null})", R"({"name":"A","stock":5})"},
      {"stored twin not counted", R"({"name":"B","stock":4,"stock_seen":4})", R"({"name":"B","stock":4})"},
      {"stored twin null", R"({"name":"C","stock":4,"stock_seen":4})", R"({"name":"C","stock":4})"},
      {"no stored twin", R"({"name":"D","stock":4,"stock_seen":4})", R"({"name":"D","stock":4})"},
      {"no marker, nothing settled", R"({"name":"A","stock":7})", R"({"name":"A","stock":7})"},
      {"last key takes the marker's place", R"({"stock_seen":7,"name":"A","stock":7,"price":2})",
       R"({"price":2,"name":"A","stock":5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json menu = Json::array({Json::parse(c.entry)});
    stock::merge_seen(menu, stored);
    // Comparing the dumped text makes key order and the spelling of a number count, so 7.0 in
    // place of 7 would show up as a difference.
    EXPECT_EQ(menu[0].dump(), Json::parse(c.want).dump());
  }
}

// A null stored menu has no figure to offer, so the 7 stays although it equals its marker. The
// text "x" in the list passes through untouched. An object in place of the list is not treated as
// a menu at all and even keeps its stock_seen.
TEST(MergeSeen, without_a_stored_menu_only_removes_markers_and_leaves_non_arrays) {
  Json menu = Json::parse(R"([{"name":"A","stock":7,"stock_seen":7},"x"])");
  stock::merge_seen(menu, Json(nullptr));
  EXPECT_EQ(menu.dump(), R"([{"name":"A","stock":7},"x"])");
  Json not_menu = Json::parse(R"({"name":"A","stock_seen":7})");
  stock::merge_seen(not_menu, Json::array());
  EXPECT_EQ(not_menu.dump(), R"({"name":"A","stock_seen":7})");
}

// For the lookup the name 5 reads as empty text, so the stored entry named "" supplies 9 in place
// of 1. The entry's own name stays 5. declared() instead skips both kinds of name.
TEST(MergeSeen, a_name_that_is_not_text_matches_a_stored_empty_name) {
  Json menu = Json::parse(R"([{"name":5,"stock":1,"stock_seen":1}])");
  stock::merge_seen(menu, Json::parse(R"([{"name":"","stock":9}])"));
  EXPECT_EQ(menu.dump(), R"([{"name":5,"stock":9}])");
}

// ---------------------------------------------------------------------------
// Holds.

constexpr std::int64_t kT = 1'700'000'000;

// Every test starts with no holds and, in an empty data folder, with no sales
// of earlier tests still waiting to be written (a write without a settings
// file drops them).
class Stock : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The holds are shared by the whole process and outlive a fixture, so leftovers would reduce
      // what the next test can hold. The inner block releases the mutex before persist_counts
      // runs.
      std::lock_guard lock(stock::HOLDS.mutex);
      stock::HOLDS.list.clear();
    }
    stock::persist_counts(Json::array());
  }
  void TearDown() override {
    std::lock_guard lock(stock::HOLDS.mutex);
    stock::HOLDS.list.clear();
  }
  static Json lines(const char* text) { return Json::parse(text); }
  // A success has no error text to read, so "(held)" takes its place and a comparison with an
  // expected sentence fails with a readable message.
  static std::string error_of(const Result<void>& r) { return r ? "(held)" : r.error(); }
  // Counts the listed holds, including lapsed ones that no call has dropped yet, whereas held(now)
  // reports units. It takes the mutex itself, so call it without holding that.
  std::size_t holds() {
    std::lock_guard lock(stock::HOLDS.mutex);
    return stock::HOLDS.list.size();
  }

  // app_ must stay declared before home_, whose initializer reads its path. Members are destroyed
  // in reverse, so the variable's guard goes before the folder does.
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
};

// The later twin wins even when it is not counted: A has 3 first and null later, so A ends up
// without a limit. Entries with an empty name, a name that is not text, or no object at all are
// left out, but a single blank is a name. The -2 of C is kept as it is.
TEST_F(Stock, declared_reads_every_named_entry_and_a_later_twin_wins) {
  const auto d = stock::declared(Json::parse(
      R"([{"name":"A","stock":3},{"name":"B"},{"name":"","stock":1},{"name":5,"stock":1},"x",
          {"name":" ","stock":2},{"name":"A","stock":null},{"name":"C","stock":-2}])"));
  const std::map<std::string, std::optional<std::int64_t>> want = {
      {"A", std::nullopt}, {"B", std::nullopt}, {" ", 2}, {"C", -2}};
  EXPECT_EQ(d, want);
  EXPECT_TRUE(stock::declared(Json::object()).empty());
}

TEST_F(Stock, an_order_is_held_or_refused_with_the_customers_sentence) {
  const Json menu = Json::parse(
      R"([{"name":"커피","stock":3},{"name":"빵","stock":0},{"name":"차","stock":-2},{"name":"물"},
          {"name":"떡","stock":"3"},{"name":"쿠키","stock":3.0}])");
  const struct {
    const char* label;
    const char* lines;
    const char* error;  // nullptr: held (or nothing to hold)
  } cases[] = {
      {"more than is left", R"([{"name":"커피","qty":2}])", "「커피」은 1개까지 됩니다."},
      {"what is left", R"([{"name":"커피","qty":1}])", nullptr},
      {"none left", R"([{"name":"빵","qty":1}])", "「빵」이 방금 다 나갔습니다. 다른 것을 골라 주세요."},
      {"a negative stock", R"([{"name":"차","qty":1}])",
       "「차」이 방금 다 나갔습니다. 다른 것을 골라 주세요."},
      {"not counted", R"([{"name":"물","qty":99},{"name":"떡","qty":99},{"name":"쿠키","qty":99}])", nullptr},
      {"not on the menu", R"([{"name":"라면","qty":99}])", nullptr},
      {"qty 2.0", R"([{"name":"빵","qty":2.0}])", nullptr},
      {"qty 2e0", R"([{"name":"빵","qty":2e0}])", nullptr},
      {"qty 0", R"([{"name":"빵","qty":0}])", nullptr},
      {"qty -1", R"([{"name":"빵","qty":-1}])", nullptr},
      {"qty as text", R"([{"name":"빵","qty":"1"}])", nullptr},
      {"no qty", R"([{"name":"빵"}])", nullptr},
      {"qty past the signed range", R"([{"name":"빵","qty":18446744073709551615}])", nullptr},
      {"name not text", R"([{"name":5,"qty":1}])", nullptr},
      {"lines not a list", R"({"name":"빵","qty":1})", nullptr},
      {"a later line is refused", R"([{"name":"물","qty":1},{"name":"빵","qty":1}])",
       "「빵」이 방금 다 나갔습니다. 다른 것을 골라 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::lock_guard lock(stock::HOLDS.mutex);
      stock::HOLDS.list.clear();
    }
    // Takes 2 of the 3 coffees under another key, so 1 is left for "mine": a quantity of 1 fits
    // and 2 is refused with the remaining 1 in the sentence.
    ASSERT_TRUE(stock::hold("other", menu, lines(R"([{"name":"커피","qty":2}])"), kT));
    const auto r = stock::hold("mine", menu, lines(c.lines), kT);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
    // Only the one order that fits holds anything; uncounted lines hold nothing.
    const bool fits = std::string(c.label) == "what is left";
    // A refused order adds no entry to the list, and neither does one whose lines are all
    // uncounted or lack a positive integer quantity. In those cases just the hold of "other"
    // remains.
    EXPECT_EQ(holds(), fits ? 2u : 1u);
    EXPECT_EQ(stock::held(kT), (std::map<std::string, std::int64_t>{{"커피", fits ? 3 : 2}}));
  }
}

TEST_F(Stock, lines_of_one_order_for_the_same_entry_are_checked_together) {
  const Json menu = Json::parse(R"([{"name":"A","stock":3}])");
  // Taken alone, each line of 2 fits a stock of 3. Together they ask for 4, and the sentence names
  // the 1 unit that the first line leaves over.
  EXPECT_EQ(error_of(stock::hold("k", menu, lines(R"([{"name":"A","qty":2},{"name":"A","qty":2}])"), kT)),
            "「A」은 1개까지 됩니다.");
  // The same key succeeds now because the refused attempt kept nothing, and 2 + 1 uses up the
  // stock of 3 exactly.
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"A","qty":2},{"name":"A","qty":1}])"), kT));
  EXPECT_EQ(stock::held(kT), (std::map<std::string, std::int64_t>{{"A", 3}}));
}

TEST_F(Stock, a_hold_counts_for_480_seconds_from_its_creation) {
  const Json menu = Json::parse(R"([{"name":"A","stock":5}])");
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"A","qty":2}])"), kT));
  const struct {
    std::int64_t now;
    std::int64_t left;
  } cases[] = {{kT - 100, 3}, {kT, 3}, {kT + 479, 3}, {kT + 480, 5}, {kT + 479, 5}};
  // The order of the rows matters. The hold still counts at kT + 479 and has lapsed at kT + 480,
  // where the call also drops it. That is why the last row, back at kT + 479, sees all 5 units and
  // not 3 again. A clock 100 seconds before the creation still counts the hold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now - kT);
    EXPECT_EQ(stock::stock_left(menu, c.now)["A"], c.left);
  }
  EXPECT_EQ(holds(), 0u) << "the lapsed hold is dropped";
  // Times at the ends of the range neither wrap nor crash.
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"A","qty":1}])"), INT64_MIN));
  // The age, INT64_MAX minus INT64_MIN, does not fit into a signed 64-bit number, so a plain
  // subtraction would overflow. The hold must count as lapsed, which leaves all 5.
  EXPECT_EQ(stock::stock_left(menu, INT64_MAX)["A"], 5);
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"A","qty":1}])"), INT64_MAX));
  // The reverse case: the hold was created at the latest time and is asked about at the earliest,
  // so it has not lapsed and 5 - 1 = 4 remain.
  EXPECT_EQ(stock::stock_left(menu, INT64_MIN)["A"], 4);
}

TEST_F(Stock, a_second_hold_of_a_key_replaces_the_first_unless_it_holds_nothing) {
  const Json menu = Json::parse(R"([{"name":"A","stock":5},{"name":"B","stock":5},{"name":"C"}])");
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"A","qty":2}])"), kT));
  // The new hold releases the 2 units of A as it takes 1 of B; the two orders are not added up
  // under one key.
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"B","qty":1}])"), kT + 10));
  EXPECT_EQ(stock::held(kT + 10), (std::map<std::string, std::int64_t>{{"B", 1}}));
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"C","qty":1}])"), kT + 20));
  EXPECT_EQ(stock::held(kT + 20), (std::map<std::string, std::int64_t>{{"B", 1}}));
  // The kept hold still dates from its own creation.
  EXPECT_TRUE(stock::held(kT + 490).empty());
}

TEST_F(Stock, stock_left_answers_what_is_left_or_null_also_as_a_command) {
  const Json menu = Json::parse(R"([{"name":"A","stock":2},{"name":"B"},{"name":"C","stock":-3}])");
  ASSERT_TRUE(stock::hold("k", menu, lines(R"([{"name":"A","qty":1}])"), kT));
  // A has 2 - 1 = 1 left, B is not counted and answers null, and C shows 0 although its stock is
  // -3.
  EXPECT_EQ(stock::stock_left(menu, kT), Json::parse(R"({"A":1,"B":null,"C":0})"));
  const auto answer = testing_support::command("stock_left", {{"menu", menu}, {"nowUnix", kT + 1}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"A":1,"B":null,"C":0})"));
  // A menu that is not a list gives an empty object as the answer, not an error.
  EXPECT_EQ(*testing_support::command("stock_left", {{"menu", "x"}, {"nowUnix", kT}}), Json::object());
}

TEST_F(Stock, commit_counts_the_held_units_down_in_the_live_menu) {
  const struct {
    const char* label;
    const char* menu;
    const char* key;
    const char* want;
  } cases[] = {
      {"counted down", R"([{"name":"A","stock":5},{"name":"B","stock":5}])", "k",
       R"([{"name":"A","stock":2},{"name":"B","stock":5}])"},
      {"never below 0", R"([{"name":"A","stock":1}])", "k", R"([{"name":"A","stock":0}])"},
      {"every entry of the name", R"([{"name":"A","stock":4},{"name":"A","stock":9}])", "k",
       R"([{"name":"A","stock":1},{"name":"A","stock":6}])"},
      {"group entries stay", R"([{"name":"A","stock":5,"group":null}])", "k",
       R"([{"name":"A","stock":5,"group":null}])"},
      {"uncounted entries stay", R"([{"name":"A","stock":"5"},{"name":"A"}])", "k",
       R"([{"name":"A","stock":"5"},{"name":"A"}])"},
      {"no hold for the key", R"([{"name":"A","stock":5}])", "nobody", R"([{"name":"A","stock":5}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::lock_guard lock(stock::HOLDS.mutex);
      stock::HOLDS.list.clear();
    }
    // The hold is made against a separate menu with 9 in stock, so its 3 units always fit. commit
    // then applies them to the case's own menu, whatever that contains: 1 - 3 stops at 0, and
    // twins with 4 and 9 become 1 and 6.
    ASSERT_TRUE(
        stock::hold("k", Json::parse(R"([{"name":"A","stock":9}])"), lines(R"([{"name":"A","qty":3}])"), kT));
    Json menu = Json::parse(c.menu);
    stock::commit(c.key, menu);
    EXPECT_EQ(menu, Json::parse(c.want));
  }
}

TEST_F(Stock, commit_takes_a_stale_hold_still_listed_but_not_one_already_dropped) {
  Json menu = Json::parse(R"([{"name":"A","stock":5}])");
  ASSERT_TRUE(stock::hold("old", menu, lines(R"([{"name":"A","qty":1}])"), kT));
  // Made after "old" but with an earlier clock, so this call does not find "old" lapsed, and both
  // holds are still listed at the first commit.
  ASSERT_TRUE(stock::hold("gone", menu, lines(R"([{"name":"A","qty":1}])"), kT - 1000));
  stock::commit("old", menu);  // 480 s have long passed, but nothing dropped it yet
  EXPECT_EQ(menu[0]["stock"], 4);
  // At kT + 1000 this call drops "gone", whose age is 2000 seconds, so the commit below finds no
  // hold for that key and the stock stays at 4.
  ASSERT_TRUE(stock::hold("late", menu, lines(R"([{"name":"A","qty":1}])"), kT + 1000));
  stock::commit("gone", menu);  // the hold above dropped it
  EXPECT_EQ(menu[0]["stock"], 4);
}

// Many orders at the same moment for the last units: the check and the hold
// are one step, so exactly the stock is held, never more.
TEST_F(Stock, orders_racing_for_the_last_units_never_hold_more_than_the_stock) {
  const Json menu = Json::parse(R"([{"name":"A","stock":3}])");
  constexpr int kThreads = 16;
  for (int round = 0; round < 30; ++round) {
    {
      std::lock_guard lock(stock::HOLDS.mutex);
      stock::HOLDS.list.clear();
    }
    std::atomic<int> won{0};
    // Holds the threads back until all 16 have arrived, so that their hold calls overlap instead
    // of running one after another.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop changes it while the threads run, and two threads
      // with the same key would replace each other's hold.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (stock::hold("k" + std::to_string(i), menu, Json::parse(R"([{"name":"A","qty":1}])"), kT)) ++won;
      });
    }
    // Joining comes before the assertions: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    for (auto& t : threads)
      t.join();
    // Exactly 3 of the 16 orders must succeed, so refusing too many fails the test just as holding
    // too many does.
    ASSERT_EQ(won.load(), 3) << "round " << round;
    ASSERT_EQ(stock::held(kT).at("A"), 3) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Counting sales down into "shop.json".

class StockFile : public Stock {
 protected:
  std::filesystem::path file() const { return app_ / "shop.json"; }
  void store(const Json& doc) { write_file(file(), doc.dump(2)); }
  Json stored() const { return Json::parse(read_file(file())); }
  // One paid order: held, counted down in the live menu, written back.
  void sell(Json& live, const std::string& key, const char* item, int qty, bool persist = true) {
    Json line = Json::array({{{"name", item}, {"qty", qty}}});
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with an
    // unsold item.
    ASSERT_TRUE(stock::hold(key, live, line, kT));
    // commit has to come before persist_counts, which subtracts the units sold from the stored
    // figures and does not copy the figures of the live menu.
    stock::commit(key, live);
    if (persist) stock::persist_counts(Json(live));
  }
};

TEST_F(StockFile, a_sale_is_counted_down_in_the_file_and_other_entries_stay) {
  store(Json::parse(R"({"name":"가게","menu":[{"name":"A","stock":5,"price":1},{"name":"B","stock":5},
      {"name":"A","stock":2},{"name":"G","stock":5,"group":"x"},{"name":"U","stock":"5"}]})"));
  Json live = stored()["menu"];
  // N exists in the live menu alone, so its sale finds no stored entry and must not add one to the
  // file.
  live.push_back({{"name", "N"}, {"stock", 9}});
  sell(live, "k1", "A", 2);  // the later entry of a name declares its stock: 2
  sell(live, "k2", "N", 1);
  sell(live, "k3", "U", 1);
  // Selling 2 of A lowers both of its entries, 5 to 3 and 2 to 0. U is not counted, so its text
  // "5" stays.
  EXPECT_EQ(stored(),
            Json::parse(R"({"name":"가게","menu":[{"name":"A","stock":3,"price":1},{"name":"B","stock":5},
      {"name":"A","stock":0},{"name":"G","stock":5,"group":"x"},{"name":"U","stock":"5"}]})"));
}

// The fault this guards against: writing the live figure back would give
// units sold by another writer since this process loaded its menu back.
TEST_F(StockFile, a_sale_counts_down_the_stored_figure_not_the_stale_live_one) {
  store(Json::parse(R"({"menu":[{"name":"A","stock":10}]})"));
  Json live = stored()["menu"];
  // Meanwhile another process sold 2 and wrote 8.
  ASSERT_TRUE(shop::shop_update([](Json& doc) -> Result<void> {
    doc["menu"][0]["stock"] = 8;
    return {};
  }));
  // The live menu still says 10 and goes to 9, while the file goes from 8 to 7. Storing the live 9
  // would bring the 2 units sold elsewhere back.
  sell(live, "k", "A", 1);
  EXPECT_EQ(live[0]["stock"], 9);
  EXPECT_EQ(stored()["menu"][0]["stock"], 7);
  // Nothing is written twice: a second write without a sale changes nothing.
  stock::persist_counts(live);
  EXPECT_EQ(stored()["menu"][0]["stock"], 7);
}

TEST_F(StockFile, nothing_is_written_without_a_stored_menu_list) {
  for (const char* text : {R"({"name":"가게"})", R"({"menu":{"name":"A","stock":3}})", R"([1])"}) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    Json live = Json::parse(R"([{"name":"A","stock":3}])");
    sell(live, "k", "A", 1);
    // Compared as raw text, so even rewriting the same content with other spacing would fail.
    EXPECT_EQ(read_file(file()), text);
  }
  std::filesystem::remove(file());
  Json live = Json::parse(R"([{"name":"A","stock":3}])");
  sell(live, "k", "A", 1);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(StockFile, units_of_a_failed_write_are_written_with_the_next_sale) {
  store(Json::parse(R"({"menu":[{"name":"A","stock":10}]})"));
  Json live = stored()["menu"];
  // A folder where the temporary file must go makes the write fail.
  std::filesystem::create_directories(app_ / "shop.json.tmp" / "x");
  sell(live, "k1", "A", 2);
  EXPECT_EQ(stored()["menu"][0]["stock"], 10);
  std::filesystem::remove_all(app_ / "shop.json.tmp");
  sell(live, "k2", "A", 1);
  // One successful write makes up for both sales: 10 - 2 - 1 = 7.
  EXPECT_EQ(stored()["menu"][0]["stock"], 7);
}

// Several processes selling from one settings file: each counts its own sales
// down under the file's lock, so no count-down is lost.
TEST_F(StockFile, processes_selling_at_once_lose_no_count_down) {
  constexpr int kProcesses = 4;
  constexpr int kSales = 25;
  store(Json::parse(R"({"menu":[{"name":"A","stock":1000},{"name":"B","stock":1000}]})"));
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The child gets its own copy of the holds and of the units waiting to be written, and
    // inherits the data folder setting. The settings file is what the processes share.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each process loaded the menu once, as a phone server does at start.
      Json live = shop::shop_load()["menu"];
      for (int i = 0; i < kSales; ++i) {
        const std::string key = "p" + std::to_string(p) + "-" + std::to_string(i);
        // _exit ends the child without running the destructors of the fixture it inherited or
        // going on with further tests. A gtest failure in the child would stay in its own memory,
        // so a refused hold is reported as exit status 2, which the parent checks.
        if (!stock::hold(key, live, Json::array({{{"name", "A"}, {"qty", 1}}}), kT)) ::_exit(2);
        stock::commit(key, live);
        stock::persist_counts(Json(live));
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // 4 processes with 25 sales each leave 1000 - 100 = 900. A child that loaded 1000 ends with 975
  // in its own menu, so writing live figures back would miss this.
  EXPECT_EQ(stored()["menu"][0]["stock"], 1000 - kProcesses * kSales);
  EXPECT_EQ(stored()["menu"][1]["stock"], 1000);
}

}  // namespace
