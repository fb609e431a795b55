// The app lock across a restart: locked in one run, the next run starts
// locked from its file, the gate refuses what the lock does not allow, and
// the main window shows its lock screen over the page.
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/standin.h"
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

// The store lock from its file: amounts hidden, the form behind the admin
// button; a wrong pass phrase is refused and the right one unlocks, and the
// page that loaded locked loads again unlocked.
const std::string kStoreProbe = main_probe(R"js(  (async () => {
    const seen = {};
    const shown = () => document.getElementById('app-lock') && !document.getElementById('app-lock').hidden;
    seen.screen = await until(shown, 150);
    seen.title = text('#sw-lock-title');
    seen.focus = document.activeElement?.id ?? '';
    seen.formHidden = document.getElementById('sw-lock-form').hidden;
    await shot('app-lock-store');
    document.getElementById('sw-lock-admin').click();
    seen.formShown = !document.getElementById('sw-lock-form').hidden;
    type('#sw-lock-pass', 'not the pass phrase');
    document.getElementById('sw-lock-form').requestSubmit();
    await until(() => text('#sw-lock-err') !== '', 150);
    seen.wrong = text('#sw-lock-err');
    document.title = 'PROBE ' + JSON.stringify(seen);
    await sleep(500);
    // Unlocked, the page that loaded locked loads again.
    type('#sw-lock-pass', 'window lock pass');
    document.getElementById('sw-lock-form').requestSubmit();
  })();
)js");

TEST_F(AppLockWindow, the_store_lock_hides_amounts_and_the_wallet_pass_phrase_unlocks) {
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", "window lock pass"}}}));
  Options options;
  options.script = kStoreProbe;
  options.env = korean_env();
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop", node);
    testing_support::write_file(app / "app-lock.json",
                                R"({"locked":true,"reason":"store","since":1700000000})");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"app-lock-store"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["screen"], true) << seen.dump();
  EXPECT_EQ(seen["title"], "매장용 읽기 전용") << seen.dump();
  EXPECT_EQ(seen["focus"], "sw-lock-admin") << seen.dump();
  EXPECT_EQ(seen["formHidden"], true) << seen.dump();
  EXPECT_EQ(seen["formShown"], true) << seen.dump();
  EXPECT_EQ(seen["wrong"], "암호가 맞지 않습니다.") << seen.dump();
  // The right pass phrase unlocks: the file says so and the page loads again.
  const fs::path file = session.home() / "app" / "app-lock.json";
  bool unlocked = false;
  for (int i = 0; i < 300 && !unlocked; ++i) {
    unlocked = fs::exists(file) &&
               testing_support::read_file(file) == R"({"locked":false,"reason":null,"since":null})";
    if (!unlocked) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(unlocked) << testing_support::read_file(file) << session.err();
  EXPECT_TRUE(session.wait_for_count("sablewick: main title Sablewick Desktop", 2, 60s, true))
      << session.err();
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0) << "the check leaves the wallet locked";
}

TEST_F(AppLockWindow, a_lock_taken_before_a_restart_holds_after_it) {
  Options options;
  options.script = kLockProbe;
  options.env = korean_env();
  options.prepare = [](const fs::path& home) {
    make_app(home, "shop");
    // A node program that never starts, found before the build's own, so no
    // node answers in either run however soon the start reaches the node.
    install_node_program(home, "#!/bin/sh\nexit 1\n");
  };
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
