#include "server/order_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/json.h"
#include "common/jsonnum.h"
#include "community/booking.h"
#include "community/groupbuy.h"
#include "community/ticket.h"
#include "node/vezav.h"
#include "server/order_book.h"
#include "server/order_file.h"
#include "shop/devfee.h"
#include "shop/ledger.h"
#include "shop/shop_pay.h"
#include "shop/stock.h"
#include "wallet/server_files.h"

namespace server {
namespace {

constexpr double kTolerance = 0.00000001;

// What one sweep knows of the money that reached one open order address.
struct Received {
  double window = 0;       // acceptable rows among the recent transactions
  double unconfirmed = 0;  // the part of `window` not yet in a block
  bool seen = false;       // some acceptable row was listed
  std::string txid;        // the newest acceptable payment
  std::int64_t confirmations = 0;
};

double number_or_zero(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Each read of the wallet starts one block below the tip the last read
// ended at, so a payment the node files under that tip block after the read
// is still listed by the next one.
constexpr std::int64_t kSinceDepth = 2;

std::int64_t sats(double rvn) { return std::llround(std::abs(rvn) * 1e8); }

std::string text_or_empty(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A receive row of coins (not of an asset).
bool coin_receive(const Json& row) {
  if (!row.is_object() || text_or_empty(row, "category") != "receive") return false;
  const auto asset = row.find("asset_name");
  return asset == row.end() || asset->is_null() || (asset->is_string() && asset->get_ref<const std::string&>().empty());
}

std::optional<std::string> row_id(const Json& row) {
  const auto txid = row.find("txid");
  const auto vout = jsonnum::member_i64(row, "vout");
  if (txid == row.end() || !txid->is_string() || !vout) return std::nullopt;
  return txid->get<std::string>() + ":" + std::to_string(*vout) + ":" + text_or_empty(row, "address");
}

std::int64_t row_confirmations(const Json& row) { return jsonnum::member_i64(row, "confirmations").value_or(0); }

// The wallet's order: the node lists a transaction when it arrives, earliest first.
std::int64_t row_time(const Json& row) {
  if (const auto t = jsonnum::member_i64(row, "timereceived")) return *t;
  return jsonnum::member_i64(row, "time").value_or(0);
}

rt::Task<Result<Json>> listed_since(std::string block) {
  Json params = Json::array();
  params.push_back(block.empty() ? Json(nullptr) : Json(block));
  params.push_back(kSinceDepth);
  params.push_back(true);
  co_return co_await vezav::call_rpc("listsinceblock", std::move(params));
}

bool removed_any(const Json& answer) {
  const auto removed = answer.find("removed");
  return removed != answer.end() && removed->is_array() && !removed->empty();
}

// Takes one "listsinceblock" answer into the view, keeping the rows of the
// open addresses only; false (the view unchanged) when it is not one. Rows
// listed before keep their place; a waiting or conflicted row the answer no
// longer lists has left the wallet (every answer lists those while the
// wallet keeps them).
bool take_listing(SweepView& view, const Json& answer, const std::map<std::string, std::string>& open, bool whole) {
  if (!answer.is_object()) return false;
  const auto txs = answer.find("transactions");
  const auto last = answer.find("lastblock");
  if (txs == answer.end() || !txs->is_array() || last == answer.end() || !last->is_string() ||
      last->get_ref<const std::string&>().empty())
    return false;
  if (whole) {
    view.rows.clear();
    view.fresh.clear();
  }
  std::map<std::string, std::size_t> held;
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    if (const auto id = row_id(view.rows[i])) held[*id] = i;
    view.fresh[i] = false;
  }
  std::vector<const Json*> added;
  std::set<std::string> added_ids;
  for (const Json& row : *txs) {
    if (!coin_receive(row) || !open.contains(text_or_empty(row, "address"))) continue;
    const auto id = row_id(row);
    if (!id) continue;
    if (const auto found = held.find(*id); found != held.end()) {
      view.rows[found->second] = row;
      view.fresh[found->second] = true;
    } else if (added_ids.insert(*id).second) {
      added.push_back(&row);
    }
  }
  std::stable_sort(added.begin(), added.end(), [](const Json* a, const Json* b) { return row_time(*a) < row_time(*b); });
  SweepView next;
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    if (!open.contains(text_or_empty(view.rows[i], "address"))) continue;
    if (!view.fresh[i] && row_confirmations(view.rows[i]) < 1) continue;
    next.rows.push_back(std::move(view.rows[i]));
    next.fresh.push_back(view.fresh[i]);
  }
  for (const Json* row : added) {
    next.rows.push_back(*row);
    next.fresh.push_back(true);
  }
  view.rows = std::move(next.rows);
  view.fresh = std::move(next.fresh);
  view.lastblock = last->get<std::string>();
  return true;
}

// The confirmed coins the view lists for each address, in satoshis.
std::map<std::string, std::int64_t> listed_confirmed(const SweepView& view) {
  std::map<std::string, std::int64_t> out;
  for (const Json& row : view.rows)
    if (row_confirmations(row) >= 1) out[text_or_empty(row, "address")] += sats(number_or_zero(row, "amount"));
  return out;
}

// The open addresses whose confirmed total the view does not account for.
std::set<std::string> unaccounted(const SweepView& view, const std::map<std::string, double>& confirmed) {
  const auto listed = listed_confirmed(view);
  std::set<std::string> out;
  for (const auto& [address, total] : confirmed) {
    const auto found = listed.find(address);
    if (sats(total) != (found == listed.end() ? 0 : found->second)) out.insert(address);
  }
  return out;
}

template <class Map>
auto entry_of(const auto& field, const std::string& key) -> std::optional<typename Map::mapped_type> {
  auto held = field->lock();
  if (!held) return std::nullopt;
  const auto found = std::as_const(**held).find(key);
  if (found == (*held)->end()) return std::nullopt;
  return found->second;
}

Json shop_menu(const ServerState& state) {
  auto shop = state.shop->lock();
  if (!shop || !(*shop)->is_object()) return nullptr;
  const auto menu = (*shop)->find("menu");
  return menu == (*shop)->end() ? Json(nullptr) : *menu;
}

// Every item of a paid order got a pass ticket: nothing is left to prepare.
bool all_passes(const Json& items, const Json& issued) {
  if (!items.is_array() || items.empty() || !issued.is_array() || issued.empty()) return false;
  std::set<std::string> ticketed;
  for (const Json& t : issued)
    if (t.is_object())
      if (const auto it = t.find("item"); it != t.end() && it->is_string()) ticketed.insert(it->get<std::string>());
  for (const Json& item : items) {
    std::string name;
    if (item.is_object())
      if (const auto it = item.find("name"); it != item.end() && it->is_string()) name = it->get<std::string>();
    if (!ticketed.contains(name)) return false;
  }
  return true;
}

// The confirmed totals the wallet's addresses received, whatever their age:
// address -> (amount, txids, least confirmations). Empty when the node
// cannot say; the recent rows are then all the sweep has.
rt::Task<std::map<std::string, std::tuple<double, std::string, std::int64_t>>> confirmed_totals() {
  std::map<std::string, std::tuple<double, std::string, std::int64_t>> out;
  // Built step by step: GCC 12 cannot build a braced list inside a coroutine.
  Json params = Json::array();
  params.push_back(1);
  params.push_back(false);
  params.push_back(true);
  auto listed = co_await vezav::call_rpc("listreceivedbyaddress", std::move(params));
  if (!listed || !listed->is_array()) co_return out;
  for (const Json& row : *listed) {
    if (!row.is_object()) continue;
    const auto address = row.find("address");
    if (address == row.end() || !address->is_string()) continue;
    std::string txid;
    if (const auto txids = row.find("txids"); txids != row.end() && txids->is_array() && !txids->empty() &&
                                              txids->back().is_string())
      txid = txids->back().get<std::string>();
    out[address->get<std::string>()] = {std::abs(number_or_zero(row, "amount")), txid,
                                         jsonnum::member_i64(row, "confirmations").value_or(0)};
  }
  co_return out;
}

void report_unsettled(const std::string& address) {
  std::fprintf(stderr, "[phone] 주문 %s… %s\n", address.substr(0, 8).c_str(),
               std::string(kSaleNotRecorded).c_str());
  std::fflush(stderr);
}

// Issues the order's pass tickets. Tickets that could not be stored are owed:
// the customer is shown none, and the next look at the order issues them.
void issue_tickets(const ServerState& state, BookMap<OrderLife>& orders,
                   const std::string& address, const Json& items, std::int64_t paid_at, std::int64_t now) {
  const auto issued = ticket::issue_for_order(address, items, shop_menu(state), paid_at);
  if (!issued) {
    std::fprintf(stderr, "[phone] 주문 %s… %s\n", address.substr(0, 8).c_str(), issued.error().c_str());
    std::fflush(stderr);
    if (auto owed = state.tickets_owed->lock()) (**owed)[address] = OwedTickets{items.dump(), paid_at};
    return;
  }
  if (auto owed = state.tickets_owed->lock()) (*owed)->erase(address);
  if (const auto held = orders.find(address);
      held != orders.end() && std::get<0>(held->second) == kPaid && all_passes(items, *issued))
    held->second = OrderLife{std::string(kReady), now, std::get<2>(held->second)};
}

// Whether a paid order has a part in a group buy: a line of a group-buy item,
// or the waiting-list offer it was placed for.
bool in_group_buy(const Json& menu, const Json& sale) {
  if (!sale.is_object()) return false;
  if (sale.contains("wait_id")) return true;
  if (const auto items = sale.find("items"); items != sale.end() && items->is_array() && menu.is_array()) {
    for (const Json& line : *items) {
      const std::string name = line.is_object() ? text_or_empty(line, "name") : std::string();
      const auto item = std::ranges::find_if(
          menu, [&](const Json& entry) { return entry.is_object() && text_or_empty(entry, "name") == name; });
      if (item != menu.end() && groupbuy::spec_of(*item)) return true;
    }
  }
  const Json store = groupbuy::load();
  const auto links = store.find("links");
  return links != store.end() && links->is_object() && links->contains(text_or_empty(sale, "address"));
}

// What a written sale row lets the settlement finish: the pass tickets of
// its items (an order made only of passes is ready at once) and its
// group-buy lines.
void after_sale(const ServerState& state, BookMap<OrderLife>& orders,
                const std::string& address, const Json& sale, std::int64_t now) {
  const Json items = sale.is_object() && sale.contains("items") ? sale["items"] : Json(nullptr);
  issue_tickets(state, orders, address, items, now, now);
  // A failure keeps the order in the group-buy store's memory; each sweep
  // writes what is owed, so the sale's count is not lost. An order with no
  // part in a group buy leaves the store's file alone.
  const Json menu = shop_menu(state);
  if (in_group_buy(menu, sale)) (void)groupbuy::record_paid(menu, sale);
}

// Issues the tickets a paid order still owes; true when its state changed.
bool issue_owed_tickets(const ServerState& state, const std::string& address, std::int64_t now) {
  std::optional<OwedTickets> owed;
  if (auto held = state.tickets_owed->lock()) {
    const auto found = (*held)->find(address);
    if (found == (*held)->end()) return false;
    owed = found->second;
  }
  auto orders = state.orders->lock();
  if (!orders) return false;
  const auto before = (*orders)->find(address);
  if (before == (*orders)->end()) return false;
  const OrderLife was = before->second;
  issue_tickets(state, **orders, address, Json::parse(owed->items, nullptr, false), owed->paid_at, now);
  return (*orders)->at(address) != was;
}

void settle_paid(const ServerState& state, BookMap<OrderLife>& orders,
                 const std::string& address, const Received& got, double amount, double expected,
                 std::int64_t now, std::vector<FeeEntry>& fees) {
  const std::uint32_t ticket = next_ticket(state);
  orders[address] = OrderLife{std::string(kPaid), now, ticket};
  if (auto paid = state.paid_at->lock()) (**paid)[address] = now;

  std::optional<Json> sale = ledger::settle(address, got.txid, now, got.confirmations, ticket);
  // Still open after a failed step: the row is owed, and a later sweep writes it.
  if (!sale && ledger::pending_index().contains(address)) {
    report_unsettled(address);
    if (auto owed = state.unsettled->lock()) (**owed)[address] = Unsettled{got.txid, now, got.confirmations};
  } else if (!sale) {
    // The desk's sales-ledger sweep wrote the row first: the order's pass
    // tickets and group-buy lines still come from it.
    const auto sold = ledger::recent_sold_index(now);
    if (const auto row = sold.find(address); row != sold.end()) sale = row->second;
  }
  // The payment stands whatever this answers; the log keeps a booking that
  // could not be marked paid, or whose span another order took, from going
  // unnoticed.
  if (const auto booked = booking::confirm(address, now); !booked)
    std::fprintf(stderr, "[phone] booking of %s not marked paid: %s\n", address.c_str(), booked.error().c_str());
  else if (*booked && (**booked).value("state", "") == booking::kClash)
    std::fprintf(stderr, "[phone] booking of %s was paid after another order took its time\n", address.c_str());
  if (const auto fee = entry_of<BookMap<double>>(state.fee, address); fee && *fee > 0)
    fees.push_back(FeeEntry{address, got.txid, *fee, amount, expected});

  std::optional<Json> counted;
  if (auto shop = state.shop->lock(); shop && (*shop)->is_object() && (*shop)->contains("menu")) {
    stock::commit(address, (**shop)["menu"]);
    counted = (**shop)["menu"];
  }
  if (counted) stock::persist_counts(*counted);
  if (sale) after_sale(state, orders, address, *sale, now);
}

// Writes the sale rows earlier settlements could not: true when the book changed.
bool settle_owed(const ServerState& state, BookMap<OrderLife>& orders, std::int64_t now) {
  std::map<std::string, Unsettled> owed;
  if (auto held = state.unsettled->lock()) owed = **held;
  bool changed = false;
  for (const auto& [address, entry] : owed) {
    const auto held_before = orders.find(address);
    const std::uint32_t ticket = held_before == orders.end() ? 0 : std::get<2>(held_before->second);
    const std::optional<Json> sale =
        ledger::settle(address, entry.txid, entry.paid_at, entry.confirmations, ticket);
    if (!sale && ledger::pending_index().contains(address)) {
      report_unsettled(address);
      continue;
    }
    if (auto held = state.unsettled->lock()) (*held)->erase(address);
    // Nothing left open: something else settled it, or the entry is gone.
    const bool sold = sale || ledger::was_sold_near(address, entry.paid_at);
    if (sold)
      if (auto unverified = state.unverified->lock()) (*unverified)->erase(address);
    if (!sale) continue;
    const auto held = orders.find(address);
    const std::optional<OrderLife> before =
        held == orders.end() ? std::nullopt : std::optional<OrderLife>(held->second);
    after_sale(state, orders, address, *sale, now);
    if (before && orders.at(address) != *before) changed = true;
  }
  return changed;
}

bool owes_sale(const ServerState& state, const std::string& address) {
  auto owed = state.unsettled->lock();
  return owed && (*owed)->contains(address);
}

// What reached an open address: the acceptable rows, or the confirmed total
// and the waiting rows when that is more.
double amount_of(const Received& got,
                 const std::map<std::string, std::tuple<double, std::string, std::int64_t>>& confirmed,
                 const std::string& address) {
  double amount = got.window;
  if (const auto total = confirmed.find(address); total != confirmed.end())
    amount = std::max(amount, std::get<0>(total->second) + got.unconfirmed);
  return amount;
}

// Whether the sweep pays the order on `amount` at `now`: not late, not short.
bool would_settle(const ServerState& state, const std::string& address, double amount, std::int64_t now) {
  const auto until = entry_of<BookMap<std::int64_t>>(state.until, address);
  if (until && *until > 0 && now > *until + kLateSeconds) return false;
  const double expected = entry_of<BookMap<double>>(state.expect, address).value_or(0.0);
  return !(expected > 0 && expected > amount + kTolerance);
}

bool set_life(OrderLife& life, OrderLife next) {
  if (life == next) return false;
  life = std::move(next);
  return true;
}

}  // namespace

rt::Task<void> accrue_fees(std::vector<FeeEntry> entries) {
  for (FeeEntry& e : entries) {
    const int carried = co_await devfee::fee_in_tx(e.txid, e.fee);
    if (carried == 1) continue;
    if (carried != 0 && e.expected + e.fee > e.amount + kTolerance) continue;
    co_await devfee::accrue(e.address, e.fee);
  }
}

// The decisions are taken on `clock` as it reads once the node has answered:
// a payment that reached the node while the sweep was reading is judged at a
// time no earlier than its arrival, so it cannot slip in under a deadline that
// passed during the reads.
rt::Task<void> sweep_payments(ServerState state, std::function<std::int64_t()> clock) {
  const std::int64_t now = clock();
  {
    auto last = state.last_sweep->lock();
    if (!last || now - **last < kSweepGapSeconds) co_return;
    **last = now;
  }
  (void)groupbuy::record_owed();
  std::map<std::string, std::string> open;  // address -> state, as seen before asking the node
  bool owed_changed = false;
  {
    auto orders = state.orders->lock();
    if (!orders) co_return;
    owed_changed = settle_owed(state, **orders, now);
    for (const auto& [address, life] : **orders)
      if (is_open_state(std::get<0>(life))) open[address] = std::get<0>(life);
  }
  if (open.empty()) {
    if (owed_changed) (void)persist_order_state(state);
    co_return;
  }

  // What is new in the wallet since the last sweep; the whole wallet when
  // nothing was read yet, or when the node no longer knows the block the
  // last read ended at (a chain that reorganised, a node set up again).
  SweepView view;
  if (auto held = state.sweep_view->lock()) view = **held;
  bool whole = view.lastblock.empty();
  bool taken = false;
  if (!whole) {
    const auto listed = co_await listed_since(view.lastblock);
    taken = listed && !removed_any(*listed) && take_listing(view, *listed, open, false);
  }
  if (!taken) {
    whole = true;
    const auto listed = co_await listed_since("");
    if (!listed || !take_listing(view, *listed, open, true)) co_return;
  }

  // The confirmed total the node gives for an address newly open, and for one
  // more open address in turn, whatever the reads above listed. A total the
  // view's rows do not add up to means a payment the reads missed (one filed
  // under a block already read, or an order open again after its rows were
  // let go): the wallet is then read whole, once for each such total.
  std::vector<std::string> to_check;
  for (const auto& [addr, st] : open)
    if (!view.open_before.contains(addr)) to_check.push_back(addr);
  if (auto turn = open.upper_bound(view.checked_last); !open.empty()) {
    if (turn == open.end()) turn = open.begin();
    view.checked_last = turn->first;
    if (std::ranges::find(to_check, turn->first) == to_check.end()) to_check.push_back(turn->first);
  }
  std::map<std::string, double> confirmed_now;
  for (const std::string& addr : to_check) {
    const auto got = co_await vezav::received_by_address(addr, 1);
    if (got) confirmed_now[addr] = std::abs(*got);
  }
  std::set<std::string> missing = unaccounted(view, confirmed_now);
  if (!whole && std::ranges::any_of(missing, [&](const std::string& addr) {
        const auto known = view.unmatched.find(addr);
        return known == view.unmatched.end() || sats(known->second) != sats(confirmed_now.at(addr));
      })) {
    const auto listed = co_await listed_since("");
    if (listed && take_listing(view, *listed, open, true)) {
      whole = true;
      missing = unaccounted(view, confirmed_now);
    }
  }
  // Only a whole read tells that a total stays unmatched.
  for (const std::string& addr : to_check) {
    if (!missing.contains(addr)) view.unmatched.erase(addr);
    else if (whole) view.unmatched[addr] = confirmed_now.at(addr);
  }
  std::erase_if(view.unmatched, [&](const auto& entry) { return !open.contains(entry.first); });
  view.open_before.clear();
  for (const auto& [addr, st] : open)
    view.open_before.insert(addr);
  // The rest of the open addresses: their confirmed total as the view lists it.
  for (const auto& [addr, total] : listed_confirmed(view))
    if (open.contains(addr) && !confirmed_now.contains(addr)) confirmed_now[addr] = static_cast<double>(total) / 1e8;

  Json listed_rows = Json::array();
  for (const Json& row : view.rows)
    listed_rows.push_back(row);
  const Json answer = co_await shop::judge_incoming(std::move(listed_rows), 1);

  // All acceptable payments of one address count together; addresses are
  // judged in the order their first payment was listed.
  std::vector<std::string> order_of_sight;
  std::map<std::string, Received> received;
  if (const auto rows = answer.find("payments"); rows != answer.end() && rows->is_array()) {
    for (const Json& row : *rows) {
      if (!row.is_object() || !jsonnum::member_true(row, "accept_now")) continue;
      const auto address = row.find("address");
      if (address == row.end() || !address->is_string() || !open.contains(address->get<std::string>())) continue;
      const std::string addr = address->get<std::string>();
      Received& got = received[addr];
      if (!got.seen) order_of_sight.push_back(addr);
      got.seen = true;
      const double amount = std::abs(number_or_zero(row, "amount"));
      const std::int64_t confirmations = std::max<std::int64_t>(jsonnum::member_i64(row, "confirmations").value_or(0), 0);
      got.window += amount;
      if (confirmations == 0) got.unconfirmed += amount;
      if (const auto txid = row.find("txid"); txid != row.end() && txid->is_string()) got.txid = txid->get<std::string>();
      else got.txid.clear();
      got.confirmations = confirmations;
    }
  }

  // address -> (amount, txid, least confirmations) of the confirmed coins.
  std::map<std::string, std::tuple<double, std::string, std::int64_t>> confirmed;
  for (const auto& [addr, total] : confirmed_now)
    confirmed[addr] = std::make_tuple(total, std::string(), std::int64_t{0});
  // Open orders paid only in rows the sweep does not take as order payments:
  // the wallet's own list of what each address received names the payment.
  if (std::ranges::any_of(confirmed_now, [&](const auto& entry) {
        return entry.second > 0 && !received.contains(entry.first);
      })) {
    auto listed = co_await confirmed_totals();
    for (auto& [addr, total] : listed)
      if (open.contains(addr)) confirmed[addr] = std::move(total);
  }
  for (const auto& [addr, st] : open) {
    const auto total = confirmed.find(addr);
    if (received.contains(addr) || total == confirmed.end() || std::get<0>(total->second) <= 0) continue;
    Received& got = received[addr];
    got.txid = std::get<1>(total->second);
    got.confirmations = std::get<2>(total->second);
    order_of_sight.push_back(addr);
  }

  const std::int64_t judged_at = std::max(now, clock());
  // A payment listed by an earlier read shows the confirmations it had then:
  // the node is asked again for those of an order about to be paid.
  for (const std::string& addr : order_of_sight) {
    Received& got = received[addr];
    if (!got.seen || got.txid.empty() || got.confirmations == 0) continue;
    bool listed_now = false;
    for (std::size_t i = 0; i < view.rows.size(); ++i)
      if (view.fresh[i] && text_or_empty(view.rows[i], "txid") == got.txid &&
          text_or_empty(view.rows[i], "address") == addr)
        listed_now = true;
    if (listed_now || !would_settle(state, addr, amount_of(got, confirmed, addr), judged_at)) continue;
    const auto tx = co_await vezav::call_rpc("gettransaction", vezav::array_of(got.txid));
    if (tx && tx->is_object())
      if (const auto c = jsonnum::member_i64(*tx, "confirmations"); c && *c > 0) got.confirmations = *c;
  }

  if (auto held = state.sweep_view->lock()) **held = std::move(view);

  std::vector<FeeEntry> fees;
  bool changed = owed_changed;
  {
    auto orders = state.orders->lock();
    if (!orders) co_return;
    for (const std::string& addr : order_of_sight) {
      const auto held = (*orders)->find(addr);
      if (held == (*orders)->end() || !is_open_state(std::get<0>(held->second))) continue;
      const Received& got = received[addr];
      const double amount = amount_of(got, confirmed, addr);

      const auto until = entry_of<BookMap<std::int64_t>>(state.until, addr);
      if (until && *until > 0 && judged_at > *until + kLateSeconds) {
        changed = set_life(held->second, OrderLife{std::string(kExpired), judged_at, 0}) || changed;
        continue;
      }
      const double expected = entry_of<BookMap<double>>(state.expect, addr).value_or(0.0);
      if (expected > 0 && expected > amount + kTolerance) {
        if (amount != 0) changed = set_life(held->second, OrderLife{std::string(kShort), judged_at, 0}) || changed;
        continue;
      }
      settle_paid(state, **orders, addr, got, amount, expected, judged_at, fees);
      changed = true;
    }
  }

  // A sweep that changed nothing leaves the file as it is.
  if (changed) (void)persist_order_state(state);
  if (!fees.empty()) rt::spawn(accrue_fees(std::move(fees)));
}

rt::Task<void> sweep_payments(ServerState state, std::int64_t now) {
  co_await sweep_payments(std::move(state), std::function<std::int64_t()>([now] { return now; }));
}

rt::Task<void> sweep_payments(ServerState state) {
  co_await sweep_payments(std::move(state), std::function<std::int64_t()>([] { return order_routes::now(); }));
}

namespace {

std::optional<OrderLife> look_up(const ServerState& state, const std::string& address) {
  auto orders = state.orders->lock();
  if (!orders) return std::nullopt;
  const auto found = (*orders)->find(address);
  if (found == (*orders)->end()) return std::nullopt;
  return found->second;
}

// The order's passes: their codes admit at the door, so only the phone that
// placed the order (it holds the order's key) is given them; any other caller
// learns only how many there are.
void put_passes(Json& out, const Json& tickets, bool own_order) {
  const std::size_t count = tickets.is_array() ? tickets.size() : 0;
  out["passes"] = own_order ? tickets : Json(nullptr);
  out["pass_count"] = count;
}

Response state_answer(const std::string& address, const std::optional<OrderLife>& life, bool own_order) {
  Json out = Json::object();
  if (!life) {
    out["state"] = std::string(kUnknown);
    out["ticket"] = 0;
    return json_response(200, out.dump());
  }
  const auto now = order_routes::now();
  const Json passes = ticket::for_order(address, now);
  auto booked = booking::for_order(address);
  // A paid order whose booking is still a hold: the mark at settlement was
  // not stored. It is tried again at each look until it is.
  if (booked && booked->value("state", "") == booking::kHold && !is_open_state(std::get<0>(*life))) {
    if (const auto again = booking::confirm(address, now); again && *again) booked = **again;
  }
  const auto ship = groupbuy::public_ship(address);
  out["state"] = std::get<0>(*life);
  out["at"] = std::get<1>(*life);
  out["ticket"] = std::get<2>(*life);
  put_passes(out, passes.is_object() && passes.contains("tickets") ? passes["tickets"] : Json(nullptr), own_order);
  out["booking"] = booked ? *booked : Json(nullptr);
  out["ship"] = ship ? *ship : Json(nullptr);
  return json_response(200, out.dump());
}

// The route's work, on the one value of the request it reads.
rt::Task<Response> answer_order_state(ServerState state, std::string address, std::string key) {
  std::optional<OrderLife> life = look_up(state, address);
  // Short and expired orders are swept too: a top-up must be able to settle
  // them. So is a paid order still owing its sale row.
  if (life && (is_open_state(std::get<0>(*life)) || owes_sale(state, address))) {
    co_await sweep_payments(state);
    life = look_up(state, address);
  }
  // Group-buy lines an earlier settlement could not store (nothing to do,
  // and no file touched, when none are owed).
  (void)groupbuy::record_owed();
  if (life && issue_owed_tickets(state, address, order_routes::now())) {
    (void)persist_order_state(state);
    life = look_up(state, address);
  }
  if (life) {
    auto unverified = state.unverified->lock();
    if (!unverified || (*unverified)->contains(address)) life.reset();
  }
  co_return state_answer(address, life, life && order_key_matches(state, address, key));
}

}  // namespace

rt::Task<Response> api_order_state(const ServerState& state, Request /*request*/,
                                   order_routes::RouteInputs inputs) {
  std::string address;
  std::string key;
  if (inputs.query) {
    if (const auto a = inputs.query->find("a"); a != inputs.query->end()) address = a->second;
    if (const auto k = inputs.query->find("k"); k != inputs.query->end()) key = k->second;
  }
  return answer_order_state(std::move(state), std::move(address), std::move(key));
}

}  // namespace server
