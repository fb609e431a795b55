#include "server/phone_router.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "lan/lan_mount.h"
#include "server/admin_routes.h"
#include "server/admin_writes.h"
#include "server/ai_routes.h"
#include "server/companion.h"
#include "server/companion_routes.h"
#include "server/gates.h"
#include "server/member_routes.h"
#include "server/order_routes.h"
#include "server/phone_routes.h"
#include "server/phone_static.h"
#include "server/plain_member_gate.h"
#include "server/sealed_route.h"
#include "server/shop_routes.h"

namespace server {
namespace {
namespace router_detail {

// The router's own refusals carry a short plain-text reason and no JSON.
constexpr std::string_view kMethodText = "Method Not Allowed";
constexpr std::string_view kTooLargeText = "Request body too large";
constexpr std::string_view kLengthText = "Invalid content-length";
constexpr std::string_view kContentTypeText = "Expected a request with content-type: application/json";
constexpr std::string_view kJsonText = "Invalid JSON body";
constexpr std::string_view kQueryText = "Invalid query string";
constexpr std::string_view kUpgradeText = "WebSocket upgrade required";
constexpr std::string_view kBadUpgradeText = "Invalid WebSocket upgrade request";

// What a route of a subsystem that has not landed answers.
constexpr std::string_view kNotReadyBody = R"({"error":"이 기능은 아직 준비 중입니다.","code":"NOT_READY"})";

enum class Handler : std::uint8_t { NotReady, Relay, Sealed, StaticFile, Wallet, Face, Qr, Move, Lan };

Handler handler_of(const RouteRow& row) {
  if (row.group == RouteGroup::Lan) return Handler::Lan;
  if (row.handler == "server::relay_upgrade") return Handler::Relay;
  if (row.handler == "server::api_scan_sealed") return Handler::Sealed;
  if (row.handler == "server::wallet_page") return Handler::Wallet;
  if (row.handler == "server::vezav_face") return Handler::Face;
  if (row.handler == "server::api_qr") return Handler::Qr;
  if (row.handler == "server::api_move") return Handler::Move;
  if (is_static_file_handler(row.handler)) return Handler::StaticFile;
  return Handler::NotReady;
}

// The phone wallet's chain route of a companion row, if it has one.
const companion::Route* companion_route(const std::vector<companion::Route>& routes, const RouteRow& row) {
  if (row.group != RouteGroup::Companion) return nullptr;
  const auto it = std::ranges::find(routes, row.pattern, &companion::Route::path);
  return it == routes.end() ? nullptr : &*it;
}

// Whether one of the route tables of the subsystems answers the handler.
bool in_route_tables(std::string_view handler) {
  return order_routes::find(handler) || member_routes::find(handler) || find_shop_route(handler) ||
         find_ai_route(handler) || admin_routes::find(handler) || admin_writes::find(handler);
}

Response refusal(unsigned status, std::string_view reason) {
  return text_response(status, reason);
}

Response upgrade_required() {
  Response answer = refusal(426, kUpgradeText);
  answer.headers.push_back({"upgrade", "websocket"});
  return answer;
}

// Header names compare without case; no lowered copy is made per header.
bool same_header_name(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

// The declared body length: none when absent, an error when it is not one
// decimal number (repeats must agree).
std::optional<std::optional<std::size_t>> content_length(const std::vector<Header>& headers) {
  std::optional<std::size_t> length;
  for (const Header& header : headers) {
    if (!same_header_name(header.name, "content-length")) continue;
    const std::string_view value = text::trim(header.value);
    std::size_t parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    if (length && *length != parsed) return std::nullopt;
    length = parsed;
  }
  return length;
}

// What a row's handler is, found once as the router is built instead of by
// name on every request.
struct Bound {
  Handler handler = Handler::NotReady;
  const companion::Route* chain = nullptr;  // the phone wallet's chain route
  std::optional<order_routes::RouteFn> route;  // a subsystem's route of the shape order_routes names
  std::optional<admin_routes::RouteFn> admin;
  std::optional<admin_writes::RouteFn> writes;
};

Bound bound_to(const RouteRow& row, const std::vector<companion::Route>& chain_routes) {
  Bound out;
  out.handler = handler_of(row);
  if (out.handler != Handler::NotReady) return out;
  out.chain = companion_route(chain_routes, row);
  if (out.chain != nullptr) return out;
  out.route = order_routes::find(row.handler);
  if (!out.route) out.route = member_routes::find(row.handler);
  if (!out.route) out.route = find_shop_route(row.handler);
  if (!out.route) out.route = find_ai_route(row.handler);
  if (out.route) return out;
  out.admin = admin_routes::find(row.handler);
  if (out.admin) return out;
  out.writes = admin_writes::find(row.handler);
  return out;
}

// The decoded inputs of one route call.
struct Inputs {
  std::optional<QueryMap> query;  // a tolerant route may get none: its query was malformed
  Json body;
};

class Router final : public PhoneRouter, public std::enable_shared_from_this<Router> {
 public:
  explicit Router(ServerState state)
      : gates_(state),
        handlers_(std::move(state)),
        lan_(handlers_.lan ? handlers_.lan->router() : std::nullopt),
        index_(mounted(lan_.has_value())),
        companion_(companion::router()) {
    const auto table = phone_route_table();
    bound_.reserve(table.size());
    for (const RouteRow& row : table)
      bound_.push_back(bound_to(row, companion_));
    // The owner's offer tells whether this router serves a slot armed later.
    if (handlers_.lan) handlers_.lan->note_routes_mounted(lan_.has_value());
  }

  std::variant<Response, Admitted> admit(Request& head) const override {
    if (auto refused = outside_gate(gates_, head)) return std::move(*refused);
    if (auto refused = plain_member_gate(gates_, head)) return std::move(*refused);
    // The path is looked up once per step, and the one match serves both
    // the companion test and the route.
    const auto match = index_.match(head.method, request_path(head.target));
    if (!is_companion(match)) return admit_route(head, match);
    // The phone wallet's routes: the browser boundary first, and its headers
    // on every answer past it, the router's own refusals included.
    // The boundary's own answers are final: its refusals go out bare.
    if (auto answered = companion::browser_boundary(head)) return std::move(*answered);
    // A method none of its routes serves still takes a permit first: under
    // load it is told to retry like any other request, its 405 comes after.
    auto admitted = match->row != nullptr ? admit_route(head, match) : admit_unserved(head);
    if (auto* answer = std::get_if<Response>(&admitted)) companion::decorate(head, *answer);
    return admitted;
  }

  rt::Task<Response> handle(Request request) const override {
    auto match = index_.match(request.method, request_path(request.target));
    if (!is_companion(match)) co_return co_await handle_route(std::move(request), std::move(match));
    Request head;
    head.method = request.method;
    head.headers = request.headers;
    // Borrowed by the inner task, which may outlive this frame when cut off:
    // it owns the request and reaches the router through the shared state.
    auto shared = std::make_shared<Request>(std::move(request));
    std::shared_ptr<const Router> self = shared_from_this();
    auto kept = std::make_shared<std::optional<RouteMatch>>(std::move(match));
    companion::Inner inner = [self, shared, kept](std::chrono::steady_clock::time_point until) {
      return self->handle_route(std::move(*shared), std::move(*kept), until);
    };
    Response answer = co_await companion::within_slot(std::move(inner));
    companion::decorate(head, answer);
    co_return answer;
  }

 private:
  // A request to one of the phone wallet's routes, any method.
  // (Its GET or POST route is one of theirs.)
  static bool is_companion(const std::optional<RouteMatch>& match) {
    if (!match || match->path_rows == nullptr) return false;
    const RouteRow* get = nullptr;
    const RouteRow* post = nullptr;
    for (const RouteRow* row : *match->path_rows) {
      if (row->method == "GET") get = row;
      if (row->method == "POST") post = row;
    }
    return (get != nullptr && get->group == RouteGroup::Companion) ||
           (post != nullptr && post->group == RouteGroup::Companion);
  }

  // A phone wallet path asked with a method it does not serve: its body is
  // judged as the group's, and the 405 is answered once a permit is held.
  static std::variant<Response, Admitted> admit_unserved(const Request& head) {
    const std::size_t limit = group_body_limit(RouteGroup::Companion);
    const auto length = content_length(head.headers);
    if (!length) return refusal(400, kLengthText);
    if (*length && **length > limit) return refusal(413, kTooLargeText);
    return Admitted{limit, false};
  }

  std::variant<Response, Admitted> admit_route(Request& head, const std::optional<RouteMatch>& match) const {
    if (!match) return empty_response(404);
    if (match->row == nullptr) return method_not_allowed(*match);
    const RouteRow& row = *match->row;

    const std::size_t limit = group_body_limit(row.group);
    const auto length = content_length(head.headers);
    if (!length) return refusal(400, kLengthText);
    if (*length && **length > limit) return refusal(413, kTooLargeText);

    if (bound(row).handler == Handler::Relay) {
      switch (head.method == "GET" ? websocket_upgrade_head(head.headers) : UpgradeHead::NotUpgrade) {
        case UpgradeHead::Valid:
          return Admitted{limit, true};
        case UpgradeHead::NotUpgrade:
          return upgrade_required();
        case UpgradeHead::Bad:
          return refusal(400, kBadUpgradeText);
      }
    }
    if (row.body == RouteBody::Json && !json_content_type(first_header(head.headers, "content-type")))
      return refusal(415, kContentTypeText);
    if (row.query == RouteQuery::Map && !decode_query(request_query(head.target).value_or("")))
      return refusal(400, kQueryText);
    return Admitted{limit, false};
  }

  // `until`: the phone wallet's deadline, by which its chain routes' node calls give up.
  rt::Task<Response> handle_route(Request request, std::optional<RouteMatch> match,
                                  std::optional<std::chrono::steady_clock::time_point> until = {}) const {
    if (!match) co_return empty_response(404);
    if (match->row == nullptr) co_return method_not_allowed(*match);
    const RouteRow& row = *match->row;
    if (request.body.size() > group_body_limit(row.group)) co_return refusal(413, kTooLargeText);
    const Bound& to = bound(row);
    if (to.handler == Handler::Relay) co_return upgrade_required();

    // Inputs are decoded before the handler so the router's refusals are
    // real even for handlers that only say they are not ready.
    Inputs inputs;
    if (row.query != RouteQuery::None) {
      inputs.query = decode_query(request_query(request.target).value_or(""));
      if (!inputs.query && row.query == RouteQuery::Map) co_return refusal(400, kQueryText);
    }
    if (row.body == RouteBody::Json) {
      if (!json_content_type(first_header(request.headers, "content-type")))
        co_return refusal(415, kContentTypeText);
      // A body nested too deep is refused as one that is not JSON.
      inputs.body =
          text::utf8_valid(request.body) ? json_in::read(request.body) : Json(Json::value_t::discarded);
      if (inputs.body.is_discarded()) co_return refusal(400, kJsonText);
    }

    const bool head_only = request.method == "HEAD";
    Response answer = co_await run_handler(to, row, *match, inputs, std::move(request), until);
    if (head_only) answer.body.clear();
    co_return answer;
  }

  // Every route of the table, the LAN routes only while the slot is armed as
  // the router is built.
  static std::vector<const RouteRow*> mounted(bool lan_armed) {
    std::vector<const RouteRow*> rows;
    for (const RouteRow& row : phone_route_table())
      if (row.group != RouteGroup::Lan || lan_armed) rows.push_back(&row);
    return rows;
  }

  static Response method_not_allowed(const RouteMatch& match) {
    Response answer = refusal(405, kMethodText);
    answer.headers.push_back({"allow", std::string(match.allow)});
    return answer;
  }

  // The rows of the table, which every row the index gives is one of.
  const Bound& bound(const RouteRow& row) const {
    return bound_[static_cast<std::size_t>(&row - phone_route_table().data())];
  }

  rt::Task<Response> run_handler(const Bound& to, const RouteRow& row, const RouteMatch& match,
                                 const Inputs& inputs, Request request,
                                 std::optional<std::chrono::steady_clock::time_point> until) const {
    switch (to.handler) {
      case Handler::Sealed:
        co_return co_await api_scan_sealed(handlers_, request, *this);
      case Handler::StaticFile:
        co_return *static_file_answer(row.handler);
      case Handler::Wallet:
        co_return wallet_page(request);
      case Handler::Face:
        co_return vezav_face(match.path_value);
      case Handler::Qr:
        // The route's query is a map, so a malformed one was refused above.
        co_return api_qr(inputs.query.value_or(QueryMap{}));
      case Handler::Move:
        co_return api_move();
      case Handler::Lan:
        co_return co_await lan_answer(row, request);
      case Handler::Relay:
        break;
      case Handler::NotReady: {
        if (to.chain != nullptr)
          co_return co_await to.chain->run(inputs.query.value_or(QueryMap{}),
                                           until.value_or(std::chrono::steady_clock::time_point::max()));
        if (to.route) {
          // Named first: GCC 12 copies a braced temporary argument of a
          // coroutine bit by bit and then frees its texts twice.
          order_routes::RouteInputs given{inputs.query, inputs.body, match.path_value};
          given.until = until;
          co_return co_await (*to.route)(handlers_, std::move(request), std::move(given));
        }
        if (to.admin) co_return co_await (*to.admin)(handlers_, std::move(request));
        if (to.writes) co_return co_await (*to.writes)(handlers_, std::move(request), inputs.body);
        break;
      }
    }
    co_return json_response(503, std::string(kNotReadyBody));
  }

  // One LAN request: its work (hashing, signature checks, the log's writes)
  // runs on the blocking pool with the raw body and the socket peer, which
  // the keyless rate window counts by.
  rt::Task<Response> lan_answer(const RouteRow& row, Request& request) const {
    const auto route = lan_mount::route_number(row.pattern);
    if (!lan_ || !route) co_return empty_response(404);
    auto job = [lan = *lan_, route = *route, body = std::move(request.body),
                peer = request.peer ? request.peer->ip : std::string()]() {
      try {
        return lan.run(route, body, peer);
      } catch (...) {
        return lan_mount::RouteAnswer{500, Json{{"reason", "internal"}}};
      }
    };
    lan_mount::RouteAnswer answer = co_await rt::blocking(std::move(job));
    const unsigned status = answer.status >= 100 && answer.status <= 999 ? answer.status : 500;
    co_return json_response(status, answer.body.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  ServerState gates_;     // the gates' copy
  ServerState handlers_;  // the handlers' copy
  std::optional<lan_mount::LanRouter> lan_;  // the LAN routes, when the slot was armed as this was built
  RouteIndex index_;
  std::vector<companion::Route> companion_;  // the phone wallet's chain routes
  std::vector<Bound> bound_;                 // by the row's place in phone_route_table()
};

}  // namespace router_detail
}  // namespace

rt::Task<Response> PhoneRouter::run(Request request) const {
  auto admitted = admit(request);
  if (auto* answer = std::get_if<Response>(&admitted)) co_return std::move(*answer);
  const Admitted go = std::get<Admitted>(admitted);
  if (go.websocket) co_return router_detail::upgrade_required();
  // handle() refuses a body over the limit itself, inside the companion's boundary.
  co_return co_await handle(std::move(request));
}

bool route_bound(const RouteRow& row) {
  using router_detail::Handler;
  static const std::vector<companion::Route> chain_routes = companion::router();
  return router_detail::handler_of(row) != Handler::NotReady || router_detail::in_route_tables(row.handler) ||
         router_detail::companion_route(chain_routes, row) != nullptr;
}

std::shared_ptr<const PhoneRouter> build_phone_router(ServerState state) {
  return std::make_shared<const router_detail::Router>(std::move(state));
}

}  // namespace server
