// The order book's shared rules: the day's ticket numbers, the bound on the
// orders held, the computer's offset read from "date", and the sentences
// that say the node is not ready for orders.
#include "server/order_book.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "server/server_state.h"
#include "shell/rt.h"
#include "wallet/wallet_node.h"

namespace {

using server::OrderLife;
using server::ServerState;

constexpr std::int64_t kDay = 86'400;
// 2026-12-18 00:00:00 UTC.
constexpr std::int64_t kMidnightUtc = 1'797'552'000;

// Sets the book up as a restart would leave it. The two values are written in separate statements,
// so this fits only a state that no other thread uses yet.
void set_counter(const ServerState& state, std::int64_t day, std::uint32_t next) {
  **state.ticket_day->lock() = day;
  **state.next_ticket->lock() = next;
}

// ---------------------------------------------------------------- tickets

TEST(TicketNumbers, a_new_local_day_starts_at_one_where_the_offset_puts_midnight) {
  // Each time is chosen so that adding the offset lands one second short of a multiple of 86,400.
  // For +09:00, 15 h UTC plus 540 minutes is 24 h; for -03:30, 3 h 30 min UTC minus 210 minutes is
  // 0 h.
  const struct {
    const char* what;
    std::int64_t offset_min;
    std::int64_t last_second_utc;  // the last second of a local day, in UTC
  } cases[] = {
      {"UTC", 0, kMidnightUtc - 1},
      {"+09:00: local midnight is 15:00 UTC", 540, kMidnightUtc + 15 * 3600 - 1},
      {"-03:30: local midnight is 03:30 UTC", -210, kMidnightUtc + 3 * 3600 + 1800 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerState state;
    // Day 0 matches none of the cases, so the first call below opens the local day and stores it.
    // Only then does the 57 written by hand count as that day's number; set before the call, it
    // would be thrown away as another day's.
    set_counter(state, 0, 1);
    // The day's counter stands at 57 one second before local midnight.
    EXPECT_EQ(server::next_ticket(state, c.last_second_utc, c.offset_min, 9999), 1u);
    **state.next_ticket->lock() = 57;
    EXPECT_EQ(server::next_ticket(state, c.last_second_utc, c.offset_min, 9999), 57u);
    // One second later the local day number has gone up by one, so 57 + 1 is dropped and the count
    // starts again at 1. The next call gives 2, which shows that the new day was stored as well.
    EXPECT_EQ(server::next_ticket(state, c.last_second_utc + 1, c.offset_min, 9999), 1u);
    EXPECT_EQ(server::next_ticket(state, c.last_second_utc + 2, c.offset_min, 9999), 2u);
  }
}

TEST(TicketNumbers, the_first_order_after_start_gets_one) {
  ServerState state;  // nothing restored: day 0, counter 1
  EXPECT_EQ(server::next_ticket(state, kMidnightUtc + 600, 540, 9999), 1u);
  EXPECT_EQ(server::next_ticket(state, kMidnightUtc + 700, 540, 9999), 2u);
  // The stored day is the local one: 600 s past midnight plus 540 * 60 s is still inside the same
  // day, so the division gives 20805. The second call finds that day already stored and counts on
  // to 2.
  EXPECT_EQ(**state.ticket_day->lock(), (kMidnightUtc + 600 + 540 * 60) / kDay);
}

TEST(TicketNumbers, a_busy_day_wraps_at_the_cap) {
  ServerState state;
  const std::int64_t now = kMidnightUtc + 3600;
  // The counter holds the number to hand out next, not the last one given, so with 99 set the
  // first ticket is 99. An offset of 0 makes now / kDay the local day.
  set_counter(state, now / kDay, 99);
  std::vector<std::uint32_t> got;
  for (int i = 0; i < 4; ++i)
    got.push_back(server::next_ticket(state, now + i, 0, 100));
  // The cap itself is handed out: 100 follows 99, and only then does the count go back to 1. From
  // there on a number can appear twice in one day.
  EXPECT_EQ(got, (std::vector<std::uint32_t>{99, 100, 1, 2}));
}

// The cap is applied when the counter moves on, not to the number being given. With 150 stored and
// a cap of 100, 150 goes out as it stands, and the step after it lands on 1 instead of 151.
TEST(TicketNumbers, a_cap_lowered_below_the_counter_gives_the_counter_once_then_one) {
  ServerState state;
  const std::int64_t now = kMidnightUtc + 3600;
  set_counter(state, now / kDay, 150);
  EXPECT_EQ(server::next_ticket(state, now, 0, 100), 150u);
  EXPECT_EQ(server::next_ticket(state, now, 0, 100), 1u);
}

// ---------------------------------------------------------------- pruning

std::map<std::string, OrderLife> book_of(std::size_t n, std::int64_t first_at, const char* state = "waiting") {
  // Order i gets the key "R" + (1000 + i) and the time first_at + i, so a lower key is an older
  // order. The tests below rely on this to name the orders that must go: in a book starting at
  // 1000, R1000 is the oldest and R1001 the next.
  std::map<std::string, OrderLife> orders;
  for (std::size_t i = 0; i < n; ++i)
    orders["R" + std::to_string(1000 + i)] = OrderLife{state, first_at + static_cast<std::int64_t>(i), 0};
  return orders;
}

TEST(Pruning, a_book_of_exactly_the_bound_is_left_alone) {
  auto orders = book_of(500, 1000);
  server::prune_old(orders, 500);
  EXPECT_EQ(orders.size(), 500u);
}

TEST(Pruning, one_over_the_bound_loses_its_oldest_order) {
  auto orders = book_of(501, 1000);
  server::prune_old(orders, 500);
  EXPECT_EQ(orders.size(), 500u);
  EXPECT_FALSE(orders.contains("R1000"));
  EXPECT_TRUE(orders.contains("R1001"));
}

TEST(Pruning, orders_sharing_the_cut_off_time_all_stay) {
  auto orders = book_of(501, 1000);
  // The 500th and 501st newest share one time.
  std::get<1>(orders["R1000"]) = 1001;
  // The cut-off is the time of the 500th newest order, here 1001, and only orders strictly older
  // than it go. R1000 and R1001 both stand at 1001, so both stay and the book is left one over its
  // bound.
  server::prune_old(orders, 500);
  EXPECT_EQ(orders.size(), 501u);
}

TEST(Pruning, paid_orders_not_yet_handed_over_are_never_pruned) {
  for (const char* kept : {"paid", "making", "ready"}) {
    SCOPED_TRACE(kept);
    auto orders = book_of(501, 1000);
    // The oldest order of all is paid and still waits to be handed over.
    std::get<0>(orders["R1000"]) = kept;
    // The ticket is set so that the check below can tell the untouched order from one that was
    // dropped and created afresh with a zero ticket.
    std::get<2>(orders["R1000"]) = 7;
    server::prune_old(orders, 500);
    EXPECT_EQ(orders.size(), 500u);
    ASSERT_TRUE(orders.contains("R1000"));
    EXPECT_EQ(std::get<2>(orders["R1000"]), 7u);
    // The oldest order that may go went in its place.
    EXPECT_FALSE(orders.contains("R1001"));
  }
}

// Among orders that may go, the state gives no preference: one done and one expired order are the
// two oldest, and both leave to bring 502 down to 500.
TEST(Pruning, done_and_open_orders_go_oldest_first) {
  auto orders = book_of(502, 1000, "done");
  std::get<0>(orders["R1001"]) = "expired";
  server::prune_old(orders, 500);
  EXPECT_EQ(orders.size(), 500u);
  EXPECT_FALSE(orders.contains("R1000"));
  EXPECT_FALSE(orders.contains("R1001"));
}

// Paid orders count towards the bound but are passed over when choosing what to drop. The waiting
// orders are newer (5000 to 5003 against 1000 to 1497), yet two of them go, because age is
// compared only among those that may go.
TEST(Pruning, a_book_full_of_unfinished_paid_orders_keeps_them_all) {
  auto orders = book_of(498, 1000, "paid");
  auto fresh = book_of(4, 5000, "waiting");
  for (auto& [k, v] : fresh)
    orders["W" + k] = v;  // 502 orders, 4 of them prunable
  server::prune_old(orders, 500);
  // The two oldest waiting orders go; every paid order stays.
  EXPECT_EQ(orders.size(), 500u);
  EXPECT_FALSE(orders.contains("WR1000"));
  EXPECT_FALSE(orders.contains("WR1001"));

  // The bound gives way when too few orders may go: 503 unfinished orders and one waiting make
  // 504, the waiting one is dropped, and 503 remain.
  auto crowded = book_of(503, 1000, "making");
  crowded["W"] = OrderLife{"waiting", 10, 0};
  server::prune_old(crowded, 500);
  EXPECT_EQ(crowded.size(), 503u);  // only paid orders are left above the bound
  EXPECT_FALSE(crowded.contains("W"));
}

// A shop whose staff never mark orders done fills the book with paid orders;
// the order taken just now must still be found when its customer pays.
TEST(Pruning, open_orders_within_their_payment_hour_are_never_pruned) {
  constexpr std::int64_t now = 1'800'000'000;
  // The paid orders alone fill the bound of 500, so any open order added on top is surplus.
  // Without the rule for recent open orders, the one just taken would be the first to go.
  auto orders = book_of(500, now - 7200, "paid");
  for (const char* state : {"waiting", "short", "expired"}) {
    SCOPED_TRACE(state);
    auto book = orders;
    book["Rnew"] = OrderLife{state, now, 0};
    book["Rrecent"] = OrderLife{state, now - (server::kLiveOpenSeconds - 1), 0};
    // An order exactly kLiveOpenSeconds old has lost its protection, while one a second younger
    // still has it. So of the 503 orders just this one may go, and 502 remain although the bound
    // is 500.
    book["Rstale"] = OrderLife{state, now - server::kLiveOpenSeconds, 0};
    server::prune_old(book, 500, now);
    EXPECT_TRUE(book.contains("Rnew"));
    EXPECT_TRUE(book.contains("Rrecent"));
    EXPECT_FALSE(book.contains("Rstale"));
    EXPECT_EQ(book.size(), 502u);
  }
}

// ---------------------------------------------------------------- offset

TEST(LocalOffset, reads_what_date_prints) {
  // The first character gives the sign and the next four digits the hours and minutes: "-0330" is
  // -(3 * 60 + 30) = -210. Text that is too short or not a number gives 0, as does a command that
  // did not start. The last literal is split in two because a \x escape would otherwise take the
  // digits after it as its own.
  const struct {
    std::optional<std::string> printed;  // nothing: "date" could not be started
    std::int64_t minutes;
  } cases[] = {
      {"+0900\n", 540},  {"-0330\n", -210}, {"+0545\n", 345},    {"+09\n", 0},       {"", 0},
      {std::nullopt, 0}, {"  +0000 ", 0},   {"+1400", 840},      {"+09xx", 0},       {"+-0100", 60},
      {"-+0100", -60},   {"+090030", 540},  {"\xff\xfe""0900", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed.value_or("(not started)"));
    const server::DateRunner run = [&] { return c.printed; };
    EXPECT_EQ(server::local_tz_offset_min(run), c.minutes);
  }
}

// A computer may change its offset while the program runs, as with summer time. A value kept from
// the first call would answer 540 again here, where the second reading must give -(5 * 60) = -300.
TEST(LocalOffset, is_read_afresh_at_every_call) {
  int calls = 0;
  const server::DateRunner run = [&]() -> std::optional<std::string> {
    return ++calls == 1 ? "+0900" : "-0500";
  };
  EXPECT_EQ(server::local_tz_offset_min(run), 540);
  EXPECT_EQ(server::local_tz_offset_min(run), -300);
}

// ---------------------------------------------------------------- node readiness

TEST(NodeReadiness, says_how_far_the_node_has_come) {
  // Builds a node's answer around one progress value. A null leaves the key out altogether, which
  // is how the "no progress" case differs from a progress of 0.
  const auto status = [](Json progress) {
    Json s = {{"peers", 3}, {"blocks", 10}};
    if (!progress.is_null()) s["progress"] = std::move(progress);
    return Result<Json>(s);
  };
  // Ready begins at 0.9999. The percentage is cut, not rounded: 0.99989 is 99.989 % and must read
  // 99, since "100%" beside "not ready" would puzzle the customer. A progress that is missing or
  // is text counts as 0.
  const struct {
    const char* what;
    Result<Json> status;
    bool ready;
    const char* sentence;
  } cases[] = {
      {"caught up", status(0.9999), true, ""},
      {"whole number 1", status(1), true, ""},
      {"just short", status(0.99989), false, "가게 컴퓨터가 정리 중입니다(99%). 조금 뒤에 다시 열어 주세요."},
      {"half way", status(0.5), false, "가게 컴퓨터가 정리 중입니다(50%). 조금 뒤에 다시 열어 주세요."},
      {"no progress", status(nullptr), false, "가게 컴퓨터가 정리 중입니다(0%). 조금 뒤에 다시 열어 주세요."},
      {"progress as text", status("1"), false, "가게 컴퓨터가 정리 중입니다(0%). 조금 뒤에 다시 열어 주세요."},
      {"node silent", fail("연결 실패"), false, "가게 컴퓨터가 준비 중입니다. 잠시 뒤에 다시 열어 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [ready, sentence] = server::readiness_from_status(c.status);
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(sentence, c.sentence);
  }
}

class NodeReadinessIntegration : public wallet_testing::WalletNode {
 protected:
  NodeReadinessIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}
};

TEST_F(NodeReadinessIntegration, reads_the_nodes_verification_progress) {
  const struct {
    double progress;
    bool ready;
    const char* sentence;
  } cases[] = {
      {0.42, false, "가게 컴퓨터가 정리 중입니다(42%). 조금 뒤에 다시 열어 주세요."},
      {1.0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    // The progress is changed between two questions to the same node, so an answer remembered from
    // the 42 % round would fail the second one.
    node_.rpc("standin_sync", Json::array({c.progress}));
    const auto [ready, sentence] = rt::block(server::node_can_take_orders());
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(sentence, c.sentence);
  }
  // Ten closed connections leave room for repeated tries within one question. The sentence then
  // carries no percentage, because no progress was read.
  fault({{"method", "getblockchaininfo"}, {"mode", "close"}, {"times", 10}});
  const auto [ready, sentence] = rt::block(server::node_can_take_orders());
  EXPECT_FALSE(ready);
  EXPECT_EQ(sentence, "가게 컴퓨터가 준비 중입니다. 잠시 뒤에 다시 열어 주세요.");
}

// Every customer opening the menu may ask: one node call per question.
TEST_F(NodeReadinessIntegration, asks_the_node_one_question) {
  node_.rpc("standin_sync", Json::array({1.0}));
  // Cleared after the progress is set, so that the list read back below holds just what the
  // readiness question itself sent.
  clear_requests();
  const auto [ready, sentence] = rt::block(server::node_can_take_orders());
  EXPECT_TRUE(ready) << sentence;
  std::vector<std::string> asked;
  for (const auto& r : node_.rpc("standin_requests"))
    asked.push_back(r["method"].get<std::string>());
  EXPECT_EQ(asked, std::vector<std::string>{"getblockchaininfo"});
}

}  // namespace
