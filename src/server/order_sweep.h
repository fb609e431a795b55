// The order status route and the payment sweep behind it. There is no
// background watcher of order payments: every look at waiting orders (a
// customer's poll of an unpaid order, the staff phones' order list, the
// desk's order list) makes the server look at the wallet's incoming
// payments, at most once every 4 s for the whole shop, and that one look
// settles every open order, so an order whose customer closed the page is
// paid as soon as anyone looks at the orders. A newly
// paid order gets its paid time and the day's ticket, then its ledger row,
// booking, pass tickets, stock and group-buy lines, and a task of its own
// accrues the developer fee.
//
// All acceptable payments to one order address count together, so a customer
// who paid short can top up. Beside the wallet's 100 most recent
// transactions the sweep reads the confirmed totals of the wallet's
// addresses, so a payment that has scrolled out of that window still counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "server/order_routes.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

// One sweep at most per this many seconds, shop-wide.
inline constexpr std::int64_t kSweepGapSeconds = 4;
// A payment seen this long after the quote ended makes the order "expired".
inline constexpr std::int64_t kLateSeconds = 120;

// Printed after "[phone] 주문 <address>… " when a paid order's sale row could
// not be written; the order keeps its ticket and the next sweep writes the row.
inline constexpr std::string_view kSaleNotRecorded = "판매 기록을 장부에 쓰지 못했습니다. 다음 결제 확인 때 다시 씁니다.";

// The developer fee of an order the sweep paid.
struct FeeEntry {
  std::string address;
  std::string txid;
  double fee = 0;
  double amount = 0;    // what reached the order address, all payments together
  double expected = 0;  // the order's expected amount (0: none)
};

// Writes the sale rows that earlier sweeps could not, then settles the book's
// open orders against the wallet's payments at `now`, writes the order-state
// file and starts the fee task. Does nothing within
// 4 s of the last sweep or when no order is open; a wallet that cannot be
// read changes nothing and writes nothing.
rt::Task<void> sweep_payments(ServerState state);
rt::Task<void> sweep_payments(ServerState state, std::int64_t now);
// The same on `clock`, read at the start and again once the node has
// answered: what the sweep decides it decides at the second reading.
rt::Task<void> sweep_payments(ServerState state, std::function<std::int64_t()> clock);

// Accrues the entries' developer fees one after another, except where the
// payment transaction already paid the fee address, or where the node cannot
// show it and the order address did not receive the expected amount and the
// fee together.
rt::Task<void> accrue_fees(std::vector<FeeEntry> entries);

// GET "/api/order-state?a=<address>&k=<key>": {"state", "at", "ticket",
// "passes", "pass_count", "booking", "ship"} of a held order,
// {"state": "unknown", "ticket": 0} for an address the book does not hold or
// holds unverified. "passes" (the pass tickets with their codes) is given only
// when "k" is the key intake gave the ordering phone; otherwise it is null and
// "pass_count" alone says how many passes the order has. A poll of an open
// order runs the sweep first.
rt::Task<Response> api_order_state(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);

}  // namespace server
