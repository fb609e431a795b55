// The app lock across a restart: locked in one run, the next run starts
// locked from its file, the gate refuses what the lock does not allow, and
// the main window shows its lock screen over the page.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using AppLockWindow = WindowTest;

const std::string kLockProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    seen.locked = await call('app_lock_now', { reason: 'manual' });
    seen.screen = await until(() => document.getElementById('app-lock') && !document.getElementById('app-lock').hidden, 100);
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

const std::string kRestartedProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    seen.state = await call('app_lock_state');
    seen.refused = await call('display_mode_set', {});
    seen.allowed = await call('today_ymd', { nowUnix: 951782400 });
    seen.screen = await until(() => document.getElementById('app-lock') && !document.getElementById('app-lock').hidden, 100);
    seen.title = text('#sw-lock-title');
    seen.mark = document.documentElement.getAttribute('data-app-locked');
    seen.focus = document.activeElement?.id ?? '';
    seen.unlock = await call('app_unlock', { passphrase: 'anything-at-all' });
    await until(() => text('#sw-lock-node').length > 0, 50);
    await shot('app-lock-screen');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(AppLockWindow, a_lock_taken_before_a_restart_holds_after_it) {
  Options options;
  options.script = kLockProbe;
  options.env = korean_env();
  options.prepare = [](const fs::path& home) { make_app(home, "shop"); };
  Session first(options);
  ASSERT_TRUE(first.ready());
  Json seen;
  ASSERT_TRUE(first.report(seen));
  ASSERT_EQ(seen["locked"]["ok"], true) << seen.dump();
  EXPECT_EQ(seen["locked"]["value"]["reason"], "manual") << seen.dump();
  EXPECT_EQ(seen["screen"], true) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(first));
  const fs::path file = first.home() / "app" / "app-lock.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(testing_support::mode_of(file) & 0777, 0600u);

  Options again = options;
  again.script = kRestartedProbe;
  again.prepare = nullptr;
  again.home = first.home();
  Session second(again);
  ASSERT_TRUE(second.ready());
  ASSERT_TRUE(take_shots(second, {"app-lock-screen"}));
  Json after;
  ASSERT_TRUE(second.report(after));
  EXPECT_EQ(after["state"]["value"]["locked"], true) << after.dump();
  EXPECT_EQ(after["state"]["value"]["reason"], "manual") << after.dump();
  EXPECT_EQ(after["refused"]["ok"], false) << after.dump();
  EXPECT_EQ(after["refused"]["value"], "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.") << after.dump();
  EXPECT_EQ(after["allowed"]["ok"], true) << after.dump();
  EXPECT_EQ(after["screen"], true) << after.dump();
  EXPECT_EQ(after["title"], "지갑이 잠겨 있어요") << after.dump();
  EXPECT_EQ(after["mark"], "manual") << after.dump();
  EXPECT_EQ(after["focus"], "sw-lock-pass") << after.dump();
  // No node answers here and no backup pass is set: nothing can check a secret.
  EXPECT_EQ(after["unlock"]["ok"], false) << after.dump();
  EXPECT_EQ(after["unlock"]["value"],
            "노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.")
      << after.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(second));
}

}  // namespace
}  // namespace window_testing
