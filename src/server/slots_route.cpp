/*
 * Works out a cart's length in minutes from the menu in the shared shop settings and looks for
 * free starts only when that length is above zero. A malformed body returns its error before the
 * settings are read.
 */
#include "server/slots_route.h"

#include "common/json.h"
#include "common/sat.h"
#include "community/booking.h"
#include "server/body_fields.h"
#include "wallet/server_files.h"

namespace server {

rt::Task<Response> api_slots(const ServerState& state, Request, order_routes::RouteInputs inputs) {
  const Json& body = inputs.body;
  if (auto ok = body_fields::object(body); !ok) co_return ok.error();
  auto items = body_fields::any(body, "items");
  if (!items) co_return items.error();
  auto offset = body_fields::opt_whole(body, "tz_offset_min");
  if (!offset) co_return offset.error();

  Json settings = Json::object();
  Json menu = Json::array();
  // Copies the settings so the lock is released before the booking calls; if locking fails, the
  // empty object and array stay.
  if (auto shop = state.shop->lock()) {
    settings = **shop;
    if (settings.is_object() && settings.contains("menu")) menu = settings["menu"];
  }
  const std::int64_t minutes = booking::minutes_for(menu, *items);
  Json out;
  if (minutes <= 0) {
    out = Json{{"needed", false}};
  } else {
    const std::uint64_t clock = now_unix();
    // Caps the unsigned clock at the signed limit, so the cast cannot turn a huge value negative.
    const std::int64_t now = clock > static_cast<std::uint64_t>(sat::kMax) ? sat::kMax : static_cast<std::int64_t>(clock);
    const Json result = booking::booking_slots(settings, booking::taken(now), minutes, now, offset->value_or(0));
    out = Json{{"needed", true}, {"minutes", minutes}, {"days", result.value("days", Json())}};
  }
  co_return json_response(200, out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace server
