#include "server/order_routes.h"

#include <array>
#include <mutex>
#include <utility>

#include "server/bug_report.h"
#include "server/chain_routes.h"
#include "server/ipfs_relay.h"
#include "server/keep_photo_route.h"
#include "server/nostr_routes.h"
#include "server/offers.h"
#include "server/og.h"
#include "server/order_intake.h"
#include "server/order_moves.h"
#include "server/order_sweep.h"
#include "server/pins_route.h"
#include "server/slots_route.h"
#include "server/staff_refund_routes.h"
#include "server/wait_routes.h"
#include "wallet/server_files.h"

namespace order_routes {
namespace {

std::mutex g_clock_lock;
std::function<std::int64_t()> g_clock;

struct Entry {
  std::string_view name;
  RouteFn fn;
};

// One line per route; the names are the route table's.
constexpr auto kRoutes = std::to_array<Entry>({
    // offers
    {"server::api_offer", server::api_offer},
    {"server::api_check_address", server::api_check_address},
    {"server::api_claim", server::api_claim},
    {"server::api_paid", server::api_paid},
    // pages
    {"server::customer_page", &server::customer_page},
    {"server::buy_page", &server::buy_page},
    // intake
    {"server::api_order", &server::api_order},
    // book
    {"server::api_order_state", &server::api_order_state},
    // wait: group-buy waiting lists, parcels and booking slots
    {"server::api_wait_add", &server::api_wait_add},
    {"server::api_wait_state", &server::api_wait_state},
    {"server::api_wait_cancel", &server::api_wait_cancel},
    {"server::api_ship", &server::api_ship},
    {"server::api_slots", &server::api_slots},
    // staff: order moves and staff refunds
    {"server::admin_orders", &server::admin_orders},
    {"server::admin_states", &server::admin_states},
    {"server::admin_set_state", &server::admin_set_state},
    {"server::staff_refund_limits_route", &server::staff_refund_limits_route},
    {"server::staff_refund_route", &server::staff_refund_route},
    // the owner's other computers
    {"server::api_pins", &server::api_pins},
    // the IPFS gateway relay, photo keeps and problem reports
    {"server::ipfs_relay", &server::ipfs_relay},
    {"server::api_ipfs_kind", &server::api_ipfs_kind},
    {"server::api_keep_photo", &server::api_keep_photo},
    {"server::api_bug_reports", &server::api_bug_reports},
    // the web wallet's Nostr query and publish
    {"server::api_nostr_query", &server::api_nostr_query},
    {"server::api_nostr_publish", &server::api_nostr_publish},
    // the web wallet's chain routes
    {"server::chain_address_route", &server::chain_address_route},
    {"server::chain_send_route", &server::chain_send_route},
});

}  // namespace

std::optional<RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

std::int64_t now() {
  {
    std::lock_guard lock(g_clock_lock);
    if (g_clock) return g_clock();
  }
  return static_cast<std::int64_t>(server::now_unix());
}

void set_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_lock);
  g_clock = std::move(clock);
}

}  // namespace order_routes
