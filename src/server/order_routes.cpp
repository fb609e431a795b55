#include "server/order_routes.h"

#include <array>
#include <utility>

#include "server/order_sweep.h"

namespace order_routes {
namespace {

struct Entry {
  std::string_view name;
  RouteFn fn;
};

// One line per route; the names are the route table's.
constexpr auto kRoutes = std::to_array<Entry>({
    // book
    {"server::api_order_state", server::api_order_state},
});

}  // namespace

std::optional<RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace order_routes
