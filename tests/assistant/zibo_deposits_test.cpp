// Deposit notices from the node's own answers: outside payments into the
// stand-in node's wallet, coins and assets, seen through the node gateway's
// two transaction lists.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "assistant/companion_fake_app.h"
#include "assistant/zibo_notices.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/zibo_companion.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using namespace zibo_companion;
using companion_test::FakeApp;
using testing_support::EnvGuard;
using testing_support::TempDir;

Json deposit_args(Json object) { return Json::array({std::move(object)}); }

class CompanionDeposits : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.point_program_here(tmp_.path());
    node_.rpc("standin_mine", deposit_args({{"blocks", 3}}));
    node_.rpc("standin_set", deposit_args({{"assets", {{"ABC", {{"amount", 100}}}}}}));
    address_ = node_.rpc("getnewaddress").get<std::string>();
    {
      std::lock_guard guard(receipts_lock());
      receipts().clear();
    }
    set_observer(observe_body);
    // Notices are held back in the quiet hours of the night: the bubble is
    // looked for at noon, whatever the hour the suite runs at.
    set_clock_for_tests([] { return std::int64_t{1'797'768'000}; });  // 12:00 UTC
  }
  void TearDown() override {
    set_clock_for_tests(nullptr);
    set_observer(nullptr);
  }

  void pay(Json extra = Json::object()) {
    extra["address"] = address_;
    if (!extra.contains("amount")) extra["amount"] = 1;
    node_.rpc("standin_pay", deposit_args(std::move(extra)));
  }
  // Deposit notices queued by one answer of the method, through the gateway.
  std::size_t notices_from(const std::string& method) {
    app_.queued.clear();
    const Json params = method == "listtransactions" ? Json::array({"*", 5000}) : Json::array();
    const auto answer = rt::block(vezav::call_rpc(method, params));
    EXPECT_TRUE(answer) << answer.error();
    return app_.queued.size();
  }

  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
  standin::Node node_;
  std::string address_;
  FakeApp& app_ = companion_test::fresh_shared_app();
};

TEST_F(CompanionDeposits, coins_and_assets_raise_one_deposit_notice_per_answer) {
  for (const std::string method : {"listtransactions", "listsinceblock"}) {
    pay();
    EXPECT_EQ(notices_from(method), 0u) << method << ": the first answer primes";
    EXPECT_EQ(notices_from(method), 0u) << method << ": nothing new";

    pay({{"amount", 2}, {"outputs", 3}});
    EXPECT_EQ(notices_from(method), 1u) << method << ": one notice for three outputs";
    EXPECT_EQ(notices_from(method), 0u) << method;

    pay({{"asset", "ABC"}, {"amount", 5}, {"confirmations", 1}});
    EXPECT_EQ(notices_from(method), 1u) << method << ": an asset receipt";
  }

  app_.drain();
  EXPECT_EQ(app_.resident().message_copy(), "deposit");
  const auto notices = app_.events("companion-notice");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().payload, "deposit");
}

TEST_F(CompanionDeposits, a_new_receipt_after_more_than_1024_rows_is_noticed) {
  // One payment of 1,100 outputs fills both lists past one answer's share;
  // the node lists oldest first, so what comes next sits at the far end.
  pay({{"outputs", 1100}});
  EXPECT_EQ(notices_from("listtransactions"), 0u);
  EXPECT_EQ(notices_from("listsinceblock"), 0u);

  // The memory is one for both lists: each payment is looked for in one.
  pay();
  EXPECT_EQ(notices_from("listtransactions"), 1u);
  pay();
  EXPECT_EQ(notices_from("listsinceblock"), 1u);
  pay({{"asset", "ABC"}, {"amount", 5}, {"confirmations", 1}});
  EXPECT_EQ(notices_from("listtransactions"), 1u);
  pay({{"asset", "ABC"}, {"amount", 6}, {"confirmations", 1}});
  EXPECT_EQ(notices_from("listsinceblock"), 1u);
  EXPECT_EQ(notices_from("listsinceblock"), 0u);
  EXPECT_EQ(notices_from("listtransactions"), 0u);
}

}  // namespace
