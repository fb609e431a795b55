// The desk's review and send of transactions the phone signed, against the
// stand-in node through the program's own node gateway: spends signed by
// @scure/btc-signer go through once; unsigned ones never reach review, badly
// signed ones are refused by the node; an unknown outcome says to check the id.
#include "server/companion_phone.h"

#include <chrono>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace phone_send_test {
namespace {

using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::TempDir;
namespace phone = companion::phone;

// The address in SetUp is derived from this key and phone_spend signs with it, so the signer can
// spend whatever is paid to phone_address.
const std::string kKey(64, '4');
// The review and send helpers add this prefix themselves, so tests pass bare hex; review's answer
// holds the hex without it.
const std::string kPrefix = "sablewick://transaction?v=1&hex=";
const std::string kKnown = "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요.";

// Each test gets its own node and program directory. phone_spend builds a signed transaction,
// review and send pass it through the code under test, and asked and node.rpc then check on the
// node's side what really went out.
class PhoneTransactionIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    vezav::set_limits_for_tests({.moving = 5s, .other = 5s});
    node.point_program_here(app);
    node.rpc("standin_mine", {{{"blocks", 3}}});
    phone_address = oracle::run("signed_spend.mjs", {{"addresses", {kKey}}})["addresses"][0];
    shop = node.rpc("getnewaddress");
    // The signer takes output scripts, not addresses, so the shop's script is looked up once here.
    shop_script = node.rpc("validateaddress", {shop})["scriptPubKey"];
  }
  // The limits are set through a free function and outlive the fixture, so they are put back for
  // tests that follow.
  void TearDown() override { vezav::set_limits_for_tests({}); }

  // An outside payment of `rvn` to the phone, then the phone's spend of it to
  // the shop, less `fee_sats`.
  std::string phone_spend(double rvn, std::int64_t fee_sats, const std::string& spoil = "none") {
    // The payment's id comes back, and the decoded transaction then supplies the output index and
    // script that the signer needs.
    const std::string funding =
        node.rpc("standin_pay", {{{"address", phone_address}, {"amount", rvn}, {"confirmations", 1}}});
    const Json tx = node.rpc("getrawtransaction", Json::array({funding, true}));
    for (const Json& out : tx["vout"]) {
      // Only an output paying the phone alone will do; one without addresses falls back to an
      // empty array and is skipped, as is any change.
      if (out["scriptPubKey"].value("addresses", Json::array()) != Json::array({phone_address})) continue;
      // Rounded rather than truncated, since a double may fall just under the whole number of
      // sats; 2 becomes 200000000.
      const auto sats = std::llround(out["value"].get<double>() * 1e8);
      // The fee is never stated, only left over: 200000000 in less 12345 leaves 199987655 for the
      // shop.
      Json spend = {{"key", kKey},
                    {"inputs", {{{"txid", funding}, {"vout", out["n"]}, {"script", out["scriptPubKey"]["hex"]}, {"sats", sats}}}},
                    {"outputs", {{{"script", shop_script}, {"sats", sats - fee_sats}}}},
                    {"spoil", spoil}};
      return oracle::run("signed_spend.mjs", {{"spends", {spend}}})["spends"][0];
    }
    throw std::runtime_error("no output to the phone");
  }
  // Counts over the node's whole request log, so a test compares totals, not the calls since its
  // last look.
  std::size_t asked(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : node.rpc("standin_requests"))
      if (r["method"] == method) ++n;
    return n;
  }
  Result<Json> review(const std::string& hex) { return rt::block(phone::review(companion::Local(), kPrefix + hex)); }
  // Confirmation is fixed to true here; the refusal without it is tested through the command
  // table.
  Result<Json> send(const std::string& hex, const std::string& id) {
    return rt::block(phone::send(companion::Local(), kPrefix + hex, id, true));
  }

  // Order matters: app is built from tmp and app_dir from app. Destruction runs backwards, so the
  // node goes before the variable is restored and the directory removed.
  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  std::string phone_address;
  std::string shop;
  std::string shop_script;
};

TEST_F(PhoneTransactionIntegration, a_phone_signed_spend_is_reviewed_then_sent_once) {
  const std::string hex = phone_spend(2, 12'345);
  const auto seen = review(hex);
  ASSERT_TRUE(seen) << seen.error();
  const std::string id = (*seen)["txid"];
  EXPECT_EQ((*seen)["hex"], hex);
  // 12345 sats written with eight decimals; amounts are compared as text, so no rounding can hide
  // a difference.
  EXPECT_EQ((*seen)["fee"], "0.00012345");
  ASSERT_EQ((*seen)["outputs"].size(), 1u);
  EXPECT_EQ((*seen)["outputs"][0]["addresses"], Json::array({shop}));
  EXPECT_EQ((*seen)["outputs"][0]["rvn"], "1.99987655");
  EXPECT_EQ((*seen)["outputs"][0]["asset"], nullptr);
  EXPECT_EQ(asked("sendrawtransaction"), 0u);

  const auto sent = send(hex, id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, Json({{"txid", id}}));
  // Without the verbose flag the node answers with raw hex, so this shows that the very bytes
  // signed were sent.
  EXPECT_EQ(node.rpc("getrawtransaction", Json::array({id})), hex);

  EXPECT_EQ(review(hex), std::unexpected(kKnown)) << "the node knows it now";
  // The review above met the transaction unmined; after this block the send must recognise it as
  // mined too.
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(send(hex, id), std::unexpected(kKnown)) << "a second send is refused as known";
}

TEST_F(PhoneTransactionIntegration, unsigned_and_badly_signed_spends_never_go_out) {
  const std::string unsigned_hex = phone_spend(1, 10'000, "unsigned");
  EXPECT_EQ(review(unsigned_hex),
            std::unexpected(std::string("거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요.")));

  // This one passes review, so a successful review is no proof of a valid signature; the refusal
  // comes only on sending.
  const std::string spoiled = phone_spend(1, 10'000, "amount");
  const auto seen = review(spoiled);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(send(spoiled, (*seen)["txid"]),
            std::unexpected(std::string("서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요.")));
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 0);
}

TEST_F(PhoneTransactionIntegration, a_send_whose_outcome_is_lost_says_to_check_the_id_and_is_not_repeated) {
  const std::string hex = phone_spend(1, 10'000);
  const auto seen = review(hex);
  ASSERT_TRUE(seen) << seen.error();
  // The node accepts the transaction but drops its answer, once only. A silent retry would
  // therefore get through to the node and show up in the count below as a second request.
  node.rpc("standin_fault", Json::array({{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  EXPECT_EQ(send(hex, (*seen)["txid"]),
            std::unexpected(std::string("전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요.")));
  EXPECT_EQ(asked("sendrawtransaction"), 1u);
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 1) << "it did go out";
}

TEST_F(PhoneTransactionIntegration, a_spend_of_an_output_the_node_lacks_has_no_fee_and_is_refused_when_sent) {
  const std::string hex = phone_spend(1, 10'000);
  // Sent without a review, so the expected id is computed from the hex itself.
  ASSERT_TRUE(send(hex, companion::txid(hex).value()));
  // Another spend of the same coin, signed anew with a higher fee.
  const Json first = node.rpc("decoderawtransaction", {hex});
  const Json funding = node.rpc("getrawtransaction", Json::array({first["vin"][0]["txid"], true}));
  const Json out = funding["vout"][first["vin"][0]["vout"].get<int>()];
  // Spends the same 1 RVN with a fee of 10000000 sats instead of 10000, which makes it a different
  // transaction with its own id, not a known one.
  Json spend = {{"key", kKey},
                {"inputs",
                 {{{"txid", first["vin"][0]["txid"]}, {"vout", first["vin"][0]["vout"]}, {"script", out["scriptPubKey"]["hex"]},
                   {"sats", 100'000'000}}}},
                {"outputs", {{{"script", shop_script}, {"sats", 90'000'000}}}}};
  const std::string again = oracle::run("signed_spend.mjs", {{"spends", {spend}}})["spends"][0];
  // Mining the first spend settles that the coin is gone; review still succeeds but has no input
  // value to work a fee from.
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const auto seen = review(again);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ((*seen)["fee"], nullptr) << "its input is spent";
  EXPECT_EQ(send(again, (*seen)["txid"]),
            std::unexpected(std::string("입력을 찾을 수 없습니다. 이미 사용했거나 아직 서버가 확인하지 못한 입력입니다.")));
}

TEST_F(PhoneTransactionIntegration, the_two_commands_review_and_send_as_the_panel_calls_them) {
  lib::Table table;
  phone::register_commands(table);
  const std::string hex = phone_spend(1, 10'000);
  const auto seen = testing_support::command(table, "phone_transaction_review", {{"code", kPrefix + hex}});
  ASSERT_TRUE(seen) << seen.error();
  const std::string id = (*seen)["txid"];

  // The id is right and only the confirmation is false, so the refusal can come from nothing else.
  EXPECT_EQ(testing_support::command(table, "phone_transaction_send",
                                     {{"code", kPrefix + hex}, {"expectedTxid", id}, {"confirmed", false}}),
            std::unexpected(std::string("거래 내용을 확인한 뒤 보내기 단추를 눌러 주세요.")));
  // A missing argument is the shell's refusal; the body never runs.
  EXPECT_FALSE(testing_support::command(table, "phone_transaction_send", {{"code", kPrefix + hex}, {"expectedTxid", id}}));
  // Neither refused call reached the node, so the single request counted at the end belongs to the
  // confirmed send.
  EXPECT_EQ(asked("sendrawtransaction"), 0u);

  const auto sent = testing_support::command(table, "phone_transaction_send",
                                             {{"code", kPrefix + hex}, {"expectedTxid", id}, {"confirmed", true}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, Json({{"txid", id}}));
  EXPECT_EQ(asked("sendrawtransaction"), 1u);
}

}  // namespace
}  // namespace phone_send_test
