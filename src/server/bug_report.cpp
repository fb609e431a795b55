/*
 * Answers a customer's problem report over HTTP and keeps two sliding-window budgets per client:
 * how many reports it sent and how many bytes it parked. The route checks the body, counts the
 * report, then hands the relay a callback that draws on the byte budget. Both budgets live in
 * process memory behind one mutex, so a restart empties them.
 */
#include "server/bug_report.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "common/json.h"
#include "server/order_intake.h"

namespace report {
namespace {
namespace report_detail {

constexpr std::size_t kClientsMax = 1024;

constexpr std::string_view kTooOftenBody =
    R"({"ok":false,"why":"신고를 너무 자주 보냈습니다. 잠시 뒤에 다시 보내 주세요."})";

// The text goes in unescaped, so it has to be free of quotes, backslashes and control characters.
std::string refusal_body(std::string_view why) {
  return std::string(R"({"ok":false,"why":")") + std::string(why) + R"("})";
}

std::mutex g_count_lock;
std::function<std::chrono::steady_clock::time_point()> g_clock;
// Keyed by client_of(), oldest time first, so admit() can drop expired times from the front alone.
std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> g_sent;
// Bytes each client parked, with when.
std::map<std::string, std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>>> g_parked;

// Takes g_count_lock itself, so callers read the time before they lock; the mutex is not
// recursive.
std::chrono::steady_clock::time_point now() {
  std::lock_guard lock(g_count_lock);
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

// Counts one report of `client`; false when it is over its share.
bool admit(const std::string& client) {
  const auto at = now();
  std::lock_guard lock(g_count_lock);
  // All clients are pruned, not just this one, so the kClientsMax test counts clients active
  // within the window. After five reports at minutes 0 to 4, a sixth at minute 9 is refused and
  // one at minute 10 passes, the first having expired.
  for (auto it = g_sent.begin(); it != g_sent.end();) {
    auto& times = it->second;
    while (!times.empty() && at - times.front() >= kReportWindow)
      times.pop_front();
    it = times.empty() ? g_sent.erase(it) : std::next(it);
  }
  // Tested before operator[], which would insert the client. A client already in the map is still
  // served when the map is full.
  if (!g_sent.contains(client) && g_sent.size() >= kClientsMax) return false;
  auto& times = g_sent[client];
  // A refused report leaves no time behind, so retrying does not lengthen the wait.
  if (times.size() >= kReportsPerWindow) return false;
  times.push_back(at);
  return true;
}

// Takes `bytes` from the client's share of the unsent file; false when they
// do not fit in it.
bool take_park_share(const std::string& client, std::uint64_t bytes) {
  const auto at = now();
  std::lock_guard lock(g_count_lock);
  for (auto it = g_parked.begin(); it != g_parked.end();) {
    auto& marks = it->second;
    while (!marks.empty() && at - marks.front().first >= kClientParkWindow)
      marks.pop_front();
    it = marks.empty() ? g_parked.erase(it) : std::next(it);
  }
  if (!g_parked.contains(client) && g_parked.size() >= kClientsMax) return false;
  auto& marks = g_parked[client];
  std::uint64_t used = 0;
  for (const auto& mark : marks)
    used += mark.second;
  // A report that fills the share exactly still fits; a refused one records no bytes.
  if (used + bytes > kClientParkMax) return false;
  marks.emplace_back(at, bytes);
  return true;
}

// Who the counts go by: an outsider as the order intake counts one (the
// tunnel's visitor, an IPv6 address by its /64), an inside phone by its address.
std::string client_of(const server::Request& request) {
  const server::IntakeFrom from = server::intake_from(request);
  // The prefixes keep the two kinds of client apart even when their address text is equal. Inside
  // requests without a peer share the one "sealed" count.
  if (!from.inside) return "outside " + from.client;
  return request.peer ? "inside " + request.peer->ip : std::string("sealed");
}

}  // namespace report_detail
}  // namespace

void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(report_detail::g_count_lock);
  report_detail::g_clock = std::move(clock);
  // Times from different clocks cannot be compared, so both counts restart with the new clock.
  report_detail::g_sent.clear();
  report_detail::g_parked.clear();
}

}  // namespace report

namespace server {

rt::Task<Response> api_bug_reports(const ServerState&, Request request, order_routes::RouteInputs inputs) {
  using namespace report::report_detail;
  const Json& body = inputs.body;
  switch (report::check(body)) {
    case report::Check::empty:
      co_return json_response(400, refusal_body(report::kEmptyDescription));
    case report::Check::too_long:
      co_return json_response(413, refusal_body(report::kTooLong));
    case report::Check::ok:
      break;
  }
  // Counted only after the body passed the check, so an empty or overlong report uses up none of
  // the client's share.
  const std::string client = client_of(request);
  if (!admit(client)) co_return json_response(429, std::string(kTooOftenBody));
  auto share = [client](std::size_t bytes) { return take_park_share(client, bytes); };
  auto relaying = report::relay_from_customer(body, std::move(share));
  const bool sent = co_await std::move(relaying);
  // A report that was not relayed is also answered with 200; only "sent" tells the two apart.
  co_return json_response(200, sent ? R"({"ok":true,"sent":true})" : R"({"ok":true,"sent":false})");
}

}  // namespace server
