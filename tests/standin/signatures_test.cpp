// Signature checks of "sendrawtransaction": spends signed elsewhere (by
// @scure/btc-signer, as the owner's phone signs them) pass, unsigned and
// spoiled ones are refused with the node's own code and words, and the node's
// own wallet signs what it sends so that the same checks pass.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "calls.h"
#include "common/hex.h"
#include "common/json.h"
#include "spendcheck.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "tx.h"

namespace standin_signatures_test {
namespace {

using standin::Node;
using standin_calls::refusal;

// Two different signing keys of 64 hex digits, 32 bytes each. `signed_spend` uses the first unless
// told otherwise, and takes several joined by commas.
const std::string kKey(64, '3');
const std::string kOtherKey(64, '5');

// What a signer outside the node needs to know of an output it spends. The amount is held in whole
// satoshis so that fees can be worked out exactly.
struct Coin {
  std::string txid;
  int vout = 0;
  std::string script;
  std::int64_t sats = 0;
};

// The address is derived by the outside script and not by the node, so the tests spend coins of a
// key that was never handed to the node's wallet.
std::string address_of(const std::string& key) {
  return oracle::run("signed_spend.mjs", {{"addresses", {key}}})["addresses"][0];
}

// An outside payment of `rvn` to the address, confirmed once.
Coin paid(Node& node, const std::string& address, double rvn) {
  const std::string txid = node.rpc("standin_pay", {{{"address", address}, {"amount", rvn}, {"confirmations", 1}}});
  const Json tx = node.rpc("getrawtransaction", Json::array({txid, true}));
  // The paying output is searched for, since its position among the outputs is not assumed. An
  // output without an address list yields an empty array and never matches. The amount is rounded,
  // not truncated, because the product of doubles can land just below the whole number.
  for (const Json& out : tx["vout"]) {
    if (out["scriptPubKey"].value("addresses", Json::array()) == Json::array({address}))
      return Coin{txid, out["n"].get<int>(), out["scriptPubKey"]["hex"], std::llround(out["value"].get<double>() * 1e8)};
  }
  throw std::runtime_error("no output to " + address);
}

Json input_of(const Coin& c) {
  return {{"txid", c.txid}, {"vout", c.vout}, {"script", c.script}, {"sats", c.sats}};
}

// Builds a spend with a single output. There is no change, so whatever the coins hold beyond
// `sats` becomes the fee. The default hash type 1 is ALL, and `key` may name one key for each
// coin, in the order of the coins.
std::string signed_spend(const std::vector<Coin>& coins, const std::string& to_script, std::int64_t sats,
                         const std::string& spoil = "none", int sighash = 1, const std::string& key = kKey) {
  Json inputs = Json::array();
  for (const Coin& c : coins)
    inputs.push_back(input_of(c));
  Json spend = {{"key", key},
                {"inputs", inputs},
                {"outputs", {{{"script", to_script}, {"sats", sats}}}},
                {"sighash", sighash},
                {"spoil", spoil}};
  return oracle::run("signed_spend.mjs", {{"spends", {spend}}})["spends"][0];
}

class StandinSignaturesIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    node.rpc("standin_mine", {{{"blocks", 3}}});
    phone = address_of(kKey);
    // The receiving script belongs to the node's own wallet, which is why a send that got through
    // would show in its unconfirmed balance.
    shop_script = node.rpc("validateaddress", {node.rpc("getnewaddress")})["scriptPubKey"];
  }
  Node node;
  std::string phone;
  std::string shop_script;
};

TEST_F(StandinSignaturesIntegration, spends_signed_elsewhere_pass_under_every_hash_type) {
  // ALL, NONE and SINGLE, then the same three with the ANYONECANPAY bit 0x80 added.
  for (const int sighash : {0x01, 0x02, 0x03, 0x81, 0x82, 0x83}) {
    // Each round needs a fresh coin, as the one before is already spent in the mempool. Of
    // 200,000,000 satoshis 199,990,000 go out, which leaves a fee of 10,000.
    const Coin coin = paid(node, phone, 2);
    const std::string hex = signed_spend({coin}, shop_script, coin.sats - 10'000, "none", sighash);
    const std::string txid = node.rpc("sendrawtransaction", {hex});
    EXPECT_EQ(node.rpc("getrawtransaction", Json::array({txid}))  , hex) << sighash;
  }
}

TEST_F(StandinSignaturesIntegration, unsigned_and_spoiled_spends_are_refused_as_the_node_refuses_them) {
  // The prefix tells the kind of rule that failed: 16 for one that is binding on blocks, 64 for
  // one that only governs relaying. A high S value still verifies, so it falls under the second.
  // The "amount" case carries a signature that is present but does not verify, which is why the
  // message demands an empty one.
  struct Case {
    std::string spoil;
    std::string message;
  } cases[] = {
      {"unsigned", "16: mandatory-script-verify-flag-failed (Operation not valid with the current stack size)"},
      {"amount", "16: mandatory-script-verify-flag-failed (Signature must be zero for failed CHECK(MULTI)SIG "
                 "operation)"},
      {"high_s", "64: non-mandatory-script-verify-flag (Non-canonical signature: S value is unnecessarily high)"},
  };
  for (const Case& c : cases) {
    const Coin coin = paid(node, phone, 1);
    // The coin holds 100,000,000 satoshis and 90,000,000 go out, so the amounts balance and only
    // the spoiled signature can cause the refusal.
    const auto refused = refusal(node, "sendrawtransaction", {signed_spend({coin}, shop_script, 90'000'000, c.spoil)});
    ASSERT_TRUE(refused) << c.spoil;
    EXPECT_EQ(refused->code, -26) << c.spoil;
    EXPECT_EQ(refused->message, c.message) << c.spoil;
  }
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 0) << "nothing refused waits in the mempool";
  EXPECT_EQ(node.rpc("getunconfirmedbalance"), 0.0);
}

TEST_F(StandinSignaturesIntegration, inputs_signed_by_two_keys_pass_and_swapped_signatures_keep_both_coins) {
  const Coin mine = paid(node, phone, 1);
  const Coin theirs = paid(node, address_of(kOtherKey), 1);
  // Two coins of 100,000,000 satoshis pay 150,000,000, leaving 50,000,000 as fee. The keys are
  // joined in the same order as the coins.
  const auto refused = refusal(node, "sendrawtransaction",
                               {signed_spend({mine, theirs}, shop_script, 150'000'000, "none", 1, kKey + "," + kOtherKey)});
  // The streamed message is evaluated only when the assertion fails, which is when `refused` holds
  // a value.
  ASSERT_FALSE(refused) << "both keys sign: " << refused->message;

  const Coin a = paid(node, phone, 1);
  const Coin b = paid(node, address_of(kOtherKey), 1);
  const std::string both = signed_spend({a, b}, shop_script, 150'000'000, "none", 1, kKey + "," + kOtherKey);
  // Swap the two signature scripts: each input now carries the other's key.
  auto t = tx::parse(hex::decode(both).value());
  ASSERT_TRUE(t);
  // The public key in each script no longer hashes to the value in the output it spends, so the
  // script stops at OP_EQUALVERIFY before a signature is looked at.
  std::swap(t->inputs[0].script_sig, t->inputs[1].script_sig);
  const auto swapped = refusal(node, "sendrawtransaction", {hex::encode(tx::serialize(*t))});
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->code, -26);
  EXPECT_EQ(swapped->message, "16: mandatory-script-verify-flag-failed (Script failed an OP_EQUALVERIFY operation)");
  // By default `gettxout` also takes the mempool into account, so a value here means that no
  // waiting transaction spends the coin either.
  EXPECT_EQ(node.rpc("gettxout", Json::array({a.txid, a.vout}))["value"], 1.0);
  EXPECT_EQ(node.rpc("gettxout", Json::array({b.txid, b.vout}))["value"], 1.0);
}

TEST_F(StandinSignaturesIntegration, spent_and_waiting_inputs_are_named_before_signatures_are_read) {
  const Coin coin = paid(node, phone, 1);
  // This valid spend must enter the mempool first; the two later ones are unsigned, so an answer
  // about signatures would show that the order of checks had changed.
  node.rpc("sendrawtransaction", {signed_spend({coin}, shop_script, 90'000'000)});
  // Another spend of the same coin, unsigned: the conflict decides the answer.
  const auto conflict = refusal(node, "sendrawtransaction", {signed_spend({coin}, shop_script, 80'000'000, "unsigned")});
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->code, -26);
  EXPECT_EQ(conflict->message, "258: txn-mempool-conflict");
  // Once the first spend is in a block the coin no longer exists, so the answer turns from a
  // mempool conflict with -26 into missing inputs with -25.
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const auto spent = refusal(node, "sendrawtransaction", {signed_spend({coin}, shop_script, 70'000'000, "unsigned")});
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->code, -25);
  EXPECT_EQ(spent->message, "Missing inputs");
}

TEST_F(StandinSignaturesIntegration, a_signature_script_that_is_not_pushes_only_is_refused_first) {
  const Coin coin = paid(node, phone, 1);
  auto t = tx::parse(hex::decode(signed_spend({coin}, shop_script, 90'000'000)).value());
  ASSERT_TRUE(t);
  // The signature itself was good before this byte was added, so the refusal comes from the rule
  // that a signature script may only push data.
  t->inputs[0].script_sig.push_back(0x76);  // OP_DUP
  const auto refused = refusal(node, "sendrawtransaction", {hex::encode(tx::serialize(*t))});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -26);
  EXPECT_EQ(refused->message, "64: scriptsig-not-pushonly");
}

TEST_F(StandinSignaturesIntegration, the_wallet_signs_its_own_sends_so_that_the_checks_pass) {
  const std::string from = node.rpc("getnewaddress");
  const Coin funding = paid(node, from, 3);
  const std::string txid = node.rpc("sendtoaddress", Json::array({phone, 1.25}));
  const auto t = tx::parse(hex::decode(node.rpc("gettransaction", {txid})["hex"].get<std::string>()).value());
  ASSERT_TRUE(t);
  // With exactly one input, the script of `funding` is the right one to check against; a second
  // input would leave part of the send unchecked.
  ASSERT_EQ(t->inputs.size(), 1u);
  // An empty optional means that the input is accepted.
  EXPECT_EQ(spendcheck::refuse_input(*t, 0, hex::decode(funding.script).value()), std::nullopt);
  // The same signature over another output script fails.
  auto changed = *t;
  // One satoshi less on an output changes the hash that was signed, so the old signature must no
  // longer match.
  changed.outputs[0].value -= 1;
  EXPECT_NE(spendcheck::refuse_input(changed, 0, hex::decode(funding.script).value()), std::nullopt);
}

TEST_F(StandinSignaturesIntegration, decoderawtransaction_reads_any_transaction_as_the_node_lists_it) {
  const Coin coin = paid(node, phone, 1);
  const std::string hex = signed_spend({coin}, shop_script, 90'000'000);
  // Decoding happens before sending, so the answer cannot come from a transaction the node already
  // holds. It is compared with the node's own listing after the send.
  const Json decoded = node.rpc("decoderawtransaction", {hex});
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 0) << "decoding sends nothing";
  const std::string txid = node.rpc("sendrawtransaction", {hex});
  EXPECT_EQ(decoded["txid"], txid);
  const Json listed = node.rpc("getrawtransaction", Json::array({txid, true}));
  EXPECT_EQ(decoded["vin"], listed["vin"]);
  EXPECT_EQ(decoded["vout"], listed["vout"]);
  // Two hex digits stand for one byte.
  EXPECT_EQ(decoded["size"], hex.size() / 2);
  EXPECT_FALSE(decoded.contains("hex"));

  // Three ways to fail: text that is not hex, a transaction that ends after its version and an
  // input count of 1, and a complete one followed by a spare byte.
  for (const std::string& bad : std::vector<std::string>{"zz", "0100000001", hex + "00"}) {
    const auto refused = refusal(node, "decoderawtransaction", {bad});
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ(refused->code, -22);
    EXPECT_EQ(refused->message, "TX decode failed");
  }
}

// Any signature script against any locking script, or a key-hash one: an
// answer, never a crash or a read past the bytes.
RC_GTEST_PROP(StandinSpendCheck, any_scripts_are_checked_without_fault,
              (const std::vector<std::uint8_t>& sig, const std::vector<std::uint8_t>& spent)) {
  // There are two inputs but one output, so that input 1 has no output at its own index. The
  // random bytes serve both as signature script and as locking script.
  tx::Transaction t;
  t.inputs.push_back(tx::Input{{}, sig, 0xffffffff});
  t.inputs.push_back(tx::Input{{}, spent, 0});
  t.outputs.push_back(tx::Output{1, spent});
  (void)spendcheck::nonstandard_script_sig(t);
  (void)spendcheck::refuse_input(t, 0, spent);
  // A standard key-hash script of 25 bytes: three opening bytes, a hash of twenty 0x11 bytes up to
  // length 23, then OP_EQUALVERIFY and OP_CHECKSIG.
  codec::Bytes key_hash = {0x76, 0xa9, 0x14};
  key_hash.resize(23, 0x11);
  key_hash.push_back(0x88);
  key_hash.push_back(0xac);
  const auto refused = spendcheck::refuse_input(t, 0, key_hash);
  // To pass, the random script would have to supply a public key that hashes to twenty 0x11 bytes,
  // so a refusal can be demanded for every input.
  RC_ASSERT(refused.has_value());
  // Types 0x03 and 0x83 sign the output at the index of the input. For input 1 there is none,
  // which exercises that edge of the hash.
  for (const std::uint32_t type : {0x01u, 0x02u, 0x03u, 0x83u})
    (void)spendcheck::signature_hash(t, 1, spent, type);
  (void)tx::parse(sig);
}

}  // namespace
}  // namespace standin_signatures_test
