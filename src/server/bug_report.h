// Customers' problem reports: the phones' report route checks one, stamps
// where it came from and relays it once to the maker's bug-report service;
// a report that does not arrive is kept in "보내지못한신고.jsonl" in the app
// folder, for the desk to send later.
//
// The route is public and reachable through the quick tunnel, so the unsent
// file stops growing at kParkMax bytes (a report that does not fit is
// dropped, the older ones are kept) and each client address may send at most
// kReportsPerWindow reports in kReportWindow.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "server/order_routes.h"

namespace report {

inline constexpr std::string_view kUnsentFile = "보내지못한신고.jsonl";
inline constexpr std::uint64_t kParkMax = 4ull << 20;
inline constexpr std::size_t kReportsPerWindow = 5;
inline constexpr auto kReportWindow = std::chrono::minutes(10);
inline constexpr auto kPostLimit = std::chrono::seconds(20);

// The maker's bug-report endpoint (SABLEWICK_BUG_REPORT_URL overrides the
// build's address) and the host name stamped into relayed reports
// (SABLEWICK_MAKER_WEB_HOST overrides the build's name).
std::string endpoint();
std::string maker_host();

// The unsent-reports file in the app folder.
std::filesystem::path unsent_path();

// True when one POST of the report as JSON was answered 2xx within kPostLimit.
rt::Task<bool> post_once(Json report);

// Appends the report as one compact line while the file stays within
// kParkMax; any failure is ignored.
void park(const Json& report);

// Stamps the report's "context" (when it is an object, creating it when
// missing), posts it once and parks it when that did not deliver. Whether
// it was delivered.
rt::Task<bool> relay_from_customer(Json report);

// The clock of the per-client report count (nullptr gives the steady clock back).
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace report

namespace server {

// POST "/api/bug-reports".
rt::Task<Response> api_bug_reports(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);

}  // namespace server
