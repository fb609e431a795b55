#include "server/order_routes.h"

#include <array>
#include <utility>

#include "server/order_intake.h"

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
});

}  // namespace

std::optional<RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace order_routes
