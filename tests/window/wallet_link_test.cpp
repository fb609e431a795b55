// The phone wallet link in the real main window: its card in the settings
// pane "내 이름과 열쇠", and the main window's urgency hint, which the page
// raises when a phone's request arrives while the window is hidden.
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

// The card before any link, then the hint on the hidden window: raised by
// the page's request and taken down again.
const std::string kAttentionProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const $ = (sel) => document.querySelector(sel);
    document.querySelector('[data-page="settings"]').click();
    seen.card = await until(() => $('#wallet-link'));
    $('#page-settings .pane-link[data-pane="keys"]').click();
    $('#wallet-link').scrollIntoView({ block: 'start' });
    seen.makeOff = $('#wl-make').disabled;
    seen.hint = text('.wl-hint');
    $('#wl-consent').click();
    seen.makeOn = !$('#wl-make').disabled;
    seen.hintHidden = $('.wl-hint').hidden;
    seen.links = text('#wl-links');
    seen.rowHidden = $('.status-row[data-row="phone"]').hidden;
    // The pane's other groups fill in first and push the card down.
    await sleep(2000);
    $('#wallet-link').scrollIntoView({ block: 'start' });
    await shot('wallet-link-card');
    seen.hide = (await call('zibo_hide_main')).ok;
    seen.hidden = await until(() => document.visibilityState === 'hidden', 100);
    seen.raise = (await call('window_attention', { critical: true })).ok;
    document.title = 'RAISED';
    await until(() => document.visibilityState === 'visible', 900);
    seen.lower = (await call('window_attention', { critical: false })).ok;
    seen.shownAgain = document.visibilityState === 'visible';
    // Titles set in quick turn reach the program as the last one only.
    document.title = 'LOWERED';
    await sleep(1500);
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// The X window id of the main window, hidden or shown ("" when none): with
// no window manager the program's windows are the root's children.
std::string main_window_id(const std::string& display) {
  const auto tree = proc::run({"xwininfo", "-display", display, "-root", "-children"});
  if (!tree) return "";
  std::smatch m;
  // The tray's icon window bears the same name, under the class "sablewick".
  static const std::regex line(R"re((0x[0-9a-f]+) "Sablewick Desktop": \("sablewick" "Sablewick"\))re");
  return std::regex_search(tree->out, m, line) ? m[1].str() : "";
}

// Whether xprop sees the urgency hint on that window.
bool urgent(const std::string& display, const std::string& id) {
  const auto hints = proc::run({"xprop", "-display", display, "-id", id, "WM_HINTS"});
  return hints && hints->out.contains("urgency hint bit is set");
}

using WalletLinkWindow = WindowTest;

TEST_F(WalletLinkWindow, the_card_waits_for_consent_and_the_hidden_window_carries_the_urgency_hint) {
  if (!proc::find_in_path("xprop") || !proc::find_in_path("xwininfo")) GTEST_SKIP() << "xprop and xwininfo are needed";
  Options options;
  options.script = kAttentionProbe;
  options.env = desk_env();
  options.prepare = [](const fs::path& home) { make_app(home, "wallet"); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"wallet-link-card"}, ""));
  ASSERT_TRUE(session.wait_for("sablewick: main title RAISED", 300s)) << session.err();
  const std::string id = main_window_id(session.display());
  ASSERT_FALSE(id.empty()) << "no main window on the display";
  bool raised = false;
  for (int i = 0; i < 50 && !raised; ++i) {
    raised = urgent(session.display(), id);
    if (!raised) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(raised) << "the hidden main window does not carry the urgency hint";

  // A second start brings the window back, as the owner would; the page
  // then takes the hint down.
  Options again = options;
  again.display = session.display();
  again.home = session.home();
  Session second(again);
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.wait_exit(120s), 0) << second.err();
  ASSERT_TRUE(session.wait_for("sablewick: main title LOWERED", 300s)) << session.err();
  bool lowered = false;
  for (int i = 0; i < 50 && !lowered; ++i) {
    lowered = !urgent(session.display(), id);
    if (!lowered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(lowered) << "the urgency hint stayed up";

  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["makeOff"], true) << "the QR button was on before the consent box was ticked";
  EXPECT_EQ(seen["hint"], "체크하면 「연결 QR 만들기」 단추가 켜져요.");
  EXPECT_EQ(seen["makeOn"], true);
  EXPECT_EQ(seen["hintHidden"], true);
  EXPECT_EQ(seen["links"], "아직 연결된 폰이 없어요.");
  EXPECT_EQ(seen["rowHidden"], true);
  EXPECT_EQ(seen["hide"], true) << seen.dump();
  EXPECT_EQ(seen["hidden"], true) << seen.dump();
  EXPECT_EQ(seen["raise"], true) << seen.dump();
  EXPECT_EQ(seen["lower"], true) << seen.dump();
  EXPECT_EQ(seen["shownAgain"], true) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
