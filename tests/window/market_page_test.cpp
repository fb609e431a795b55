/*
 * Shows the market page lists and a manifest made by an oracle script, once as signed and once
 * with a field changed, and checks how far the page lets a buyer go. Both tests build the same
 * chain, product and file store answer, so the lists are what differs between them. The lists
 * enter through the page's local storage, the manifest through the IPFS double, and the page's
 * readings come back as a JSON report. The script opens the confirm view just when the product is
 * payable, so the second test ends at the product's detail.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "doubles/ipfs_api_double.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using MarketPageWindow = WindowTest;

// The same CID goes to the oracle and into the issued asset. If the two differed, the lists and
// the chain would speak of different manifests.
constexpr const char* kManifestCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// The market page in the real program: seller mode on, signed lists in the
// page's storage (signed by the test keys a test build trusts), a product on
// the stand-in's chain whose manifest the file store double serves. The page
// verifies the lists, the manifest and its creator signature itself, shows
// the product as reviewed, and works out its fee at the node's next block.
std::string market_probe(const std::string& state) {
  // Json(state).dump() makes a quoted and escaped string literal, so {"a":1} enters the script as
  // "{\"a\":1}" and local storage receives the original text. The script sends the storage event
  // itself because browsers don't fire it in the window that made the change.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    localStorage.setItem('sw-seller-mode', '1');
    localStorage.setItem('sw-signed-lists-v1', )js" + Json(state).dump() + R"js();
    window.dispatchEvent(new StorageEvent('storage', { key: 'sw-seller-mode' }));
    document.querySelector('[data-page="games"]').click();
    seen.button = await until(() => document.querySelector('#open-market') && !document.querySelector('#open-market').hidden);
    document.querySelector('#open-market').click();
    seen.listed = await until(() => document.querySelector('.market-product'), 150);
    seen.lists = text('.market-lists-line');
    seen.badge = text('.market-product .market-badge');
    seen.title = text('.market-product .market-title');
    seen.line = text('.market-product .market-line');
    seen.refreshHidden = document.querySelector('#market-refresh')?.hidden ?? null;
    await shot('market-list');
    document.querySelector('.market-product')?.click();
    seen.detail = await until(() => document.querySelector('.market-detail-card'));
    seen.facts = [...document.querySelectorAll('.market-fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]);
    seen.payable = document.querySelector('#market-confirm')?.disabled === false;
    seen.warning = text('.market-detail-card .market-warning');
    await shot('market-detail');
    // A product that may not be paid has no confirm view to look at.
    if (seen.payable) {
    document.querySelector('#market-confirm')?.click();
    seen.confirm = await until(() => document.querySelector('.market-fee-text'));
    seen.feeText = text('.market-fee-text');
    seen.feeLines = [...document.querySelectorAll('.market-fee-line')].map((l) => l.textContent);
    // The preparation ends in its outputs or in a blocker.
    seen.settled = await until(() => document.querySelector('.market-output') || document.querySelector('.market-blockers p'), 150);
    seen.outputs = [...document.querySelectorAll('.market-output')].map((l) => l.textContent);
    seen.blockers = [...document.querySelectorAll('.market-blockers p')].map((l) => l.textContent);
    await shot('market-confirm');
    }
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// Reads the whole key file for the oracle. If the file can't be opened the text stays empty and
// Json::parse throws, which fails the test at this point.
Json test_keys() {
  std::ifstream in(testing_support::source_dir() / "tests/keys/market-test-keys.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

TEST_F(MarketPageWindow, verifies_signed_lists_and_a_creator_manifest_and_shows_the_product_as_reviewed) {
  // The expected title and addresses are taken from this result further down, so they follow the
  // oracle instead of being copied here.
  const Json made = oracle::run("market_lists.mjs", Json{{"keys", test_keys()}, {"cid", kManifestCid}, {"now", "2026-12-20T00:00:00Z"}});

  standin::Node node;
  // The fee period goes by block height, so the chain gets a fixed height before anything else
  // happens on it.
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json takings = node.rpc("getnewaddress", Json::array({""}));
  // By Ravencoin's rules issuing a main asset burns 500 RVN. Out of 700 that leaves about 200,
  // well over the product's price of 1 RVN.
  node.rpc("standin_pay", Json::array({Json{{"address", takings}, {"amount", 700}, {"confirmations", 1}}}));
  // One indivisible unit, not reissuable, with the manifest's CID attached. The block mined next
  // confirms it.
  node.rpc("issue", Json::array({"SW.M.FOREST", 1, "", "", 0, false, true, kManifestCid}));
  node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));

  doubles::IpfsApiDouble::Answer manifest;
  manifest.body = made["manifest"].get<std::string>();
  doubles::IpfsApiDouble daemon;
  // The answer is scripted before the session starts, so it is there when the page first asks for
  // the manifest.
  daemon.script("cat", manifest);

  Options options;
  options.script = market_probe(made["state"].get<std::string>());
  options.env = korean_env();
  // The API port leads to the double. The gateway port is just a free one, and this test starts
  // nothing on it.
  options.env.insert(options.env.end(), {"TZ=UTC", "SABLEWICK_IPFS_API_PORT=" + std::to_string(daemon.port()),
                                         "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())});
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The script takes "market-confirm" inside its payable branch, so a product the page refuses
  // already fails here, before the report is read.
  ASSERT_TRUE(take_shots(session, {"market-list", "market-detail", "market-confirm"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["button"], true) << seen.dump();
  ASSERT_EQ(seen["listed"], true) << seen.dump();
  // This wording shows that the signed lists were accepted; rejected ones give the line about the
  // built-in list, as in the next test.
  EXPECT_EQ(seen["lists"], "최신 목록 7번을 쓰고 있어요.") << seen.dump();
  EXPECT_EQ(seen["badge"], "검증됨") << seen.dump();
  EXPECT_EQ(seen["title"], made["title"]) << seen.dump();
  EXPECT_EQ(seen["line"], "음악 · 1 RVN · SW.M.FOREST") << seen.dump();
  // No lists address in a test build: nothing to fetch from.
  EXPECT_EQ(seen["refreshHidden"], true) << seen.dump();
  ASSERT_EQ(seen["detail"], true) << seen.dump();
  EXPECT_EQ(seen["payable"], true) << seen.dump();
  // The program's name takes the particle its last sound asks for.
  EXPECT_EQ(seen["warning"], "세이블윅이 검토한 판매자예요. 그래도 환불·배송 책임은 판매자에게 있어요.") << seen.dump();
  const Json facts = seen["facts"];
  // Each fact is a pair of label and value, and the checks below go by position. The size comes
  // first because indexing a const array past its end is undefined.
  ASSERT_GE(facts.size(), 4u) << seen.dump();
  EXPECT_EQ(facts[2], Json::array({"판매자 주소", made["creator"]})) << seen.dump();
  EXPECT_EQ(facts[3], Json::array({"받는 주소", made["receiving"]})) << seen.dump();
  ASSERT_EQ(seen["confirm"], true) << seen.dump();
  EXPECT_EQ(seen["feeText"], "지금 수수료 5%. 기간은 체인 블록 높이로 정해요.") << seen.dump();
  // 5% of 1 RVN is 0.05 for the fee, which leaves 0.95 for the seller. The network fee comes on
  // top of the total.
  EXPECT_EQ(seen["feeLines"],
            Json::array({"판매자에게 0.95 RVN (받는 주소 " + made["receiving"].get<std::string>() + ")",
                         "세이블윅 수수료 0.05 RVN (5%)", "합계 1 RVN + 네트워크 수수료"}))
      << seen.dump();
  EXPECT_EQ(seen["settled"], true) << seen.dump();
  // A test build carries no market fee address, so the node side refuses
  // to prepare the fee output and nothing leaves the wallet.
  ASSERT_EQ(seen["blockers"].size(), 1u) << seen.dump();
  // rfind from position 0 asks whether the text starts with the prefix. Start and end are fixed,
  // while the reason between the parentheses is left open.
  const std::string blocker = seen["blockers"][0].get<std::string>();
  EXPECT_EQ(blocker.rfind("거래를 만들지 못했어요(", 0), 0u) << blocker;
  EXPECT_TRUE(blocker.ends_with(") → 돈은 나가지 않았어요.")) << blocker;
  // The script counts outputs or a blocker as settled, so this confirms that the blocker came
  // without any outputs.
  EXPECT_EQ(seen["outputs"], Json::array()) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// The same lists with one allowlist field changed after signing: the page
// believes none of them and shows the product as not reviewed.
TEST_F(MarketPageWindow, believes_no_list_that_was_changed_after_signing) {
  const Json made = oracle::run("market_lists.mjs", Json{{"keys", test_keys()}, {"cid", kManifestCid}, {"now", "2026-12-20T00:00:00Z"}});
  // The state is JSON text whose "bundle" is again JSON text, so it is unpacked twice, changed,
  // and packed twice. The path must follow the oracle's layout: operator[] adds a missing key, and
  // the change would then land in a new field.
  Json state = Json::parse(made["state"].get<std::string>());
  Json lists = Json::parse(state["bundle"].get<std::string>());
  lists["parts"]["creatorAllowlist"]["doc"]["entries"][0]["feeBps"] = 1500;
  state["bundle"] = lists.dump();

  // Chain and manifest are set up as in the first test, so the product is still found and a
  // different result comes from the changed list.
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json takings = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", takings}, {"amount", 700}, {"confirmations", 1}}}));
  node.rpc("issue", Json::array({"SW.M.FOREST", 1, "", "", 0, false, true, kManifestCid}));
  node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));
  doubles::IpfsApiDouble::Answer manifest;
  manifest.body = made["manifest"].get<std::string>();
  doubles::IpfsApiDouble daemon;
  daemon.script("cat", manifest);

  Options options;
  options.script = market_probe(state.dump());
  options.env = korean_env();
  options.env.insert(options.env.end(), {"TZ=UTC", "SABLEWICK_IPFS_API_PORT=" + std::to_string(daemon.port()),
                                         "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())});
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json seen;
  // No shots are taken here. The script skips its confirm part, so the report has no fee or
  // blocker fields to check.
  ASSERT_TRUE(session.report(seen));

  ASSERT_EQ(seen["listed"], true) << seen.dump();
  // The page falls back to its built-in list as a whole, although one field in one part was
  // changed.
  EXPECT_EQ(seen["lists"], "기본 목록을 쓰고 있어요(받은 최신 목록 없음).") << seen.dump();
  EXPECT_EQ(seen["badge"], "미검증") << seen.dump();
  // The script sets this to true just for an enabled confirm button, so a disabled one and a
  // missing one both count as not payable.
  EXPECT_EQ(seen["payable"], false) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
