// The public address look-up against an HTTPS explorer double: only the
// trimmed address goes out, the answer is the public view of the balance, and
// a slow, failing or refusing explorer gives the command's own sentences.
#include "assistant/zibo_public.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "node/publicbook.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::ExplorerDouble;
using doubles::HttpReply;
using testing_support::EnvGuard;

const std::string kLookedUp = "RBuDpR2pP2VqFQXmVZGqfPeGQwSGYpuqHq";  // 34 bytes

TEST(PublicAddressShape, takes_26_to_35_base58_bytes_starting_with_capital_r) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {kLookedUp, true},
      {"R" + std::string(25, 'a'), true},   // 26
      {"R" + std::string(34, 'a'), true},   // 35
      {"R" + std::string(24, 'a'), false},  // 25
      {"R" + std::string(35, 'a'), false},  // 36
      {"r" + kLookedUp.substr(1), false},
      {kLookedUp.substr(0, 33) + "0", false},
      {kLookedUp.substr(0, 33) + "O", false},
      {kLookedUp.substr(0, 33) + "I", false},
      {kLookedUp.substr(0, 33) + "l", false},
      {"", false},
      {" " + kLookedUp, false},  // the shape is tested on trimmed text
  };
  for (const auto& c : cases)
    EXPECT_EQ(zibo_agent::address_shape(c.text), c.ok) << "'" << c.text << "'";
}

class PublicAddress : public ::testing::Test {
 protected:
  // The timeout and the limit outlive a single test, so TearDown puts both back; it also runs
  // after a failed ASSERT, which keeps a shortened limit from leaking into the next test.
  void SetUp() override { publicbook::set_timeout_for_tests(10s); }
  void TearDown() override {
    zibo_agent::set_public_limit_for_tests(zibo_agent::kPublicLimit);
    publicbook::set_timeout_for_tests(12s);
  }
  static Result<Json> look_up(std::string text) { return rt::block(zibo_agent::public_address(std::move(text))); }

  ExplorerDouble explorer;
  // The guards read the certificate file and the address from explorer, so it must be declared
  // before them.
  EnvGuard ca{"SABLEWICK_EXTRA_CA", explorer.ca_file().string()};
  EnvGuard url{"SABLEWICK_EXPLORER_URL", explorer.base_url()};
};

TEST_F(PublicAddress, trims_the_address_and_answers_only_the_public_view_of_its_balance) {
  // The balance is in the smallest unit, 100,000,000 to the coin, so 150,000,000 has to come back
  // as 1.5.
  explorer.holds(kLookedUp, 150'000'000, Json::array({Json{{"txid", std::string(64, 'a')}, {"vout", 0}, {"value", "150000000"}}}));
  const auto answer = look_up("  \n" + kLookedUp + " \r\n");
  ASSERT_TRUE(answer) << answer.error();
  // The whole object is compared, so one extra field, such as the address or a txid, would fail
  // here. The source is the bare host.
  EXPECT_EQ(*answer, Json::parse(R"({"status":"ok","rvn":1.5,"assets_unknown":true,"source":"127.0.0.1"})"));
  for (const auto& request : explorer.requests())
    EXPECT_NE(request.target.find("/" + kLookedUp), std::string::npos) << request.target;
  EXPECT_EQ(explorer.count("/api/v2/address/" + kLookedUp), 1u);
}

TEST_F(PublicAddress, a_text_of_the_wrong_shape_never_reaches_the_explorer) {
  // Blank text trims down to nothing and fails the same shape check, before a request is made.
  for (const std::string& bad : {std::string(), std::string("   "), "R" + std::string(24, 'a'), "r" + kLookedUp.substr(1),
                                 kLookedUp.substr(0, 33) + "0"}) {
    const auto answer = look_up(bad);
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error(), "레이븐코인 주소 형식이 아니에요.");
  }
  EXPECT_TRUE(explorer.requests().empty());
}

TEST_F(PublicAddress, an_explorer_that_refuses_or_answers_unreadably_gets_the_one_failure_sentence) {
  // The reply's body carries text that must not surface; comparing the exact sentence proves none
  // of it is passed on.
  explorer.balance(kLookedUp, HttpReply::text("<html>busy: token=abc</html>", 503));
  auto answer = look_up(kLookedUp);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "공개 조회처에 묻지 못했어요. 잠시 뒤 다시 해 주세요.");

  explorer.balance(kLookedUp, HttpReply::text("not json"));
  answer = look_up(kLookedUp);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "공개 조회처에 묻지 못했어요. 잠시 뒤 다시 해 주세요.");
}

TEST_F(PublicAddress, a_slow_explorer_is_abandoned_at_the_limit) {
  // Three spans work together: the limit of 300 ms is shorter than the delay of 3 s, which is
  // shorter than the fixture's timeout of 10 s. Only the limit can end this look-up, and it has a
  // sentence of its own.
  zibo_agent::set_public_limit_for_tests(300ms);
  HttpReply slow = HttpReply::json(Json{{"balance", "100000000"}});
  slow.delay = 3s;
  explorer.balance(kLookedUp, slow);
  // Waited out, the explorer would have answered a good balance.
  const auto answer = look_up(kLookedUp);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "공개 조회처가 늦게 답해 멈췄어요.");
}

}  // namespace
