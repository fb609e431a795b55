// Sends of the stand-in wallet from one address, and what becomes of wallet
// transactions that leave the mempool: abandoned, or conflicted by another.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/standin.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// A minimum of 0 confirmations lets change still waiting in the mempool count, which the tests
// rely on right after a send. An address with nothing unspent gives 0.
double unspent_at(Node& node, const std::string& address) {
  double sum = 0;
  for (const auto& row : node.rpc("listunspent", Json::array({0, 9'999'999, {address}})))
    sum += row["amount"].get<double>();
  return sum;
}

class StandinSendsIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The blocks come first, then two confirmed coins: 3 on `from` and 10 on `other`, so the
    // wallet starts with 13 in all.
    node.rpc("standin_mine", {{{"blocks", 3}}});
    from = node.rpc("getnewaddress", {"till"});
    other = node.rpc("getnewaddress");
    node.rpc("standin_pay", {{{"address", from}, {"amount", 3}, {"confirmations", 1}}});
    node.rpc("standin_pay", {{{"address", other}, {"amount", 10}, {"confirmations", 1}}});
    // The address comes from a separate, temporary Node, so a payment to it leaves this wallet
    // instead of moving between its own addresses.
    outside = Node().rpc("getnewaddress");
  }
  Node node;
  std::string from;
  std::string other;
  std::string outside;
};

TEST_F(StandinSendsIntegration, sendfromaddress_spends_only_that_address_and_keeps_the_change_there) {
  const std::string txid = node.rpc("sendfromaddress", Json::array({from, outside, 1, "order 17"}));
  const Json tx = node.rpc("gettransaction", {txid});
  const double fee = tx["fee"];
  EXPECT_LT(fee, 0.0);
  EXPECT_EQ(tx["comment"], "order 17");
  // The fee is reported as a negative number, so it is added: 3 in, 1 sent, leaving 2 less the
  // fee. The tolerance absorbs rounding of doubles.
  EXPECT_NEAR(unspent_at(node, from), 2.0 + fee, 1e-8);
  EXPECT_EQ(unspent_at(node, other), 10.0) << "the other address's coin is untouched";

  // Asking for 5 falls between the two balances: just under 2 is left on `from`, about 12 in the
  // whole wallet.
  const auto short_of = refusal(node, "sendfromaddress", Json::array({from, outside, 5}));
  ASSERT_TRUE(short_of) << "the wallet as a whole could pay, that address cannot";
  EXPECT_EQ(short_of->code, -6);
  EXPECT_EQ(short_of->message, "Insufficient funds");

  struct Case {
    Json params;
    int code;
  };
  for (const auto& c : std::vector<Case>{{Json::array({"nonsense", outside, 1}), -5},
                                         {Json::array({from, "nonsense", 1}), -5},
                                         {Json::array({from, outside, 0}), -3}}) {
    EXPECT_EQ(refusal(node, "sendfromaddress", c.params)->code, c.code) << c.params.dump();
  }
  // Encryption is switched on last, because from then on the send is refused with -13 whatever its
  // parameters are.
  node.rpc("standin_set", {{{"encrypted", true}}});
  EXPECT_EQ(refusal(node, "sendfromaddress", Json::array({from, outside, 0.5}))->code, -13);
}

TEST_F(StandinSendsIntegration, sendfromaddress_whose_answer_is_dropped_has_still_sent) {
  node.rpc("standin_fault", {{{"method", "sendfromaddress"}, {"mode", "commit_then_drop"}}});
  // The caller sees only an exception, yet the mempool holds the transaction. A blind retry would
  // therefore pay twice.
  EXPECT_THROW(node.rpc("sendfromaddress", Json::array({from, outside, 1})), std::runtime_error);
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 1);
  int sends_out = 0;
  // Sent amounts are listed as negative. Matching the outside address as well keeps other entries
  // out of the count, so exactly one means the payment was made once.
  for (const auto& e : node.rpc("listtransactions", Json::array({"*", 10}))) {
    if (e["category"] == "send" && e["address"] == outside && e["amount"] == -1.0) ++sends_out;
  }
  EXPECT_EQ(sends_out, 1);
  EXPECT_LT(unspent_at(node, from), 2.0);
}

TEST_F(StandinSendsIntegration, a_transaction_out_of_the_mempool_can_be_abandoned) {
  const double start = node.rpc("getbalance");
  const std::string txid = node.rpc("sendtoaddress", Json::array({outside, 1}));
  EXPECT_EQ(node.rpc("gettransaction", {txid})["trusted"], true);
  const auto in_mempool = refusal(node, "abandontransaction", {txid});
  ASSERT_TRUE(in_mempool);
  EXPECT_EQ(in_mempool->code, -5);
  EXPECT_EQ(in_mempool->message, "Transaction not eligible for abandonment");

  node.rpc("standin_drop", {{{"txid", txid}}});
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 0);
  const Json dropped = node.rpc("gettransaction", {txid});
  EXPECT_EQ(dropped["confirmations"], 0);
  EXPECT_EQ(dropped["trusted"], false);
  // The drop is more than 1 because the fee, and any change of the dropped transaction, are
  // missing from the balance too.
  EXPECT_LT(node.rpc("getbalance").get<double>(), start - 1) << "its inputs stay spent until it is abandoned";

  EXPECT_EQ(node.rpc("abandontransaction", {txid}), nullptr);
  // The balance is back to the full 13. The send of 12 further down needs both coins, 3 and 10, so
  // it could not pass if either were still held.
  EXPECT_EQ(node.rpc("getbalance"), start);
  const Json abandoned = node.rpc("gettransaction", {txid});
  ASSERT_FALSE(abandoned["details"].empty());
  EXPECT_EQ(abandoned["details"][0]["abandoned"], true);
  EXPECT_EQ(node.rpc("listtransactions", Json::array({"*", 1}))[0]["abandoned"], true);
  // Its coins are free again for the next send.
  EXPECT_EQ(node.rpc("sendtoaddress", Json::array({outside, 12})).get<std::string>().size(), 64u);

  // The id has the right length and is valid hex, so the refusal is about an unknown transaction
  // and not about a malformed argument.
  const auto foreign = refusal(node, "abandontransaction", {std::string(64, 'a')});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->code, -5);
  EXPECT_EQ(foreign->message, "Invalid or non-wallet transaction id");
  // The block confirms the send of 12, which moves it from the case of waiting in the mempool to
  // that of being in the chain; both are refused with the same words.
  node.rpc("standin_mine");
  const Json listed = node.rpc("listtransactions", Json::array({"*", 1}));
  EXPECT_EQ(refusal(node, "abandontransaction", {listed[0]["txid"]})->message,
            "Transaction not eligible for abandonment")
      << "confirmed";
}

TEST_F(StandinSendsIntegration, a_conflict_left_waiting_shows_zero_confirmations_until_a_block_takes_it) {
  const std::string txid = node.rpc("sendfromaddress", Json::array({from, outside, 1}));
  // With `mine` false the replacement stays in the mempool. The size of 1 below shows that it took
  // the place of the original and does not sit beside it.
  const std::string replacement = node.rpc("standin_conflict", {{{"txid", txid}, {"mine", false}}});
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 1);
  Json tx = node.rpc("gettransaction", {txid});
  EXPECT_EQ(tx["confirmations"], 0);
  EXPECT_EQ(tx["walletconflicts"], Json::array({replacement}));
  node.rpc("standin_mine");
  EXPECT_EQ(node.rpc("gettransaction", {txid})["confirmations"], -1);
}

TEST_F(StandinSendsIntegration, a_conflicted_transaction_counts_negative_confirmations) {
  const std::string txid = node.rpc("sendfromaddress", Json::array({from, outside, 1}));
  // Leaving `mine` out puts the replacement straight into a block, hence the empty mempool and the
  // count of -1 at once.
  const std::string replacement = node.rpc("standin_conflict", {{{"txid", txid}}});
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 0);

  Json tx = node.rpc("gettransaction", {txid});
  EXPECT_EQ(tx["confirmations"], -1);
  EXPECT_EQ(tx["walletconflicts"], Json::array({replacement}));
  EXPECT_EQ(tx["trusted"], false);
  // The negative count mirrors the depth of the replacement: one block that holds it and two on
  // top make 3, so the original shows -3.
  node.rpc("standin_mine", {{{"blocks", 2}}});
  EXPECT_EQ(node.rpc("gettransaction", {txid})["confirmations"], -3);
  EXPECT_EQ(refusal(node, "abandontransaction", {txid})->message, "Transaction not eligible for abandonment");
  // The replacement took the address's only coin.
  EXPECT_EQ(unspent_at(node, from), 0.0);
  EXPECT_EQ(node.rpc("gettxout", Json::array({replacement, 0}))["confirmations"], 3);
}

}  // namespace
