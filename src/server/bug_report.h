// Customers' problem reports: the phones' report route checks one, stamps
// where it came from and relays it once to the maker's bug-report service
// (report::relay_from_customer); a report that does not arrive is kept in the
// unsent file for the desk to send later (update/report.h).
//
// The route is public and reachable through the quick tunnel, so the phones'
// lines in the unsent file stop growing at report::kPhoneParkMax bytes (a
// report that does not fit is dropped, the older ones are kept, and the
// owner's own reports keep the rest of the file), each client may send at
// most kReportsPerWindow reports in kReportWindow, and park at most
// kClientParkMax bytes of them in kClientParkWindow. A client is its
// address, an IPv6 one by its /64, and a tunnel visitor the address the
// tunnel names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/core.h"
#include "server/order_routes.h"
#include "update/report.h"

namespace report {

inline constexpr std::size_t kReportsPerWindow = 5;
inline constexpr auto kReportWindow = std::chrono::minutes(10);
// An eighth of the phones' part: a phone with a real problem sends one or
// two reports, and one client cannot fill the part alone.
inline constexpr std::uint64_t kClientParkMax = kPhoneParkMax / 8;
inline constexpr auto kClientParkWindow = std::chrono::hours(24);

// The clock of the per-client report count (nullptr gives the steady clock back).
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace report

namespace server {

// POST "/api/bug-reports".
rt::Task<Response> api_bug_reports(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);

}  // namespace server
