// The plain-request gate's decision over a request's method, target and
// markers, and the answers it refuses with.
#include "server/seal_gate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace seal_gate_test {
namespace {

using server::GateVerdict;
using server::PlainRequestView;

constexpr const char* kText =
    "암호화된 연결이 필요합니다. Sablewick 폰 앱에서 이 컴퓨터의 새 연결 QR을 찍어 주세요. 브라우저에서는 "
    "HTTPS "
    "또는 이 컴퓨터의 127.0.0.1 주소를 사용하세요.";

TEST(SealGate, decides_in_the_order_of_its_rows) {
  struct Case {
    const char* what;
    PlainRequestView request;
    GateVerdict want;
  };
  const std::vector<Case> cases = {
      {"sealed inner request with token and protected path",
       {"POST", "/api/admin/status?t=1", true, true, false},
       GateVerdict::Pass},
      {"desk web view publishing",
       {"POST", "/api/nostr/publish", false, false, true},
       GateVerdict::PassLocalPublish},
      {"desk web view publishing with t",
       {"POST", "/api/nostr/publish?t=x", false, false, true},
       GateVerdict::Refuse},
      {"desk web view publishing with a token header",
       {"POST", "/api/nostr/publish", false, true, true},
       GateVerdict::Refuse},
      {"publishing from elsewhere", {"POST", "/api/nostr/publish", false, false, false}, GateVerdict::Refuse},
      {"GET of publish from the desk",
       {"GET", "/api/nostr/publish", false, false, true},
       GateVerdict::Refuse},
      {"public shop with a token header", {"GET", "/api/shop", false, true, false}, GateVerdict::Refuse},
      {"public shop", {"GET", "/api/shop", false, false, false}, GateVerdict::Pass},
      {"public shop with t", {"GET", "/api/shop?a=1&t", false, false, false}, GateVerdict::Refuse},
      {"sealed route bare", {"POST", "/api/scan/sealed", false, false, false}, GateVerdict::Pass},
      {"sealed route with a token header",
       {"POST", "/api/scan/sealed", false, true, false},
       GateVerdict::Refuse},
      {"scan folder itself", {"GET", "/api/scan/", false, false, false}, GateVerdict::Refuse},
      {"admin without slash", {"GET", "/api/admin", false, false, false}, GateVerdict::Pass},
      {"admin route", {"GET", "/api/admin/status", false, false, false}, GateVerdict::Refuse},
      {"staff route", {"POST", "/api/staff/refund", false, false, false}, GateVerdict::Refuse},
      {"owner ask", {"POST", "/api/owner-ask", false, false, false}, GateVerdict::Refuse},
      {"keep photo with a query", {"POST", "/api/keepphoto?x=1", false, false, false}, GateVerdict::Refuse},
      {"a longer sealed path", {"POST", "/api/scan/sealedx", false, false, false}, GateVerdict::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(server::plain_gate_verdict(c.request), c.want) << c.what;
}

TEST(SealGate, finds_only_a_literal_t_parameter) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/api/shop?t=abc", true}, {"/api/shop?a=1&t=2", true}, {"/api/shop?a=1&t", true},
      {"/api/shop?t", true},     {"/api/shop?a=t", false},    {"/api/shop?%74=1", false},
      {"/api/shop?tt=1", false}, {"/api/shop?T=1", false},    {"/api/shop", false},
      {"/api/t", false},         {"/api/shop?", false},       {"/api/shop?&&t=", true},
  };
  for (const auto& [target, want] : cases)
    EXPECT_EQ(server::has_t_param(target), want) << target;
}

TEST(SealGate, refusals_carry_the_sentence_and_the_code) {
  struct Case {
    bool role_found;
    bool t_param;
    unsigned status;
    const char* code;
  };
  for (const auto& c : std::vector<Case>{{true, false, 403, "SEAL_REQUIRED"},
                                         {false, true, 403, "SEAL_REQUIRED"},
                                         {true, true, 403, "SEAL_REQUIRED"},
                                         {false, false, 401, "BAD_TOKEN"}}) {
    const auto answer = server::plain_gate_refusal(c.role_found, c.t_param);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body.dump(), Json({{"error", kText}, {"code", c.code}}).dump());
  }
  const auto plain = server::seal_plain_error(400, "SEAL_BAD");
  EXPECT_EQ(plain.status, 400u);
  EXPECT_EQ(plain.body.dump(), R"({"code":"SEAL_BAD"})");
}

TEST(SealGate, counts_a_refusal_with_its_time) {
  server::PlainRequests counter;
  server::count_plain_request(counter, 1700000000);
  server::count_plain_request(counter, 1700000050);
  EXPECT_EQ(counter.count, 2u);
  EXPECT_EQ(counter.last_at, 1700000050);
}

}  // namespace
}  // namespace seal_gate_test
