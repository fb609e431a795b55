#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/tray_watcher_double.h"
#include "support/standin.h"
#include "support/testing.h"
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
    seen.lede = card().querySelector('h3 + p')?.textContent;
    card().querySelector('details').open = true;
    card().scrollIntoView({ block: 'start' });
    await shot('card');
    localStorage.removeItem('standby-probe');
    card().querySelector('.display-standby').click();
    seen.opened = false;
    for (let i = 0; i < 300 && !seen.opened; i++) {
      const view = await call('display_mode_get');
      seen.opened = view.ok && view.value.standby_open === true;
      if (!seen.opened) await sleep(200);
    }
    seen.lock = (await call('app_lock_state')).value;
    seen.status = card().querySelector('.display-status')?.textContent;
    // The standby page reports its size once its clock has ticked, and says
    // so through the storage both windows share.
    await until(() => localStorage.getItem('standby-probe') === 'sent');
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
    localStorage.setItem('standby-probe', 'sent');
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
  // The node ends itself after taking the pass phrase, as the real one does.
  ASSERT_TRUE(node.wait_exit(std::chrono::seconds(30))) << "the node stops after the encryption";
  node.restart();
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
  EXPECT_EQ(seen["lede"], "세이블윅을 화면에 어떻게 둘지 골라요. 작은 모양들은 모두 읽기 전용이에요 — 보내기는 큰 창에서만.")
      << seen.dump();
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

// Polls until `test` holds; the tray's menu reaches the panel over D-Bus.
template <class Test>
bool eventually(Test test, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (test()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return test();
}

std::optional<doubles::TrayWatcher::Entry> child(const doubles::TrayWatcher::Entry& menu, const std::string& label) {
  for (const auto& e : menu.children)
    if (e.label == label) return e;
  return std::nullopt;
}

std::vector<std::string> top_labels(doubles::TrayWatcher& watcher) {
  std::vector<std::string> out;
  for (const auto& e : watcher.menu())
    if (e.visible) out.push_back(e.type == "separator" ? "-" : e.label);
  return out;
}

// The tray's display submenu switches the mode: "menu bar only" saves it,
// hides the main window and puts the three summary rows (disabled) at the top
// of the menu; "full window" takes them away again.
TEST_F(DisplayWindow, the_tray_switches_the_mode_and_the_summary_rows_follow_it) {
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Options options;
  options.script = main_probe("  document.title = 'PROBE {}';\n");
  options.env = korean_env();
  options.env.push_back("DBUS_SESSION_BUS_ADDRESS=" + watcher.address());
  options.env.push_back("SABLEWICK_TRAY_WAIT_MS=45000");
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(watcher.wait_item(120s)) << "no icon registered\n" << session.err();
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE", 300s)) << session.err();

  auto display = watcher.entry("표시 방식");
  ASSERT_TRUE(display) << testing_support::read_file(session.home() / "app" / "display-mode.json");
  std::vector<std::string> labels;
  for (const auto& e : display->children) labels.push_back(e.type == "separator" ? "-" : e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"큰 창", "작은 창", "칩 (아주 작게)", "메뉴바만", "-", "대기화면 켜기"}));
  EXPECT_EQ(child(*display, "큰 창")->toggle_state, 1);
  EXPECT_EQ(child(*display, "메뉴바만")->toggle_state, 0);
  const std::vector<std::string> plain = top_labels(watcher);

  ASSERT_TRUE(watcher.click(child(*display, "메뉴바만")->id));
  EXPECT_TRUE(eventually([&] { return top_labels(watcher).size() == plain.size() + 4; })) << session.err();
  const auto menu = watcher.menu();
  ASSERT_GE(menu.size(), 4u);
  EXPECT_TRUE(menu[0].label.contains("노드")) << menu[0].label;
  EXPECT_TRUE(menu[1].label.starts_with("잔액")) << menu[1].label;
  EXPECT_TRUE(menu[2].label.starts_with("새 소식")) << menu[2].label;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(menu[i].enabled) << menu[i].label;
  EXPECT_EQ(menu[3].type, "separator");
  EXPECT_TRUE(eventually([&] { return child(*watcher.entry("표시 방식"), "메뉴바만")->toggle_state == 1; }));
  EXPECT_EQ(child(*watcher.entry("표시 방식"), "큰 창")->toggle_state, 0);
  EXPECT_TRUE(testing_support::read_file(session.home() / "app" / "display-mode.json").contains("\"mode\":\"menubar\""));

  ASSERT_TRUE(watcher.click(child(*watcher.entry("표시 방식"), "큰 창")->id));
  EXPECT_TRUE(eventually([&] { return top_labels(watcher) == plain; })) << session.err();
  EXPECT_TRUE(testing_support::read_file(session.home() / "app" / "display-mode.json").contains("\"mode\":\"window\""));
}

// Standby from the tray without a lock secret: the main window comes up and
// every window hears "app-lock-refused" with the lock's sentence; nothing locks.
TEST_F(DisplayWindow, standby_from_the_tray_without_a_secret_tells_the_windows_it_was_refused) {
  standin::Node node;  // a plain wallet: no pass phrase
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Options options;
  options.script = main_probe(R"js(  const events = window.__SABLEWICK_EVENT__;
  const heard = [];
  window.__SABLEWICK_EVENT__ = (name, payload) => {
    if (name === 'app-lock-refused') heard.push(payload);
    return typeof events === 'function' ? events(name, payload) : undefined;
  };
  document.title = 'PROBE READY';
  (async () => {
    await until(() => heard.length > 0, 1500);
    const lock = (await call('app_lock_state')).value;
    document.title = 'PROBE ' + JSON.stringify({ heard, lock });
  })();
)js");
  options.env = korean_env();
  options.env.push_back("DBUS_SESSION_BUS_ADDRESS=" + watcher.address());
  options.env.push_back("SABLEWICK_TRAY_WAIT_MS=45000");
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(watcher.wait_item(120s)) << "no icon registered\n" << session.err();
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE READY", 300s)) << session.err();
  const auto display = watcher.entry("표시 방식");
  ASSERT_TRUE(display);
  const auto standby = child(*display, "대기화면 켜기");
  ASSERT_TRUE(standby);
  ASSERT_TRUE(watcher.click(standby->id));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  ASSERT_TRUE(seen["heard"].is_array() && !seen["heard"].empty()) << seen.dump() << session.err();
  EXPECT_TRUE(seen["heard"][0].get<std::string>().starts_with("NEEDS_WALLET_PASS:")) << seen.dump();
  EXPECT_EQ(seen["lock"]["locked"], false) << seen.dump();
}

}  // namespace
}  // namespace window_testing
