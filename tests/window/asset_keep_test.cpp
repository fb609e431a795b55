#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using AssetKeepWindow = WindowTest;

// The assets page's keeping and checking cards on a wallet holding one asset
// with a file address, the file store off: the storage meter says so, the
// row has its keep button, and the check asks the own node.
const std::string kAssetKeepProbe = quitting_probe(R"js(  (async () => {
    const seen = {};

    document.querySelector('[data-page="assets"]').click();
    seen.meter = await until(() => text('.keep-card .keep-meter') !== '');
    seen.meterText = text('.keep-card .keep-meter');
    seen.row = await until(() => document.querySelector('.asset-row[data-asset="SHOP.ART"] .keep-btn'));
    seen.button = text('.asset-row[data-asset="SHOP.ART"] .keep-btn');
    seen.auto = document.querySelector('#keep-auto-mine')?.checked ?? null;
    await shot('assets-keep');

    document.querySelector('.asset-row[data-asset="SHOP.ART"]')?.click();
    seen.panel = await until(() => document.querySelector('.verify-card') && !document.querySelector('.verify-card').hidden);
    document.querySelector('#verify-check')?.click();
    seen.answer = await until(() => document.querySelector('.verify-body .verify-lines'));
    seen.lines = [...document.querySelectorAll('.verify-body .verify-lines li')].map((li) => li.textContent);
    seen.footer = text('.verify-body .verify-footer');
    document.querySelector('.verify-card')?.scrollIntoView({ block: 'start' });
    await shot('assets-verify');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(AssetKeepWindow, the_assets_page_shows_the_storage_meter_the_keep_button_and_the_chain_check) {
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json takings = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", takings}, {"amount", 700}, {"confirmations", 1}}}));
  // The arguments go by position: name, quantity 1, no target or change address, 0 units, not
  // reissuable, has a file, and its hash. The 700 paid in above covers the 500 RVN burned for a
  // root name.
  node.rpc("issue", Json::array({"SHOP.ART", 1, "", "", 0, false, true,
                                 "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"}));
  // Puts the issue in a block before the window opens, so the chain check has a confirmed asset to
  // find.
  node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));

  Options options;
  options.script = kAssetKeepProbe;
  // The file store's ports answer nothing: it is off.
  options.env = desk_env();
  options.prepare = [&](const fs::path& home) { const fs::path app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"assets-keep", "assets-verify"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["meterText"], "파일 보관함(IPFS)이 꺼져 있어요. 설정에서 켜세요.") << seen.dump();
  EXPECT_EQ(seen["row"], true) << seen.dump();
  EXPECT_EQ(seen["button"], "확인 안 됨") << seen.dump();
  EXPECT_EQ(seen["auto"], true) << seen.dump();
  EXPECT_EQ(seen["panel"], true) << seen.dump();
  // Fatal, like the size check after it, because the two lines are then read by index.
  ASSERT_EQ(seen["answer"], true) << seen.dump();
  ASSERT_GE(seen["lines"].size(), 2u) << seen.dump();
  EXPECT_EQ(seen["lines"][0], "✔ 공개 장부에 있어요.") << seen.dump();
  EXPECT_EQ(seen["lines"][1], "✔ 종류: 수량 자산") << seen.dump();
  // `rfind(text, 0) == 0` is a prefix test. The chain was set to 300 blocks, so only the leading 3
  // of the height is fixed and the blocks added later may change the rest.
  EXPECT_EQ(seen.value("footer", "").rfind("이 확인은 내 노드가 직접 했어요 · 장부 높이 3", 0), 0u)
      << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
