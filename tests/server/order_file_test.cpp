// The order book's file: what a snapshot writes, what a restart reads back,
// how paid orders the sales ledger does not know are marked, and how a
// damaged file is kept aside instead of being overwritten.
#include "server/order_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "recording_router.h"
#include "server/order_book.h"
#include "server/phone_start.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/rt.h"
#include "shop/ledger.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using server::OrderLife;
using server::ServerState;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// This is 13:20 UTC on day 20805 (20805 * 86,400 + 48,000). The tests that store a ticket day of
// 20805 therefore speak of the day kNow lies in, counted in UTC.
constexpr std::int64_t kNow = 1'797'600'000;
// Compared as a whole with what was printed, so a further line or a changed word fails the tests
// that use it.
constexpr const char* kDamagedLine = "[phone] 주문 상태 파일이 손상되어 별도 보존하고 빈 상태로 시작합니다\n";

// Each test gets its own folder, which also serves as the program's home, so ledger rows written
// by a test land beside the order file and are what restore looks up. app_ has to stay declared
// before home_, because home_ is built from its path.
class OrderFile : public testing::Test {
 protected:
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  fs::path file() const { return app_ / "order-state.json"; }

  // The assertion ends only this helper, not the test that called it. A failed write is reported,
  // but the test then goes on with whatever the folder holds.
  void persist(const ServerState& state, std::int64_t now = kNow) {
    const auto written = server::persist_order_state(state, app_.path(), now);
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  Json saved() const { return Json::parse(read_file(file())); }
  // What the restore printed.
  std::string restore(const ServerState& state, std::int64_t now = kNow) {
    // gtest allows one capture of stderr at a time, so a test must not call this helper while it
    // is capturing by itself. Tests that need other arguments or another folder call the server
    // function directly.
    testing::internal::CaptureStderr();
    server::restore_order_state(state, app_.path(), now);
    return testing::internal::GetCapturedStderr();
  }
  // Replaces the order's state, time and ticket only. Table, amount, deadline, fee, paid time and
  // key live in maps of their own under the same address and stay as they were.
  static void add(const ServerState& state, const std::string& address, OrderLife life) {
    (**state.orders->lock())[address] = std::move(life);
  }
  static std::size_t held(const ServerState& state) { return (*state.orders->lock())->size(); }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app_.path()))
      names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before a test compares them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A file as a hand would write it: one waiting order and the counter.
std::string file_with_order(const std::string& order) {
  // The argument is pasted between the brackets as it stands, so it may hold several orders parted
  // by commas. The values 42 and 20805 differ from a fresh book's 1 and 0, which lets a test see
  // whether the counter was read.
  return R"({"version": 1, "saved_at": 5, "next_ticket": 42, "ticket_day": 20805, "orders": [)" + order + "]}";
}

// ---------------------------------------------------------------- writing

TEST_F(OrderFile, an_empty_book_writes_the_five_keys_in_order_privately) {
  ServerState state;
  **state.next_ticket->lock() = 7;
  **state.ticket_day->lock() = 20805;
  persist(state);
  const std::string text = read_file(file());
  // Checked on the text itself, since parsing would hide the two-space layout that
  // order_state_text promises.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"saved_at\": " + std::to_string(kNow) + ",\n")) << text;
  const Json doc = Json::parse(text);
  EXPECT_EQ(keys_in_order(doc), (std::vector<std::string>{"version", "saved_at", "next_ticket", "ticket_day", "orders"}));
  EXPECT_EQ(doc["next_ticket"], 7);
  EXPECT_EQ(doc["ticket_day"], 20805);
  // With no orders the list is written as an empty array. The reader takes a file whose "orders"
  // is not a list for a damaged one, so the key must not be missing or null.
  EXPECT_EQ(doc["orders"], Json::array());
  EXPECT_EQ(testing_support::mode_of(file()), 0600u);
}

TEST_F(OrderFile, done_orders_leave_the_file_seven_days_after_their_last_change) {
  ServerState state;
  // The limit is 7 * 86,400 = 604,800 s and counts as still inside: an order of exactly that age
  // is written, one a second older is not. It holds for done orders alone, so the paid one from
  // time 0 stays.
  add(state, "Rdone-exactly-seven-days", OrderLife{"done", kNow - 604'800, 3});
  add(state, "Rdone-a-second-more", OrderLife{"done", kNow - 604'801, 4});
  add(state, "Rpaid-long-ago", OrderLife{"paid", 0, 5});
  // Subtracting this time from kNow does not fit in 64 bits. The age must be worked out in a way
  // that does not overflow, or such an order could look brand new and be written.
  add(state, "Rdone-from-a-wild-file", OrderLife{"done", std::numeric_limits<std::int64_t>::min(), 6});
  persist(state);
  std::vector<std::string> written;
  const Json doc = saved();
  for (const Json& o : doc["orders"])
    written.push_back(o["address"]);
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"Rdone-exactly-seven-days", "Rpaid-long-ago"}));
  EXPECT_EQ(held(state), 4u);  // memory keeps them until pruned
}

TEST_F(OrderFile, an_order_without_side_entries_is_written_with_nulls_and_reads_back_without_them) {
  ServerState state;
  add(state, "Rbare", OrderLife{"waiting", kNow - 10, 0});
  persist(state);
  const Json order = saved()["orders"][0];
  EXPECT_EQ(keys_in_order(order), (std::vector<std::string>{"address", "state", "at", "ticket", "table", "expect",
                                                            "until", "fee", "paid_at", "key_sha256"}));
  // Missing side values are written as explicit nulls, so an order has the same ten keys whatever
  // is known of it.
  for (const char* key : {"table", "expect", "until", "fee", "paid_at", "key_sha256"})
    EXPECT_TRUE(order[key].is_null()) << key;

  ServerState back;
  EXPECT_EQ(restore(back), "");
  EXPECT_EQ((**back.orders->lock()).at("Rbare"), (OrderLife{"waiting", kNow - 10, 0}));
  // A null must not come back as an entry with an empty or zero value. A fee of 0 or a deadline of
  // 0 would be a statement about the order, where no entry means that nothing is known.
  EXPECT_TRUE((*back.tables->lock())->empty());
  EXPECT_TRUE((*back.expect->lock())->empty());
  EXPECT_TRUE((*back.until->lock())->empty());
  EXPECT_TRUE((*back.fee->lock())->empty());
  EXPECT_TRUE((*back.paid_at->lock())->empty());
  EXPECT_TRUE((*back.order_keys->lock())->empty());
}

TEST_F(OrderFile, every_field_survives_a_restart_exactly) {
  ServerState state;
  **state.next_ticket->lock() = 58;
  **state.ticket_day->lock() = 20805;
  add(state, "Rshort", OrderLife{"short", kNow - 20, 0});
  (**state.tables->lock())["Rshort"] = "창가 3";
  (**state.expect->lock())["Rshort"] = 0.1 + 0.2;  // needs every digit to read back the same
  (**state.until->lock())["Rshort"] = kNow + 280;
  (**state.fee->lock())["Rshort"] = 0.00303030;
  (**state.paid_at->lock())["Rshort"] = kNow - 5;
  (**state.order_keys->lock())["Rshort"] = server::order_key_hash("the phone's key");
  persist(state);
  // Only the key's hash is on disk.
  EXPECT_EQ(read_file(file()).find("the phone's key"), std::string::npos);

  ServerState back;
  EXPECT_EQ(restore(back), "");
  EXPECT_EQ(**back.next_ticket->lock(), 58u);
  EXPECT_EQ(**back.ticket_day->lock(), 20805);
  EXPECT_EQ((**back.orders->lock()).at("Rshort"), (OrderLife{"short", kNow - 20, 0}));
  EXPECT_EQ((**back.tables->lock()).at("Rshort"), "창가 3");
  // Compared without a tolerance on purpose: 0.1 + 0.2 is 0.30000000000000004, and a writer that
  // kept fewer digits would bring back 0.3, another double.
  EXPECT_EQ((**back.expect->lock()).at("Rshort"), 0.1 + 0.2);
  EXPECT_EQ((**back.until->lock()).at("Rshort"), kNow + 280);
  EXPECT_EQ((**back.fee->lock()).at("Rshort"), 0.00303030);
  EXPECT_EQ((**back.paid_at->lock()).at("Rshort"), kNow - 5);
  EXPECT_TRUE(server::order_key_matches(back, "Rshort", "the phone's key"));
  // The wrong key differs in its last letter only, so a comparison of just the beginning would let
  // it through. An empty key must not match either.
  EXPECT_FALSE(server::order_key_matches(back, "Rshort", "the phone's kez"));
  EXPECT_FALSE(server::order_key_matches(back, "Rshort", ""));
}

// The writer joins each order's own text; the bytes must be those of the
// whole document laid out by nlohmann in one piece, as earlier builds wrote.
TEST(OrderStateText, is_the_whole_document_as_nlohmann_lays_it_out) {
  // The fields are given by position: address, state, time, ticket, then the six optional ones in
  // the order of the file's keys. A field added in the middle of SavedOrder would shift them all.
  const server::SavedOrder bare{"Rbare", "waiting", -5, 0, {}, {}, {}, {}, {}, {}};
  // Holds what is easily got wrong when text is joined by hand: a quote, a line break, a backslash
  // and a tab to escape, letters beyond ASCII, the largest 32-bit ticket and a double that needs
  // 17 digits.
  const server::SavedOrder full{"Rfull\"\n\\", "paid",   kNow,         4'294'967'295u, "창가 3번\t",
                                0.1 + 0.2,     kNow + 1, 0.00303030, kNow - 1,       std::string(64, 'a')};
  // No order, one and three, because the brackets and the commas between orders are the joined
  // parts. The empty list is laid out differently from a filled one.
  const std::vector<std::vector<server::SavedOrder>> cases = {{}, {bare}, {full}, {bare, full, bare}};
  for (const auto& orders : cases) {
    const server::SavedOrderState saved{1, kNow, 42, 20805, orders};
    Json list = Json::array();
    for (const auto& o : orders) {
      const auto or_null = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
      list.push_back(Json{{"address", o.address}, {"state", o.state}, {"at", o.at}, {"ticket", o.ticket},
                          {"table", or_null(o.table)}, {"expect", or_null(o.expect)}, {"until", or_null(o.until)},
                          {"fee", or_null(o.fee)}, {"paid_at", or_null(o.paid_at)},
                          {"key_sha256", or_null(o.key_sha256)}});
    }
    const Json doc{{"version", 1}, {"saved_at", kNow}, {"next_ticket", 42}, {"ticket_day", 20805}, {"orders", list}};
    const std::string text = server::order_state_text(saved);
    // Equal bytes show that the layout is right; reading the text back below shows that the parser
    // recovers each optional value, present or absent.
    EXPECT_EQ(text, doc.dump(2)) << orders.size();
    const auto back = server::parse_order_state(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->orders, orders);
  }
}

// The writer keeps each order's text between writes: a change must still
// reach the file however often the order changes, and a book replaced by a
// restore from another file must be written as it now stands.
TEST_F(OrderFile, a_kept_order_text_never_outlives_a_change_or_a_restore) {
  ServerState state;
  add(state, "Rtwice", OrderLife{"waiting", kNow - 30, 0});
  add(state, "Rstill", OrderLife{"waiting", kNow - 30, 0});
  persist(state);
  add(state, "Rtwice", OrderLife{"short", kNow - 20, 0});
  persist(state);
  (**state.tables->lock())["Rtwice"] = "창가 3";
  add(state, "Rtwice", OrderLife{"expired", kNow - 10, 0});
  persist(state);
  // Reads the file again at each call, so it answers for the last write and not for the book in
  // memory. An address that is not there gives null, which the checks for a gone order use.
  const auto order_of = [&](const std::string& address) {
    const Json doc = saved();
    for (const Json& o : doc["orders"])
      if (o["address"] == address) return o;
    return Json(nullptr);
  };
  EXPECT_EQ(order_of("Rtwice")["state"], "expired");
  EXPECT_EQ(order_of("Rtwice")["at"], kNow - 10);
  EXPECT_EQ(order_of("Rtwice")["table"], "창가 3");
  EXPECT_EQ(order_of("Rstill")["state"], "waiting");

  // Another file put in its place, read into a fresh book: the same address
  // in another state, one order gone, one new.
  write_file(file(), file_with_order(R"({"address": "Rtwice", "state": "waiting", "at": 7, "ticket": 0},
                                        {"address": "Rnew", "state": "waiting", "at": 8, "ticket": 0})"));
  // A second book in the same process: text kept for Rtwice by the first one must not be used for
  // this one. If it were, the file would show "expired" and the table "창가 3" instead of "waiting"
  // and null.
  ServerState back;
  EXPECT_EQ(restore(back), "");
  persist(back);
  EXPECT_EQ(order_of("Rtwice")["state"], "waiting");
  EXPECT_EQ(order_of("Rtwice")["at"], 7);
  EXPECT_TRUE(order_of("Rtwice")["table"].is_null());
  EXPECT_EQ(order_of("Rnew")["at"], 8);
  EXPECT_TRUE(order_of("Rstill").is_null());
  EXPECT_EQ(saved()["next_ticket"], 42);

  // The first book, written again, is whole once more.
  persist(state);
  EXPECT_EQ(order_of("Rtwice")["state"], "expired");
  EXPECT_EQ(order_of("Rstill")["state"], "waiting");
  EXPECT_TRUE(order_of("Rnew").is_null());
}

TEST_F(OrderFile, a_failed_write_is_answered_and_printed) {
  ServerState state;
  add(state, "Ra", OrderLife{"waiting", kNow, 0});
  // The data folder's place is taken by a plain file.
  write_file(app_ / "blocked", "x");
  // The path names a file where a folder is needed, so nothing can be created beneath it. This
  // makes the write fail whatever rights the user running the test has.
  testing::internal::CaptureStderr();
  const auto written = server::persist_order_state(state, app_ / "blocked", kNow);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.has_value());
  // The caller gets the plain sentence alone, while the printed line begins with it and may go on
  // with details.
  EXPECT_EQ(written.error(), "주문 상태를 저장하지 못했습니다.");
  EXPECT_TRUE(printed.starts_with("[phone] 주문 상태를 저장하지 못했습니다.")) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
}

// ---------------------------------------------------------------- reading

TEST_F(OrderFile, a_missing_file_starts_an_empty_book_silently) {
  ServerState state;
  EXPECT_EQ(restore(state), "");
  EXPECT_EQ(held(state), 0u);
  EXPECT_EQ(**state.next_ticket->lock(), 1u);
  EXPECT_EQ(**state.ticket_day->lock(), 0);
  // Reading must not create the file; the first write does that.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(OrderFile, orders_lacking_the_optional_keys_read_fine) {
  // Two kinds of leniency in one order: a key the reader does not know is passed over, and a null
  // stands for a missing value. The other optional keys are not there at all.
  write_file(file(), file_with_order(R"({"address": "Rw", "state": "waiting", "at": 100, "ticket": 0,
      "note": "ignored", "table": null})"));
  ServerState state;
  EXPECT_EQ(restore(state), "");
  EXPECT_EQ((**state.orders->lock()).at("Rw"), (OrderLife{"waiting", 100, 0}));
  EXPECT_EQ(**state.next_ticket->lock(), 42u);
  EXPECT_EQ(**state.ticket_day->lock(), 20805);
}

TEST_F(OrderFile, a_damaged_file_is_moved_aside_and_the_book_starts_empty) {
  // Each text has one fault and is otherwise well formed, so each check of the reader is tried by
  // itself. 4294967296 is 2^32, one more than a 32-bit ticket can hold.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"order without ticket", file_with_order(R"({"address": "Rw", "state": "waiting", "at": 100})")},
      {"not JSON", "{\"version\": 1, "},
      {"a key twice", file_with_order(R"({"address": "Rw", "state": "waiting", "at": 1, "at": 2, "ticket": 0})")},
      {"ticket below zero", file_with_order(R"({"address": "Rw", "state": "waiting", "at": 1, "ticket": -1})")},
      {"ticket past 32 bits",
       file_with_order(R"({"address": "Rw", "state": "waiting", "at": 1, "ticket": 4294967296})")},
      {"time as text", file_with_order(R"({"address": "Rw", "state": "waiting", "at": "1", "ticket": 0})")},
      {"table as number",
       file_with_order(R"({"address": "Rw", "state": "waiting", "at": 1, "ticket": 0, "table": 3})")},
      {"no version", R"({"saved_at": 5, "next_ticket": 42, "ticket_day": 1, "orders": []})"},
      {"orders not a list", R"({"version": 1, "saved_at": 5, "next_ticket": 42, "ticket_day": 1, "orders": {}})"},
      {"counter fractional", R"({"version": 1, "saved_at": 5, "next_ticket": 4.5, "ticket_day": 1, "orders": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, because every round uses the same second: in a shared folder the
    // later copies would find their name taken and get another one.
    TempDir dir;
    write_file(dir / "order-state.json", c.text);
    ServerState state;
    testing::internal::CaptureStderr();
    server::restore_order_state(state, dir.path(), kNow);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kDamagedLine);
    EXPECT_EQ(held(state), 0u);
    // One bad order spoils the whole file: even the well-formed counter of 42 beside it is not
    // taken, and the book starts at 1 on day 0. The full text stays in the file moved aside.
    EXPECT_EQ(**state.next_ticket->lock(), 1u);
    EXPECT_EQ(**state.ticket_day->lock(), 0);
    EXPECT_FALSE(fs::exists(dir / "order-state.json"));
    EXPECT_EQ(read_file(dir / ("order-state.json.corrupt-" + std::to_string(kNow))), c.text);
  }
}

TEST_F(OrderFile, after_a_damaged_start_the_next_write_starts_a_fresh_file) {
  write_file(file(), "not json");
  ServerState state;
  restore(state);
  add(state, "Rnew", OrderLife{"waiting", kNow + 1, 0});
  persist(state, kNow + 1);
  // The copy bears the time of the restore, not that of the later write at kNow + 1, so the file
  // was moved while it was being read.
  EXPECT_EQ(folder(), (std::vector<std::string>{"order-state.json", "order-state.json.corrupt-" + std::to_string(kNow)}));
  EXPECT_EQ(saved()["next_ticket"], 1);
  EXPECT_EQ(saved()["orders"].size(), 1u);
}

TEST_F(OrderFile, a_damaged_file_gives_way_to_the_ledger_paid_orders_and_the_day_counter) {
  // Korea, nine hours east: the ticket day of kNow began at 15:00 UTC the day before.
  constexpr std::int64_t kOffset = 540;
  // With nine hours added kNow is at 22:20 local time, still day 20805. That day's first second is
  // 20805 * 86,400 - 32,400, and the rows below are placed on either side of it.
  const std::int64_t day_start = server::ticket_day_of(kNow, kOffset) * 86'400 - kOffset * 60;
  const auto sale = [](const std::string& address, std::int64_t at, std::optional<int> ticket,
                       const char* table = nullptr) {
    // Writes the ledger row directly, so its time, ticket and table can be chosen freely. A ticket
    // or table that was not given leaves its key out.
    Json row = {{"kind", "sale"}, {"at", at}, {"address", address}, {"items", Json::array()}};
    if (ticket) row["ticket"] = *ticket;
    if (table) row["table"] = table;
    ASSERT_TRUE(ledger::append(row).has_value());
  };
  sale("Rlast-night", day_start - 60, 57);       // the day before, one minute to midnight
  sale("Rtoday-early", day_start + 30, 2, "창가");  // today, though still yesterday in UTC
  sale("Rtoday-late", kNow - 100, 5);
  sale("Rtoday-refunded", kNow - 200, 4);
  ASSERT_TRUE(ledger::record_refund("Rtoday-refunded", "KRW", "식음", 1, 1, 1, "tx", kNow - 150).has_value());
  sale("Rtoday-desk", kNow - 300, std::nullopt);  // settled on the desk: no ticket
  sale("Rweek-ago", kNow - 8 * 86'400, 9);        // beyond the days the file keeps

  write_file(file(), "{\"version\": 1, ");
  ServerState state;
  testing::internal::CaptureStderr();
  // The longer call also takes the offset and the ticket cap, which are needed to tell today's
  // sales from earlier ones and to set the counter going again.
  server::restore_order_state(state, app_.path(), kNow, kOffset, 9999);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kDamagedLine) + "[phone] 장부에서 결제된 주문 5건을 되살렸습니다. 오늘 다음 번호표는 6번입니다\n");

  // What the ledger rebuilds: a sale of today is "paid", while one from before local midnight or
  // one refunded since is "done". A sale without a ticket gets 0. Rweek-ago is beyond seven days
  // and is left out, hence five orders.
  const std::map<std::string, OrderLife> expected = {
      {"Rlast-night", {"done", day_start - 60, 57}},   {"Rtoday-early", {"paid", day_start + 30, 2}},
      {"Rtoday-late", {"paid", kNow - 100, 5}},        {"Rtoday-refunded", {"done", kNow - 200, 4}},
      {"Rtoday-desk", {"paid", kNow - 300, 0}},
  };
  EXPECT_EQ(**state.orders->lock(), expected);
  EXPECT_TRUE((*state.unverified->lock())->empty());
  EXPECT_EQ((**state.tables->lock()), (std::map<std::string, std::string>{{"Rtoday-early", "창가"}}));
  EXPECT_EQ((**state.paid_at->lock()).at("Rtoday-late"), kNow - 100);
  EXPECT_EQ(**state.ticket_day->lock(), server::ticket_day_of(kNow, kOffset));
  // The highest ticket of today is 5, so 6 comes next. The 57 belongs to the day before and must
  // not carry over.
  EXPECT_EQ(**state.next_ticket->lock(), 6u);
  // The customer of the day's paid order finds it, with its number.
  EXPECT_EQ(server::next_ticket(state, kNow, kOffset, 9999), 6u);

  // Written at once: a second start reads it back rather than starting empty.
  ServerState again;
  EXPECT_EQ(restore(again), "");
  EXPECT_EQ((*again.orders->lock())->size(), 5u);
  EXPECT_EQ(**again.next_ticket->lock(), 6u);

  // Run again over a book that went on, it changes nothing.
  EXPECT_EQ(server::restore_from_ledger(state, kNow, kOffset, 9999), 0u);
  EXPECT_EQ(**state.next_ticket->lock(), 7u);
  EXPECT_EQ((**state.orders->lock()).size(), 5u);
}

TEST_F(OrderFile, the_day_counter_from_the_ledger_starts_again_after_the_cap_and_not_on_a_new_day) {
  // The cap's own number is followed by 1, not by 101, the same wrap next_ticket makes. When the
  // ledger holds only the last second of yesterday, the order still comes back but the counter
  // stays at 1 on day 0.
  const struct {
    const char* what;
    std::int64_t sold_at;
    std::uint32_t ticket;
    std::uint32_t cap;
    std::uint32_t next;
    std::int64_t day;
  } cases[] = {
      {"the cap's own number was the last", kNow - 60, 100, 100, 1, kNow / 86'400},
      {"below the cap", kNow - 60, 99, 100, 100, kNow / 86'400},
      {"only yesterday's rows", (kNow / 86'400) * 86'400 - 1, 40, 100, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Stands in front of the fixture's own home for this round, so each case has a ledger with a
    // single row. It must come after dir, whose path it uses.
    const EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
    ASSERT_TRUE(ledger::append({{"kind", "sale"}, {"at", c.sold_at}, {"address", "Ra"}, {"ticket", c.ticket}}));
    ServerState state;
    EXPECT_EQ(server::restore_from_ledger(state, kNow, 0, c.cap), 1u);
    EXPECT_EQ(**state.next_ticket->lock(), c.next);
    EXPECT_EQ(**state.ticket_day->lock(), c.day);
  }
}

TEST_F(OrderFile, an_earlier_damaged_copy_of_the_same_second_is_kept) {
  const std::string aside = "order-state.json.corrupt-" + std::to_string(kNow);
  write_file(app_ / aside, "first");
  write_file(file(), "second");
  // The name with this second is taken, so the damaged file goes to the same name with "-2".
  // Moving it onto the first name would destroy the earlier copy.
  restore(ServerState{});
  EXPECT_EQ(read_file(app_ / aside), "first");
  EXPECT_EQ(read_file(app_ / (aside + "-2")), "second");
}

TEST_F(OrderFile, a_damaged_file_that_cannot_be_moved_is_never_overwritten) {
  // Every name the file could be moved to is taken.
  const std::string aside = "order-state.json.corrupt-" + std::to_string(kNow);
  write_file(app_ / aside, "taken");
  // Together with the bare name this takes 100 names, all of those the program tries within one
  // second.
  for (int n = 2; n <= 100; ++n)
    write_file(app_ / (aside + "-" + std::to_string(n)), "taken");
  write_file(file(), "damaged");
  ServerState state;
  // The usual line is printed even though the move did not succeed. The damaged file is still in
  // its place, and the next write has to deal with it.
  EXPECT_EQ(restore(state), kDamagedLine);
  EXPECT_EQ(held(state), 0u);

  add(state, "Rnew", OrderLife{"waiting", kNow, 0});
  testing::internal::CaptureStderr();
  const auto written = server::persist_order_state(state, app_.path(), kNow);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The writer must refuse here: writing the book would replace the damaged file, the only copy of
  // whatever can still be read from it.
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "주문 상태를 저장하지 못했습니다.");
  EXPECT_TRUE(printed.starts_with("[phone] ")) << printed;
  EXPECT_EQ(read_file(file()), "damaged");

  // Once a name is free the damaged file goes there and the book is written.
  persist(state, kNow + 1);
  // A write tries the move again by itself. One second later the name is a new one and free, so
  // the old content goes there and the book takes its place.
  EXPECT_EQ(read_file(app_ / ("order-state.json.corrupt-" + std::to_string(kNow + 1))), "damaged");
  EXPECT_EQ(saved()["orders"][0]["address"], "Rnew");
}

TEST_F(OrderFile, an_order_in_no_known_state_is_skipped_with_its_side_entries) {
  // A state the program does not know costs just that one order, unlike a missing or mistyped key,
  // which spoils the file. Its table and fee must go too, or they would stay in the side maps with
  // no order to belong to.
  write_file(file(), file_with_order(
                         R"({"address": "Rodd", "state": "refunded", "at": 1, "ticket": 0, "table": "1", "fee": 0.1},
                            {"address": "Rw", "state": "expired", "at": 2, "ticket": 0, "table": "2"})"));
  ServerState state;
  EXPECT_EQ(restore(state), "");
  EXPECT_EQ(held(state), 1u);
  EXPECT_TRUE((*state.orders->lock())->contains("Rw"));
  EXPECT_EQ(**state.tables->lock(), (std::map<std::string, std::string>{{"Rw", "2"}}));
  EXPECT_TRUE((*state.fee->lock())->empty());
}

TEST_F(OrderFile, paid_orders_the_ledger_does_not_show_are_restored_unverified) {
  const std::int64_t paid = kNow - 3600;
  const std::string sold = "RsoldXYZ0123456789abcdefghijklmnop";
  const std::string unknown = "RmissQ0123456789abcdefghijklmnopq";
  const Json quote = {{"rvn", 10.0}, {"currency", "RVN"}, {"expires_at", paid + 300}};
  // The sale is made by the ledger's own steps, opened first and settled afterwards, so the row
  // looked up has the form the program writes.
  ASSERT_TRUE(ledger::open_order(sold, Json::parse(R"([{"name": "라떼", "qty": 1}])"), quote, paid - 60,
                                 std::nullopt));
  // The sale row lies a day and a half before the order's paid time.
  ASSERT_TRUE(ledger::settle(sold, std::string(64, 'a'), paid - 36 * 3600, 1).has_value());

  // The sold order was last changed at kNow and carries its paid time separately; the unknown one
  // has no paid time at all. Both states, "ready" and "paid", must be looked up in the ledger.
  write_file(file(), file_with_order(R"({"address": ")" + sold + R"(", "state": "ready", "at": )" +
                                     std::to_string(kNow) + R"(, "ticket": 3, "paid_at": )" + std::to_string(paid) +
                                     R"(}, {"address": ")" + unknown + R"(", "state": "paid", "at": )" +
                                     std::to_string(paid) + R"(, "ticket": 4})"));
  ServerState state;
  // Only the first eight characters of the address are printed, and only for the order with no
  // sale row. The sold one passes although its row is 36 hours older than its paid time.
  EXPECT_EQ(restore(state), "[phone] 주문 RmissQ01… 를 paid 로 복원했지만 장부에서 못 찾아 unverified 로 남깁니다\n");
  // Unverified is a mark beside the order, not a reason to drop it: the order keeps its state,
  // time and ticket, so a customer who did pay can still be served.
  EXPECT_EQ(held(state), 2u);
  EXPECT_EQ(**state.unverified->lock(), (std::set<std::string>{unknown}));
  EXPECT_EQ((**state.orders->lock()).at(unknown), (OrderLife{"paid", paid, 4}));
}

// ---------------------------------------------------------------- at start

TEST_F(OrderFile, the_phone_server_restores_the_book_before_it_builds_its_router) {
  write_file(file(), file_with_order(R"({"address": "Rwaiting", "state": "waiting", "at": 100, "ticket": 0})"));
  ServerState state;
  **state.owner_token->lock() = std::string(64, 'a');
  **state.role_tokens->lock() = {{"staff", std::string(64, 'b')}, {"scanner", std::string(64, 'c')}};
  **state.tokens_expire_at->lock() = server::token_clock() + 1'000'000;

  // The helper binds a free port and reports its number, and the line below closes it again so
  // that the server can take it.
  std::uint16_t port = 0;
  ::close(testing_support::bind_loopback(&port, false));
  // Left empty until the router is built, so the check at the end can tell a builder that was not
  // called from one that saw an empty book.
  std::optional<std::size_t> held_when_built;
  server::StartParts parts;
  parts.address = server::PhoneAddress{"127.0.0.1", port};
  // The builder gets its own ServerState, yet it counts the order restored into the first one,
  // since the copies share the maps behind their locks. Restoring after this point would give 0
  // here.
  parts.build_router = [&](ServerState built_over) {
    held_when_built = held(built_over);
    return std::shared_ptr<const server::PhoneRouter>(std::make_shared<recording::Router>(
        recording::Router::Fixed{{"/api/shop", {200, "{}"}}, {"/api/relay", {426, ""}}}));
  };
  parts.local_ip = [] { return std::optional<std::string>("192.168.77.5"); };
  parts.desk_key_hex = [] { return Result<std::string>(std::string(64, 'd')); };
  const auto started = rt::block(server::start_phone_server(state, std::move(parts)));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(held_when_built, 1u);
  EXPECT_EQ(**state.next_ticket->lock(), 42u);
}

}  // namespace

// ---------------------------------------------------------------- the change log

namespace order_file_log {
namespace {

// The SHA-256 of a file as coreutils' own tool gives it.
std::string sha256_of_file(const fs::path& path) {
  // Computed by an outside tool, so that a mistake in the program's own hashing cannot confirm
  // itself in the check of the log's first line.
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char hex[65] = {};
  // The tool prints the 64 hex digits first and the file name after them, so 64 characters are
  // enough. If it prints nothing, as for a missing file, the result is an empty string, which
  // equals no real hash.
  const std::size_t got = std::fread(hex, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(hex, got);
}

// Every book of these tests goes through the log: none is small enough to be
// written whole each time.
class OrderLog : public OrderFile {
 protected:
  // The limit belongs to the whole process, not to one book. The old value is kept and put back by
  // the destructor, or tests that run later in the same program would write through the log too.
  OrderLog() : was_(server::set_whole_write_bytes_for_tests(0)) {}
  ~OrderLog() override { server::set_whole_write_bytes_for_tests(was_); }

  fs::path log() const { return app_ / "order-state.log"; }
  // Three waiting orders, one with every side entry, and the day's counter.
  static void fill(const ServerState& state) {
    **state.next_ticket->lock() = 12;
    **state.ticket_day->lock() = 20805;
    add(state, "Ra", OrderLife{"waiting", kNow - 30, 0});
    add(state, "Rb", OrderLife{"waiting", kNow - 20, 0});
    add(state, "Rc", OrderLife{"short", kNow - 10, 0});
    (**state.tables->lock())["Rb"] = "창가 3";
    (**state.expect->lock())["Rb"] = 0.1 + 0.2;
    (**state.until->lock())["Rb"] = kNow + 280;
    (**state.fee->lock())["Rb"] = 0.00303030;
    (**state.order_keys->lock())["Rb"] = server::order_key_hash("key");
  }
  // The book as the file would hold it, with the counter.
  static std::string book_of(const ServerState& state) {
    // The snapshot is taken as of kNow whatever the time of the last write, and saved_at is set to
    // 0. Two books thus compare equal exactly when their orders, side values and counters do.
    server::SavedOrderState saved = server::snapshot_order_state(state, kNow);
    saved.saved_at = 0;
    return server::order_state_text(saved);
  }
  // Reads the folder into a fresh book and returns that as text. Without an argument the restore
  // must print nothing; a caller that expects a message passes a string and checks it.
  std::string restored(std::string* printed = nullptr) {
    ServerState back;
    const std::string said = restore(back);
    if (printed != nullptr) *printed = said;
    else EXPECT_EQ(said, "");
    return book_of(back);
  }
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      // A last line without its line break is returned as well: find then gives npos, substr takes
      // the rest, and the loop ends. The tests for cut lines depend on having each line without
      // its break, so they can join them as they like.
      const auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

 private:
  std::size_t was_;
};

TEST_F(OrderLog, each_change_is_one_line_beside_the_file_and_a_restart_reads_them_all) {
  ServerState state;
  fill(state);
  persist(state);
  const std::string base = read_file(file());
  // The first write into an empty folder is a whole file, with no log beside it, because a log can
  // only extend a file that exists.
  EXPECT_EQ(base, server::order_state_text(server::snapshot_order_state(state, kNow)));
  EXPECT_FALSE(fs::exists(log()));

  add(state, "Ra", OrderLife{"expired", kNow + 1, 0});  // one order changes
  persist(state, kNow + 1);
  persist(state, kNow + 2);                              // nothing changed: nothing written
  // One order comes and one goes before a single write, so both must share one line: the new one
  // under "set", the address of the other under "drop".
  add(state, "Rd", OrderLife{"waiting", kNow + 3, 0});  // one comes
  (*state.orders->lock())->erase("Rc");                 // one goes
  persist(state, kNow + 3);
  **state.next_ticket->lock() = 13;  // the counter alone
  persist(state, kNow + 4);

  // The file itself is not touched by the later writes. It must not be, since the log's first line
  // names it by its hash and would no longer match.
  EXPECT_EQ(read_file(file()), base);
  const std::vector<std::string> lines = lines_of(read_file(log()));
  // One head and three changes: the write at kNow + 2 found nothing changed and must have added no
  // line.
  ASSERT_EQ(lines.size(), 4u) << read_file(log());
  EXPECT_EQ(Json::parse(lines[0]), (Json{{"extends", sha256_of_file(file())}}));
  EXPECT_EQ(Json::parse(lines[1])["set"].size(), 1u);
  EXPECT_EQ(Json::parse(lines[1])["set"][0]["address"], "Ra");
  EXPECT_EQ(Json::parse(lines[2])["set"][0]["address"], "Rd");
  EXPECT_EQ(Json::parse(lines[2])["drop"], Json::array({"Rc"}));
  // The counter is on every line, so a ticket given out without a change to an order still reaches
  // the folder through a line with nothing to set.
  EXPECT_EQ(Json::parse(lines[3])["set"], Json::array());
  EXPECT_EQ(Json::parse(lines[3])["next_ticket"], 13);
  EXPECT_EQ(testing_support::mode_of(log()), 0600u);
  EXPECT_EQ(restored(), book_of(state));
}

TEST_F(OrderLog, a_change_of_any_one_value_of_an_order_is_a_line) {
  // One case for each value an order holds, with the three ways a side value can change: given,
  // replaced and taken away. A map the writer forgot to watch would lose its changes without a
  // sound. In the last case the order is done since time 0, so it leaves the file, and that needs
  // a line too.
  const struct {
    const char* what;
    std::function<void(const ServerState&)> change;
  } cases[] = {
      {"state", [](const ServerState& s) { add(s, "Rb", OrderLife{"expired", kNow - 20, 0}); }},
      {"time", [](const ServerState& s) { add(s, "Rb", OrderLife{"waiting", kNow - 19, 0}); }},
      {"ticket", [](const ServerState& s) { add(s, "Rb", OrderLife{"waiting", kNow - 20, 9}); }},
      {"table given", [](const ServerState& s) { (**s.tables->lock())["Ra"] = "문 옆"; }},
      {"table changed", [](const ServerState& s) { (**s.tables->lock())["Rb"] = "창가 4"; }},
      {"table taken away", [](const ServerState& s) { (*s.tables->lock())->erase("Rb"); }},
      {"amount due", [](const ServerState& s) { (**s.expect->lock())["Rb"] = 0.3; }},
      {"deadline", [](const ServerState& s) { (*s.until->lock())->erase("Rb"); }},
      {"fee", [](const ServerState& s) { (**s.fee->lock())["Rc"] = 0.01; }},
      {"paid time", [](const ServerState& s) { (**s.paid_at->lock())["Rb"] = kNow; }},
      {"phone key", [](const ServerState& s) { (**s.order_keys->lock())["Rb"] = server::order_key_hash("other"); }},
      {"done a week and a second ago", [](const ServerState& s) { add(s, "Ra", OrderLife{"done", 0, 0}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a case would start on the file and log of the one before, and its count of
    // lines would be wrong.
    fs::remove(file());
    fs::remove(log());
    ServerState state;
    fill(state);
    persist(state);
    // This change starts the log, so the case's own change is tried as a further line on an
    // existing log. Three lines are then expected: the head, this one and the case's. A change
    // that went unnoticed would leave two.
    add(state, "Rc", OrderLife{"short", kNow - 9, 0});
    persist(state, kNow + 1);
    c.change(state);
    persist(state, kNow + 2);
    EXPECT_EQ(lines_of(read_file(log())).size(), 3u);
    EXPECT_EQ(restored(), book_of(state));
  }
}

TEST_F(OrderLog, a_log_grown_past_the_file_is_folded_into_the_bytes_the_whole_writer_makes) {
  ServerState state;
  fill(state);
  persist(state);
  int changes = 0;
  // The log does not exist before the first change, so round 0 must be let through without it.
  // After that the loop runs until a write has folded the log away, and gives up at 100 rounds.
  for (; changes < 100 && (changes == 0 || fs::exists(log())); ++changes) {
    add(state, "Ra", OrderLife{"waiting", kNow + changes, 0});
    persist(state, kNow + changes);
  }
  ASSERT_FALSE(fs::exists(log())) << "never folded";
  // At least one change went into a log before the fold. If the very first write had rewritten the
  // file, nothing would have been folded.
  EXPECT_GT(changes, 1);
  // The loop counted once more after the write that folded, so that write was made at kNow +
  // changes - 1, and this is the time the file must carry.
  EXPECT_EQ(read_file(file()),
            server::order_state_text(server::snapshot_order_state(state, kNow + changes - 1)));
  EXPECT_EQ(restored(), book_of(state));
  // The next change starts a log naming the new file.
  add(state, "Rb", OrderLife{"expired", kNow + 200, 0});
  persist(state, kNow + 200);
  EXPECT_EQ(lines_of(read_file(log())).size(), 2u);
  EXPECT_EQ(restored(), book_of(state));
}

TEST_F(OrderLog, a_file_put_back_from_elsewhere_never_takes_the_log_of_another) {
  ServerState state;
  fill(state);
  persist(state);
  add(state, "Ra", OrderLife{"expired", kNow + 1, 0});
  persist(state, kNow + 1);
  ASSERT_TRUE(fs::exists(log()));
  // The log beside it is intact but names the hash of the replaced file. Its lines, which set Ra
  // and not Rold, must be passed over. This is not damage, so nothing is printed.
  write_file(file(), file_with_order(R"({"address": "Rold", "state": "waiting", "at": 7, "ticket": 0})"));
  ServerState back;
  EXPECT_EQ(restore(back), "");
  EXPECT_EQ(**back.orders->lock(), (std::map<std::string, OrderLife>{{"Rold", {"waiting", 7, 0}}}));
  EXPECT_EQ(**back.next_ticket->lock(), 42u);

  // The book read from it is written whole, not as lines over the other log.
  add(back, "Rnew", OrderLife{"waiting", kNow + 2, 0});
  // A line added to the old log would be lost at the next start, because that log's head does not
  // match this file.
  persist(back, kNow + 2);
  EXPECT_EQ(restored(), book_of(back));
}

TEST_F(OrderLog, a_cut_last_line_is_passed_over_and_a_damaged_one_keeps_the_lines_before_it) {
  const std::string aside = "order-state.log.corrupt-" + std::to_string(kNow);
  // A line counts once its line break is there: without it even complete JSON is taken for a write
  // that was cut, quietly. A finished line that cannot be read is damage, and the good line after
  // it is not applied either, since it was made on top of the one lost. A log without a head names
  // no file, so none of it is used.
  const struct {
    const char* what;
    // Where the damage goes among the log's three lines (head, first change, second change).
    std::function<std::string(const std::vector<std::string>&)> log;
    bool first_change_kept;
    bool second_change_kept;
    const char* printed;
  } cases[] = {
      {"half of a next line", [](const auto& l) { return l[0] + "\n" + l[1] + "\n" + l[2] + "\n{\"next_t"; }, true,
       true, ""},
      {"the last line without its end", [](const auto& l) { return l[0] + "\n" + l[1] + "\n" + l[2]; }, true, false,
       ""},
      {"a line that is not one",
       [](const auto& l) { return l[0] + "\n" + l[1] + "\n{\"set\": 5}\n" + l[2] + "\n"; }, true, false,
       "[phone] 주문 변경 기록이 손상되어 별도 보존하고, 손상된 줄 앞까지의 변경만 되읽었습니다\n"},
      {"a key twice",
       [](const auto& l) { return l[0] + "\n" + l[1].substr(0, l[1].size() - 1) + ",\"drop\":[]}\n" + l[2] + "\n"; },
       false, false, "[phone] 주문 변경 기록이 손상되어 별도 보존하고, 손상된 줄 앞까지의 변경만 되읽었습니다\n"},
      {"nested past a line's depth",
       [](const auto& l) {
         return l[0] + "\n" + R"({"next_ticket":1,"ticket_day":1,"set":[{"address":[[1]]}],"drop":[]})" + "\n" +
                l[1] + "\n";
       },
       false, false, "[phone] 주문 변경 기록이 손상되어 별도 보존하고, 손상된 줄 앞까지의 변경만 되읽었습니다\n"},
      {"no head", [](const auto& l) { return l[1] + "\n" + l[2] + "\n"; }, false, false,
       "[phone] 주문 변경 기록이 손상되어 별도 보존했습니다\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log());
    fs::remove(app_ / aside);
    ServerState state;
    fill(state);
    persist(state);
    // The book is kept as text at three moments, with no change, with the first and with both, so
    // that the result can be compared with the exact point up to which the log should have been
    // read.
    const std::string before = book_of(state);
    add(state, "Ra", OrderLife{"expired", kNow + 1, 0});
    persist(state, kNow + 1);
    const std::string after_first = book_of(state);
    add(state, "Rb", OrderLife{"expired", kNow + 2, 0});
    persist(state, kNow + 2);
    const std::string after_second = book_of(state);
    const std::vector<std::string> lines = lines_of(read_file(log()));
    ASSERT_EQ(lines.size(), 3u);
    const std::string damaged = c.log(lines);
    write_file(log(), damaged);

    std::string printed;
    const std::string got = restored(&printed);
    EXPECT_EQ(got, c.second_change_kept ? after_second : c.first_change_kept ? after_first : before);
    EXPECT_EQ(printed, c.printed);
    // A damaged log is kept aside whole; a cut line is no damage.
    EXPECT_EQ(fs::exists(app_ / aside), *c.printed != '\0');
    if (*c.printed) {
      EXPECT_EQ(read_file(app_ / aside), damaged);
    }
  }
}

// The writer cut short at file call `at` (half written when `tear`).
bool killed_at(const std::function<void()>& step, long at, bool tear) {
  // Passing use_file_ops lets the helper put its own file calls under the order file's writer,
  // count them and stop at the chosen one.
  return testing_support::killed_at(&server::use_file_ops, step, at, tear);
}

TEST_F(OrderLog, a_cut_at_any_file_call_leaves_every_answered_change_once) {
  // The three kinds of write go through different file calls: the one that creates the log, the
  // one that adds to it, and the one that writes the file anew and removes the log. The number of
  // earlier changes selects which is cut.
  const struct {
    const char* what;
    int before;        // changes written before the one cut short
    bool log_before;   // the log is there before it
    bool log_after;    // and after it
  } steps[] = {
      {"the log's first line", 0, false, true},
      {"a further line", 1, true, true},
      {"the write that folds the log", 2, true, false},
  };
  for (const auto& s : steps) {
    for (const bool tear : {false, true}) {
      bool finished = false;
      // Each round cuts the write one file call later than the last, until the step runs to its
      // end with no cut. That last round sets finished and ends the loop.
      for (long at = 1; at < 30 && !finished; ++at) {
        SCOPED_TRACE(std::string(s.what) + (tear ? " torn" : "") + " at call " + std::to_string(at));
        TempDir dir;
        ServerState state;
        fill(state);
        (**state.tables->lock())["Rc"] = std::string(400, 'p');  // the file outgrown by the third line
        ASSERT_TRUE(server::persist_order_state(state, dir.path(), kNow));
        // Each change adds an order and moves one already there on, so a line
        // laid over a file that holds it already would set that one back.
        // The fold comes when the log outgrows the file.
        const auto change = [&state](int n) {
          add(state, "Ra", OrderLife{"waiting", kNow + n, 0});
          add(state, "Rn" + std::to_string(n), OrderLife{"waiting", kNow + n, 0});
          (**state.tables->lock())["Rn" + std::to_string(n)] = std::string(120, 't');
        };
        for (int n = 1; n <= s.before; ++n) {
          change(n);
          ASSERT_TRUE(server::persist_order_state(state, dir.path(), kNow + n));
        }
        // Taken before the step, as the book to be found if the cut came before the change was
        // safely in the folder.
        const std::string old_book = book_of(state);
        const bool log_before = fs::exists(dir / "order-state.log");
        // The step runs in a process of its own, which may be stopped halfway, and _exit there
        // leaves this test running. A write that fails without being cut is told apart by the exit
        // status 3.
        finished = killed_at(
            [&] {
              change(s.before + 1);
              if (!server::persist_order_state(state, dir.path(), kNow + s.before + 1)) ::_exit(3);
            },
            at, tear);
        // The change made in the other process did not reach this one's book. It is made here once
        // more, only to learn what the folder should hold; nothing is written.
        change(s.before + 1);
        const std::string new_book = book_of(state);
        EXPECT_EQ(log_before, s.log_before);
        if (finished) {
          EXPECT_EQ(fs::exists(dir / "order-state.log"), s.log_after);
        }

        ServerState back;
        testing::internal::CaptureStderr();
        server::restore_order_state(back, dir.path(), kNow);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string got = book_of(back);
        // A write that ended must be found. One that was cut may be found or not, as nobody was
        // told it had succeeded, but the book has to be wholly the old or wholly the new one.
        EXPECT_TRUE(got == new_book || (!finished && got == old_book)) << got;

        // Going on from what was read, the next answered change is kept too.
        add(back, "Rlater", OrderLife{"waiting", kNow + 50, 0});
        // What a cut left behind, such as half a line or a half-written file, must not spoil the
        // next write. A line added straight after half a line would be unreadable at the next
        // start.
        ASSERT_TRUE(server::persist_order_state(back, dir.path(), kNow + 50));
        ServerState again;
        server::restore_order_state(again, dir.path(), kNow);
        EXPECT_EQ(book_of(again), book_of(back));
      }
      // If 29 calls were not enough to reach the end, the later calls would have gone untried, so
      // this fails instead of passing over them.
      EXPECT_TRUE(finished) << s.what;
    }
  }
}

TEST_F(OrderLog, a_failed_line_is_answered_and_the_next_write_is_whole) {
  ServerState state;
  fill(state);
  persist(state);
  add(state, "Ra", OrderLife{"expired", kNow + 1, 0});
  persist(state, kNow + 1);
  // The next line is cut short by a full disk.
  testing_support::LoggingOps full([](long, const std::string& op, const fs::path&, std::string_view bytes,
                                      int fd) -> std::optional<long> {
    // Calls other than a write get no answer here and go on to the real ones. A write puts half
    // its bytes into the file before it reports a full disk, so a broken line really lies in the
    // log.
    if (op != "write") return std::nullopt;
    (void)file_ops::system().write(fd, bytes.substr(0, bytes.size() / 2));
    return -ENOSPC;
  });
  server::use_file_ops(&full);
  add(state, "Rb", OrderLife{"expired", kNow + 2, 0});
  testing::internal::CaptureStderr();
  const auto written = server::persist_order_state(state, app_.path(), kNow + 2);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The real calls are put back before anything else is written. The writer holds a plain pointer
  // to full, which lives only as long as this test.
  server::use_file_ops(nullptr);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "주문 상태를 저장하지 못했습니다.");
  EXPECT_TRUE(printed.starts_with("[phone] 주문 상태를 저장하지 못했습니다.")) << printed;

  add(state, "Rc", OrderLife{"expired", kNow + 3, 0});
  persist(state, kNow + 3);
  // After the failure the end of the log cannot be relied on, so the next write makes the file
  // whole and the log goes. The change to Rb that failed must be in it along with the new one to
  // Rc.
  EXPECT_FALSE(fs::exists(log()));
  EXPECT_EQ(restored(), book_of(state));
}

// The book counts which orders were written, and the writer reads only
// those: after any mix of changes to any of the book's maps, what the folder
// holds is the book.
TEST_F(OrderLog, every_change_of_a_long_run_of_mixed_writes_reaches_the_folder) {
  ServerState state;
  fill(state);
  persist(state);
  // A fixed seed and a plain remainder give the same run on every machine. The library's
  // distributions may differ from one implementation to another, and a failing step could then not
  // be found again.
  std::mt19937 rng(20261229);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* const states[] = {"waiting", "short", "expired", "done"};
  for (int step = 1; step <= 160; ++step) {
    // Between no and two changes come before each write, so writes with nothing new are in the mix
    // too.
    for (int writes = pick(3); writes > 0; --writes) {
      // Nine addresses for some 160 changes make the same ones come up again and again: orders
      // return after being erased, and side values are set for addresses that have no order at
      // that moment.
      const std::string a = "R" + std::to_string(pick(9));
      const bool gone = pick(4) == 0;
      switch (pick(9)) {
        case 0: case 1:
          add(state, a, OrderLife{states[pick(4)], kNow - 100 + step, static_cast<std::uint32_t>(pick(3))});
          break;
        case 2: (*state.orders->lock())->erase(a); break;
        case 3:
          if (gone) (*state.tables->lock())->erase(a); else (**state.tables->lock())[a] = "창가 " + std::to_string(step);
          break;
        case 4:
          if (gone) (*state.expect->lock())->erase(a); else (**state.expect->lock())[a] = step / 7.0;
          break;
        case 5:
          if (gone) (*state.until->lock())->erase(a); else (**state.until->lock())[a] = kNow + step;
          break;
        case 6: (**state.fee->lock())[a] = step / 1000.0; break;
        case 7: (**state.paid_at->lock())[a] = kNow + step; break;
        // Pruning takes orders out through the map itself, another way for them to leave than the
        // erase above. These also have to reach the folder as dropped.
        case 8: server::prune_old(**state.orders->lock(), 5, kNow + 4000); break;
      }
    }
    if (pick(5) == 0) **state.next_ticket->lock() = static_cast<std::uint32_t>(step);
    persist(state, kNow + step);
    std::string said;  // a restored "done" order the ledger lacks is said to be unverified
    // Compared after every step, so a failure names the step that caused it and a later whole
    // write cannot cover up a lost change.
    ASSERT_EQ(restored(&said), book_of(state)) << "after step " << step;
  }
  EXPECT_TRUE(fs::exists(log())) << "the run ended on a line";
}

// Orders that leave or come back to the file without being written: a done
// order aging out, and one back in after the clock was set back.
TEST_F(OrderLog, an_order_that_leaves_or_rejoins_the_file_by_the_clock_alone_does_so) {
  constexpr std::int64_t kWeek = 604'800;
  // In the first case Rd is 5 s short of a week at kNow and is written, then 1 s past it at kNow +
  // 6 and must leave. In the second it is 5 s past at kNow and left out, then 1 s short at kNow -
  // 6 and must come back.
  const struct {
    const char* what;
    std::int64_t done_at;
    std::int64_t then;  // when the book is written again, nothing changed
    bool in_file;
  } cases[] = {
      {"aged out", kNow - kWeek + 5, kNow + 6, false},
      {"back after the clock was set back", kNow - kWeek - 5, kNow - 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    fs::remove(log());
    ServerState state;
    fill(state);
    persist(state);
    add(state, "Rd", OrderLife{"done", c.done_at, 3});
    add(state, "Ra", OrderLife{"expired", kNow, 0});
    persist(state, kNow);
    // No map has been touched since the last write, only the time differs. A writer that looked
    // just at changed orders would leave Rd as it was.
    persist(state, c.then);
    ServerState back;
    // A restored "done" order the ledger lacks is said to be unverified.
    EXPECT_EQ(restore(back, c.then).find("Rd") != std::string::npos, c.in_file);
    EXPECT_EQ((*back.orders->lock())->contains("Rd"), c.in_file);
    // The three orders of fill, and Rd when it is in the file.
    EXPECT_EQ((*back.orders->lock())->size(), c.in_file ? 4u : 3u);
  }
}

// Two books written by turns into one folder: each write makes the folder
// hold the book that wrote, whatever the other wrote between.
TEST_F(OrderLog, books_written_by_turns_into_one_folder_each_leave_their_own) {
  ServerState first;
  fill(first);
  persist(first);
  ServerState second;
  fill(second);
  add(second, "Rz", OrderLife{"waiting", kNow, 0});
  (**second.tables->lock())["Rb"] = "문 옆";
  // The folder already holds the first book's file. The second one has not written there before,
  // so it cannot add lines to that file and must put its own whole content in place.
  persist(second, kNow + 1);
  EXPECT_EQ(restored(), book_of(second));
  add(first, "Ra", OrderLife{"expired", kNow + 2, 0});
  // The first book has one change since its own last write, but the folder now holds the other's
  // orders. Writing that change alone would leave Rz and the changed table of Rb behind.
  persist(first, kNow + 2);
  EXPECT_EQ(restored(), book_of(first));
  // Nothing has changed in the second book since it last wrote, and still this write must not be
  // skipped: whether there is something to do depends on what the folder holds, too.
  persist(second, kNow + 3);
  EXPECT_EQ(restored(), book_of(second));
}

}  // namespace
}  // namespace order_file_log
