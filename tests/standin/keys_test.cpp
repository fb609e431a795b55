// The stand-in wallet's keys: recovery words and hierarchical addresses, each
// checked against the oracle's independent derivation.
#include "keys.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "codec.h"
#include "common/hex.h"
#include "common/json.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// The well-known BIP39 phrase for 128 zero bits. Twelve words hold 12 x 11 = 132 bits, 128 of
// entropy and 4 of checksum, so the last word differs from the rest because it carries the
// checksum.
const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Encoding is compared with an independent implementation, and the result is then fed back through
// checked_words, which must return it unchanged. Random entropy makes the inputs differ from run
// to run, so the failing entropy is printed.
TEST(StandinKeys, words_from_entropy_match_the_oracle_and_pass_their_own_check) {
  // The two fixed entries are 16 bytes written as 32 hex digits, covering the lowest and highest
  // word indexes.
  std::vector<std::string> entropies = {std::string(32, '0'), std::string(32, 'f')};
  // These are the five entropy sizes BIP39 allows, giving 12, 15, 18, 21 and 24 words.
  for (const std::size_t size : {16u, 20u, 24u, 28u, 32u})
    entropies.push_back(hex::encode(codec::random_bytes(size)));
  // All phrases are asked for in one oracle run, and the answers come back in the order of the
  // entropies.
  const Json expected = oracle::run("hdaddress.mjs", {{"entropy", entropies}})["mnemonics"];
  ASSERT_EQ(expected.size(), entropies.size());
  for (std::size_t i = 0; i < entropies.size(); ++i) {
    const auto words = keys::words_from_entropy(*hex::decode(entropies[i]));
    EXPECT_EQ(words, expected[i].get<std::string>()) << entropies[i];
    EXPECT_EQ(keys::checked_words(words), words) << entropies[i];
  }
}

// A good phrase comes back in lower case with single spaces and no outer blanks, whatever mix of
// tabs, capitals and line ends it had; a bad one comes back as nullopt, not as an exception.
TEST(StandinKeys, checked_words_normalise_case_and_spacing_and_refuse_bad_phrases) {
  EXPECT_EQ(keys::checked_words("  ABANDON abandon\tabandon abandon abandon abandon abandon abandon abandon "
                                "abandon abandon About\n"),
            kAbandon);
  struct Case {
    const char* why;
    std::string words;
  };
  // Each entry breaks one rule. In the first, all twelve words are known, but the final "abandon"
  // encodes checksum bits 0000 where this entropy needs 0011, which is "about".
  const std::vector<Case> bad = {
      {"checksum",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon"},
      {"unknown word",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abouts"},
      {"eleven words",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
      {"empty", ""},
  };
  for (const auto& c : bad)
    EXPECT_EQ(keys::checked_words(c.words), std::nullopt) << c.why;
}

struct HdCase {
  const char* name;
  bool regtest;
  std::string passphrase;
  bool from_conf;  // the words given at first start (-mnemonic) rather than by the control
};

// For each network and way of giving the words, the node's first two receive addresses and its
// first change address are compared with the oracle's. Receive addresses can be asked for
// directly; the change address has to be found among the coins after a send.
TEST(StandinHdIntegration, addresses_follow_the_words_as_the_oracle_derives_them) {
  const std::vector<HdCase> cases = {
      {"main, no pass phrase", false, "", false},
      {"regtest, pass phrase at first start", true, "TREZOR", true},
      // Hangul syllables change under NFKD: the node takes them byte for byte.
      {"main, Korean pass phrase", false, "가게 비밀 문장", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node::Options options{.regtest = c.regtest};
    // Words in the configuration are in force from the first start, so no control call follows. In
    // the other cases the node starts with words of its own, which standin_wallet then replaces.
    if (c.from_conf)
      options.conf_extra = "mnemonic=" + kAbandon + "\nmnemonicpassphrase=" + c.passphrase + "\n";
    Node node(options);
    if (!c.from_conf) node.rpc("standin_wallet", {{{"words", kAbandon}, {"passphrase", c.passphrase}}});

    // The coin type is part of the derivation path, 175 on the main network and 1 on regtest, so
    // the same words lead to different keys on each.
    const std::string coin = c.regtest ? "1" : "175";
    // The fourth level is the chain, 0 for receiving and 1 for change. The loop below relies on
    // the two receive paths standing first and the change path last.
    const std::vector<std::string> paths = {"m/44'/" + coin + "'/0'/0/0", "m/44'/" + coin + "'/0'/0/1",
                                            "m/44'/" + coin + "'/0'/1/0"};
    // The version is the leading byte of the encoded address, so it has to match the node's
    // network for the strings to be equal.
    const Json want = oracle::run("hdaddress.mjs", {{"words", kAbandon},
                                                    {"passphrase", c.passphrase},
                                                    {"version", c.regtest ? 111 : 60},
                                                    {"paths", paths}});

    for (std::size_t i = 0; i < 2; ++i) {
      const std::string address = node.rpc("getnewaddress");
      EXPECT_EQ(address, want["addresses"][i]);
      const Json info = node.rpc("validateaddress", {address});
      EXPECT_EQ(info["hdkeypath"], paths[i]);
      EXPECT_EQ(info["pubkey"], want["pubkeys"][i]);
      EXPECT_EQ(info["ismine"], true);
    }
    // The change chain: a send's change goes to the first change address.
    node.rpc("standin_set", {{{"balance", 3}}});
    // The receiving node is started on the same network, because an address carries its network's
    // version byte. Sending 1 out of 3 leaves change.
    node.rpc("sendtoaddress", Json::array({Node({.regtest = c.regtest}).rpc("getnewaddress"), 1}));
    // Minimum 0 is needed because the change is in an unconfirmed transaction.
    const Json unspent = node.rpc("listunspent", Json::array({0}));
    std::vector<std::string> change;
    for (const auto& u : unspent) {
      // The fallback to an empty string covers coins on addresses that have no derivation path.
      if (node.rpc("validateaddress", {u["address"]}).value("hdkeypath", "") == paths[2])
        change.push_back(u["address"]);
    }
    // Exactly one coin may lie on the first change path; the listing is printed otherwise.
    ASSERT_EQ(change.size(), 1u) << unspent.dump();
    EXPECT_EQ(change[0], want["addresses"][2]);

    const Json words = node.rpc("getmywords");
    EXPECT_EQ(words["word_list"], kAbandon);
    // An empty pass phrase is left out of the answer altogether, not returned as an empty string.
    if (c.passphrase.empty()) {
      EXPECT_FALSE(words.contains("passphrase"));
    } else {
      EXPECT_EQ(words["passphrase"], c.passphrase);
    }
  }
}

// The key pool is made ahead, as far as it reaches on each chain: a payment to
// any of its addresses is the wallet's own before the address is handed out,
// and a top-up after one is handed out moves the pool's end on.
TEST(StandinHdIntegration, the_wallet_owns_every_address_of_its_key_pool) {
  Node node({.regtest = true});
  node.rpc("standin_wallet", {{{"words", kAbandon}, {"passphrase", ""}}});
  // The first five paths lie inside a pool of 1000 per chain, whose indexes run from 0 to 999. The
  // last two are index 1000, one past the end on each chain. The checks below use these positions,
  // so a new path must keep the order and adjust in_pool.
  const std::vector<std::string> paths = {"m/44'/1'/0'/0/1", "m/44'/1'/0'/0/49", "m/44'/1'/0'/0/999",
                                          "m/44'/1'/0'/1/5", "m/44'/1'/0'/1/999", "m/44'/1'/0'/0/1000",
                                          "m/44'/1'/0'/1/1000"};
  const Json want =
      oracle::run("hdaddress.mjs", {{"words", kAbandon}, {"passphrase", ""}, {"version", 111}, {"paths", paths}});
  const std::size_t in_pool = 5;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const Json info = node.rpc("validateaddress", {want["addresses"][i]});
    EXPECT_EQ(info["ismine"], i < in_pool);
    if (i < in_pool) {
      EXPECT_EQ(info["hdkeypath"], paths[i]);
      EXPECT_EQ(info["pubkey"], want["pubkeys"][i]);
    }
  }
  // These pay receive index 999 and change index 5, neither of which has been handed out. The
  // balance of 2 + 1.5 shows that both were recognised as the wallet's own.
  node.rpc("standin_pay", {{{"address", want["addresses"][2]}, {"amount", 2}, {"confirmations", 1}}});
  node.rpc("standin_pay", {{{"address", want["addresses"][3]}, {"amount", 1.5}, {"confirmations", 1}}});
  EXPECT_EQ(node.rpc("getbalance"), 3.5);

  // The first receive address handed out and the pool topped up: it now
  // reaches the receive chain's 1000th index, and no further on the change chain.
  EXPECT_EQ(node.rpc("getnewaddress"), oracle::run("hdaddress.mjs", {{"words", kAbandon},
                                                                       {"passphrase", ""},
                                                                       {"version", 111},
                                                                       {"paths", {"m/44'/1'/0'/0/0"}}})["addresses"][0]);
  // With index 0 used, 999 receive keys remain, so filling up to 1000 creates index 1000.
  node.rpc("keypoolrefill");
  EXPECT_EQ(node.rpc("validateaddress", {want["addresses"][5]})["ismine"], true);
  // No change key was used, so that pool was still full and its end has not moved.
  EXPECT_EQ(node.rpc("validateaddress", {want["addresses"][6]})["ismine"], false);
}

// Twelve words are joined by eleven single spaces. The second node shows that the words are made
// afresh for each wallet and are not a fixed phrase.
TEST(StandinHdIntegration, a_first_start_makes_twelve_new_words) {
  Node one;
  Node two;
  const std::string words = one.rpc("getmywords")["word_list"];
  EXPECT_EQ(keys::checked_words(words), words);
  EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 11);
  EXPECT_NE(two.rpc("getmywords")["word_list"], words);
}

// Without words the path is m/0'/0'/0', with every level hardened, instead of the m/44' paths that
// wallets with words use.
TEST(StandinHdIntegration, a_wallet_without_words_derives_hardened_keys_and_says_it_has_no_words) {
  Node node;
  node.rpc("standin_wallet", {{{"wordless", true}}});
  const std::string first = node.rpc("getnewaddress");
  EXPECT_EQ(node.rpc("validateaddress", {first})["hdkeypath"], "m/0'/0'/0'");
  const auto refused = refusal(node, "getmywords");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -4);
  EXPECT_NE(refused->message.find("wallet doesn't have 12 words"), std::string::npos) << refused->message;

  // Locked, the lock is what the node names first.
  node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", "long enough pass"}}});
  EXPECT_EQ(refusal(node, "getmywords")->code, -13);
  // Unlocking brings back the -4, so the lock merely came first and the lack of words is
  // unchanged.
  node.rpc("walletpassphrase", Json::array({"long enough pass", 60}));
  EXPECT_EQ(refusal(node, "getmywords")->code, -4);
}

// The phrase has twelve known words and fails on its checksum alone. Reading the words before and
// after shows that a refused call leaves the wallet as it was.
TEST(StandinHdIntegration, the_control_refuses_words_that_fail_their_checksum) {
  Node node;
  const std::string before = node.rpc("getmywords")["word_list"];
  EXPECT_TRUE(refusal(node, "standin_wallet",
                      {{{"words",
                         "abandon abandon abandon abandon abandon abandon abandon "
                         "abandon abandon abandon abandon abandon"}}}));
  EXPECT_EQ(node.rpc("getmywords")["word_list"], before);
}

// The current node creates an address with a label and a coin, then its files are rewritten into
// the earlier layout and loaded again. Label, ownership and balance have to survive, while the
// wallet gains words for addresses made from then on.
TEST(StandinHdIntegration, a_state_file_from_before_keys_keeps_its_addresses_and_gains_words) {
  Node node;
  const std::string address = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", address}, {"amount", 2}, {"confirmations", 1}}});
  // The node has to be down before its files are edited, or it could write over them or keep using
  // what it holds in memory.
  node.rpc("stop");
  ASSERT_TRUE(node.wait_exit(std::chrono::seconds(5)));

  // Rewrite the wallet as the older node wrote it: addresses without keys,
  // kept in the state file, "wallet.dat" only an empty marker.
  const auto path = node.datadir() / "standin-state.json";
  Json state = Json::parse(testing_support::read_file(path));
  const Json wallet = Json::parse(testing_support::read_file(node.datadir() / "wallet.dat"));
  Json old_keys = Json::array();
  // Just address, label, change flag and creation time are carried over; whatever else a key entry
  // holds is dropped, since the older layout had none of it.
  for (const auto& k : wallet["keys"]) {
    old_keys.push_back({{"address", k["address"]},
                        {"label", k["label"]},
                        {"change", k["change"]},
                        {"created", k["created"]}});
  }
  // The whole wallet entry is replaced, so nothing of the current layout is left in it to steer
  // the loading.
  state["wallet"] = {{"encrypted", false}, {"unlocked_until", 0}, {"keys", old_keys}};
  testing_support::write_file(path, state.dump());
  testing_support::write_file(node.datadir() / "wallet.dat", "");
  node.restart();

  const Json info = node.rpc("validateaddress", {address});
  EXPECT_EQ(info["ismine"], true);
  EXPECT_EQ(info["account"], "till");
  // The old address was stored without a key or a path, and loading does not invent a path for it.
  EXPECT_FALSE(info.contains("hdkeypath"));
  EXPECT_EQ(node.rpc("getbalance"), 2.0);
  const std::string words = node.rpc("getmywords")["word_list"];
  EXPECT_EQ(keys::checked_words(words), words);
  // New addresses are derived from the newly made words and so do have a path.
  EXPECT_TRUE(node.rpc("validateaddress", {node.rpc("getnewaddress")}).contains("hdkeypath"));
}

}  // namespace
