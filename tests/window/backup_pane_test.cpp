/*
 * Drives the backup pane, the dropped-backup dialog and the recovery-words dialog of a running
 * window by page scripts, then checks the result on the page and on disk. Each test has a probe
 * function whose script clicks through the page, collects findings in `seen` and finally writes
 * them as JSON into document.title after the word PROBE. The test fills Options, starts a Session,
 * goes through the script's pictures with take_shots, reads the findings with report, quits and
 * compares. Shot names in a test match those in its script, in the same order, so both lists
 * change together.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backup/backup_zip.h"
#include "backup/lockbox.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/native_dialog.h"
#include "window/session.h"

namespace window_testing {
namespace {

using BackupWindow = WindowTest;

// Used on both sides of one test: it wraps the other computer's backup key, and never_ran_probe
// types it into the dialog that opens that computer's backup. The two uses must stay the same
// text, or the archive would not open.
constexpr const char* kOtherComputersPass = "다른 컴퓨터의 백업 암호";

// Where the pane's backup of a computer named "2층 계산대" lands: the
// documents folder's "Sablewick-Backup", under the cleaned name.
fs::path named_backup(const fs::path& home) {
  // The space in "2층 계산대" becomes an underscore, giving "2층_계산대", and the prefix and both suffixes
  // are fixed. The path is computed before the window starts, so it points at a file only after
  // the script has renamed the computer and made a backup, in that order.
  return home / "Documents" / "Sablewick-Backup" / "Sablewick-2층_계산대.zip.ztlock";
}

// Turns a C++ string into a quoted and escaped JavaScript string literal, so that a path or pass
// phrase can be spliced straight into a script. The quotes are part of the result: /tmp/a"b comes
// out as "/tmp/a\"b", so the script around it must not add its own.
std::string js_text(const std::string& s) {
  return Json(s).dump();
}

// `makeBackup()` presses the pane's "백업 만들기" as the owner would and
// answers whether the backup was made. The automatic backup the page starts
// with may still be running: the pane then says another backup is running,
// and the button is pressed again once it has answered.
constexpr std::string_view kMakeBackup = R"js(
    const makeBackup = async () => {
      for (let round = 0; round < 150; round++) {
        const before = document.querySelector('#bk-result')?.firstChild ?? null;
        document.querySelector('#bk-go').click();
        await until(() => {
          const now = document.querySelector('#bk-result')?.firstChild ?? null;
          return now !== null && now !== before;
        }, 1500);
        if (!text('#bk-result .notice.warn').startsWith('다른 백업이 진행 중입니다')) break;
        await sleep(1000);
      }
      return document.querySelector('#bk-result .bk-done') != null;
    };
)js";

// The owner names this computer in "가게", makes a backup from "백업과 복구",
// sets the backup pass phrase and makes the recovery card.
std::string backup_probe() {
  // The text opens an async function and leaves it open, so what is joined on behind must close
  // it. makeBackup is spliced inside that function and uses the page helpers available there. It
  // remembers the first child of #bk-result before each click and waits for a different node, so
  // an old notice is not taken for the new answer. Up to 150 rounds with a second between them
  // give a running automatic backup some two and a half minutes. kMakeBackup is a string_view,
  // hence the conversion to std::string before the join.
  return quitting_probe(std::string(R"js(  (async () => {
    const seen = {};)js") + std::string(kMakeBackup) + R"js(
    const visible = (sel) => document.querySelector(sel)?.offsetParent != null;

    document.querySelector('[data-page="settings"]').click();
    seen.shopPane = await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return visible('#nd-name') && text('#nd-note') !== '';
    });
    seen.nodeNote = text('#nd-note');
    type('#nd-name', '2층 계산대');
    seen.renamed = await until(() => text('[data-group="node-name"] .setting-note') === '저장했습니다');
    document.querySelector('[data-group="node-name"]').scrollIntoView({ block: 'center' });
    await shot('node-named');

    document.querySelector('.pane-link[data-pane="backup"]').click();
    seen.survey = await until(() => document.querySelectorAll('#bk-list .bk-item').length > 0);
    seen.walletRow = [...document.querySelectorAll('#bk-list .bk-item')].some((r) => r.textContent.startsWith('wallet.dat') && !r.querySelector('.warn'));
    seen.places = await until(() => text('.bk-default') !== '');
    seen.placeLine = text('.bk-default');
    await shot('pane');
    seen.made = await makeBackup() || text('#bk-result .notice.warn') !== '';
    seen.doneCard = document.querySelector('#bk-result .bk-done') != null;
    seen.doneTitle = text('#bk-result .bk-done-title');
    seen.result = text('#bk-result .bk-done-file') + ' ' + text('#bk-result .bk-done-place') + ' ' + text('#bk-result .notice.warn') +
      ' ' + [...document.querySelectorAll('#bk-result .bk-inside li')].map((li) => li.textContent).join(',');
    seen.note = text('#bk-note');
    document.querySelector('#bk-result').scrollIntoView({ block: 'center' });
    await shot('made');

    type('#bp-pass', '서랍속가게열쇠입니다');
    type('#bp-pass2', '서랍속가게열쇠입니다');
    seen.passHint = text('.bp-hint');
    document.querySelector('#bp-save').click();
    seen.passSet = await until(() => document.querySelector('#bp-box')?.hidden === true);
    seen.passMsg = text('#bp-msg');

    document.querySelector('#rs-card').click();
    seen.card = await until(() => document.querySelector('#rs-result .rs-card'));
    seen.cardNamed = text('#rs-result .rs-card').includes('2층 계산대');
    document.querySelector('#rs-result .rs-card .primary-btn').click();
    seen.printed = await until(() => text('#rs-result .rs-card .setting-note').includes('복구카드'));
    seen.printNote = text('#rs-result .rs-card .setting-note');
    document.querySelector('#rs-result').scrollIntoView({ block: 'center' });
    await shot('card');

    // The shell's folder picker, closed without a choice.
    seen.picked = await call('shell:open_dialog', { title: '백업을 둘 폴더를 고르세요', folder: true });

    document.querySelector('#bk-seed').click();
    // A wallet without a pass phrase is first told why it gets one.
    seen.seedDialog = await until(() => document.querySelector('.modal-panel.seed-words .seed-pass, .modal-panel.seed-words .seed-why, .modal-panel.pass-dialog'));
    seen.seedCapture = text('.seed-capture');
    await shot('seed');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await sleep(300);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// A backup from the pane: the page names the computer, the program writes a
// locked, verified archive with the wallet into the documents folder, and the
// page shows the proven backup; the pass card and the recovery card follow.
TEST_F(BackupWindow, a_backup_from_the_pane_lands_in_the_documents_folder_under_the_computers_name) {
  // The node and the home folder come before the Session, so they are destroyed after it, in
  // reverse order of declaration. The window therefore does not lose its node or its files while
  // it is still being torn down, also when an ASSERT leaves the test early.
  standin::Node node;
  testing_support::TempDir home;
  Options options;
  options.script = backup_probe();
  options.env = korean_env();
  // The card is opened in no browser here: the opener only has to succeed.
  options.env.push_back("SABLEWICK_FILE_OPENER=/bin/true");
  // The home folder is handed in, since the test looks for the archive, the recovery card and the
  // automatic backup's status file under it once the window has quit.
  options.home = home.path();
  // The card goes to the Desktop when the home folder has one.
  options.prepare = [&](const fs::path& at) {
    // `at` is this same home folder: the Desktop created here is where the recovery card is looked
    // for at the end. The lambda holds `node` by reference, so `node` has to stay alive until the
    // Session has run it.
    make_app(at, "wallet", node);
    fs::create_directories(at / "Desktop");
  };
  // The options must be complete by now. A script, an environment entry or a prepare step set
  // after this line would come too late for the window that starts here.
  Session session(options);
  ASSERT_TRUE(session.ready());
  {
    // The owner closes the folder picker without choosing.
    DialogAnswerer picker(session.display(), "백업을 둘 폴더를 고르세요", false, "backup-folder-picker.png");
    // The answerer above must be alive during this call. Between the shots "card" and "seed" the
    // script awaits the folder picker, and with nobody to close it the script would stop there and
    // "seed" would not come. The title given to the answerer is the one the script passes to
    // shell:open_dialog, so the two change together.
    ASSERT_TRUE(take_shots(session, {"node-named", "pane", "made", "card", "seed"}, "backup-"));
  }
  Json seen;
  // An ASSERT, since the comparisons below mean nothing without a report: `seen` would still be
  // empty and each of them would fail, hiding the one cause.
  ASSERT_TRUE(session.report(seen));
  // A fatal failure inside the quit only leaves that function; here it is recorded as a failure,
  // and the findings already read are still compared. So one run shows both a window that would
  // not quit and what went wrong on the page.
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  // A step the script did not record is absent from the report. Looking it up in this non-const
  // Json yields null, which differs from true, so the check fails and prints the whole report
  // instead of throwing. The same holds for the other checks of this form.
  EXPECT_EQ(seen["renamed"], true) << seen.dump();
  EXPECT_EQ(seen["survey"], true) << seen.dump();
  EXPECT_EQ(seen["walletRow"], true) << seen.dump();
  EXPECT_EQ(seen["made"], true) << seen.dump();
  // This is stricter than "made", which the script also sets to true when a warning notice appears
  // instead of a backup. With a warning the previous check passes and this one fails, while the
  // text of the warning is kept in "result" for the messages below.
  EXPECT_EQ(seen["doneCard"], true) << seen.dump();
  EXPECT_EQ(seen["doneTitle"], "지갑을 포함한 백업을 검증하고 잠갔습니다") << seen.dump();
  // The script joins the file name, the place, any warning and the list of contents with spaces
  // into one string. Each part is therefore searched for in it rather than compared whole, and a
  // failure prints a warning too if there was one.
  const std::string result = seen.value("result", "");
  EXPECT_NE(result.find("Sablewick-2층_계산대.zip.ztlock"), std::string::npos) << result;
  // The page calls the Documents folder by its Korean name, so this line and named_backup describe
  // the same folder, once as the owner reads it and once as it is on disk.
  EXPECT_NE(result.find("내 서류함/Sablewick-Backup 에 있습니다."), std::string::npos) << result;
  EXPECT_NE(result.find("wallet.dat"), std::string::npos) << result;
  EXPECT_EQ(seen["note"], "") << seen.dump();
  const fs::path archive = named_backup(home.path());
  EXPECT_TRUE(fs::is_regular_file(archive)) << archive;
  // file_size throws for a missing file. The guard turns that case into 0, so the check fails like
  // the others and the rest of the test still runs.
  EXPECT_GT(fs::exists(archive) ? fs::file_size(archive) : 0, 0u);

  EXPECT_EQ(seen["passSet"], true) << seen.dump();
  // The hint is read straight after both fields are typed and before saving, so it shows that the
  // page compares the two entries while the owner types.
  EXPECT_EQ(seen["passHint"], "✅ 두 암호가 같습니다.") << seen.dump();

  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["cardNamed"], true) << seen.dump();
  EXPECT_EQ(seen["printed"], true) << seen.dump();
  EXPECT_NE(seen.value("printNote", "").find("Ctrl+P"), std::string::npos) << seen.dump();
  // The card is expected on the Desktop because the prepare step created that folder. Without it
  // this path would be the wrong place to look.
  EXPECT_TRUE(fs::is_regular_file(home.path() / "Desktop" / "복구카드.html"));

  // Closing the picker without a choice is a successful call with a null value, not an error. The
  // extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(seen["picked"], (Json{{"ok", true}, {"value", nullptr}})) << seen.dump();
  // The window ran the automatic backup at its start, without the page being opened for it.
  EXPECT_TRUE(fs::is_regular_file(home.path() / "app" / "backup-auto-status.json"));
  // The script accepts any of three panels here: the pass phrase question, the explanation for a
  // wallet without one, or the pass phrase dialog. This check is about the button opening a
  // dialog; the steps behind it are followed by the tests built on words_probe and
  // late_node_probe.
  EXPECT_EQ(seen["seedDialog"], true) << seen.dump();
}

// A dropped locked backup, injected through the shell as the window takes a
// drop: the dialog inspects and opens it with this computer's own key and the
// backup pass phrase as the owner check, and shows what it holds. Applying
// while the node runs changes nothing.
std::string drop_probe(const fs::path& backup) {
  // The rename comes before the backup, since the dropped path already contains the cleaned name.
  // The path enters as a literal made by js_text, and encodeURI then percent-encodes the Korean
  // letters but keeps the slashes: "층" becomes %EC%B8%B5. The PDF dropped along with it makes the
  // dialog explain that it looked at the backup alone. The state of the apply button is read
  // before the confirmation box is ticked, because ticking it is what the script does to get past
  // the disabled button.
  return quitting_probe(std::string(R"js(  (async () => {
    const seen = {};)js") + std::string(kMakeBackup) + R"js(
    const modal = () => document.querySelector('.modal-panel.drop-dialog');
    const button = (label) => [...(modal()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);

    seen.named = (await call('node_rename', { name: '2층 계산대' })).ok;
    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="backup"]')?.click();
      return document.querySelector('#bk-go')?.offsetParent != null;
    });
    type('#bp-pass', '서랍속가게열쇠입니다');
    type('#bp-pass2', '서랍속가게열쇠입니다');
    document.querySelector('#bp-save').click();
    seen.passSet = await until(() => document.querySelector('#bp-box')?.hidden === true);
    seen.made = await makeBackup();

    // Back home: a backup file is taken on every page.
    document.querySelector('[data-page="home"]').click();
    const path = )js" + js_text(backup.string()) + R"js(;
    const dropped = await call('shell:test_drop', { uris: ['file://' + encodeURI(path), 'file:///tmp/menu.pdf'] });
    seen.dropCall = dropped.ok;
    seen.dialog = await until(() => button('되살리기 준비'));
    const shown = () => modal()?.textContent ?? '';
    seen.inspectedName = modal()?.querySelector('.drop-file .mono')?.textContent ?? '';
    seen.mixedNote = shown().includes('백업 파일과 다른 파일을 같이 놓으셨어요. 백업 파일만 봤어요 — 다른 파일은 따로 다시 놓아 주세요.');
    seen.asks = shown().includes('이 백업에서 되살릴까요?');
    await shot('inspected');
    button('되살리기 준비').click();
    // The step first asks which pass phrase the owner check takes: with a
    // backup pass phrase set and no wallet one, the backup's.
    seen.passField = await until(() => modal()?.querySelector('.drop-wallet-pass'));
    seen.passLabel = modal()?.querySelector('.drop-prepare .pass-label')?.textContent ?? '';
    modal().querySelector('.drop-wallet-pass').value = '서랍속가게열쇠입니다';
    button('열어 보기').click();
    seen.opened = await until(() => button('이 백업에서 되살리기') || modal()?.querySelector('.drop-prepare .setting-note.error'), 1500);
    seen.openedSays = shown().includes('열어 봤어요. 아직 아무것도 바꾸지 않았어요.') && shown().includes('이 백업에 든 것');
    seen.openedItems = [...(modal()?.querySelectorAll('.rs-items li b') ?? [])].map((b) => b.textContent);
    seen.openError = modal()?.querySelector('.drop-prepare .setting-note')?.textContent ?? '';
    seen.applyDisabled = button('이 백업에서 되살리기')?.disabled;
    await shot('opened');
    modal().querySelector('.drop-confirm-box')?.click();
    button('이 백업에서 되살리기')?.click();
    seen.applied = await until(() => modal()?.querySelector('.drop-outcome, .drop-apply-out .notice.warn'), 1500);
    seen.stopOffered = await until(() => button('노드 끄기'), 50);
    seen.appliedText = (modal()?.querySelector('.drop-outcome')?.textContent ?? '') + (modal()?.querySelector('.drop-apply-out')?.textContent ?? '');
    await shot('applied');
    button('닫기').click();
    seen.closed = await until(() => !modal());

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// Shows the refusal from two sides: the dialog says that the node is in the way and offers to stop
// it, and the node's data folder is the same after the attempt as before the window started.
TEST_F(BackupWindow, a_dropped_locked_backup_opens_in_its_dialog_and_the_running_node_stops_the_restore) {
  standin::Node node;
  testing_support::TempDir home;
  // Nothing exists at this path yet. The script's own backup creates the file, and the script then
  // drops it.
  const fs::path backup = named_backup(home.path());
  Options options;
  options.script = drop_probe(backup);
  options.env = korean_env();
  options.home = home.path();
  options.prepare = [&](const fs::path& at) { make_app(at, "wallet", node); };
  const fs::path live = node.datadir() / "wallet.dat";
  // Read before the window starts, as the base for the comparison after the refused restore. A
  // missing wallet reads as an empty string on both sides, so a wallet with content that appears
  // or vanishes in between shows up as a difference as well.
  const std::string wallet_before = fs::exists(live) ? testing_support::read_file(live) : "";
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The tests built on fresh_drop_probe and never_ran_probe use the same prefix, so the shot names
  // themselves carry the distinction, such as "opened" here and "fresh-stop" there.
  ASSERT_TRUE(take_shots(session, {"inspected", "opened", "applied"}, "backup-drop-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // Read while the program still runs, before anything may touch the files.
  const fs::path wallet = node.datadir() / "wallet.dat";
  // Taken with the same fallback as the earlier reading, so that the two strings can be compared
  // directly.
  const std::string wallet_after = fs::exists(wallet) ? testing_support::read_file(wallet) : "";
  // The lambda is called on the spot, so `kept` is a number, not a function, and it is fixed
  // before the window quits. It counts names in the data folder that begin with ".wallet.dat":
  // ".wallet.dat.old" would count, while the live "wallet.dat" has no leading dot and does not.
  const auto kept = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(node.datadir()))
      if (e.path().filename().string().starts_with(".wallet.dat")) ++n;
    return n;
  }();
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["pane"], true) << seen.dump();
  // Comparing the bytes and not the modification time means that a wallet replaced by different
  // content is noticed even if it carries an old date.
  EXPECT_EQ(wallet_after, wallet_before);
  EXPECT_EQ(kept, 0u) << "a set-aside wallet beside the live one";

  EXPECT_EQ(seen["named"], true) << seen.dump();
  EXPECT_EQ(seen["passSet"], true) << seen.dump();
  EXPECT_EQ(seen["made"], true) << seen.dump();
  EXPECT_EQ(seen["dropCall"], true) << seen.dump();
  EXPECT_EQ(seen["dialog"], true) << seen.dump();
  // The name comes back in Korean although the drop was sent percent-encoded, so this also checks
  // that the URI was decoded on its way into the dialog.
  EXPECT_EQ(seen["inspectedName"], "Sablewick-2층_계산대.zip.ztlock") << seen.dump();
  EXPECT_EQ(seen["mixedNote"], true) << seen.dump();
  EXPECT_EQ(seen["asks"], true) << seen.dump();
  EXPECT_EQ(seen["passField"], true) << seen.dump();
  // The label tells which pass phrase is wanted. The script has set a backup pass phrase and no
  // wallet one, so the dialog has to ask for the backup's.
  EXPECT_EQ(seen["passLabel"], "백업 암호 (본인 확인)") << seen.dump();
  EXPECT_EQ(seen["opened"], true) << seen.dump();
  EXPECT_EQ(seen["openedSays"], true) << seen.dump();
  // The element access below needs an array of strings. A report without the list would hold null
  // here, and reading a string out of null throws, so the test stops with the report printed.
  ASSERT_TRUE(seen["openedItems"].is_array()) << seen.dump();
  EXPECT_FALSE(seen["openedItems"].empty()) << seen.dump();
  // rfind with position 0 can match only at the very start, so this asks whether the first item
  // begins with the word for wallet. Any text after that word is allowed.
  EXPECT_EQ(seen["openedItems"][0].get<std::string>().rfind("지갑", 0), 0u) << seen.dump();
  // The script reads this after the archive is opened but before it ticks the confirmation box. An
  // opened backup alone must not be enough to start a restore.
  EXPECT_EQ(seen["applyDisabled"], true) << seen.dump();
  EXPECT_EQ(seen["applied"], true) << seen.dump();
  // The node is running: the restore stops before changing anything.
  const std::string applied = seen.value("appliedText", "");
  // The sentence searched for is the one the dialog shows after a completed restore, as the two
  // following drop tests expect it. The text joins the outcome and the message area, so it would
  // be found in either place.
  EXPECT_EQ(applied.find("되살렸어요."), std::string::npos) << applied;
  EXPECT_NE(applied.find("노드"), std::string::npos) << applied;
  // The dialog offers the node's stop (not pressed here).
  EXPECT_EQ(seen["stopOffered"], true) << seen.dump();
  EXPECT_EQ(seen["closed"], true) << seen.dump();
}

// A fresh install (no wallet pass phrase, no backup pass phrase): the dialog
// asks for no pass phrase, opens this computer's backup, and when the running
// node stops the restore, stops it from the dialog and restores.
std::string fresh_drop_probe(const fs::path& backup) {
  // The restore is pressed twice. The first press meets the running node and brings up the stop
  // button; the script stops the node and waits for the exact sentence that asks for another try
  // before it presses again. Pressing earlier could meet a node that is still shutting down. The
  // confirmation box is ticked once, so the tick has to survive the refusal. Texts such as
  // openError and stopSays are recorded to explain a failure and are not compared.
  return quitting_probe(std::string(R"js(  (async () => {
    const seen = {};)js") + std::string(kMakeBackup) + R"js(
    const modal = () => document.querySelector('.modal-panel.drop-dialog');
    const button = (label) => [...(modal()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);
    const shown = () => modal()?.textContent ?? '';

    seen.named = (await call('node_rename', { name: '2층 계산대' })).ok;
    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="backup"]')?.click();
      return document.querySelector('#bk-go')?.offsetParent != null;
    });
    seen.made = await makeBackup();
    seen.madeSays = text('#bk-result').slice(0, 120);

    document.querySelector('[data-page="home"]').click();
    const path = )js" + js_text(backup.string()) + R"js(;
    seen.dropCall = (await call('shell:test_drop', { uris: ['file://' + encodeURI(path)] })).ok;
    seen.dialog = await until(() => button('되살리기 준비'));
    button('되살리기 준비').click();
    seen.proof = await until(() => modal()?.querySelector('.drop-proof'));
    seen.proofSays = modal()?.querySelector('.drop-proof')?.textContent ?? '';
    seen.passField = modal()?.querySelector('.drop-wallet-pass') != null;
    await shot('fresh-proof');
    button('열어 보기').click();
    seen.opened = await until(() => button('이 백업에서 되살리기') || modal()?.querySelector('.drop-prepare .setting-note.error'), 1500);
    seen.openError = modal()?.querySelector('.drop-prepare .setting-note')?.textContent ?? '';
    modal().querySelector('.drop-confirm-box')?.click();
    button('이 백업에서 되살리기')?.click();
    seen.stopOffered = await until(() => button('노드 끄기'), 1500);
    seen.refusal = modal()?.querySelector('.drop-apply-out .notice.warn')?.textContent ?? '';
    await shot('fresh-stop');
    button('노드 끄기')?.click();
    seen.stopped = await until(() => modal()?.querySelector('.drop-apply-out')?.textContent === '노드를 껐어요. 이제 「이 백업에서 되살리기」를 다시 눌러 주세요.', 800);
    seen.stopSays = modal()?.querySelector('.drop-apply-out')?.textContent ?? '';
    button('이 백업에서 되살리기')?.click();
    seen.restored = await until(() => modal()?.querySelector('.drop-outcome'), 1500);
    seen.outcome = modal()?.querySelector('.drop-outcome')?.textContent ?? '';
    // A report's title holds about a thousand characters: the start says enough.
    seen.outcomeAll = shown().slice(0, 200);
    await shot('fresh-restored');
    button('닫기').click();
    seen.closed = await until(() => !modal());

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// The counterpart of the test before it: there the node stays on and nothing changes, here the
// node is stopped from the dialog and the same backup goes in. The setup is the same apart from
// the script, so the difference lies in what the owner presses.
TEST_F(BackupWindow, a_fresh_install_restores_a_dropped_backup_without_a_pass_phrase_after_stopping_the_node) {
  standin::Node node;
  testing_support::TempDir home;
  const fs::path backup = named_backup(home.path());
  Options options;
  options.script = fresh_drop_probe(backup);
  options.env = korean_env();
  options.home = home.path();
  options.prepare = [&](const fs::path& at) { make_app(at, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"fresh-proof", "fresh-stop", "fresh-restored"}, "backup-drop-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // The dialog's stop ended the node the test started.
  EXPECT_TRUE(node.wait_exit(std::chrono::seconds(5)).has_value());
  // Ending the node must not have ended the window: the quit dialog still has to appear and work
  // after the restore.
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["named"], true) << seen.dump();
  EXPECT_EQ(seen["made"], true) << seen.dump();
  EXPECT_EQ(seen["dialog"], true) << seen.dump();
  EXPECT_EQ(seen["proof"], true) << seen.dump();
  // Here a missing field is the right answer, unlike in the test before it, where a backup pass
  // phrase was set first. The script reads it only after the dialog has settled on its kind of
  // owner check, so a field that is merely late does not pass for a missing one.
  EXPECT_EQ(seen["passField"], false) << seen.dump();
  EXPECT_EQ(seen["proofSays"], "이 컴퓨터의 지갑에는 암호가 없어서 본인 확인 없이 열어요.") << seen.dump();
  EXPECT_EQ(seen["opened"], true) << seen.dump();
  EXPECT_EQ(seen["stopOffered"], true) << seen.dump();
  // The refusal is compared whole because its last sentence is a promise to the owner that nothing
  // has been changed yet.
  EXPECT_EQ(seen["refusal"], "레이븐 노드가 아직 켜져 있어요. 노드를 완전히 끈 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.")
      << seen.dump();
  EXPECT_EQ(seen["stopped"], true) << seen.dump();
  EXPECT_EQ(seen["restored"], true) << seen.dump();
  // A full success. The pane's restore under a running node is expected to end as "partial" in the
  // last test, since the wallet cannot be swapped there.
  EXPECT_EQ(seen["outcome"], "✔ 되살렸어요.") << seen.dump();
  EXPECT_EQ(seen["closed"], true) << seen.dump();
}

// A computer the node has never run on, and whose node cannot start: the
// backup made on another computer, dropped here, is opened by its own pass
// phrase (nothing here holds a wallet to protect) and restored.
std::string never_ran_probe(const fs::path& backup) {
  // makeBackup is left out because the backup comes from elsewhere. The radio button and the
  // secret are set directly as properties, which fires no input event, so the dialog has to pick
  // up both when the open button is pressed. The script waits for the proof kind "fresh" before
  // touching them, as the fields belong to that state of the dialog. The literal can be joined
  // without a std::string around it, because js_text already returns one.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const modal = () => document.querySelector('.modal-panel.drop-dialog');
    const button = (label) => [...(modal()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);

    const path = )js" + js_text(backup.string()) + R"js(;
    seen.dropCall = (await call('shell:test_drop', { uris: ['file://' + encodeURI(path)] })).ok;
    seen.dialog = await until(() => button('되살리기 준비'));
    button('되살리기 준비').click();
    seen.proof = await until(() => modal()?.querySelector('.drop-proof')?.dataset.proof === 'fresh', 600);
    seen.proofSays = modal()?.querySelector('.drop-proof')?.textContent ?? '';
    seen.passField = modal()?.querySelector('.drop-wallet-pass') != null;
    seen.openOpen = button('열어 보기')?.disabled === false;
    modal().querySelector('input[value="pass"]').checked = true;
    modal().querySelector('.drop-secret').value = )js" + js_text(kOtherComputersPass) + R"js(;
    await shot('never-ran-proof');
    button('열어 보기').click();
    seen.opened = await until(() => button('이 백업에서 되살리기') || modal()?.querySelector('.drop-prepare .setting-note.error'), 1500);
    seen.openError = modal()?.querySelector('.drop-prepare .setting-note.error')?.textContent ?? '';
    modal().querySelector('.drop-confirm-box')?.click();
    button('이 백업에서 되살리기')?.click();
    seen.restored = await until(() => modal()?.querySelector('.drop-outcome'), 1500);
    seen.outcome = modal()?.querySelector('.drop-outcome')?.textContent ?? '';
    seen.outcomeAll = (modal()?.textContent ?? '').slice(0, 200);
    await shot('never-ran-restored');
    button('닫기').click();
    seen.closed = await until(() => !modal());

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// Plays two computers in one process. The inner block sets the environment to the first one and
// makes its backup by calling the library directly; when the block ends, the guards and that node
// are gone, and the window is started with a home folder of its own. Only the backup path and the
// wallet's bytes are carried over.
TEST_F(BackupWindow, a_computer_the_node_never_ran_on_restores_a_dropped_backup_by_its_own_pass_phrase) {
  // Declared outside the block because the backup file lies in it: the window reads that file long
  // after the first computer is gone.
  testing_support::TempDir other;
  fs::path backup;
  std::string wallet_there;
  {
    // The other computer: its node's wallet and shop, locked with its backup
    // pass phrase.
    testing_support::EnvGuard home_env{"HOME", (other.path() / "home").string()};
    testing_support::EnvGuard app_env{"ZULTO_VEZAV_HOME", (other.path() / "app").string()};
    // HOME already points here, so the folder has to exist before the node and the backup code use
    // it.
    fs::create_directories(other.path() / "home");
    standin::Node node;
    node.point_program_here(other.path() / "app");
    // The outer braces form the argument list, the next pair one object, and the inner pairs its
    // keys. The call thus has a single positional argument, an object with "words" and
    // "passphrase". Dropping a level would change what the node receives.
    node.rpc("standin_wallet", Json::array({{{"words", testing_support::kLegalWords}, {"passphrase", ""}}}));
    testing_support::write_file(other.path() / "app" / "shop.json", R"({"name":"달빛 공방"})");
    const auto key = lockbox::key_get_or_make();
    ASSERT_TRUE(key) << key.error();
    // The wrapped key has to be stored before the backup is made. The second computer does not
    // have this key and opens the archive with the pass phrase alone, so the pass phrase must
    // already be tied to the key by then.
    ASSERT_TRUE(lockbox::pass_store(*lockbox::wrap_key(*key, kOtherComputersPass)));
    fs::create_directories(other.path() / "usb");
    const auto made = rt::block(backup::backup_zip((other.path() / "usb").string(), "카운터", true));
    ASSERT_TRUE(made) << made.error();
    // The path is taken from the answer and not from named_backup, since both the folder and the
    // computer name differ from those of the pane's backups.
    backup = (*made)["path"].get<std::string>();
    // Read inside the block, while the first node and its data folder still exist. These bytes are
    // what the second computer's wallet must equal after the restore.
    wallet_there = testing_support::read_file(node.datadir() / "wallet.dat");
  }

  testing_support::TempDir home;
  Options options;
  options.script = never_ran_probe(backup);
  options.env = korean_env();
  options.home = home.path();
  options.prepare = [&](const fs::path& at) {
    // Called without a node, unlike in the other tests, so this computer starts without one. The
    // script installed below exits with 1 whatever it is asked, which means that the restore
    // cannot lean on a node coming up.
    make_app(at, "wallet");
    // The node this computer finds does not start.
    install_node_program(at, "#!/bin/sh\nexit 1\n");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"never-ran-proof", "never-ran-restored"}, "backup-drop-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["dropCall"], true) << seen.dump();
  EXPECT_EQ(seen["dialog"], true) << seen.dump();
  EXPECT_EQ(seen["proof"], true) << seen.dump();
  EXPECT_EQ(seen["proofSays"], "이 컴퓨터에는 아직 지갑이 없어서, 백업을 여는 종이의 52글자 열쇠나 백업 암호가 본인 확인이 돼요.")
      << seen.dump();
  EXPECT_EQ(seen["passField"], false) << seen.dump();
  EXPECT_EQ(seen["openOpen"], true) << seen.dump();
  EXPECT_EQ(seen["opened"], true) << seen.dump();
  // This probe looks for a note marked as an error, not for any note, so a harmless hint in the
  // same place would not fail the check.
  EXPECT_EQ(seen["openError"], "") << seen.dump();
  EXPECT_EQ(seen["restored"], true) << seen.dump();
  EXPECT_EQ(seen["outcome"], "✔ 되살렸어요.") << seen.dump();
  EXPECT_EQ(seen["closed"], true) << seen.dump();
  // The other computer's wallet and shop are this computer's now.
  const fs::path wallet = home.path() / ".raven" / "wallet.dat";
  // An ASSERT, because the next line reads the file and has nothing to compare if the restore did
  // not create it.
  ASSERT_TRUE(fs::exists(wallet));
  // The wallet must arrive byte for byte as it was, so a restore that built a fresh wallet in its
  // place would be noticed.
  EXPECT_EQ(testing_support::read_file(wallet), wallet_there);
  // Compared as raw text and not as parsed JSON: the restore has to put the file back as it was
  // written, without reformatting it.
  EXPECT_EQ(testing_support::read_file(home.path() / "app" / "shop.json"), R"({"name":"달빛 공방"})");
}

// The recovery words of an encrypted wallet: the dialog asks for the wallet
// pass phrase, shows the node's own words with copying refused, and lets the
// owner go only after three of them are typed back from paper.
constexpr const char* kWordsPass = "words pass phrase";

// Takes the wrong pass phrase first, so the refusal is seen before the right one shows the words,
// and then types three of them back. The positions 2, 6 and 10 count from one while the array
// counts from zero, so position 6 is words[5]. The answers are sent in capitals with a space on
// either side, which makes the check accept a correct word however it was typed.
std::string words_probe() {
  // The copy event is created as cancelable on purpose. preventDefault has no effect on other
  // events, and defaultPrevented would then stay false even though the dialog refuses the copy.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const dialog = () => document.querySelector('.modal-panel.seed-words');
    const button = (label) => [...(dialog()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);

    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="backup"]')?.click();
      return document.querySelector('#bk-seed')?.offsetParent != null;
    });
    document.querySelector('#bk-seed').click();
    seen.asked = await until(() => dialog()?.querySelector('.seed-pass input'));
    seen.capture = text('.seed-capture');
    dialog().querySelector('.seed-pass input').value = 'not the pass phrase';
    button('단어 보기').click();
    seen.refused = await until(() => dialog()?.querySelector('.seed-pass .setting-note.error'));
    dialog().querySelector('.seed-pass input').value = )js" + js_text(kWordsPass) + R"js(;
    button('단어 보기').click();
    seen.shown = await until(() => dialog()?.querySelectorAll('.seed-text').length > 0);
    const words = [...dialog().querySelectorAll('.seed-text')].map((w) => w.textContent);
    seen.words = words;
    seen.count = text('.seed-count');
    const copy = new Event('copy', { bubbles: true, cancelable: true });
    dialog().querySelector('.seed-text').dispatchEvent(copy);
    seen.copyBlocked = copy.defaultPrevented && text('.seed-refused') === '복사하지 마세요. 종이에 손으로 적어 주세요.';
    await shot('words');
    button('다 적었어요').click();
    const asks = [...dialog().querySelectorAll('.seed-ask span')].map((s) => s.textContent);
    seen.asks = asks;
    const inputs = [...dialog().querySelectorAll('.seed-check input')];
    [2, 6, 10].forEach((n, i) => (inputs[i].value = ' ' + words[n - 1].toUpperCase() + ' '));
    button('확인').click();
    seen.checked = await until(() => text('.modal-panel.seed-words').includes('맞게 적으셨어요'));
    seen.wordsGone = dialog()?.querySelectorAll('.seed-text').length === 0;
    await shot('checked');
    button('닫기').click();

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// The node's own answer is the measure: the words on the page are compared with those it gave
// before the wallet was encrypted, so showing a wrong or reordered list fails.
TEST_F(BackupWindow, the_recovery_words_show_after_the_wallet_pass_phrase_and_are_checked_back) {
  standin::Node node;
  // Asked for while the wallet has no pass phrase yet. The order of these calls matters: words
  // first, then encryption, then the wait, then the restart.
  const Json words = node.rpc("getmywords", Json::array());
  node.rpc("encryptwallet", Json::array({kWordsPass}));
  ASSERT_TRUE(node.wait_exit(30s)) << "the node stops after the encryption";
  // The window needs a running node to answer the pass phrase question, and the encryption has
  // just ended this one. Restarting before the old process is gone would put two of them on the
  // same data folder, hence the wait above.
  node.restart();

  // No home folder is set here, as this test reads nothing from it afterwards.
  Options options;
  options.script = words_probe();
  options.env = korean_env();
  options.prepare = [&](const fs::path& at) { make_app(at, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"words", "checked"}, "backup-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_NE(seen.value("capture", "").find("화면 캡처를 막을 수 없어요"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["refused"], true) << seen.dump();
  EXPECT_EQ(seen["shown"], true) << seen.dump();
  // `words` is const, and looking up a missing key in a const Json is undefined, so the key is
  // checked before it is used further down.
  ASSERT_TRUE(words.contains("word_list")) << words.dump();
  std::string shown;
  // The node gives the list as one string and the page as separate elements. The elements are
  // joined with single spaces and none in front, so "a" and "b" become "a b", and order and number
  // are compared along with the words.
  for (const auto& w : seen["words"]) shown += (shown.empty() ? "" : " ") + w.get<std::string>();
  EXPECT_EQ(shown, words["word_list"].get<std::string>());
  // Only the end is compared, because a number of seconds that runs down stands in front of it.
  EXPECT_TRUE(seen.value("count", "").ends_with("초 뒤에 단어를 저절로 가려요")) << seen.dump();
  EXPECT_EQ(seen["copyBlocked"], true) << seen.dump();
  // The positions asked for are fixed, and the script answers exactly these three. If the dialog
  // asks for others, the script's list 2, 6, 10 has to change with this line.
  EXPECT_EQ(seen["asks"], (Json::array({"2번째 단어", "6번째 단어", "10번째 단어"}))) << seen.dump();
  EXPECT_EQ(seen["checked"], true) << seen.dump();
  // The script counts inside the dialog, so a dialog that has closed does not pass: it must still
  // be open and hold no words any more.
  EXPECT_EQ(seen["wordsGone"], true) << seen.dump();
}

// A computer whose node was not up when the window started: the automatic
// backup at start could not reach the wallet. The owner starts the node from
// the sidebar's node row and makes a backup, which replaces the old failure;
// with the node off again a dropped backup's dialog starts it to check the
// owner; then asks for the recovery words of a wallet without a pass phrase: the
// dialog says why a pass phrase comes first, sets it, starts the node the pass
// phrase ended, and shows the words.
constexpr const char* kFirstPass = "처음 거는 지갑 암호 2026";
// Must equal the dialog's text to the letter, since the script compares the two itself and reports
// a mere true or false to save room. The two literals are joined without anything between them, so
// the space at the end of the first one is part of the text.
constexpr const char* kStartHere =
    "노드가 꺼져 있고 백업 암호도 정해져 있지 않아 본인 확인을 할 수 없어요. 아래 「노드 켜기」를 누르면 노드를 켠 뒤 다시 "
    "확인해요(되살리기 직전에 끄시면 돼요).";

// The order carries the test. The automatic backup must have failed before the node is started, a
// backup must exist before the node is stopped again, and the drop must come while the node is off
// and no backup pass phrase is set; otherwise the dialog would find another way to check the
// owner. The opened backup is closed without being restored, so the wallet is still the same one
// when its words are asked for.
std::string late_node_probe(const fs::path& backup) {
  // In the pass phrase form the script fills both kinds of input by property, which fires no
  // event, and then sends one bubbling input event to the form so that it notices the values. The
  // sentence to be typed is copied from the form itself, so its wording can change freely.
  return quitting_probe(std::string(R"js(  (async () => {
    const seen = {};)js") + std::string(kMakeBackup) + R"js(
    const dialog = () => document.querySelector('.modal-panel.seed-words');
    const button = (label) => [...(dialog()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);
    const nodeDot = () => document.querySelector('.status-row[data-row="node"] .dot');
    const pass = )js" + js_text(kFirstPass) + R"js(;

    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="backup"]')?.click();
      return document.querySelector('#bk-go')?.offsetParent != null;
    });
    seen.autoFailed = await until(() => text('#bk-list .bk-auto').startsWith('지갑을 백업하지 못했습니다'), 600);
    seen.nodeOff = await until(() => nodeDot()?.dataset.level === 'bad', 300);
    await shot('late-auto-failed');

    // The row's words start the node, as they ask.
    document.querySelector('.status-row[data-row="node"] .row-state').click();
    seen.nodeUp = await until(() => nodeDot()?.dataset.level !== 'bad' && nodeDot()?.dataset.level !== 'unknown', 900);
    seen.made = await makeBackup();
    seen.doneTitle = text('#bk-result .bk-done-title');
    // The list is read again after the backup; wait for that reading.
    await until(() => text('#bk-list .bk-auto') === '', 600);
    seen.autoAfter = text('#bk-list .bk-auto');
    seen.noteAfter = text('#bk-note');
    document.querySelector('[data-group="backup-make"]').scrollIntoView({ block: 'start' });
    await shot('late-backup');

    // With the node off again and no backup pass phrase, a dropped backup
    // cannot check the owner: its dialog starts the node itself.
    const drop = () => document.querySelector('.modal-panel.drop-dialog');
    const inDrop = (label) => [...(drop()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);
    seen.stoppedAgain = (await call('node_stop', {})).ok;
    seen.offAgain = await until(() => nodeDot()?.dataset.level === 'bad', 300);
    seen.dropped = (await call('shell:test_drop', { uris: ['file://' + encodeURI()js" + js_text(backup.string()) + R"js()] })).ok;
    seen.dropDialog = await until(() => inDrop('되살리기 준비'));
    inDrop('되살리기 준비').click();
    seen.unavailable = await until(() => drop()?.querySelector('.drop-proof')?.dataset.proof === 'unavailable');
    // A probe's report has room for few long texts: this one is compared here.
    seen.unavailableSaid = (drop()?.querySelector('.drop-proof')?.textContent ?? '') === )js" + js_text(kStartHere) + R"js(;
    seen.openClosed = inDrop('열어 보기')?.disabled === true;
    await shot('late-drop-unavailable');
    inDrop('노드 켜기')?.click();
    seen.checkedAgain = await until(() => drop()?.querySelector('.drop-proof')?.dataset.proof === 'none', 900);
    seen.openOpen = inDrop('열어 보기')?.disabled === false;
    inDrop('열어 보기')?.click();
    seen.dropOpened = await until(() => inDrop('이 백업에서 되살리기') || drop()?.querySelector('.drop-prepare .setting-note.error'), 600);
    await shot('late-drop-opened');
    inDrop('닫기')?.click();
    seen.dropClosed = await until(() => !drop());

    document.querySelector('#bk-seed').click();
    seen.why = await until(() => dialog()?.querySelector('.seed-why'));
    seen.whySaid = text('.modal-panel.seed-words .seed-why-head') === '이 지갑에는 아직 암호가 없어요.' && text('.modal-panel.seed-words .seed-why') !== '';
    await shot('late-seed-why');
    button('암호 걸기').click();
    seen.passDialog = await until(() => document.querySelector('.pass-dialog .pass-form'));
    const form = document.querySelector('.pass-dialog .pass-form');
    for (const input of form.querySelectorAll('input[type="password"]')) input.value = pass;
    form.querySelector('input[type="text"]').value = form.querySelector('.pass-sentence').textContent;
    form.dispatchEvent(new Event('input', { bubbles: true }));
    form.querySelector('button[type="submit"]').click();
    // The node takes the pass phrase, ends itself, and the dialog starts it.
    seen.asked = await until(() => dialog()?.querySelector('.seed-pass input'), 1200);
    seen.askSays = text('.modal-panel.seed-words .seed-pass .setting-note');
    await shot('late-seed-restarted');
    dialog().querySelector('.seed-pass input').value = pass;
    button('단어 보기').click();
    seen.shown = await until(() => dialog()?.querySelectorAll('.seed-text').length > 0);
    seen.words = [...(dialog()?.querySelectorAll('.seed-text') ?? [])].map((w) => w.textContent);
    await shot('late-seed-words');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// Covers the ways to bring a node up from the window: the sidebar row, the dropped backup's
// dialog, and the recovery-words dialog after a new pass phrase has ended the node.
TEST_F(BackupWindow, a_late_node_is_started_from_the_window_and_the_recovery_words_set_a_pass_phrase_first) {
  standin::Node node;
  // Asked for before the node is stopped, since nothing answers afterwards. The words must still
  // be the same at the end, when the wallet has a pass phrase.
  const Json words = node.rpc("getmywords", Json::array());
  node.rpc("stop");
  // The node has to be gone before the window starts. One that is still shutting down might answer
  // the automatic backup, and then the failure the script waits for would not appear. has_value
  // asks whether the node ended in time, not with which result.
  ASSERT_TRUE(node.wait_exit(std::chrono::seconds(20)).has_value());
  testing_support::TempDir home;
  Options options;
  // This script does not rename the computer, so the file name has no name part, and named_backup
  // would give the wrong path.
  options.script = late_node_probe(home.path() / "Documents" / "Sablewick-Backup" / "Sablewick.zip.ztlock");
  options.env = korean_env();
  options.home = home.path();
  options.prepare = [&](const fs::path& at) {
    make_app(at, "wallet", node);
    // The node the program finds in the owner's programs folder does not come
    // up at the program's own start, only when the owner starts it.
    const fs::path once = at / ".node-refused-once";
    // Only the first daemon start is refused; the version reading passes.
    const std::string script = "#!/bin/sh\ncase \" $* \" in *\" -daemon \"*) if [ ! -e '" + once.string() +
                               "' ]; then : > '" + once.string() + "'; exit 1; fi;; esac\nexec '" +
                               standin::program().string() + "' \"$@\"\n";
    // The script pads the arguments with spaces, so " -daemon " matches as a whole word and
    // "-daemonwait" would not. The first such call finds no marker file, creates it and exits with
    // 1. Later ones find the marker and fall through to the real program, so the three starts the
    // owner asks for succeed. A call without -daemon goes straight through and does not use up the
    // refusal. exec replaces the shell, and "$@" passes the arguments on unsplit.
    install_node_program(at, script);
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session,
                         {"late-auto-failed", "late-backup", "late-drop-unavailable", "late-drop-opened", "late-seed-why",
                          "late-seed-restarted", "late-seed-words"},
                         "backup-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["pane"], true) << seen.dump();
  // The report carries a yes or no here: the script has waited for the list to begin with the
  // sentence about the wallet that could not be backed up.
  EXPECT_EQ(seen["autoFailed"], true) << seen.dump();
  EXPECT_EQ(seen["nodeOff"], true) << seen.dump();
  EXPECT_EQ(seen["nodeUp"], true) << seen.dump();
  EXPECT_EQ(seen["made"], true) << seen.dump();
  EXPECT_EQ(seen["doneTitle"], "지갑을 포함한 백업을 검증하고 잠갔습니다") << seen.dump();
  // The backup just made replaced the failure of the run before it.
  EXPECT_EQ(seen["autoAfter"], "") << seen.dump();
  // The note must be empty too, so that no trace of the failed first run stays beside the finished
  // backup.
  EXPECT_EQ(seen["noteAfter"], "") << seen.dump();
  EXPECT_EQ(seen["stoppedAgain"], true) << seen.dump();
  EXPECT_EQ(seen["offAgain"], true) << seen.dump();
  EXPECT_EQ(seen["dropDialog"], true) << seen.dump();
  EXPECT_EQ(seen["unavailable"], true) << seen.dump();
  EXPECT_EQ(seen["unavailableSaid"], true) << seen.dump();
  // Belongs together with "openOpen" below: the same button is disabled while the owner cannot be
  // checked and becomes usable once the dialog has started the node and checked again.
  EXPECT_EQ(seen["openClosed"], true) << seen.dump();
  EXPECT_EQ(seen["checkedAgain"], true) << seen.dump();
  EXPECT_EQ(seen["openOpen"], true) << seen.dump();
  EXPECT_EQ(seen["dropOpened"], true) << seen.dump();
  EXPECT_EQ(seen["dropClosed"], true) << seen.dump();
  EXPECT_EQ(seen["why"], true) << seen.dump();
  EXPECT_EQ(seen["whySaid"], true) << seen.dump();
  EXPECT_EQ(seen["passDialog"], true) << seen.dump();
  EXPECT_EQ(seen["asked"], true) << seen.dump();
  // The sentence shows that the dialog itself brought the node back after the pass phrase ended
  // it, and that it now wants the pass phrase just set.
  EXPECT_EQ(seen["askSays"], "노드가 다시 켜졌어요. 방금 건 지갑 암호를 넣어 주세요.") << seen.dump();
  EXPECT_EQ(seen["shown"], true) << seen.dump();
  std::string shown;
  for (const auto& w : seen["words"]) shown += (shown.empty() ? "" : " ") + w.get<std::string>();
  ASSERT_TRUE(words.contains("word_list")) << words.dump();
  // Setting the pass phrase must not change the recovery words: these are the ones the node gave
  // at the start, before the stop, the restarts and the encryption.
  EXPECT_EQ(shown, words["word_list"].get<std::string>());
}

// Found backups restored from the pane: the finder lists the backup just
// made, the survey opens it with this computer's key, and the restore puts
// the shop back while the running node keeps its wallet; the page heads the
// outcome as partial and lists the kept previous files. Then the lost-phone
// plan logs every phone out.
std::string restore_probe() {
  // The body runs in a try block, so an element that is missing, where a click on null throws,
  // leads to failed(e) and does not end the function without a report. The waits accept a warning
  // as well as the hoped-for card, so a refusal ends them early. "outcome" then holds either the
  // card's outcome or the text of the warning, and the failure texts are cut to 80 characters to
  // keep the report short.
  return quitting_probe(std::string(R"js(  (async () => {
    const seen = {};)js") + std::string(kMakeBackup) + R"js(
    try {
      const confirmButton = () => [...document.querySelectorAll('.modal .primary-btn')].find((b) => b.textContent === '되돌립니다');

      step('rename');
      seen.named = (await call('node_rename', { name: '2층 계산대' })).ok;
      step('pane');
      document.querySelector('[data-page="settings"]').click();
      seen.pane = await until(() => {
        document.querySelector('.pane-link[data-pane="backup"]')?.click();
        return document.querySelector('#bk-go')?.offsetParent != null;
      });
      step('make');
      seen.made = await makeBackup();

      step('find ' + seen.made);
      document.querySelector('#rs-find').click();
      seen.found = await until(() => document.querySelector('#rs-found .rs-found-row'), 1500);
      seen.foundTitle = text('#rs-found .card-title');
      document.querySelector('#rs-found').scrollIntoView({ block: 'center' });
      await shot('found');
      step('survey');
      document.querySelector('#rs-found .rs-found-row button').click();
      seen.surveyed = await until(() => document.querySelector('#rs-result .rs-survey') || document.querySelector('#rs-result .notice.warn'), 1500);
      seen.surveyKeys = [...document.querySelectorAll('#rs-result .rs-items li b')].map((b) => b.textContent);
      seen.surveyError = text('#rs-result > .notice.warn');
      document.querySelector('#rs-result').scrollIntoView({ block: 'center' });
      await shot('surveyed');
      step('restore');
      document.querySelector('#rs-result .rs-survey .primary-btn')?.click();
      seen.asked = await until(() => confirmButton());
      confirmButton()?.click();
      seen.restored = await until(() => document.querySelector('#rs-result .rs-outcome') || document.querySelector('#rs-result .rs-survey > .notice.warn'), 1500);
      seen.outcome = document.querySelector('#rs-result .rs-outcome')?.dataset.outcome ?? text('#rs-result .rs-survey > .notice.warn');
      seen.heading = text('#rs-result .rs-outcome .card-title');
      seen.kept = [...document.querySelectorAll('#rs-result .rs-kept li')].map((li) => li.textContent);
      seen.failed = [...document.querySelectorAll('#rs-result .rs-failed')].map((p) => p.textContent.slice(0, 80));
      document.querySelector('#rs-result').scrollIntoView({ block: 'center' });
      await shot('restored');

      // The lost phone: the plan, then every phone logged out after the question.
      step('lost');
      document.querySelector('#rs-lost').click();
      seen.plan = await until(() => document.querySelector('#rs-result .rs-lost .danger-btn'));
      document.querySelector('#rs-result .rs-lost .danger-btn').click();
      const cut = () => [...document.querySelectorAll('.modal .danger-btn')].find((b) => b.textContent === '끊습니다');
      seen.cutAsked = await until(() => cut());
      cut()?.click();
      seen.loggedOut = await until(() => text('#rs-result .rs-logout') !== '');
      seen.logoutSays = text('#rs-result .rs-logout .notice');
      document.querySelector('#rs-result').scrollIntoView({ block: 'center' });
      await shot('lost');
    } catch (e) {
      return failed(e);
    }

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// The pane's restore goes as far as it can where the drop dialog stops altogether: with the node
// running, the shop is put back and the wallet is left alone.
TEST_F(BackupWindow, a_found_backup_restores_the_shop_and_keeps_what_it_replaced_while_the_node_keeps_the_wallet) {
  standin::Node node;
  testing_support::TempDir home;
  Options options;
  options.script = restore_probe();
  options.env = korean_env();
  options.home = home.path();
  options.prepare = [&](const fs::path& at) {
    const fs::path app = make_app(at, "wallet", node);
    // Written before the window starts, so the backup the script makes already holds this shop.
    // make_app returns the app folder, the same one that is read again after the restore.
    testing_support::write_file(app / "shop.json", R"({"name":"소나무 카페","currency":"KRW","menu":[]})");
  };
  const fs::path live = node.datadir() / "wallet.dat";
  const std::string wallet_before = fs::exists(live) ? testing_support::read_file(live) : "";
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"found", "surveyed", "restored", "lost"}, "backup-restore-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // Both files are read before the quit, so they show what the restore did and not what the
  // closing program may write.
  const std::string wallet_after = fs::exists(live) ? testing_support::read_file(live) : "";
  const std::string shop_after = testing_support::read_file(home.path() / "app" / "shop.json");
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["made"], true) << seen.dump();
  EXPECT_EQ(seen["found"], true) << seen.dump();
  // Only the fixed beginning of the title is compared; what follows it is left open.
  EXPECT_TRUE(seen.value("foundTitle", "").starts_with("찾은 세이블윅 백업 ")) << seen.dump();
  EXPECT_EQ(seen["surveyed"], true) << seen.dump();
  EXPECT_EQ(seen["surveyError"], "") << seen.dump();
  EXPECT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["restored"], true) << seen.dump();
  // The wallet cannot be swapped under a running node, so the restore is
  // partial: the shop came back, the kept copy of the replaced one is listed.
  EXPECT_EQ(seen["outcome"], "partial") << seen.dump();
  EXPECT_EQ(seen["heading"], "일부만 되돌렸습니다") << seen.dump();
  // A kept previous file shows that something was replaced. The shop's name alone would not, since
  // the backup was made from the same shop and the name reads the same before and after.
  EXPECT_FALSE(seen["kept"].empty()) << seen.dump();
  // The other half of "partial": what could not be restored has to be named on the page, not
  // passed over.
  EXPECT_FALSE(seen["failed"].empty()) << seen.dump();
  EXPECT_EQ(wallet_after, wallet_before);
  EXPECT_NE(shop_after.find("소나무 카페"), std::string::npos) << shop_after;

  EXPECT_EQ(seen["plan"], true) << seen.dump();
  EXPECT_EQ(seen["cutAsked"], true) << seen.dump();
  EXPECT_EQ(seen["loggedOut"], true) << seen.dump();
  // Compared whole, since this sentence tells the owner that the lost phone's address no longer
  // opens.
  EXPECT_EQ(seen["logoutSays"], "모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.") << seen.dump();
}

}  // namespace
}  // namespace window_testing
