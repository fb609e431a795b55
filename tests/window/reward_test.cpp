/*
 * Follows a reward from the assets page to the node, in a shop whose wallet is encrypted. The test
 * first builds a chain with one snapshot already frozen, then lets the probe book a second, read
 * the first, try a dry run and send for real. What the page said is checked first, and after that
 * the node's own record of the calls, which shows the order of unlocking, paying and locking that
 * the page cannot show.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using RewardWindow = WindowTest;

// The reward page, reached from an asset's reward button on the assets page:
// a snapshot is booked, a frozen one is read, a dry run shows what would go
// out, and the real distribution opens the locked wallet for itself alone.
const std::string kRewardProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const type = (sel, value) => { const el = document.querySelector(sel); el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
    const visible = () => document.querySelector('.modal:not([hidden])');
    document.querySelector('[data-page="assets"]').click();
    const rowButton = () => [...document.querySelectorAll('.asset-row[data-asset="ABC"] button')].find((b) => b.textContent === '나눠주기');
    seen.row = await until(() => rowButton());
    rowButton().click();
    seen.page = await until(() => document.querySelector('#page-reward.on .reward-when')?.textContent.includes('번 블록'));
    seen.asset = document.querySelector('#reward-asset').value;
    seen.when = text('.reward-when');
    seen.rows = await until(() => document.querySelectorAll('.reward-row').length === 1);
    document.querySelector('#reward-book').click();
    seen.booked = await until(() => text('.reward-note') !== '');
    seen.note = text('.reward-note');
    seen.twoRows = await until(() => document.querySelectorAll('.reward-row').length === 2);
    const frozen = () => [...document.querySelectorAll('.reward-row')].find((r) => r.textContent.includes('굳었습니다'));
    frozen().querySelector('.reward-look').click();
    seen.list = await until(() => frozen().querySelector('.reward-snapshot')?.textContent.includes('보유자'));
    seen.holders = frozen().querySelector('.reward-snapshot').textContent;
    seen.basis = text('.reward-basis');
    type('#reward-pay', 'rvn');
    type('#reward-amount', '4');
    await shot('reward-cards');
    document.querySelector('#reward-dry').click();
    seen.dry = await until(() => text('.reward-result-head') === '이렇게 나갑니다');
    seen.dryJson = JSON.parse(text('.reward-result pre') || 'null');
    seen.sendOpen = !document.querySelector('#reward-send').disabled;
    document.querySelector('#reward-dry').scrollIntoView({ block: 'start' });
    await shot('reward-dry');
    document.querySelector('#reward-send').click();
    seen.asked = await until(() => visible()?.querySelector('.danger-btn'));
    seen.question = visible().textContent;
    visible().querySelector('.danger-btn').click();
    seen.pass = await until(() => visible()?.querySelector('form input[type="password"]'));
    const form = visible().querySelector('form');
    form.querySelector('input[type="password"]').value = REWARD_PASS;
    form.requestSubmit();
    seen.sent = await until(() => text('.reward-result-head') === '보냈습니다' || text('.reward-result .bad') !== '');
    seen.sentHead = text('.reward-result-head');
    seen.sentError = text('.reward-result .bad');
    seen.sendClosed = document.querySelector('#reward-send').disabled;
    document.querySelector('#reward-send').scrollIntoView({ block: 'start' });
    await shot('reward-sent');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(RewardWindow, books_reads_and_shares_out_from_the_assets_page_locking_the_wallet_after) {
  const std::string pass = "reward pass";
  standin::Node node(standin::Node::Options{.assetindex = true});
  node.rpc("standin_mine", {{{"blocks", 5}}});
  node.rpc("standin_set", {{{"balance", 1000}, {"assets", {{"ABC", {{"amount", 50}}}}}}});
  const std::string a1 = node.rpc("getnewaddress");
  const std::string a2 = node.rpc("getnewaddress");
  node.rpc("standin_pay", {{{"address", a1}, {"asset", "ABC"}, {"amount", 10}, {"confirmations", 1}}});
  node.rpc("standin_pay", {{{"address", a2}, {"asset", "ABC"}, {"amount", 30}, {"confirmations", 1}}});
  // The snapshot has to be asked for at a height still to come, and two more blocks then carry the
  // chain past it. With 7 blocks counted here, the list freezes at 8 and the tip ends at 9.
  const auto frozen_at = node.rpc("getblockcount").get<std::int64_t>() + 1;
  node.rpc("requestsnapshot", Json::array({"ABC", frozen_at}));
  node.rpc("standin_mine", {{{"blocks", 2}}});
  // Encrypted only once the chain is ready. The probe waits for a password field after the
  // confirmation, and this is the passphrase it types there.
  node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", pass}}});
  const auto tip = node.rpc("getblockcount").get<std::int64_t>();
  // Empties the call log, so the test's own requestsnapshot above is not mistaken for the booking
  // made from the page.
  node.rpc("standin_requests_clear");

  Options options;
  // The probe reads REWARD_PASS as a constant, so its declaration must come before the script. The
  // passphrase is put between single quotes as it stands and must contain no quote or backslash.
  options.script = "const REWARD_PASS = '" + pass + "';\n" + kRewardProbe;
  options.env = desk_env();
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop", node);
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 짐"}, {"asset", "ABC"}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"reward-cards", "reward-dry", "reward-sent"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  // The page is expected to book ten blocks past the tip: with the tip at 9, block 19. The test
  // mines nothing after reading the tip, so the number still holds when the page works it out.
  const auto booking = tip + 10;
  ASSERT_EQ(seen["row"], true) << seen.dump();
  ASSERT_EQ(seen["page"], true) << seen.dump();
  EXPECT_EQ(seen["asset"], "ABC") << seen.dump();
  EXPECT_EQ(seen["when"], "그때 명단이 굳습니다. (" + std::to_string(booking) + "번 블록)") << seen.dump();
  EXPECT_EQ(seen["note"], "예약했습니다. 그 블록이 지나면 명단이 굳습니다.") << seen.dump();
  EXPECT_EQ(seen["twoRows"], true) << seen.dump();
  ASSERT_EQ(seen["list"], true) << seen.dump();
  // Two addresses were paid ABC above, yet the list must name three holders. The dry run further
  // down has to come to the same number of payments.
  EXPECT_NE(seen["holders"].get<std::string>().find("보유자 3명"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["basis"], "ABC · " + std::to_string(frozen_at) + "번 블록 명단으로 나눕니다.")
      << seen.dump();
  ASSERT_EQ(seen["dry"], true) << seen.dump();
  EXPECT_EQ(seen["dryJson"]["payments"].size(), 3u) << seen.dump();
  // The send button is open after the dry run and must be disabled again once the reward has gone
  // out, so that another press cannot pay twice.
  EXPECT_EQ(seen["sendOpen"], true) << seen.dump();
  // The question repeats the form's own value, lower-case rvn, while the node must be given RVN in
  // capitals, as the calls below show.
  EXPECT_NE(
      seen["question"].get<std::string>().find("ABC 보유자에게 rvn 4 을 나눠 줍니다. 되돌릴 수 없습니다."),
      std::string::npos)
      << seen.dump();
  ASSERT_EQ(seen["sent"], true) << seen.dump();
  EXPECT_EQ(seen["sentHead"], "보냈습니다") << seen.dump();
  EXPECT_EQ(seen["sentError"], "") << seen.dump();
  EXPECT_EQ(seen["sendClosed"], true) << seen.dump();

  // The node calls of the rewards: the booking, the dry run without the
  // wallet, then the real one inside its own unlock, locked again after it.
  std::vector<std::string> wallet_and_rewards;
  Json booked, dry, real, unlock;
  for (const Json& r : node.rpc("standin_requests")) {
    const std::string m = r.value("method", "");
    if (m == "requestsnapshot") booked = r["params"];
    if (m == "walletpassphrase") unlock = r["params"];
    // The seventh parameter is the dry-run flag and tells the two calls apart. A repeated call
    // would overwrite the earlier parameters here, but it would still show up as an extra entry in
    // wallet_and_rewards.
    if (m == "distributereward") (r["params"][6] == true ? dry : real) = r["params"];
    if (m == "walletpassphrase" || m == "walletlock" || m == "distributereward")
      wallet_and_rewards.push_back(m);
  }
  EXPECT_EQ(booked, Json::array({"ABC", booking}));
  EXPECT_EQ(dry, Json::array({"ABC", frozen_at, "RVN", 4, "", nullptr, true}));
  EXPECT_EQ(real, Json::array({"ABC", frozen_at, "RVN", 4, "", nullptr, false}));
  // The unlock is limited to 60 seconds, so the wallet would close by itself even if the lock call
  // never came.
  EXPECT_EQ(unlock, Json::array({pass, 60}));
  // The whole sequence is compared, not just its members: an unlock before the dry run, a second
  // distribution or a missing lock at the end would each fail.
  EXPECT_EQ(wallet_and_rewards, (std::vector<std::string>{"distributereward", "walletpassphrase",
                                                          "distributereward", "walletlock"}));
  // Zero is how the node reports an encrypted wallet that is locked.
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
  // The status is looked up with the same asset, height, currency, amount and empty exception list
  // as the real call.
  EXPECT_EQ(node.rpc("getdistributestatus", Json::array({"ABC", frozen_at, "RVN", 4, ""}))["status"],
            "Complete");

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
