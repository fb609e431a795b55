// Decoded transactions: what a payment's outputs and inputs look like to a
// program that asks the node about a transaction by its id.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calls.h"
#include "support/standin.h"

namespace {

using standin::Node;
using standin_calls::refusal;

TEST(StandinRawTxIntegration, a_send_decodes_to_its_outputs_and_the_coin_it_spent) {
  Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string from = node.rpc("getnewaddress");
  const std::string funding = node.rpc("standin_pay", {{{"address", from}, {"amount", 3}, {"confirmations", 1}}});
  const std::string outside = Node().rpc("getnewaddress");
  const std::string txid = node.rpc("sendtoaddress", Json::array({outside, 1.25}));

  const Json tx = node.rpc("getrawtransaction", Json::array({txid, 1}));
  EXPECT_EQ(tx["txid"], txid);
  EXPECT_EQ(tx["hex"], node.rpc("gettransaction", {txid})["hex"]);
  ASSERT_EQ(tx["vin"].size(), 1u);
  EXPECT_EQ(tx["vin"][0]["txid"], funding);
  bool paid = false;
  for (const Json& out : tx["vout"]) {
    EXPECT_EQ(out["n"], &out - &tx["vout"][0]);
    if (out["scriptPubKey"]["addresses"] == Json::array({outside})) {
      EXPECT_EQ(out["value"], 1.25);
      EXPECT_EQ(out["scriptPubKey"]["type"], "pubkeyhash");
      paid = true;
    }
  }
  EXPECT_TRUE(paid) << tx.dump();

  // Without verbose, or with false, the raw hex alone.
  EXPECT_EQ(node.rpc("getrawtransaction", Json::array({txid})), tx["hex"]);
  EXPECT_EQ(node.rpc("getrawtransaction", Json::array({txid, false})), tx["hex"]);

  const auto unknown = refusal(node, "getrawtransaction", Json::array({std::string(64, 'e'), 1}));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code, -5);
}

}  // namespace
