// The stand-in wallet's address book and drafts: what each address received,
// labels, the transaction list's rows, and unsigned drafts funded by the wallet
// with the fee its chosen inputs really pay.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "address.h"
#include "calls.h"
#include "codec.h"
#include "common/hex.h"
#include "common/json.h"
#include "support/standin.h"
#include "tx.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// Turns the integer output values of a parsed transaction into coin amounts, so 250000000 becomes
// 2.5. It is also the tolerance of the fee checks, which sum doubles and so can't be compared
// exactly.
constexpr double kSat = 1e-8;

// Returns the first row whose address matches exactly, or null when there is none, so one helper
// serves both the tests that expect a row and those that expect its absence.
Json row_of(const Json& rows, const std::string& address) {
  for (const auto& r : rows) {
    if (r["address"] == address) return r;
  }
  return nullptr;
}

// GoogleTest builds a new fixture for each test, so no test sees the coins, labels or encryption
// that another left on its node.
class StandinBookIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    node.rpc("standin_mine", {{{"blocks", 3}}});
    // Addresses made by a second node are well formed but don't belong to the wallet under test.
    // Only their text is needed, so that node may go away when SetUp returns.
    Node other;
    for (int i = 0; i < 3; ++i)
      outside.push_back(other.rpc("getnewaddress"));
  }
  Node node;
  // Three distinct entries, so a test can give each payment its own address and later tell the
  // rows apart by address alone.
  std::vector<std::string> outside;
};

// Funds one draft at two fee rates and recomputes the fee from the coins the result spends, rather
// than relying on the figure the call reports.
TEST_F(StandinBookIntegration, fundrawtransaction_prices_the_inputs_it_picks_at_the_wallet_rate) {
  const std::string till = node.rpc("getnewaddress", {"till"});
  // Three coins of 1 RVN each: the 2.5 RVN draft then can't be met by two of them.
  node.rpc("standin_pay", {{{"address", till}, {"amount", 1}, {"outputs", 3}, {"confirmations", 1}}});
  const std::string change = node.rpc("getnewaddress", {"change here"});
  const std::string draft =
      node.rpc("createrawtransaction", Json::array({Json::array(), {{outside[0], "2.50000000"}}}));

  // A second rate shows that the fee follows settxfee; a fixed fee could match one rate but not
  // both.
  for (const double rate : {0.01, 0.02}) {
    node.rpc("settxfee", {rate});
    // The same three coins are needed again on the next pass, so funding must not lock them.
    const Json funded = node.rpc("fundrawtransaction",
                                 Json::array({draft, {{"lockUnspents", false}, {"changeAddress", change}}}));
    const auto raw = hex::decode(funded["hex"].get<std::string>());
    ASSERT_TRUE(raw);
    const auto t = tx::parse(*raw);
    ASSERT_TRUE(t) << "unsigned, yet with its inputs";
    ASSERT_EQ(t->inputs.size(), 3u) << "2.5 RVN and the fee need all three coins";
    // An input names only the coin it spends, not its value, so each value is looked up with
    // gettxout.
    double in = 0;
    for (const auto& input : t->inputs) {
      // The transaction holds the hash in the opposite byte order to the txid text the calls take,
      // hence the reversal.
      const Json coin =
          node.rpc("gettxout", Json::array({codec::reversed_hex(input.prevout.hash), input.prevout.index}));
      ASSERT_FALSE(coin.is_null());
      in += coin["value"].get<double>();
    }
    double out = 0;
    for (const auto& o : t->outputs)
      out += static_cast<double>(o.value) * kSat;
    const double fee = funded["fee"];
    EXPECT_NEAR(fee, in - out, kSat) << "the fee is what the inputs pay beyond the outputs";
    // Each input grows by its signature and key (107 bytes) once signed.
    const double signed_size = static_cast<double>(raw->size() + 107 * t->inputs.size());
    // The rate is per 1000 bytes. If the unsigned hex is 201 bytes, three inputs add 321, and 522
    // bytes cost 0.00522 at a rate of 0.01 and 0.01044 at 0.02.
    EXPECT_NEAR(fee, signed_size * rate / 1000, kSat) << rate;
    const auto changepos = funded["changepos"].get<std::int64_t>();
    // Must come before the cast below: a negative position would turn into a huge index.
    ASSERT_GE(changepos, 0);
    // The change output holds a script, not an address, so its hash is encoded back to text to
    // compare it with the address asked for.
    const auto paid_to = tx::read_script(t->outputs[static_cast<std::size_t>(changepos)].script);
    ASSERT_TRUE(paid_to);
    EXPECT_EQ(address::encode(address::Network::main, paid_to->to.hash, paid_to->to.script), change);
  }
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 0) << "nothing was sent";
  EXPECT_EQ(node.rpc("listunspent").size(), 3u) << "and nothing locked or spent";

  // Exactly the sum of the three coins, so the outputs alone could be paid and only the fee makes
  // it fail.
  const std::string too_much =
      node.rpc("createrawtransaction", Json::array({Json::array(), {{outside[0], "3.00000000"}}}));
  const auto short_of =
      refusal(node, "fundrawtransaction", Json::array({too_much, {{"lockUnspents", false}}}));
  ASSERT_TRUE(short_of) << "3 RVN leave nothing for the fee";
  EXPECT_EQ(short_of->code, -4);
  EXPECT_EQ(short_of->message, "Insufficient funds");

  struct Case {
    std::string method;
    Json params;
    int code;
  };
  // Separate codes tell the faults apart: -5 for a bad address in either call, -3 for a wrong
  // type, -8 for a malformed txid and -22 for hex that is no transaction.
  for (const auto& c : std::vector<Case>{
           {"createrawtransaction", Json::array({Json::array(), {{"nonsense", 1}}}), -5},
           {"createrawtransaction", Json::array({Json::array(), "not an object"}), -3},
           {"createrawtransaction",
            Json::array({Json::array({{{"txid", "zz"}, {"vout", 0}}}), {{outside[0], 1}}}), -8},
           {"fundrawtransaction", Json::array({"00ff"}), -22},
           {"fundrawtransaction", Json::array({draft, {{"changeAddress", "nonsense"}}}), -5},
       }) {
    const auto r = refusal(node, c.method, c.params);
    ASSERT_TRUE(r) << c.method << c.params.dump();
    EXPECT_EQ(r->code, c.code) << c.method << c.params.dump();
  }
}

// Gives funding a draft that already names an input, then checks that this input stays first and
// unchanged, and that other coins are added only for the shortfall.
TEST_F(StandinBookIntegration, fundrawtransaction_keeps_a_drafts_own_coins_first_and_adds_what_they_lack) {
  const std::string till = node.rpc("getnewaddress", {"till"});
  const std::string small = node.rpc("standin_pay", {{{"address", till}, {"amount", 1}, {"confirmations", 1}}});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 5}, {"confirmations", 1}}});
  // 64 hex digits make a well-formed txid, so createrawtransaction accepts it and the refusal
  // comes from funding.
  const std::string stranger(64, 'a');
  // Yields the inputs in order as txid and index, plus the first one's sequence. It expects valid
  // transaction hex with at least one input.
  const auto inputs_of = [](const Json& funded) {
    const auto t = tx::parse(*hex::decode(funded["hex"].get<std::string>()));
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& in : t->inputs)
      out.emplace_back(codec::reversed_hex(in.prevout.hash), in.prevout.index);
    return std::pair(out, t->inputs.front().sequence);
  };
  const struct {
    const char* what;
    double pay;
    std::size_t inputs;  // 0: refused as short
  } cases[] = {
      {"the small coin covers half an RVN alone, though the larger comes first otherwise", 0.5, 1},
      {"two RVN need the larger coin after it", 2, 2},
  };
  // The draft's own coin is worth 1 RVN. Paying 0.5 leaves enough for the fee, so one input
  // suffices; paying 2 falls short by 1 and the fee, so the 5 RVN coin joins as the second.
  for (const auto& c : cases) {
    // The sequence of 7 serves as a marker: funding that rebuilt the input instead of keeping it
    // would lose it.
    const std::string draft = node.rpc(
        "createrawtransaction",
        Json::array({Json::array({{{"txid", small}, {"vout", 0}, {"sequence", 7}}}), {{outside[0], c.pay}}}));
    const auto [inputs, sequence] = inputs_of(node.rpc("fundrawtransaction", Json::array({draft})));
    ASSERT_EQ(inputs.size(), c.inputs) << c.what;
    EXPECT_EQ(inputs.front(), std::pair(small, 0u)) << c.what;
    EXPECT_EQ(sequence, 7u) << "the draft's own input is kept as it was";
  }
  // A coin the wallet does not hold, or no longer holds, funds nothing.
  node.rpc("sendtoaddress", Json::array({outside[2], 5.5}));
  // The 5.5 RVN just sent exceed the larger coin's 5, so the small coin had to be spent as well.
  // Both drafts ask for only 0.1, and each is refused with the error of an ordinary shortage.
  for (const auto& [txid, why] : {std::pair(stranger, "not the wallet's"), std::pair(small, "spent")}) {
    const std::string draft = node.rpc(
        "createrawtransaction", Json::array({Json::array({{{"txid", txid}, {"vout", 0}}}), {{outside[0], 0.1}}}));
    const auto r = refusal(node, "fundrawtransaction", Json::array({draft}));
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->code, -4) << why;
    EXPECT_EQ(r->message, "Insufficient funds") << why;
  }
}

// Takes a draft through funding, signing and sending, with the wallet encrypted in between so that
// signing is also tried while locked.
TEST_F(StandinBookIntegration, signrawtransaction_signs_a_funded_draft_that_the_node_then_takes) {
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 1}, {"outputs", 2}, {"confirmations", 1}}});
  const std::string draft =
      node.rpc("createrawtransaction", Json::array({Json::array(), {{outside[0], "1.50000000"}}}));
  const Json funded = node.rpc("fundrawtransaction", Json::array({draft, {{"lockUnspents", false}}}));

  // Encrypted only after funding, so the refusal below comes from signing alone: -13 until
  // walletpassphrase opens the wallet, here for 60 seconds.
  node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", "sign pass"}}});
  const auto shut = refusal(node, "signrawtransaction", Json::array({funded["hex"]}));
  ASSERT_TRUE(shut);
  EXPECT_EQ(shut->code, -13);
  node.rpc("walletpassphrase", Json::array({"sign pass", 60}));

  const Json signed_tx = node.rpc("signrawtransaction", Json::array({funded["hex"]}));
  EXPECT_EQ(signed_tx["complete"], true);
  const std::string txid = node.rpc("sendrawtransaction", Json::array({signed_tx["hex"]}));
  // The id returned on sending must match both the one decoded from the signed hex and the one the
  // wallet records.
  EXPECT_EQ(node.rpc("decoderawtransaction", Json::array({signed_tx["hex"]}))["txid"], txid);
  EXPECT_EQ(node.rpc("gettransaction", Json::array({txid}))["txid"], txid);

  // Unsigned as given it is refused; an input of a coin the node never saw stays unsigned.
  EXPECT_TRUE(refusal(node, "sendrawtransaction", Json::array({funded["hex"]})));
  const auto raw = hex::decode(funded["hex"].get<std::string>());
  auto t = tx::parse(*raw);
  // Flipping one byte of the hash makes the first input point to a coin that doesn't exist, while
  // the transaction still parses. Signing then answers with complete set to false instead of
  // refusing, unlike the undecodable hex below.
  t->inputs[0].prevout.hash[0] ^= 0xff;
  const Json partial = node.rpc("signrawtransaction", Json::array({hex::encode(tx::serialize(*t))}));
  EXPECT_EQ(partial["complete"], false);
  const auto bad = refusal(node, "signrawtransaction", Json::array({"zz"}));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code, -22);
}

// Follows addresses through the list as they are empty, paid but unconfirmed, and confirmed, then
// turns to change, renaming and watch-only entries.
TEST_F(StandinBookIntegration, listreceivedbyaddress_lists_the_address_book_with_labels) {
  const std::string order = node.rpc("getnewaddress", {"order"});
  const std::string paid = node.rpc("getnewaddress", {"takings"});
  // The arguments are the minimum confirmations and whether to include addresses that received
  // nothing; a third, used further down, includes watch-only ones.
  EXPECT_TRUE(row_of(node.rpc("listreceivedbyaddress", Json::array({0, false})), order).is_null())
      << "empty addresses only on request";
  const Json empty = row_of(node.rpc("listreceivedbyaddress", Json::array({0, true})), order);
  ASSERT_FALSE(empty.is_null());
  EXPECT_EQ(empty["label"], "order");
  EXPECT_EQ(empty["account"], "order");
  EXPECT_EQ(empty["amount"], 0.0);
  EXPECT_EQ(empty["txids"], Json::array());

  // Paid without confirmations, so the row appears at a minimum of 0 and is missing at 1 until the
  // next block is mined.
  const std::string txid = node.rpc("standin_pay", {{{"address", paid}, {"amount", 0.5}}});
  const Json waiting = row_of(node.rpc("listreceivedbyaddress", Json::array({0, false})), paid);
  ASSERT_FALSE(waiting.is_null());
  EXPECT_EQ(waiting["amount"], 0.5);
  EXPECT_EQ(waiting["confirmations"], 0);
  EXPECT_EQ(waiting["txids"], Json::array({txid}));
  EXPECT_TRUE(row_of(node.rpc("listreceivedbyaddress", Json::array({1, false})), paid).is_null());
  node.rpc("standin_mine");
  EXPECT_EQ(row_of(node.rpc("listreceivedbyaddress"), paid)["confirmations"], 1);

  // A send's change address is no entry of the book.
  node.rpc("standin_pay", {{{"address", paid}, {"amount", 5}, {"confirmations", 1}}});
  // No coin here equals 1 RVN plus the fee, so this send must create a change output for the loop
  // below to look for.
  const std::string sent = node.rpc("sendtoaddress", Json::array({outside[0], 1}));
  // Empty addresses are included so that the check covers the whole book. The /1/ step in a key
  // path marks the change branch.
  for (const auto& r : node.rpc("listreceivedbyaddress", Json::array({0, true}))) {
    EXPECT_EQ(node.rpc("validateaddress", {r["address"]})["hdkeypath"].get<std::string>().find("/1/"),
              std::string::npos)
        << "change listed: " << r.dump();
  }
  (void)sent;

  // Names: setaccount renames the wallet's own addresses only.
  node.rpc("setaccount", Json::array({order, "Sell:x"}));
  EXPECT_EQ(row_of(node.rpc("listreceivedbyaddress", Json::array({0, true})), order)["label"], "Sell:x");
  EXPECT_EQ(node.rpc("validateaddress", {order})["account"], "Sell:x");
  node.rpc("setaccount", Json::array({order, ""}));
  EXPECT_EQ(node.rpc("validateaddress", {order})["account"], "");
  // A valid address of another wallet gives -1, while text that is no address gives -5.
  const auto foreign = refusal(node, "setaccount", Json::array({outside[0], "x"}));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->code, -1);
  EXPECT_EQ(refusal(node, "setaccount", Json::array({"nonsense", "x"}))->code, -5);

  // A watched address shows only when watch-only entries are asked for.
  node.rpc("importaddress", Json::array({outside[1], "their till", false}));
  // Paid after the import, which was told not to rescan, so the wallet sees the payment as it
  // arrives.
  node.rpc("standin_pay", {{{"address", outside[1]}, {"amount", 2}, {"confirmations", 1}}});
  EXPECT_TRUE(row_of(node.rpc("listreceivedbyaddress", Json::array({0, true, false})), outside[1]).is_null());
  const Json watched = row_of(node.rpc("listreceivedbyaddress", Json::array({0, true, true})), outside[1]);
  ASSERT_FALSE(watched.is_null());
  EXPECT_EQ(watched["involvesWatchonly"], true);
  EXPECT_EQ(watched["label"], "their till");
  EXPECT_EQ(watched["amount"], 2.0);

  // So it does in listsinceblock, from the start and after a block alike.
  const Json before = node.rpc("listsinceblock", Json::array({node.rpc("getblockhash", {1}), 1, false}));
  // Made after lastblock was read and left unconfirmed, so it counts as new from either starting
  // point.
  node.rpc("standin_pay", {{{"address", outside[1]}, {"amount", 1}}});
  for (const Json& since : {Json(nullptr), before["lastblock"]}) {
    SCOPED_TRACE(since.dump());
    const auto rows_to = [&](bool watch_only) {
      const Json listed = node.rpc("listsinceblock", Json::array({since, 1, watch_only}));
      Json out = Json::array();
      for (const Json& row : listed["transactions"])
        if (row["address"] == outside[1]) out.push_back(row);
      return out;
    };
    EXPECT_EQ(rows_to(false), Json::array());
    const Json shown = rows_to(true);
    // From the start both payments show, the 2 RVN and the 1 RVN one. After lastblock only the
    // later one does, as the first was already in a block by then.
    ASSERT_EQ(shown.size(), since.is_null() ? 2u : 1u) << shown.dump();
    EXPECT_EQ(shown.back()["involvesWatchonly"], true);
    EXPECT_EQ(shown.back()["confirmations"], 0);
  }
}

// Makes an asset transfer, a coin send and a watched payment, each to its own outside address,
// then checks the fields of each kind of row.
TEST_F(StandinBookIntegration, listtransactions_rows_carry_what_the_history_reads) {
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 700}, {"confirmations", 1}}});
  node.rpc("issue", Json::array({"SHOP", 100}));
  node.rpc("transfer", Json::array({"SHOP", 4, outside[0], "QmNote", 0, "", ""}));
  node.rpc("sendtoaddress", Json::array({outside[1], 1.25}));
  node.rpc("importaddress", Json::array({outside[2], "watched", false}));
  node.rpc("standin_pay", {{{"address", outside[2]}, {"amount", 3}}});

  // The 200 is well above the number of rows made here, so none is cut off; the last argument asks
  // for watch-only entries.
  const Json rows = node.rpc("listtransactions", Json::array({"*", 200, 0, true}));
  Json asset_send;
  Json coin_send;
  Json watched;
  // Required keys are checked on every row, whatever its kind. The three variables stay null if no
  // row matches, which the is_object checks below catch.
  for (const auto& r : rows) {
    for (const char* key :
         {"category", "amount", "confirmations", "walletconflicts", "address", "txid", "vout", "time"})
      EXPECT_TRUE(r.contains(key)) << key << " missing in " << r.dump();
    if (r["address"] == outside[0]) asset_send = r;
    if (r["address"] == outside[1]) coin_send = r;
    if (r["address"] == outside[2]) watched = r;
  }
  ASSERT_TRUE(asset_send.is_object());
  EXPECT_EQ(asset_send["category"], "send");
  EXPECT_EQ(asset_send["asset_name"], "SHOP");
  // Sent amounts are negative and, for an asset, counted in its own units, so the RVN fee has a
  // separate field, negative too.
  EXPECT_EQ(asset_send["amount"], -4.0);
  EXPECT_EQ(asset_send["message"], "QmNote");
  EXPECT_LT(asset_send["fee"].get<double>(), 0.0) << "its fee is paid in RVN";
  ASSERT_TRUE(coin_send.is_object());
  // The presence of asset_name is what tells an asset row from a coin row.
  EXPECT_FALSE(coin_send.contains("asset_name"));
  EXPECT_EQ(coin_send["amount"], -1.25);
  EXPECT_LT(coin_send["fee"].get<double>(), 0.0);
  ASSERT_TRUE(watched.is_object()) << "asked with watch-only entries";
  EXPECT_EQ(watched["involvesWatchonly"], true);
  EXPECT_EQ(watched["label"], "watched");
  EXPECT_TRUE(row_of(node.rpc("listtransactions", Json::array({"*", 200, 0, false})), outside[2]).is_null());
}

}  // namespace
