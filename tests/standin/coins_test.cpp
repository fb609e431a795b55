// The stand-in wallet's coins and addresses as the program follows them: unspent
// outputs, single outputs, asset outputs by the hundred, imported keys and
// watched addresses.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/standin.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// Payments are made with chosen confirmation counts, then one listunspent range after another is
// checked for the rows it keeps. Blocks are mined first so that there is a chain for the confirmed
// payments to sit in. The payment of 1 to b comes last, yet the payment of 1.5 must still report 2
// confirmations, so a later payment may not deepen an earlier one.
TEST(StandinCoinsIntegration, listunspent_filters_by_confirmations_and_address) {
  Node node;
  node.rpc("standin_mine", {{{"blocks", 5}}});
  const std::string a = node.rpc("getnewaddress", {"till"});
  const std::string b = node.rpc("getnewaddress");
  const std::string confirmed =
      node.rpc("standin_pay", {{{"address", a}, {"amount", 1.5}, {"confirmations", 2}}});
  const std::string waiting = node.rpc("standin_pay", {{{"address", a}, {"amount", 0.25}}});
  node.rpc("standin_pay", {{{"address", b}, {"amount", 1}, {"confirmations", 1}}});

  // Without arguments the unconfirmed 0.25 is left out, which leaves 1.5 at a and 1 at b. The five
  // mined blocks add no rows of their own.
  const Json standard = node.rpc("listunspent");
  ASSERT_EQ(standard.size(), 2u) << "minconf 1 leaves the waiting payment out";
  // Minimum 0 lets the unconfirmed payment in, and the address list drops the one to b, so again
  // two rows remain, but a different two.
  const Json at_a = node.rpc("listunspent", Json::array({0, 9'999'999, {a}}));
  ASSERT_EQ(at_a.size(), 2u);
  for (const auto& row : at_a) {
    EXPECT_EQ(row["address"], a);
    EXPECT_EQ(row["account"], "till");
    EXPECT_EQ(row["spendable"], true);
    EXPECT_EQ(row["scriptPubKey"], node.rpc("validateaddress", {a})["scriptPubKey"]);
    // No row order is assumed: the txid decides which payment's figures apply, and the other
    // branch checks the txid so that an unexpected row fails.
    if (row["txid"] == confirmed) {
      EXPECT_EQ(row["amount"], 1.5);
      EXPECT_EQ(row["confirmations"], 2);
      EXPECT_EQ(row["safe"], true);
    } else {
      EXPECT_EQ(row["txid"], waiting);
      EXPECT_EQ(row["amount"], 0.25);
      EXPECT_EQ(row["confirmations"], 0);
      EXPECT_EQ(row["safe"], false) << "someone else's unconfirmed payment";
    }
  }
  // Both bounds are inclusive: the range 2 to 2 passes over the payments with 0 and 1
  // confirmations and keeps the one with exactly 2.
  EXPECT_EQ(node.rpc("listunspent", Json::array({2, 2}))[0]["txid"], confirmed);

  // A valid address ahead of the bad one does not save the call, and the message names the entry
  // that failed.
  const auto bad = refusal(node, "listunspent", Json::array({0, 10, {a, "nonsense"}}));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code, -5);
  EXPECT_EQ(bad->message, "Invalid Ravencoin address: nonsense");
  const auto twice = refusal(node, "listunspent", Json::array({0, 10, {a, a}}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->code, -8);
  EXPECT_EQ(twice->message, "Invalid parameter, duplicated address: " + a);
}

// One output is followed through three states: unspent in a block, spent by a mempool transaction,
// and spent in a block. The optional third argument of gettxout says whether the mempool counts;
// these checks rely on it counting by default.
TEST(StandinCoinsIntegration, gettxout_follows_an_output_until_it_is_spent) {
  Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string own = node.rpc("getnewaddress");
  const std::string paid = node.rpc("standin_pay", {{{"address", own}, {"amount", 4}, {"confirmations", 2}}});

  const Json out = node.rpc("gettxout", Json::array({paid, 0}));
  EXPECT_EQ(out["bestblock"], node.rpc("getbestblockhash"));
  EXPECT_EQ(out["confirmations"], 2);
  EXPECT_EQ(out["value"], 4.0);
  EXPECT_EQ(out["coinbase"], false);
  // The expected script comes from validateaddress, so gettxout and validateaddress have to agree
  // on it.
  const std::string script = node.rpc("validateaddress", {own})["scriptPubKey"];
  EXPECT_EQ(out["scriptPubKey"]["hex"], script);
  // In the hex of a pay-to-pubkey-hash script the first 6 digits are three bytes: OP_DUP,
  // OP_HASH160 and the push length. The next 40 digits are the 20-byte key hash, which is the part
  // the asm form shows.
  EXPECT_EQ(out["scriptPubKey"]["asm"],
            "OP_DUP OP_HASH160 " + script.substr(6, 40) + " OP_EQUALVERIFY OP_CHECKSIG");
  EXPECT_EQ(out["scriptPubKey"]["type"], "pubkeyhash");
  EXPECT_EQ(out["scriptPubKey"]["addresses"], Json::array({own}));
  EXPECT_EQ(node.rpc("gettxout", Json::array({paid, 1})), nullptr) << "no such output";

  // Spending it in the mempool hides it, unless the mempool is left out.
  const std::string spend = node.rpc("sendtoaddress", Json::array({Node().rpc("getnewaddress"), 1}));
  // The payment of 4 is the one coin this test gives the wallet, so sending 1 has to spend it.
  EXPECT_EQ(node.rpc("gettxout", Json::array({paid, 0})), nullptr);
  EXPECT_EQ(node.rpc("gettxout", Json::array({paid, 0, false}))["confirmations"], 2);
  // The spend's own outputs exist in the mempool only.
  EXPECT_EQ(node.rpc("gettxout", Json::array({spend, 0, true}))["confirmations"], 0);
  // With the mempool left out, an unconfirmed transaction's output does not exist yet, and the
  // answer is null rather than a refusal.
  EXPECT_EQ(node.rpc("gettxout", Json::array({spend, 0, false})), nullptr);

  // Called without a block count, this still confirms the waiting spend, so the paid output is now
  // gone from the chain's view as well.
  node.rpc("standin_mine");
  EXPECT_EQ(node.rpc("gettxout", Json::array({paid, 0, false})), nullptr) << "spent in a block";
  EXPECT_EQ(refusal(node, "gettxout", Json::array({"abc", 0}))->code, -8);
}

// A single bulk payment creates 3 holders x 100 outputs x 1 SHOP = 300 outputs. The test then
// compares the totals of listmyassets, its outpoints and gettxout for the same outputs.
TEST(StandinCoinsIntegration, hundreds_of_asset_outputs_list_with_their_outpoints) {
  Node node;
  // Both assets are made known with amount 0, so the balances read later come from the two
  // payments alone.
  node.rpc("standin_set", {{{"assets", {{"SHOP", {{"amount", 0}}}, {"SHOP!", {{"amount", 0}}}}}}});
  std::vector<std::string> holders;
  for (int i = 0; i < 3; ++i)
    holders.push_back(node.rpc("getnewaddress"));
  const std::string bulk = node.rpc(
      "standin_pay",
      {{{"addresses", holders}, {"amount", 1}, {"asset", "SHOP"}, {"outputs", 100}, {"confirmations", 1}}});
  // No confirmations are given, so this payment stays unconfirmed; listmyassets is still expected
  // to count it.
  const std::string token =
      node.rpc("standin_pay", {{{"address", holders[0]}, {"amount", 1}, {"asset", "SHOP!"}}});

  EXPECT_EQ(node.rpc("listmyassets"), Json({{"SHOP", 300.0}, {"SHOP!", 1.0}}));
  const Json verbose = node.rpc("listmyassets", Json::array({"*", true}));
  ASSERT_TRUE(verbose.contains("SHOP!"));
  EXPECT_EQ(verbose["SHOP!"]["balance"], 1.0);
  EXPECT_EQ(verbose["SHOP!"]["outpoints"], Json::array({{{"txid", token}, {"vout", 0}, {"amount", 1.0}}}));
  const Json outpoints = verbose["SHOP"]["outpoints"];
  EXPECT_EQ(verbose["SHOP"]["balance"], 300.0);
  ASSERT_EQ(outpoints.size(), 300u);
  // 300 rows could hide repeats. Collecting the output indexes in a set and expecting 300 members
  // shows that no outpoint is listed twice.
  std::set<std::int64_t> vouts;
  std::map<std::string, int> per_holder;
  for (const auto& o : outpoints) {
    EXPECT_EQ(o["txid"], bulk);
    EXPECT_EQ(o["amount"], 1.0);
    vouts.insert(o["vout"].get<std::int64_t>());
    const Json seen = node.rpc("gettxout", Json::array({bulk, o["vout"], true}));
    ASSERT_TRUE(seen.is_object()) << o.dump();
    // The coin value of an asset output is zero; its quantity stands under the script's asset
    // entry instead.
    EXPECT_EQ(seen["value"], 0.0);
    EXPECT_EQ(seen["scriptPubKey"]["type"], "transfer_asset");
    EXPECT_EQ(seen["scriptPubKey"]["asset"], Json({{"name", "SHOP"}, {"amount", 1.0}}));
    ++per_holder[seen["scriptPubKey"]["addresses"][0].get<std::string>()];
  }
  EXPECT_EQ(vouts.size(), 300u);
  // Together with the 300 rows, 100 for each of three holders leaves none for another address. A
  // holder that never appeared would read as 0 here and fail.
  for (const auto& h : holders)
    EXPECT_EQ(per_holder[h], 100) << h;

  EXPECT_EQ(node.rpc("listmyassets", Json::array({"SHOP!", true})).size(), 1u);
  // The star also matches an empty remainder or the owner mark, so SH* finds SHOP and SHOP!, while
  // the exact name above finds one asset.
  EXPECT_EQ(node.rpc("listmyassets", Json::array({"SH*"})).size(), 2u);
}

// Three ways an address can relate to the wallet are told apart by validateaddress: key imported,
// unknown, and watched without a key.
TEST(StandinCoinsIntegration, imported_keys_and_watched_addresses_show_how_they_belong) {
  Node node;
  const Json imported = node.rpc("standin_import", {{{"label", "old till"}}});
  const Json own = node.rpc("validateaddress", {imported["address"]});
  EXPECT_EQ(own["ismine"], true);
  EXPECT_EQ(own["iswatchonly"], false);
  EXPECT_EQ(own["account"], "old till");
  // 66 hex digits are 33 bytes, the size of a compressed public key.
  EXPECT_EQ(own["pubkey"].get<std::string>().size(), 66u);
  // An imported key was not derived from the wallet's seed, so there is no path to report.
  EXPECT_FALSE(own.contains("hdkeypath"));

  // The address comes from a second, short-lived node, so this wallet cannot hold its key.
  const std::string foreign = Node().rpc("getnewaddress");
  EXPECT_EQ(node.rpc("validateaddress", {foreign})["ismine"], false);
  // The last argument turns off the rescan of past blocks; the payment to this address is made
  // afterwards.
  EXPECT_EQ(node.rpc("importaddress", Json::array({foreign, "customer", false})), nullptr);
  const Json watched = node.rpc("validateaddress", {foreign});
  EXPECT_EQ(watched["ismine"], false);
  EXPECT_EQ(watched["iswatchonly"], true);
  EXPECT_FALSE(watched.contains("hdkeypath"));
  EXPECT_FALSE(watched.contains("pubkey"));

  // A watched address's coins are listed as not spendable and stay out of the balance.
  node.rpc("standin_pay", {{{"address", foreign}, {"amount", 3}, {"confirmations", 1}}});
  EXPECT_EQ(node.rpc("getbalance"), 0.0);
  const Json unspent = node.rpc("listunspent");
  ASSERT_EQ(unspent.size(), 1u);
  EXPECT_EQ(unspent[0]["spendable"], false);

  // An address whose private key the wallet already holds cannot be added as watched, which has a
  // different code from an address that does not parse.
  EXPECT_EQ(refusal(node, "importaddress", {imported["address"]})->code, -4);
  EXPECT_EQ(refusal(node, "importaddress", {"nonsense"})->code, -5);
}

}  // namespace
