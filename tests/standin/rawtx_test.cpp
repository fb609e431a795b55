// Decoded transactions: what a payment's outputs and inputs look like to a
// program that asks the node about a transaction by its id.
#include <cmath>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/oracle.h"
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

// A payment from outside payers (two inputs of one address, one of a bare
// multisig) and a coinbase payment, each read back as an independent decoder
// reads the raw bytes: the inputs, and the addresses of the outputs they spend.
TEST(StandinRawTxIntegration, outside_payers_decode_as_an_independent_decoder_reads_the_raw_bytes) {
  Node node;
  node.rpc("standin_mine", {{{"blocks", 5}}});
  const std::string order = node.rpc("getnewaddress");
  const std::string payer = "RAqS1bAuWqW2f6ufsU5H4XpKfy5Pqj2oHz";
  const std::string payment = node.rpc(
      "standin_pay", {{{"address", order}, {"amount", 4}, {"confirmations", 2},
                       {"from", Json::array({payer, payer, Json{{"multisig", 2}}})}}});
  const std::string coinbase =
      node.rpc("standin_pay", {{{"address", order}, {"amount", 4}, {"confirmations", 1}, {"from", "coinbase"}}});

  std::vector<Json> decoded_by_node;
  Json raws = Json::array();
  auto read = [&](const std::string& txid) {
    decoded_by_node.push_back(node.rpc("getrawtransaction", Json::array({txid, 1})));
    raws.push_back(decoded_by_node.back()["hex"]);
  };
  read(payment);
  read(coinbase);
  for (const Json& in : decoded_by_node[0]["vin"]) read(in["txid"]);
  const Json oracle_says = oracle::run("rawtx.mjs", Json{{"raw_transactions", raws}})["decoded"];
  ASSERT_EQ(oracle_says.size(), decoded_by_node.size());

  for (std::size_t t = 0; t < decoded_by_node.size(); ++t) {
    const Json& ours = decoded_by_node[t];
    const Json& theirs = oracle_says[t];
    SCOPED_TRACE(ours.dump());
    ASSERT_EQ(ours["vin"].size(), theirs["inputs"].size());
    for (std::size_t i = 0; i < ours["vin"].size(); ++i) {
      if (theirs["inputs"][i]["coinbase"] == true) {
        EXPECT_TRUE(ours["vin"][i].contains("coinbase"));
        EXPECT_FALSE(ours["vin"][i].contains("txid"));
      } else {
        EXPECT_EQ(ours["vin"][i]["txid"], theirs["inputs"][i]["txid"]);
        EXPECT_EQ(ours["vin"][i]["vout"], theirs["inputs"][i]["vout"]);
      }
    }
    ASSERT_EQ(ours["vout"].size(), theirs["outputs"].size());
    for (std::size_t o = 0; o < ours["vout"].size(); ++o) {
      EXPECT_EQ(std::llround(ours["vout"][o]["value"].get<double>() * 1e8), theirs["outputs"][o]["sats"]);
      EXPECT_EQ(ours["vout"][o]["scriptPubKey"]["addresses"], theirs["outputs"][o]["addresses"]);
    }
  }
  // The payment's three inputs spend the payer twice and a multisig of two keys.
  EXPECT_EQ(oracle_says[2]["outputs"][0]["addresses"], Json::array({payer}));
  EXPECT_EQ(oracle_says[3]["outputs"][0]["addresses"], Json::array({payer}));
  EXPECT_EQ(oracle_says[4]["outputs"][0]["type"], "ms");
  EXPECT_EQ(oracle_says[4]["outputs"][0]["addresses"].size(), 2u);
  EXPECT_EQ(decoded_by_node[4]["vout"][0]["scriptPubKey"]["type"], "multisig");
  EXPECT_EQ(oracle_says[1]["inputs"][0]["coinbase"], true);
}

TEST(StandinRawTxIntegration, the_address_index_lists_the_transactions_that_touched_an_address) {
  Node::Options options;
  options.addressindex = true;
  Node node(options);
  node.rpc("standin_mine", {{{"blocks", 5}}});
  const std::string order = node.rpc("getnewaddress");
  const std::string payer = "RAqS1bAuWqW2f6ufsU5H4XpKfy5Pqj2oHz";
  const std::string payment =
      node.rpc("standin_pay", {{{"address", order}, {"amount", 4}, {"confirmations", 1}, {"from", Json::array({payer})}}});
  const std::string funding = node.rpc("getrawtransaction", Json::array({payment, 1}))["vin"][0]["txid"];
  EXPECT_EQ(node.rpc("getaddresstxids", Json::array({Json{{"addresses", Json::array({payer})}}})),
            Json::array({funding, payment}));
  EXPECT_EQ(node.rpc("getaddresstxids", Json::array({Json{{"addresses", Json::array({order})}}})),
            Json::array({payment}));
  // Waiting transactions are not in the index yet.
  node.rpc("standin_pay", {{{"address", order}, {"amount", 1}, {"from", Json::array({payer})}}});
  EXPECT_EQ(node.rpc("getaddresstxids", Json::array({Json{{"addresses", Json::array({order})}}})).size(), 1u);

  Node plain;
  EXPECT_TRUE(refusal(plain, "getaddresstxids", Json::array({Json{{"addresses", Json::array({payer})}}})));
}

TEST(StandinRawTxIntegration, block_fields_only_for_a_transaction_in_a_block_and_a_coinbase_spends_nothing) {
  Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string from = node.rpc("getnewaddress");
  node.rpc("standin_pay", {{{"address", from}, {"amount", 3}, {"confirmations", 1}}});
  const std::string txid = node.rpc("sendtoaddress", Json::array({Node().rpc("getnewaddress"), 1.25}));

  const Json waiting = node.rpc("getrawtransaction", Json::array({txid, 1}));
  for (const char* key : {"blockhash", "confirmations", "time", "blocktime"})
    EXPECT_FALSE(waiting.contains(key)) << key << " on a waiting transaction";
  // A txid reads as a number: upper-case hex names the same transaction.
  std::string upper = txid;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(node.rpc("getrawtransaction", Json::array({upper, 1}))["txid"], txid);
  EXPECT_EQ(node.rpc("gettransaction", Json::array({upper}))["txid"], txid);

  const Json hashes = node.rpc("generatetoaddress", Json::array({1, from}));
  const Json block = node.rpc("getblock", Json::array({hashes[0], 1}));
  const Json mined = node.rpc("getrawtransaction", Json::array({txid, 1}));
  EXPECT_EQ(mined["confirmations"], 1);
  EXPECT_EQ(mined["blockhash"], hashes[0]);
  EXPECT_EQ(mined["time"], block["time"]);
  EXPECT_EQ(mined["blocktime"], block["time"]);

  // The block holds the send and the block's own reward.
  ASSERT_EQ(block["tx"].size(), 2u) << block.dump();
  const Json reward = block["tx"][0] == txid ? block["tx"][1] : block["tx"][0];
  const Json coinbase = node.rpc("getrawtransaction", Json::array({reward, 1}));
  ASSERT_EQ(coinbase["vin"].size(), 1u) << coinbase.dump();
  EXPECT_TRUE(coinbase["vin"][0].contains("coinbase")) << coinbase.dump();
  EXPECT_TRUE(coinbase["vin"][0].contains("sequence"));
  EXPECT_FALSE(coinbase["vin"][0].contains("txid")) << "a coinbase input spends no output";
  EXPECT_FALSE(coinbase["vin"][0].contains("vout"));
  EXPECT_EQ(coinbase["vout"][0]["scriptPubKey"]["addresses"], Json::array({from}));
}

TEST(StandinRawTxIntegration, without_the_transaction_index_only_the_mempool_and_unspent_outputs_are_found) {
  struct Case {
    const char* conf;
    bool spent_found;
    const char* not_found;
  };
  const Case cases[] = {
      {"", true, "No such mempool or blockchain transaction. Use gettransaction for wallet transactions."},
      {"txindex=0\n", false,
       "No such mempool transaction. Use -txindex to enable blockchain transaction queries. Use gettransaction "
       "for wallet transactions."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Node node(Node::Options{.conf_extra = c.conf});
    node.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string from = node.rpc("getnewaddress");
    const std::string funding =
        node.rpc("standin_pay", {{{"address", from}, {"amount", 3}, {"confirmations", 1}}});
    const std::string send = node.rpc("sendtoaddress", Json::array({Node().rpc("getnewaddress"), 1.25}));
    // Waiting, it is found either way; so is the funding while its coin is unspent in a block.
    EXPECT_EQ(node.rpc("getrawtransaction", Json::array({send, 1}))["txid"], send);
    node.rpc("standin_mine");
    // In a block with unspent outputs: the coin database still finds it.
    EXPECT_EQ(node.rpc("getrawtransaction", Json::array({send, 1}))["txid"], send);

    // Every output of the funding is spent now: only the index still knows it.
    const auto spent = refusal(node, "getrawtransaction", Json::array({funding, 1}));
    EXPECT_EQ(!spent, c.spent_found);
    if (spent) {
      EXPECT_EQ(spent->code, -5);
      EXPECT_EQ(spent->message, c.not_found);
    }

    // Dropped from the mempool and never in a block: not found with or without the index.
    const std::string dropped = node.rpc("sendtoaddress", Json::array({Node().rpc("getnewaddress"), 0.5}));
    node.rpc("standin_drop", {{{"txid", dropped}}});
    const auto gone = refusal(node, "getrawtransaction", Json::array({dropped, 1}));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->message, c.not_found);
  }
}

// A bare multisig output the node only relays: each of its keys is listed by
// its own key-hash address, as an independent encoder makes them.
TEST(StandinRawTxIntegration, a_bare_multisig_output_lists_the_address_of_each_key) {
  const std::string words =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  const Json keys = oracle::run("hdaddress.mjs", {{"words", words},
                                                   {"version", 60},
                                                   {"paths", {"m/44'/175'/0'/0/0", "m/44'/175'/0'/0/1"}}});
  const std::string script = "51" "21" + keys["pubkeys"][0].get<std::string>() + "21" +
                             keys["pubkeys"][1].get<std::string>() + "52" "ae";
  // Version 2, one input from a coin the node never saw, one output of 1 RVN.
  const std::string raw = "02000000" "01" + std::string(64, '1') + "00000000" "00" "ffffffff" "01" +
                          "00e1f50500000000" "47" + script + "00000000";
  Node node;
  const std::string txid = node.rpc("sendrawtransaction", Json::array({raw}));
  const Json out = node.rpc("getrawtransaction", Json::array({txid, 1}))["vout"][0];
  EXPECT_EQ(out["value"], 1.0);
  EXPECT_EQ(out["scriptPubKey"]["type"], "multisig");
  EXPECT_EQ(out["scriptPubKey"]["reqSigs"], 1);
  EXPECT_EQ(out["scriptPubKey"]["hex"], script);
  EXPECT_EQ(out["scriptPubKey"]["addresses"], keys["addresses"]);
}

}  // namespace
