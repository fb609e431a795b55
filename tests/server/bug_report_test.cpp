// The phones' problem-report route against a report service double: what
// is relayed (the phone's body with the five stamps), what is kept when the
// service does not take it, the refusals, the size bound of the unsent file
// and the per-client count.
#include "server/bug_report.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "server/phone_router.h"
#include "support/testing.h"

namespace bug_report_test {
namespace {

using doubles::HttpReply;
using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The double serves this path and the guarded report address ends in it, so both must use the same
// constant.
constexpr const char* kPath = "/reports";
constexpr const char* kSent = R"({"ok":true,"sent":true})";
// A report that was not delivered still answers ok, and only the sent flag tells the phone the
// difference.
constexpr const char* kParked = R"({"ok":true,"sent":false})";

// Each syllable takes three bytes in UTF-8, so 2000 of them are 6000 bytes. That lets a test tell
// a limit counted in characters from one counted in bytes.
std::string hangul(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += "가";
  return out;
}

// The fixture joins the real phone router to a report service double and a temporary home. Reports
// go straight into the router without a socket, and the tests then look at the two places a report
// can end up: the double's requests and the unsent file.
class BugReports : public testing::Test {
 protected:
  BugReports() {
    // The service takes reports by default. A test that needs it down registers another answer for
    // the same path.
    service.on("POST", kPath, HttpReply::json({{"stored", true}}));
    // The hook reads the fixture's own clock through this, so the destructor has to remove it
    // before the fixture is gone.
    report::set_clock_for_tests([this] { return clock; });
  }
  ~BugReports() override { report::set_clock_for_tests(nullptr); }

  // The peer address is what the per-client count goes by, so a test plays another phone by
  // passing another ip. The port stays the same for all.
  Response post(const Json& body, const std::string& ip = "192.168.0.20") {
    Request request;
    request.method = "POST";
    request.target = "/api/bug-reports";
    request.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.peer = server::Peer{ip, 50000};
    return rt::block(router->run(std::move(request)));
  }
  std::vector<Json> relayed() const {
    std::vector<Json> out;
    for (const auto& request : service.requests())
      out.push_back(Json::parse(request.body));
    return out;
  }
  // A missing file reads as an empty string, so a test can check that nothing was kept without
  // asking whether the file exists.
  std::string unsent() const {
    const auto path = home.path() / "보내지못한신고.jsonl";
    return std::filesystem::exists(path) ? testing_support::read_file(path) : std::string();
  }

  // The order of the members matters: the home and the double must exist before the guards that
  // publish their paths and address, and the router is built last, when the whole environment is
  // in place.
  TempDir home;
  doubles::HttpsDouble service;
  EnvGuard app{"ZULTO_VEZAV_HOME", home.path().string()};
  EnvGuard ca{"SABLEWICK_EXTRA_CA", service.ca_file().string()};
  EnvGuard url{"SABLEWICK_BUG_REPORT_URL", service.base_url() + kPath};
  EnvGuard host{"SABLEWICK_MAKER_WEB_HOST", "maker.example"};
  // This clock stands still until a test moves it, so all the reports of a test fall in one window
  // however slowly it runs.
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1000)};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(BugReports, a_report_goes_on_stamped_and_otherwise_as_the_phone_sent_it) {
  // The phone names its own surface, host and pathname here, and all three must be overwritten,
  // while the white space around the description must stay.
  const Json body =
      Json::parse(R"({"description":"  결제가 안 돼요 \n","title":"결제","category":"send-failed",
      "context":{"screen":"390x844","surface":"web","host":"evil.example","pathname":"/wallet","errors":[]}})");
  const Response answer = post(body);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, kSent);
  ASSERT_EQ(relayed().size(), 1u);
  const Json sent = relayed()[0];
  EXPECT_EQ(sent["description"], "  결제가 안 돼요 \n");
  EXPECT_EQ(sent["category"], "send-failed");
  const Json& context = sent["context"];
  EXPECT_EQ(context["surface"], "customer-phone");
  EXPECT_EQ(context["via"], "shop-node");
  EXPECT_EQ(context["pathname"], "/rvn");
  EXPECT_EQ(context["host"], "maker.example");
  EXPECT_TRUE(context["version"].is_string() && !context["version"].get<std::string>().empty());
  std::vector<std::string> keys;
  for (const auto& [key, value] : context.items())
    keys.push_back(key);
  // Stamps over existing keys keep the place the phone gave them, and the new ones, via and
  // version, go to the end. The comparison therefore needs a Json type that keeps insertion order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"screen", "surface", "host", "pathname", "errors", "via", "version"}));
  EXPECT_EQ(service.requests()[0].header("content-type"), "application/json");
  EXPECT_EQ(unsent(), "");
}

TEST_F(BugReports, context_is_made_when_missing_and_left_alone_when_not_an_object) {
  post(Json{{"description", "화면이 멈춰요"}});
  post(Json{{"description", "화면이 멈춰요"}, {"context", "phone text"}});
  const auto sent = relayed();
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : sent[0]["context"].items())
    keys.push_back(key);
  // With no context to start from, the keys stand in the order in which the stamps are set.
  EXPECT_EQ(keys, (std::vector<std::string>{"surface", "via", "version", "pathname", "host"}));
  // A context that is text has no room for stamps, so the report goes on exactly as it came.
  EXPECT_EQ(sent[1], (Json{{"description", "화면이 멈춰요"}, {"context", "phone text"}}));
}

TEST_F(BugReports, an_undelivered_report_is_kept_as_one_line_and_still_thanked) {
  service.on("POST", kPath, HttpReply::text("down", 500));
  const Response answer = post(Json{{"description", "주문이 안 들어가요"}});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, kParked);
  const std::string file = unsent();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  // The first line break is also the last byte, so the report fills exactly one line.
  EXPECT_EQ(file.find('\n'), file.size() - 1);
  // The kept line equals what the service was offered, stamps included.
  EXPECT_EQ(Json::parse(file), relayed()[0]);

  // No service at all: kept too.
  EnvGuard closed{"SABLEWICK_BUG_REPORT_URL", "https://127.0.0.1:9/reports"};
  EXPECT_EQ(post(Json{{"description", "두 번째"}}).body, kParked);
  const std::string both = unsent();
  // The second report is appended after the first and does not replace it.
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
}

TEST_F(BugReports, refusals_send_and_keep_nothing) {
  struct Case {
    Json body;
    unsigned status;
    std::string answer;
  };
  const std::string empty = R"({"ok":false,"why":"무엇이 잘못됐는지 한 줄만 적어 주세요."})";
  const std::string too_long = R"({"ok":false,"why":"신고가 너무 깁니다. 짧게 줄여 주세요."})";
  // The ideographic space U+3000 counts as white space, so the first case is as empty as a missing
  // description. The 2001 syllables break the limit on the description, while the last case has a
  // short description and is too long only through its context.
  const std::vector<Case> cases = {
      {Json{{"description", " \n\t\u3000 "}}, 400, empty},
      {Json{{"title", "no description"}}, 400, empty},
      {Json{{"description", 5}}, 400, empty},
      {Json::array({"x"}), 400, empty},
      {Json{{"description", hangul(2001)}}, 413, too_long},
      {Json{{"description", "짧아요"}, {"context", {{"state", std::string(64000, 's')}}}}, 413, too_long},
  };
  for (const Case& c : cases) {
    const Response answer = post(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump().substr(0, 80);
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(unsent(), "");

  // The edges themselves pass: 2000 syllables with white space around them.
  EXPECT_EQ(post(Json{{"description", " " + hangul(2000) + " "}}).body, kSent);
}

TEST_F(BugReports, the_unsent_file_stops_growing_at_its_bound_and_keeps_what_it_holds) {
  service.on("POST", kPath, HttpReply::text("down", 503));
  // With its line break the file holds 399 bytes less than the bound: too little for a report of
  // 1000 letters, enough for one of a single letter with its stamps.
  const std::string old_lines = std::string(report::kParkMax - 400, 'o') + "\n";
  testing_support::write_file(home.path() / "보내지못한신고.jsonl", old_lines);
  // The phone gets the same answer whether or not the line found room in the file.
  EXPECT_EQ(post(Json{{"description", std::string(1000, 'x')}}).body, kParked);
  EXPECT_EQ(unsent(), old_lines);
  EXPECT_EQ(post(Json{{"description", "a"}}).body, kParked);  // small enough to fit
  EXPECT_GT(unsent().size(), old_lines.size());
  EXPECT_LE(unsent().size(), report::kParkMax);
}

// Fifty outside addresses while the service is down: one client parks no more
// than its share (a quarter MiB), all the phones together no more than their
// half of the file (2 MiB), and the owner's own report still finds room.
TEST_F(BugReports, a_flood_of_outside_reports_leaves_each_its_share_and_the_owner_room) {
  constexpr std::size_t kOneClient = 256 * 1024;
  constexpr std::size_t kPhones = 2 * 1024 * 1024;
  service.on("POST", kPath, HttpReply::text("down", 503));
  const Json big{{"description", "결제가 안 돼요"}, {"context", {{"state", std::string(60000, 's')}}}};
  // Each of these reports is a little over 60000 bytes, so four fit in the quarter MiB of 262144
  // bytes and a fifth does not.
  for (std::size_t i = 0; i < report::kReportsPerWindow; ++i)
    EXPECT_EQ(post(big, "203.0.113.7").body, kParked);
  EXPECT_GT(unsent().size(), 0u);
  EXPECT_LE(unsent().size(), kOneClient);
  // Fifty clients with a quarter MiB each could claim 12.5 MiB, so here it is the common bound of
  // 2 MiB that has to hold.
  for (int n = 10; n < 60; ++n)
    for (std::size_t i = 0; i < report::kReportsPerWindow; ++i)
      post(big, "203.0.113." + std::to_string(n));
  EXPECT_LE(unsent().size(), kPhones);
  // The phones' half must also be usable: the file has to fill up to within about two such reports
  // of the bound.
  EXPECT_GT(unsent().size(), kPhones - 2 * 64000);
  // This call goes past the route and names no client, so the phones' shares do not apply to it.
  ASSERT_TRUE(report::park(Json{{"description", "사장님 신고"}}));
  EXPECT_NE(unsent().find("사장님 신고"), std::string::npos);
}

TEST_F(BugReports, each_client_may_send_only_so_many_reports_in_a_while) {
  for (std::size_t i = 0; i < report::kReportsPerWindow; ++i)
    EXPECT_EQ(post(Json{{"description", "하나"}}).body, kSent);
  const Response refused = post(Json{{"description", "하나 더"}});
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.body, R"({"ok":false,"why":"신고를 너무 자주 보냈습니다. 잠시 뒤에 다시 보내 주세요."})");
  // The count belongs to one address, so a second phone is served while the first is refused.
  EXPECT_EQ(post(Json{{"description", "다른 폰"}}, "192.168.0.21").body, kSent);
  // The one extra is the other phone's report; the refused one never reached the service.
  EXPECT_EQ(relayed().size(), report::kReportsPerWindow + 1);

  // Moving the clock by exactly one window is enough to be served again.
  clock += report::kReportWindow;
  EXPECT_EQ(post(Json{{"description", "나중에"}}).body, kSent);
}

}  // namespace
}  // namespace bug_report_test
