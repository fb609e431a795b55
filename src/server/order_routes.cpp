#include "server/order_routes.h"

#include <array>
#include <utility>

#include "server/order_intake.h"
#include "server/slots_route.h"
#include "server/wait_routes.h"

namespace order_routes {
namespace {

struct Entry {
  std::string_view name;
  RouteFn fn;
};

// One line per route; the names are the route table's.
constexpr auto kRoutes = std::to_array<Entry>({
    // intake
    {"server::api_order", &server::api_order},
    // wait: group-buy waiting lists, parcels and booking slots
    {"server::api_wait_add", &server::api_wait_add},
    {"server::api_wait_state", &server::api_wait_state},
    {"server::api_wait_cancel", &server::api_wait_cancel},
    {"server::api_ship", &server::api_ship},
    {"server::api_slots", &server::api_slots},
});

}  // namespace

std::optional<RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace order_routes
