#include "server/order_routes.h"

#include <array>
#include <utility>

#include "server/order_moves.h"
#include "server/staff_refund_routes.h"

namespace order_routes {
namespace {

struct Entry {
  std::string_view name;
  RouteFn fn;
};

// One line per route; the names are the route table's.
constexpr auto kRoutes = std::to_array<Entry>({
    // staff: order moves and staff refunds
    {"server::admin_orders", &server::admin_orders},
    {"server::admin_states", &server::admin_states},
    {"server::admin_set_state", &server::admin_set_state},
    {"server::staff_refund_limits_route", &server::staff_refund_limits_route},
    {"server::staff_refund_route", &server::staff_refund_route},
});

}  // namespace

std::optional<RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace order_routes
