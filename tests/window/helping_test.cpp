#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using HelpingWindow = WindowTest;

// The button's disabled state is read in the same turn as the click, so the page must disable it
// at once and not after a first reply. A missing button gives null for busy and false for enabled,
// so neither check can pass by accident. The text breaks off inside its async function; the piece
// appended at the end completes it.
const std::string kHelpingProbe = quitting_probe(R"js(  (async () => {
    const seen = {};

    seen.link = await until(() => document.querySelector('[data-page="helping"]') && !document.querySelector('[data-page="helping"]').hidden);
    document.querySelector('[data-page="helping"]')?.click();
    seen.card = await until(() => document.querySelector('#page-helping .help-card .help-round'));
    seen.title = text('#page-helping .help-card h2');
    seen.button = text('#page-helping .help-round');
    document.querySelector('#page-helping .help-round')?.click();
    seen.busy = document.querySelector('#page-helping .help-round')?.disabled ?? null;
    seen.done = await until(() => text('#page-helping .help-message').startsWith('가게 '));
    seen.line = text('#page-helping .help-message');
    seen.enabled = !(document.querySelector('#page-helping .help-round')?.disabled ?? true);
    await shot('helping');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(HelpingWindow, the_help_page_runs_one_pass_and_shows_its_counts) {
  standin::Node node;
  // Two assets are set up, one with a file hash and one without.
  node.rpc(
      "standin_set",
      Json::array({Json{
          {"assets",
           {{"SHOP.ART", {{"amount", 1}, {"ipfs_hash", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"}}},
            {"SW.S.NOFILE", {{"amount", 1}}}}}}}));

  Options options;
  options.script = kHelpingProbe;
  // The file store is off and no source answers: nothing leaves this computer.
  const std::string nowhere = "https://127.0.0.1:" + std::to_string(standin::free_port());
  // Each gateway setting gets the same dead address, and the relay gets a port of its own, so a
  // fetch has to fail here instead of reaching a public service.
  options.env =
      desk_env({"SABLEWICK_HELP_GATEWAY_MAKER=" + nowhere, "SABLEWICK_HELP_GATEWAY_PUBLIC1=" + nowhere,
                "SABLEWICK_HELP_GATEWAY_PUBLIC2=" + nowhere,
                "SABLEWICK_NOSTR_RELAYS=ws://127.0.0.1:" + std::to_string(standin::free_port()) + "/"});
  options.prepare = [&](const fs::path& home) { const fs::path app = make_app(home, "help", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"helping"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["link"], true) << seen.dump();
  EXPECT_EQ(seen["title"], "가게 사진 대신 들어 주기") << seen.dump();
  EXPECT_EQ(seen["button"], "지금 한 바퀴 돕기") << seen.dump();
  EXPECT_EQ(seen["busy"], true) << seen.dump();
  // The pass must end normally although nothing could be fetched: one shop, no pieces received,
  // one shop without a picture.
  EXPECT_EQ(seen["line"], "가게 1곳 · 받은 조각 0개 · 사진 없는 가게 1곳") << seen.dump();
  EXPECT_EQ(seen["enabled"], true) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
