// Customers' problem reports: the phones' report route checks one, stamps
// where it came from and relays it once to the maker's bug-report service
// (report::relay_from_customer); a report that does not arrive is kept in the
// unsent file for the desk to send later (update/report.h).
//
// The route is public and reachable through the quick tunnel, so the unsent
// file stops growing at report::kParkMax bytes (a report that does not fit is
// dropped, the older ones are kept) and each client address may send at most
// kReportsPerWindow reports in kReportWindow.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "common/core.h"
#include "server/order_routes.h"
#include "update/report.h"

namespace report {

inline constexpr std::size_t kReportsPerWindow = 5;
inline constexpr auto kReportWindow = std::chrono::minutes(10);

// The clock of the per-client report count (nullptr gives the steady clock back).
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace report

namespace server {

// POST "/api/bug-reports".
rt::Task<Response> api_bug_reports(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);

}  // namespace server
