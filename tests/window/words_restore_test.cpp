#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using WordsRestoreWindow = WindowTest;

// The words of the wallet being brought back (a published test phrase).
constexpr const char* kWords = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Three words in a row that only the phrase holds, looked for in what the
// program wrote.
constexpr const char* kTellTale = "sausage worth useful";

// The owner opens 백업과 복구, types the words into the restore dialog,
// compares the addresses, restores, searches for the old transactions while
// watching the progress (closing and reopening the dialog halfway), and
// finishes; then opens the 「문제 알리기」 sheet.
std::string restore_dialog_probe() {
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const modal = () => document.querySelector('.modal-panel.words-restore');
    const button = (label) => [...(modal()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);
    const title = () => modal()?.querySelector('.wr-stage-title')?.textContent ?? '';
    const note = () => modal()?.querySelector('.wr-note')?.textContent ?? '';
    // A step that cannot go on ends the probe with what it saw, at once.
    try {
    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="backup"]')?.click();
      return document.querySelector('#rs-words')?.offsetParent != null;
    });
    document.querySelector('#rs-words').click();
    seen.dialog = await until(() => modal()?.querySelector('.wr-words'));
    type('.wr-words', )js" + Json(kWords).dump() + R"js();
    seen.count = text('.wr-count');
    await shot('words');
    modal().querySelector('.wr-form').requestSubmit();
    seen.cleared = [...modal().querySelectorAll('textarea, input')].every((el) => el.value === '');
    seen.compared = await until(() => modal()?.querySelector('.wr-receive li') || note());
    seen.preflightNote = note();
    modal().querySelector('.wr-all')?.click();
    const receive = [...modal().querySelectorAll('.wr-receive li:not([hidden])')].map((li) => li.textContent);
    const change = [...modal().querySelectorAll('.wr-change li:not([hidden])')].map((li) => li.textContent);
    seen.firstReceive = receive[0] ?? '';
    seen.shown = [receive.length, change.length];
    seen.distinct = new Set([...receive, ...change]).size;
    seen.planKept = modal().querySelectorAll('.wr-plan li')[1]?.textContent ?? '';
    seen.proofField = modal().querySelector('.wr-proof') != null;
    modal().querySelector('.wr-receive').scrollIntoView({ block: 'start' });
    await shot('compare');

    const before = await call('wallet_balance', {});
    seen.balanceBefore = before.ok ? before.value.confirmed : before.value;
    button('이 단어로 되살리기').click();
    seen.working = await until(() => modal()?.dataset.view === 'working', 50);
    await shot('working');
    seen.checked = await until(() => title() === '새 지갑이 맞습니다' || note(), 1500);
    seen.checkedTitle = title();
    seen.startNote = note();
    seen.stageButtons = [...modal().querySelectorAll('.wr-actions button')].map((b) => b.textContent + (b.disabled ? ' (꺼짐)' : ''));
    await shot('checked');
    const restored = await call('wallet_balance', {});
    seen.balanceRestored = restored.ok ? restored.value.confirmed : restored.value;

    button('지금 찾기').click();
    seen.rescanning = await until(() => modal()?.querySelector('.wr-percent') || note(), 300);
    seen.rescanNote = note();
    const percents = new Set();
    const watch = () => {
      const p = modal()?.querySelector('.wr-percent')?.textContent;
      if (p) percents.add(p);
    };
    seen.moving = await until(() => (watch(), percents.size >= 2), 300);
    await shot('rescanning');
    // Closed and opened again, the dialog finds the search where it is.
    button('창 닫기').click();
    await sleep(300);
    seen.closedMidway = modal() == null;
    document.querySelector('#rs-words').click();
    seen.resumed = await until(() => title() === '옛 거래를 찾는 중…' || title() === '옛 거래를 모두 찾았습니다', 100);
    seen.rescanned = await until(() => (watch(), title() === '옛 거래를 모두 찾았습니다'), 600);
    seen.percents = percents.size;
    seen.needsPass = modal()?.querySelector('.wr-needs-pass p')?.textContent ?? '';
    await shot('rescanned');
    const after = await call('wallet_balance', {});
    seen.balanceAfter = after.ok ? after.value.confirmed : after.value;

    button('마치기').click();
    seen.finished = await until(() => title() === '되살리기를 마쳤습니다' || note(), 300);
    seen.finishNote = note();
    await shot('finished');
    const status = await call('words_restore_status', {});
    seen.stage = status.ok ? status.value.stage : status.value;
    button('창 닫기').click();

    document.querySelector('.report-open').click();
    seen.report = await until(() => {
      const n = document.querySelector('.report-sheet .report-log-note')?.textContent ?? '';
      return n !== '' && n !== '노드 기록을 읽는 중…';
    });
    seen.reportNote = text('.report-sheet .report-log-note');
    await shot('report');
    [...document.querySelectorAll('.report-sheet button')].find((b) => b.textContent === '그만두기')?.click();

    // The version in the sidebar asks for a newer release; nothing answers here.
    document.querySelector('.version-line').click();
    seen.updated = await until(() => text('.update-line .update-text') !== '' && text('.update-line .update-text') !== '새 판을 확인하는 중…', 300);
    seen.updateLine = text('.update-line .update-text');
    await shot('update');
    } catch (err) {
      seen.failed = String(err?.stack ?? err);
    }
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// Keeps each screen the probe names in turn; a probe that reported before
// naming them all, or a main page that died, ends the wait at once.
::testing::AssertionResult keep_screens(Session& session, std::initializer_list<const char*> screens) {
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  for (const char* screen : screens) {
    const std::string wanted = std::string("sablewick: main title SHOT ") + screen;
    for (;;) {
      const std::string err = session.err();
      if (err.contains(wanted)) break;
      if (err.contains("sablewick: main title PROBE "))
        return ::testing::AssertionFailure() << "the probe reported before screen " << screen << ":\n"
                                             << err.substr(err.rfind("sablewick: main title PROBE "));
      if (!session.page_death().empty() || std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "no screen " << screen << " " << session.page_death();
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string("words-restore-") + screen + ".png");
  }
  return ::testing::AssertionSuccess();
}

// Whether any file under `root` holds `needle`.
bool some_file_holds(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->file_size(ec) > 64u * 1024 * 1024) continue;
    if (testing_support::read_file(it->path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(WordsRestoreWindow, the_dialog_restores_the_wallet_from_its_words_and_finds_its_old_coins) {
  // The addresses of the words as the stand-in's own wallet code makes them.
  standin::Node oracle(standin::Node::Options{.regtest = true});
  oracle.rpc("standin_wallet", Json::array({kWords, ""}));
  const std::string first_receive = oracle.rpc("getnewaddress").get<std::string>();

  // The shop's node, whose wallet is not that of the words; the words'
  // wallet was paid long ago. The search takes a few seconds, so its
  // progress can be watched.
  standin::Node node(standin::Node::Options{.regtest = true, .conf_extra = "standinrescanms=15000\n"});
  node.rpc("standin_mine", Json{{"blocks", 40}});
  node.rpc("standin_pay", Json{{"address", first_receive}, {"amount", 12.5}, {"confirmations", 3}});

  Options options;
  options.script = restore_dialog_probe();
  options.env = desk_env({"SABLEWICK_UPDATE_URL=http://127.0.0.1:" + std::to_string(standin::free_port())});
  // The program runs the node shipped beside it from its own folder, where
  // the session ends what is left running.
  options.prepare = [&](const fs::path& at) { make_app(at, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(keep_screens(session, {"words", "compare", "working", "checked", "rescanning", "rescanned", "finished", "report", "update"}));
  Json seen;
  ASSERT_TRUE(session.report(seen, 600s));
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_FALSE(seen.contains("failed")) << seen.dump();
  EXPECT_EQ(seen["pane"], true) << seen.dump();
  EXPECT_EQ(seen["dialog"], true) << seen.dump();
  EXPECT_EQ(seen["count"], "12개 단어") << seen.dump();
  EXPECT_EQ(seen["cleared"], true) << seen.dump();
  ASSERT_EQ(seen["compared"], true) << seen.dump();
  // Twenty of each once all are shown; change addresses are a branch of
  // their own, none of them a receive address.
  EXPECT_EQ(seen["shown"], Json::array({20, 20})) << seen.dump();
  EXPECT_EQ(seen["distinct"], 40) << seen.dump();
  EXPECT_EQ(seen["firstReceive"], first_receive) << seen.dump();
  // The stand-in's wallet has no pass phrase and no backup pass phrase is set.
  EXPECT_EQ(seen["proofField"], false) << seen.dump();
  EXPECT_EQ(seen["planKept"], "지금 지갑(wallet.dat)은 지우지 않고 옆에 남겨 둡니다. 마치기 전에는 언제든 옛 지갑으로 되돌릴 수 있어요.")
      << seen.dump();

  EXPECT_EQ(seen["working"], true) << seen.dump();
  ASSERT_EQ(seen["checkedTitle"], "새 지갑이 맞습니다") << seen.dump();
  EXPECT_EQ(seen["startNote"], "") << seen.dump();
  EXPECT_EQ(seen["stageButtons"], Json::array({"창 닫기", "지금 찾기", "옛 지갑으로 되돌리기", "마치기"})) << seen.dump();
  // Born at the tip, the words' wallet does not see its old coins before the search.
  EXPECT_EQ(seen["balanceRestored"], 0.0) << seen.dump();

  EXPECT_EQ(seen["rescanning"], true) << seen.dump();
  EXPECT_EQ(seen["rescanNote"], "") << seen.dump();
  EXPECT_EQ(seen["moving"], true) << seen.dump();
  EXPECT_EQ(seen["closedMidway"], true) << seen.dump();
  EXPECT_EQ(seen["resumed"], true) << seen.dump();
  EXPECT_EQ(seen["rescanned"], true) << seen.dump();
  EXPECT_EQ(seen["balanceAfter"], 12.5) << seen.dump();
  EXPECT_EQ(seen["needsPass"],
            "되살린 지갑에는 아직 암호가 없습니다. 이 컴퓨터를 쓰는 누구나 돈을 보낼 수 있어요. 지갑 화면의 「지갑 "
            "잠금」 카드에서 암호를 걸어 주세요.")
      << seen.dump();

  EXPECT_EQ(seen["finished"], true) << seen.dump();
  EXPECT_EQ(seen["finishNote"], "") << seen.dump();
  EXPECT_EQ(seen["stage"], "closed") << seen.dump();
  // Once closed, the node log may be shown again.
  EXPECT_EQ(seen["report"], true) << seen.dump();
  EXPECT_NE(seen["reportNote"], "복구 단어로 지갑을 되살리는 중이라 노드 기록은 보이지도 보내지도 않아요.") << seen.dump();

  EXPECT_EQ(seen["updated"], true) << seen.dump();
  EXPECT_EQ(seen["updateLine"], "업데이트 정보를 받지 못했어요. 인터넷 연결을 확인해 주세요.") << seen.dump();

  // The words went nowhere the page or the program keeps things.
  EXPECT_EQ(session.err().find(kTellTale), std::string::npos);
  EXPECT_FALSE(some_file_holds(session.home(), kTellTale));
}

}  // namespace
}  // namespace window_testing
