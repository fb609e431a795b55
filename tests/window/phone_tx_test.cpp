#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/oracle.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using PhoneTxWindow = WindowTest;

// The wallet page's button leads to the assistant page's panel; the owner
// pastes the phone's transaction code, checks it and sends it.
const std::string kPhoneTxProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-page="wallet"]').click();
    seen.button = await until(() => document.querySelector('#open-phone-tx')?.offsetParent !== null);
    document.querySelector('#open-phone-tx')?.click();
    seen.opened = await until(() => document.querySelector('#ptx-panel')?.open && document.querySelector('#zibo-tools')?.open);
    seen.focused = document.activeElement?.id === 'ptx-code';
    const box = document.querySelector('#ptx-code');
    box.value = PHONE_CODE;
    box.dispatchEvent(new Event('input'));
    document.querySelector('#ptx-check').click();
    const status = () => document.querySelector('#ptx-status')?.textContent ?? '';
    seen.reviewed = await until(() => !document.querySelector('#ptx-send').hidden || (status() && !status().includes('확인하는 중')));
    seen.review_status = status();
    seen.preview = document.querySelector('#ptx-preview')?.textContent ?? '';
    document.querySelector('#ptx-panel')?.scrollIntoView({ block: 'start' });
    await shot('phone-tx-review');
    document.querySelector('#ptx-send').click();
    seen.sent = await until(() => status() && status() !== '네트워크에 보내는 중입니다.');
    seen.sent_status = status();
    seen.send_hidden = document.querySelector('#ptx-send').hidden;
    await shot('phone-tx-sent');
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST_F(PhoneTxWindow, the_panel_reviews_a_phone_signed_transaction_and_sends_it_through_the_node) {
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string key(64, '6');
  // The key goes to the signing script alone; the node and the program see the address and the
  // signed hex.
  const std::string phone = oracle::run("signed_spend.mjs", {{"addresses", {key}}})["addresses"][0];
  const std::string funding = node.rpc("standin_pay", {{{"address", phone}, {"amount", 2.5}, {"confirmations", 1}}});
  const Json paid = node.rpc("getrawtransaction", Json::array({funding, true}));
  Json input;
  // The payment can have other outputs, such as change, so the one to spend is found by its
  // address and not by position. Its value is in coins: 2.5 becomes 250,000,000 sats, and llround
  // keeps a product just below a whole number from losing one.
  for (const Json& out : paid["vout"]) {
    if (out["scriptPubKey"].value("addresses", Json::array()) == Json::array({phone}))
      input = {{"txid", funding}, {"vout", out["n"]}, {"script", out["scriptPubKey"]["hex"]},
               {"sats", std::llround(out["value"].get<double>() * 1e8)}};
  }
  ASSERT_FALSE(input.is_null());
  const std::string shop_script = node.rpc("validateaddress", {node.rpc("getnewaddress")})["scriptPubKey"];
  // Of the 250,000,000 sats, 200,000,000 go to the shop and 49,990,000 back to the phone's own
  // script. The 10,000 left over are the fee, the 0.00010000 RVN looked for in the preview.
  const Json spend = {{"key", key},
                      {"inputs", {input}},
                      {"outputs", {{{"script", shop_script}, {"sats", 200'000'000}}, {{"script", input["script"]}, {"sats", 49'990'000}}}}};
  const std::string hex = oracle::run("signed_spend.mjs", {{"spends", {spend}}})["spends"][0];
  const std::string code = "sablewick://transaction?v=1&hex=" + hex;

  std::string script = kPhoneTxProbe;
  const std::string mark = "PHONE_CODE";
  // dump() adds quotes and escapes, so the bare word in the script becomes a JavaScript string
  // literal.
  script.replace(script.find(mark), mark.size(), Json(code).dump());
  Options options;
  options.script = script;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8"};
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"phone-tx-review", "phone-tx-sent"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["button"], true) << seen.dump();
  EXPECT_EQ(seen["opened"], true) << seen.dump();
  EXPECT_EQ(seen["focused"], true) << seen.dump();
  EXPECT_EQ(seen["review_status"], "아직 보내지 않았습니다. 폰의 내용과 대조한 뒤 확인하고 보내세요.") << seen.dump();
  const std::string preview = seen["preview"];
  for (const char* want : {"거래 ID", "출력 1", "출력 2", "2.00000000 RVN", "0.49990000 RVN", "0.00010000 RVN", "없음"})
    EXPECT_NE(preview.find(want), std::string::npos) << want << "\n" << preview;
  EXPECT_EQ(seen["sent_status"], "노드가 거래를 받았습니다. 블록 완료는 아직 확인 못 함.") << seen.dump();
  EXPECT_EQ(seen["send_hidden"], true) << seen.dump();
  // Decoding the hex gives the ID without relying on the page. Without its verbose flag
  // getrawtransaction answers with plain hex, so the comparison covers the whole signed
  // transaction.
  const Json sent = node.rpc("decoderawtransaction", {hex});
  EXPECT_EQ(node.rpc("getrawtransaction", Json::array({sent["txid"]})), hex) << "the node has it";

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
