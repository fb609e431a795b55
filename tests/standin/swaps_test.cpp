// The stand-in's side of an asset swap: signing with a chosen hash type,
// merging two signed halves, and a send that weighs what goes in against what
// comes out, checked against an outside signature-hash reading.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "address.h"
#include "calls.h"
#include "common/hex.h"
#include "common/json.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "tx.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// Satoshis in one RVN. Asset quantities use the same scale here, so 10 SHOP are written as 10 *
// kCoin.
constexpr std::int64_t kCoin = 100'000'000;

class StandinSwapsIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    node.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node.rpc("getnewaddress", {"till"});
    // Two coins of different size: the larger one is there to pay for issuing the asset, while the
    // one of 20 should stay whole for the taker's side.
    node.rpc("standin_pay", {{{"address", till}, {"amount", 600}, {"confirmations", 1}}});
    node.rpc("standin_pay", {{{"address", till}, {"amount", 20}, {"confirmations", 1}}});
    node.rpc("issue", Json::array({"SHOP", 10}));
    // The issue has to be in a block before the coins are picked, because `listunspent` is asked
    // below for at least one confirmation.
    node.rpc("standin_mine", {{{"blocks", 1}}});
    const Json listed = node.rpc("listmyassets", Json::array({"SHOP", true}));
    lot = listed["SHOP"]["outpoints"][0];
    // The locking script is kept because the outside check of a signature needs the script of the
    // output being spent.
    lot_script = node.rpc("gettxout", Json::array({lot["txid"], lot["vout"]}))["scriptPubKey"]["hex"];
    for (const auto& u : node.rpc("listunspent", Json::array({1}))) {
      if (u["amount"] == 20.0) coin = u;
    }
    // `coin` stays null if the issue used up the coin of 20. Stopping here keeps the tests from
    // building on a null outpoint.
    ASSERT_FALSE(coin.is_null());
  }

  tx::OutPoint outpoint(const Json& o) {
    // A txid is written in the reverse of the byte order used inside a transaction, hence the
    // reversed decoding.
    return tx::OutPoint{*codec::from_reversed_hex(o["txid"].get<std::string>()), o["vout"].get<std::uint32_t>()};
  }
  address::Hash160 hash_of(const std::string& a) { return address::decode(address::Network::main, a)->hash; }
  std::string address() { return node.rpc("getnewaddress"); }

  // The lot for `price` RVN: input 0 and output 0 only.
  tx::Transaction offer_draft(std::int64_t price) {
    // One input and one output at the same index are what SINGLE|ANYONECANPAY signs, so a taker
    // can append more of both without spoiling the signature.
    tx::Transaction t;
    t.inputs.push_back(tx::Input{outpoint(lot), {}, 0xFFFFFFFF});
    t.outputs.push_back(tx::Output{price, tx::pay_to_key_hash(hash_of(address()))});
    return t;
  }
  std::string sign(const tx::Transaction& t, const Json& type = nullptr) {
    Json params = Json::array({hex::encode(tx::serialize(t))});
    // The hash type is the fourth positional parameter, so the two before it are filled with null.
    // Without a type only the hex is passed and the node uses its default.
    if (!type.is_null()) params = Json::array({params[0], nullptr, nullptr, type});
    const Json signed_tx = node.rpc("signrawtransaction", params);
    return signed_tx["hex"];
  }
  // The offer completed: the coin of 20 RVN in, the asset and change out.
  tx::Transaction completed(const std::string& offer_hex, std::int64_t units, std::int64_t change) {
    tx::Transaction t = *tx::parse(*hex::decode(offer_hex));
    // New parts go strictly after those of the offer. The maker's signature covers input 0 and
    // output 0, and putting anything in front would break that pairing.
    t.inputs.push_back(tx::Input{outpoint(coin), {}, 0xFFFFFFFF});
    // The asset output carries no RVN, so it adds nothing to the RVN side of the balance.
    t.outputs.push_back(tx::Output{0, tx::asset_transfer(hash_of(address()), "SHOP", units)});
    t.outputs.push_back(tx::Output{change, tx::pay_to_key_hash(hash_of(address()))});
    return t;
  }

  Node node;
  Json lot;
  std::string lot_script;
  Json coin;
};

TEST_F(StandinSwapsIntegration, signs_single_anyonecanpay_as_the_outside_reading_of_the_hash_expects) {
  const std::string offer = sign(offer_draft(5 * kCoin), "SINGLE|ANYONECANPAY");
  // The hash type read back is 0x83, which is SINGLE 0x03 with the ANYONECANPAY bit 0x80.
  const Json r = oracle::run("swap_tx.mjs", {{"ops", {{{"op", "verify"}, {"hex", offer}, {"index", 0},
                                                       {"script", lot_script}}}}})["results"][0];
  EXPECT_EQ(r["hashType"], 0x83);
  EXPECT_EQ(r["valid"], true);
  EXPECT_EQ(r["keyMatches"], true);

  // SINGLE and ALL are both base types and cannot be joined; only ANYONECANPAY may follow the bar.
  const auto bad = refusal(node, "signrawtransaction",
                           Json::array({hex::encode(tx::serialize(offer_draft(1))), nullptr, nullptr, "SINGLE|ALL"}));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code, -8);
}

TEST_F(StandinSwapsIntegration, every_named_hash_type_signs_as_the_outside_reading_of_it_expects) {
  const std::string coin_script =
      node.rpc("gettxout", Json::array({coin["txid"], coin["vout"]}))["scriptPubKey"]["hex"];
  const struct {
    const char* name;
    int type;
  } cases[] = {{"ALL", 0x01},  {"NONE", 0x02},  {"SINGLE", 0x03}, {"ALL|ANYONECANPAY", 0x81},
               {"NONE|ANYONECANPAY", 0x82}, {"SINGLE|ANYONECANPAY", 0x83}};
  for (const auto& c : cases) {
    tx::Transaction t = offer_draft(5 * kCoin);
    // The second input and the second output come as a pair, so that under SINGLE input 1 also has
    // an output at its own index to sign.
    t.inputs.push_back(tx::Input{outpoint(coin), {}, 0xFFFFFFFF});
    t.outputs.push_back(tx::Output{kCoin, tx::pay_to_key_hash(hash_of(address()))});
    const std::string signed_hex = sign(t, c.name);
    Json ops = Json::array();
    // Each input is checked against the script of the output it spends: the lot's is an asset
    // script, the coin's a plain one.
    ops.push_back({{"op", "verify"}, {"hex", signed_hex}, {"index", 0}, {"script", lot_script}});
    ops.push_back({{"op", "verify"}, {"hex", signed_hex}, {"index", 1}, {"script", coin_script}});
    const Json results = oracle::run("swap_tx.mjs", {{"ops", ops}})["results"];
    for (const auto& r : results) {
      EXPECT_EQ(r["hashType"], c.type) << c.name;
      EXPECT_EQ(r["valid"], true) << c.name;
    }
  }
}

TEST_F(StandinSwapsIntegration, leaves_inputs_it_has_no_key_for_as_they_are_and_says_so) {
  // A draft spending the lot and a coin the node never saw: the lot is signed,
  // the other input keeps its script, and the answer names it.
  tx::Transaction t = offer_draft(kCoin);
  tx::Input foreign;
  // The hash belongs to no known transaction, and the index keeps its default, which the error
  // reports as `vout` 0. The one-byte script is a marker that must come back unchanged.
  foreign.prevout.hash.fill(0x42);
  foreign.script_sig = {0x51};
  t.inputs.push_back(foreign);
  const Json answer = node.rpc("signrawtransaction", Json::array({hex::encode(tx::serialize(t))}));
  EXPECT_EQ(answer["complete"], false);
  ASSERT_EQ(answer["errors"].size(), 1u);
  EXPECT_EQ(answer["errors"][0]["vout"], 0);
  const auto back = tx::parse(*hex::decode(answer["hex"].get<std::string>()));
  EXPECT_FALSE(back->inputs[0].script_sig.empty());
  EXPECT_EQ(back->inputs[1].script_sig, codec::Bytes{0x51});
}

TEST_F(StandinSwapsIntegration, a_merged_take_is_sent_and_its_input_zero_carries_the_makers_signature) {
  const std::string offer = sign(offer_draft(5 * kCoin), "SINGLE|ANYONECANPAY");
  // The taker's half leaves input 0 unsigned; the merge brings the maker's in.
  tx::Transaction half = completed(offer, 10 * kCoin, 15 * kCoin - kCoin / 10);
  half.inputs[0].script_sig.clear();
  std::string taker = sign(half);
  auto signed_half = *tx::parse(*hex::decode(taker));
  // The same wallet holds the keys of both sides, so signing filled in input 0 as well. Clearing
  // it again means that the merged script there can only come from the offer.
  signed_half.inputs[0].script_sig.clear();
  taker = hex::encode(tx::serialize(signed_half));
  const std::string merged = node.rpc("combinerawtransaction", Json::array({Json::array({taker, offer})}));
  const auto whole = tx::parse(*hex::decode(merged));
  EXPECT_EQ(whole->inputs[0].script_sig, tx::parse(*hex::decode(offer))->inputs[0].script_sig);
  EXPECT_EQ(whole->inputs[1].script_sig, signed_half.inputs[1].script_sig);
  const std::string txid = node.rpc("sendrawtransaction", Json::array({merged}));
  EXPECT_EQ(txid, tx::txid(*hex::decode(merged)));
  // The last parameter includes the mempool, so null shows the lot as spent although no block has
  // been mined yet.
  EXPECT_TRUE(node.rpc("gettxout", Json::array({lot["txid"], lot["vout"], true})).is_null());
}

TEST_F(StandinSwapsIntegration, refuses_a_send_that_breaks_the_signature_or_the_balance) {
  const std::string single = sign(offer_draft(5 * kCoin), "SINGLE|ANYONECANPAY");
  // ALL covers every input and output of the draft, so the signature no longer holds once the
  // taker appends theirs.
  const std::string all = sign(offer_draft(5 * kCoin), "ALL");
  const std::int64_t change = 15 * kCoin - kCoin / 10;
  // Against 20 RVN and 10 SHOP going in, the unbalanced cases put out 5 + 16 = 21 RVN, 9 SHOP or
  // 11 SHOP. The accepted case must stay last, because it spends the lot and the coin that the
  // others share.
  const struct {
    const char* what;
    std::string offer;
    std::int64_t units;
    std::int64_t change;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"an offer signed over all outputs", all, 10 * kCoin, change, "16: mandatory-script-verify-flag-failed"},
      {"more RVN out than in", single, 10 * kCoin, 16 * kCoin, "16: bad-txns-in-belowout"},
      {"less of the asset out than in", single, 9 * kCoin, change, "Assets would be burnt SHOP"},
      {"more of the asset out than in", single, 11 * kCoin, change, "asset that you don't have: SHOP"},
      {"the whole lot and the RVN balanced", single, 10 * kCoin, change, ""},
  };
  for (const auto& c : cases) {
    tx::Transaction t = completed(c.offer, c.units, c.change);
    const std::string taker = sign(t);
    auto mine = *tx::parse(*hex::decode(taker));
    // Signing the completed draft also gave input 0 a fresh signature over the final outputs. The
    // maker's original is put back, otherwise the offer signed with ALL would pass.
    mine.inputs[0].script_sig = tx::parse(*hex::decode(c.offer))->inputs[0].script_sig;
    const auto r = refusal(node, "sendrawtransaction", Json::array({hex::encode(tx::serialize(mine))}));
    if (std::string(c.refusal).empty()) {
      EXPECT_FALSE(r) << c.what << ": " << r->message;
      continue;
    }
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->code, -26) << c.what;
    // Only a part of the message is looked for, since the expected texts leave out the details
    // around them.
    EXPECT_NE(r->message.find(c.refusal), std::string::npos) << c.what << ": " << r->message;
  }
}

}  // namespace
