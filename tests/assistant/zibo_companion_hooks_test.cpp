// notify and observe_rpc before and after the companion's setup stored the
// app handle.
#include <string>

#include <gtest/gtest.h>

#include "assistant/companion_fake_app.h"
#include "assistant/zibo_companion_commands.h"
#include "assistant/zibo_notices.h"
#include "common/json.h"
#include "shell/lib.h"
#include "shell/zibo_companion.h"
#include "support/command.h"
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
    // Noon lies outside the default quiet hours of 22 to 8 at timezone 0, so these notices aren't
    // held back by the time of day.
    set_clock_for_tests([] { return std::int64_t{1'797'768'000}; });  // 12:00 UTC
    set_notifier(notice_body);
    set_observer(observe_body);
    // The receipts are shared by the whole process, so those noted by an earlier test are cleared,
    // under their own lock.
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
  // Getting the shared app doesn't store it in APP, as the last check confirms, so the hooks have
  // no way to reach it yet.
  FakeApp& app = *companion_test::shared_app();
  notify("order");
  const Json rows = Json::array({{{"category", "receive"}, {"txid", "aa"}, {"vout", 0}}});
  observe_rpc("listtransactions", rows);
  // Brings a txid that the first listing didn't have. Even a newly seen receipt queues nothing
  // while no app is stored.
  observe_rpc("listtransactions", Json::array({{{"category", "receive"}, {"txid", "bb"}, {"vout", 0}}}));
  EXPECT_TRUE(app.queued.empty());
  EXPECT_FALSE(APP.get());
}

TEST_F(CompanionNoticeHooks, known_kinds_are_queued_for_the_main_thread_and_others_dropped) {
  FakeApp& app_ = companion_test::fresh_shared_app();
  for (const char* kind : {"order", "hello", "backup", "deposit"}) notify(kind);
  // Kinds are matched exactly. "call" is refused too, although show uses it as a message, so a
  // notice can't pose as a call.
  for (const char* kind : {"call", "Order", "", "orders"}) notify(kind);
  ASSERT_EQ(app_.queued.size(), 4u);
  EXPECT_TRUE(app_.badges.empty()) << "nothing happens off the main thread";
  // Runs the queued work in order. All four notices set a badge, and the message left at the end
  // is that of the last one, deposit.
  app_.drain();
  EXPECT_EQ(app_.badges.size(), 4u);
  EXPECT_EQ(app_.resident().message_copy(), "deposit");

  app_.queue_works = false;
  notify("order");  // a loop that takes nothing: dropped quietly
  EXPECT_TRUE(app_.queued.empty());
}

TEST_F(CompanionNoticeHooks, commands_reach_the_stored_app_and_read_their_arguments) {
  lib::Table table;
  zibo_companion::register_commands(table);
  FakeApp& app = companion_test::fresh_shared_app();
  using testing_support::command;

  // The stored size of 200 differs from the default 160 and from the 120 and 150 sent further
  // down, so any refused save that got through would be noticed.
  Json value = to_json(Settings{});
  value["size"] = 200;
  ASSERT_TRUE(command(table, "companion_save", {{"value", value}}));
  EXPECT_EQ(app.resident().settings_copy().size, 200);
  EXPECT_EQ(read_settings(tmp_.path()).size, 200);

  // A record the parse rules refuse never reaches the command.
  for (const Json& bad : {Json{{"size", 120}, {"extra", 1}}, Json{{"quiet_start", 1.5}}, Json::array({true}),
                          Json("x")}) {
    const auto answer = command(table, "companion_save", {{"value", bad}});
    ASSERT_FALSE(answer) << bad;
    EXPECT_TRUE(answer.error().starts_with("invalid args `value` for command `companion_save`")) << answer.error();
  }
  // 150 is a whole number and passes the parse rules, so this record does reach the command and is
  // refused there by the range check, with the companion's own text instead of the "invalid args"
  // one.
  const auto out_of_range = command(table, "companion_save", {{"value", {{"size", 150}}}});
  EXPECT_EQ(out_of_range.error(), "지보 창 설정을 적용하지 못했어요.");
  EXPECT_EQ(app.resident().settings_copy().size, 200);

  const auto settings = command(table, "companion_settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["settings"]["size"], 200);
  EXPECT_EQ((*settings)["saved"], true);

  EXPECT_TRUE(command(table, "companion_show", {{"visible", true}}));
  EXPECT_TRUE(app.companion().visible);
  EXPECT_EQ(*command(table, "companion_move", {{"x", 10}, {"y", 20}, {"save", false}}),
            (Json{{"x", 10}, {"y", 20}}));
  EXPECT_TRUE(command(table, "companion_hold", {{"hold", true}}));
  EXPECT_TRUE(app.resident().held);
  EXPECT_EQ(command(table, "companion_signal", {{"kind", "focused"}}).error(), "지보 창 설정을 적용하지 못했어요.");
  // Closing the bubble hides the window as well, because the saved record left always_visible at
  // false.
  EXPECT_TRUE(command(table, "companion_bubble", {{"open", false}}));
  EXPECT_FALSE(app.companion().visible);
  EXPECT_TRUE(command(table, "companion_open_main"));
  EXPECT_TRUE(command(table, "mini_open_main"));
  // Both command names open the main window, so the count rises by one for each.
  EXPECT_EQ(app.main_opened, 2);
  EXPECT_TRUE(command(table, "companion_click"));
  EXPECT_TRUE(command(table, "companion_dismiss", {{"today", false}}));
  ASSERT_TRUE(command(table, "companion_sample"));
}

}  // namespace
