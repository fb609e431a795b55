// The stand-in wallet's pass phrase: encrypting (which stops the node), the
// unlock timer on the node's clock, changing and locking, and the refusals of
// methods that need the keys while the wallet is locked.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using standin::Node;
using standin_calls::refusal;

// Tests that encrypt through encryptwallet and tests that use standin_set share this phrase, so
// the unlock calls match whichever way the wallet was encrypted.
constexpr const char* kPass = "correct horse battery";
// This goes with code -13 and is compared as a whole, so a change of wording fails as surely as a
// change of code.
constexpr const char* kUnlockText = "Error: Please enter the wallet passphrase with walletpassphrase first.";

// Checks code and full message of one refusal. ASSERT_TRUE needs a function returning void and
// leaves just this helper when it fails: it guards the dereferences below, while the calling test
// carries on.
void expect_refusal(Node& node, const std::string& method, const Json& params, int code,
                    const std::string& message) {
  const auto refused = refusal(node, method, params);
  ASSERT_TRUE(refused) << method << " answered";
  EXPECT_EQ(refused->code, code) << method;
  EXPECT_EQ(refused->message, message) << method;
}

// The sequence matters: the words and an address are read while the wallet is open, encrypting
// ends the process, the files are searched once it has exited, and the restarted wallet has to
// give back the same words after an unlock.
TEST(StandinEncryptionIntegration,
     encryptwallet_stops_the_node_and_the_restarted_wallet_is_locked_and_sealed) {
  Node node;
  const std::string words = node.rpc("getmywords")["word_list"];
  const std::string address = node.rpc("getnewaddress", {"till"});
  // The field is absent for an unencrypted wallet. Later a value of 0 means encrypted and locked,
  // so absence and 0 are different answers.
  EXPECT_FALSE(node.rpc("getwalletinfo").contains("unlocked_until"));

  const std::string answer = node.rpc("encryptwallet", {kPass});
  EXPECT_TRUE(answer.starts_with("wallet encrypted;")) << answer;
  EXPECT_NE(answer.find("server stopping"), std::string::npos) << answer;
  // Waiting for the exit also means that the files read next are no longer being written by the
  // node.
  EXPECT_EQ(node.wait_exit(5s), 0) << "a clean stop after answering";
  // The words are sealed on disk, not kept beside the ciphertext.
  EXPECT_EQ(testing_support::read_file(node.datadir() / "standin-state.json").find(words), std::string::npos);
  EXPECT_EQ(testing_support::read_file(node.datadir() / "wallet.dat").find(words), std::string::npos);
  // The journal need not exist after a stop, but if it does, it must not hold the words in plain
  // text either.
  const auto journal = node.datadir() / "standin-state.json.journal";
  if (std::filesystem::exists(journal)) {
    EXPECT_EQ(testing_support::read_file(journal).find(words), std::string::npos);
  }

  node.restart();
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
  expect_refusal(node, "getmywords", Json::array(), -13, kUnlockText);
  // The wrong phrase gets its own code, -14, distinct from the -13 of a method that finds the
  // wallet locked.
  expect_refusal(node, "walletpassphrase", Json::array({"wrong horse battery", 60}), -14,
                 "Error: The wallet passphrase entered was incorrect.");
  expect_refusal(node, "encryptwallet", {kPass}, -15,
                 "Error: running with an encrypted wallet, but encryptwallet was called.");
  // A locked wallet still hands out addresses from its key pool.
  EXPECT_EQ(node.rpc("validateaddress", {node.rpc("getnewaddress")})["ismine"], true);

  EXPECT_EQ(node.rpc("walletpassphrase", Json::array({kPass, 60})), nullptr);
  // This node runs without a set clock, so the exact end of the unlock is not known here, just
  // that one is set.
  EXPECT_GT(node.rpc("getwalletinfo")["unlocked_until"].get<std::int64_t>(), 0);
  EXPECT_EQ(node.rpc("getmywords")["word_list"], words);
  EXPECT_EQ(node.rpc("validateaddress", {address})["account"], "till");

  // Locking by hand ends the unlock long before its 60 seconds are over.
  EXPECT_EQ(node.rpc("walletlock"), nullptr);
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
  expect_refusal(node, "getmywords", Json::array(), -13, kUnlockText);
}

// The fault lets encryptwallet take effect and then loses the answer, so the caller sees an error
// although the wallet has changed. A caller therefore cannot read a failed call as nothing done.
TEST(StandinEncryptionIntegration, encryptwallet_whose_answer_is_dropped_still_encrypts_and_stops) {
  Node node;
  node.rpc("standin_fault", {{{"method", "encryptwallet"}, {"mode", "commit_then_drop"}}});
  EXPECT_THROW(node.rpc("encryptwallet", {kPass}), std::runtime_error);
  EXPECT_EQ(node.wait_exit(5s), 0);
  node.restart();
  // Were the wallet unencrypted, the field would be missing and read as null, which does not equal
  // 0. This line thus shows that the encryption took hold.
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
  node.rpc("walletpassphrase", Json::array({kPass, 30}));
  EXPECT_TRUE(node.rpc("getmywords").contains("word_list"));
}

// Each pass phrase method answers -15 with its own name inside the message, so the expected text
// is built from the case's method.
TEST(StandinEncryptionIntegration, pass_phrase_methods_refuse_an_unencrypted_wallet) {
  Node node;
  struct Case {
    std::string method;
    Json params;
  };
  const std::vector<Case> cases = {
      {"walletpassphrase", Json::array({kPass, 60})},
      {"walletpassphrasechange", Json::array({kPass, "another pass phrase"})},
      {"walletlock", Json::array()},
  };
  for (const auto& c : cases) {
    expect_refusal(node, c.method, c.params, -15,
                   "Error: running with an unencrypted wallet, but " + c.method + " was called.");
  }
}

// Setting the clock by hand makes the boundary exact and spares the test from waiting. The clock
// is set before the unlock because the end is counted from it: 1,900,000,000 + 60 = 1,900,000,060.
TEST(StandinEncryptionIntegration, an_unlock_lasts_until_the_node_clock_passes_its_end) {
  Node node;
  constexpr std::int64_t kStart = 1'900'000'000;
  node.rpc("standin_clock", {{{"unix", kStart}}});
  // This control encrypts the wallet in place, with no stop and restart as after encryptwallet.
  node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", kPass}}});
  node.rpc("walletpassphrase", Json::array({kPass, 60}));
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], kStart + 60);

  // One second before the end the keys are still available.
  node.rpc("standin_clock", {{{"unix", kStart + 59}}});
  EXPECT_TRUE(node.rpc("getmywords").contains("word_list"));
  // The end itself is already outside the unlock: at exactly start + 60 the wallet is locked and
  // the field is back to 0.
  node.rpc("standin_clock", {{{"unix", kStart + 60}}});
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
  expect_refusal(node, "getmywords", Json::array(), -13, kUnlockText);

  // A new unlock counts from the clock's present; a negative time is refused.
  node.rpc("walletpassphrase", Json::array({kPass, 10}));
  // The clock stands at start + 60, so ten more seconds end at start + 70.
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], kStart + 70);
  expect_refusal(node, "walletpassphrase", Json::array({kPass, -1}), -8, "Timeout cannot be negative.");
}

// The change is made on a locked wallet: the current phrase is passed as an argument, and proving
// it neither needs an unlock nor causes one.
TEST(StandinEncryptionIntegration, changing_the_pass_phrase_needs_the_current_one_and_keeps_the_lock_state) {
  Node node;
  node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", kPass}}});
  expect_refusal(node, "walletpassphrasechange", Json::array({"not the pass phrase", "new pass phrase!"}),
                 -14, "Error: The wallet passphrase entered was incorrect.");
  EXPECT_EQ(node.rpc("walletpassphrasechange", Json::array({kPass, "new pass phrase!"})), nullptr);
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0) << "still locked";

  // The change is on disk: after a restart only the new pass phrase opens the wallet.
  node.restart();
  EXPECT_EQ(refusal(node, "walletpassphrase", Json::array({kPass, 60}))->code, -14);
  EXPECT_EQ(node.rpc("walletpassphrase", Json::array({"new pass phrase!", 60})), nullptr);
}

// The same calls run twice, refused while locked and accepted once unlocked. The second round
// shows that the lock, and not a bad argument or a lack of funds, caused the first refusals.
TEST(StandinEncryptionIntegration, a_locked_wallet_refuses_the_methods_that_need_its_keys) {
  Node node;
  // Funds and the receiving address are set up before the wallet is encrypted, so the send and the
  // issue have what they need in the second round.
  node.rpc("standin_set", {{{"balance", 1000}}});
  const std::string own = node.rpc("getnewaddress");
  node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", kPass}}});
  struct Case {
    std::string method;
    Json params;
  };
  const std::vector<Case> cases = {
      {"getmywords", Json::array()},
      {"keypoolrefill", Json::array({10})},
      {"sendtoaddress", Json::array({own, 1})},
      {"issue", Json::array({"LOCKEDSHOP", 100})},
  };
  for (const auto& c : cases)
    expect_refusal(node, c.method, c.params, -13, kUnlockText);
  // Comparing the balance shows that the refused send and issue took nothing before they failed.
  EXPECT_EQ(node.rpc("getbalance"), 1000.0) << "nothing was spent";

  node.rpc("walletpassphrase", Json::array({kPass, 60}));
  for (const auto& c : cases)
    EXPECT_FALSE(refusal(node, c.method, c.params)) << c.method;
}

// Two sends of the same amount are compared, one at the relay rate of 0.01 and one at the wallet's
// rate of 0.05, so the second fee should be 0.05 / 0.01 = 5 times the first.
TEST(StandinEncryptionIntegration, the_fee_rate_shows_in_the_wallet_and_prices_sends) {
  Node node;
  // A wallet rate of 0 means none is set, and the send below is then priced at the relay rate.
  EXPECT_EQ(node.rpc("getwalletinfo")["paytxfee"], 0.0);
  EXPECT_EQ(node.rpc("getnetworkinfo")["relayfee"], 0.01);
  node.rpc("standin_set", {{{"balance", 10}}});
  // The receiver belongs to another node, so the transactions are true outgoing payments.
  const std::string outside = Node().rpc("getnewaddress");

  const std::string at_relay = node.rpc("sendtoaddress", Json::array({outside, 1}));
  EXPECT_EQ(node.rpc("settxfee", {0.05}), true);
  EXPECT_EQ(node.rpc("getwalletinfo")["paytxfee"], 0.05);
  const std::string at_wallet_rate = node.rpc("sendtoaddress", Json::array({outside, 1}));
  const double low = node.rpc("gettransaction", {at_relay})["fee"];
  const double high = node.rpc("gettransaction", {at_wallet_rate})["fee"];
  // gettransaction reports a fee as a negative number, since it leaves the wallet.
  EXPECT_LT(low, 0.0);
  // The tolerance is one smallest unit, enough for rounding of the fee or of the floating-point
  // numbers.
  EXPECT_NEAR(high, low * 5, 1e-8) << "same shape, five times the rate";

  EXPECT_EQ(refusal(node, "settxfee", {-0.01})->code, -3);
  EXPECT_EQ(node.rpc("getwalletinfo")["paytxfee"], 0.05) << "a refused rate changes nothing";
}

// The size asked for is a target, not a number of keys to add: with 999 receive keys left, asking
// for 1500 adds 501.
TEST(StandinEncryptionIntegration, keypoolrefill_grows_the_pool_to_the_size_asked) {
  Node node;
  const Json start = node.rpc("getwalletinfo");
  EXPECT_EQ(start["keypoolsize"], 1000);
  EXPECT_EQ(start["keypoolsize_hd_internal"], 1000);
  node.rpc("getnewaddress");
  // Handing out an address takes one key from the receive pool.
  EXPECT_EQ(node.rpc("getwalletinfo")["keypoolsize"], 999);

  EXPECT_EQ(node.rpc("keypoolrefill", {1500}), nullptr);
  const Json grown = node.rpc("getwalletinfo");
  EXPECT_EQ(grown["keypoolsize"], 1500);
  EXPECT_EQ(grown["keypoolsize_hd_internal"], 1500);
  node.rpc("keypoolrefill", {10});
  EXPECT_EQ(node.rpc("getwalletinfo")["keypoolsize"], 1500) << "a smaller size never shrinks the pool";
  expect_refusal(node, "keypoolrefill", {-1}, -8, "Invalid parameter, expected valid size.");
}

}  // namespace
