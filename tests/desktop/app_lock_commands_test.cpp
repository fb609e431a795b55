#include "desktop/app_lock_commands.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/lockbox.h"
#include "common/json.h"
#include "desktop/app_lock.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWalletPass = "wallet-pass-0123";
constexpr const char* kBackupPass = "backup-pass-0123";
// One text for wrong words and for a wrong pass phrase of the words, so the answer does not tell
// which of the two failed.
constexpr const char* kWordsWrong =
    "복구 단어가 맞지 않습니다. 적어 둔 단어를 순서대로 띄어 써서 넣고, 지갑을 만들 때 복구 단어 암호를 정했다면 그 "
    "암호도 넣어 주세요.";

// No value and an empty string are different inputs here, and the tests pass both.
Result<Json> unlock(std::optional<std::string> pass) {
  return rt::block(app_lock::unlock(std::move(pass)));
}
Result<Json> lock_now(const std::string& reason) {
  return rt::block(app_lock::lock_now(reason));
}

class AppLockCommandsIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    // The starting state that the tests rely on: known recovery words with an empty pass phrase. A
    // test that changes the words or their pass phrase has to put this back, since TearDown does
    // not.
    node_->rpc("standin_wallet",
               Json::array({Json{{"words", testing_support::kLegalWords}, {"passphrase", ""}}}));
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  void SetUp() override {
    node_->point_program_here(dir_.path());
    home_.emplace("ZULTO_VEZAV_HOME", dir_.path().string());
    // The reset has to come before the clock and the folder are set: it also forgets the folder,
    // and without one the lock would live in memory alone.
    app_lock::reset_for_tests();
    app_lock::use_clock([this] { return clock_.load(); });
    app_lock::use_folder(dir_.path());
  }
  void TearDown() override {
    // The faults live in the shared node and go first, because the calls below would run into
    // them: "*" is set by node_down(), walletpassphrase by the test of parallel attempts.
    for (const char* m : {"*", "walletpassphrase"})
      node_->rpc("standin_fault", Json::array({Json{{"method", m}, {"mode", "none"}}}));
    // Set by encrypt(), so a test that left the wallet plain skips this.
    if (encrypted_) {
      node_->rpc("walletpassphrase", Json::array({kWalletPass, 60}));
      node_->rpc("standin_set", Json::array({Json{{"encrypted", false}}}));
    }
    app_lock::reset_for_tests();
  }

  void encrypt() {
    node_->rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", kWalletPass}}}));
    encrypted_ = true;
  }
  // The count is far above the calls a test makes, so the node stays down until TearDown lifts the
  // fault.
  void node_down() {
    node_->rpc("standin_fault", Json::array({Json{{"method", "*"}, {"mode", "close"}, {"times", 1000000}}}));
  }
  // Makes a real envelope: takes the key, wraps it with kBackupPass and stores the result. An
  // ASSERT that fails here leaves this helper but not the test that called it.
  void set_backup_pass() {
    auto key = lockbox::key_get_or_make();
    ASSERT_TRUE(key) << key.error();
    auto envelope = lockbox::wrap_key(*key, kBackupPass);
    ASSERT_TRUE(envelope) << envelope.error();
    ASSERT_TRUE(lockbox::pass_store(*envelope));
  }
  void lock() { ASSERT_TRUE(app_lock::lock("manual")); }

  static standin::Node* node_;
  testing_support::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the variable is restored before the folder
  // object goes. It is optional because its value is known only once dir_ has a path.
  std::optional<testing_support::EnvGuard> home_;
  // The start value comes back as "since" in the expected answers.
  std::atomic<std::int64_t> clock_{1'700'000'000};
  bool encrypted_ = false;
};
standin::Node* AppLockCommandsIntegration::node_ = nullptr;

TEST_F(AppLockCommandsIntegration, TheWalletPassUnlocksAfterTheWaitAndTheWalletIsLockedAgain) {
  encrypt();
  lock();
  auto empty = unlock(std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "지갑 암호를 넣어 주세요.");
  EXPECT_EQ(app_lock::tries().failed, 0u) << "an empty pass is not counted";

  // Attempts 1 to 4 leave no wait and the fifth starts one of 30 seconds. The third sends
  // kBackupPass, which is just another wrong pass here.
  for (int i = 1; i <= 5; ++i) {
    auto wrong = unlock(i == 3 ? std::string(kBackupPass) : std::string("nope-nope-nope"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "암호가 맞지 않습니다.") << "attempt " << i;
    EXPECT_EQ(app_lock::wait_left(), i < 5 ? 0 : 30) << "attempt " << i;
  }
  // 30 - 1 = 29 seconds are left, and the number is part of the text. The right pass is refused as
  // well, so the wait holds whatever is typed.
  clock_ += 1;
  auto waiting = unlock(std::string(kWalletPass));
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "여러 번 틀려서 잠시 기다려야 해요. 29초 뒤에 다시 해 주세요.");
  EXPECT_TRUE(app_lock::is_locked());

  // 1 + 29 = 30 seconds have passed, so the wait ends exactly at its deadline and not one second
  // later.
  clock_ += 29;
  auto right = unlock(std::string(kWalletPass));
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(right->dump(), R"({"locked":false,"verified_by":"wallet","no_secret":false})");
  EXPECT_FALSE(app_lock::is_locked());
  EXPECT_EQ(node_->rpc("getwalletinfo")["unlocked_until"], 0) << "the check leaves the wallet locked";
  EXPECT_EQ(app_lock::tries().failed, 0u);

  // Unlocked: nothing is checked or counted, whatever is typed.
  node_down();
  // The node closes each call by now, so a success shows that it was not needed. The answer also
  // lacks "verified_by", since no secret was compared.
  auto again = unlock(std::string("anything"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"locked":false})");
}

TEST_F(AppLockCommandsIntegration, WithTheNodeDownTheBackupPassDecides) {
  set_backup_pass();
  lock();
  node_down();
  // An empty pass gets the text about the node, not the one asking for a pass. It is not counted
  // either: the count is 1 after the wrong pass that follows.
  auto empty = unlock(std::string());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.");
  auto wrong = unlock(std::string("not-the-backup-pass"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "암호가 맞지 않습니다.");
  EXPECT_EQ(app_lock::tries().failed, 1u);

  // "wallet_encrypted" has three values: null means that the node could not be asked, which
  // differs from false, a wallet known to be plain.
  const Json state = rt::block(app_lock::lock_state());
  EXPECT_EQ(
      state.dump(),
      R"({"locked":true,"reason":"manual","since":1700000000,"wallet_encrypted":null,"backup_pass":true,)"
      R"("backup_pass_damaged":false})");

  // One wrong attempt is below the five that start a wait, so the right pass is checked at once.
  auto right = unlock(std::string(kBackupPass));
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ((*right)["verified_by"], "backup");
}

// The node's recovery words as an owner may type them: the first in capitals,
// with extra spaces and a line break between them.
std::string typed_words() {
  std::string out = "  ";
  bool first = true;
  // For the words "ab cd" the result is two spaces, "AB", two spaces, a line break, a space, "cd"
  // and a last space. The first space in the input ends the capitals.
  for (const char c : std::string(testing_support::kLegalWords)) {
    if (c == ' ') {
      out += "  \n ";
      first = false;
    } else {
      out += first && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out + " ";
}

std::string words_but_the_last() {
  const std::string words = testing_support::kLegalWords;
  // Cuts at the last space, so "a b c" becomes "a b". This needs at least two words: with no space
  // in the text, rfind gives npos and the whole text comes back.
  return words.substr(0, words.rfind(' '));
}

TEST_F(AppLockCommandsIntegration, APlainWalletUnlocksByTheBackupPassOrByNothingWhenNoneIsSet) {
  struct Case {
    const char* name;
    const char* envelope;  // nullptr: none; "good": a real one; else these bytes
    std::optional<std::string> pass;
    std::string want;  // the answer's dump, or the error
    // Wrong attempts expected after the unlock. An empty pass and a success both leave 0.
    std::uint32_t counted;
  };
  const std::vector<Case> cases = {
      {"nothing set, empty", nullptr, std::nullopt,
       R"({"locked":false,"verified_by":"none","no_secret":true})", 0},
      {"nothing set, any text", nullptr, "x", R"({"locked":false,"verified_by":"none","no_secret":true})", 0},
      {"backup set, right", "good", kBackupPass,
       R"({"locked":false,"verified_by":"backup","no_secret":false})", 0},
      {"backup set, empty", "good", "", "암호를 넣어 주세요.", 0},
      {"backup set, wrong", "good", "wrong-wrong-wrong", "암호가 맞지 않습니다.", 1},
      // The owner did set a pass: a damaged envelope never reads as "none set",
      // nor as a wrong pass phrase. The recovery words, as the owner may type
      // them, prove the owner instead.
      {"damaged envelope, empty", "ZTW1-damaged", std::nullopt,
       "백업 암호 파일이 손상되어 어떤 암호로도 잠금을 풀 수 없어요. 지갑의 복구 단어를 순서대로 띄어 써서 넣으면 "
       "풀려요. 푼 뒤 「백업」에서 백업 암호를 새로 정해 주세요.",
       0},
      {"damaged envelope, any text", "ZTW1-damaged", "anything",
       kWordsWrong, 1},
      {"damaged envelope, the words", "ZTW1-damaged", typed_words(),
       R"({"locked":false,"verified_by":"words","no_secret":false})", 0},
      {"empty envelope file, the words", "", typed_words(),
       R"({"locked":false,"verified_by":"words","no_secret":false})", 0},
      {"damaged envelope, the words but one", "ZTW1-damaged", words_but_the_last(),
       kWordsWrong, 1},
  };
  for (const auto& c : cases) {
    // A folder for each case keeps the envelope and the lock file of one case out of the next.
    const fs::path app = dir_.path() / c.name;
    fs::create_directories(app);
    node_->point_program_here(app);
    // Hides the fixture's home until the end of this turn. It must stand before set_backup_pass(),
    // which stores the envelope for the home in force.
    testing_support::EnvGuard home("ZULTO_VEZAV_HOME", app.string());
    app_lock::reset_for_tests();
    app_lock::use_folder(app);
    // The null check comes first because a std::string must not be built from nullptr. An empty
    // text is not null, so that case goes on to write a file with nothing in it.
    if (c.envelope && std::string(c.envelope) == "good") {
      set_backup_pass();
    } else if (c.envelope) {
      testing_support::write_file(app / "backup-key-envelope", c.envelope);
    }
    lock();
    auto got = unlock(c.pass);
    EXPECT_EQ(got ? got->dump() : got.error(), c.want) << c.name;
    EXPECT_EQ(app_lock::tries().failed, c.counted) << c.name;
  }
}

// Someone who found the written words but not the pass phrase the wallet was
// made with does not pass; the owner with both does, through the command the
// lock screen calls.
TEST_F(AppLockCommandsIntegration, AWalletMadeWithAPassPhraseOpensOnlyWithTheWordsAndThatPassPhrase) {
  constexpr const char* kWordsPass = "종이에 없는 암호 7";
  node_->rpc("standin_wallet", Json::array({Json{{"words", testing_support::kLegalWords}, {"passphrase", kWordsPass}}}));
  // Puts the plain wallet back when the test ends, also when an ASSERT leaves it early. The wallet
  // belongs to the shared node, and later tests expect an empty pass phrase.
  struct PlainWalletAgain {
    ~PlainWalletAgain() {
      node_->rpc("standin_wallet", Json::array({Json{{"words", testing_support::kLegalWords}, {"passphrase", ""}}}));
    }
  } again;
  testing_support::write_file(dir_.path() / "backup-key-envelope", "ZTW1-damaged");
  lock();
  lib::Table table;
  app_lock::register_commands(table);
  // Goes through the command table, so the argument names "passphrase" and "wordsPass" are tested
  // too. With no value the key is left out, which is not the same as sending an empty text.
  const auto unlock_with = [&](std::optional<std::string> words_pass) {
    Json args = {{"passphrase", typed_words()}};
    if (words_pass) args["wordsPass"] = *words_pass;
    auto got = testing_support::command(table, "app_unlock", std::move(args));
    return got ? got->dump() : got.error();
  };
  // The third entry differs from the right pass phrase by one space at its end. The words may be
  // typed with loose spacing, but their pass phrase has to match exactly.
  const struct {
    const char* name;
    std::optional<std::string> words_pass;
  } refused[] = {
      {"the words alone", std::nullopt},
      {"an empty pass phrase", ""},
      {"the pass phrase in other letters", "종이에 없는 암호 7 "},
      {"another pass phrase", "backup-pass-0123"},
  };
  // The four refusals count up to 4, one short of the wait, so each gets the answer for wrong
  // words and not the one about waiting.
  std::uint32_t counted = 0;
  for (const auto& c : refused) {
    EXPECT_EQ(unlock_with(c.words_pass), kWordsWrong) << c.name;
    EXPECT_EQ(app_lock::tries().failed, ++counted) << c.name;
    EXPECT_TRUE(app_lock::is_locked()) << c.name;
  }
  // An hour is longer than the longest wait of 900 seconds, so the last attempt is checked even if
  // more refusals are added above.
  clock_ += 3600;
  EXPECT_EQ(unlock_with(std::string(kWordsPass)), R"({"locked":false,"verified_by":"words","no_secret":false})");
  EXPECT_FALSE(app_lock::is_locked());
}

TEST_F(AppLockCommandsIntegration, ADamagedEnvelopeIsShownAsSuchAndNeverCountedWhileTheNodeIsDown) {
  testing_support::write_file(dir_.path() / "backup-key-envelope", "ZTW1-damaged");
  lock();
  // The node is still up here, so the wallet is known to be plain and the damage can be shown.
  const Json state = rt::block(app_lock::lock_state());
  EXPECT_EQ(state["wallet_encrypted"], false);
  EXPECT_EQ(state["backup_pass_damaged"], true);

  node_down();
  // The last entry is the right words. They too need the node to be checked, so even they are
  // refused, without being counted as wrong.
  for (const std::optional<std::string>& pass : {std::optional<std::string>(), std::optional<std::string>("x"),
                                                std::optional<std::string>(typed_words())}) {
    auto got = unlock(pass);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.");
  }
  EXPECT_EQ(app_lock::tries().failed, 0u);
  EXPECT_TRUE(app_lock::is_locked());
}

TEST_F(AppLockCommandsIntegration, LockingForTheStoreNeedsASecretThatCouldUndoIt) {
  set_backup_pass();
  // "standby" is a reason the lock file may hold, but this command does not take it.
  auto standby = lock_now("standby");
  ASSERT_FALSE(standby);
  EXPECT_EQ(standby.error(), "잠금 이유가 올바르지 않아요.");
  auto store = lock_now("store");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(),
            "NEEDS_WALLET_PASS:지갑 암호가 아직 없어요. 암호가 없으면 잠가도 누구나 바로 풀 수 있어서 잠금이 "
            "의미가 없어요. 먼저 「지갑 화면 → 암호 걸기」에서 10글자 이상 암호를 정한 뒤 다시 켜 주세요.")
      << "a backup pass does not count for a plain wallet";
  EXPECT_FALSE(app_lock::is_locked());

  auto manual = lock_now("manual");
  ASSERT_TRUE(manual) << manual.error();
  EXPECT_EQ(manual->dump(), R"({"locked":true,"reason":"manual","since":1700000000})");
  // The clock now reads 1700000100, yet "since" stays at 1700000000: locking again changes the
  // reason and keeps the time of the first lock.
  clock_ += 100;
  auto over = lock_now("store");
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->dump(), R"({"locked":true,"reason":"store","since":1700000000})");
}

// With no node to say whether the wallet has a pass, a backup pass is enough, as it can also
// unlock while the node is down. With the node up and a plain wallet it would not be.
TEST_F(AppLockCommandsIntegration, WithTheNodeDownAStoreLockNeedsABackupPass) {
  node_down();
  auto refused = rt::block(app_lock::require_secret_to_lock());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "노드가 응답하지 않아 지갑 암호가 있는지 확인할 수 없어요. 노드를 켠 뒤 다시 켜 주세요.");
  set_backup_pass();
  EXPECT_TRUE(rt::block(app_lock::require_secret_to_lock()));
}

// Attempts sent together are checked one after another: once the fifth wrong
// one is counted, the rest meet the wait instead of being checked too.
TEST_F(AppLockCommandsIntegration, ParallelAttemptsPassTheWaitOneAtATime) {
  encrypt();
  lock();
  // Four wrong attempts bring the count right below the wait, so the next wrong one starts it.
  for (int i = 0; i < 4; ++i)
    (void)app_lock::note_wrong_attempt();
  // The delay keeps the first check open while the other attempts arrive. If they were checked
  // side by side, all four would be answered as wrong.
  node_->rpc(
      "standin_fault",
      Json::array({Json{{"method", "walletpassphrase"}, {"mode", "delay"}, {"ms", 200}, {"times", 1000}}}));
  std::vector<rt::Task<Result<Json>>> attempts;
  for (int i = 0; i < 4; ++i)
    attempts.push_back(app_lock::unlock(std::string("wrong-wrong-wrong")));
  const auto answers = rt::block(rt::when_all(std::move(attempts)));
  int wrong = 0;
  int waited = 0;
  for (const auto& a : answers) {
    ASSERT_FALSE(a);
    if (a.error() == "암호가 맞지 않습니다.") ++wrong;
    if (a.error().starts_with("여러 번 틀려서 잠시 기다려야 해요. ")) ++waited;
  }
  // One attempt is checked and raises the count from 4 to 5. The other three meet the wait and add
  // nothing, so the count ends at 5 and not at 8.
  EXPECT_EQ(wrong, 1);
  EXPECT_EQ(waited, 3);
  EXPECT_EQ(app_lock::tries().failed, 5u);
}

}  // namespace
