/*
 * Issues assets through the new-asset sheet of the real window and checks them from two sides:
 * what the sheet showed, and which calls reached the node. Both probes share one set of script
 * steps, where `run` takes one asset through the sheet and returns the facts it saw. In the long
 * test, script and test take turns: the script sets a MINE title and polls for the name, and the
 * test answers by mining a block. The node's request log is cleared after the setup, so the
 * issuing and unlocking calls found in it later come from the window.
 */
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ipfs.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using AssetWizardWindow = WindowTest;

// The new-asset sheet in the real window, on the stand-in node and the real
// IPFS daemon: a root with a file given through the file field (uploaded at
// the send), a sub-asset of it, a restricted asset and a batch of unique
// names. Each send goes through the countdown; the test mines between them.
// The steps of one issue through the new-asset sheet, for the probes below.
const std::string kWizardSteps = R"js(    const seen = { runs: {}, errors: [] };
    window.addEventListener('error', (e) => seen.errors.push(String(e.message)));
    window.addEventListener('unhandledrejection', (e) => seen.errors.push(String(e.reason?.message ?? e.reason)));
    const ROOT = 'WIZROOT';
    const type = (sel, value) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    };
    const next = () => document.querySelector('#wizard-next');
    const press = () => next()?.click();
    const chainHas = async (name) => {
      for (let i = 0; i < 1500; i++) {
        poke();
        const taken = await call('name_taken', { name });
        if (taken.ok && taken.value === true) return true;
        await sleep(200);
      }
      return false;
    };
    // One issue through the sheet; `shots` names the screenshots to keep.
    // `tell` keeps the name's verdict and the send button's words in the report.
    // `pass`, when given, is typed into the pass-phrase question the send asks.
    const run = async ({ kind, name, file, amounts = {}, bulk, shots = false, tell = false, pass }) => {
      const r = {};
      document.querySelector('#wizard-open').click();
      r.open = await until(() => document.querySelector(`.kind-card[data-kind="${kind}"]`), 150);
      if (!r.open) return r;
      if (shots) await shot('wizard-step1');
      document.querySelector(`.kind-card[data-kind="${kind}"]`).click();
      press();
      type('#wizard-name', name);
      r.accepted = await until(() => next() && !next().disabled && text('.name-verdict') !== '', 300);
      if (!r.accepted || tell) r.verdict = text('.name-verdict');
      press();
      if (file) {
        const dt = new DataTransfer();
        dt.items.add(new File([new TextEncoder().encode(file.text)], file.name, { type: 'image/png' }));
        const input = document.querySelector('#wizard-file');
        input.files = dt.files;
        input.dispatchEvent(new Event('change'));
        r.file = text('.wizard-chosen').includes(file.name);
      }
      press();
      for (const [id, value] of Object.entries(amounts)) {
        const el = document.querySelector('#wizard-' + id);
        if (el?.type === 'checkbox') { el.checked = value; el.dispatchEvent(new Event('change')); }
        else type('#wizard-' + id, value);
      }
      if (bulk !== undefined) type('#wizard-bulk', bulk);
      press();
      r.balance = await until(() => document.querySelector('.wizard-never') || document.querySelector('.wizard-balance .bad'));
      type('#wizard-typed', name);
      if (tell) r.button = next()?.textContent ?? '';
      r.ready = await until(() => next() && !next().disabled, 50);
      if (shots) await shot('wizard-step5');
      press();
      if (pass) {
        r.asked = await until(() => document.querySelector('.modal:not([hidden]) form input[type="password"]'), 300);
        r.askedTitle = text('.modal:not([hidden]) form .modal-title');
        const form = document.querySelector('.modal:not([hidden]) form');
        if (form) { form.querySelector('input[type="password"]').value = pass; form.requestSubmit(); }
      }
      // The countdown runs first; then the result card, or a notice once the send is over.
      const settled = () => {
        if (document.querySelector('.wizard-result')) return true;
        const said = text('.wizard-notice');
        return said !== '' && !said.startsWith('보내는 중') && !said.includes('올리는 중') && !next().disabled;
      };
      r.done = await until(settled, 1500);
      // Titles are cut short: only the facts, and the notice when there is no result.
      r.issued = text('.wizard-result .wizard-result-title') === '발행했습니다';
      if (!r.issued) r.notice = text('.wizard-notice').slice(0, 120);
      r.txid = /^[0-9a-f]{64}$/.test(text('.wizard-result .wizard-txid'));
      if (shots) await shot('wizard-result');
      press();
      await until(() => !document.querySelector('#wizard'));
      return r;
    };

)js";

// The shared steps declare `seen`, `ROOT`, `run` and `chainHas`, so they must stand inside the
// same async function and before the lines that use them. The root is mined before the sub-asset,
// the restricted asset and the batch are started, since these build on its name. The last three
// then share one block. `chainHas` tries 1500 times with 200 ms between tries, so the test has
// about five minutes to mine after each MINE title.
const std::string kWizardProbe =
    quitting_probe("  (async () => {\n" + kWizardSteps +
                   R"js(    document.querySelector('[data-page="assets"]').click();
    seen.button = await until(() => document.querySelector('#wizard-open'));
    seen.runs.root = await run({ kind: 'root', name: ROOT, file: { name: 'logo.png', text: 'wizard root file bytes' }, amounts: { qty: '1000', units: '0' }, shots: true, tell: true });
    document.title = 'MINE root';
    seen.rootMined = await chainHas(ROOT);
    seen.runs.sub = await run({ kind: 'sub', name: ROOT + '/CAKE', amounts: { qty: '10' } });
    const first = await call('new_address', { label: 'first' });
    seen.runs.restricted = await run({ kind: 'restricted', name: '$' + ROOT, amounts: { qty: '100', verifier: 'true', to: first.value }, tell: true });
    seen.runs.bulk = await run({ kind: 'bulk', name: ROOT, bulk: 'A1\nB2\nA1\n', tell: true });
    document.title = 'MINE all';
    seen.allMined = (await chainHas(ROOT + '/CAKE')) && (await chainHas('$' + ROOT)) && (await chainHas(ROOT + '#B2'));
    seen.first = first.value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Runs four issues in one session, with two blocks mined by the test in between, and then checks
// the sheet's report, the logged calls and the file held by the daemon.
TEST_F(AssetWizardWindow, issues_a_root_with_a_file_a_sub_a_restricted_asset_and_a_batch_each_sent_once) {
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  ipfs_testing::Daemon ipfs;
  standin::Node::Options node_options;
  // `listaddressesbyasset`, used below to follow the owner token, needs the node's asset index.
  node_options.assetindex = true;
  standin::Node node(node_options);
  // A caught-up chain, so name look-ups are believed.
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  // Enough for all four burns: 500 for the root, 100 for the sub-asset, 1500 for the restricted
  // asset and 10 for two unique names make 2110, which leaves room for fees.
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 3000}, {"confirmations", 1}}}));
  const Json miner = node.rpc("getnewaddress", Json::array({""}));
  // Drops the setup calls from the log, so that the exact counts further down start from zero.
  node.rpc("standin_requests_clear");

  Options options;
  options.script = kWizardProbe;
  // Korean is set because the expected texts are Korean. The two ports point the window at the
  // daemon started by this test, which is also the one asked for the file at the end.
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(ipfs.api_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(ipfs.repo().gateway_port())};
  options.prepare = [&](const fs::path& home) { const fs::path app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // All three pictures belong to the root's run, the only one with `shots` on, so they have to be
  // taken before waiting for the first MINE title.
  ASSERT_TRUE(take_shots(session, {"wizard-step1", "wizard-step5", "wizard-result"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title MINE root", 300s)) << session.err();
  // Releases the script from its wait: `chainHas(ROOT)` turns true only once the name counts as
  // taken.
  node.rpc("generatetoaddress", Json::array({1, miner}));
  // The owner token's address once the root is in a block: the sub's issue
  // must hand it back there.
  Json holders;
  // Asks up to 100 times, 100 ms apart, so about ten seconds in all. An empty object means no
  // holder is listed yet.
  for (int i = 0; i < 100; ++i) {
    holders = node.rpc("listaddressesbyasset", Json::array({"WIZROOT!"}));
    if (holders.is_object() && !holders.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  // Exactly one holder is required, because the key read next is taken as the one home of the
  // owner token.
  ASSERT_TRUE(holders.is_object() && holders.size() == 1u) << holders.dump();
  const std::string token_home = holders.begin().key();

  // This title comes after the other three sends. One block then confirms them together, and the
  // script goes on to its report.
  ASSERT_TRUE(session.wait_for("sablewick: main title MINE all", 300s)) << session.err();
  node.rpc("generatetoaddress", Json::array({1, miner}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["button"], true) << seen.dump();
  // `txid` is not the id itself but whether the shown text was 64 lowercase hex digits. `issued`
  // is true only when the result card carries the success title.
  for (const char* run : {"root", "sub", "restricted", "bulk"}) {
    SCOPED_TRACE(run);
    const Json& r = seen["runs"][run];
    EXPECT_EQ(r["ready"], true) << r.dump();
    EXPECT_EQ(r["issued"], true) << r.dump();
    EXPECT_EQ(r["txid"], true) << r.dump();
  }
  // The script collects uncaught errors and unhandled promise rejections here, so a fault that
  // leaves the sheet looking right still fails the test.
  EXPECT_EQ(seen["errors"], Json::array()) << seen.dump();
  EXPECT_EQ(seen["runs"]["root"]["file"], true) << seen.dump();
  EXPECT_EQ(seen["runs"]["root"]["verdict"], "쓸 수 있는 이름입니다") << seen.dump();
  EXPECT_EQ(seen["runs"]["root"]["button"], "발행하기 · 500 RVN 소각") << seen.dump();
  // For a batch the typed name is the parent, so the good answer is that it was found, not that it
  // is free.
  EXPECT_EQ(seen["runs"]["bulk"]["verdict"], "찾았습니다 — 이 자산에 얹습니다") << seen.dump();
  // Unique names burn 5 RVN each. The lines A1, B2, A1 hold two different names, so 10 is shown;
  // counting the repeat would give 15.
  EXPECT_EQ(seen["runs"]["bulk"]["button"], "발행하기 · 10 RVN 소각") << seen.dump();
  EXPECT_EQ(seen["runs"]["restricted"]["button"], "발행하기 · 1500 RVN 소각") << seen.dump();
  EXPECT_EQ(seen["allMined"], true) << seen.dump();

  // Each burning method once, with the parameters the sheet chose.
  std::map<std::string, std::vector<Json>> sent;
  // The log also holds look-ups and this test's own calls. Only the burning methods are kept,
  // grouped by name and in the order they came.
  for (const Json& r : node.rpc("standin_requests")) {
    const std::string method = r.value("method", "");
    if (method == "issue" || method == "issueunique" || method == "issuerestrictedasset" ||
        method == "issuequalifierasset" || method == "reissue")
      sent[method].push_back(r["params"]);
  }
  // The root and the sub-asset both go out as `issue`, hence two. A second send of either would
  // raise the count.
  ASSERT_EQ(sent["issue"].size(), 2u) << Json(sent).dump();
  ASSERT_EQ(sent["issueunique"].size(), 1u) << Json(sent).dump();
  ASSERT_EQ(sent["issuerestrictedasset"].size(), 1u) << Json(sent).dump();
  // `operator[]` makes an empty list for a method that was never called, so these two lines are
  // valid without a prior look-up.
  EXPECT_TRUE(sent["issuequalifierasset"].empty());
  EXPECT_TRUE(sent["reissue"].empty());

  // The entries keep the order of sending, and the root is run first, so index 0 is the root and
  // index 1 the sub-asset.
  const Json& root = sent["issue"][0];
  // Eight arguments by position: name, quantity, target address, change address, units,
  // reissuable, has a file, file hash. The size is checked first because the last is read by
  // index.
  ASSERT_EQ(root.size(), 8u) << root.dump();
  EXPECT_EQ(root[0], "WIZROOT");
  EXPECT_EQ(root[1], 1000);
  EXPECT_EQ(root[2], "");
  EXPECT_EQ(root[3], "") << "a root needs no owner token";
  EXPECT_EQ(root[4], 0);
  EXPECT_EQ(root[5], true);
  EXPECT_EQ(root[6], true);
  const std::string cid = root[7].get<std::string>();
  // The file really went to the daemon: its content under the issued hash.
  std::string content;
  // Reads the file back through the hash that was issued. This ties the upload to the asset: a
  // hash without stored content, or with other content, fails here or on the next line.
  EXPECT_EQ(ipfs_testing::post(ipfs.api_port(), "/api/v0/cat?arg=" + cid, &content), 200) << cid;
  EXPECT_EQ(content, "wizard root file bytes");

  const Json& sub = sent["issue"][1];
  ASSERT_EQ(sub.size(), 8u) << sub.dump();
  EXPECT_EQ(sub[0], "WIZROOT/CAKE");
  EXPECT_EQ(sub[1], 10);
  // The fourth argument is the change address. It was left empty for the root, but here it must be
  // the address noted after the first block.
  EXPECT_EQ(sub[3], token_home) << "the parent's owner token goes back where it was";
  // No file was given for the sub-asset, so the has-a-file flag stays off.
  EXPECT_EQ(sub[6], false);
  const Json after = node.rpc("listaddressesbyasset", Json::array({"WIZROOT!"}));
  // Compares the whole map, so a token that moved, or a further holder, fails as well.
  EXPECT_EQ(after, Json({{token_home, 1}})) << after.dump();

  const Json& batch = sent["issueunique"][0];
  EXPECT_EQ(batch[0], "WIZROOT");
  EXPECT_EQ(batch[1], Json::parse(R"(["A1","B2"])")) << "a repeated line is one name";

  const Json& restricted = sent["issuerestrictedasset"][0];
  EXPECT_EQ(restricted[0], "$WIZROOT");
  EXPECT_EQ(restricted[1], 100);
  EXPECT_EQ(restricted[2], "true");
  // The page made this address itself during the run and reported it, so the test compares with
  // the report and not with a value of its own.
  EXPECT_EQ(restricted[3], seen["first"]);

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// An encrypted wallet: the sheet asks the pass phrase once and hands it to
// the issue, which opens the wallet for that one send and locks it again.
const std::string kWizardLockedProbe =
    quitting_probe("  (async () => {\n" + kWizardSteps +
                   R"js(    document.querySelector('[data-page="assets"]').click();
    await until(() => document.querySelector('#wizard-open'));
    seen.runs.root = await run({ kind: 'root', name: 'LOCKROOT', amounts: { qty: '5' }, pass: 'wizard pass phrase', tell: true });
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Encrypts the wallet before the window starts, then reads from the node's log when the wallet was
// opened and closed around the send.
TEST_F(AssetWizardWindow, a_locked_wallet_is_opened_for_the_one_issue_and_locked_right_after) {
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 800}, {"confirmations", 1}}}));
  // The phrase must equal the `pass` the probe types into the question, or the send can't open the
  // wallet.
  node.rpc("encryptwallet", Json::array({"wizard pass phrase"}));
  // Encrypting makes the node shut down. Waiting for the exit keeps the restart from meeting a
  // process that is still running.
  ASSERT_TRUE(node.wait_exit(30s)) << "the node stops after the encryption";
  node.restart();
  node.rpc("standin_requests_clear");

  Options options;
  options.script = kWizardLockedProbe;
  options.env = desk_env();
  options.prepare = [&](const fs::path& home) { const fs::path app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json probe;
  ASSERT_TRUE(session.report(probe));
  const Json& r = probe["runs"]["root"];
  EXPECT_EQ(r["asked"], true) << r.dump();
  EXPECT_EQ(r["askedTitle"], "지갑 암호") << r.dump();
  EXPECT_EQ(r["issued"], true) << r.dump();

  // The wallet opened once, for the issue alone, and was locked right after.
  std::vector<std::string> order;
  std::vector<Json> opens;
  // `opens` keeps the arguments of each unlock, and `order` keeps the sequence of unlock, issue
  // and lock. Other calls are passed over.
  for (const Json& q : node.rpc("standin_requests")) {
    const std::string method = q.value("method", "");
    if (method == "walletpassphrase") opens.push_back(q["params"]);
    if (method == "walletpassphrase" || method == "walletlock" || method == "issue") order.push_back(method);
  }
  // The exact list rules out a second unlock, an issue before the unlock, and a wallet left to
  // lock by its timeout alone.
  EXPECT_EQ(order, (std::vector<std::string>{"walletpassphrase", "issue", "walletlock"}))
      << Json(order).dump();
  ASSERT_EQ(opens.size(), 1u);
  // The second argument is the unlock time in seconds.
  EXPECT_LE(opens[0][1].get<double>(), 60.0) << "no long unlock for the upload: " << opens[0].dump();
  // Zero means locked. The order above shows the lock was asked for, and this shows that it holds.
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
