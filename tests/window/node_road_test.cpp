// The road after the owner puts a pass phrase on the wallet: the node takes it
// and ends itself, as the real node does; the window shows the node gone in
// Korean (no file of the machine named), the wallet file card among them,
// offers a start on the sidebar's node row, on the status page's node card and
// in the wallet card's warning box; the start from the sidebar's row brings the
// node back, the warning box gives way, and the wallet now asks for its pass
// phrase, which the lock card's button now changes.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using NodeRoadWindow = WindowTest;

constexpr const char* kPass = "가게 지갑 암호 2026";
constexpr const char* kNodeOff =
    "레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.";

std::string road_probe() {
  std::string body = R"js(  (async () => {
    const seen = {};
    const headDot = () => document.querySelector('.status-head .dot');
    const lock = () => document.querySelector('[data-card="lock"]');
    const inLock = (sel) => lock()?.querySelector(sel)?.textContent ?? '';

    document.querySelector('[data-page="wallet"]').click();
    seen.plain = await until(() => inLock('.badge') === '암호가 걸려 있지 않아요');
    lock().querySelector('.setting-actions .primary-btn').click();
    seen.dialog = await until(() => document.querySelector('.pass-dialog .pass-form'));
    const form = document.querySelector('.pass-dialog .pass-form');
    for (const input of form.querySelectorAll('input[type="password"]')) input.value = PASS;
    form.querySelector('input[type="text"]').value = form.querySelector('.pass-sentence').textContent;
    form.dispatchEvent(new Event('input', { bubbles: true }));
    form.querySelector('button[type="submit"]').click();
    seen.warned = await until(() => lock()?.querySelector('.pass-result .pass-start'));
    seen.head = inLock('.pass-result-head');
    seen.says = inLock('.pass-result');

    // The node ended itself: the shared reading fails, the dots turn red and
    // offer the start, and the cards say so in Korean.
    seen.gone = await until(() => headDot()?.dataset.level === 'bad', 600);
    seen.dotTitle = headDot()?.title ?? '';
    seen.dotRow = text('.status-row[data-row="node"] .row-state');
    lock().scrollIntoView({ block: 'center' });
    await shot('encrypted');
    // The wallet file card follows the node away.
    const file = '[data-card="wallet-file"]';
    const fileRows = () => [...document.querySelectorAll(file + ' .wf-row')].map((r) => r.textContent);
    seen.fileOff = await until(() => fileRows()[0]?.startsWith('노드꺼져 있어요'), 300);
    document.querySelector(file)?.scrollIntoView({ block: 'center' });
    await shot('file-off');

    document.querySelector('[data-page="home"]').click();
    // Both cards: one read while the node was still answering shows the
    // failure at the page's next reading.
    seen.homeOff = await until(() => text('[data-slot="balance"]').includes('레이븐 노드') && text('[data-slot="recent"]').includes('레이븐 노드'));
    seen.homeSays = text('[data-slot="balance"]') + ' | ' + text('[data-slot="recent"]');
    await shot('home-off');

    // Another service row opens the status page (the node's starts the node).
    document.querySelector('.status-row[data-row="relay"] .row-name').click();
    const shown = () => [...document.querySelectorAll('.part[data-part="node"] .node-actions button')].filter((b) => !b.hidden).map((b) => b.textContent);
    seen.statusOffers = await until(() => shown().length === 1 && shown()[0] === '노드 켜기' && text('.part[data-part="node"] [data-slot="parts-node"]').includes('레이븐 노드'));
    seen.statusButtons = shown();
    seen.statusSays = text('.part[data-part="node"] [data-slot="parts-node"]');
    await shot('status-off');

    document.querySelector('[data-page="wallet"]').click();
    await sleep(300);
    // The node row's words, not its dot: the whole row starts the node.
    document.querySelector('.status-row[data-row="node"] .row-name').click();
    seen.back = await until(() => inLock('.pass-start-note').includes('방금 만든 암호'), 900);
    seen.startNote = inLock('.pass-start-note');
    seen.locked = await until(() => inLock('.badge') === '잠겨 있어요');
    seen.lockLine = inLock('.lock-line');
    seen.warnGone = lock()?.querySelector('.notice.warn') == null && lock()?.querySelector('.pass-start') == null;
    seen.passButton = lock()?.querySelector('.setting-actions .primary-btn')?.textContent ?? '';
    seen.fileOn = await until(() => fileRows()[0] === '노드켜져 있어요' && fileRows()[1] === '지갑 암호걸려 있어요', 300);
    seen.dotAfter = headDot()?.dataset.level ?? '';
    lock().scrollIntoView({ block: 'start' });
    await shot('started');

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked;
  const std::string mark = "PASS";
  body.replace(body.find(mark), mark.size(), Json(kPass).dump());
  return quitting_probe(body);
}

TEST_F(NodeRoadWindow, a_pass_phrase_ends_the_node_and_the_owner_starts_it_again_where_they_are) {
  standin::Node node;
  Options options;
  options.script = road_probe();
  options.env = korean_env();
  options.prepare = [&](const fs::path& home) {
    make_app(home, "wallet", node);
    // The program finds its node in the owner's own programs folder, as on a
    // machine with Ravencoin installed; run from the session's home, the node
    // it starts ends with the session.
    install_node_program(home);
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"encrypted", "file-off", "home-off", "status-off", "started"}, "node-road-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  // The node the test started took the pass phrase and ended itself.
  EXPECT_TRUE(node.wait_exit(std::chrono::seconds(5)).has_value());
  // The one the owner started answers on the same folder, encrypted and locked.
  const std::string cookie = testing_support::read_file(node.datadir() / ".cookie");
  standin::Client client(node.port(), cookie);
  const auto info = client.post(standin::request_body("getwalletinfo", Json::array()));
  ASSERT_TRUE(info.complete) << info.error;
  EXPECT_EQ(Json::parse(info.body)["result"]["unlocked_until"], 0) << info.body;

  EXPECT_EQ(seen["plain"], true) << seen.dump();
  EXPECT_EQ(seen["dialog"], true) << seen.dump();
  EXPECT_EQ(seen["warned"], true) << seen.dump();
  EXPECT_EQ(seen["head"], "암호를 걸었습니다. 서버가 꺼졌습니다.") << seen.dump();
  EXPECT_NE(seen["says"].get<std::string>().find("레이븐 서버를 다시 켜야 가게가 다시 돕니다."), std::string::npos);
  EXPECT_EQ(seen["gone"], true) << seen.dump();
  EXPECT_EQ(seen["dotTitle"], "노드가 꺼져 있으면 눌러서 켜요") << seen.dump();
  EXPECT_EQ(seen["dotRow"], "점을 눌러 켜 주세요") << seen.dump();
  // The failure the owner reads: Korean, what to do, and no path of the machine.
  EXPECT_EQ(seen["homeOff"], true) << seen.dump();
  const std::string home_says = seen.value("homeSays", "");
  // Both cards, the balance and the recent transactions.
  const auto first = home_says.find(kNodeOff);
  ASSERT_NE(first, std::string::npos) << home_says;
  EXPECT_NE(home_says.find(kNodeOff, home_says.find(" | ")), std::string::npos) << home_says;
  EXPECT_EQ(home_says.find(".cookie"), std::string::npos) << home_says;
  EXPECT_EQ(home_says.find("Could not"), std::string::npos) << home_says;
  EXPECT_EQ(seen["statusOffers"], true) << seen.dump();
  EXPECT_EQ(seen["statusButtons"], Json::array({"노드 켜기"})) << seen.dump();
  EXPECT_EQ(seen["statusSays"].get<std::string>().find(node.datadir().string()), std::string::npos);
  EXPECT_EQ(seen["back"], true) << seen.dump();
  EXPECT_EQ(seen["startNote"],
            "노드가 다시 켜졌어요. 이제 지갑이 잠겨 있어요 — 보내거나 서명할 때 방금 만든 암호를 넣어 주세요.")
      << seen.dump();
  EXPECT_EQ(seen["locked"], true) << seen.dump();
  EXPECT_EQ(seen["lockLine"], "보내거나 서명할 때만 암호를 넣어 잠깐 열어요.") << seen.dump();
  EXPECT_EQ(seen["fileOff"], true) << seen.dump();
  EXPECT_EQ(seen["warnGone"], true) << seen.dump();
  EXPECT_EQ(seen["passButton"], "암호 바꾸기") << seen.dump();
  EXPECT_EQ(seen["fileOn"], true) << seen.dump();
  EXPECT_NE(seen["dotAfter"], "bad") << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// The node folder card after the owner picks another folder while the node
// the program started runs on: the card shows the chosen folder, and says
// which one the running node still uses and when the choice takes hold.
std::string folder_probe() {
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const headDot = () => document.querySelector('.status-head .dot');
    const card = () => document.querySelector('.folder-body');
    const badges = () => [...(card()?.querySelectorAll('.folder-now .badge') ?? [])].map((b) => b.textContent);

    seen.nodeUp = await until(() => headDot()?.dataset.level !== 'bad' && headDot()?.dataset.level !== 'unknown', 900);
    document.querySelector('[data-page="settings"]').click();
    document.querySelector('.pane-link[data-pane="general"]').click();
    seen.card = await until(() => card()?.querySelector('.folder-now .folder-path'));
    seen.before = text('.folder-body .folder-path');
    seen.beforeBadges = badges();
    seen.noNotice = card()?.querySelector('.folder-elsewhere') == null;
    card().scrollIntoView({ block: 'center' });
    await shot('folder-running');

    const choose = [...card().querySelectorAll('.candidate')].find((li) => li.textContent.includes('.raven'))?.querySelector('button');
    seen.offered = choose?.textContent ?? '';
    choose?.click();
    seen.chosen = await until(() => text('.folder-body .folder-path').endsWith('/.raven'));
    seen.after = text('.folder-body .folder-path');
    seen.notice = text('.folder-body .folder-elsewhere');
    seen.afterBadges = badges();
    seen.runningRow = [...card().querySelectorAll('.candidate')].map((li) => li.textContent);
    card().scrollIntoView({ block: 'center' });
    await shot('folder-elsewhere');

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

TEST_F(NodeRoadWindow, a_folder_chosen_while_the_node_runs_names_the_folder_the_node_still_uses) {
  standin::Node node;
  node.rpc("stop");
  ASSERT_TRUE(node.wait_exit(std::chrono::seconds(20)).has_value());
  testing_support::TempDir home;
  Options options;
  options.script = folder_probe();
  options.env = korean_env();
  options.home = home.path();
  options.prepare = [&](const fs::path& at) {
    make_app(at, "wallet", node);
    // ravend's own folder holds a wallet too; nobody listens on its port.
    const fs::path raven = at / ".raven";
    fs::create_directories(raven);
    testing_support::write_file(raven / "wallet.dat", "w");
    testing_support::write_file(raven / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()) + "\n");
    // The program starts its node from the owner's programs folder; run from
    // the session's home, it ends with the session.
    install_node_program(at);
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"folder-running", "folder-elsewhere"}, "node-road-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["nodeUp"], true) << seen.dump();
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["before"], node.datadir().string()) << seen.dump();
  EXPECT_EQ(seen["beforeBadges"], Json::array({"직접 고른 폴더", "지갑 있음", "노드가 쓰는 중", "체인 자료 없음"})) << seen.dump();
  EXPECT_EQ(seen["noNotice"], true) << seen.dump();
  EXPECT_EQ(seen["offered"], "이 폴더 쓰기") << seen.dump();
  EXPECT_EQ(seen["chosen"], true) << seen.dump();
  EXPECT_EQ(seen["after"], (home.path() / ".raven").string()) << seen.dump();
  EXPECT_EQ(seen["notice"], "지금 켜져 있는 노드는 다른 폴더(" + node.datadir().string() +
                                ")를 쓰고 있어요. 노드를 껐다 켜면 위 폴더를 써요.")
      << seen.dump();
  EXPECT_EQ(seen["afterBadges"], Json::array({"직접 고른 폴더", "지갑 있음", "체인 자료 없음"})) << seen.dump();
}

// "노드 껐다 켜기" on the status page: the node the program started runs on its
// own, so the restart asks it to stop, waits for it, and starts it again; the
// card says it restarted only then.
std::string restart_probe() {
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const headDot = () => document.querySelector('.status-head .dot');
    const nodeButtons = () => [...document.querySelectorAll('.part[data-part="node"] .node-actions button')].filter((b) => !b.hidden);
    const yes = () => [...document.querySelectorAll('.modal:not([hidden]) .modal-panel.confirm .modal-actions button')].at(-1);

    seen.nodeUp = await until(() => headDot()?.dataset.level !== 'bad' && headDot()?.dataset.level !== 'unknown', 900);
    document.querySelector('.status-row[data-row="relay"] .row-name').click();
    const restart = () => nodeButtons().find((b) => b.textContent === '노드 껐다 켜기');
    seen.offered = await until(() => restart());
    restart().click();
    seen.asked = await until(() => yes());
    seen.question = yes()?.closest('.modal-panel')?.querySelector('.modal-title')?.textContent ?? '';
    yes().click();
    // A short disk asks once more before the start.
    seen.done = await until(() => {
      if (yes()) yes().click();
      return text('.node-actions-note') === '다시 켰습니다' || document.querySelector('.node-actions-note .error') != null;
    }, 1200);
    seen.says = text('.node-actions-note');
    seen.upAgain = await until(() => headDot()?.dataset.level !== 'bad' && headDot()?.dataset.level !== 'unknown', 900);
    document.querySelector('.part[data-part="node"]').scrollIntoView({ block: 'center' });
    await shot('restarted');

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

TEST_F(NodeRoadWindow, the_status_pages_restart_stops_the_running_node_and_starts_it_again) {
  standin::Node node;
  node.rpc("stop");
  ASSERT_TRUE(node.wait_exit(std::chrono::seconds(20)).has_value());
  Options options;
  options.script = restart_probe();
  options.env = korean_env();
  options.prepare = [&](const fs::path& at) {
    make_app(at, "wallet", node);
    // Run from the session's home, the node the program starts ends with the session.
    install_node_program(at);
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"restarted"}, "node-road-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // The test's own start, the program's at its start, and the restart's.
  const std::string log = testing_support::read_file(node.datadir() / "debug.log");
  int starts = 0;
  for (auto at = log.find("Command line: "); at != std::string::npos; at = log.find("Command line: ", at + 1))
    ++starts;
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["nodeUp"], true) << seen.dump();
  EXPECT_EQ(seen["offered"], true) << seen.dump();
  EXPECT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["question"], "노드를 다시 시작할까요?") << seen.dump();
  EXPECT_EQ(seen["done"], true) << seen.dump();
  EXPECT_EQ(seen["says"], "다시 켰습니다") << seen.dump();
  EXPECT_EQ(seen["upAgain"], true) << seen.dump();
  EXPECT_EQ(starts, 3) << log;
}

}  // namespace
}  // namespace window_testing
