// Open orders, settlement into the month files, and the readers of the ledger.
#include "shop/ledger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/file_change.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::FileClock;
using testing_support::wait_past_last_change;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Half an hour before the end of March in UTC. Adding 1800 seconds moves a row into the April
// file, and in Korea, nine hours ahead, the same moment already falls on April 1st, so month file
// and local date disagree.
constexpr std::int64_t kMar31_2330 = 1743463800;  // 2025-03-31 23:30:00 UTC
constexpr std::int64_t kMar1 = 1740787200;        // 2025-03-01 00:00:00 UTC
constexpr std::int64_t kDay = 86400;

// Both the program's folder and HOME are temporary. XDG_CONFIG_HOME is unset because a value from
// the real desktop would take the place of HOME/.config, and an export could then end up in the
// real user's download folder. The folders are declared before the guards that use their paths.
class Ledger : public testing::Test {
 protected:
  TempDir app_;
  TempDir home_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};
  EnvGuard home_env_{"HOME", home_.path().string()};
  EnvGuard config_env_{"XDG_CONFIG_HOME", std::nullopt};

  fs::path pending_file() const { return app_ / "pending.json"; }
  fs::path month(const std::string& name) const { return app_.path() / "ledger" / name; }

  // The member names are those of a quote, not of a stored order: "amount" is stored as "krw" in
  // the pending file and becomes "amount" again in the sale row. The expiry members aren't copied.
  static Json quote() {
    return Json::parse(R"({"amount": 9000, "currency": "KRW", "symbol": "₩", "rvn": 450.5, "rate": 19.98,
        "sources": ["upbit", "bithumb"], "unstable": false, "direct": true, "expires_at": 1, "valid_seconds": 300})");
  }
  static Json items() { return Json::parse(R"([{"name": "라떼", "qty": 2, "price": 4500}])"); }

  // The ASSERT leaves this helper, not the calling test, so after a failed opening the test
  // carries on with its order missing.
  void open(const std::string& address, std::int64_t at) const {
    const auto r = ledger::open_order(address, items(), quote(), at, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  // The keys in the order they stand in the file. The order is part of what is tested, since the
  // sweep and the list of open orders follow it.
  std::vector<std::string> pending_keys() const {
    std::vector<std::string> keys;
    const Json doc = ledger::pending_load();
    for (auto it = doc.begin(); it != doc.end(); ++it)
      keys.push_back(it.key());
    return keys;
  }

  // Every parsed sale row of `address` in every month file.
  std::vector<Json> sale_rows(const std::string& address) const {
    std::vector<Json> rows;
    if (!fs::exists(app_ / "ledger")) return rows;
    for (const auto& f : fs::directory_iterator(app_ / "ledger")) {
      std::istringstream in(read_file(f.path()));
      for (std::string line; std::getline(in, line);) {
        // Parsed without exceptions: a torn or hand-damaged line comes back as discarded and is
        // skipped, so half a row doesn't count as a sale in the crash tests.
        const Json row = Json::parse(line, nullptr, false);
        if (!row.is_discarded() && row.is_object() && row.value("kind", "") == "sale" &&
            row.value("address", "") == address)
          rows.push_back(row);
      }
    }
    return rows;
  }

  // Replaces the whole month file with the given lines, so a second call for the same month is a
  // rewrite and not an append.
  void rows_in(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines)
      text += l + "\n";
    write_file(month(name), text);
  }
};

// ---------------------------------------------------------------------------
// Open orders.

TEST_F(Ledger, an_order_is_stored_pretty_with_the_quote_copied_and_no_final_newline) {
  write_file(app_ / "shop.json", R"({"name": "  달빛 카페 "})");
  Json q = quote();
  // A member the quote lacks is stored as null and not left out, so an order has the same keys in
  // the same order whatever the quote held. The shop name is trimmed on its way in.
  q.erase("direct");
  ASSERT_TRUE(ledger::open_order("RAddr1", items(), q, 1700000000, std::nullopt).has_value());
  EXPECT_EQ(read_file(pending_file()), R"({
  "RAddr1": {
    "address": "RAddr1",
    "items": [
      {
        "name": "라떼",
        "qty": 2,
        "price": 4500
      }
    ],
    "krw": 9000,
    "currency": "KRW",
    "rvn": 450.5,
    "rate": 19.98,
    "sources": [
      "upbit",
      "bithumb"
    ],
    "unstable": false,
    "direct": null,
    "table": null,
    "shop": "달빛 카페",
    "quoted_at": 1700000000
  }
})");
  ASSERT_TRUE(ledger::open_order("RAddr2", items(), q, 1700000001, "7").has_value());
  EXPECT_EQ(ledger::pending_load()["RAddr2"]["table"], "7");
}

TEST_F(Ledger, shop_name_falls_back_to_the_main_shop) {
  const struct {
    const char* settings;  // nullptr: no file
    const char* name;
  } cases[] = {
      {nullptr, "본점"},
      {"{not json", "본점"},
      {R"({"name": "   "})", "본점"},
      {R"({"name": 5})", "본점"},
      {R"({"name": " 별당 "})", "별당"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no file");
    // Removed first so that the settings of the previous case can't answer for the case without a
    // file.
    fs::remove(app_ / "shop.json");
    if (c.settings) write_file(app_ / "shop.json", c.settings);
    EXPECT_EQ(ledger::shop_name(), c.name);
  }
}

TEST_F(Ledger, pending_key_order_appends_replaces_in_place_and_settling_moves_the_last_into_the_hole) {
  open("A", 1000);
  open("B", 1001);
  open("C", 1002);
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"A", "B", "C"}));
  // An address opened again keeps its place and takes the new quote: "B" stays second and its
  // "krw" becomes 1, with the count still at three.
  Json q = quote();
  q["amount"] = 1;
  ASSERT_TRUE(ledger::open_order("B", items(), q, 1003, std::nullopt).has_value());
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(ledger::pending_load()["B"]["krw"], 1);
  EXPECT_EQ(ledger::ledger_pending()["count"], 3);

  ASSERT_TRUE(ledger::settle("A", "tx", 2000, 1).has_value());
  // Settling "A" fills its place with the last entry, so A, B, C becomes C, B and not B, C. Code
  // that walks the orders must not take their position for their age.
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"C", "B"}));
  ASSERT_TRUE(ledger::settle("B", "tx", 2000, 1).has_value());  // the last one leaves no hole to fill
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"C"}));
}

TEST_F(Ledger, opening_prunes_entries_quoted_more_than_a_day_before_the_new_order) {
  const std::int64_t t = 1700000000;
  // Exactly 86400 seconds old is kept, one second more is dropped. An entry whose "quoted_at" is
  // missing, text or a fraction has no usable age and goes as well, as does one that isn't an
  // object. A time after the new order's is kept.
  write_file(pending_file(), Json{{"day", {{"quoted_at", t - 86400}}},
                                  {"day_and_a_second", {{"quoted_at", t - 86401}}},
                                  {"missing", Json::object()},
                                  {"text", {{"quoted_at", "1700000000"}}},
                                  {"fraction", {{"quoted_at", 1699999999.5}}},
                                  {"later", {{"quoted_at", t + 50}}},
                                  {"not_an_object", 3}}
                                 .dump());
  open("new", t);
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"day", "later", "new"}));
}

TEST_F(Ledger, a_pending_file_that_is_not_an_object_refuses_orders_and_lists_none) {
  // Valid JSON of the wrong kind is handled more strictly than a torn file: an order is refused
  // and the bytes stay, while the readers answer an empty list. A settlement finds nothing to
  // settle.
  write_file(pending_file(), "[]");
  const auto r = ledger::open_order("A", items(), quote(), 1, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "pending.json 이 손상되었습니다");
  EXPECT_EQ(read_file(pending_file()), "[]");
  EXPECT_EQ(ledger::ledger_pending().dump(), R"({"count":0,"orders":[]})");
  EXPECT_TRUE(ledger::pending_index().empty());
  EXPECT_FALSE(ledger::settle("A", "tx", 1, 1).has_value());
}

TEST_F(Ledger, a_torn_pending_file_reads_as_empty_and_takes_new_orders) {
  // Cut off in the middle, as after a crash. The next opening moves it aside under
  // "pending.json.damaged-…" and starts a new file, so the old bytes can still be consulted.
  write_file(pending_file(), R"({"A": {"address": "A", "quoted_at": 1)");
  EXPECT_EQ(ledger::ledger_pending().dump(), R"({"count":0,"orders":[]})");
  open("B", 5);
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"B"}));
  // The torn file is kept beside the new one, not written over.
  int kept = 0;
  for (const auto& f : fs::directory_iterator(app_.path())) {
    if (!f.path().filename().string().starts_with("pending.json.damaged-")) continue;
    ++kept;
    EXPECT_EQ(read_file(f.path()), R"({"A": {"address": "A", "quoted_at": 1)");
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(Ledger, orders_opened_and_settled_in_a_row_keep_the_library_layout_and_a_file_replaced_by_hand) {
  open("A", 1000);
  open("B", 1001);
  open("C", 1002);
  ASSERT_TRUE(ledger::settle("A", "tx", 2000, 1).has_value());
  // The file must be byte for byte what the JSON library would print with an indent of two, even
  // if the changes were made piece by piece in the text and not by printing the whole document
  // again.
  EXPECT_EQ(read_file(pending_file()), ledger::pending_load().dump(2));
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"C", "B"}));

  // Put back by hand within the same moment, and once at the very size of
  // what was written: the next change starts from what the file holds.
  const std::string written = read_file(pending_file());
  write_file(pending_file(), Json{{"H", {{"address", "H"}, {"quoted_at", 1003}}}}.dump(2));
  open("D", 1004);
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"H", "D"}));
  std::string same_size = read_file(pending_file());
  // Three bytes for three bytes: the file keeps its length and only the key changes, from "H" to
  // "K". A writer that trusted its remembered text because the size still matched would bring "H"
  // back when "D" is settled.
  same_size.replace(same_size.find("\"H\""), 3, "\"K\"");
  write_file(pending_file(), same_size);
  ASSERT_TRUE(ledger::settle("D", "tx", 2000, 1).has_value());
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"K"}));
  EXPECT_EQ(read_file(pending_file()), ledger::pending_load().dump(2));
  EXPECT_NE(read_file(pending_file()), written);
}

TEST_F(Ledger, ledger_pending_lists_file_order_with_the_shop_trimmed_or_the_main_shop_last) {
  // The four ways a shop name can stand: padded, absent, on an entry that is null, and blank. An
  // absent one is added at the end of the order, while a blank one is replaced where it is, which
  // is why "B" starts with its shop.
  write_file(pending_file(), R"({"Z": {"address": "Z", "shop": " 별당 ", "quoted_at": 2},
      "A": {"address": "A", "quoted_at": 1},
      "N": null,
      "B": {"shop": "  ", "address": "B"}})");
  EXPECT_EQ(ledger::ledger_pending().dump(),
            R"({"count":4,"orders":[{"address":"Z","shop":"별당","quoted_at":2},)"
            R"({"address":"A","quoted_at":1,"shop":"본점"},{"shop":"본점"},{"shop":"본점","address":"B"}]})");
  EXPECT_EQ(ledger::pending_index().size(), 4u);
}

TEST_F(Ledger, ledger_pending_command_answers_no_orders_without_a_file) {
  const auto answer = testing_support::command("ledger_pending");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"count":0,"orders":[]})");
}

TEST_F(Ledger, concurrent_openings_lose_no_order) {
  constexpr int kThreads = 8;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        (void)ledger::open_order("R" + std::to_string(t) + "_" + std::to_string(i), Json::array(),
                                 Json::object(), 1000, std::nullopt);
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(ledger::pending_index().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(Ledger, openings_and_settlements_side_by_side_lose_and_revive_nothing) {
  constexpr int kSettled = 20;
  constexpr int kOpened = 60;
  // Quoted only 50 seconds before the new orders that follow, well inside the one-day limit. An
  // older time would let the openings prune these orders, and their missing sale rows would look
  // like a race.
  for (int i = 0; i < kSettled; ++i)
    open("S" + std::to_string(i), kMar31_2330 - 100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Four threads settle every fourth order while four others open new ones, each pair with its
      // own share of the numbers. A settlement working on a stale copy would lose an opening; an
      // opening doing so would bring a settled order back. The checks below look for both.
      for (int i = t; i < kSettled; i += 4)
        (void)ledger::settle("S" + std::to_string(i), "tx", kMar31_2330, 1);
    });
    threads.emplace_back([t] {
      for (int i = t; i < kOpened; i += 4)
        (void)ledger::open_order("N" + std::to_string(i), Json::array(), Json::object(), kMar31_2330 - 50,
                                 std::nullopt);
    });
  }
  for (auto& th : threads)
    th.join();
  const auto open_now = ledger::pending_index();
  EXPECT_EQ(open_now.size(), static_cast<std::size_t>(kOpened));
  for (int i = 0; i < kOpened; ++i)
    EXPECT_TRUE(open_now.contains("N" + std::to_string(i))) << i;
  for (int i = 0; i < kSettled; ++i)
    EXPECT_EQ(sale_rows("S" + std::to_string(i)).size(), 1u) << i;
}

// ---------------------------------------------------------------------------
// Month files and appending.

TEST_F(Ledger, month_file_names_follow_the_utc_month_with_four_year_digits) {
  // The awkward ends of the calendar: one second before 1970 belongs to December 1969, so the
  // division has to round down and not toward zero. The year 99 is padded to four digits, 9999
  // turns to 10000 within one second, and 1709208000 falls on February 29th of a leap year.
  const struct {
    std::int64_t at;
    const char* name;
  } cases[] = {
      {kMar31_2330, "2025-03.jsonl"},
      {kMar31_2330 + 1800, "2025-04.jsonl"},
      {0, "1970-01.jsonl"},
      {-1, "1969-12.jsonl"},
      {-59028739200, "0099-06.jsonl"},
      {253402300799, "9999-12.jsonl"},
      {253402300800, "10000-01.jsonl"},
      {1709208000, "2024-02.jsonl"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ledger::month_file(c.at), c.name) << c.at;
}

TEST_F(Ledger, append_writes_one_compact_line_into_the_month_of_at) {
  ASSERT_TRUE(ledger::append(Json::parse(R"({"kind": "x", "at": -1, "note": "a b"})")).has_value());
  // Without an "at" the row is filed as time 0, so it lands in 1970-01 ahead of the row with "at"
  // 5. A row written by mistake without a time is therefore kept, but in a month nobody would look
  // at first.
  ASSERT_TRUE(ledger::append(Json::parse(R"({"kind": "y"})")).has_value());
  ASSERT_TRUE(ledger::append(Json::parse(R"({"kind": "z", "at": 5})")).has_value());
  EXPECT_EQ(read_file(month("1969-12.jsonl")), "{\"kind\":\"x\",\"at\":-1,\"note\":\"a b\"}\n");
  EXPECT_EQ(read_file(month("1970-01.jsonl")), "{\"kind\":\"y\"}\n{\"kind\":\"z\",\"at\":5}\n");
}

TEST_F(Ledger, append_failures_name_the_step) {
  // Two obstacles that hold whatever rights the test runs with: a plain file where the folder
  // belongs, then a folder where the month file belongs. The first stops the creation of the
  // folder, the second the opening of the file, and the messages name the step.
  write_file(app_ / "ledger", "a file where the folder goes");
  auto r = ledger::append(Json{{"at", 0}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("장부 폴더를 만들지 못했습니다: ")) << r.error();

  fs::remove(app_ / "ledger");
  fs::create_directories(month("1970-01.jsonl"));
  r = ledger::append(Json{{"at", 0}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("장부를 열지 못했습니다: ")) << r.error();
}

TEST_F(Ledger, a_row_torn_by_a_crash_does_not_swallow_the_next_one) {
  // The file ends in the middle of a row, without a line end. The append has to end that line
  // first; otherwise the new sale would be glued to the torn one and both would be unreadable.
  write_file(month("1970-01.jsonl"), "{\"kind\":\"sale\",\"at\":1,\"addr");
  ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 2}}).has_value());
  const auto rows = ledger::read_rows(19700101, 19700101, 0, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["kind"], "unreadable");
  EXPECT_EQ(rows[1]["at"], 2);
}

// ---------------------------------------------------------------------------
// Settlement.

TEST_F(Ledger, settle_writes_the_sale_row_from_the_order_and_a_second_settle_writes_nothing) {
  write_file(pending_file(),
             R"({"A": {"address": "A", "items": [{"name": "빵"}], "krw": 3000, "currency": "KRW",
      "rvn": 150, "rate": 20, "sources": ["upbit"], "unstable": true, "direct": false, "table": "3",
      "shop": " 별당 ", "quoted_at": 1743460000}})");
  const auto row = ledger::settle("A", "ab12", kMar31_2330, 2);
  ASSERT_TRUE(row.has_value());
  // The names change on the way from order to sale: "krw" becomes "amount", "unstable" becomes
  // "rate_unstable", "direct" becomes "rate_direct", and the shop is trimmed. "at" is the time of
  // the settlement, not of the quote, and decides the month file.
  const std::string line =
      R"({"kind":"sale","at":1743463800,"address":"A","txid":"ab12","items":[{"name":"빵"}],"amount":3000,)"
      R"("currency":"KRW","rvn":150,"rate":20,"sources":["upbit"],"rate_unstable":true,"rate_direct":false,)"
      R"("table":"3","shop":"별당","quoted_at":1743460000,"confirmations":2})";
  EXPECT_EQ(row->dump(), line);
  EXPECT_EQ(read_file(month("2025-03.jsonl")), line + "\n");
  EXPECT_EQ(read_file(pending_file()), "{}");

  // The order is gone from the pending file, so there is nothing to settle and no row is written.
  // The empty answer is what tells a caller that this payment was handled before.
  EXPECT_FALSE(ledger::settle("A", "ab12", kMar31_2330 + 5, 3).has_value());
  EXPECT_EQ(sale_rows("A").size(), 1u);
}

TEST_F(Ledger, settle_of_an_order_missing_keys_writes_nulls_and_the_main_shop) {
  // An order without a single member still settles: the payment did arrive, so the sale is written
  // with nulls rather than dropped. Only the shop gets a fallback name.
  write_file(pending_file(), R"({"A": {}})");
  const auto row = ledger::settle("A", "", 10, 0);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->dump(),
            R"({"kind":"sale","at":10,"address":"A","txid":"","items":null,"amount":null,"currency":null,)"
            R"("rvn":null,"rate":null,"sources":null,"rate_unstable":null,"rate_direct":null,"table":null,)"
            R"("shop":"본점","quoted_at":null,"confirmations":0})");
}

TEST_F(Ledger, concurrent_settles_of_one_address_write_one_row) {
  open("A", kMar31_2330 - 60);
  open("B", kMar31_2330 - 30);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread brings its own transaction id, so a second row would show. One thread gets the
      // row and the other seven find the order already gone; finding and removing it has to happen
      // under one lock.
      if (ledger::settle("A", "tx" + std::to_string(t), kMar31_2330, 1)) ++answered;
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(sale_rows("A").size(), 1u);
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"B"}));
}

// The system's calls, except that call number `at` fails, or "kills" the
// process: it throws, so nothing after it runs, as after a crash. A killed
// write may first write half its bytes.
class Fault : public file_ops::Ops {
 public:
  enum class How { fail, kill, kill_tearing };
  // With count_reads false, reads pass through without taking a number. The export test uses that
  // to give the steps of writing the numbers 1 to 5, whatever was read before them.
  Fault(long at, How how, bool count_reads = true) : at_(at), how_(how), count_reads_(count_reads) {}
  bool hit() const { return hit_; }
  // Descriptors that the code under test opened and didn't get to close, because it was "killed"
  // or its close was made to fail. A real crash would have the system close them, so the test does
  // it by hand.
  std::set<int> open_fds;

  int make_dir(const fs::path& d) override { return step() ? -EIO : real().make_dir(d); }
  int create(const fs::path& f, mode_t m, file_ops::Create h) override {
    if (step()) return -EIO;
    const int fd = real().create(f, m, h);
    if (fd >= 0) open_fds.insert(fd);
    return fd;
  }
  long write(int fd, std::string_view b) override {
    // Looks one call ahead, because step() has not counted this write yet. Half of the bytes
    // really reach the file, then step() throws, which leaves the torn line a crash would leave.
    if (count_ + 1 == at_ && how_ == How::kill_tearing) real().write(fd, b.substr(0, b.size() / 2));
    return step() ? -ENOSPC : real().write(fd, b);
  }
  int sync_file(int fd) override { return step() ? -EIO : real().sync_file(fd); }
  int close(int fd) override {
    // A close that is made to fail doesn't close the real descriptor. It stays in open_fds, so the
    // test can still close it later.
    if (step()) return -EIO;
    open_fds.erase(fd);
    return real().close(fd);
  }
  int sync_dir(const fs::path& d) override { return step() ? -EIO : real().sync_dir(d); }
  int rename(const fs::path& a, const fs::path& b) override { return step() ? -EIO : real().rename(a, b); }
  int unlink(const fs::path& f) override { return step() ? -EIO : real().unlink(f); }
  int read(const fs::path& f, std::string* out) override {
    // The order of the two conditions matters: when reads aren't counted, step() isn't called at
    // all and the numbering stays untouched.
    return count_reads_ && step() ? -EIO : real().read(f, out);
  }
  int lock(int fd, int op) override { return step() ? -EIO : real().lock(fd, op); }

 private:
  static file_ops::Ops& real() { return file_ops::system(); }
  // True when this call is the faulty one and fails; throws when it kills.
  bool step() {
    // One call is hit and the later ones work again, so after a plain failure the code's own
    // cleanup runs against the real system. Counting goes on past the faulty call, which hit_
    // records.
    if (++count_ != at_) return false;
    hit_ = true;
    if (how_ != How::fail) throw std::runtime_error("killed");
    return true;
  }
  long at_;
  How how_;
  bool count_reads_;
  long count_ = 0;
  bool hit_ = false;
};

// Puts the fault in place for one scope. The destructor also runs when a "killed" call throws, so
// the retry that follows uses the real system calls again.
struct Installed {
  explicit Installed(file_ops::Ops& ops) { ledger::use_file_ops(&ops); }
  ~Installed() { ledger::use_file_ops(nullptr); }
};

TEST_F(Ledger, settlement_failed_or_killed_at_any_step_ends_with_exactly_one_row_after_a_retry) {
  for (const auto how : {Fault::How::fail, Fault::How::kill, Fault::How::kill_tearing}) {
    // There is no fixed number of steps. The loop goes on until a run in which the fault wasn't
    // reached, meaning that step lies beyond the last call a settlement makes, so new calls added
    // to settle are covered without touching the test.
    for (long step = 1;; ++step) {
      SCOPED_TRACE("how " + std::to_string(static_cast<int>(how)) + ", step " + std::to_string(step));
      fs::remove_all(app_ / "ledger");
      fs::remove(pending_file());
      open("A", kMar31_2330 - 100);
      open("B", kMar31_2330 - 50);
      Fault fault(step, how);
      {
        const Installed installed(fault);
        try {
          (void)ledger::settle("A", "tx", kMar31_2330, 1);
        } catch (const std::runtime_error&) {
        }
      }
      // This also gives back a file lock held through such a descriptor. Left open, it could keep
      // the retry below waiting for a lock that its own process holds.
      for (const int fd : fault.open_fds)
        ::close(fd);
      // Nothing is lost meanwhile: the sale is in the ledger or still open.
      const bool open_still = ledger::pending_index().contains("A");
      EXPECT_LE(sale_rows("A").size(), 1u);
      // The one state that must not occur is an order that is gone from the pending file without a
      // sale row. Both at once is allowed, since the retry sorts that out, and it tells that the
      // row is written before the order is removed.
      EXPECT_TRUE(open_still || sale_rows("A").size() == 1u);

      (void)ledger::settle("A", "tx", kMar31_2330 + 30, 1);
      EXPECT_EQ(sale_rows("A").size(), 1u);
      // "B" was open throughout and must survive in every variant, so a failed rewrite of the
      // pending file may not cost a neighbouring order.
      EXPECT_EQ(pending_keys(), (std::vector<std::string>{"B"}));
      if (!fault.hit()) break;
    }
  }
}

TEST_F(Ledger, a_retry_after_a_crash_that_kept_the_order_answers_the_row_already_written) {
  open("A", kMar31_2330 - 100);
  const auto first = ledger::settle("A", "tx1", kMar31_2330, 1);
  ASSERT_TRUE(first.has_value());
  // As if the crash came after the append but before "pending.json" changed.
  open("A", kMar31_2330 - 100);
  // Forty days later is in May, while the row stands in March, so looking through the month of the
  // retry alone would miss it. The answer is the old row with "tx1", not one built from the new
  // arguments, and the leftover order is cleared.
  const auto again = ledger::settle("A", "tx2", kMar31_2330 + 40 * kDay, 9);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->dump(), first->dump());
  EXPECT_EQ(sale_rows("A").size(), 1u);
  EXPECT_TRUE(ledger::pending_index().empty());

  // A new order of the same address is a new sale.
  open("A", kMar31_2330 + 41 * kDay);
  ASSERT_TRUE(ledger::settle("A", "tx3", kMar31_2330 + 41 * kDay, 1).has_value());
  EXPECT_EQ(sale_rows("A").size(), 2u);
}

// A settlement that finds its order still open looks for the row an earlier
// one wrote, whatever was appended or put in place since its last look.
TEST_F(Ledger, a_retried_settlement_finds_its_row_after_appends_and_replaced_month_files) {
  const fs::path march = month("2025-03.jsonl");
  // What may happen to the month file between a settlement and its retry. Each step is handed the
  // file's content from before the row of "A" was written, which the last case uses to take that
  // row away again.
  const struct {
    const char* what;
    std::function<void(const std::string& before_a)> between;
    bool same_row;  // the retry answers the first row (else it writes a new one)
  } cases[] = {
      {"nothing", [](const std::string&) {}, true},
      {"other sales and a refund appended",
       [this](const std::string&) {
         open("B", kMar31_2330 - 50);
         ASSERT_TRUE(ledger::settle("B", "txB", kMar31_2330 + 10, 1));
         ASSERT_TRUE(ledger::record_refund("B", "KRW", "식었음", 9000, 450.5, 19.98, "rf", kMar31_2330 + 20));
       },
       true},
      {"a row cut short by a crash, then a sale",
       [&, this](const std::string&) {
         // Written past the ledger's own append: the start of a row without a line end. The sale
         // of "B" after it must begin on a new line, and the row of "A" before it must still be
         // found.
         std::ofstream(march, std::ios::binary | std::ios::app) << R"({"kind":"sale","at":1743463)";
         open("B", kMar31_2330 - 50);
         ASSERT_TRUE(ledger::settle("B", "txB", kMar31_2330 + 10, 1));
       },
       true},
      {"its row left without its line end",
       [&](const std::string&) {
         std::string text = read_file(march);
         // Only the line end is removed, the row itself is whole. It has to count as a sale, or
         // the retry would write the same payment a second time.
         text.pop_back();
         write_file(march, text);
       },
       true},
      {"the month edited in place, same length, its times set back",
       [&](const std::string&) {
         struct stat before {};
         ASSERT_EQ(::stat(march.c_str(), &before), 0);
         std::string text = read_file(march);
         const auto at = text.find("\"txid\":\"tx1\"");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 12, "\"txid\":\"TX1\"");
         std::ofstream(march, std::ios::binary | std::ios::in | std::ios::out) << text;
         // Length and modification time are the same as before, so neither reveals the edit. The
         // status change time can't be set through this call and does move, which leaves a reader
         // a way to notice.
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, march.c_str(), times, 0), 0);
       },
       true},
      {"the month restored from a copy holding the row",
       [&](const std::string&) {
         write_file(march.string() + ".copy", read_file(march));
         // The rename puts another file under the same name with identical content. What was
         // remembered of the old file no longer belongs to it, yet the answer must be the same.
         fs::rename(march.string() + ".copy", march);
       },
       true},
      {"the month restored from a copy made before the row",
       [&](const std::string& before_a) {
         write_file(march.string() + ".copy", before_a);
         // Here the row of "A" is really gone, so the retry has to write a new one. Answering from
         // a remembered index would report a sale that the ledger doesn't hold.
         fs::rename(march.string() + ".copy", march);
       },
       false},
  };
  // The list runs twice, once with the clock set a minute behind the file stamps and once a minute
  // ahead, as the trace labels say: fresh stamps and settled ones.
  for (const std::int64_t ahead : {-FileClock::kMinute, FileClock::kMinute}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ahead > 0 ? ", stamps settled" : ", stamps fresh"));
      const FileClock clock(ahead);
      fs::remove_all(app_ / "ledger");
      fs::remove(pending_file());
      // A sale of another address from before the change. It is in both copies of the month, so
      // the checks at the end can tell a correctly read file from one that was dropped altogether.
      rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1743400000,"address":"Z","txid":"z"})"});
      const std::string before_a = read_file(march);
      open("A", kMar31_2330 - 100);
      auto first = ledger::settle("A", "tx1", kMar31_2330, 1);
      ASSERT_TRUE(first.has_value());
      // The months are indexed by now.
      ASSERT_TRUE(ledger::was_sold_near("A", kMar31_2330));
      ASSERT_TRUE(ledger::was_sold_near("Z", 1743400000));

      wait_past_last_change(march);
      c.between(before_a);
      // The edited row is the valid one now, so the retry is expected to answer "TX1". The
      // remembered "tx1" would mean that the edit went unnoticed.
      if (std::string(c.what).starts_with("the month edited")) (*first)["txid"] = "TX1";
      // As if the crash came after the append but before "pending.json" changed.
      open("A", kMar31_2330 - 100);
      const auto again = ledger::settle("A", "tx2", kMar31_2330 + 40, 9);
      ASSERT_TRUE(again.has_value());
      if (c.same_row) {
        EXPECT_EQ(again->dump(), first->dump());
      } else {
        EXPECT_EQ((*again)["txid"], "tx2");
      }
      EXPECT_EQ(sale_rows("A").size(), 1u);
      EXPECT_TRUE(ledger::pending_index().empty());
      EXPECT_TRUE(ledger::was_sold_near("A", kMar31_2330));
      EXPECT_TRUE(ledger::was_sold_near("Z", 1743400000));
      EXPECT_FALSE(ledger::was_sold_near("A", kMar31_2330 + 10 * kDay));
    }
  }
}

// ---------------------------------------------------------------------------
// Reading rows back.

TEST_F(Ledger, read_rows_takes_the_local_dates_of_the_range) {
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1743463800,"address":"late"})"});  // 03-31 23:30 UTC
  rows_in("2025-04.jsonl", {R"({"kind":"sale","at":1743521400,"address":"mid"})"});   // 04-01 15:30 UTC
  // The offset is in minutes and added to UTC before the date is taken. The second row, 15:30 on
  // April 1st, is 00:30 on the 2nd at +540, and 15:31 on March 30th at -2879. The month files to
  // open therefore can't be read off the range alone: that March date needs the April file. A
  // range that ends before it starts is empty.
  const struct {
    std::int64_t from, to, offset;
    std::vector<std::string> addresses;
  } cases[] = {
      {20250401, 20250401, 540, {"late"}},  // 08:30 and 00:30 of the next day in Korea
      {20250401, 20250402, 540, {"late", "mid"}},
      {20250331, 20250401, 0, {"late", "mid"}},
      {20250401, 20250401, 0, {"mid"}},
      {20250331, 20250331, -600, {"late"}},
      {20250330, 20250330, -2879, {"mid"}},  // two days west still finds April
      {20250402, 20250402, 2880, {"late"}},  // two days east still finds March
      {20250402, 20250331, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + " @" + std::to_string(c.offset));
    std::vector<std::string> got;
    for (const auto& r : ledger::read_rows(c.from, c.to, c.offset, std::nullopt))
      got.push_back(r["address"]);
    EXPECT_EQ(got, c.addresses);
  }
}

TEST_F(Ledger, unreadable_lines_are_rows_of_their_own_sorted_first_and_never_filtered) {
  // The rows are out of time order on purpose. The line of blanks isn't a row at all, not even an
  // unreadable one, and the "\r" at the end of the last line is accepted.
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1741132800,"shop":"별당","address":"b"})",
                            R"({"kind":"sale","at":1740960000,"address":"a"})", R"({"kind":"sale",)", "   ",
                            R"({"kind":"sale","at":1740787200,"address":"z"})"
                            "\r"});
  auto addresses = [](const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(r.value("address", r["kind"].get<std::string>()));
    return out;
  };
  EXPECT_EQ(addresses(ledger::read_rows(20250301, 20250331, 0, std::nullopt)),
            (std::vector<std::string>{"unreadable", "z", "a", "b"}));
  EXPECT_EQ(addresses(ledger::read_rows(20250305, 20250305, 0, std::nullopt)),
            (std::vector<std::string>{"unreadable", "b"}));
  EXPECT_EQ(addresses(ledger::read_rows(20250301, 20250331, 0, "별당")),
            (std::vector<std::string>{"unreadable", "b"}));
  // The filter is trimmed, and rows without a shop belong to the main shop, so "z" and "a" match.
  // The blank filter that follows matches no shop at all. The damaged line stays in both answers,
  // because its shop can't be known.
  EXPECT_EQ(addresses(ledger::read_rows(20250301, 20250331, 0, " 본점 ")),
            (std::vector<std::string>{"unreadable", "z", "a"}));
  EXPECT_EQ(addresses(ledger::read_rows(20250301, 20250331, 0, "  ")),
            (std::vector<std::string>{"unreadable"}));
  EXPECT_EQ(ledger::read_rows(20250301, 20250331, 0, std::nullopt)[0].dump(), R"({"kind":"unreadable"})");
}

TEST_F(Ledger, a_range_passes_over_other_days_but_keeps_their_damage_and_a_time_given_twice) {
  // "twice" gives its time two times and the last one counts, so it belongs to March 5th although
  // the first says March 1st. "torn" begins with another day but is still reported, and a number
  // with a leading zero isn't valid JSON. The "at" inside an item must not be taken for the row's
  // own, and a fractional time doesn't place a row on the day.
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740787200,"address":"other day"})",
                            R"({"kind":"sale","at":1740787200,"address":"twice","at":1741132800})",
                            R"({"kind":"sale","at":1740787200,"address":"torn)",
                            R"({"kind":"sale","at":01741132800,"address":"leading zero"})",
                            R"({"kind":"sale","at":1741132800,"items":[{"at":1}],"address":"nested"})",
                            R"({"kind":"sale","at":1741132800.5,"address":"fraction"})",
                            R"({"kind":"sale","at":1741132800,"address":"that day"})"});
  std::vector<std::string> got;
  for (const auto& r : ledger::read_rows(20250305, 20250305, 0, std::nullopt))
    got.push_back(r.value("address", r["kind"].get<std::string>()));
  EXPECT_EQ(got, (std::vector<std::string>{"unreadable", "unreadable", "twice", "nested", "that day"}));
  const Json report = ledger::ledger_range(20250305, 20250305, 0, std::nullopt);
  EXPECT_EQ(report["sales"], 3);
  EXPECT_EQ(report["unreadable_rows"], 2);
  const std::string csv = ledger::ledger_csv(20250305, 20250305, 0);
  // Four line ends: the heading and the three sales. The two unreadable lines are counted in the
  // report but have no line in the CSV.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
}

TEST_F(Ledger, a_line_torn_inside_a_character_hides_only_itself) {
  // A stray byte in one row, and a crash halfway through appending a Korean
  // item name: the last line ends after two of the three bytes of "떼".
  const std::string first = R"({"kind":"sale","at":1740960000,"address":"A"})";
  const std::string stray = "{\"kind\":\"sale\",\"at\":1740960100,\"shop\":\"\xff\"}";
  const std::string second = R"({"kind":"sale","at":1740960200,"address":"B"})";
  const std::string torn = R"({"kind":"sale","at":1740960300,"address":"C","items":[{"name":"라)"
                           "\xEB\x96";
  const std::string before = first + "\n" + stray + "\n" + second + "\n" + torn;
  write_file(month("2025-03.jsonl"), before);
  auto kinds = [] {
    std::vector<std::string> out;
    for (const auto& r : ledger::read_rows(20250301, 20250331, 0, std::nullopt))
      out.push_back(r.value("address", r["kind"].get<std::string>()));
    return out;
  };
  // The unreadable rows sort first, then the good ones by time. The damage costs its own two lines
  // and not the whole file, as reading the month as one piece of UTF-8 text would.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"unreadable", "unreadable", "A", "B"}));
  // So the month's paid orders stay verified and refundable.
  EXPECT_TRUE(ledger::was_sold_near("A", 1740960000));
  EXPECT_TRUE(ledger::recent_sold_index(1740960000 + kDay).contains("B"));

  // The next append ends the torn line where it was cut, keeps its bytes and
  // says so once; later appends say nothing.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1740960400}, {"address", "D"}}).has_value());
  // The second append finds the file properly ended by the first, so it has nothing to repair and
  // prints nothing; the captured text holds one message for two appends.
  ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1740960500}, {"address", "E"}}).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ledger] 2025-03.jsonl 의 마지막 줄이 끊겨 있어 그 줄은 그대로 두고 다음 줄부터 씁니다.\n");
  // The torn bytes are neither cut away nor completed: one line end is put behind them and the new
  // rows follow.
  EXPECT_EQ(read_file(month("2025-03.jsonl")),
            before + "\n" + R"({"kind":"sale","at":1740960400,"address":"D"})" "\n" +
                R"({"kind":"sale","at":1740960500,"address":"E"})" "\n");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"unreadable", "unreadable", "A", "B", "D", "E"}));
}

TEST_F(Ledger, recent_and_near_sales_look_at_their_windows) {
  const std::int64_t now = kMar1 + 10 * kDay;
  // The older sale of "A" stands after the newer one, so the newest has to be chosen by time and
  // not by position. The refund isn't a sale, and the address that is a number is passed over.
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1741046400,"address":"A","txid":"day3"})",
                            R"({"kind":"sale","at":1740873600,"address":"A","txid":"day1"})",
                            R"({"kind":"refund","at":1741046500,"address":"A"})",
                            R"({"kind":"sale","at":1740873600,"address":7})"});
  const auto index = ledger::recent_sold_index(now);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("A")["txid"], "day3");
  EXPECT_TRUE(ledger::recent_sold_index(now + 30 * kDay).empty());

  // Nearness counts in both directions: a sale two days after the given time is near, one four
  // days before it is not. The largest and smallest times check that adding the window to them
  // doesn't overflow.
  EXPECT_TRUE(ledger::was_sold_near("A", 1740873600 - 2 * kDay));   // sold two days later
  EXPECT_FALSE(ledger::was_sold_near("A", 1741046400 + 4 * kDay));  // sold four days before
  EXPECT_FALSE(ledger::was_sold_near("B", 1740873600));
  EXPECT_FALSE(ledger::was_sold_near("A", std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(ledger::was_sold_near("A", std::numeric_limits<std::int64_t>::min()));
}

// The index keeps what it read: rows appended since count, in both months of
// the window; a month written anew is read anew.
TEST_F(Ledger, recent_sales_follow_appends_and_rewrites) {
  const std::int64_t now = kMar1 + 3 * kDay;
  rows_in("2025-02.jsonl", {R"({"kind":"sale","at":1740700000,"address":"A","txid":"feb"})"});
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740873600,"address":"B","txid":"b1"})"});
  auto index = ledger::recent_sold_index(now);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("A")["txid"], "feb");

  // Appended last but dated in February, so it goes into the other month file. For "B" the March
  // sale "b1" is newer and must win over it, while for "A" the newly appended March row replaces
  // "feb".
  ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1740700000}, {"address", "B"}, {"txid", "b0"}}));
  ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1740880000}, {"address", "A"}, {"txid", "mar"}}));
  ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1740880001}, {"address", "C"}, {"txid", "c"}}));
  index = ledger::recent_sold_index(now);
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("A")["txid"], "mar");
  EXPECT_EQ(index.at("B")["txid"], "b1");  // the older sale appended to February does not win
  EXPECT_EQ(index.at("C")["txid"], "c");

  // March is written anew without "A" and "C". "A" has to fall back to its February sale, so that
  // one must still be known although a newer row had covered it; "C" disappears.
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740873600,"address":"B","txid":"b2"})"});
  index = ledger::recent_sold_index(now);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("A")["txid"], "feb");
  EXPECT_EQ(index.at("B")["txid"], "b2");
}

TEST_F(Ledger, a_refund_is_stored_negated_with_the_shop_name) {
  write_file(app_ / "shop.json", R"({"name": "별당"})");
  ASSERT_TRUE(ledger::record_refund("A", "KRW", "식었음", 15000, 12.5, 1200, "rf", kMar1).has_value());
  // The caller passes positive amounts and the row holds them negated, so that plain sums over
  // sales and refunds give the net. The rate stays positive, and the shop comes from the settings
  // at the time of the refund.
  EXPECT_EQ(
      read_file(month("2025-03.jsonl")),
      R"({"kind":"refund","at":1740787200,"address":"A","txid":"rf","amount":-15000.0,"currency":"KRW",)"
      R"("rvn":-12.5,"rate":1200.0,"reason":"식었음","shop":"별당"})"
      "\n");
}

// ---------------------------------------------------------------------------
// The sweep.

TEST_F(Ledger, the_sweep_asks_about_the_first_five_orders_and_settles_the_paid) {
  for (int i = 0; i < 7; ++i)
    open("R" + std::to_string(i), 1000 + i);
  std::vector<std::string> asked;
  // Stands in for the node. The address is taken by value so that it lives in the coroutine itself
  // and not in something the caller may already have let go. The answers are an error, an
  // unsettled payment, no payment list, and from R3 on a list whose second payment is settled.
  auto payments = [&asked](std::string address, std::uint32_t min_conf) -> rt::Task<Result<Json>> {
    asked.push_back(address + "@" + std::to_string(min_conf));
    if (address == "R0") co_return fail("노드가 답하지 않습니다");
    if (address == "R1") co_return Json{{"payments", {{{"txid", "u"}, {"settled", false}}}}};
    if (address == "R2") co_return Json::object();
    co_return Json{{"payments",
                    {{{"txid", "no"}, {"settled", false}},
                     {{"txid", "t" + address}, {"settled", true}, {"confirmations", 3}}}}};
  };
  const Json counts = rt::block(ledger::ledger_sweep(1, payments));
  // Of the five asked, R3 and R4 settle; the error, the unsettled payment and the missing list
  // count as waiting. The two that weren't reached are "left", so 2 + 3 + 2 makes the seven.
  EXPECT_EQ(counts.dump(), R"({"settled":2,"waiting":3,"left":2})");
  EXPECT_EQ(asked, (std::vector<std::string>{"R0@1", "R1@1", "R2@1", "R3@1", "R4@1"}));
  const auto rows = sale_rows("R3");
  ASSERT_EQ(rows.size(), 1u);
  // The first payment in the list wasn't settled, so the sweep must take the id and the
  // confirmations from the settled one and not simply from the first.
  EXPECT_EQ(rows[0]["txid"], "tR3");
  EXPECT_EQ(rows[0]["confirmations"], 3);
  EXPECT_EQ(ledger::pending_index().size(), 5u);

  // Settled orders leave, so the next sweep reaches further; with three or fewer nothing is left.
  asked.clear();
  for (const char* gone : {"R0", "R1", "R2"})
    ASSERT_TRUE(ledger::settle(gone, "", 2000, 0).has_value());
  EXPECT_EQ(rt::block(ledger::ledger_sweep(2, payments)).dump(), R"({"settled":2,"waiting":0,"left":0})");
  EXPECT_EQ(asked.size(), 2u);
}

// ---------------------------------------------------------------------------
// Reports and the CSV.

TEST_F(Ledger, a_range_without_month_files_gives_an_empty_report_and_a_bare_csv) {
  const std::string note =
      "가게가 받은 총액입니다. 부가세 구분·과세 여부는 가게 사업자 유형에 따라 다르므로 세무 담당자와 "
      "확인하세요.";
  const Json report = ledger::ledger_range(20250101, 20250131, 540, std::nullopt);
  // Compared as a dump, so the order of the members and the kind of the numbers count as well:
  // sums are 0.0 while counters are 0. The folder doesn't even exist here, and that is no error.
  EXPECT_EQ(report.dump(), Json({{"from", 20250101},
                                 {"to", 20250131},
                                 {"shop", nullptr},
                                 {"rows", Json::array()},
                                 {"sales", 0},
                                 {"refunds", 0},
                                 {"total", 0.0},
                                 {"total_rvn", 0.0},
                                 {"currency", ""},
                                 {"by_item", Json::array()},
                                 {"by_day", Json::array()},
                                 {"mixed_currency", false},
                                 {"unstable_rows", 0},
                                 {"unreadable_rows", 0},
                                 {"note", note}})
                               .dump());
  // The three bytes in front are the UTF-8 byte order mark, by which spreadsheet programs
  // recognise the encoding; without it the Korean headings may come out garbled.
  EXPECT_EQ(ledger::ledger_csv(20250101, 20250131, 540),
            "\xEF\xBB\xBF날짜,시각,구분,품목,금액,통화,RVN,1RVN당가격,시세산출,시세출처,시세시각,확인수,"
            "거래ID,비고\n");
}

TEST_F(Ledger, report_sums_count_and_group_the_rows) {
  // The total is 9000 - 3000 + 5000.5 + 1: a row of an unknown kind adds to the sums but is
  // neither a sale nor a refund. A coin amount that is text adds nothing, so 450 - 150 gives 300.
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740787200,"amount":9000,"rvn":450,"rate_unstable":true,)"
                            R"("items":[{"name":"라떼","qty":2,"price":4000},{"price":1000},{"name":"빵"}]})",
                            R"({"kind":"refund","at":1740790800,"amount":-3000,"rvn":-150,"currency":"KRW"})",
                            R"({"kind":"sale","at":1740960000,"amount":5000.5,"rvn":"x","currency":"USD",)"
                            R"("items":[{"name":"라떼","qty":0.5,"price":4000}]})",
                            "not json", R"({"kind":"other","at":1740960001,"amount":1})"});
  const Json r = ledger::ledger_range(20250301, 20250331, 0, "본점");
  EXPECT_EQ(r["shop"], "본점");
  EXPECT_EQ(r["rows"].size(), 5u);
  EXPECT_EQ(r["sales"], 2);
  EXPECT_EQ(r["refunds"], 1);
  EXPECT_EQ(r["total"], 11001.5);
  EXPECT_EQ(r["total_rvn"], 300.0);
  EXPECT_EQ(r["currency"], "KRW");  // the first row without a currency fixes nothing
  EXPECT_EQ(r["mixed_currency"], true);
  EXPECT_EQ(r["unstable_rows"], 1);
  EXPECT_EQ(r["unreadable_rows"], 1);
  // An item without a quantity counts as one, without a price as zero, and without a name under a
  // common label. 라떼 adds up over two sales: 2 × 4000 + 0.5 × 4000 = 10000. The largest amount
  // comes first.
  EXPECT_EQ(
      r["by_item"].dump(),
      R"j([{"name":"라떼","qty":2.5,"amount":10000.0},{"name":"(이름 없음)","qty":1.0,"amount":1000.0},)j"
      R"({"name":"빵","qty":1.0,"amount":0.0}])");
  EXPECT_EQ(r["by_day"].dump(),
            R"([{"date":20250301,"amount":6000.0,"rvn":300.0},{"date":20250303,"amount":5001.5,"rvn":0.0}])");
}

TEST_F(Ledger, an_rvn_month_written_before_rows_carried_the_amount_reads_as_its_coins) {
  // A sale and an open order of an RVN shop as they were written while an RVN
  // quote had no amount; beside them a won sale, which is read as written.
  const std::string month_text =
      R"({"kind":"sale","at":1740787200,"address":"A","txid":"t1","items":[{"name":"라떼","qty":1,"price":6}],)"
      R"("amount":null,"currency":"RVN","rvn":6,"rate":null,"sources":null,"rate_unstable":null,)"
      R"("rate_direct":null,"table":null,"shop":"본점","quoted_at":1740787100,"confirmations":1})"
      "\n"
      R"({"kind":"refund","at":1740790800,"address":"A","txid":"t2","amount":-2,"currency":"RVN","rvn":-2,)"
      R"("rate":null,"reason":"식음","shop":"본점"})"
      "\n";
  write_file(month("2025-03.jsonl"), month_text);
  write_file(pending_file(),
             R"({"B": {"address":"B","items":[],"krw":null,"currency":"RVN","rvn":4,"rate":null,"shop":"본점",)"
             R"("quoted_at":1740787100}})");
  const std::string pending_text = read_file(pending_file());

  const Json r = ledger::ledger_range(20250301, 20250331, 0, std::nullopt);
  ASSERT_EQ(r["rows"].size(), 2u);
  // The missing amount is filled from the coins and the rate becomes 1, since one coin is worth
  // one coin. The sale and the refund then sum to 6 - 2 = 4 in both the money and the coin total.
  EXPECT_EQ(r["rows"][0]["amount"], 6);
  EXPECT_EQ(r["rows"][0]["rate"], 1);
  EXPECT_EQ(r["rows"][1]["amount"], -2);
  EXPECT_EQ(r["total"], 4.0);
  EXPECT_EQ(r["total_rvn"], 4.0);
  EXPECT_EQ(r["currency"], "RVN");
  EXPECT_EQ(r["by_day"][0]["amount"], 4.0);
  const std::string csv = ledger::ledger_csv(20250301, 20250331, 0);
  EXPECT_NE(csv.find(R"(,판매,"라떼",6,RVN,6,1,)"), std::string::npos) << csv;
  EXPECT_NE(csv.find(R"(,환불,"",-2,RVN,-2,1,)"), std::string::npos) << csv;
  // The open order is completed in the same way: its null "krw" reads as its 4 coins.
  EXPECT_EQ(ledger::ledger_pending()["orders"][0]["krw"], 4);

  // Read, never rewritten.
  EXPECT_EQ(read_file(month("2025-03.jsonl")), month_text);
  EXPECT_EQ(read_file(pending_file()), pending_text);
}

// Every kind of line a month file holds, one case per line: the report and
// the CSV over it are fixed below as the readers answered them when each row
// was parsed whole, so a faster reader must answer byte for byte the same.
struct MonthLine {
  const char* file;
  const char* text;  // written with a '\n' after it, unless it is the torn last line
};
// The position in this table counts. The torn line must stay last, because SetUp leaves the line
// end out for the last entry only, and rows of equal standing keep their file order in the
// expected answers. A new kind of line means new expected texts in both tests below.
const MonthLine kEveryKindOfLine[] = {
    {"2025-03.jsonl",
     R"({"kind":"sale","at":1740787300,"address":"RKrw1","txid":"t-krw","items":[{"name":"라떼","qty":2,"price":4500},)"
     R"({"name":"빵, 큰 것","qty":1,"price":3800}],"amount":12800,"currency":"KRW","rvn":640.12345678,"rate":19.996,)"
     R"("sources":["upbit","bithumb"],"rate_unstable":false,"rate_direct":true,"table":"7","shop":"본점",)"
     R"("quoted_at":1740787240,"confirmations":1,"ticket":3})"},
    {"2025-03.jsonl",
     R"({"kind":"refund","at":1740790800,"address":"RKrw1","txid":"=cmd|' /C calc'!A0","amount":-4500,)"
     R"("currency":"KRW","rvn":-225.0625,"rate":19.996,"reason":"잘못 주문 \"라떼\"\n다시","shop":"본점"})"},
    {"2025-03.jsonl",
     R"({"kind":"sale","at":1740873600,"address":"RUsd1","txid":"t-usd","items":[{"name":"Latte","qty":0.5,"price":4.25},)"
     R"({"qty":3,"price":1},{"name":"Tea"}],"amount":3.125,"currency":"USD","rvn":187.5,"rate":0.0166666,)"
     R"("sources":["coingecko",7,null],"rate_unstable":true,"rate_direct":false,"table":null,"shop":" 별당 ",)"
     R"("quoted_at":1740873500,"confirmations":18446744073709551615})"},
    {"2025-03.jsonl",
     R"({"kind":"sale","at":1740960000,"address":"RRvn1","txid":"t-rvn","items":[{"name":"쿠키","qty":4,"price":2.5}],)"
     R"("amount":10,"currency":"RVN","rvn":10,"rate":1,"sources":[],"rate_unstable":null,"rate_direct":null,)"
     R"("table":"2","shop":"본점","quoted_at":1740959990,"confirmations":2})"},
    // Written before sale rows carried the amount: an RVN quote held only its coins.
    {"2025-03.jsonl",
     R"({"kind":"sale","at":1740963600,"address":"ROld1","txid":"t-old","items":[{"name":"쿠키","qty":1,"price":2.5}],)"
     R"("amount":null,"currency":"rvn","rvn":2.5,"rate":null,"sources":null,"rate_unstable":null,)"
     R"("rate_direct":null,"table":null,"shop":"본점","quoted_at":1740963500,"confirmations":1})"},
    {"2025-03.jsonl",
     R"({"kind":"sale","at":1740967200,"address":"ROld2","amount":0,"currency":"RVN","rvn":3,"rate":0,"shop":"본점"})"},
    {"2025-03.jsonl",
     R"({"kind":"refund","at":1740970800,"address":"ROld2","amount":-1,"currency":"RVN","rvn":-1,"reason":"+1"})"},
    // By hand: spaces, a repeated key (the last value counts, in the first place),
    // a member nobody reads holding an object, escapes and a CRLF ending.
    {"2025-03.jsonl",
     "{ \"kind\" : \"sale\", \"at\" : 1741000000, \"amount\" : 1, \"address\" : \"RHand\", \"amount\" : 7.5e0, "
     "\"note\" : {\"deep\" : [1, {\"x\" : null}]}, \"currency\" : \"KRW\", \"txid\" : \"\\u00e9\\t\", "
     "\"items\" : [{\"name\" : \"@차\", \"qty\" : 1.0, \"price\" : 7.5, \"name\" : \"-차\"}], \"quoted_at\" : 1.5 }\r"},
    {"2025-03.jsonl", ""},
    {"2025-03.jsonl", "not json"},
    {"2025-03.jsonl", R"({"kind":"sale","at":1741100000,"amount":5000,"currency":"KRW","shop":"본점"} trailing)"},
    // Out of the range by its local date.
    {"2025-03.jsonl", R"({"kind":"sale","at":1743465600,"amount":99,"currency":"KRW"})"},
    {"2025-03.jsonl", R"({"kind":"other","at":1741200000,"amount":2,"rvn":"x","currency":"KRW","items":"none"})"},
    // Members of the wrong shape: containers where plain values are read, items that are not
    // objects, and "items" and "sources" given twice (the last ones count).
    {"2025-03.jsonl",
     R"({"kind":"sale","at":1741210000,"amount":{"v":1},"rvn":[2],"currency":"RVN","rate":"1",)"
     R"("items":[{"name":{"x":"a"},"qty":[2]},["name","b"],7,{"name":"c","qty":2,"more":{"name":"d"}}],)"
     R"("sources":{"a":"upbit"},"txid":["t"],"reason":null,"rate_direct":"yes","quoted_at":-5,"confirmations":2.0})"},
    {"2025-03.jsonl",
     R"({"kind":"sale","at":1741220000,"items":[{"name":"d"}],"items":{"name":"e"},"sources":["x"],)"
     R"("sources":["y",{"z":"w"},"z"],"currency":"RVN","rvn":5,"amount":0,"rate":0,"confirmations":-3})"},
    // Not objects: a number and an array read as rows of no time.
    {"1970-01.jsonl", "42"},
    {"1970-01.jsonl", R"(["kind","sale"])"},
    {"1970-01.jsonl", R"({"kind":"sale","amount":4,"currency":"KRW","items":[{"name":"무시각","qty":2,"price":2}]})"},
    // A row that calls itself unreadable is left out of the CSV like one.
    {"2025-03.jsonl", R"({"kind":"unreadable","at":1741250000,"amount":3,"currency":"KRW"})"},
    // Cut off by a crash inside a character: the file's last line, not ended.
    {"2025-03.jsonl", "{\"kind\":\"sale\",\"at\":1741300000,\"items\":[{\"name\":\"\xEB\xB9"},
};

class LedgerFixtureMonth : public Ledger {
 protected:
  void SetUp() override {
    std::map<std::string, std::string> files;
    const std::size_t n = std::size(kEveryKindOfLine);
    // The lines are gathered per file first and then written in one go, so the entries of two
    // months may be mixed in the table.
    for (std::size_t i = 0; i < n; ++i) {
      files[kEveryKindOfLine[i].file] += kEveryKindOfLine[i].text;
      if (i + 1 != n) files[kEveryKindOfLine[i].file] += '\n';
    }
    for (const auto& [name, text] : files)
      write_file(month(name), text);
  }
};

TEST_F(LedgerFixtureMonth, the_report_over_every_kind_of_line_is_unchanged) {
  // The first case covers the whole table. Its four unreadable rows are three damaged lines and
  // the one that calls itself unreadable, whose amount of 3 stays out of the totals. The sale at
  // 1743465600 is missing because it falls on April 1st. The sum 415.06095677999997 is what adding
  // doubles in this order gives; another order of adding could change its last digits.
  const struct {
    std::int64_t from, to, offset;
    std::optional<std::string> shop;
    const char* report;
  } cases[] = {
      {19700101, 20250331, 540, std::nullopt,
       R"j({"from":19700101,"to":20250331,"shop":null,"rows":[{"kind":"unreadable"},{"kind":"unreadable"},)j"
       R"j({"kind":"unreadable"},42,["kind","sale"],{"kind":"sale","amount":4,"currency":"KRW",)j"
       R"j("items":[{"name":"무시각","qty":2,"price":2}]},{"kind":"sale","at":1740787300,"address":"RKrw1",)j"
       R"j("txid":"t-krw","items":[{"name":"라떼","qty":2,"price":4500},{"name":"빵, 큰 것","qty":1,)j"
       R"j("price":3800}],"amount":12800,"currency":"KRW","rvn":640.12345678,"rate":19.996,"sources":["upbit",)j"
       R"j("bithumb"],"rate_unstable":false,"rate_direct":true,"table":"7","shop":"본점","quoted_at":1740787240,)j"
       R"j("confirmations":1,"ticket":3},{"kind":"refund","at":1740790800,"address":"RKrw1","txid":"=cmd|' /C calc'!A0",)j"
       R"j("amount":-4500,"currency":"KRW","rvn":-225.0625,"rate":19.996,"reason":"잘못 주문 \"라떼\"\n다시",)j"
       R"j("shop":"본점"},{"kind":"sale","at":1740873600,"address":"RUsd1","txid":"t-usd","items":[{"name":"Latte",)j"
       R"j("qty":0.5,"price":4.25},{"qty":3,"price":1},{"name":"Tea"}],"amount":3.125,"currency":"USD",)j"
       R"j("rvn":187.5,"rate":0.0166666,"sources":["coingecko",7,null],"rate_unstable":true,"rate_direct":false,)j"
       R"j("table":null,"shop":" 별당 ","quoted_at":1740873500,"confirmations":18446744073709551615},)j"
       R"j({"kind":"sale","at":1740960000,"address":"RRvn1","txid":"t-rvn","items":[{"name":"쿠키",)j"
       R"j("qty":4,"price":2.5}],"amount":10,"currency":"RVN","rvn":10,"rate":1,"sources":[],)j"
       R"j("rate_unstable":null,"rate_direct":null,"table":"2","shop":"본점","quoted_at":1740959990,)j"
       R"j("confirmations":2},{"kind":"sale","at":1740963600,"address":"ROld1","txid":"t-old",)j"
       R"j("items":[{"name":"쿠키","qty":1,"price":2.5}],"amount":2.5,"currency":"rvn","rvn":2.5,)j"
       R"j("rate":1,"sources":null,"rate_unstable":null,"rate_direct":null,"table":null,"shop":"본점",)j"
       R"j("quoted_at":1740963500,"confirmations":1},{"kind":"sale","at":1740967200,"address":"ROld2",)j"
       R"j("amount":3,"currency":"RVN","rvn":3,"rate":1,"shop":"본점"},{"kind":"refund","at":1740970800,)j"
       R"j("address":"ROld2","amount":-1,"currency":"RVN","rvn":-1,"reason":"+1","rate":1},{"kind":"sale",)j"
       R"j("at":1741000000,"amount":7.5,"address":"RHand","note":{"deep":[1,{"x":null}]},"currency":"KRW",)j"
       R"j("txid":"é\t","items":[{"name":"-차","qty":1.0,"price":7.5}],"quoted_at":1.5},{"kind":"other",)j"
       R"j("at":1741200000,"amount":2,"rvn":"x","currency":"KRW","items":"none"},{"kind":"sale",)j"
       R"j("at":1741210000,"amount":{"v":1},"rvn":[2],"currency":"RVN","rate":"1","items":[{"name":{"x":"a"},)j"
       R"j("qty":[2]},["name","b"],7,{"name":"c","qty":2,"more":{"name":"d"}}],"sources":{"a":"upbit"},)j"
       R"j("txid":["t"],"reason":null,"rate_direct":"yes","quoted_at":-5,"confirmations":2.0},)j"
       R"j({"kind":"sale","at":1741220000,"items":{"name":"e"},"sources":["y",{"z":"w"},"z"],)j"
       R"j("currency":"RVN","rvn":5,"amount":5,"rate":1,"confirmations":-3},{"kind":"unreadable",)j"
       R"j("at":1741250000,"amount":3,"currency":"KRW"}],"sales":9,"refunds":2,"total":8336.125,)j"
       R"j("total_rvn":622.06095678,"currency":"KRW","by_item":[{"name":"라떼","qty":2.0,"amount":9000.0},)j"
       R"j({"name":"빵, 큰 것","qty":1.0,"amount":3800.0},{"name":"쿠키","qty":5.0,"amount":12.5},)j"
       R"j({"name":"-차","qty":1.0,"amount":7.5},{"name":"무시각","qty":2.0,"amount":4.0},{"name":"(이름 없음)",)j"
       R"j("qty":6.0,"amount":3.0},{"name":"Latte","qty":0.5,"amount":2.125},{"name":"Tea","qty":1.0,)j"
       R"j("amount":0.0},{"name":"c","qty":2.0,"amount":0.0}],"by_day":[{"date":19700101,"amount":4.0,)j"
       R"j("rvn":0.0},{"date":20250301,"amount":8300.0,"rvn":415.06095677999997},{"date":20250302,)j"
       R"j("amount":3.125,"rvn":187.5},{"date":20250303,"amount":22.0,"rvn":14.5},{"date":20250306,)j"
       R"j("amount":7.0,"rvn":5.0}],"mixed_currency":true,"unstable_rows":1,"unreadable_rows":4,)j"
       R"j("note":"가게가 받은 총액입니다. 부가세 구분·과세 여부는 가게 사업자 유형에 따라 다르므로 세무 담당자와 확인하세요."})j"},
      {20250301, 20250331, 0, "별당",
       R"j({"from":20250301,"to":20250331,"shop":"별당","rows":[{"kind":"unreadable"},{"kind":"unreadable"},)j"
       R"j({"kind":"unreadable"},{"kind":"sale","at":1740873600,"address":"RUsd1","txid":"t-usd",)j"
       R"j("items":[{"name":"Latte","qty":0.5,"price":4.25},{"qty":3,"price":1},{"name":"Tea"}],)j"
       R"j("amount":3.125,"currency":"USD","rvn":187.5,"rate":0.0166666,"sources":["coingecko",)j"
       R"j(7,null],"rate_unstable":true,"rate_direct":false,"table":null,"shop":" 별당 ","quoted_at":1740873500,)j"
       R"j("confirmations":18446744073709551615}],"sales":1,"refunds":0,"total":3.125,"total_rvn":187.5,)j"
       R"j("currency":"USD","by_item":[{"name":"(이름 없음)","qty":3.0,"amount":3.0},{"name":"Latte",)j"
       R"j("qty":0.5,"amount":2.125},{"name":"Tea","qty":1.0,"amount":0.0}],"by_day":[{"date":20250302,)j"
       R"j("amount":3.125,"rvn":187.5}],"mixed_currency":false,"unstable_rows":1,"unreadable_rows":3,)j"
       R"j("note":"가게가 받은 총액입니다. 부가세 구분·과세 여부는 가게 사업자 유형에 따라 다르므로 세무 담당자와 확인하세요."})j"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ledger::ledger_range(c.from, c.to, c.offset, c.shop).dump(), c.report) << c.from << " " << c.offset;
}

TEST_F(LedgerFixtureMonth, the_csv_over_every_kind_of_line_is_unchanged) {
  // The CSV is more forgiving than the report shows: the number and the array become sales of
  // nothing at time 0, items that aren't objects leave empty names between the slashes, and a
  // confirmation count too large for a signed 64-bit number is written as 0 while -3 stays. The
  // second case shifts the same rows by -300 minutes, which moves dates, clock times and quote
  // times together.
  const struct {
    std::int64_t from, to, offset;
    const char* csv;
  } cases[] = {
      {19700101, 20250331, 540,
       "\xEF\xBB\xBF날짜,시각,구분,품목,금액,통화,RVN,1RVN당가격,시세산출,시세출처,시세시각,확인수,거래ID,비고\n"
       "1970-01-01,09:00:00,판매,\"\",0,,0,0,,\"\",,0,,\"\"\n"
       "1970-01-01,09:00:00,판매,\"\",0,,0,0,,\"\",,0,,\"\"\n"
       "1970-01-01,09:00:00,판매,\"무시각×2\",4,KRW,0,0,,\"\",,0,,\"\"\n"
       "2025-03-01,09:01:40,판매,\"라떼×2 / 빵, 큰 것\",12800,KRW,640.12345678,19.996,"
       "직접,\"upbit bithumb\",09:00,1,t-krw,\"\"\n"
       "2025-03-01,10:00:00,환불,\"\",-4500,KRW,-225.0625,19.996,,\"\",,0,"
       "'=cmd|' /C calc'!A0,\"잘못 주문 \"\"라떼\"\"\n"
       "다시\"\n"
       "2025-03-02,09:00:00,판매,\"Latte×0.5 / ×3 / Tea\",3.125,USD,187.5,"
       "0.0166666,달러경유,\"coingecko\",08:58,0,t-usd,\"\"\n"
       "2025-03-03,09:00:00,판매,\"쿠키×4\",10,RVN,10,1,,\"\",08:59,2,t-rvn,\"\"\n"
       "2025-03-03,10:00:00,판매,\"쿠키\",2.5,rvn,2.5,1,,\"\",09:58,1,t-old,\"\"\n"
       "2025-03-03,11:00:00,판매,\"\",3,RVN,3,1,,\"\",,0,,\"\"\n"
       "2025-03-03,12:00:00,환불,\"\",-1,RVN,-1,1,,\"\",,0,,\"'+1\"\n"
       "2025-03-03,20:06:40,판매,\"'-차\",7.5,KRW,0,0,,\"\",,0,é\t,\"\"\n"
       "2025-03-06,03:40:00,판매,\"\",2,KRW,0,0,,\"\",,0,,\"\"\n"
       "2025-03-06,06:26:40,판매,\" /  /  / c×2\",0,RVN,0,0,,\"\",,0,,\"\"\n"
       "2025-03-06,09:13:20,판매,\"\",5,RVN,5,1,,\"y z\",,-3,,\"\"\n"},
      {20250302, 20250303, -300,
       "\xEF\xBB\xBF날짜,시각,구분,품목,금액,통화,RVN,1RVN당가격,시세산출,시세출처,시세시각,확인수,거래ID,비고\n"
       "2025-03-02,19:00:00,판매,\"쿠키×4\",10,RVN,10,1,,\"\",18:59,2,t-rvn,\"\"\n"
       "2025-03-02,20:00:00,판매,\"쿠키\",2.5,rvn,2.5,1,,\"\",19:58,1,t-old,\"\"\n"
       "2025-03-02,21:00:00,판매,\"\",3,RVN,3,1,,\"\",,0,,\"\"\n"
       "2025-03-02,22:00:00,환불,\"\",-1,RVN,-1,1,,\"\",,0,,\"'+1\"\n"
       "2025-03-03,06:06:40,판매,\"'-차\",7.5,KRW,0,0,,\"\",,0,é\t,\"\"\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ledger::ledger_csv(c.from, c.to, c.offset), c.csv) << c.from << " " << c.offset;
}

// ---------------------------------------------------------------------------
// Reports asked again: what a report read of a month file is kept, and only
// what was appended since is read; each answer must be the one a first read
// of the same bytes gives.

// The report over a copy of the app folder's ledger, in a folder this process
// never read.
Json fresh_report(const fs::path& app, std::int64_t from, std::int64_t to, std::int64_t offset,
                  const std::optional<std::string>& shop) {
  TempDir other;
  fs::copy(app / "ledger", other / "ledger", fs::copy_options::recursive);
  // The ledger finds its folder through this variable, so for the length of the call it reads the
  // copy, whose path nothing was remembered for. It is declared after the folder and so is undone
  // before the folder is deleted. The variable belongs to the whole process, so no other thread
  // should use the ledger meanwhile.
  EnvGuard env("ZULTO_VEZAV_HOME", other.path().string());
  return ledger::ledger_range(from, to, offset, shop);
}

struct Asked {
  std::int64_t from, to, offset;
  std::optional<std::string> shop;
};

// Narrow ranges first, so that lines of other days are only checked before
// a wider range parses them; then the wide ones, and the narrow ones again.
const Asked kAskedInTurn[] = {
    {20250303, 20250303, 0, std::nullopt}, {20250302, 20250303, -300, std::nullopt},
    {19700101, 20250331, 540, std::nullopt}, {20250301, 20250331, 0, "별당"},
    {20250301, 20250331, 0, " 본점 "},      {20250303, 20250303, 0, std::nullopt},
    {20250306, 20250306, 540, std::nullopt},
};

TEST_F(LedgerFixtureMonth, reports_asked_in_turn_answer_as_a_first_read_does) {
  // In the first round each question widens or narrows what was read before. In the second, the
  // file is unchanged and the answers come from what was kept, which must not have been altered by
  // answering.
  for (int round = 0; round < 2; ++round) {
    for (const auto& a : kAskedInTurn) {
      SCOPED_TRACE(std::to_string(a.from) + ".." + std::to_string(a.to) + " @" + std::to_string(a.offset) + " round " +
                   std::to_string(round));
      EXPECT_EQ(ledger::ledger_range(a.from, a.to, a.offset, a.shop).dump(),
                fresh_report(app_.path(), a.from, a.to, a.offset, a.shop).dump());
    }
  }
  // The rows handed out are copies: a caller that changes them changes no later answer.
  auto rows = ledger::read_rows(20250301, 20250331, 0, std::nullopt);
  ASSERT_FALSE(rows.empty());
  // Overwrites the returned rows in place. If they shared anything with what the ledger keeps, the
  // next report would contain the word instead of the sales.
  for (auto& row : rows)
    row = Json("changed");
  EXPECT_EQ(ledger::ledger_range(20250301, 20250331, 0, std::nullopt).dump(),
            fresh_report(app_.path(), 20250301, 20250331, 0, std::nullopt).dump());
}

TEST_F(Ledger, rows_appended_between_two_reports_are_read_as_a_first_read_reads_them) {
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740960000,"address":"A","amount":100,"currency":"KRW",)"
                            R"("items":[{"name":"라떼","qty":1,"price":100}]})",
                            R"({"kind":"sale","at":1741132800,"address":"B","amount":5,"currency":"KRW"})"});
  // The numbers are running totals over March in UTC, starting from the two sales above. The
  // refund is dated before rows that precede it in the file, so appended rows can't just be put at
  // the end of a sorted list. The last sale is at 01:00 on April 1st and so leaves the March count
  // at 5.
  const struct {
    const char* what;
    std::function<void()> append;
    std::int64_t sales, unreadable;  // over March, afterwards
  } steps[] = {
      {"a sale of the day asked",
       [] { ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1740960100}, {"address", "C"}, {"amount", 7}})); },
       3, 0},
      {"a refund written out of time order",
       [] { ASSERT_TRUE(ledger::record_refund("A", "KRW", "잘못", 100, 5, 20, "t", 1740900000)); }, 3, 0},
      {"a sale of another day",
       [] { ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1741300000}, {"address", "D"}})); }, 4, 0},
      {"a line written by hand and a damaged one",
       [this] {
         // Written past the ledger's own append, as an editor might: blanks around the colons, an
         // exponent and a CRLF. The second line is cut short but properly ended, so it is damage
         // for good and not a row still being written.
         std::ofstream(month("2025-03.jsonl"), std::ios::app)
             << "{ \"kind\" : \"sale\", \"at\" : 1740960200, \"amount\" : 2.5e0 }\r\n{\"kind\":\"sale\",\"at\":17409\n";
       },
       5, 1},
      {"a sale in the next month, within the margin of the last day",
       [] { ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", 1743465600 + 3600}, {"address", "E"}})); }, 5, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Asked before and after, over the day of the first rows and over the month.
    (void)ledger::ledger_range(20250303, 20250303, 0, std::nullopt);
    (void)ledger::ledger_range(20250301, 20250331, 540, std::nullopt);
    step.append();
    // The same two ranges as before the append, now answered partly from what was kept, and one
    // reaching into April, which brings in the other month file.
    for (const Asked& a : {Asked{20250303, 20250303, 0, std::nullopt}, Asked{20250301, 20250331, 540, std::nullopt},
                           Asked{20250301, 20250401, 0, std::nullopt}}) {
      EXPECT_EQ(ledger::ledger_range(a.from, a.to, a.offset, a.shop).dump(),
                fresh_report(app_.path(), a.from, a.to, a.offset, a.shop).dump());
    }
    const Json month = ledger::ledger_range(20250301, 20250331, 0, std::nullopt);
    EXPECT_EQ(month["sales"], step.sales);
    EXPECT_EQ(month["unreadable_rows"], step.unreadable);
  }
}

TEST_F(Ledger, a_month_replaced_shortened_or_edited_is_read_afresh) {
  const std::string first = R"({"kind":"sale","at":1740960000,"address":"A","amount":100,"currency":"KRW"})";
  const std::string second = R"({"kind":"sale","at":1740960100,"address":"B","amount":200,"currency":"KRW"})";
  const std::string third = R"({"kind":"sale","at":1740960200,"address":"C","amount":300,"currency":"KRW"})";
  const std::string other = R"({"kind":"sale","at":1740960000,"address":"Z","amount":900,"currency":"USD"})";
  // The totals follow from the rows left in the file, starting at 100 + 200 + 300 = 600. The
  // longer replacement gives 900 + 200 + 300 + 100 = 1500, and the edit turns 200 into 900, so
  // 1300. The longer file is the treacherous one: by its size alone it could pass for the old file
  // with rows appended.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    double total;
  } changes[] = {
      {"restored over with fewer rows",
       [&](const fs::path& f) { testing_support::swap_in(f, first + "\n", testing_support::Swap::restored_over); },
       100},
      {"restored over with more rows",
       [&](const fs::path& f) {
         testing_support::swap_in(f, other + "\n" + second + "\n" + third + "\n" + first + "\n",
                                  testing_support::Swap::restored_over);
       },
       1500},
      {"edited in place, its length and modification time kept",
       [](const fs::path& f) {
         std::string text = read_file(f);
         text.replace(text.find("\"amount\":200"), 12, "\"amount\":900");
         testing_support::swap_in(f, text, testing_support::Swap::edited_in_place);
       },
       1300},
      {"cut short inside its last row",
       [&](const fs::path& f) {
         wait_past_last_change(f);
         // Keeps the first row, its line end and half of the second row. That half is unreadable
         // and adds nothing, which leaves 100.
         fs::resize_file(f, first.size() + 1 + second.size() / 2);
       },
       100},
      {"written anew in place, shorter", [&](const fs::path& f) { write_file(f, other + "\n"); }, 900},
      {"written anew in place, longer",
       [&](const fs::path& f) { write_file(f, other + "\n" + second + "\n" + third + "\n" + first + "\n"); }, 1500},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    rows_in("2025-03.jsonl", {first, second, third});
    // Makes sure that the month has been read and kept before it changes, and that it was read
    // anew after the change of the previous case.
    ASSERT_EQ(ledger::ledger_range(20250303, 20250303, 0, std::nullopt)["total"], 600);
    c.change(month("2025-03.jsonl"));
    const Json report = ledger::ledger_range(20250303, 20250303, 0, std::nullopt);
    EXPECT_EQ(report["total"], c.total);
    EXPECT_EQ(report.dump(), fresh_report(app_.path(), 20250303, 20250303, 0, std::nullopt).dump());
  }
}

TEST_F(Ledger, a_torn_last_line_counts_as_unreadable_until_it_is_completed) {
  const std::string whole = R"({"kind":"sale","at":1740960000,"address":"A","amount":100,"currency":"KRW"})";
  // Cut inside the three bytes of "떼".
  const std::string row = R"({"kind":"sale","at":1740960100,"address":"B","amount":50,"currency":"KRW",)"
                          R"("items":[{"name":"라떼","qty":1,"price":50}]})";
  // find gives the place of the first of the three bytes, so adding one cuts after that byte, in
  // the middle of the character.
  const std::size_t cut = row.find("떼") + 1;
  write_file(month("2025-03.jsonl"), whole + "\n" + row.substr(0, cut));
  // The same line grows from step to step. Ten more bytes complete the character but not the row,
  // so it is still one unreadable line and not two. Its end turns it into a sale, which means that
  // a last line without an end must be looked at again and not be remembered as damage.
  const struct {
    const char* what;
    std::string more;  // appended to the month file
    std::int64_t sales, unreadable;
  } steps[] = {
      {"torn", "", 1, 1},
      {"still not ended", row.substr(cut, 10), 1, 1},
      {"completed and ended", row.substr(cut + 10) + "\n", 2, 0},
      {"a row begun after it", whole.substr(0, 20), 2, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::ofstream(month("2025-03.jsonl"), std::ios::app | std::ios::binary) << step.more;
    // March 4th has no rows of its own, but the torn line still shows up there, because a line
    // that can't be read can't be assigned to a day.
    for (const Asked& a : {Asked{20250303, 20250303, 0, std::nullopt}, Asked{20250301, 20250331, 0, std::nullopt},
                           Asked{20250304, 20250304, 0, std::nullopt}}) {
      EXPECT_EQ(ledger::ledger_range(a.from, a.to, a.offset, a.shop).dump(),
                fresh_report(app_.path(), a.from, a.to, a.offset, a.shop).dump());
    }
    const Json report = ledger::ledger_range(20250303, 20250303, 0, std::nullopt);
    EXPECT_EQ(report["sales"], step.sales);
    EXPECT_EQ(report["unreadable_rows"], step.unreadable);
  }
}

TEST_F(Ledger, reports_asked_beside_appends_see_every_row_once) {
  constexpr int kRowsEach = 200;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kRowsEach; ++i)
      (void)ledger::append(Json{{"kind", "sale"}, {"at", 1740960000 + i}, {"amount", 1}});
    done = true;
  });
  std::int64_t last = 0;
  bool grew_in_order = true;
  while (!done) {
    const Json r = ledger::ledger_range(20250303, 20250303, 0, std::nullopt);
    const std::int64_t sales = r["sales"];
    // A row caught half-written is the unreadable last line, never a sale.
    const std::int64_t unreadable = r["unreadable_rows"];
    // The rows are worth 1 each, so the total must equal the count of sales: a row counted twice
    // or summed without being listed would break one of the equalities. The count may stand still
    // between two reports but not fall, and at most one line, the one being written, may be
    // unreadable.
    grew_in_order = grew_in_order && sales >= last && r["total"] == static_cast<double>(sales) &&
                    r["rows"].size() == static_cast<std::size_t>(sales + unreadable) && unreadable <= 1;
    last = sales;
  }
  // Joined before the checks, so the last report sees a finished file and has to find all 200
  // rows.
  writer.join();
  EXPECT_TRUE(grew_in_order);
  EXPECT_EQ(ledger::ledger_range(20250303, 20250303, 0, std::nullopt)["sales"], kRowsEach);
}

TEST_F(Ledger, a_sum_that_overflows_is_answered_as_null) {
  // Each amount fits a double but their sum is infinite. JSON has no infinity, so the report says
  // null for the total and for the day instead of a number that looks real.
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740787200,"amount":1e308})",
                            R"({"kind":"sale","at":1740787201,"amount":1e308})"});
  const Json r = ledger::ledger_range(20250301, 20250301, 0, std::nullopt);
  EXPECT_TRUE(r["total"].is_null());
  EXPECT_TRUE(r["by_day"][0]["amount"].is_null());
}

TEST_F(Ledger, plain_numbers_have_the_shortest_digits_and_no_exponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {15000, "15000"},           {-15000, "-15000"}, {12.5, "12.5"},
      {1e-7, "0.0000001"},        {0.1, "0.1"},       {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"}, {-0.0, "0"},        {2.5e-5, "0.000025"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ledger::plain_number(c.value), c.text) << c.value;
  // The smallest double above zero, with 323 zeros between the point and its one digit, and below
  // it the largest one with 309 digits. A buffer sized for ordinary amounts would not hold either
  // of them.
  EXPECT_EQ(ledger::plain_number(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(ledger::plain_number(1.7976931348623157e308).size(), 309u);
}

TEST_F(Ledger, csv_lines_carry_the_fourteen_columns) {
  // The first row is 15:30 UTC on April 1st, so at +540 it is dated April 2nd, 00:30, and its
  // quote 00:25. A quantity of one is not written out. The rate column says direct, through the
  // dollar, or nothing when the member is missing. A row without a kind and a bare number are both
  // written as sales.
  const struct {
    const char* row;
    std::int64_t offset;
    const char* line;
  } cases[] = {
      {R"({"kind":"sale","at":1743521400,"items":[{"name":"라떼","qty":2},{"name":"빵"},{"qty":0.5,"name":"쿠키"},{"qty":3}],)"
       R"("amount":15000,"currency":"KRW","rvn":12.5,"rate":1200,"rate_direct":true,"sources":["upbit",5,"bithumb"],)"
       R"("quoted_at":1743521100,"confirmations":2,"txid":"ab"})",
       540,
       R"(2025-04-02,00:30:00,판매,"라떼×2 / 빵 / 쿠키×0.5 / ×3",15000,KRW,12.5,1200,직접,"upbit bithumb",00:25,2,ab,"")"},
      {R"({"kind":"refund","at":1743521400,"amount":-15000,"rvn":-0.0000001,"rate":1200.25,"rate_direct":false,)"
       R"("reason":"말 \"차가움\"","currency":"KRW","txid":"rf"})",
       0, R"(2025-04-01,15:30:00,환불,"",-15000,KRW,-0.0000001,1200.25,달러경유,"",,0,rf,"말 ""차가움""")"},
      {R"({"at":-1,"quoted_at":0})", 0, R"(1969-12-31,23:59:59,판매,"",0,,0,0,,"",,0,,"")"},
      {R"(5)", -60, R"(1969-12-31,23:00:00,판매,"",0,,0,0,,"",,0,,"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    fs::remove_all(app_ / "ledger");
    ASSERT_TRUE(ledger::append(Json::parse(c.row)).has_value());
    const Json at = Json::parse(c.row).is_object() ? Json::parse(c.row)["at"] : Json(0);
    // The day to ask for is worked out as the ledger does it, by adding the offset in seconds
    // before taking the date. For the bare number that is 1969-12-31, because 0 - 3600 lies before
    // 1970.
    const std::int64_t day = ledger::date_of(at.get<std::int64_t>() + c.offset * 60);
    const std::string csv = ledger::ledger_csv(day, day, c.offset);
    const auto heading_end = csv.find('\n') + 1;
    EXPECT_EQ(csv.substr(heading_end), std::string(c.line) + "\n");
  }
}

// The CSV writes each line as its row is read and puts the lines in order
// afterwards: lines of other lengths, rows that leave members of the row
// before them unset, and a tie of times kept in file order.
TEST_F(Ledger, rows_written_out_of_time_order_come_out_by_time_with_ties_in_file_order) {
  // The first line has items and sources and the later ones don't, so anything left over from one
  // row would show in the next. The long transaction id makes a line that can't take the place of
  // a shorter one. The two rows of equal time must keep their order from the file, in the CSV and
  // in the report.
  rows_in("2025-03.jsonl",
          {R"({"kind":"sale","at":1740960000,"txid":"third","items":[{"name":"라떼","qty":2}],"sources":["upbit"]})",
           R"({"kind":"refund","at":1740787200,"txid":"first","reason":"먼저"})",
           R"({"kind":"sale","at":1740873600,"txid":"second-a-with-a-much-longer-transaction-id","amount":1.5})",
           R"({"kind":"sale","at":1740873600,"txid":"second-b"})"});
  EXPECT_EQ(ledger::ledger_csv(20250301, 20250331, 0),
            "\xEF\xBB\xBF날짜,시각,구분,품목,금액,통화,RVN,1RVN당가격,시세산출,시세출처,시세시각,확인수,거래ID,비고\n"
            "2025-03-01,00:00:00,환불,\"\",0,,0,0,,\"\",,0,first,\"먼저\"\n"
            "2025-03-02,00:00:00,판매,\"\",1.5,,0,0,,\"\",,0,second-a-with-a-much-longer-transaction-id,\"\"\n"
            "2025-03-02,00:00:00,판매,\"\",0,,0,0,,\"\",,0,second-b,\"\"\n"
            "2025-03-03,00:00:00,판매,\"라떼×2\",0,,0,0,,\"upbit\",,0,third,\"\"\n");
  const Json report = ledger::ledger_range(20250301, 20250331, 0, std::nullopt);
  std::vector<std::string> txids;
  for (const auto& row : report["rows"])
    txids.push_back(row["txid"]);
  EXPECT_EQ(txids, (std::vector<std::string>{"first", "second-a-with-a-much-longer-transaction-id", "second-b",
                                             "third"}));
}

TEST_F(Ledger, rows_at_the_ends_of_time_are_filed_and_read_without_overflow) {
  const std::int64_t ends[] = {std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()};
  // The clock times at both ends of the 64-bit range. The largest time leaves 15:30:07 of its last
  // day; the smallest lies before 1970, where the remainder has to be counted up from midnight,
  // which gives 08:29:52. Working out the neighbouring days or months must not overflow.
  const char* clocks[] = {",08:29:52,", ",15:30:07,"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(ends[i]);
    ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", ends[i]}, {"quoted_at", ends[i]}}).has_value());
    const std::int64_t day = ledger::date_of(ends[i]);
    EXPECT_EQ(ledger::read_rows(day, day, 0, std::nullopt).size(), 1u);
    const std::string csv = ledger::ledger_csv(day, day, 0);
    const std::string line = csv.substr(csv.find('\n') + 1);
    EXPECT_NE(line.find(clocks[i]), std::string::npos) << line;
    EXPECT_EQ(ledger::ledger_range(day, day, 0, std::nullopt)["sales"], 1);
  }
}

TEST_F(Ledger, csv_cells_from_outside_cannot_become_formulas_or_break_columns) {
  rows_in(
      "2025-03.jsonl",
      {R"({"kind":"refund","at":1740787200,"amount":-15000,"rvn":-1,"currency":"=1+2","txid":"a,b",)"
       R"j("items":[{"name":"@SUM(A1)"}],"sources":["+cmd"],"reason":"-2"})j",
       R"({"kind":"sale","at":1740787201,"currency":"K\"R\nW","txid":"\tx","reason":"\r1","items":[{"name":"빵"}]})",
       "garbage line"});
  const std::string csv = ledger::ledger_csv(20250301, 20250301, 0);
  const std::string body = csv.substr(csv.find('\n') + 1);
  EXPECT_EQ(body,
            "2025-03-01,00:00:00,환불,\"'@SUM(A1)\",-15000,'=1+2,-1,0,,\"'+cmd\",,0,\"a,b\",\"'-2\"\n"
            "2025-03-01,00:00:01,판매,\"빵\",0,\"K\"\"R\nW\",0,0,,\"\",,0,'\tx,\"'\r1\"\n");
}

TEST_F(Ledger, export_writes_into_downloads_or_the_app_folder_and_replaces_the_earlier_file) {
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740787200,"amount":100})"});
  auto r = ledger::ledger_export(20250301, 20250331, 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  // HOME has no "Downloads" folder yet, so the export falls back to the program's own folder; it
  // doesn't create one. Once the folder exists, the same export goes there.
  const fs::path in_app = app_ / "매출장부_20250301_20250331.csv";
  EXPECT_EQ((*r)["path"], in_app.string());
  EXPECT_EQ((*r)["where"], app_.path().string());
  EXPECT_EQ(read_file(in_app), ledger::ledger_csv(20250301, 20250331, 0));

  fs::create_directories(home_ / "Downloads");
  const fs::path in_downloads = home_ / "Downloads" / "매출장부_20250301_20250331.csv";
  // Longer than the export on purpose: writing over it without cutting the rest off would leave
  // the end of the old text behind the new rows.
  write_file(in_downloads,
             "an older export that is much longer than the new one ...........................");
  r = ledger::ledger_export(20250301, 20250331, 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["path"], in_downloads.string());
  EXPECT_EQ((*r)["where"], (home_ / "Downloads").string());
  EXPECT_EQ(read_file(in_downloads), ledger::ledger_csv(20250301, 20250331, 0));
}

TEST_F(Ledger, export_writes_into_the_download_folder_the_desktop_names_and_opens_that_folder) {
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740787200,"amount":100})"});
  fs::create_directories(home_ / "다운로드");
  fs::create_directories(home_ / "Downloads");
  // The desktop's own setting names a folder in another language, with $HOME to be filled in.
  // "Downloads" exists as well, so the test shows that the named folder goes first. The comment
  // line and the other entry must be passed over.
  write_file(
      home_ / ".config" / "user-dirs.dirs",
      "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/바탕화면\"\nXDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n");
  const auto r = ledger::ledger_export(20250301, 20250331, 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path file = home_ / "다운로드" / "매출장부_20250301_20250331.csv";
  EXPECT_EQ((*r)["path"], file.string());
  EXPECT_EQ((*r)["where"], (home_ / "다운로드").string());
  EXPECT_EQ(read_file(file), ledger::ledger_csv(20250301, 20250331, 0));

  const fs::path seen = home_ / "seen";
  const fs::path opener = home_ / "opener";
  // A small script in place of the file manager. It notes the number of its arguments and then the
  // arguments, so the "1" expected below proves that the path arrives in one piece and with
  // nothing beside it.
  write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + seen.string() + "'\n");
  ::chmod(opener.c_str(), 0700);
  {
    EnvGuard opener_env("SABLEWICK_FILE_OPENER", opener.string());
    const auto opened = testing_support::command("ledger_open_folder", Json::object());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(read_file(seen), "1\n" + (home_ / "다운로드").string() + "\n");
  }
  // Fails with a message on its error output. The answer must carry that text without its line
  // end, and not just the exit code.
  write_file(opener, "#!/bin/sh\necho 'no file manager' >&2\nexit 3\n");
  EnvGuard opener_env("SABLEWICK_FILE_OPENER", opener.string());
  const auto failed = testing_support::command("ledger_open_folder", Json::object());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "폴더를 열지 못했습니다: no file manager");
}

TEST_F(Ledger, a_failed_export_leaves_the_earlier_file_whole) {
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740787200,"amount":100})"});
  const fs::path file = app_ / "매출장부_20250301_20250331.csv";
  write_file(file, "the earlier export");
  for (long step = 1; step <= 5; ++step) {  // create, write, flush, close, rename
    SCOPED_TRACE(step);
    // Reads are not counted, because the export first reads the month files and the numbers 1 to 5
    // are meant for the writing. The new text goes to another file that is renamed at the end, so
    // a failure at any of the five leaves the earlier export as it was.
    Fault fault(step, Fault::How::fail, false);
    const Installed installed(fault);
    const auto r = ledger::ledger_export(20250301, 20250331, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("파일을 쓰지 못했습니다: ")) << r.error();
    EXPECT_EQ(read_file(file), "the earlier export");
  }
  // The ledger folder and the earlier export are what remains after five failures, so the
  // unfinished files were removed along the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_.path()), fs::directory_iterator()), 2);
}

TEST_F(Ledger, report_commands_read_their_camel_case_arguments) {
  rows_in("2025-03.jsonl", {R"({"kind":"sale","at":1740787200,"amount":100})"});
  auto answer = testing_support::command(
      "ledger_range", {{"fromYmd", 20250301}, {"toYmd", 20250301}, {"tzOffsetMin", 0}, {"shop", "본점"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["sales"], 1);
  answer = testing_support::command("ledger_csv",
                                    {{"fromYmd", 20250301}, {"toYmd", 20250301}, {"tzOffsetMin", 0}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, ledger::ledger_csv(20250301, 20250301, 0));
  for (const char* name : {"ledger_range", "ledger_csv", "ledger_export"}) {
    // Without the offset the call is refused. Taking it as zero would quietly put rows near
    // midnight on the wrong day.
    SCOPED_TRACE(name);
    EXPECT_FALSE(testing_support::command(name, {{"fromYmd", 20250301}, {"toYmd", 20250301}}).has_value());
  }
  // The number of confirmations is unsigned, so -1 has to be turned away while the arguments are
  // read; converted instead, it would become a huge number that no payment reaches.
  EXPECT_FALSE(testing_support::command("ledger_sweep", {{"minConf", -1}}).has_value());
}

}  // namespace
