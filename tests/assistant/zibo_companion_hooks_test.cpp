// notify and observe_rpc before and after the companion's setup stored the
// app handle.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/companion_fake_app.h"
#include "assistant/zibo_companion.h"
#include "assistant/zibo_notices.h"
#include "support/testing.h"

namespace {

using namespace zibo_companion;
using companion_test::FakeApp;
using testing_support::EnvGuard;
using testing_support::TempDir;

// notify and observe_rpc reach the companion only through the app handle.
class CompanionNoticeHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock_for_tests([] { return std::int64_t{1'797'768'000}; });  // 12:00 UTC
    set_notifier(notice_body);
    set_observer(observe_body);
    std::lock_guard guard(receipts_lock());
    receipts().clear();
  }
  void TearDown() override {
    set_notifier(nullptr);
    set_observer(nullptr);
    set_clock_for_tests(nullptr);
  }

  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
};

TEST_F(CompanionNoticeHooks, nothing_happens_before_setup_stores_the_app) {
  // The first test here runs before any test of this program stores the
  // handle; later ones find it stored and skip this look.
  if (APP.get()) GTEST_SKIP() << "the handle was stored by an earlier test";
  FakeApp& app = *companion_test::shared_app();
  notify("order");
  const Json rows = Json::array({{{"category", "receive"}, {"txid", "aa"}, {"vout", 0}}});
  observe_rpc("listtransactions", rows);
  observe_rpc("listtransactions", Json::array({{{"category", "receive"}, {"txid", "bb"}, {"vout", 0}}}));
  EXPECT_TRUE(app.queued.empty());
  EXPECT_FALSE(APP.get());
}

TEST_F(CompanionNoticeHooks, known_kinds_are_queued_for_the_main_thread_and_others_dropped) {
  FakeApp& app_ = companion_test::fresh_shared_app();
  for (const char* kind : {"order", "hello", "backup", "deposit"}) notify(kind);
  for (const char* kind : {"call", "Order", "", "orders"}) notify(kind);
  ASSERT_EQ(app_.queued.size(), 4u);
  EXPECT_TRUE(app_.badges.empty()) << "nothing happens off the main thread";
  app_.drain();
  EXPECT_EQ(app_.badges.size(), 4u);
  EXPECT_EQ(app_.resident().message_copy(), "deposit");

  app_.queue_works = false;
  notify("order");  // a loop that takes nothing: dropped quietly
  EXPECT_TRUE(app_.queued.empty());
}

}  // namespace
