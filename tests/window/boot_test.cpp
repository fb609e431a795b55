// The boot on a chosen usage mode: the node it starts and, on a shop
// computer, the readiness, survey and advice pages.
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>

#include "common/proc.h"
#include "support/ipfs.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using HostSetupWindow = WindowTest;
using NodeWindow = WindowTest;

// The main window once the program has started its node: waits until the
// page's own node card shows a running node, reads the boot report, then
// waits for the quit dialog that closing the window brings up and quits through it.
const std::string kNodeProbe = quitting_probe(R"js(  (async () => {
    let node = null;
    for (let i = 0; i < 1200; i++) {
      node = await call('node_status');
      const card = document.querySelector('[data-slot="node"] .node-head');
      if (node.ok && card) break;
      await sleep(200);
    }
    let report = null;
    for (let i = 0; i < 100; i++) {
      report = await call('boot_report');
      if (report.ok && !report.value.pending) break;
      await sleep(100);
    }
    const card = document.querySelector('[data-slot="node"]');
    document.title = 'PROBE ' + JSON.stringify({ node, report: report.value, lang: navigator.language,
      running: !!document.querySelector('[data-slot="node"] .node-head .dot[data-level="ok"]') });

)js" + kQuitWhenAsked);

// The usage mode chosen and a node folder of the program's own that puts the
// node on `port`; answers that folder.
fs::path prepare_node_home(const fs::path& home, const std::string& mode, std::uint16_t port) {
  const fs::path node_dir = home / "node";
  fs::create_directories(home / "app");
  fs::create_directories(node_dir);
  testing_support::write_file(home / "app" / "mode.json", Json{{"mode", mode}}.dump());
  testing_support::write_file(home / "app" / "vezav-datadir.txt", node_dir.string());
  testing_support::write_file(node_dir / "vezav.conf", "rpcport=" + std::to_string(port) + "\n");
  return node_dir;
}

// Whatever happens in a test, the node the program started is asked to stop;
// `dir` is read only then, after the program has prepared it.
struct StopNode {
  const fs::path& dir;
  std::uint16_t port;
  ~StopNode() {  // NOLINT(bugprone-exception-escape)
    std::string cookie = testing_support::read_file(dir / ".cookie");
    while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r'))
      cookie.pop_back();
    if (cookie.empty()) return;
    standin::Client client(port, cookie);
    (void)client.post(standin::request_body("stop", Json::array()));
    for (int i = 0; i < 100 && fs::exists(dir / ".cookie"); ++i)
      std::this_thread::sleep_for(50ms);
  }
};

// A chosen usage mode and a node folder of its own on a free port: the
// program's boot sequence starts our stand-in node (shipped beside the
// program) as a daemon, the home page shows it, and the quit flow ends the
// program while the node, a daemon of its own, keeps running.
TEST_F(NodeWindow, starts_the_node_shows_it_running_and_quits_through_the_dialog) {
  // A free port is only free when it is chosen: should another test take it
  // before the node binds it, the program reports the clash, and the test
  // starts again on another port.
  for (int attempt = 1;; ++attempt) {
    const std::uint16_t port = standin::free_port();
    fs::path node_dir;
    Options options;
    options.script = kNodeProbe;
    options.env = korean_env();  // the owner's own language: the pages' source
    options.prepare = [&](const fs::path& home) { node_dir = prepare_node_home(home, "wallet", port); };
    Session session(options);
    ASSERT_TRUE(session.ready());

    // Whatever happens below, the node the program started is asked to stop.
    const StopNode stop_node{node_dir, port};

    Json probe;
    ASSERT_TRUE(session.report(probe, 420s));
    if (attempt < 3 && probe.dump().find("Address already in use") != std::string::npos) continue;
    EXPECT_EQ(probe["node"]["ok"], true) << probe.dump();
    const Json& report = probe["report"];
    ASSERT_TRUE(report["started"].is_array()) << report.dump();
    ASSERT_EQ(report["started"].size(), 1u) << report.dump();
    EXPECT_EQ(report["started"][0]["what"], "노드");
    EXPECT_EQ(probe["running"], true)
        << "the home page's node card does not show a running node: " << probe.dump();

    // The home page with the running node, kept as a build artifact.
    std::this_thread::sleep_for(500ms);
    screenshot(session.display(), "main-window-node.png");

    ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
    EXPECT_TRUE(fs::exists(node_dir / ".cookie")) << "the node runs on after the program";
    return;
  }
}

// The shop's computer after its boot: waits for the boot report, then walks
// the home page (order readiness, set-up checklist, money), the status page
// (service health, machine survey, preparation) and the settings page's
// general pane (sizing advice, easy-setup suggestion, login start), signalling
// each screen for a screenshot, and finally reports what the commands answered.
const std::string kHostProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    for (let i = 0; i < 600; i++) {
      const report = await call('boot_report');
      if (report.ok && !report.value.pending) { seen.report = report.value; break; }
      await sleep(200);
    }
    // IPFS takes a while after the boot has started it, and much longer on a
    // busy machine: the wait ends when it answers, or after four minutes.
    for (const end = Date.now() + 240000; Date.now() < end;) {
      seen.health = (await call('service_health', { phoneOn: false, tunnelOn: false })).value;
      if (seen.health && seen.health.node && seen.health.ipfs) break;
      await sleep(200);
    }
    seen.setup = (await call('shop_setup')).value;
    seen.money = (await call('money_status')).value;
    seen.survey = (await call('inspect_machine')).value;
    document.querySelector('[data-page="home"]').click();
    seen.home = await until(() => document.querySelector('[data-slot="setup"] .setup-headline') &&
                                  document.querySelector('[data-slot="node"] .node-head') &&
                                  document.querySelector('[data-slot="money"] .money-wallet-state') &&
                                  document.querySelector('[data-slot="health"] .dot[data-level="warn"], [data-slot="health"] .dot[data-level="bad"], [data-slot="health"] .dot[data-level="ok"]'));
    await shot('home');
    document.querySelector('.status-row[data-row="node"]').click();
    seen.parts = await until(() => document.querySelector('[data-slot="parts-machine"] .facts') &&
                                   document.querySelector('[data-slot="parts-summary"] .dot'));
    await shot('parts');
    document.querySelector('[data-page="settings"]').click();
    // The advice follows the owner's answer: this computer also does other work.
    await until(() => document.querySelector('#page-settings [data-shop-only="false"]'));
    document.querySelector('#page-settings [data-shop-only="false"]')?.click();
    seen.settings = await until(() => document.querySelector('#page-settings .advice .reason-list') &&
                                      document.querySelector('#page-settings .must-list'));
    document.querySelector('#page-settings [data-group="fit"]')?.scrollIntoView();
    await shot('settings');
    // The node's own settings: the explained options and the presets.
    document.querySelector('.pane-link[data-pane="node"]').click();
    seen.options = await until(() => document.querySelectorAll('#page-settings .conf-row').length === 8 &&
                                     document.querySelectorAll('#page-settings .preset-tile').length === 3);
    document.querySelector('#page-settings [data-group="node-conf"]')?.scrollIntoView();
    await shot('node-settings');
    // The node cards under the status page's node card.
    document.querySelector('.status-row[data-row="node"]').click();
    seen.version = await until(() => (document.querySelector('#page-parts')?.textContent ?? '').includes('v4.8.0-standin'));
    document.querySelector('.part[data-part="node"]')?.scrollIntoView({ block: 'start' });
    await shot('node-cards');
    // The screens whose words an owner meets on the first day: the chain's
    // figures beside a node that has caught up, the keys from the twelve
    // words, the outside connection without its program, and the mining fold.
    const figureNote = (name) =>
      [...document.querySelectorAll('#page-chain .figure')].find((f) => f.querySelector('.figure-name')?.textContent === name)?.querySelector('.figure-note')?.textContent ?? '';
    document.querySelector('[data-page="home"]').click();
    document.querySelector('.node-card [data-goto="chain"]').click();
    await until(() => figureNote('동기화') !== '');
    seen.chain = { synced: figureNote('동기화'), hashrate: figureNote('네트워크 해시레이트') };
    await shot('chain');
    document.querySelector('[data-page="settings"]').click();
    document.querySelector('.pane-link[data-pane="keys"]').click();
    await until(() => document.querySelector('#page-settings .paths-plain'));
    seen.keys = { folded: document.querySelector('#page-settings details.tech-note')?.open === false,
                  plain: !/m\/44|SHA256/.test(document.querySelector('#page-settings [data-group="key-paths"] .paths-plain').textContent) };
    await shot('keys');
    document.querySelector('.pane-link[data-pane="outside"]').click();
    await until(() => document.querySelector('#page-settings .outside-action')?.dataset.kind);
    const how = document.querySelector('#page-settings .outside-how');
    seen.outside = { kind: document.querySelector('#page-settings .outside-action').dataset.kind, how: how.hidden ? '' : how.textContent };
    await shot('outside');
    document.querySelector('.pane-link[data-pane="advanced"]').click();
    document.querySelector('#page-settings .fold-advanced').open = true;
    await until(() => document.querySelector('#mn-detect')?.textContent && document.querySelector('#mn-miners').children.length);
    seen.mining = { detect: document.querySelector('#mn-detect').textContent, notMac: !!document.querySelector('#mn-miners .mn-not-mac'),
                    macRows: document.querySelectorAll('#mn-miners .mac-miner').length,
                    where: document.querySelectorAll('.fold-where [data-goto-pane]').length };
    await shot('advanced');
    // The artist's page says how it differs from the talk profile, and the
    // swap box asks for the asset this fresh wallet does not have.
    document.querySelector('[data-page="artist"]').click();
    seen.artist = await until(() => document.querySelector('#page-artist.on .page-head h1')?.textContent === '내 소개 · 아티스트');
    await shot('artist');
    document.querySelector('[data-page="assets"]').click();
    await until(() => document.querySelector('#swap-make-offer'));
    document.querySelector('#swap-toggle').click();
    document.querySelector('#swap-make-offer').click();
    seen.swap = await until(() => (document.querySelector('.swap-offer-area')?.textContent ?? '').startsWith('팔 자산의 이름을 위 칸에 적어 주세요.'));
    document.querySelector('#swap-make-offer').scrollIntoView({ block: 'center' });
    await shot('swap');
    // The window title carries the probe, and titles are cut short: only the facts.
    const facts = {
      started: (seen.report?.started ?? []).map((p) => p.what),
      health: { state: seen.health?.state, node: seen.health?.node, ipfs: seen.health?.ipfs },
      setup: { next: seen.setup?.next, ready: seen.setup?.ready },
      money: { node: seen.money?.node?.ok, wallet: seen.money?.wallet?.state },
      cores: seen.survey?.cores,
      home: seen.home, parts: seen.parts, settings: seen.settings, options: seen.options, version: seen.version,
      chain: seen.chain, keys: seen.keys, outside: { kind: seen.outside?.kind, names: (seen.outside?.how ?? '').includes('cloudflared') },
      mining: { unknown: (seen.mining?.detect ?? '').includes('알 수 없음'), notMac: seen.mining?.notMac, macRows: seen.mining?.macRows, where: seen.mining?.where },
      artist: seen.artist, swap: seen.swap,
    };
    document.title = 'PROBE ' + JSON.stringify(facts);

)js" + kQuitWhenAsked);

// A shop computer: the boot starts our stand-in node and the real IPFS daemon,
// and the pages show the readiness, the money status, the machine survey and
// the advice that the host's commands answer.
TEST_F(HostSetupWindow, a_shop_computer_shows_its_readiness_survey_advice_and_node_settings) {
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  const std::uint16_t port = standin::free_port();
  const std::uint16_t api = standin::free_port();
  const std::uint16_t gateway = standin::free_port();
  fs::path node_dir;
  Options options;
  options.script = kHostProbe;
  options.screen = "1280x900";
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "SABLEWICK_IPFS_API_PORT=" + std::to_string(api),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(gateway)};
  options.prepare = [&](const fs::path& home) { node_dir = prepare_node_home(home, "shop", port); };
  options.fresh_ipfs = true;  // the first start makes the repository itself
  Session session(options);
  ASSERT_TRUE(session.ready());

  const StopNode stop_node{node_dir, port};

  ASSERT_TRUE(take_shots(session,
                         {"home", "parts", "settings", "node-settings", "node-cards", "chain", "keys", "outside",
                          "advanced", "artist", "swap"},
                         "host-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  // The boot started both parts and says so.
  EXPECT_EQ(seen["started"], Json::parse(R"(["노드","IPFS"])")) << seen.dump();

  // Node and IPFS up, no phone server: customers have nowhere to order yet.
  EXPECT_EQ(seen["health"]["node"], true) << seen.dump();
  EXPECT_EQ(seen["health"]["ipfs"], true) << seen.dump();
  EXPECT_EQ(seen["health"]["state"], "no_orders") << seen.dump();
  // A fresh wallet holds no shop asset: the first step is the asset.
  EXPECT_EQ(seen["setup"]["next"], "asset") << seen.dump();
  EXPECT_EQ(seen["setup"]["ready"], false);
  EXPECT_EQ(seen["money"]["node"], true);
  EXPECT_TRUE(seen["cores"].is_number_unsigned()) << seen.dump();

  EXPECT_EQ(seen["home"], true) << "the home page's shop cards did not fill";
  EXPECT_EQ(seen["parts"], true) << "the status page's survey did not fill";
  EXPECT_EQ(seen["settings"], true) << "the settings page's advice did not fill";
  EXPECT_EQ(seen["options"], true) << "the node settings did not show eight options and three presets";
  EXPECT_EQ(seen["version"], true) << "the status page did not show the node's version";

  // A node that has caught up is not asked to catch up before its figures show.
  EXPECT_EQ(seen["chain"]["synced"], "다 따라잡았어요") << seen.dump();
  EXPECT_NE(seen["chain"]["hashrate"], "노드가 따라잡은 뒤에 보여요") << seen.dump();
  // The keys say in words what they are; the derivation table stays folded.
  EXPECT_EQ(seen["keys"], Json::parse(R"({"folded":true,"plain":true})")) << seen.dump();
  // Without cloudflared the panel names the program and how to get it.
  EXPECT_EQ(seen["outside"], Json::parse(R"({"kind":"install","names":true})")) << seen.dump();
  // No chip is called 알 수 없음, this Linux computer is offered no miners
  // for macOS and told where its miner comes from, and the fold points to the
  // AI keys and the node settings.
  EXPECT_EQ(seen["mining"], Json::parse(R"({"unknown":false,"notMac":true,"macRows":0,"where":2})"))
      << seen.dump();
  EXPECT_EQ(seen["artist"], true) << "the artist's page is not titled apart from the talk profile";
  EXPECT_EQ(seen["swap"], true) << "making an offer without an asset said nothing";

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
