#include "server/order_moves.h"

#include <array>
#include <map>
#include <set>
#include <utility>

#include "common/json.h"
#include "community/roles.h"
#include "server/gates.h"
#include "server/order_book.h"
#include "server/order_file.h"
#include "server/order_sweep.h"
#include "server/route_body.h"
#include "shell/lib.h"
#include "shop/ledger.h"
#include "shop/shop_pay.h"
#include "wallet/server_files.h"

namespace server {
namespace {

constexpr std::string_view kUnknownStateRoute = "알 수 없는 상태";
constexpr std::string_view kUnknownStateDesk = "알 수 없는 상태입니다.";
constexpr std::string_view kLockFailed = "잠금 실패";
constexpr std::string_view kNoSuchOrder = "그런 주문이 없습니다.";
constexpr std::string_view kNotPaid = "결제가 확인된 주문만 처리할 수 있습니다.";
constexpr std::string_view kSkipped = "한 단계씩만 옮길 수 있습니다.";

Response moves_answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Response moves_error(unsigned status, std::string_view sentence) {
  return moves_answer(status, Json{{"error", sentence}});
}

// The phones' own check of who asks, for the route's own path: the inner
// gate already let the request through, but this is what guards the inner
// request of a sealed envelope.
std::optional<Response> moves_access(const ServerState& state, const Request& request, std::string_view path) {
  std::optional<AuthFail> kind;
  if (outside_blocked(state, request, path)) {
    kind = AuthFail::RemoteOff;
  } else if (const auto role = role_of(state, request); !role) {
    kind = AuthFail::BadToken;
  } else if (!roles::allowed(*role, path)) {
    kind = AuthFail::ForbiddenRole;
  }
  if (!kind) return std::nullopt;
  return moves_answer(401, auth_fail_json(*kind));
}

// The order book is written after every change. A write that fails keeps
// the move in memory until the next write succeeds; the writer itself tells
// the log why, and the phone and the desk still get the move they made.
void save_book(const ServerState& state) {
  (void)persist_order_state(state);
}

template <class T>
T copy_of(const Shared<T>& field) {
  auto held = field->lock();
  return held ? **held : T{};
}

Json or_null(const Json* record, std::string_view key) {
  if (record == nullptr) return nullptr;
  const auto it = record->find(key);
  return it == record->end() ? Json(nullptr) : *it;
}

constexpr std::array<route_body::Member, 3> kStateBody{{
    {"address", route_body::Kind::Text, true},
    {"state", route_body::Kind::Text, true},
    {"from", route_body::Kind::Text, false},
}};

}  // namespace

std::optional<int> paid_step(std::string_view state) {
  static constexpr std::array<std::string_view, 4> kSteps{"paid", "making", "ready", "done"};
  for (std::size_t i = 0; i < kSteps.size(); ++i)
    if (kSteps[i] == state) return static_cast<int>(i);
  return std::nullopt;
}

rt::Task<Response> admin_orders(const ServerState& state, Request request,
                                [[maybe_unused]] order_routes::RouteInputs inputs) {
  if (auto refused = moves_access(state, request, "/api/admin/orders")) co_return std::move(*refused);
  auto payments = co_await shop::incoming_payments("", 1);
  if (!payments) co_return moves_error(502, payments.error());
  co_return moves_answer(200, *payments);
}

rt::Task<Response> admin_states(const ServerState& state, Request request,
                                [[maybe_unused]] order_routes::RouteInputs inputs) {
  if (auto refused = moves_access(state, request, "/api/admin/states")) co_return std::move(*refused);
  // A look at the orders settles the paid ones first, whoever else looks.
  co_await sweep_payments(state);
  // One map at a time: a list for display may mix moments, but never holds
  // two of the book's locks together.
  const auto orders = copy_of(state.orders);
  const auto tables = copy_of(state.tables);
  const auto unverified = copy_of(state.unverified);

  const std::int64_t now = order_routes::now();
  auto sold_job = [now] { return ledger::recent_sold_index(now); };
  const auto sold = co_await rt::blocking(std::move(sold_job));
  auto pending_job = [] { return ledger::pending_index(); };
  const auto pending = co_await rt::blocking(std::move(pending_job));

  Json list = Json::array();
  for (const auto& [address, life] : orders) {
    const auto& [order_state, at, ticket] = life;
    const bool paid_like = paid_step(order_state).has_value();
    const auto& index = paid_like ? sold : pending;
    const auto found = index.find(address);
    const Json* record = found == index.end() ? nullptr : &found->second;
    const auto table = tables.find(address);
    Json items = or_null(record, "items");
    if (items.is_null()) items = Json::array();
    list.push_back(Json{{"address", address},
                        {"state", order_state},
                        {"at", at},
                        {"ticket", ticket},
                        {"unverified", unverified.contains(address)},
                        {"table", table == tables.end() ? Json(nullptr) : Json(table->second)},
                        {"items", std::move(items)},
                        {"amount", or_null(record, paid_like ? "amount" : "krw")},
                        {"currency", or_null(record, "currency")},
                        {"ordered_at", or_null(record, "quoted_at")}});
  }
  co_return moves_answer(200, Json{{"orders", std::move(list)}});
}

rt::Task<Response> admin_set_state(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs) {
  if (auto refused = route_body::shape_refusal(inputs.body, kStateBody)) co_return std::move(*refused);
  if (auto refused = moves_access(state, request, "/api/admin/state")) co_return std::move(*refused);
  const std::string address = inputs.body["address"].get<std::string>();
  const std::string wanted = inputs.body["state"].get<std::string>();
  const Json from = inputs.body.contains("from") ? inputs.body["from"] : Json(nullptr);

  const auto to = paid_step(wanted);
  if (!to) co_return moves_error(400, kUnknownStateRoute);

  std::uint32_t ticket = 0;
  {
    auto book = state.orders->lock();
    if (!book) co_return moves_error(500, kLockFailed);
    const auto it = (*book)->find(address);
    if (it == (*book)->end()) co_return moves_error(404, kNoSuchOrder);
    auto& [current, at, order_ticket] = it->second;
    const auto step = paid_step(current);
    if (!step) co_return moves_answer(409, Json{{"error", kNotPaid}, {"code", "NOT_PAID"}, {"state", current}});
    if (from.is_string() && from.get<std::string>() != current)
      co_return moves_answer(409, Json{{"code", "STALE"}, {"state", current}});
    if (*to > *step + 1 || *to < *step - 1)
      co_return moves_answer(400, Json{{"error", kSkipped}, {"code", "SKIPPED_STATE"}});
    current = wanted;
    at = order_routes::now();
    ticket = order_ticket;
    prune_old(**book, kKeepOrders);
  }
  save_book(state);
  co_return moves_answer(200, Json{{"ok", true}, {"ticket", ticket}});
}

Result<std::uint32_t> set_order_state(const ServerState& state, const std::string& address,
                                      const std::string& new_state) {
  if (!paid_step(new_state)) return fail(std::string(kUnknownStateDesk));
  std::uint32_t ticket = 0;
  {
    auto book = state.orders->lock();
    if (!book) return fail(std::string(kLockFailed));
    const auto it = (*book)->find(address);
    // A payment the book does not hold (a sale address, a lost order) comes
    // in with the day's next ticket; the lock order is orders, then the
    // ticket fields, as in the payment sweep.
    ticket = it != (*book)->end() ? std::get<2>(it->second) : next_ticket(state);
    (**book)[address] = OrderLife{new_state, order_routes::now(), ticket};
  }
  save_book(state);
  return ticket;
}

Result<Json> order_states(const ServerState& state) {
  auto book = state.orders->lock();
  if (!book) return fail(std::string(kLockFailed));
  Json list = Json::array();
  for (const auto& [address, life] : **book)
    list.push_back(Json{{"address", address},
                        {"state", std::get<0>(life)},
                        {"at", std::get<1>(life)},
                        {"ticket", std::get<2>(life)}});
  return Json{{"orders", std::move(list)}};
}

void register_order_move_commands(lib::Table& table, std::function<ServerState()> state) {
  table.sync("set_order_state", {"address", "newState"},
             [state](std::string address, std::string new_state) -> Result<Json> {
               auto ticket = set_order_state(state(), address, new_state);
               if (!ticket) return fail(std::move(ticket.error()));
               return Json(*ticket);
             });
  table.sync("order_states", {}, [state]() {
    // The desk's look drives the shop's one payment sweep (at most once per
    // 4 s); this answer is the book as it stands, the next look shows what
    // the sweep settled.
    const ServerState now = state();
    rt::spawn(sweep_payments(now));
    return order_states(now);
  });
}

}  // namespace server
