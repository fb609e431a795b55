#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using DisplayWindow = WindowTest;

// The main window: the Display card, then its standby button, the standby
// screen while it is open, and leaving it from the main window.
const char* const kMainSteps = R"js(  (async () => {
    const seen = {};
    const card = () => document.querySelector('#display-mode-card');
    document.querySelector('[data-page="settings"]').click();
    seen.card = await until(() => card()?.querySelector('.display-standby')?.offsetParent != null &&
                                  card().querySelector('input[value="window"]')?.checked === true);
    seen.modes = [...card().querySelectorAll('.display-name')].map((n) => n.textContent);
    seen.title = card().querySelector('h3')?.textContent;
    card().querySelector('details').open = true;
    card().scrollIntoView({ block: 'start' });
    await shot('card');
    card().querySelector('.display-standby').click();
    seen.opened = false;
    for (let i = 0; i < 300 && !seen.opened; i++) {
      const view = await call('display_mode_get');
      seen.opened = view.ok && view.value.standby_open === true;
      if (!seen.opened) await sleep(200);
    }
    seen.lock = (await call('app_lock_state')).value;
    seen.status = card().querySelector('.display-status')?.textContent;
    // The standby page reports its size once its clock has ticked.
    await sleep(1500);
    await shot('standby');
    seen.left = await call('standby_exit');
    seen.after = (await call('display_mode_get')).value?.standby_open;
    seen.lockAfter = (await call('app_lock_state')).value;
    document.title = 'PROBE ' + JSON.stringify(seen);
  })();
)js";

// The standby window: what it shows once the clock has ticked, and its size.
const char* const kStandbySteps = R"js(
(function standbyProbe() {
  if (window.__SABLEWICK_WINDOW__ !== 'standby') return;
  const look = () => {
    const clock = document.querySelector('.sb-clock')?.textContent ?? '';
    if (clock === '' || clock === '--:--') return setTimeout(look, 200);
    document.title = 'PROBE ' + JSON.stringify({
      width: window.innerWidth, height: window.innerHeight, screenWidth: screen.width, screenHeight: screen.height,
      clock, label: document.querySelector('.sb-balance-label')?.textContent,
      hint: document.querySelector('.sb-hint')?.textContent, lang: document.documentElement.lang,
    });
  };
  look();
})();
)js";

// Opening the standby screen from the Display card locks the app and fills the
// screen; leaving it destroys the window and the app stays locked.
TEST_F(DisplayWindow, standby_from_the_display_card_fills_the_screen_locked_and_leaving_keeps_the_lock) {
  standin::Node node;
  // An encrypted wallet: its pass phrase is the secret that can undo the lock.
  node.rpc("encryptwallet", Json::array({"standby pass phrase"}));
  Options options;
  options.script = main_probe(kMainSteps) + kStandbySteps;
  options.env = korean_env();
  options.window_manager = true;
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"card", "standby"}, "display-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["title"], "표시 방식") << seen.dump();
  EXPECT_EQ(seen["modes"], Json::parse(R"(["큰 창","작은 창","칩","메뉴바만"])")) << seen.dump();
  EXPECT_EQ(seen["opened"], true) << seen.dump() << session.err();
  EXPECT_EQ(seen["lock"]["locked"], true) << seen.dump();
  EXPECT_EQ(seen["lock"]["reason"], "standby") << seen.dump();
  EXPECT_EQ(seen["status"], "") << seen.dump();
  EXPECT_EQ(seen["left"]["ok"], true) << seen.dump();
  EXPECT_EQ(seen["after"], false) << seen.dump();
  EXPECT_EQ(seen["lockAfter"]["locked"], true) << seen.dump();

  const auto standby = session.probe("standby");
  ASSERT_TRUE(standby) << session.err();
  // Full screen under the window manager: the page is as large as the screen.
  EXPECT_EQ((*standby)["width"], 1280) << standby->dump();
  EXPECT_EQ((*standby)["height"], 900) << standby->dump();
  // The mini window hides amounts until the owner shows them.
  EXPECT_EQ((*standby)["label"], "잔액 · 금액 가림") << standby->dump();
  EXPECT_EQ((*standby)["hint"], "아무 키나 누르면 돌아가요 · 읽기 전용") << standby->dump();
  EXPECT_EQ((*standby)["lang"], "ko") << standby->dump();
}

// Without a secret that could undo it the lock is refused: the card answers
// with the lock's own sentence and neither the lock nor the window comes.
TEST_F(DisplayWindow, standby_without_a_lock_secret_is_refused_and_nothing_locks) {
  standin::Node node;  // a plain wallet: no pass phrase
  Options options;
  options.script = main_probe(R"js(  (async () => {
    const seen = {};
    for (let i = 0; i < 300; i++) {
      seen.open = await call('standby_open');
      if (!seen.open.ok && String(seen.open.value).startsWith('NEEDS_WALLET_PASS:')) break;
      await sleep(200);
    }
    seen.lock = (await call('app_lock_state')).value;
    seen.view = (await call('display_mode_get')).value;
    document.title = 'PROBE ' + JSON.stringify(seen);
  })();
)js");
  options.env = korean_env();
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["open"]["ok"], false) << seen.dump();
  EXPECT_TRUE(seen["open"]["value"].get<std::string>().starts_with("NEEDS_WALLET_PASS:")) << seen.dump();
  EXPECT_EQ(seen["lock"]["locked"], false) << seen.dump();
  EXPECT_EQ(seen["view"]["standby_open"], false) << seen.dump();
  EXPECT_EQ(seen["view"]["supports"]["os"], "linux") << seen.dump();
}

}  // namespace
}  // namespace window_testing
