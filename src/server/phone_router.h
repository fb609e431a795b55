// The phone server's whole HTTP surface: the route table (companion, public,
// staff and LAN groups), the two gates in front of every route, the body
// limit of each group, and the router's own refusals (404, 405, 413, 415,
// 400, 422). Built once per server start and shared, unchanged, by every
// connection; the sealed route runs its inner requests through the same
// router.
//
// A request passes in two steps so that nothing is read that the gates or
// the limits would refuse: `admit` sees the request head only (no body yet)
// and either answers it or says how much body may be read and whether the
// request is the relay's WebSocket upgrade; `handle` runs the route on the
// whole request.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/phone_http.h"
#include "server/phone_routes.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

inline constexpr std::size_t kCompanionBodyMax = 210000;
inline constexpr std::size_t kLanBodyMax = 131072;
inline constexpr std::size_t kBodyMax = 2097152;

// Go on: read at most `body_limit` bytes of body (a longer one gets 413),
// then call handle(); or, for the relay, take the connection over.
struct Admitted {
  std::size_t body_limit = kBodyMax;
  bool websocket = false;
};

class PhoneRouter {
 public:
  virtual ~PhoneRouter() = default;

  // The gates and the route lookup on a request head. May set the request's
  // markers (the gate's local-publish mark). An answer ends the request.
  virtual std::variant<Response, Admitted> admit(Request& head) const = 0;

  // The route on a request whose body has been read within the limit.
  virtual rt::Task<Response> handle(Request request) const = 0;

  // Both steps on a request already whole (the sealed route's inner
  // requests, tests): the limit is checked against the body it carries. A
  // WebSocket route answers 426 here.
  rt::Task<Response> run(Request request) const;
};

// Whether the router reaches a handler for the row; a row it does not reach
// answers 503 "not ready" until its subsystem lands.
bool route_bound(const RouteRow& row);

// The router over `state`; the LAN routes are mounted when the state's LAN
// slot is armed at this moment.
std::shared_ptr<const PhoneRouter> build_phone_router(ServerState state);

}  // namespace server
