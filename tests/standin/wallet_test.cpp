// The stand-in's chain and wallet views: addresses checked against the oracle,
// and the answers the program's node views read.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using standin::Node;

// Each test drives a simulated node through its `rpc` call and checks the JSON that comes back.
// Where a test needs balances, payments, assets or chain settings, it first puts them in place
// with the `standin_` commands and then reads them through the ordinary wallet and chain calls. A
// refused call surfaces as `std::runtime_error`. Every test builds its own `Node`, so nothing
// carries over between tests, but inside a test the order counts: later answers depend on what was
// set, paid or mined before.
TEST(StandinWalletIntegration, new_addresses_carry_the_network_version_and_a_valid_checksum) {
  struct Case {
    bool regtest;
    int version;
  };
  // The versions are decimal while the payload is hex: 60 must appear as a leading "3c" and 111 as
  // "6f".
  for (const Case c : {Case{false, 60}, Case{true, 111}}) {
    SCOPED_TRACE(c.regtest ? "regtest" : "main");
    Node node({.regtest = c.regtest});
    const std::string address = node.rpc("getnewaddress", {"store"});
    // The same address with its last character changed breaks the checksum.
    std::string damaged = address;
    // A last character that is already '1' becomes '2', so the text differs in every case. Both
    // are Base58 digits, so the decoder can object only to the checksum and not to the alphabet.
    damaged.back() = damaged.back() == '1' ? '2' : '1';
    // Base58Check payloads: the version byte, then the 20-byte hash.
    const Json decoded = oracle::run("address.mjs", {{"decode", {address, damaged}}})["decode"];
    // Checked before the conversion below, which would throw on a null instead of reporting the
    // address.
    ASSERT_TRUE(decoded[0].is_string()) << address;
    const std::string payload = decoded[0];
    // One version byte and 20 hash bytes make 21 bytes, which is 42 hex digits.
    ASSERT_EQ(payload.size(), 42u);
    EXPECT_EQ(std::stoi(payload.substr(0, 2), nullptr, 16), c.version);
    EXPECT_TRUE(decoded[1].is_null()) << "a damaged checksum is refused";

    const Json info = node.rpc("validateaddress", {address});
    EXPECT_EQ(info["isvalid"], true);
    EXPECT_EQ(info["ismine"], true);
    // The standard pay-to-public-key-hash script: the hash without its version byte, after a push
    // of 0x14 = 20 bytes.
    EXPECT_EQ(info["scriptPubKey"], "76a914" + payload.substr(2) + "88ac");
    // The whole object is compared, so a refused address must bring no other field along.
    EXPECT_EQ(node.rpc("validateaddress", {damaged}), Json({{"isvalid", false}}));
  }
}

// "wallet.dat" is made from each key's kept text: after every kind of change
// of the keys (and after a change of anything else) it is what the wallet's
// backup, laid out from the whole wallet at once, holds.
TEST(StandinWalletIntegration, the_wallet_file_after_each_change_is_the_whole_wallet_laid_out) {
  Node node;
  // Both import steps use this one key, which makes the second a change of label and not another
  // key.
  const std::string privkey(64, '1');
  // Filled by the first step and read by the payment step through the reference capture, so the
  // steps must run in the order listed.
  std::string paid_to;
  const struct {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"a new address", [&] { paid_to = node.rpc("getnewaddress", {"커피 \"손님\"\\"}); }},
      {"one without a label", [&] { node.rpc("getnewaddress"); }},
      {"an imported key", [&] { node.rpc("standin_import", {{{"privkey", privkey}, {"label", "옛 계산대"}}}); }},
      {"its label changed", [&] { node.rpc("standin_import", {{{"privkey", privkey}, {"label", "새 계산대"}}}); }},
      {"a payment, keys untouched", [&] { node.rpc("standin_pay", {{{"address", paid_to}, {"amount", 2}}}); }},
      {"the wallet sealed", [&] { node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", "pass"}}}); }},
      {"a restart", [&] { node.restart(); }},
      {"an address after the restart", [&] { node.rpc("getnewaddress", {"다음"}); }},
  };
  // The same path serves every step; the comparison holds only if each backup replaces the one
  // before it.
  const auto copy = node.datadir() / "copy.dat";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ASSERT_TRUE(node.rpc("backupwallet", {copy.string()}).is_null());
    // Compared as text, not as parsed JSON: key order, spacing and the escaping of the quotes and
    // backslash in the first label have to agree too.
    EXPECT_EQ(testing_support::read_file(node.datadir() / "wallet.dat"), testing_support::read_file(copy));
  }
  // Read after the wallet was sealed and restarted, so the labels must still be legible in a
  // wallet with a passphrase.
  const Json keys = Json::parse(testing_support::read_file(node.datadir() / "wallet.dat"))["keys"];
  std::vector<std::string> labels;
  // The conversion to a string throws for anything else, so the address made without a label must
  // also hold a text here.
  for (const Json& key : keys) labels.push_back(key["label"]);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "커피 \"손님\"\\"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "새 계산대"), labels.end());
  // Importing a known key again replaces its label; an entry appended beside the old one would
  // leave this label behind.
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "옛 계산대"), labels.end());
  // The newest key comes last, even when it was made after a restart.
  EXPECT_EQ(labels.back(), "다음");
}

TEST(StandinWalletIntegration, refuses_addresses_of_another_network) {
  Node main_node;
  Node test_node({.regtest = true});
  const std::string main_address = main_node.rpc("getnewaddress");
  const std::string test_address = test_node.rpc("getnewaddress");
  EXPECT_EQ(main_node.rpc("validateaddress", {test_address})["isvalid"], false);
  EXPECT_EQ(test_node.rpc("validateaddress", {main_address})["isvalid"], false);
  // The control: without it, a node that refused every address would pass the two checks above.
  EXPECT_EQ(main_node.rpc("validateaddress", {main_address})["isvalid"], true);
}

TEST(StandinWalletIntegration, chain_settings_show_in_the_chain_and_network_answers) {
  Node node;
  node.rpc("standin_set", {{{"blocks", 1000},
                            {"headers", 1500},
                            {"verificationprogress", 0.5},
                            {"tip_time", 1'700'000'000},
                            {"peers", {{"in", 1}, {"out", 2}}},
                            {"mempool", {{"size", 7}, {"bytes", 2100}}},
                            {"networkhashps", 4.5e12},
                            {"difficulty", 123456.5}}});
  const Json info = node.rpc("getblockchaininfo");
  EXPECT_EQ(info["blocks"], 1000);
  EXPECT_EQ(info["headers"], 1500);
  EXPECT_EQ(info["verificationprogress"], 0.5);
  // With 1000 blocks of 1500 headers and progress at 0.5, the node must report that it is still
  // syncing.
  EXPECT_EQ(info["initialblockdownload"], true);
  // With blocks a minute apart, the last eleven run from ten minutes before the tip up to the tip,
  // and the sixth is five minutes back: 1'699'999'700.
  EXPECT_EQ(info["mediantime"], 1'700'000'000 - 5 * 60);  // the middle of the last eleven minutes

  const std::string best = node.rpc("getbestblockhash");
  EXPECT_EQ(best, info["bestblockhash"]);
  EXPECT_EQ(node.rpc("getblockhash", {1000}), best);
  const Json header = node.rpc("getblockheader", {best});
  EXPECT_EQ(header["height"], 1000);
  EXPECT_EQ(header["time"], 1'700'000'000);
  // The links are followed both ways: from the tip back to height 999, and from that block forward
  // to the tip again.
  EXPECT_EQ(header["previousblockhash"], node.rpc("getblockhash", {999}));
  EXPECT_EQ(node.rpc("getblockheader", {header["previousblockhash"]})["nextblockhash"], best);

  // One inbound and two outbound peers add up to 3, and the peer list and network answer below
  // must agree with that count.
  EXPECT_EQ(node.rpc("getconnectioncount"), 3);
  const Json peers = node.rpc("getpeerinfo");
  ASSERT_EQ(peers.size(), 3u);
  int inbound = 0;
  for (const auto& p : peers)
    inbound += p["inbound"].get<bool>() ? 1 : 0;
  EXPECT_EQ(inbound, 1);
  EXPECT_EQ(node.rpc("getnetworkinfo")["connections"], 3);
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 7);
  EXPECT_EQ(node.rpc("getmempoolinfo")["bytes"], 2100);
  EXPECT_EQ(node.rpc("getnetworkhashps"), 4.5e12);
  EXPECT_EQ(node.rpc("getdifficulty"), 123456.5);

  EXPECT_THROW(node.rpc("standin_set", {{{"blocks", -1}}}), std::runtime_error);
  EXPECT_THROW(node.rpc("standin_set", {{{"blokcs", 5}}}), std::runtime_error) << "a misspelt key is refused";
  // Asked after both refusals; neither the negative height nor the unknown key may have moved the
  // chain.
  EXPECT_EQ(node.rpc("getblockcount"), 1000) << "a refused setting changes nothing";
}

TEST(StandinWalletIntegration, unlocked_until_appears_only_for_an_encrypted_wallet) {
  Node node;
  // The clock is set to a known time so that the cases below are plainly past or future.
  node.rpc("standin_clock", {{{"unix", 1'800'000'000}}});
  // Has to come before the loop, which turns encryption on.
  EXPECT_FALSE(node.rpc("getwalletinfo").contains("unlocked_until"));
  struct Case {
    std::int64_t until;
    std::int64_t shown;
  };
  // Against a clock at 1'800'000'000, 0 means locked and stays 0, 1'700'000'000 has already run
  // out and is shown as 0, and 1'800'000'600 is ten minutes ahead and is shown unchanged.
  for (const Case c : {Case{0, 0}, Case{1'700'000'000, 0}, Case{1'800'000'600, 1'800'000'600}}) {
    node.rpc("standin_set", {{{"encrypted", true}, {"unlocked_until", c.until}}});
    EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], c.shown) << c.until;
  }
}

TEST(StandinWalletIntegration, an_outside_payment_waits_then_confirms_in_the_wallet_lists) {
  Node node;
  const std::string address = node.rpc("getnewaddress", {"order-17"});
  // Taken before the payment: its `lastblock` is the point from which the later calls ask for
  // news.
  const Json start = node.rpc("listsinceblock");
  EXPECT_EQ(start["transactions"], Json::array());
  EXPECT_EQ(start["asset_transactions"], Json::array());

  const std::string txid = node.rpc("standin_pay", {{{"address", address}, {"amount", 1.25}}});
  EXPECT_EQ(node.rpc("getunconfirmedbalance"), 1.25);
  EXPECT_EQ(node.rpc("getbalance"), 0.0);
  // The second argument is the least number of confirmations: 0 counts the waiting payment, 1
  // leaves it out.
  EXPECT_EQ(node.rpc("getreceivedbyaddress", Json::array({address, 0})), 1.25);
  EXPECT_EQ(node.rpc("getreceivedbyaddress", Json::array({address, 1})), 0.0);

  // The 1 affects which block is named as `lastblock`, not which entries are listed, so a payment
  // with no confirmations still appears.
  const Json waiting = node.rpc("listsinceblock", Json::array({start["lastblock"], 1, true}));
  ASSERT_EQ(waiting["transactions"].size(), 1u);
  const Json entry = waiting["transactions"][0];
  EXPECT_EQ(entry["category"], "receive");
  EXPECT_EQ(entry["address"], address);
  EXPECT_EQ(entry["amount"], 1.25);
  EXPECT_EQ(entry["confirmations"], 0);
  EXPECT_EQ(entry["txid"], txid);
  EXPECT_EQ(entry["label"], "order-17");

  // The payment enters the first new block, at height 1. With the tip at height 2 it has 2 - 1 + 1
  // = 2 confirmations.
  node.rpc("standin_mine", {{{"blocks", 2}}});
  EXPECT_EQ(node.rpc("getbalance"), 1.25);
  EXPECT_EQ(node.rpc("getreceivedbyaddress", Json::array({address, 2})), 1.25);
  const Json mined = node.rpc("listsinceblock", Json::array({start["lastblock"], 1, true}));
  ASSERT_EQ(mined["transactions"].size(), 1u);
  EXPECT_EQ(mined["transactions"][0]["confirmations"], 2);
  EXPECT_EQ(mined["transactions"][0]["blockhash"], node.rpc("getblockhash", {1}));
  EXPECT_EQ(mined["lastblock"], node.rpc("getbestblockhash"));
  // Nothing new after the block the last answer named.
  EXPECT_EQ(node.rpc("listsinceblock", Json::array({mined["lastblock"], 1, true}))["transactions"],
            Json::array());
}

TEST(StandinWalletIntegration, sendtoaddress_spends_with_a_fee_and_refuses_what_it_cannot_cover) {
  Node node;
  node.rpc("standin_set", {{{"balance", 5}}});
  // The temporary node is gone after this statement; only the address text is needed, as the
  // sender does not ask its owner.
  const std::string outside = Node().rpc("getnewaddress");  // another wallet's address
  const std::string txid = node.rpc("sendtoaddress", Json::array({outside, 2}));
  EXPECT_EQ(txid.size(), 64u);
  const double balance = node.rpc("getbalance").get<double>();
  // 5 - 2 leaves 3 before the fee, so the two bounds require a fee above zero and below 0.01.
  EXPECT_LT(balance, 3.0);
  EXPECT_GT(balance, 2.99);
  const Json last = node.rpc("listtransactions", Json::array({"*", 1}));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["category"], "send");
  // Amount and fee are both negative in a send entry, since both leave the wallet.
  EXPECT_EQ(last[0]["amount"], -2.0);
  EXPECT_EQ(last[0]["address"], outside);
  EXPECT_LT(last[0]["fee"].get<double>(), 0.0);
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 1);

  // The fee already took the balance below 3, so this amount is not covered even before a second
  // fee.
  EXPECT_THROW(node.rpc("sendtoaddress", Json::array({outside, 3})), std::runtime_error);
  EXPECT_EQ(node.rpc("getbalance"), balance) << "a refused send spends nothing";
}

TEST(StandinWalletIntegration, a_locked_wallet_refuses_to_send) {
  Node node;
  // An encrypted wallet with `unlocked_until` at 0 is locked, and the balance of 5 rules out a
  // lack of funds as the reason for the refusal.
  node.rpc("standin_set", {{{"balance", 5}, {"encrypted", true}, {"unlocked_until", 0}}});
  // Caught by hand because the message matters: a `std::runtime_error` without the expected code
  // must fail the test.
  try {
    node.rpc("sendtoaddress", Json::array({node.rpc("getnewaddress"), 1}));
    FAIL() << "sent from a locked wallet";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("-13"), std::string::npos) << e.what();
  }
}

TEST(StandinWalletIntegration, assets_list_with_ownership_tokens_and_integer_reissuable) {
  Node node;
  node.rpc(
      "standin_set",
      {{{"assets",
         {{"SHOP",
           {{"amount", 1000}, {"units", 2}, {"reissuable", true}, {"ipfs_hash", "QmYwAPJzv5CZsnAzt8auVZRn"}}},
          {"SHOP!", {{"amount", 1}}},
          {"SHOP/TICKET", {{"amount", 2.5}, {"units", 1}}}}}}});
  EXPECT_EQ(node.rpc("listmyassets"), Json({{"SHOP", 1000.0}, {"SHOP!", 1.0}, {"SHOP/TICKET", 2.5}}));
  // `reissuable` goes in as a boolean and must come out as the number 1; in this comparison a JSON
  // true does not equal 1.
  EXPECT_EQ(node.rpc("getassetdata", {"SHOP"}), Json({{"name", "SHOP"},
                                                      {"amount", 1000.0},
                                                      {"units", 2},
                                                      {"reissuable", 1},
                                                      {"has_ipfs", 1},
                                                      {"ipfs_hash", "QmYwAPJzv5CZsnAzt8auVZRn"}}));
  // Set without `reissuable` or a hash: both flags fall back to 0, and the hash field is left out
  // instead of being empty.
  const Json ticket = node.rpc("getassetdata", {"SHOP/TICKET"});
  EXPECT_EQ(ticket["reissuable"], 0);
  EXPECT_EQ(ticket["has_ipfs"], 0);
  EXPECT_FALSE(ticket.contains("ipfs_hash"));
  // 1.5 needs one decimal and 0 units allow none, while 2.5 with 1 unit was accepted above.
  EXPECT_THROW(node.rpc("standin_set", {{{"assets", {{"ODD", {{"amount", 1.5}, {"units", 0}}}}}}}),
               std::runtime_error)
      << "more decimals than the units allow";
}

TEST(StandinWalletIntegration, an_asset_payment_shows_in_asset_transactions) {
  Node node;
  // The holding starts at 0, so the 3.0 listed at the end can come only from the payment.
  node.rpc("standin_set", {{{"assets", {{"SHOP/TICKET", {{"amount", 0}}}}}}});
  const std::string address = node.rpc("getnewaddress");
  const std::string txid = node.rpc(
      "standin_pay", {{{"address", address}, {"amount", 3}, {"asset", "SHOP/TICKET"}, {"confirmations", 1}}});
  const Json since = node.rpc("listsinceblock");
  // An asset payment must stay out of the coin list, or it would be read as 3 coins received.
  EXPECT_EQ(since["transactions"], Json::array());
  ASSERT_EQ(since["asset_transactions"].size(), 1u);
  const Json entry = since["asset_transactions"][0];
  EXPECT_EQ(entry["category"], "receive");
  EXPECT_EQ(entry["asset_name"], "SHOP/TICKET");
  EXPECT_EQ(entry["amount"], 3.0);
  // Asset entries name the receiving address `destination`, where the coin entries use `address`.
  EXPECT_EQ(entry["destination"], address);
  EXPECT_EQ(entry["txid"], txid);
  EXPECT_EQ(node.rpc("listmyassets"), Json({{"SHOP/TICKET", 3.0}}));
}

TEST(StandinWalletIntegration, address_utxos_answer_only_with_the_address_index) {
  Node node({.addressindex = true});
  const std::string address = node.rpc("getnewaddress");
  node.rpc("standin_pay", {{{"address", address}, {"amount", 0.5}, {"confirmations", 1}}});
  node.rpc("standin_pay", {{{"address", address}, {"amount", 0.25}}});  // still waiting: not indexed
  const Json utxos = node.rpc("getaddressutxos", {{{"addresses", {address}}}});
  // Two payments went to this address, but only the confirmed 0.5 may be listed.
  ASSERT_EQ(utxos.size(), 1u);
  EXPECT_EQ(utxos[0]["address"], address);
  EXPECT_EQ(utxos[0]["assetName"], "RVN");
  // Whole units of 1/100'000'000 coin: 0.5 gives 50'000'000.
  EXPECT_EQ(utxos[0]["satoshis"], 50'000'000);
  EXPECT_EQ(utxos[0]["outputIndex"], 0);
  // A payment with one confirmation lies in the tip block, and a fresh chain's tip is at height 0.
  EXPECT_EQ(utxos[0]["height"], 0);
  EXPECT_EQ(utxos[0]["script"], node.rpc("validateaddress", {address})["scriptPubKey"]);
}

}  // namespace
