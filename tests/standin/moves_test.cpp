// The stand-in wallet's moving methods beyond one payment: sendtoaddress with its
// notes and fee taken from the amount, sendmany, asset and ownership-token
// transfers, reissues and channel messages, and that a send whose answer was lost
// is already in the saved state, once.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "node.h"
#include "support/standin.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// Tolerance for sums worked out in doubles. An expression such as start - 1 + fee carries binary
// rounding, so comparing it for equality could fail although the coins agree to the last decimal.
constexpr double kSat = 1e-8;

// How many transactions in the saved state pay the address (read from disk, as a
// restarted node would load it, not from the running node).
int saved_payments_to(const Node& node, const std::string& address) {
  // Takes the data folder rather than an RPC answer, so the count holds even when the running node
  // has just dropped a reply.
  const Json state = node::saved_state(node.datadir(), address::Network::main);
  int count = 0;
  for (const auto& t : state["ledger"]["transactions"]) {
    for (const auto& o : t["outputs"]) {
      // The is_object check comes first because a key lookup needs an object; other entries are
      // passed over.
      if (o.is_object() && o["address"] == address) {
        ++count;
        // Leaving the output loop here makes the count one of transactions: two outputs to the
        // same address in one transaction still add 1.
        break;
      }
    }
  }
  return count;
}

class StandinMovesIntegration : public ::testing::Test {
 protected:
  // Every test starts with 2000 coins at one confirmed address. That covers the issue and the
  // sends below, yet stays under the 5000 that the sendmany test needs to be refused.
  void SetUp() override {
    node.rpc("standin_mine", {{{"blocks", 3}}});
    till = node.rpc("getnewaddress", {"till"});
    node.rpc("standin_pay", {{{"address", till}, {"amount", 2000}, {"confirmations", 1}}});
    // A second node supplies the payees, so the wallet under test doesn't own them. Paying one of
    // its own addresses would cost the fee alone and would break the balance checks. The other
    // node is gone after SetUp; just its address strings are kept.
    Node other;
    for (int i = 0; i < 8; ++i)
      outside.push_back(other.rpc("getnewaddress"));
  }
  void issue_shop() { node.rpc("issue", Json::array({"SHOP", 1000})); }
  // A name missing from the answer counts as 0, which is how a token that has been sent away
  // reads.
  double asset_held(const std::string& name) {
    const Json mine = node.rpc("listmyassets", {name});
    return mine.contains(name) ? mine[name].get<double>() : 0.0;
  }
  // googletest builds a new fixture for each test, so each has its own node and no balance or
  // asset carries over.
  Node node;
  std::string till;
  std::vector<std::string> outside;
};

TEST_F(StandinMovesIntegration, sendtoaddress_keeps_its_notes_and_can_take_the_fee_from_the_amount) {
  const double start = node.rpc("getbalance");
  const std::string plain = node.rpc("sendtoaddress", Json::array({outside[0], 1, "order 9", "Kim", false}));
  const Json tx = node.rpc("gettransaction", {plain});
  EXPECT_EQ(tx["comment"], "order 9");
  EXPECT_EQ(tx["to"], "Kim");
  // The fee is reported as a negative number, so it is added to a balance, not subtracted. With a
  // fee of -0.01, a start of 2000 must end at 1998.99.
  const double fee = tx["fee"];
  EXPECT_LT(fee, 0.0);
  EXPECT_NEAR(node.rpc("getbalance").get<double>(), start - 1 + fee, kSat) << "the fee comes on top";

  const double before = node.rpc("getbalance");
  // The last argument is now true, so the fee comes out of the 1 sent. With a fee of -0.01 the
  // payee's entry reads -0.99, which is -1.0 - (-0.01), and the balance falls by exactly 1.
  const std::string net = node.rpc("sendtoaddress", Json::array({outside[1], 1, "", "", true}));
  const Json sub = node.rpc("gettransaction", {net});
  ASSERT_EQ(sub["details"].size(), 1u);
  EXPECT_NEAR(sub["details"][0]["amount"].get<double>(), -1.0 - sub["fee"].get<double>(), kSat)
      << "the payee receives the amount less the fee";
  EXPECT_NEAR(node.rpc("getbalance").get<double>(), before - 1, kSat)
      << "exactly the amount leaves the wallet";
}

TEST_F(StandinMovesIntegration, sendmany_pays_everyone_in_one_transaction) {
  const std::string txid = node.rpc(
      "sendmany", Json::array({"", {{outside[0], 1.5}, {outside[1], 2}}, 1, "payroll", {outside[1]}}));
  const Json tx = node.rpc("gettransaction", {txid});
  EXPECT_EQ(tx["comment"], "payroll");
  // Zero is no valid result for either payee, so an address missing from the details fails the
  // checks below.
  double paid0 = 0;
  double paid1 = 0;
  // Entries are matched by address, so the test doesn't depend on the order of the details.
  for (const auto& d : tx["details"]) {
    if (d["address"] == outside[0]) paid0 = d["amount"];
    if (d["address"] == outside[1]) paid1 = d["amount"];
  }
  // Exact equality is fine here: 1.5 has an exact binary form and no fee is mixed in. The next
  // check involves the fee and needs the tolerance.
  EXPECT_EQ(paid0, -1.5) << "not among those paying the fee";
  EXPECT_NEAR(paid1, -2.0 - tx["fee"].get<double>(), kSat) << "the fee came out of this one";

  struct Case {
    Json params;
    int code;
  };
  // The rows are, in order: a malformed address, a zero amount, a payee list that is no object, an
  // empty one, a fee payer who isn't among the payees, and more than the 2000 the wallet was
  // given.
  for (const auto& c : std::vector<Case>{
           {Json::array({"", {{"nonsense", 1}}}), -5},
           {Json::array({"", {{outside[0], 0}}}), -3},
           {Json::array({"", "not an object"}), -3},
           {Json::array({"", Json::object()}), -4},
           {Json::array({"", {{outside[0], 1}}, 1, "", {outside[1]}}), -8},
           {Json::array({"", {{outside[0], 5000}}}), -6},
       }) {
    const auto r = refusal(node, "sendmany", c.params);
    // Fatal on purpose: a call that was accepted leaves no refusal to read a code from.
    ASSERT_TRUE(r) << c.params.dump();
    EXPECT_EQ(r->code, c.code) << c.params.dump();
  }
  EXPECT_EQ(refusal(node, "sendmany", Json::array({"", {{outside[0], 5000}}}))->message,
            "Insufficient funds");
}

TEST_F(StandinMovesIntegration, transfer_moves_assets_and_the_ownership_token) {
  issue_shop();
  const Json answer = node.rpc("transfer", Json::array({"SHOP", 250, outside[0], "", 0, "", ""}));
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].get<std::string>().size(), 64u);
  EXPECT_EQ(asset_held("SHOP"), 750.0);
  EXPECT_NE(node.rpc("gettransaction", {answer[0]})["fee"].get<double>(), 0.0) << "the fee is paid in RVN";

  struct Case {
    Json params;
    int code;
    std::string message;
  };
  // These rows rely on the transfer above. 1000 - 250 leaves 750, so 751 is the smallest whole
  // amount that must fail.
  for (const auto& c : std::vector<Case>{
           {Json::array({"SHOP", 751, outside[1]}), -6, "Insufficient asset funds"},
           {Json::array({"SHOP", 1, "nonsense"}), -5, "Invalid address: nonsense"},
           {Json::array({"NOPE", 1, outside[1]}), -8, "Invalid parameter: asset not found: NOPE"},
           {Json::array({"SHOP", 0, outside[1]}), -8, "Invalid parameter: amount must be greater than 0"},
           {Json::array({"SHOP!", 2, outside[1]}), -8,
            "Invalid parameter: an ownership token moves as exactly 1"},
       }) {
    const auto r = refusal(node, "transfer", c.params);
    ASSERT_TRUE(r) << c.params.dump();
    EXPECT_EQ(r->code, c.code) << c.params.dump();
    EXPECT_EQ(r->message, c.message) << c.params.dump();
  }

  // Still 1 after 250 units of SHOP moved and after the refused attempt to send 2 tokens: asset
  // and token are separate holdings.
  EXPECT_EQ(asset_held("SHOP!"), 1.0);
  node.rpc("transfer", Json::array({"SHOP!", 1, outside[1], "", 0, "", ""}));
  EXPECT_EQ(asset_held("SHOP!"), 0.0);
  const auto gone = refusal(node, "transfer", Json::array({"SHOP!", 1, outside[1]}));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->code, -6);
  // Running short of SHOP above gave -6 as well, so the message is what tells "too little" from
  // "none at all".
  EXPECT_EQ(gone->message, "Wallet doesn't have asset: SHOP!");
  // Without the token the asset can no longer be reissued here.
  EXPECT_EQ(refusal(node, "reissue", Json::array({"SHOP", 5, ""}))->code, -32600);

  // Kept for last, since transfers are refused from here on. The wallet still holds 750 SHOP, so
  // -13 can't come from a lack of units.
  node.rpc("standin_set", {{{"encrypted", true}}});
  EXPECT_EQ(refusal(node, "transfer", Json::array({"SHOP", 1, outside[2]}))->code, -13);
}

TEST_F(StandinMovesIntegration, reissue_adds_supply_burns_and_keeps_the_token) {
  issue_shop();
  // Read after the issue, so that its cost stays out of the sum below.
  const double before = node.rpc("getbalance");
  const Json answer =
      node.rpc("reissue", Json::array({"SHOP", 500, outside[0], "", false, -1, "QmNewDescription"}));
  ASSERT_TRUE(answer.is_array());
  const double fee = node.rpc("gettransaction", {answer[0]})["fee"];
  node.rpc("standin_mine", {{{"blocks", 1}}});  // the chain's asset data follows blocks
  const Json data = node.rpc("getassetdata", {"SHOP"});
  EXPECT_EQ(data["amount"], 1500.0);
  // The false passed to reissue shows up here as 0, and it is what makes the next reissue fail.
  EXPECT_EQ(data["reissuable"], 0);
  EXPECT_EQ(data["ipfs_hash"], "QmNewDescription");
  EXPECT_NEAR(node.rpc("getbalance").get<double>(), before - 100 + fee, kSat) << "100 RVN burnt plus the fee";
  EXPECT_EQ(asset_held("SHOP!"), 1.0) << "the token stays in the wallet";
  // Supply is 1000 + 500 = 1500, but the 500 went to an outside address, so this wallet keeps its
  // first 1000.
  EXPECT_EQ(asset_held("SHOP"), 1000.0) << "the new units went to the payee";

  const auto fixed = refusal(node, "reissue", Json::array({"SHOP", 1, ""}));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->code, -8);
  EXPECT_EQ(fixed->message, "Unable to reissue asset: reissuable is set to false");
  EXPECT_EQ(refusal(node, "reissue", Json::array({"NOPE", 1, ""}))->code, -8);
}

TEST_F(StandinMovesIntegration, sendmessage_needs_the_channel_token) {
  issue_shop();
  const Json answer = node.rpc("sendmessage", Json::array({"SHOP!", "QmMessageHash", 0}));
  ASSERT_TRUE(answer.is_array());
  EXPECT_EQ(asset_held("SHOP!"), 1.0) << "the token went back to itself";
  // The same message comes with -8 here, while transfer answers -6 for a token the wallet lacks.
  const auto other = refusal(node, "sendmessage", Json::array({"OTHER!", "QmMessageHash"}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->code, -8);
  EXPECT_EQ(other->message, "Wallet doesn't have asset: OTHER!");
  EXPECT_EQ(refusal(node, "sendmessage", Json::array({"SHOP!", ""}))->code, -8);
}

// Every moving method, its answer dropped after the work: the state file already
// holds exactly one payment to its destination, and standin_sends counts the same.
TEST_F(StandinMovesIntegration, a_dropped_answer_leaves_exactly_one_saved_send_per_destination) {
  issue_shop();
  const Json token = node.rpc("listmyassets", Json::array({"SHOP!", true}))["SHOP!"]["outpoints"][0];
  // Follows the token's outpoint to the address it sits on. That address is the reissue's change
  // address and the destination expected for the channel message.
  const std::string holder =
      node.rpc("gettxout", Json::array({token["txid"], token["vout"]}))["scriptPubKey"]["addresses"][0];
  struct Case {
    std::string method;
    Json params;
    std::string destination;
  };
  // sendfromaddress names the address it spends from, so that address gets confirmed coins of its
  // own.
  const std::string from = node.rpc("getnewaddress");
  node.rpc("standin_pay", {{{"address", from}, {"amount", 5}, {"confirmations", 1}}});
  const std::vector<Case> cases{
      {"sendtoaddress", Json::array({outside[0], 1}), outside[0]},
      {"sendmany", Json::array({"", {{outside[1], 1}}}), outside[1]},
      {"sendfromaddress", Json::array({from, outside[2], 1}), outside[2]},
      {"transfer", Json::array({"SHOP", 5, outside[3], "", 0, "", ""}), outside[3]},
      // The token comes back to the change address: naming its holder keeps it there.
      {"reissue", Json::array({"SHOP", 10, outside[4], holder, true, -1, ""}), outside[4]},
      {"sendmessage", Json::array({"SHOP!", "QmMessageHash"}), holder},
  };
  for (const auto& c : cases) {
    // Counted anew for each method, because holder has already received the token by the time its
    // row runs. The check is therefore for one more payment, not for a total of one.
    const int before = saved_payments_to(node, c.destination);
    node.rpc("standin_fault", {{{"method", c.method}, {"mode", "commit_then_drop"}}});
    EXPECT_THROW(node.rpc(c.method, c.params), std::runtime_error) << c.method;
    EXPECT_EQ(saved_payments_to(node, c.destination), before + 1) << c.method;
    EXPECT_EQ(node.rpc("standin_sends", {{{"address", c.destination}}}), before + 1) << c.method;
  }
  // An address that no row pays must count 0, which shows that standin_sends filters by address.
  EXPECT_EQ(node.rpc("standin_sends", {{{"address", outside[7]}}}), 0);
}

}  // namespace
