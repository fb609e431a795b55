/*
 * Drives the wallet page's file card in a running desktop window, then checks what the page
 * showed, what lies on disk and which wallet the nodes hold. The probe builders return page
 * scripts that click through the page, gather findings in `seen` and put them as JSON into the
 * document title, from where session.report hands them to the test. Each take_shots list names the
 * script's shot() calls in the order the script makes them. The second test chains three
 * computers: the file and key that come out of the first session feed the import sessions of the
 * other two.
 */
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/native_dialog.h"
#include "window/session.h"

namespace window_testing {
namespace {

using WalletFileWindow = WindowTest;

// The owner opens the wallet page, reads the 지갑 파일 card, exports the
// wallet into a folder ("usb"), opens the export again with the paper key,
// and prints the key sheet from the card.
std::string wallet_file_probe(const fs::path& target) {
  // The raw string is cut open where the path goes in. Json(...).dump() writes the path as a
  // quoted and escaped literal, so the space and the Korean letters reach the page unharmed.
  // Buttons are found by their exact label: with a reworded label button() gives undefined, and
  // the click on the print button throws before the PROBE title is set. The export is prepared for
  // import and then cancelled, with no apply step, so this session's wallet is not swapped.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const card = '[data-card="wallet-file"]';
    const button = (label) => [...document.querySelectorAll(card + ' .setting-actions button')].find((b) => b.textContent === label);

    document.querySelector('[data-page="wallet"]').click();
    seen.card = await until(() => document.querySelector(card + ' .wf-status'));
    seen.rows = [...document.querySelectorAll(card + ' .wf-row')].map((r) => r.textContent);
    seen.buttons = [...document.querySelectorAll(card + ' .setting-actions button')].map((b) => b.textContent);
    seen.coreClosed = button('Ravencoin Core용 사본')?.disabled === true;
    seen.keys = document.querySelector('[data-card="key-move"]') != null;

    const exported = await call('wallet_export', { path: )js" +
                        Json(target.string()).dump() + R"js(, walletPass: '' });
    seen.exported = exported.ok ? exported.value : { error: exported.value };
    const key = await call('cloud_key_show', {});
    const opened = await call('wallet_import_prepare', { path: seen.exported.path, mode: 'key', secret: key.value?.key ?? '', walletPass: '' });
    seen.opened = opened.ok ? opened.value : { error: opened.value };
    await call('wallet_import_cancel', {});

    button('백업 열쇠 종이 인쇄').click();
    seen.asked = await until(() => document.querySelector('.modal-panel.prompt input'));
    await shot('ask');
    document.querySelector('.modal-panel.prompt form').requestSubmit();
    seen.printed = await until(() => text(card + ' .wf-result').includes('Ctrl+P'));
    seen.say = text(card + ' .wf-result p');
    seen.last = await until(() => text(card + ' .wf-last').includes('.swwallet'));
    document.querySelector(card).scrollIntoView({ block: 'center' });
    await shot('card');

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// Runs one session and checks it from two sides: the page's own report in `seen`, and the exported
// file read straight from disk. The home directory is made here rather than left to the session,
// because the export path must be known before the script is built.
TEST_F(WalletFileWindow, the_card_exports_the_wallet_opens_the_export_again_and_prints_the_key_sheet) {
  standin::Node node;
  testing_support::TempDir home;
  // The path carries no extension. The export adds ".swwallet" itself, which the checks further
  // down rely on.
  const fs::path target = home.path() / "usb" / "가게 지갑";
  Options options;
  options.script = wallet_file_probe(target);
  options.env = korean_env();
  // The sheet is opened in no browser here: the opener only has to succeed.
  options.env.push_back("SABLEWICK_FILE_OPENER=/bin/true");
  options.home = home.path();
  // The script's target lies in "usb" under the home, so the folder has to exist before the page
  // exports into it. The lambda holds `node` by reference, so the node must be declared before the
  // session and outlive it.
  options.prepare = [&](const fs::path& at) {
    make_app(at, "wallet", node);
    fs::create_directories(at / "usb");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // Comes before report because the script sets its PROBE title after the last shot.
  ASSERT_TRUE(take_shots(session, {"ask", "card"}, "wallet-file-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // A quit that goes wrong is recorded, but the test goes on, so the findings already read are
  // still checked.
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["card"], true) << seen.dump();
  // The labels are gathered in page order and compared as a whole array. A new button, a reworded
  // one or a changed order each fails here.
  EXPECT_EQ(seen["buttons"], Json::array({"잠근 지갑 파일로 내보내기", "Ravencoin Core용 사본",
                                          "백업 열쇠 종이 인쇄", "지갑 파일 가져오기"}))
      << seen.dump();
  // The stand-in's wallet has no pass phrase: no plain copy.
  EXPECT_EQ(seen["coreClosed"], true) << seen.dump();
  // The product keys move on their own card beside it.
  EXPECT_EQ(seen["keys"], true) << seen.dump();

  const fs::path file = home.path() / "usb" / "가게 지갑.swwallet";
  // The page answers with the full path it wrote, suffix included. The probe used this returned
  // path, not the requested one, to open the export again.
  EXPECT_EQ(seen["exported"]["path"], file.string()) << seen.dump();
  ASSERT_TRUE(fs::is_regular_file(file));
  struct stat st {};
  // stat must succeed before the mode means anything, hence the ASSERT here and the EXPECT on the
  // mode.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, so just the permissions are compared: 0600 lets the owner
  // read and write, and gives group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Opening the export with the paper key must lead to the same wallet that was exported. The
  // fingerprints come from two separate calls, one writing the file and one reading it.
  EXPECT_EQ(seen["opened"]["fingerprint"], seen["exported"]["fingerprint"]) << seen.dump();

  EXPECT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["printed"], true) << seen.dump();
  EXPECT_EQ(seen["say"], "브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다. 이 파일은 2분 뒤 지워집니다.")
      << seen.dump();
  EXPECT_EQ(seen["last"], true) << seen.dump();
}

}  // namespace
}  // namespace window_testing

namespace window_testing {
namespace {

// import_probe registers this phrase first and later types it into the dialog's owner check. Both
// uses take it from this one constant, so they cannot drift apart.
constexpr const char* kBackupPass = "서랍속가게열쇠입니다";

// The first computer: the wallet goes into a locked wallet file on a stick,
// and the owner reads the paper key that opens it elsewhere.
std::string export_probe(const fs::path& target) {
  // The key travels back to the test in `seen.key`, as '' when the call fails. Hidden node buttons
  // are filtered out before labels are compared. `offered` joins the visible labels with commas,
  // so it holds when '노드 켜기' is the one button left; a second visible button would make the text
  // longer and the wait would run out. The node is stopped after the export and the key reading,
  // so both of those run with the node up.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const card = '[data-card="wallet-file"]';
    document.querySelector('[data-page="wallet"]').click();
    seen.card = await until(() => document.querySelector(card + ' .wf-status'));
    const exported = await call('wallet_export', { path: )js" +
                        Json(target.string()).dump() + R"js(, walletPass: '' });
    seen.exported = exported.ok ? exported.value : { error: exported.value };
    const key = await call('cloud_key_show', {});
    seen.key = key.ok ? key.value.key : '';
    // The page read again shows the export on the card.
    document.querySelector('[data-page="home"]').click();
    await sleep(300);
    document.querySelector('[data-page="wallet"]').click();
    seen.last = await until(() => text(card + ' .wf-last').includes('.swwallet'), 150);
    document.querySelector(card).scrollIntoView({ block: 'center' });
    await shot('card');

    // Before the wallet moves, this computer's node goes off from the status
    // page (any service row opens it).
    document.querySelector('.status-row[data-row="relay"]').click();
    const nodeButtons = () => [...document.querySelectorAll('.part[data-part="node"] .node-actions button')].filter((b) => !b.hidden);
    const stop = () => nodeButtons().find((b) => b.textContent === '노드 끄기');
    seen.stopShown = await until(() => stop());
    stop().click();
    const yes = () => [...document.querySelectorAll('.modal .danger-btn')].find((b) => b.textContent === '끄기');
    seen.asked = await until(() => yes());
    yes().click();
    seen.stopped = await until(() => text('.node-actions-note').startsWith('노드를 껐어요'), 600);
    seen.stopSays = text('.node-actions-note');
    seen.nodeRowOff = await until(() => document.querySelector('.status-row[data-row="node"] .dot')?.dataset.level === 'bad', 300);
    seen.offered = await until(() => nodeButtons().map((b) => b.textContent).join() === '노드 켜기', 300);
    // The service rows say what runs now: IPFS as the program finds it.
    const status = await call('services_status', {});
    seen.ipfsRunning = status.value?.ipfs?.running;
    seen.ipfsRow = await until(() => text('.status-row[data-row="ipfs"] .row-state') === (seen.ipfsRunning ? '켜져 있어요' : '꺼져 있어요'), 100);
    seen.ipfsSays = text('.status-row[data-row="ipfs"] .row-state');
    // The page's own summary of the services agrees with the sidebar.
    seen.summaryOff = await until(() => text('.summary-row[data-part="node"] .summary-state') === '꺼져 있어요', 100);
    await shot('node-stopped');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// A third computer, its node running with a wallet of its own: the file is
// picked on the wallet page's 지갑 파일 card, which says the running node
// stops the swap, stops it in place, and swaps the file in on the next press.
std::string card_import_probe(const std::string& key) {
  // The same button is pressed twice: the first press must be refused while the node answers, the
  // second must swap once '노드 끄기' has done its work. The confirmation box is ticked once, before
  // the first press, and the prepared file is not opened again in between. form() looks the import
  // form up at each use instead of holding on to one element. `prepared` also ends its wait on a
  // warning, and prepareSays then keeps the warning's text for the failure dump.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const card = '[data-card="wallet-file"]';
    const button = (label) => [...document.querySelectorAll(card + ' button')].find((b) => b.textContent === label);
    document.querySelector('[data-page="wallet"]').click();
    seen.card = await until(() => document.querySelector(card + ' .wf-status'));
    // The shell's file picker opens; the test types the file's path into it.
    button('지갑 파일 가져오기').click();
    seen.form = await until(() => document.querySelector(card + ' .wf-import'), 600);
    const form = () => document.querySelector(card + ' .wf-import');
    form().querySelector('input[type="password"]').value = )js" +
                        Json(key).dump() + R"js(;
    button('열어 보기').click();
    seen.prepared = await until(() => form()?.querySelector('.wf-prepared') || form()?.querySelector('.wf-import-out > .notice.warn'), 600);
    seen.prepareSays = text(card + ' .wf-import-out');
    form().querySelector('.wf-prepared input[type="checkbox"]')?.click();
    button('이 지갑 파일로 바꾸기')?.click();
    seen.refused = await until(() => form()?.querySelector('.wf-refused'), 600);
    seen.refusal = text(card + ' .wf-refused');
    seen.stopOffered = await until(() => button('노드 끄기'), 300);
    seen.applyOpen = button('이 지갑 파일로 바꾸기')?.disabled === false;
    form().querySelector('.wf-prepared').scrollIntoView({ block: 'center' });
    await shot('card-refused');
    button('노드 끄기')?.click();
    seen.stopped = await until(() => form()?.querySelector('.wf-stopped'), 600);
    seen.stopSays = text(card + ' .wf-stopped');
    button('이 지갑 파일로 바꾸기')?.click();
    seen.swapped = await until(() => form()?.querySelector('.wf-swapped'), 600);
    seen.swapSays = text(card + ' .wf-swapped');
    // The current wallet is kept under a hidden name, said in words.
    seen.keptSaid = text(card + ' .wf-kept').includes('폴더 안에 숨긴 파일로 남겨 두었어요: .wallet.dat');
    form().querySelector('.wf-prepared').scrollIntoView({ block: 'center' });
    await shot('card-swapped');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// The second computer, its node off: the owner sets this computer's backup
// pass phrase (the proof while the node cannot check a wallet pass phrase),
// drops the wallet file on the window, opens it with the first computer's
// paper key and swaps it in.
std::string import_probe(const fs::path& file, const std::string& key) {
  // Two secrets go into the dialog: .drop-secret takes the first computer's paper key,
  // .drop-wallet-pass this computer's own backup phrase. encodeURI leaves the slashes and escapes
  // the rest of the path for the file URI, a space becoming %20. The waits for `opened` and
  // `applied` end on success or on an error note, so true there means the dialog has answered; the
  // test tells success by the fingerprint and the ✔ in the outcome.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const modal = () => document.querySelector('.modal-panel.drop-dialog');
    const button = (label) => [...(modal()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);
    const pass = )js" + Json(kBackupPass).dump() + R"js(;
    const set = await call('backup_pass_set', { pass, walletPass: '' });
    seen.passSet = set.ok ? true : set.value;
    const path = )js" + Json(file.string()).dump() + R"js(;
    const dropped = await call('shell:test_drop', { uris: ['file://' + encodeURI(path)] });
    seen.dropCall = dropped.ok;
    seen.dialog = await until(() => button('되살리기 준비'));
    button('되살리기 준비').click();
    // The form comes once the dialog has asked which owner check it needs.
    seen.form = await until(() => modal()?.querySelector('.drop-secret'));
    modal().querySelector('.drop-secret').value = )js" + Json(key).dump() + R"js(;
    modal().querySelector('.drop-wallet-pass').value = pass;
    button('열어 보기').click();
    seen.opened = await until(() => button('이 백업에서 되살리기') || modal()?.querySelector('.drop-prepare .setting-note.error'), 1500);
    seen.openError = modal()?.querySelector('.drop-prepare .setting-note')?.textContent ?? '';
    seen.fingerprint = modal()?.querySelector('.drop-fingerprint .mono')?.textContent ?? '';
    await shot('import-opened');
    modal().querySelector('.drop-confirm-box')?.click();
    button('이 백업에서 되살리기')?.click();
    seen.applied = await until(() => modal()?.querySelector('.drop-outcome, .drop-apply-out .notice.warn'), 1500);
    seen.outcome = modal()?.querySelector('.drop-outcome')?.textContent ?? modal()?.querySelector('.drop-apply-out')?.textContent ?? '';
    await shot('import-done');
    button('닫기')?.click();
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// The sessions run one after another, each in its own block, so a window is gone before the next
// one starts. Fresh addresses tell the wallets apart: after a swap, a node must own the first
// computer's address and no longer its own.
TEST_F(WalletFileWindow, a_wallet_file_made_on_one_computer_is_taken_in_on_another) {
  standin::Node first_node(standin::Node::Options{.regtest = true});
  // Made before the export, so the exported wallet holds it. The other two nodes are asked about
  // this address at the end.
  const std::string first_address = first_node.rpc("getnewaddress").get<std::string>();
  // Declared outside the session's block because the exported file lives in it and both later
  // computers still read it.
  testing_support::TempDir first_home;
  const fs::path target = first_home.path() / "usb" / "가게 지갑";
  Json exported;
  {
    Options options;
    options.script = export_probe(target);
    options.env = korean_env();
    options.home = first_home.path();
    options.prepare = [&](const fs::path& at) {
      make_app(at, "wallet", first_node);
      fs::create_directories(at / "usb");
    };
    Session session(options);
    ASSERT_TRUE(session.ready());
    // The second session uses the same prefix, but its shot names differ, so the four pictures
    // stay apart.
    ASSERT_TRUE(take_shots(session, {"card", "node-stopped"}, "wallet-file-moved-"));
    ASSERT_TRUE(session.report(exported));
    EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
  }
  ASSERT_EQ(exported["card"], true) << exported.dump();
  EXPECT_EQ(exported["last"], true) << exported.dump();
  // The status page's stop ended the node itself, not only the program's children.
  EXPECT_TRUE(first_node.wait_exit(std::chrono::seconds(5)).has_value());
  EXPECT_EQ(exported["stopShown"], true) << exported.dump();
  EXPECT_EQ(exported["asked"], true) << exported.dump();
  EXPECT_EQ(exported["stopped"], true) << exported.dump();
  EXPECT_EQ(exported["stopSays"], "노드를 껐어요. 다시 켜려면 「노드 켜기」를 눌러 주세요.") << exported.dump();
  EXPECT_EQ(exported["nodeRowOff"], true) << exported.dump();
  EXPECT_EQ(exported["offered"], true) << exported.dump();
  // The probe compares the row with what services_status reports, so this holds whether or not
  // IPFS runs on the test machine.
  EXPECT_EQ(exported["ipfsRow"], true) << exported.dump();
  EXPECT_EQ(exported["summaryOff"], true) << exported.dump();
  // A failed export puts { error: ... } in this place, so the presence of a fingerprint is what
  // tells success.
  ASSERT_TRUE(exported["exported"].contains("fingerprint")) << exported.dump();
  // The default covers a missing field and the probe's '' covers a failed call. Both end at the
  // next ASSERT, before an empty key could be built into the import scripts.
  const std::string key = exported.value("key", "");
  ASSERT_FALSE(key.empty()) << exported.dump();
  const fs::path file = first_home.path() / "usb" / "가게 지갑.swwallet";
  ASSERT_TRUE(fs::is_regular_file(file));

  // The second computer's node has a wallet of its own, and is off.
  standin::Node second_node(standin::Node::Options{.regtest = true});
  // The address has to be asked for while this node still runs. It later shows that the node's
  // former wallet is no longer the active one.
  const std::string own_address = second_node.rpc("getnewaddress").get<std::string>();
  second_node.rpc("stop");
  // The stop request returns before the process is gone. The swap needs the node down, so the test
  // waits for the exit and gives up if none comes within 20 seconds.
  ASSERT_TRUE(second_node.wait_exit(std::chrono::seconds(20)).has_value());
  Json seen;
  {
    // This home may end with the block: the swapped wallet is looked for in second_node's data
    // directory, not here.
    testing_support::TempDir second_home;
    Options options;
    options.script = import_probe(file, key);
    options.env = korean_env();
    options.home = second_home.path();
    options.prepare = [&](const fs::path& at) {
      make_app(at, "wallet", second_node);
      // The node stays off: the node program this computer finds first will not start.
      install_node_program(at, "#!/bin/sh\nexit 1\n");
    };
    Session session(options);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(take_shots(session, {"import-opened", "import-done"}, "wallet-file-moved-"));
    ASSERT_TRUE(session.report(seen));
    EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
  }
  EXPECT_EQ(seen["passSet"], true) << seen.dump();
  EXPECT_EQ(seen["dropCall"], true) << seen.dump();
  EXPECT_EQ(seen["dialog"], true) << seen.dump();
  ASSERT_EQ(seen["opened"], true) << seen.dump();
  // The file opened there is the one made here.
  const std::string fingerprint = seen.value("fingerprint", "");
  // Needed for the next check, since an empty text is a prefix of every fingerprint and would pass
  // it.
  ASSERT_FALSE(fingerprint.empty()) << seen.dump();
  // rfind with position 0 is a "starts with" test: "ab12cd".rfind("ab12", 0) gives 0, a mismatch
  // gives npos. The dialog may therefore show a shortened fingerprint.
  EXPECT_EQ(exported["exported"]["fingerprint"].get<std::string>().rfind(fingerprint, 0), 0u) << seen.dump();
  EXPECT_EQ(seen["applied"], true) << seen.dump();
  // `applied` is true for a warning as well; the tick in the text is what shows that the restore
  // went through.
  EXPECT_NE(seen.value("outcome", "").find("✔"), std::string::npos) << seen.dump();

  // Started again, the second node holds the first computer's wallet; its own
  // is kept aside.
  const fs::path wallet = second_node.datadir() / "wallet.dat";
  struct stat st {};
  // Checked before the restart, so the mode is the one the swap left behind and not one set by a
  // starting node.
  ASSERT_EQ(::stat(wallet.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  second_node.restart();
  // The default is the wrong answer in both lines: false where true is wanted, true where false is
  // wanted. A reply without "ismine" thus fails instead of passing by chance.
  EXPECT_EQ(second_node.rpc("validateaddress", Json::array({first_address})).value("ismine", false), true);
  EXPECT_EQ(second_node.rpc("validateaddress", Json::array({own_address})).value("ismine", true), false);

  // The third computer takes the same file through the wallet page's card.
  standin::Node third_node(standin::Node::Options{.regtest = true});
  const std::string third_address = third_node.rpc("getnewaddress").get<std::string>();
  testing_support::TempDir third_home;
  // A path the test can type into the picker.
  const fs::path picked = third_home.path() / "usb" / "shop.swwallet";
  Json card;
  {
    Options options;
    options.script = card_import_probe(key);
    options.env = korean_env();
    options.home = third_home.path();
    options.prepare = [&](const fs::path& at) {
      make_app(at, "wallet", third_node);
      fs::create_directories(at / "usb");
      // copy_file does not make the folder, so create_directories has to run first.
      fs::copy_file(file, picked);
    };
    Session session(options);
    ASSERT_TRUE(session.ready());
    {
      // The answerer must be in place before the waits below: the script opens the file picker
      // early and cannot reach "card-refused" until a path has been typed. Its block ends once
      // both shots are taken, when no picker is due any more.
      DialogAnswerer picker(session.display(), "가져올 지갑 파일을 고르세요", true, "wallet-file-card-picker.png",
                            picked.string());
      ASSERT_TRUE(take_shots(session, {"card-refused", "card-swapped"}, "wallet-file-card-"));
    }
    ASSERT_TRUE(session.report(card));
    EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
  }
  EXPECT_EQ(card["form"], true) << card.dump();
  ASSERT_EQ(card["prepared"], true) << card.dump();
  EXPECT_EQ(card["refused"], true) << card.dump();
  // textContent joins the two parts of the notice without a space, which is why "그대로예요." runs
  // straight into "노드가".
  EXPECT_EQ(card["refusal"],
            "바꾸지 못했어요. 지금 지갑은 그대로예요.노드가 응답하고 있습니다. 노드를 완전히 종료한 뒤 다시 시도해 주세요.")
      << card.dump();
  EXPECT_EQ(card["stopOffered"], true) << card.dump();
  // A refusal must leave the swap button usable, because the script presses it again after the
  // node stops.
  EXPECT_EQ(card["applyOpen"], true) << card.dump();
  EXPECT_EQ(card["stopped"], true) << card.dump();
  EXPECT_EQ(card["stopSays"], "노드를 껐어요. 이제 「이 지갑 파일로 바꾸기」를 다시 눌러 주세요.") << card.dump();
  EXPECT_EQ(card["swapped"], true) << card.dump();
  EXPECT_NE(card.value("swapSays", "").find("✔ 지갑을 바꿨어요."), std::string::npos) << card.dump();
  EXPECT_EQ(card["keptSaid"], true) << card.dump();
  // The card's stop has to end the node process itself. restart() follows, so a node still running
  // here ends the test.
  ASSERT_TRUE(third_node.wait_exit(std::chrono::seconds(5)).has_value());
  third_node.restart();
  // The same proof as on the second computer, this time for a swap made through the card.
  EXPECT_EQ(third_node.rpc("validateaddress", Json::array({first_address})).value("ismine", false), true);
  EXPECT_EQ(third_node.rpc("validateaddress", Json::array({third_address})).value("ismine", true), false);
}

}  // namespace
}  // namespace window_testing
