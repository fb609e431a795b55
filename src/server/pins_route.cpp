/*
 * Waits for peers::my_cids() and answers its list as JSON with status 200; a failed lookup gives
 * the error text beside an empty list.
 */
#include "server/pins_route.h"

#include "assets/peer_computers.h"
#include "common/json.h"

namespace server {

rt::Task<Response> api_pins(const ServerState&, Request, order_routes::RouteInputs) {
  Result<Json> items = co_await peers::my_cids();
  const Json out =
      items ? Json{{"items", std::move(*items)}} : Json{{"error", items.error()}, {"items", Json::array()}};
  co_return json_response(200, out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace server
