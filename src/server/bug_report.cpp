#include "server/bug_report.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/https.h"
#include "host/paths.h"
#include "wallet/words.h"

namespace report {
namespace {
namespace report_detail {

constexpr std::size_t kDescriptionMax = 2000;
constexpr std::size_t kBodyMax = 64000;
constexpr std::size_t kClientsMax = 1024;

constexpr std::string_view kEmptyBody = R"({"ok":false,"why":"무엇이 잘못됐는지 한 줄만 적어 주세요."})";
constexpr std::string_view kTooLongBody = R"({"ok":false,"why":"신고가 너무 깁니다. 짧게 줄여 주세요."})";
constexpr std::string_view kTooOftenBody =
    R"({"ok":false,"why":"신고를 너무 자주 보냈습니다. 잠시 뒤에 다시 보내 주세요."})";

std::mutex g_park_lock;

std::mutex g_count_lock;
std::function<std::chrono::steady_clock::time_point()> g_clock;
std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> g_sent;

std::chrono::steady_clock::time_point now() {
  std::lock_guard lock(g_count_lock);
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

// Counts one report of `client`; false when it is over its share.
bool admit(const std::string& client) {
  const auto at = now();
  std::lock_guard lock(g_count_lock);
  for (auto it = g_sent.begin(); it != g_sent.end();) {
    auto& times = it->second;
    while (!times.empty() && at - times.front() >= kReportWindow)
      times.pop_front();
    it = times.empty() ? g_sent.erase(it) : std::next(it);
  }
  if (!g_sent.contains(client) && g_sent.size() >= kClientsMax) return false;
  auto& times = g_sent[client];
  if (times.size() >= kReportsPerWindow) return false;
  times.push_back(at);
  return true;
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace report_detail
}  // namespace

std::string endpoint() {
  return https::setting("SABLEWICK_BUG_REPORT_URL", SABLEWICK_BUG_REPORT_URL_DEFAULT);
}

std::string maker_host() {
  return https::setting("SABLEWICK_MAKER_WEB_HOST", SABLEWICK_MAKER_WEB_HOST_DEFAULT);
}

std::filesystem::path unsent_path() {
  return paths::app_file(std::string(kUnsentFile));
}

rt::Task<bool> post_once(Json report) {
  auto posting = [body = report_detail::compact(report)]() {
    https::Options options;
    options.timeout = kPostLimit;
    options.max_body = 1 << 20;
    auto client = https::build(options);
    if (!client) return false;
    const auto answer = client->post(endpoint(), {{"Content-Type", "application/json"}}, body);
    return answer && answer->status >= 200 && answer->status <= 299;
  };
  co_return co_await rt::waiting(std::move(posting));
}

void park(const Json& report) {
  const std::string line = report_detail::compact(report) + "\n";
  std::lock_guard lock(report_detail::g_park_lock);
  std::error_code ec;
  std::filesystem::create_directories(paths::app_dir(), ec);
  const std::filesystem::path path = unsent_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat seen {};
  if (::fstat(fd, &seen) == 0 && static_cast<std::uint64_t>(seen.st_size) + line.size() <= kParkMax) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
  }
  ::close(fd);
}

rt::Task<bool> relay_from_customer(Json report) {
  if (report.is_object()) {
    Json& context = report["context"];
    if (context.is_null()) context = Json::object();
    if (context.is_object()) {
      context["surface"] = "customer-phone";
      context["via"] = "shop-node";
      context["version"] = SABLEWICK_PROGRAM_VERSION;
      context["pathname"] = "/rvn";
      context["host"] = maker_host();
    }
  }
  auto posting = post_once(report);
  if (co_await std::move(posting)) co_return true;
  auto parking = [&report] { park(report); };
  co_await rt::blocking(std::move(parking));
  co_return false;
}

void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(report_detail::g_count_lock);
  report_detail::g_clock = std::move(clock);
  report_detail::g_sent.clear();
}

}  // namespace report

namespace server {

rt::Task<Response> api_bug_reports(const ServerState&, Request request, order_routes::RouteInputs inputs) {
  using namespace report::report_detail;
  const Json& body = inputs.body;
  std::string_view description;
  if (body.is_object()) {
    if (const auto it = body.find("description"); it != body.end() && it->is_string())
      description = it->get_ref<const std::string&>();
  }
  description = words::trim(description);
  if (description.empty()) co_return json_response(400, std::string(kEmptyBody));
  if (scalar_count(description) > kDescriptionMax || compact(body).size() > kBodyMax)
    co_return json_response(413, std::string(kTooLongBody));
  const std::string client = request.peer ? request.peer->ip : std::string("sealed");
  if (!admit(client)) co_return json_response(429, std::string(kTooOftenBody));
  auto relaying = report::relay_from_customer(body);
  const bool sent = co_await std::move(relaying);
  co_return json_response(200, sent ? R"({"ok":true,"sent":true})" : R"({"ok":true,"sent":false})");
}

}  // namespace server
