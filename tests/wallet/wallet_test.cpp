// The wallet pass phrase commands, called as the pages call them, against the
// stand-in node over real RPC; the request record shows what reached the node.
#include "wallet/wallet.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;

constexpr const char* kWalletPass = "correct horse battery";
constexpr const char* kRange = "잠금 해제는 10초에서 1시간 사이만 됩니다.";
constexpr const char* kWrongPass = "암호가 맞지 않습니다.";
// The general sentence covers failures that are not a plain wrong pass phrase: a wallet that was
// never encrypted, a node out of reach and a reply that never came.
constexpr const char* kUnlockFailed =
    "지갑 잠금을 해제하지 못했습니다. 노드 연결과 지갑 상태를 확인한 뒤 다시 시도해 주세요.";

// ---------------------------------------------------------------------------
// Without a node.

TEST(WalletPass, counts_characters_not_bytes) {
  // In UTF-8 a Hangul syllable takes three bytes, so these ten are 30 bytes and the nine below are
  // 27. A byte count would let nine syllables pass a minimum of ten.
  EXPECT_EQ(wallet::char_count("가나다라마바사아자차"), 10u);
  EXPECT_EQ(wallet::char_count("가나다라마바사아자"), 9u);
  EXPECT_EQ(wallet::char_count("abcdefghij"), 10u);
  // This emoji takes four bytes in UTF-8 and two units in UTF-16, so the answer 2 rules out both a
  // byte count of 8 and a UTF-16 count of 4.
  EXPECT_EQ(wallet::char_count("🔑🔑"), 2u);
  EXPECT_EQ(wallet::char_count(""), 0u);
}

// The number decides and the text does not: "incorrect" without a code, or with a positive 14,
// still gets the general sentence.
TEST(WalletPass, only_code_minus_14_means_a_wrong_pass_phrase) {
  const struct {
    std::optional<std::int64_t> code;
    const char* message;
    const char* sentence;
  } cases[] = {
      {-14, "walletpassphrase: Error: The wallet passphrase entered was incorrect.", kWrongPass},
      {-15, "walletpassphrase: Error: running with an unencrypted wallet", kUnlockFailed},
      {std::nullopt, "노드에 닿지 못했습니다 (http://127.0.0.1:1): refused", kUnlockFailed},
      {std::nullopt, "incorrect", kUnlockFailed},
      {14, "incorrect", kUnlockFailed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wallet::unlock_failure_message({c.code, c.message}), c.sentence) << c.message;
}

TEST(WalletPass, wiping_overwrites_the_bytes_before_emptying) {
  for (std::size_t length :
       {std::size_t{12}, std::size_t{64}}) {  // inside and outside the small-string buffer
    std::string secret(length, 'k');
    // The pointer is taken before the wipe and read after it, so the check relies on wipe_secret()
    // keeping the buffer. If it released the memory, the 64-character case would read freed
    // storage.
    const char* bytes = secret.data();
    wallet::wipe_secret(secret);
    EXPECT_TRUE(secret.empty());
    for (std::size_t i = 0; i < length; ++i)
      ASSERT_EQ(bytes[i], '\0') << length << " at " << i;
  }
  std::string a(40, 'a');
  std::optional<std::string> b(std::string(40, 'b'));
  // Both pointers must be fetched before the scope below, because afterwards the strings are
  // expected to be overwritten. The strings themselves outlive the Scrub, which keeps their
  // buffers readable.
  const char* pa = a.data();
  const char* pb = b->data();
  { wallet::Scrub scrub(&a, &b); }
  // The length is passed explicitly because a string built from the pointer alone would end at the
  // first null byte and miss bytes left behind it.
  EXPECT_EQ(std::string(pa, 40), std::string(40, '\0'));
  EXPECT_EQ(std::string(pb, 40), std::string(40, '\0'));
}

// ---------------------------------------------------------------------------
// Against the stand-in node.

class WalletIntegration : public wallet_testing::WalletNode {
 protected:
  // SetUp() applies these limits again for each test, so a test that shortens them does not affect
  // the next one.
  WalletIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // This file's own pass phrase unless a test names another.
  void encrypt(const std::string& pass = kWalletPass) { WalletNode::encrypt(pass); }
  // ASSERT macros cannot be used in a function that returns a value, so a failed query is recorded
  // with EXPECT and a null Json goes back to the caller.
  Json state() {
    auto r = command("encryption_state");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
};

TEST_F(WalletIntegration, lock_state_reads_never_encrypted_locked_and_open) {
  // unlocked_until tells the three states apart: null for a wallet without encryption, 0 for a
  // locked one and a positive number for an open one. Comparing the dumped text keeps null and 0
  // distinct.
  EXPECT_EQ(state().dump(), R"({"encrypted":false,"unlocked":true,"unlocked_until":null})");
  encrypt();
  EXPECT_EQ(state().dump(), R"({"encrypted":true,"unlocked":false,"unlocked_until":0})");
  ASSERT_TRUE(command("unlock_for", {{"passphrase", kWalletPass}, {"seconds", 600}}));
  const Json open = state();
  EXPECT_EQ(open["encrypted"], true);
  EXPECT_EQ(open["unlocked"], true);
  EXPECT_GT(open["unlocked_until"].get<std::int64_t>(), 0);
}

TEST_F(WalletIntegration, unlock_time_outside_10_to_3600_seconds_calls_nothing) {
  encrypt();
  // 9 and 3601 lie one second outside the range. The two extremes catch a check done by
  // arithmetic: seconds - 10, for example, would overflow at INT64_MIN.
  for (std::int64_t seconds : {std::int64_t{9}, std::int64_t{3601}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
    clear_requests();
    const auto r = command("unlock_for", {{"passphrase", kWalletPass}, {"seconds", seconds}});
    ASSERT_FALSE(r) << seconds;
    EXPECT_EQ(r.error(), kRange);
    EXPECT_TRUE(calls().empty()) << seconds;
  }
  for (std::int64_t seconds : {std::int64_t{10}, std::int64_t{3600}}) {
    clear_requests();
    const auto r = command("unlock_for", {{"passphrase", kWalletPass}, {"seconds", seconds}});
    ASSERT_TRUE(r) << r.error();
    // Success carries a JSON null, so the pages learn nothing more than that the call went
    // through.
    EXPECT_EQ(*r, nullptr);
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "walletpassphrase");
    // The number of seconds goes to the node unaltered, and it is the only call: the lock state is
    // not asked first.
    EXPECT_EQ(seen[0].second, Json::array({kWalletPass, seconds}));
  }
}

TEST_F(WalletIntegration, unlock_answers_one_of_its_two_sentences) {
  // Never encrypted: the node refuses, and the owner gets the general sentence.
  auto r = command("unlock_for", {{"passphrase", kWalletPass}, {"seconds", 60}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kUnlockFailed);

  encrypt();
  r = command("unlock_for", {{"passphrase", "not the pass phrase"}, {"seconds", 60}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kWrongPass);
  EXPECT_EQ(state()["unlocked"], false);

  fault({{"method", "walletpassphrase"}, {"mode", "hang"}});
  // With the roomy limits the hanging call would hold the test for 60 seconds. The short ones are
  // set only now, after the calls that the node does answer.
  vezav::set_limits_for_tests(wallet_testing::kSilenceLimits);
  r = command("unlock_for", {{"passphrase", kWalletPass}, {"seconds", 60}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kUnlockFailed);
}

TEST_F(WalletIntegration, unlock_passes_the_pass_phrase_exactly_as_typed) {
  const std::string spaced = "  spaced pass phrase  ";
  encrypt(spaced);
  clear_requests();
  const auto r = command("unlock_for", {{"passphrase", spaced}, {"seconds", 30}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(calls().at(0).second, Json::array({spaced, 30}));
}

TEST_F(WalletIntegration, lock_closes_an_open_wallet_and_passes_on_the_refusal_of_a_plain_one) {
  auto r = command("lock_wallet");
  ASSERT_FALSE(r);
  // rfind with start position 0 is a prefix test. Only the method name is fixed here; the rest of
  // the text belongs to the node.
  EXPECT_EQ(r.error().rfind("walletlock: ", 0), 0u) << r.error();

  encrypt();
  ASSERT_TRUE(command("unlock_for", {{"passphrase", kWalletPass}, {"seconds", 600}}));
  r = command("lock_wallet");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  // 0 means encrypted and locked; a wallet without encryption would show null here.
  EXPECT_EQ(state()["unlocked_until"], 0);
}

TEST_F(WalletIntegration, change_checks_in_order_before_asking_the_node) {
  encrypt();
  // The first pair is nine characters long and also differs, so it breaks both rules; its error
  // shows that the comparison comes before the length check. The second differs by one trailing
  // space, which must not be trimmed. The third is 27 bytes but nine characters.
  const struct {
    const char* name;
    const char* next;
    const char* confirm;
    const char* error;
  } cases[] = {
      {"short and different", "123456789", "12345678X", "새 암호를 두 번 다르게 입력하셨습니다."},
      {"different", "1234567890", "1234567890 ", "새 암호를 두 번 다르게 입력하셨습니다."},
      {"nine Hangul", "가나다라마바사아자", "가나다라마바사아자", "암호는 10자 이상이어야 합니다."},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("change_passphrase", {{"old", kWalletPass}, {"new", c.next}, {"confirm", c.confirm}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(calls().empty()) << c.name;
  }
}

TEST_F(WalletIntegration, change_reaches_the_node_with_ten_hangul_and_the_new_pass_phrase_opens) {
  encrypt();
  const std::string next = "가나다라마바사아자차";
  clear_requests();
  const auto r = command("change_passphrase", {{"old", kWalletPass}, {"new", next}, {"confirm", next}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  // The old phrase goes first and the new one second, the confirmation stays here, and no state
  // question precedes the change.
  EXPECT_EQ(
      calls(),
      (std::vector<std::pair<std::string, Json>>{{"walletpassphrasechange", Json::array({kWalletPass, next})}}));
  // The answer above alone would not show which phrase the node now holds; opening the wallet with
  // the new one does.
  EXPECT_TRUE(command("unlock_for", {{"passphrase", next}, {"seconds", 10}}));
}

TEST_F(WalletIntegration, change_names_a_wrong_current_pass_phrase_and_passes_other_texts_on) {
  const std::string next = "a brand new phrase";
  // Never encrypted: the node's own refusal, unchanged.
  auto r = command("change_passphrase", {{"old", kWalletPass}, {"new", next}, {"confirm", next}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("walletpassphrasechange: ", 0), 0u) << r.error();

  encrypt();
  // For a wrong current phrase the command puts its own sentence in place of the node's text,
  // unlike the refusal above.
  r = command("change_passphrase", {{"old", "not it at all"}, {"new", next}, {"confirm", next}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "지금 쓰는 암호가 맞지 않습니다.");

  // An empty current pass phrase is the node's to judge.
  clear_requests();
  r = command("change_passphrase", {{"old", ""}, {"new", next}, {"confirm", next}});
  ASSERT_FALSE(r);
  EXPECT_EQ(calls().at(0).second, Json::array({"", next}));
}

TEST_F(WalletIntegration, encrypt_refuses_mismatch_and_short_pass_phrases_without_a_node_call) {
  // The first pair is too short as well as different, so the mismatch is again reported first.
  const struct {
    const char* pass;
    const char* confirm;
    const char* error;
  } cases[] = {
      {"123456789", "12345678", "두 번 입력한 암호가 서로 다릅니다."},
      {"가나다라마바사아자", "가나다라마바사아자",
       "암호는 10자 이상이어야 합니다. 잊지 않으면서 남이 못 맞출 것으로 정하세요."},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("encrypt_wallet", {{"passphrase", c.pass}, {"confirm", c.confirm}});
    ASSERT_FALSE(r) << c.pass;
    EXPECT_EQ(r.error(), c.error);
    // Not even getwalletinfo may appear: both local checks run before the wallet's state is asked.
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(WalletIntegration, encrypt_never_reaches_the_node_for_an_encrypted_wallet) {
  encrypt();
  clear_requests();
  // The phrase is long enough and matches its confirmation, so the refusal can only come from the
  // state question.
  const auto r = command("encrypt_wallet",
                         {{"passphrase", "가나다라마바사아자차"}, {"confirm", "가나다라마바사아자차"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "이미 암호가 걸려 있습니다. 바꾸려면 '암호 바꾸기'를 쓰세요.");
  EXPECT_EQ(methods(), std::vector<std::string>{"getwalletinfo"});
}

TEST_F(WalletIntegration, encrypt_seals_the_wallet_and_the_node_stops) {
  clear_requests();
  const std::string pass = "가나다라마바사아자차";
  const auto r = command("encrypt_wallet", {{"passphrase", pass}, {"confirm", pass}});
  ASSERT_TRUE(r) << r.error();
  // sure is true because the node's reply arrived; the test on lost replies expects false with the
  // same other fields.
  EXPECT_EQ(r->dump(), R"({"encrypted":true,"node_stopped":true,"sure":true})");
  // The node ends by itself after encrypting, so the test waits for the process to go before
  // starting it again.
  EXPECT_TRUE(node_.wait_exit(10s));
  node_.restart();
  EXPECT_EQ(state()["encrypted"], true);
  EXPECT_TRUE(command("unlock_for", {{"passphrase", pass}, {"seconds", 10}}));
}

TEST_F(WalletIntegration, encrypt_tells_a_lost_reply_from_a_refusal) {
  const std::string pass = "가나다라마바사아자차";
  const Json args = {{"passphrase", pass}, {"confirm", pass}};

  // The reply never came: the node may well have encrypted, so no error.
  fault({{"method", "encryptwallet"}, {"mode", "hang"}});
  clear_requests();
  vezav::set_limits_for_tests(wallet_testing::kSilenceLimits);
  auto r = command("encrypt_wallet", args);
  // The short limit covers only the hanging call; the calls after it are answered and need the
  // roomy limit again.
  vezav::set_limits_for_tests(wallet_testing::kRoomyLimits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"encrypted":true,"node_stopped":true,"sure":false})");
  // The state is asked twice before encryptwallet. That call appears once: after a lost reply it
  // must not be sent again.
  EXPECT_EQ(calls(), (std::vector<std::pair<std::string, Json>>{{"getwalletinfo", Json::array()},
                                                                {"getwalletinfo", Json::array()},
                                                                {"encryptwallet", Json::array({pass})}}));

  // A reply that cannot be read leaves the outcome just as open as no reply, so it too gives sure
  // = false.
  fault({{"method", "encryptwallet"}, {"mode", "not_json"}});
  r = command("encrypt_wallet", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sure"], false);

  // The node answered with an error: nothing was encrypted, and saying "maybe"
  // would send the owner into a restart wait for nothing.
  fault({{"method", "encryptwallet"},
         {"mode", "error"},
         {"code", -15},
         {"message", "Error: running with an encrypted wallet, but encryptwallet was called."}});
  r = command("encrypt_wallet", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "노드가 암호 걸기를 거절했습니다. 암호를 걸지 않았습니다. (encryptwallet: Error: running with an "
            "encrypted wallet, but encryptwallet was called.)");

  fault({{"method", "encryptwallet"}, {"mode", "error"}, {"code", -1}, {"message", "refused"}});
  r = command("encrypt_wallet", args);
  ASSERT_FALSE(r);
  // Another error code leads to the same kind of refusal. Only the bracketed node text is compared
  // here.
  EXPECT_NE(r.error().find("(encryptwallet: refused)"), std::string::npos) << r.error();

  // The node turned the credentials away: the request never reached the
  // wallet, so there is nothing to wait for.
  fault({{"method", "encryptwallet"}, {"mode", "http401"}});
  // This reply is not JSON either, but a 401 settles the outcome, so the command must fail instead
  // of answering sure = false.
  r = command("encrypt_wallet", args);
  ASSERT_FALSE(r) << r->dump();
  EXPECT_TRUE(r.error().starts_with("노드에 연결하지 못했습니다. 암호를 걸지 않았습니다. (Node returned something that is not JSON: "))
      << r.error();
  EXPECT_EQ(state()["encrypted"], false);
}

TEST_F(WalletIntegration, encrypt_reports_which_state_question_failed) {
  const std::string pass = "가나다라마바사아자차";
  const Json args = {{"passphrase", pass}, {"confirm", pass}};

  fault({{"method", "getwalletinfo"}, {"mode", "error"}, {"code", -4}, {"message", "wallet busy"}});
  auto r = command("encrypt_wallet", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "getwalletinfo: wallet busy");

  // skip lets the first getwalletinfo through and fails the second. The first failure is passed on
  // bare, while the second is wrapped in a sentence saying that no encryption took place.
  fault({{"method", "getwalletinfo"},
         {"mode", "error"},
         {"skip", 1},
         {"code", -4},
         {"message", "wallet busy"}});
  clear_requests();
  r = command("encrypt_wallet", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "노드에 연결하지 못했습니다. 암호를 걸지 않았습니다. (getwalletinfo: wallet busy)");
  // encryptwallet is missing from the list: a failed second question must stop the command before
  // it changes the wallet.
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "getwalletinfo"}));
}

}  // namespace
