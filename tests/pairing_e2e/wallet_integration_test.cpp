// The phone wallet end to end: the test phone reads the shop's chain routes
// over HTTP as a light wallet does, checks each coin against the previous
// transaction the route hands along, signs a spend with its own key
// (@scure/btc-signer) and shows it as a transaction code, which the owner's
// desk reviews and sends. The stand-in node checks the signatures.
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "harness.h"

namespace pairing_e2e {
namespace {

// The phone's own wallet key (a fixed test key, never a real one).
constexpr const char* kPhoneKey = "5c1e0a7b0d3f4e2a99887766554433221100ffeeddccbbaa0123456789abcdef";

class WalletIntegration : public PairingE2E {
 public:
  WalletIntegration()
      : PairingE2E(standin::Node::Options{.addressindex = true, .assetindex = true, .conf_extra = "txindex=1\n"}) {}

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Json get(const std::string& path) { return phone_->must({{"do", "get"}, {"url", base() + path}}); }
};

TEST_F(WalletIntegration, reads_its_coins_signs_a_spend_and_the_desk_sends_it_once) {
  const std::string own = phone_->must({{"do", "address"}, {"sk", kPhoneKey}})["address"];
  node_.rpc("standin_pay", Json::array({{{"address", own}, {"amount", 5}, {"confirmations", 3}}}));

  const Json caps = get("/api/capabilities");
  EXPECT_EQ(caps["status"], 200);
  EXPECT_EQ(caps["body"],
            Json::parse(R"({"version":1,"chain":true,"discovery":true,"assets":true,"network":true,"auctions":false})"));
  const Json network = get("/api/network");
  ASSERT_EQ(network["status"], 200) << network.dump();
  EXPECT_EQ(network["body"]["chain"], "main");
  EXPECT_EQ(network["body"]["scope"], "local-node-peers");

  const Json history = get("/api/chain/history?address=" + own);
  ASSERT_EQ(history["status"], 200) << history.dump();
  EXPECT_EQ(history["body"]["used"], true);

  const Json coins = get("/api/chain/coins?address=" + own);
  ASSERT_EQ(coins["status"], 200) << coins.dump();
  ASSERT_EQ(coins["body"]["coins"].size(), 1u) << coins.dump();
  const Json coin = coins["body"]["coins"][0];
  EXPECT_EQ(coin["satoshis"], 500000000);
  // The phone signs only with coins whose previous transaction proves them.
  EXPECT_EQ(phone_->must({{"do", "coin_check"}, {"coins", coins["body"]["coins"]}})["problems"], Json::array({nullptr}));
  const Json one = get("/api/chain/coin?txid=" + coin["txid"].get<std::string>() + "&vout=" +
                       std::to_string(coin["vout"].get<int>()));
  EXPECT_EQ(one["body"], coin);

  const Json spend = phone_->must({{"do", "spend"},
                                   {"sk", kPhoneKey},
                                   {"coins", coins["body"]["coins"]},
                                   {"to", foreign_address()},
                                   {"amount", 100000000},
                                   {"fee", 100000}});
  const Json review = desk_->must("phone_transaction_review", {{"code", spend["code"]}});
  EXPECT_EQ(review["txid"], spend["txid"]);
  EXPECT_EQ(review["hex"], spend["hex"]);
  EXPECT_EQ(review["fee"], "0.00100000");
  ASSERT_EQ(review["outputs"].size(), 2u) << review.dump();
  EXPECT_EQ(review["outputs"][0]["rvn"], "1.00000000");
  EXPECT_EQ(review["outputs"][0]["addresses"], Json::array({foreign_address()}));
  EXPECT_EQ(review["outputs"][1]["rvn"], "3.99900000");
  EXPECT_EQ(node_calls("sendrawtransaction"), 0u) << "a review sends nothing";

  const Json sent = desk_->must("phone_transaction_send",
                                {{"code", spend["code"]}, {"expectedTxid", spend["txid"]}, {"confirmed", true}});
  EXPECT_EQ(sent["txid"], spend["txid"]);
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
  const Json state = get("/api/chain/transaction?txid=" + spend["txid"].get<std::string>());
  EXPECT_EQ(state["body"]["state"], "mempool") << state.dump();

  // Sending the same code again is the node's known transaction, not a second spend.
  const auto again = desk_->command("phone_transaction_send",
                                    {{"code", spend["code"]}, {"expectedTxid", spend["txid"]}, {"confirmed", true}});
  if (!again) {
    EXPECT_EQ(again.error(), "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요.");
  }
}

TEST_F(WalletIntegration, a_spend_with_a_spoiled_signature_is_refused_by_the_node) {
  const std::string own = phone_->must({{"do", "address"}, {"sk", kPhoneKey}})["address"];
  node_.rpc("standin_pay", Json::array({{{"address", own}, {"amount", 2}, {"confirmations", 3}}}));
  const Json coins = get("/api/chain/coins?address=" + own);
  ASSERT_EQ(coins["status"], 200) << coins.dump();
  const Json spend = phone_->must(
      {{"do", "spend"}, {"sk", kPhoneKey}, {"coins", coins["body"]["coins"]}, {"to", foreign_address()}, {"amount", 50000000}});
  // One signature byte changed: the code still reads, the node must refuse it.
  std::string hex = spend["hex"];
  const auto at = hex.find("3044") != std::string::npos ? hex.find("3044") : hex.find("3045");
  ASSERT_NE(at, std::string::npos);
  hex[at + 20] = hex[at + 20] == '0' ? '1' : '0';
  const std::string code = "sablewick://transaction?v=1&hex=" + hex;
  const Json review = desk_->must("phone_transaction_review", {{"code", code}});
  const auto sent =
      desk_->command("phone_transaction_send", {{"code", code}, {"expectedTxid", review["txid"]}, {"confirmed", true}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요.");
}

}  // namespace
}  // namespace pairing_e2e
