// The mini window as the program shows it at start when it was open: placed
// from its saved settings, sized from them, and drawing the first snapshot.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using MiniShownWindow = WindowTest;

// In the mini window only: once the page has drawn a snapshot, report what it
// shows, then ask for the screenshot.
constexpr const char* kMiniProbe = R"js((function probe() {
  if (window.__SABLEWICK_WINDOW__ !== 'mini') return;
  const q = (id) => document.getElementById(id);
  const headline = q('headline');
  if (!headline || headline.textContent === '…') return setTimeout(probe, 100);
  setTimeout(() => {
    document.title = 'PROBE ' + JSON.stringify({
      size: q('mini').dataset.size, headline: headline.textContent, node: q('node').textContent,
      lock: q('lockline').textContent, readonly: q('readonly').textContent,
      mask: q('mask').getAttribute('aria-pressed'), extraShown: q('extra').offsetParent !== null,
      inner: [innerWidth, innerHeight] });
    setTimeout(() => { document.title = 'SHOT mini'; }, 300);
  }, 500);
})();)js";

TEST_F(MiniShownWindow, reopens_where_it_was_and_draws_the_snapshot) {
  Options options;
  options.script = kMiniProbe;
  options.env = korean_env();
  options.prepare = [](const fs::path& home) {
    const fs::path app = make_app(home, "wallet");
    testing_support::write_file(app / "mini-window.json", R"({"size":"l","mask":false,"open":true,"x":600,"y":300})");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: mini title PROBE {", 300s)) << session.err();
  const auto seen = session.probe("mini");
  ASSERT_TRUE(seen) << session.err();
  EXPECT_EQ((*seen)["size"], "l");
  EXPECT_EQ((*seen)["inner"], Json::array({360, 260}));
  // No node answers here yet: the snapshot says it is still looking.
  EXPECT_EQ((*seen)["headline"], "잔액 확인 중");
  EXPECT_EQ((*seen)["readonly"], "읽기 전용 · 보내기는 큰 화면에서");
  EXPECT_EQ((*seen)["mask"], "false");
  EXPECT_EQ((*seen)["extraShown"], true);
  ASSERT_TRUE(session.wait_for("sablewick: mini title SHOT mini", 60s)) << session.err();
  std::this_thread::sleep_for(700ms);
  screenshot(session.display(), "mini-window-l.png");

  // Showing stored where the window went, and that it is open.
  const Json stored = Json::parse(testing_support::read_file(session.home() / "app" / "mini-window.json"));
  EXPECT_EQ(stored["open"], true);
  EXPECT_EQ(stored["x"], 600);
  EXPECT_EQ(stored["y"], 300);
  EXPECT_EQ(stored["size"], "l");
}

}  // namespace
}  // namespace window_testing
