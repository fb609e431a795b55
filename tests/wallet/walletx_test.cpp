// The wallet's housekeeping and single-address commands, called as the pages
// call them, against the stand-in node; the request record proves which node
// calls were made, in which order and with which parameters.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using wallet_testing::Calls;
using wallet_testing::foreign_address;
using wallet_testing::kPass;

constexpr const char* kLocked = "지갑이 잠겨 있습니다. 암호가 필요합니다.";

class WalletxIntegration : public wallet_testing::WalletNode {
 protected:
  WalletxIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // Opens the wallet directly at the node, without a command under test. It fits a wallet
  // encrypted with the default kPass, so encrypt() has to run first.
  void open_wallet() { node_.rpc("walletpassphrase", Json::array({kPass, 600})); }
  // Gives the parameters of the first call to that method, or nullptr if there was none. The
  // pointer leads into seen, so the caller must keep the Calls in a variable; with a temporary it
  // would dangle after the statement.
  const Json* params_of(const Calls& seen, const std::string& method) {
    for (const auto& [m, p] : seen)
      if (m == method) return &p;
    return nullptr;
  }
};

// ---------------------------------------------------------------------------
// Fee rate.

TEST_F(WalletxIntegration, fee_rate_accepts_0_to_1_rvn_per_kb_only) {
  // Both ends of the range, 0 and 1, are accepted. 1.0001 and -0.001 lie just outside, and the
  // negative rate gets the same sentence as the one that is too high.
  const struct {
    double per_kb;
    bool accepted;
  } cases[] = {{1, true}, {0, true}, {0.05, true}, {1.0001, false}, {-0.001, false}};
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("fee_rate_set", {{"perKb", c.per_kb}});
    if (!c.accepted) {
      ASSERT_FALSE(r) << c.per_kb;
      EXPECT_EQ(r.error(), "1 RVN/kB 를 넘는 값은 실수로 봅니다.");
      EXPECT_TRUE(calls().empty()) << c.per_kb;
      continue;
    }
    ASSERT_TRUE(r) << c.per_kb << ": " << r.error();
    EXPECT_EQ((*r)["paytxfee"], c.per_kb);
    EXPECT_TRUE((*r)["relayfee"].is_number());
    // The order matters: getwalletinfo is asked after settxfee, so it can report the new rate and
    // not the one before it.
    EXPECT_EQ(methods(), (std::vector<std::string>{"settxfee", "getwalletinfo", "getnetworkinfo"}));
    EXPECT_EQ(calls()[0].second, Json::array({c.per_kb}));
  }
}

TEST_F(WalletxIntegration, fee_rate_counts_an_unreadable_relay_fee_as_0_but_not_an_unreadable_wallet) {
  // A rate set on purpose makes the paytxfee below recognisable as the wallet's own value.
  ASSERT_TRUE(command("fee_rate_set", {{"perKb", 0.02}}));
  fault({{"method", "getnetworkinfo"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  auto r = command("fee_rate_get");
  ASSERT_TRUE(r) << r.error();
  // Only the relay fee falls back to a number when its question fails. The dumped text also fixes
  // it as the floating-point 0.0, which a plain JSON comparison would treat as equal to 0.
  EXPECT_EQ(r->dump(), R"({"paytxfee":0.02,"relayfee":0.0})");

  fault({{"method", "getwalletinfo"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  r = command("fee_rate_get");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "getwalletinfo: busy");
}

// ---------------------------------------------------------------------------
// Single transactions.

TEST_F(WalletxIntegration, abandon_needs_a_64_character_id_before_any_node_call) {
  const std::string id(64, 'a');
  // The lengths are 63, 65 and 0. The last id has 64 characters as given, two spaces and 62
  // letters, but only 62 once trimmed, so the length has to be measured after trimming.
  for (const std::string& bad : {id.substr(1), id + "a", std::string(), std::string("  ") + id.substr(2)}) {
    clear_requests();
    const auto r = command("abandon_tx", {{"txid", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "거래 번호(txid)는 64글자입니다.");
    EXPECT_TRUE(calls().empty());
  }
  // Surrounding white space goes; the node then says it does not know the id.
  clear_requests();
  const auto r = command("abandon_tx", {{"txid", " \t" + id + "\n "}});
  ASSERT_FALSE(r);
  EXPECT_EQ(calls(), (Calls{{"gettransaction", Json::array({id})}}));
}

TEST_F(WalletxIntegration, abandon_refuses_a_confirmed_transaction_and_asks_the_node_for_the_rest) {
  const std::string confirmed = pay(new_address(), 2, 1);
  clear_requests();
  auto r = command("abandon_tx", {{"txid", confirmed}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "이미 1번 확인된 거래입니다. 확인된 거래는 포기할 수 없습니다.");
  // One look at the transaction is enough to refuse; abandontransaction must not be sent for a
  // confirmed one.
  EXPECT_EQ(methods(), std::vector<std::string>{"gettransaction"});

  // Conflicted: negative confirmations are not "confirmed"; the node has the last word.
  const std::string conflicted = pay(new_address(), 2, 0);
  node_.rpc("standin_conflict", Json::array({{{"txid", conflicted}}}));
  ASSERT_LT(node_.rpc("gettransaction", Json::array({conflicted}))["confirmations"].get<int>(), 0);
  clear_requests();
  r = command("abandon_tx", {{"txid", conflicted}});
  EXPECT_EQ(methods(), (std::vector<std::string>{"gettransaction", "abandontransaction"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("abandontransaction: ", 0), 0u) << r.error();

  // Fallen out of the mempool: given up.
  const std::string from = new_address();
  // The address needs coins of its own before sendfromaddress can spend from it.
  pay(from, 5, 1);
  const std::string sent = node_.rpc("sendfromaddress", Json::array({from, foreign_address(), 1}));
  node_.rpc("standin_drop", Json::array({{{"txid", sent}}}));
  r = command("abandon_tx", {{"txid", sent}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), (Json{{"abandoned", true}, {"txid", sent}}).dump());
}

TEST_F(WalletxIntegration, tx_detail_passes_the_nodes_answer_on_unchanged) {
  const std::string txid = pay(new_address(), 3, 2);
  const auto r = command("tx_detail", {{"txid", "  " + txid + "  "}});
  ASSERT_TRUE(r) << r.error();
  // Comparing the whole object with a direct query shows that no field was added, dropped or
  // renamed; the spaces around the id are removed on the way.
  EXPECT_EQ(*r, node_.rpc("gettransaction", Json::array({txid})));
}

// ---------------------------------------------------------------------------
// Key pool: the unlock for one operation with 60 s.

TEST_F(WalletxIntegration, keypool_asks_for_1000_unless_told_and_leaves_a_plain_wallet_alone) {
  // A missing size becomes 1000, but an explicit 0 must reach the node as 0 and not be taken for
  // missing.
  const struct {
    Json args;
    Json size;
  } cases[] = {
      {Json::object(), 1000},
      {{{"size", 0}}, 0},
      {{{"size", 2500}, {"passphrase", "ignored on a plain wallet"}}, 2500},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("keypool_fill", c.args);
    ASSERT_TRUE(r) << c.args << ": " << r.error();
    EXPECT_TRUE((*r)["keypoolsize"].is_number()) << *r;
    // The first getwalletinfo settles whether an unlock is needed, the last one follows the refill
    // so that the reported pool size is current. No unlock or lock appears, even when a pass
    // phrase was given.
    EXPECT_EQ(calls(), (Calls{{"getwalletinfo", Json::array()},
                              {"keypoolrefill", Json::array({c.size})},
                              {"getwalletinfo", Json::array()}}));
  }
}

TEST_F(WalletxIntegration, keypool_on_a_locked_wallet_needs_the_pass_phrase_and_locks_again) {
  encrypt();
  clear_requests();
  auto r = command("keypool_fill");
  ASSERT_FALSE(r);
  // This command has its own sentence for a missing pass phrase, different from kLocked.
  EXPECT_EQ(r.error(), "채우려면 지갑을 열어야 합니다. 암호가 필요합니다.");
  EXPECT_EQ(methods(), std::vector<std::string>{"getwalletinfo"});

  clear_requests();
  r = command("keypool_fill", {{"size", 1200}, {"passphrase", kPass}});
  ASSERT_TRUE(r) << r.error();
  // walletlock comes before the last getwalletinfo: the wallet is closed as soon as the refill is
  // done, and the pool size is read from a locked wallet.
  EXPECT_EQ(calls(), (Calls{{"getwalletinfo", Json::array()},
                            {"walletpassphrase", Json::array({kPass, 60})},
                            {"keypoolrefill", Json::array({1200})},
                            {"walletlock", Json::array()},
                            {"getwalletinfo", Json::array()}}));
  EXPECT_TRUE(locked());
}

TEST_F(WalletxIntegration, keypool_locks_again_even_when_the_refill_fails) {
  encrypt();
  fault({{"method", "keypoolrefill"}, {"mode", "error"}, {"code", -4}, {"message", "disk full"}});
  clear_requests();
  const auto r = command("keypool_fill", {{"passphrase", kPass}});
  ASSERT_FALSE(r);
  // The error of the refill is the answer, and the lock that follows must not replace it.
  EXPECT_EQ(r.error(), "keypoolrefill: disk full");
  // Compared with the successful run only the final getwalletinfo is gone; the lock stays, or the
  // wallet would remain open for the rest of its 60 seconds.
  EXPECT_EQ(methods(),
            (std::vector<std::string>{"getwalletinfo", "walletpassphrase", "keypoolrefill", "walletlock"}));
  EXPECT_TRUE(locked());
}

TEST_F(WalletxIntegration, keypool_answers_a_wrong_pass_phrase_without_locking) {
  encrypt();
  clear_requests();
  const auto r = command("keypool_fill", {{"passphrase", "wrong wrong wrong"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("walletpassphrase: "), std::string::npos) << r.error();
  // The unlock failed, so there is nothing to close and walletlock is not sent.
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "walletpassphrase"}));
}

// ---------------------------------------------------------------------------
// Message channels.

TEST_F(WalletxIntegration, channel_names_are_trimmed_only) {
  // "shop!" goes through as it is, so neither its case nor its characters are judged here. A name
  // of nothing but spaces becomes an empty string and is still sent to the node.
  const struct {
    const char* given;
    const char* passed;
  } cases[] = {{"  SHOP~NEWS \t", "SHOP~NEWS"}, {"shop!", "shop!"}, {"   ", ""}};
  for (const auto& c : cases) {
    // The forced null answer lets the call succeed for names the wallet does not follow. The name
    // in the answer is therefore the command's own trimmed one.
    fault({{"method", "unsubscribefromchannel"}, {"mode", "null_result"}});
    clear_requests();
    const auto r = command("channel_leave", {{"channel", c.given}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"left", c.passed}}));
    EXPECT_EQ(calls(), (Calls{{"unsubscribefromchannel", Json::array({c.passed})}}));
  }
  fault(
      {{"method", "unsubscribefromchannel"}, {"mode", "error"}, {"code", -8}, {"message", "not subscribed"}});
  const auto r = command("channel_leave", {{"channel", "X"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unsubscribefromchannel: not subscribed");
}

TEST_F(WalletxIntegration, channels_lists_what_the_wallet_follows_and_leaving_removes_it) {
  // Subscribes directly at the node, because only listing and leaving are under test.
  node_.rpc("subscribetochannel", Json::array({"SHOP~NEWS"}));
  auto r = command("channels_mine");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"channels", Json::array({"SHOP~NEWS"})}}));
  r = command("channel_leave", {{"channel", " SHOP~NEWS\t"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"left", "SHOP~NEWS"}}));
  // Leaving the last channel gives an empty array, not null.
  EXPECT_EQ(command("channels_mine")->at("channels"), Json::array());
}

TEST_F(WalletxIntegration, channels_wraps_the_nodes_list) {
  fault({{"method", "viewallmessagechannels"}, {"mode", "null_result"}});
  auto r = command("channels_mine");
  ASSERT_TRUE(r) << r.error();
  // The node's result is placed under "channels" whatever its type, so a null stays null and does
  // not become an empty list.
  EXPECT_EQ(r->dump(), R"({"channels":null})");
  fault({{"method", "viewallmessagechannels"}, {"mode", "error"}, {"code", -1}, {"message", "off"}});
  r = command("channels_mine");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "viewallmessagechannels: off");
}

// ---------------------------------------------------------------------------
// Signing: the unlock for one operation with 20 s.

TEST_F(WalletxIntegration, sign_refuses_empty_texts_and_addresses_of_others_before_the_lock_question) {
  encrypt();
  // A pass phrase is given in all four cases although the wallet is locked, yet no list contains
  // getwalletinfo or walletpassphrase: a refused request must not open the wallet. A message of
  // white space counts as empty. An address of someone else and a string that is no address get
  // the same sentence.
  const struct {
    std::string address;
    const char* message;
    const char* error;
    std::vector<std::string> methods;
  } cases[] = {
      {"   ", "hello", "주소와 문장이 모두 필요합니다.", {}},
      {new_address(), " \n ", "주소와 문장이 모두 필요합니다.", {}},
      {foreign_address(),
       "hello",
       "이 지갑의 주소가 아닙니다. 내 주소로만 서명할 수 있습니다.",
       {"validateaddress"}},
      {"not-an-address",
       "hello",
       "이 지갑의 주소가 아닙니다. 내 주소로만 서명할 수 있습니다.",
       {"validateaddress"}},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r =
        command("sign_message", {{"address", c.address}, {"message", c.message}, {"passphrase", kPass}});
    ASSERT_FALSE(r) << c.address;
    EXPECT_EQ(r.error(), c.error) << c.address;
    // new_address() ran while the table was built, before the record was cleared, so its call is
    // not among these.
    EXPECT_EQ(methods(), c.methods) << c.address;
  }
}

TEST_F(WalletxIntegration, sign_on_a_locked_wallet_asks_for_the_pass_phrase_then_opens_for_20_seconds) {
  const std::string address = new_address();
  encrypt();
  auto r = command("sign_message", {{"address", address}, {"message", "hi"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kLocked);
  EXPECT_NE(r.error().find("잠겨"), std::string::npos);  // the pages ask for the pass phrase on this word

  // With the signature forced to null the whole answer can be compared as text.
  fault({{"method", "signmessage"}, {"mode", "null_result"}});
  clear_requests();
  // The address is trimmed but the message keeps its spaces, since a signature holds for the exact
  // text only.
  r = command("sign_message",
              {{"address", "  " + address + " "}, {"message", "  spaced  "}, {"passphrase", kPass}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            (Json{{"address", address}, {"message", "  spaced  "}, {"signature", nullptr}}).dump());
  // The address is checked before the lock state, and walletlock directly follows signmessage.
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({address})},
                            {"getwalletinfo", Json::array()},
                            {"walletpassphrase", Json::array({kPass, 20})},
                            {"signmessage", Json::array({address, "  spaced  "})},
                            {"walletlock", Json::array()}}));
  EXPECT_TRUE(locked());
}

TEST_F(WalletxIntegration, sign_locks_again_even_when_signing_fails) {
  const std::string address = new_address();
  encrypt();
  fault({{"method", "signmessage"}, {"mode", "error"}, {"code", -3}, {"message", "no key"}});
  clear_requests();
  const auto r = command("sign_message", {{"address", address}, {"message", "hi"}, {"passphrase", kPass}});
  ASSERT_FALSE(r);
  // The answer is the signing error, although a successful walletlock came after it.
  EXPECT_EQ(r.error(), "signmessage: no key");
  EXPECT_EQ(methods(), (std::vector<std::string>{"validateaddress", "getwalletinfo", "walletpassphrase",
                                                 "signmessage", "walletlock"}));
  EXPECT_TRUE(locked());
}

TEST_F(WalletxIntegration, sign_uses_a_plain_open_or_unreadable_wallet_as_it_is) {
  const std::string address = new_address();
  // All three scenes below must give this list, with no unlock and no lock, although each call
  // brings a pass phrase.
  const std::vector<std::string> as_is = {"validateaddress", "getwalletinfo", "signmessage"};

  // Never encrypted: a pass phrase given anyway is not used.
  fault({{"method", "signmessage"}, {"mode", "null_result"}});
  clear_requests();
  ASSERT_TRUE(command("sign_message", {{"address", address}, {"message", "hi"}, {"passphrase", kPass}}));
  EXPECT_EQ(methods(), as_is);

  // Already open: no unlock, and it stays open.
  encrypt();
  open_wallet();
  fault({{"method", "signmessage"}, {"mode", "null_result"}});
  clear_requests();
  ASSERT_TRUE(command("sign_message", {{"address", address}, {"message", "hi"}, {"passphrase", kPass}}));
  EXPECT_EQ(methods(), as_is);
  // locked() is also false for a wallet without encryption; this one was encrypted, so here it
  // means still open. Locking after the signature would have closed a wallet that the command did
  // not open.
  EXPECT_FALSE(locked());

  // State unreadable: tried as it is, and the node's own refusal is the answer.
  node_.rpc("walletlock");
  fault({{"method", "getwalletinfo"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  fault({{"method", "signmessage"}, {"mode", "error"}, {"code", -13}, {"message", "locked"}});
  clear_requests();
  const auto r = command("sign_message", {{"address", address}, {"message", "hi"}, {"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signmessage: locked");
  // With the state unknown the given pass phrase stays unused: signmessage is tried directly, and
  // its refusal becomes the answer.
  EXPECT_EQ(methods(), as_is);
}

TEST_F(WalletxIntegration, a_signature_made_here_verifies_for_its_exact_message_only) {
  const std::string address = new_address();
  const auto signed_ = command("sign_message", {{"address", address}, {"message", "  open the box  "}});
  ASSERT_TRUE(signed_) << signed_.error();
  const std::string signature = (*signed_)["signature"];
  // The second text is the signed one without its outer spaces. It must fail, which also shows
  // that neither signing nor verifying trims the message.
  const struct {
    const char* message;
    bool valid;
  } cases[] = {{"  open the box  ", true}, {"open the box", false}, {"  open the box!  ", false}};
  for (const auto& c : cases) {
    const auto r =
        command("verify_message", {{"address", address}, {"signature", signature}, {"message", c.message}});
    ASSERT_TRUE(r) << r.error();
    // A signature that does not fit is a normal answer with valid = false and not an error of the
    // command.
    EXPECT_EQ(*r, (Json{{"valid", c.valid}})) << c.message;
  }
}

TEST_F(WalletxIntegration, verify_is_valid_only_for_a_json_true) {
  fault({{"method", "verifymessage"}, {"mode", "null_result"}});
  auto r = command("verify_message", {{"address", "RA"}, {"signature", "c2ln"}, {"message", "m"}});
  ASSERT_TRUE(r) << r.error();
  // A null result is neither true nor an error, so it has to count as not valid.
  EXPECT_EQ(*r, (Json{{"valid", false}}));
  fault({{"method", "verifymessage"}, {"mode", "error"}, {"code", -5}, {"message", "Invalid address"}});
  clear_requests();
  r = command("verify_message", {{"address", " RA "}, {"signature", " c2ln\n"}, {"message", " m "}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "verifymessage: Invalid address");
  // Address and signature are trimmed, the message is not. The address goes straight to
  // verifymessage without a validateaddress call before it.
  EXPECT_EQ(calls(), (Calls{{"verifymessage", Json::array({"RA", "c2ln", " m "})}}));
}

// ---------------------------------------------------------------------------
// Paying from one address: the unlock for one operation with 30 s.

TEST_F(WalletxIntegration, send_checks_amount_then_receiver_then_sender) {
  const std::string mine = new_address();
  // The number of calls shows how far the command got: none for a bad amount, one for a bad
  // receiver, two for a foreign sender. Zero is refused just like a negative amount.
  const struct {
    std::string from;
    std::string to;
    double amount;
    const char* error;
    std::vector<std::string> methods;
  } cases[] = {
      {mine, foreign_address(), 0, "보낼 금액이 0보다 커야 합니다.", {}},
      {mine, foreign_address(), -1, "보낼 금액이 0보다 커야 합니다.", {}},
      {mine, "nonsense", 1, "받을 주소가 올바르지 않습니다.", {"validateaddress"}},
      {foreign_address(),
       mine,
       1,
       "보낼 주소가 이 지갑의 것이 아닙니다.",
       {"validateaddress", "validateaddress"}},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("send_from", {{"from", c.from}, {"to", c.to}, {"amount", c.amount}});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(methods(), c.methods) << c.error;
  }
}

TEST_F(WalletxIntegration, send_opens_a_locked_wallet_for_30_seconds_and_passes_an_empty_comment) {
  const std::string from = new_address();
  const std::string to = foreign_address();
  encrypt();
  auto r = command("send_from", {{"from", from}, {"to", to}, {"amount", 1.25}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kLocked);

  // The payment is made to fail at the last step, so the test covers both the full order of calls
  // and the lock after an error.
  fault({{"method", "sendfromaddress"}, {"mode", "error"}, {"code", -6}, {"message", "Insufficient funds"}});
  clear_requests();
  r = command("send_from", {{"from", " " + from}, {"to", to + " "}, {"amount", 1.25}, {"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sendfromaddress: Insufficient funds");
  // The parameters show that the receiver is validated before the sender. Without a comment the
  // fourth parameter is still sent, as an empty string, and the spaces around both addresses are
  // gone.
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({to})},
                            {"validateaddress", Json::array({from})},
                            {"getwalletinfo", Json::array()},
                            {"walletpassphrase", Json::array({kPass, 30})},
                            {"sendfromaddress", Json::array({from, to, 1.25, ""})},
                            {"walletlock", Json::array()}}));
  EXPECT_TRUE(locked());
}

TEST_F(WalletxIntegration, send_with_an_unknown_outcome_says_so_locks_and_never_repeats) {
  const std::string from = new_address();
  encrypt();
  fault({{"method", "sendfromaddress"}, {"mode", "hang"}});
  clear_requests();
  // Set after the preparations, so only the command runs under the short limit; TearDown() resets
  // it.
  vezav::set_limits_for_tests(wallet_testing::kSilenceLimits);
  const auto r = command("send_from", {{"from", from},
                                       {"to", foreign_address()},
                                       {"amount", 2},
                                       {"comment", " for bread "},
                                       {"passphrase", kPass}});
  ASSERT_FALSE(r);
  // After a time-out the coins may or may not have left, so the text has to start with the shared
  // constant for an unknown outcome and not with a plain refusal.
  EXPECT_EQ(r.error().rfind(vezav::kSentUnknown, 0), 0u) << r.error();
  const auto seen = calls();
  // sendfromaddress appears once, since a second try could pay twice. The wallet is locked even
  // though the payment's outcome is unknown.
  EXPECT_EQ(methods(), (std::vector<std::string>{"validateaddress", "validateaddress", "getwalletinfo",
                                                 "walletpassphrase", "sendfromaddress", "walletlock"}));
  // Index 3 is the comment, which keeps its outer spaces, unlike the addresses.
  EXPECT_EQ(params_of(seen, "sendfromaddress")->at(3), " for bread ");
  EXPECT_TRUE(locked());
}

TEST_F(WalletxIntegration, send_pays_from_the_chosen_address_and_answers_the_txid) {
  const std::string from = new_address();
  // These 5 coins are the only ones on the address, which makes the remainder at the end
  // predictable.
  pay(from, 5, 1);
  encrypt();
  const auto r = command("send_from", {{"from", from},
                                       {"to", foreign_address()},
                                       {"amount", 1.5},
                                       {"comment", "bread"},
                                       {"passphrase", kPass}});
  ASSERT_TRUE(r) << r.error();
  const std::string txid = (*r)["txid"];
  // Asks the node itself, to show that the returned txid names a transaction the wallet knows and
  // that the comment was stored with it.
  const Json tx = node_.rpc("gettransaction", Json::array({txid}));
  EXPECT_EQ(tx["comment"], "bread");
  EXPECT_TRUE(locked());
  // Only the chosen address paid: what is left of it sits there again as change.
  double left = 0;
  // The minimum of 0 confirmations is needed because the change of a payment just sent is still
  // unconfirmed; with 1 it would be missing and the sum would be 0.
  for (const auto& u : node_.rpc("listunspent", Json::array({0, 9999999, Json::array({from})})))
    left += u["amount"].get<double>();
  // 5 - 1.5 leaves 3.5 before the fee. The upper bound shows that a fee was taken, the lower one
  // that it stayed under 0.1. Change sent to another address would leave 0 here.
  EXPECT_GT(left, 3.4);
  EXPECT_LT(left, 3.5);
}

}  // namespace
