// Wallet files: the owner check before a restore (node silent, wallet
// encrypted or not, backup pass phrase set, missing or damaged) with its
// back-off, and importing a locked wallet file by paper key or pass phrase
// into the node folder; exporting the node's wallet locked and for Ravencoin
// Core, and the printed key sheet.
#include "backup/walletfile.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "backup/backup_storage.h"
#include "backup/lockbox.h"
#include "backup/words_restore_commands.h"
#include "common/json.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "support/file_calls.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/send.h"

namespace walletfile_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The two pass phrases differ so that a test can tell which secret the owner check really compared
// against.
constexpr const char* kBackupPass = "가게 백업 암호 2026";
constexpr const char* kWalletPass = "wallet lock pass";
const std::string kWrong = "지갑 암호가 맞지 않습니다.";
const std::string kWordsWrong =
    "복구 단어가 맞지 않습니다. 적어 둔 단어를 순서대로 띄어 써서 넣고, 지갑을 만들 때 복구 단어 암호를 정했다면 그 "
    "암호도 넣어 주세요.";

// The words without their last one.
std::string words_but_one(const std::string& words) {
  // Cuts at the last space, so "a b c" becomes "a b". The result is still a list of real words,
  // only one short.
  return words.substr(0, words.rfind(' '));
}

// Wall-clock seconds since the epoch, the unit in which the tests compare NEXT_TRY.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Base fixture for the wallet file tests, giving each one its own home, app and node folders. The
// count of wrong answers, the time of the next try, the node limits and a prepared import belong
// to the process, not to the fixture, so they are reset on the way in or out; otherwise one test's
// wrong answers could make the next one wait.
class WalletFile : public testing::Test {
 protected:
  void SetUp() override {
    reset();
    vezav::set_limits_for_tests({.moving = 3s, .other = 3s});
  }
  void TearDown() override {
    reset();
    vezav::set_limits_for_tests({});
    (void)walletfile::wallet_import_cancel();
  }
  static void reset() {
    // Both values have to go together: clearing the count alone would leave a wait already begun
    // in force.
    walletfile::FAILS = 0;
    walletfile::NEXT_TRY = 0;
  }
  // The node folder the program uses, with nobody listening on its port.
  void silent_node() {
    fs::create_directories(node_dir);
    // A port that was just found free is written to the node's settings, so calls to the node find
    // no listener. The file written next in the app folder points the program at this node folder.
    write_file(node_dir / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()) + "\n");
    write_file(app / "vezav-datadir.txt", node_dir.string());
  }
  // Makes this computer's key if needed, wraps it with the backup pass phrase and stores the
  // envelope. ASSERT returns only from this helper, so a failure here marks the test as failed but
  // lets its body run on.
  void set_backup_pass() {
    const auto key = lockbox::key_get_or_make();
    ASSERT_TRUE(key) << key.error();
    const auto envelope = lockbox::wrap_key(*key, kBackupPass);
    ASSERT_TRUE(envelope) << envelope.error();
    ASSERT_TRUE(lockbox::pass_store(*envelope));
  }
  // On success the text names the kind of proof that was accepted: "backup", "wallet", "words",
  // "none" or "fresh". Tests compare it to learn how the owner was proved, not just that the check
  // passed.
  static Result<std::string> check(std::string pass) { return rt::block(walletfile::reauth_for_restore(pass)); }
  // The proof the status tells a page to ask for before anything is typed.
  static std::string proof() {
    const auto status = rt::block(walletfile::wallet_file_status());
    // "(none)" in brackets marks an answer without the field. It must not be confused with "none",
    // a real answer meaning that no proof is needed.
    return status ? (*status).value("proof", std::string("(none)")) : "(failed) " + status.error();
  }

  // Has to come first, because the members below build their paths from it. The guards come last
  // and are destroyed first, so the environment stops naming this folder before the folder object
  // goes.
  TempDir tmp;
  fs::path app = tmp / "app";
  fs::path node_dir = tmp / "node";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.string()};
};

TEST(WalletFileWait, doubles_from_the_fifth_wrong_pass_phrase_up_to_fifteen_minutes) {
  // The first four mistakes cost nothing. The fifth gives 30 seconds and each further one doubles
  // it: the ninth gives 480, and the tenth would give 960 but is held at 900.
  const std::int64_t waits[] = {0, 0, 0, 0, 30, 60, 120, 240, 480, 900, 900, 900};
  for (std::uint32_t n = 1; n <= 12; ++n)
    EXPECT_EQ(walletfile::wait_after(n), waits[n - 1]) << n;
  // A large count must still give the ceiling; doubling 30 once per mistake without a bound would
  // overflow long before the thousandth.
  EXPECT_EQ(walletfile::wait_after(1000), 900);
}

// With the node silent the wallet's own pass phrase cannot be tested, so the backup envelope is
// the only thing to compare with. The test first shows that without one nothing passes, then walks
// through the back-off.
TEST_F(WalletFile, with_the_node_silent_the_backup_pass_phrase_proves_the_owner) {
  silent_node();
  EXPECT_EQ(proof(), "unavailable");
  EXPECT_EQ(check("").error(),
            "노드가 꺼져 있고 백업 암호도 정해져 있지 않아 지갑 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 "
            "주세요(되살리기 직전에 끄시면 돼요).");
  EXPECT_FALSE(check("anything at all"));
  // With nothing to compare against, a typed text is neither right nor wrong, so it must not bring
  // the owner closer to a wait.
  EXPECT_EQ(walletfile::FAILS.load(), 0u);

  set_backup_pass();
  EXPECT_EQ(proof(), "backup");
  EXPECT_EQ(check(kBackupPass), "backup");
  EXPECT_EQ(check("").error(), "지갑 암호를 넣어 주세요.");
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(check("not the pass phrase").error(), kWrong);
  // Four mistakes leave the next try at a time already reached. The fifth, just below, is still
  // judged and answered as wrong, but starts the 30 second wait.
  EXPECT_LE(walletfile::NEXT_TRY.load(), now_secs());
  EXPECT_EQ(check("not the pass phrase").error(), kWrong);
  // During the wait even the right pass phrase is refused. Otherwise the answers would still tell
  // right from wrong, and the wait would not slow down guessing.
  const auto refused = check(kBackupPass);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("여러 번 틀려서 잠시 기다려야 해요. ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("초 뒤에 다시 해 주세요.")) << refused.error();
  // Success does not reset the count of this check.
  walletfile::NEXT_TRY = 0;
  // The count stays at 5 here, unlike the checks against an encrypted wallet or the recovery
  // words, where success sets it back to 0.
  EXPECT_EQ(check(kBackupPass), "backup");
  EXPECT_EQ(walletfile::FAILS.load(), 5u);
}

// A computer the node has never run on: a restore from a dropped file takes
// "fresh" (its own secret then proves the owner) while the node's folder holds
// no wallet, and no other caller does.
TEST_F(WalletFile, with_the_node_silent_and_no_wallet_a_dropped_restore_needs_no_other_proof) {
  silent_node();
  // Calls the check as the restore from a dropped file does, with Fresh::taken. The helper check()
  // leaves that argument out and stands for the other callers.
  const auto fresh = [](std::string typed) {
    return rt::block(walletfile::reauth_for_restore(std::move(typed), {}, walletfile::Fresh::taken));
  };
  const auto status_fresh = [] {
    const auto status = rt::block(walletfile::wallet_file_status());
    return status && (*status)["fresh"] == true;
  };
  const std::string cannot =
      "노드가 꺼져 있고 백업 암호도 정해져 있지 않아 지갑 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 "
      "주세요(되살리기 직전에 끄시면 돼요).";
  EXPECT_EQ(proof(), "unavailable");
  EXPECT_TRUE(status_fresh());
  EXPECT_EQ(fresh(""), "fresh");
  // "fresh" does not depend on the text: whatever was typed is neither compared nor counted as
  // wrong.
  EXPECT_EQ(fresh("typed anyway"), "fresh");
  EXPECT_EQ(check("").error(), cannot);

  // A wallet counts both directly in the node folder and in a named folder below "wallets". Each
  // file is removed at the end of its round, so the second round cannot pass because of the first
  // wallet.
  for (const fs::path& wallet : {node_dir / "wallet.dat", node_dir / "wallets" / "shop" / "wallet.dat"}) {
    SCOPED_TRACE(wallet.string());
    fs::create_directories(wallet.parent_path());
    write_file(wallet, "a wallet the node made");
    EXPECT_FALSE(status_fresh());
    EXPECT_EQ(fresh("").error(), cannot);
    fs::remove(wallet);
  }

  // Once a backup pass phrase exists there is something to prove, so "fresh" is withdrawn although
  // the folder still holds no wallet. The same call now goes through the ordinary comparison.
  set_backup_pass();
  EXPECT_FALSE(status_fresh());
  EXPECT_EQ(fresh("").error(), "지갑 암호를 넣어 주세요.");
  EXPECT_EQ(fresh("not the pass phrase").error(), kWrong);
  EXPECT_EQ(fresh(kBackupPass), "backup");
}

TEST_F(WalletFile, a_damaged_envelope_matches_no_text) {
  silent_node();
  set_backup_pass();
  // The envelope exists but cannot be opened. That must be told apart from having no envelope,
  // which has its own message, and from a wrong pass phrase, which would be counted.
  write_file(lockbox::wrap_path(), "ZTW1 damaged and short");
  // Nothing can be checked: no text passes, and none counts as a wrong one.
  const std::string cannot = "노드가 꺼져 있고 백업 암호 파일이 손상되어 본인 확인을 할 수 없어요. 노드를 켠 뒤 다시 해 주세요.";
  EXPECT_EQ(check(kBackupPass).error(), cannot);
  EXPECT_EQ(check("anything at all").error(), cannot);
  EXPECT_EQ(check("").error(), cannot);
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
}

class WalletFileNode : public WalletFile {
 protected:
  void SetUp() override {
    WalletFile::SetUp();
    node.point_program_here(app);
  }
  // The wallet file the program swaps: "wallet.dat" in the node folder.
  fs::path node_dir_copy() const { return paths::vezav_dir() / "wallet.dat"; }
  standin::Node node;
};

TEST_F(WalletFileNode, an_encrypted_wallet_takes_only_its_own_pass_phrase) {
  set_backup_pass();
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kWalletPass}}}));
  EXPECT_EQ(proof(), "wallet");
  // A backup pass phrase is set and correct, but an encrypted wallet accepts only its own. The
  // attempt counts as a wrong one, and the success that follows clears the count.
  EXPECT_EQ(check(kBackupPass).error(), kWrong);
  EXPECT_EQ(walletfile::FAILS.load(), 1u);
  EXPECT_EQ(check(kWalletPass), "wallet");
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
  EXPECT_EQ(check("").error(), "지갑 암호를 넣어 주세요.");
  // Proving a pass phrase against the node must not leave the wallet open afterwards; 0 means
  // locked.
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
}

// With no secret set anywhere there is nothing to ask, so typed text is accepted and ignored.
// Setting a backup pass phrase makes the same wallet demand it at once, and "some text" turns from
// accepted to wrong.
TEST_F(WalletFileNode, an_unencrypted_wallet_without_a_backup_pass_phrase_needs_no_proof) {
  EXPECT_EQ(proof(), "none");
  EXPECT_EQ(check(""), "none");
  EXPECT_EQ(check("some text"), "none");
  set_backup_pass();
  EXPECT_EQ(proof(), "backup");
  EXPECT_EQ(check(kBackupPass), "backup");
  EXPECT_EQ(check("some text").error(), kWrong);
}

// When the envelope cannot be opened but the node answers, the owner check falls back to the
// wallet's recovery words. Without that fallback a damaged file would shut the owner out, as no
// pass phrase could ever match.
TEST_F(WalletFileNode, with_an_unencrypted_wallet_a_damaged_envelope_is_said_and_the_words_prove_the_owner) {
  set_backup_pass();
  write_file(lockbox::wrap_path(), "ZTW1 damaged and short");
  EXPECT_EQ(check("").error(),
            "백업 암호 파일이 손상되어 어떤 암호로도 본인 확인을 할 수 없어요. 암호 칸에 지갑의 복구 단어를 순서대로 "
            "띄어 써서 넣어 주세요. 끝난 뒤 「백업」에서 백업 암호를 새로 정해 주세요.");
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
  // The pass phrase is the right one, but it is judged as recovery words here and counts as a
  // mistake. The empty text above only brought the explanation and was not counted.
  EXPECT_EQ(check(kBackupPass).error(), kWordsWrong);
  EXPECT_EQ(walletfile::FAILS.load(), 1u);
  const std::string words = node.rpc("getmywords")["word_list"].get<std::string>();
  // Blanks and a line break around the words are ignored, as a pasted text often carries them.
  EXPECT_EQ(check("  " + words + "\n"), "words");
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
}

TEST_F(WalletFileNode, with_a_damaged_envelope_a_wallet_made_with_a_pass_phrase_needs_it_beside_the_words) {
  constexpr const char* kWordsPass = "word pass phrase 12";
  node.rpc("standin_wallet", Json::array({{{"words", testing_support::kLegalWords}, {"passphrase", kWordsPass}}}));
  set_backup_pass();
  write_file(lockbox::wrap_path(), "ZTW1 damaged and short");
  const std::string words = testing_support::kLegalWords;
  const auto with = [](const std::string& typed, const std::string& words_pass) {
    return rt::block(walletfile::reauth_for_restore(typed, words_pass));
  };
  // Three near misses: no pass phrase, one that lacks its last character, and a word list that
  // lacks its last word. All get the same message, which does not reveal which part was wrong.
  // Three mistakes stay below the fifth, so no wait gets in the way of the correct try.
  EXPECT_EQ(with(words, "").error(), kWordsWrong);
  EXPECT_EQ(with(words, "word pass phrase 1").error(), kWordsWrong);
  EXPECT_EQ(with(words_but_one(words), kWordsPass).error(), kWordsWrong);
  EXPECT_EQ(walletfile::FAILS.load(), 3u);
  EXPECT_EQ(with(" " + words + " ", kWordsPass), "words");
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
}

// What a page is told to ask for before a restore is what the owner check
// then takes: an envelope it cannot open, an empty file too, asks for a text
// (the words), never for nothing.
TEST_F(WalletFileNode, the_proof_asked_for_and_the_proof_taken_judge_an_envelope_alike) {
  const std::string words = node.rpc("getmywords")["word_list"].get<std::string>();
  const std::string damaged =
      "백업 암호 파일이 손상되어 어떤 암호로도 본인 확인을 할 수 없어요. 암호 칸에 지갑의 복구 단어를 순서대로 띄어 "
      "써서 넣어 주세요. 끝난 뒤 「백업」에서 백업 암호를 새로 정해 주세요.";
  // The optional keeps two cases apart: no value means there is no envelope file, an empty string
  // means the file exists with zero bytes. The first needs no proof, the second must not be
  // mistaken for it.
  struct Case {
    const char* what;
    std::optional<std::string> envelope;  // the file's bytes; none: no file
    const char* proof;
  };
  const Case cases[] = {
      {"no envelope", std::nullopt, "none"},
      {"an empty envelope", "", "backup"},
      {"a torn envelope", "ZTW1 damaged and short", "backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    std::error_code ec;
    fs::remove(lockbox::wrap_path(), ec);
    if (c.envelope) write_file(lockbox::wrap_path(), *c.envelope);
    EXPECT_EQ(proof(), c.proof);
    // The preflight of a words restore reports a proof as well, and it has to agree with the
    // status and with the check itself.
    const auto pre = rt::block(words_restore::preflight(words, std::nullopt));
    ASSERT_TRUE(pre) << pre.error();
    EXPECT_EQ((*pre)["proof"], c.proof);
    const auto nothing = check("");
    // Folds both outcomes into one text: the kind of proof when an empty answer passes, the error
    // otherwise. Only the case without an envelope may pass with nothing typed.
    EXPECT_EQ(nothing ? *nothing : nothing.error(), std::string_view(c.proof) == "none" ? "none" : damaged);
    if (std::string_view(c.proof) != "none") {
      EXPECT_EQ(check(words), "words");
    }
  }
}

// The check shares the one-operation unlock: it never locks the wallet under
// another operation that holds it open.
TEST_F(WalletFileNode, checking_the_pass_phrase_leaves_another_operations_unlock_open) {
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kWalletPass}}}));
  std::optional<Json> during;
  // This operation runs while with_unlocked_as holds the wallet open, and proves the pass phrase
  // from inside. A check that locked the wallet when done would close it under the outer
  // operation.
  sends::Operation op = [&]() -> rt::Task<Result<Json>> {
    auto proving = walletfile::reauth(kWalletPass);
    auto proved = co_await std::move(proving);
    if (!proved) co_return std::unexpected(proved.error());
    // Taken after the check and before the outer operation ends, the one moment at which a wrongly
    // closed wallet would show.
    during = node.rpc("getwalletinfo");
    co_return Json::object();
  };
  sends::UnlockPolicy policy;
  const auto ran = rt::block(sends::with_unlocked_as(std::string(kWalletPass), std::move(op), std::move(policy)));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(during);
  EXPECT_GT((*during)["unlocked_until"].get<std::int64_t>(), 0);
  // Once the outer operation has ended the wallet is locked again, so the nested check did not
  // prolong the unlock either.
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
}

// A locked wallet file holding `wallet` bytes, locked with this computer's key
// (and carrying the pass-phrase trailer when one is set).
fs::path locked_wallet(const fs::path& dir, const std::string& wallet) {
  // The plain file exists only long enough to be locked and is then removed, so an import can get
  // the bytes only by opening the locked file. This function returns a value, which rules out
  // ASSERT, hence the EXPECT checks.
  write_file(dir / "plain-wallet.dat", wallet);
  const auto key = lockbox::key_get_or_make();
  EXPECT_TRUE(key);
  const fs::path out = dir / "mine.swwallet";
  EXPECT_TRUE(lockbox::lock_file(dir / "plain-wallet.dat", out, *key));
  fs::remove(dir / "plain-wallet.dat");
  return out;
}

// The whole import with the node silent: prepare opens the file into a folder of its own under
// "wallet-import" and hands out an id, and apply swaps that copy into the node folder by the id.
TEST_F(WalletFile, imports_a_wallet_file_by_paper_key_and_swaps_it_in) {
  silent_node();
  write_file(node_dir / "wallet.dat", "the current wallet");
  const fs::path file = locked_wallet(tmp.path(), "the wallet in the file");
  const std::string paper = lockbox::to_paper(*lockbox::key_get_or_make());

  EXPECT_FALSE(walletfile::wallet_import_prepare(file.string(), "key", "0000-0000-0000-0000-0000-0000-0000-0000-"
                                                                      "0000-0000-0000-0000-0000"));
  // A wrong paper key must leave no work folder behind, neither an empty one nor one with a partly
  // opened wallet.
  EXPECT_FALSE(fs::exists(app / "wallet-import"));
  const auto prepared = walletfile::wallet_import_prepare(file.string(), "key", paper);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(testing_support::keys_in_order(*prepared),
            (std::vector<std::string>{"ok", "id", "size", "fingerprint", "current_exists", "same_as_current"}));
  // Counts the opened wallet, not the locked file: "the wallet in the file" is 22 bytes long.
  EXPECT_EQ((*prepared)["size"], 22);
  EXPECT_EQ((*prepared)["current_exists"], true);
  EXPECT_EQ((*prepared)["same_as_current"], false);
  const std::string id = (*prepared)["id"];
  EXPECT_EQ(read_file(app / "wallet-import" / id / "wallet.dat"), "the wallet in the file");
  EXPECT_EQ(testing_support::mode_of(app / "wallet-import" / id / "wallet.dat") & 0777, 0600);

  // An unknown id is refused without using up the prepared import, which the next call still
  // applies.
  EXPECT_EQ(rt::block(walletfile::wallet_import_apply("another", true)).error(),
            "지갑 파일 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.");
  const auto applied = rt::block(walletfile::wallet_import_apply(id, true));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["ok"], true) << applied->dump();
  EXPECT_EQ(read_file(node_dir / "wallet.dat"), "the wallet in the file");
  // The replaced wallet is kept, and the answer says where. Its contents are read back, because a
  // lost previous wallet could mean lost money.
  const std::string previous = (*applied)["done"][0]["previous"];
  EXPECT_EQ(read_file(previous), "the current wallet");
  EXPECT_FALSE(fs::exists(app / "wallet-import"));
}

TEST_F(WalletFile, imports_a_wallet_file_by_pass_phrase_and_cancels_it) {
  silent_node();
  set_backup_pass();
  const fs::path file = locked_wallet(tmp.path(), "the wallet in the file");
  EXPECT_EQ(walletfile::wallet_import_prepare(file.string(), "pass", "not the pass phrase").error(),
            lockbox::kWrongPass);
  // The way of opening is a fixed word: "key" and "pass" work, while "paper" is refused even with
  // a correct pass phrase.
  EXPECT_EQ(walletfile::wallet_import_prepare(file.string(), "paper", kBackupPass).error(),
            "여는 방법이 올바르지 않아요.");
  const auto prepared = walletfile::wallet_import_prepare(file.string(), "pass", kBackupPass);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["current_exists"], false);
  EXPECT_TRUE(fs::exists(app / "wallet-import"));
  EXPECT_EQ(walletfile::wallet_import_cancel(), Json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(app / "wallet-import"));
  // Cancelling deletes the opened copy and ends its id, so a late apply from a page still showing
  // the old import changes nothing.
  EXPECT_FALSE(rt::block(walletfile::wallet_import_apply((*prepared)["id"], true)));
  EXPECT_FALSE(fs::exists(node_dir / "wallet.dat"));
}

// The node still answering is the one refusal the owner can fix in place:
// the import stays ready, and after the stop the same file goes in.
TEST_F(WalletFileNode, an_import_refused_by_the_running_node_stays_ready_for_after_the_stop) {
  const fs::path file = locked_wallet(tmp.path(), "the wallet in the file");
  const std::string paper = lockbox::to_paper(*lockbox::key_get_or_make());
  const auto prepared = walletfile::wallet_import_prepare(file.string(), "key", paper);
  ASSERT_TRUE(prepared) << prepared.error();
  const std::string id = (*prepared)["id"];
  // Gives an empty text when no wallet file exists, so the comparison after the refusal also
  // notices a file that was newly created.
  const auto live = [&] { return fs::exists(node_dir_copy()) ? read_file(node_dir_copy()) : std::string(); };
  const std::string before = live();

  const auto refused = rt::block(walletfile::wallet_import_apply(id, true));
  // The call itself succeeds; the refusal is inside the answer as "ok": false with the status
  // "failed". A caller that looks only at the Result would take it for a finished import.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["ok"], false) << refused->dump();
  EXPECT_EQ((*refused)["status"], "failed") << refused->dump();
  EXPECT_EQ((*rt::block(walletfile::wallet_file_status()))["import_ready"], true);
  EXPECT_EQ(read_file(app / "wallet-import" / id / "wallet.dat"), "the wallet in the file");
  EXPECT_EQ(live(), before);

  node.rpc("stop");
  // The answer to "stop" can arrive before the process has ended, and until then it may still hold
  // its folder. The second apply therefore waits for the exit.
  ASSERT_TRUE(node.wait_exit(20s));
  const auto applied = rt::block(walletfile::wallet_import_apply(id, true));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["ok"], true) << applied->dump();
  EXPECT_EQ(read_file(node_dir_copy()), "the wallet in the file");
  EXPECT_FALSE(fs::exists(app / "wallet-import"));
}

// ---- exports ----

// The refusal of a call, or a mark that it went through.
template <class T>
std::string refusal(const Result<T>& r) {
  // Reading error() of a successful result is not allowed. The marker avoids that and makes a call
  // that wrongly went through show up as readable text in the failed comparison.
  return r ? std::string("(went through)") : r.error();
}

// The first 16 hex digits of the SHA-256 of a file, as an import shows it.
std::string fingerprint_of(const fs::path& file) {
  const std::string bytes = read_file(file);
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Eight bytes give 16 digits, the high half first: a byte of 0xa7 adds "a" (0xa7 >> 4 is 10) and
  // then "7" (0xa7 & 15 is 7).
  for (int i = 0; i < 8; ++i) {
    out += kDigits[sum[i] >> 4];
    out += kDigits[sum[i] & 15];
  }
  return out;
}

// What a folder holds besides the names given: workspaces, locks, staging.
std::vector<std::string> others_in(const fs::path& dir, std::set<std::string> expected) {
  // Looks at the direct entries only. Directory order is not defined, so the callers compare the
  // result with an empty list.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (!expected.contains(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

// Adds a destination folder, playing the part of a stick, that starts empty. A test can thus
// demand that an export leaves nothing there but the files it names.
class WalletFileExport : public WalletFileNode {
 protected:
  void SetUp() override {
    WalletFileNode::SetUp();
    fs::create_directories(out);
  }
  static Result<Json> export_to(const fs::path& path, std::string pass) {
    return rt::block(walletfile::wallet_export(path.string(), std::move(pass)));
  }
  static Result<Json> core_to(const fs::path& path, std::string pass) {
    return rt::block(walletfile::wallet_core_export(path.string(), std::move(pass)));
  }
  // The node's own copy of its wallet, as "backupwallet" writes it.
  fs::path node_copy() {
    // A copy made by the node itself gives the tests a reference that does not pass through the
    // export code they judge.
    const fs::path copy = tmp / "node-copy.dat";
    node.rpc("backupwallet", Json::array({copy.string()}));
    return copy;
  }
  fs::path out = tmp / "usb";
};

// Follows one wallet through its whole trip: exported twice, opened by pass phrase, then moved by
// paper key to a node with a different wallet. The fingerprint is the thread that ties the steps
// together.
TEST_F(WalletFileExport, a_locked_export_imports_back_by_paper_key_and_by_pass_phrase) {
  set_backup_pass();
  // The name is given without an ending and ".swwallet" is added. The second export passes the
  // full name, to which nothing more may be added.
  const auto first = export_to(out / "가게 지갑", kBackupPass);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(testing_support::keys_in_order(*first),
            (std::vector<std::string>{"path", "size", "fingerprint", "opens_with"}));
  const fs::path file = out / "가게 지갑.swwallet";
  EXPECT_EQ((*first)["path"], file.string());
  EXPECT_EQ(testing_support::mode_of(file) & 0777, 0600);
  EXPECT_EQ((*first)["size"], fs::file_size(file));
  EXPECT_EQ((*first)["opens_with"], Json::array({"key", "pass"}));
  const std::string fingerprint = (*first)["fingerprint"];
  EXPECT_EQ(fingerprint.size(), 16u);
  // The fingerprint describes the wallet inside, not the locked file around it. That is why it can
  // be compared with the node's own copy here and with the imported wallet later.
  EXPECT_EQ(fingerprint, fingerprint_of(node_copy()));
  EXPECT_EQ(others_in(out, {"가게 지갑.swwallet"}), std::vector<std::string>{});
  EXPECT_EQ(read_file(file).substr(0, 8), "ZTRLOCK1");

  // A second export keeps the first as its "-previous" copy.
  const std::string first_bytes = read_file(file);
  node.rpc("getnewaddress");
  const auto second = export_to(file, kBackupPass);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["path"], file.string());
  EXPECT_EQ(read_file(out / "가게 지갑-previous.swwallet"), first_bytes);
  EXPECT_EQ(others_in(out, {"가게 지갑.swwallet", "가게 지갑-previous.swwallet"}), std::vector<std::string>{});

  const auto status = rt::block(walletfile::wallet_file_status());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["last_export"]["path"], file.string());
  EXPECT_EQ((*status)["last_export"]["fingerprint"], (*second)["fingerprint"]);
  EXPECT_EQ((*status)["last_core_export"], nullptr);
  EXPECT_EQ((*status)["key_ready"], true);
  EXPECT_EQ((*status)["pass_set"], true);
  EXPECT_EQ((*status)["encrypted"], false);
  EXPECT_EQ((*status)["node_running"], true);
  EXPECT_EQ(testing_support::mode_of(app / "wallet-file.json") & 0777, 0600);

  // Import on the stopped node: by pass phrase (prepared, then dropped) and
  // by paper key (swapped in).
  node.rpc("stop");
  ASSERT_TRUE(node.wait_exit(20s));
  const std::string paper = lockbox::to_paper(*lockbox::key_get_or_make());
  const auto by_pass =
      rt::block(walletfile::wallet_import_prepare_proved(file.string(), "pass", kBackupPass, kBackupPass));
  ASSERT_TRUE(by_pass) << by_pass.error();
  EXPECT_EQ((*by_pass)["fingerprint"], (*second)["fingerprint"]);
  // The file holds exactly the wallet the stopped node left.
  EXPECT_EQ((*by_pass)["same_as_current"], true);
  EXPECT_EQ((*rt::block(walletfile::wallet_file_status()))["import_ready"], true);
  (void)walletfile::wallet_import_cancel();

  // The file moves to a node with another wallet.
  write_file(node_dir_copy(), "another computer's wallet");

  // The paper key does open the file, but the owner of this computer is not proved. Holding a
  // valid wallet file and its key must not be enough to replace the wallet here.
  const auto not_the_owner =
      rt::block(walletfile::wallet_import_prepare_proved(file.string(), "key", paper, "not it"));
  EXPECT_EQ(refusal(not_the_owner), kWrong);
  const auto by_key =
      rt::block(walletfile::wallet_import_prepare_proved(file.string(), "key", paper, kBackupPass));
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ((*by_key)["fingerprint"], (*second)["fingerprint"]);
  EXPECT_EQ((*by_key)["same_as_current"], false);
  const std::string id = (*by_key)["id"];
  EXPECT_EQ(testing_support::mode_of(app / "wallet-import" / id / "wallet.dat") & 0777, 0600);
  const auto applied = rt::block(walletfile::wallet_import_apply(id, true));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["ok"], true) << applied->dump();
  EXPECT_EQ(fingerprint_of(node_dir_copy()), (*second)["fingerprint"]);
  EXPECT_EQ(testing_support::mode_of(node_dir_copy()) & 0777, 0600);
  EXPECT_EQ(read_file((*applied)["done"][0]["previous"].get<std::string>()), "another computer's wallet");
  EXPECT_FALSE(fs::exists(app / "wallet-import"));
}

TEST_F(WalletFileExport, a_name_with_a_control_character_is_refused_before_anything_is_written) {
  // The last name ends in U+0085, a control character above the ASCII range. In UTF-8 it takes two
  // bytes, so a test for single bytes below 0x20 would miss it.
  for (const std::string name : {"가게\n지갑", "wallet\r.swwallet", "tab\tname", "c1\u0085"}) {
    EXPECT_EQ(refusal(export_to(out / name, "")), "파일 이름에 줄바꿈이나 제어 문자가 있어 저장할 수 없습니다. 다른 이름을 골라 주세요.") << name;
    // The wallet here is unencrypted, which a core export refuses with another message. Getting
    // the message about the name shows that the name is judged first.
    EXPECT_EQ(refusal(core_to(out / name, "")), "파일 이름에 줄바꿈이나 제어 문자가 있어 저장할 수 없습니다. 다른 이름을 골라 주세요.") << name;
  }
  EXPECT_EQ(others_in(out, {}), std::vector<std::string>{});
  EXPECT_EQ((*rt::block(walletfile::wallet_file_status()))["last_export"], nullptr);
}

TEST_F(WalletFileExport, an_empty_copy_from_the_node_leaves_the_destination_as_it_was) {
  const fs::path file = out / "wallet.swwallet";
  write_file(file, "the export of last week");
  // The node reports no failure the test relies on; it leaves an empty copy. The export has to
  // look at the copy itself before it touches the good file at the destination.
  node.rpc("standin_fault", Json::array({{{"method", "backupwallet"}, {"mode", "empty_copy"}}}));
  EXPECT_EQ(refusal(export_to(file, "")), "지갑 복사본이 비어 있어 내보내지 않았어요. 노드를 확인한 뒤 다시 해 주세요.");
  EXPECT_EQ(read_file(file), "the export of last week");
  // Not even a "-previous" file may appear: the old export is set aside only when there is
  // something to replace it.
  EXPECT_EQ(others_in(out, {"wallet.swwallet"}), std::vector<std::string>{});
  EXPECT_EQ((*rt::block(walletfile::wallet_file_status()))["last_export"], nullptr);
}

// A core copy has no lock of its own around it, so the wallet's encryption is its only protection.
// Hence the refusal for a wallet without a pass phrase, and the comparison byte for byte with the
// node's copy once there is one.
TEST_F(WalletFileExport, a_core_copy_is_made_only_of_an_encrypted_wallet_and_is_the_nodes_copy) {
  const fs::path file = out / "wallet.dat";
  EXPECT_EQ(refusal(core_to(file, "")),
            "지갑에 암호가 없어 그대로 복사하면 파일을 가진 누구나 돈을 쓸 수 있어요. 지갑 암호를 먼저 정하거나 잠근 "
            "지갑 파일로 내보내 주세요.");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(others_in(out, {}), std::vector<std::string>{});

  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kWalletPass}}}));
  EXPECT_EQ(refusal(core_to(file, "not the pass phrase")), kWrong);
  EXPECT_FALSE(fs::exists(file));
  const auto made = core_to(file, kWalletPass);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(testing_support::keys_in_order(*made), (std::vector<std::string>{"path", "size", "fingerprint"}));
  EXPECT_EQ((*made)["path"], file.string());
  EXPECT_EQ(read_file(file), read_file(node_copy()));
  EXPECT_EQ((*made)["fingerprint"], fingerprint_of(file));
  EXPECT_EQ(testing_support::mode_of(file) & 0777, 0600);
  EXPECT_EQ(others_in(out, {"wallet.dat"}), std::vector<std::string>{});
  EXPECT_EQ((*rt::block(walletfile::wallet_file_status()))["last_core_export"]["path"], file.string());
}

// ---- an export cut short ----

constexpr const char* kExportChild = "SABLEWICK_TEST_WALLET_EXPORT_CHILD";

// What a child does: one export to "path" in the data folder its parent
// left in the environment, killed at the file call "kill_at" of the key,
// envelope and publication code; the answer is written to "result" when the
// child lives to the end.
class ExportChild : public testing::Environment {
 public:
  void SetUp() override {
    const char* request_path = std::getenv(kExportChild);
    // An ordinary run leaves here, and the tests go on as usual.
    if (request_path == nullptr) return;
    const Json request = Json::parse(read_file(request_path));
    const long kill_at = request["kill_at"];
    testing_support::LoggingOps ops(
        [kill_at](long number, const std::string&, const fs::path&, std::string_view, int) -> std::optional<long> {
          // SIGKILL cannot be caught, so no destructor or handler gets to tidy up. What is on disk
          // at this call is what a sudden end of the program would leave.
          if (number == kill_at) ::raise(SIGKILL);
          return std::nullopt;
        });
    // Both modules get the same object, so a single kill_at value covers the file calls of either.
    lockbox::use_file_ops(&ops);
    backup_storage::use_file_ops(&ops);
    const auto answer = rt::block(walletfile::wallet_export(request["path"].get<std::string>(), ""));
    lockbox::use_file_ops(nullptr);
    backup_storage::use_file_ops(nullptr);
    Json result = Json::object();
    result["said"] = answer ? answer->dump() : "refused: " + answer.error();
    result["log"] = ops.log();
    // Written only after the normal file calls are back, so it is not among the calls that may be
    // killed. Without this file the parent has no answer from the child.
    write_file(request["result"].get<std::string>(), result.dump());
    // _exit skips the usual flushing of stdio buffers, so it is done by hand. Leaving this way
    // also keeps the child from running the tests themselves.
    std::fflush(nullptr);
    ::_exit(0);
  }
};
// Registered while globals are initialised, hence before main, so that its SetUp runs ahead of all
// tests. The test framework owns the object and deletes it; the variable exists only to make the
// registration happen.
[[maybe_unused]] const auto* const kExportChildEntry = testing::AddGlobalTestEnvironment(new ExportChild);

// Killed at each file call in turn, after the node wrote its plain copy too:
// the stick never holds the wallet in the clear, and the next start leaves
// none in the data folder either.
TEST_F(WalletFileExport, an_export_killed_at_any_step_leaves_the_wallet_in_the_clear_nowhere) {
  // Made before the first child starts, so the children find a key in place and their numbered
  // file calls belong to the export.
  ASSERT_TRUE(lockbox::key_get_or_make());
  const std::string plain = read_file(node_copy());
  const std::string words = node.rpc("getmywords")["word_list"].get<std::string>();
  // An empty text is found in every file, so without words the search below would report each one
  // as a leak.
  ASSERT_FALSE(words.empty());
  // Files under `root` holding the wallet in the clear: the node's copy, a
  // torn part of it, or its recovery words.
  auto in_the_clear = [&](const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string bytes = read_file(it->path());
      // A torn copy is a beginning of the full wallet, which starts_with recognises. Files under
      // 16 bytes are left out of that test, because an empty or tiny file matches the start of
      // almost anything. The search for the words catches copies that differ from the reference.
      if ((bytes.size() >= 16 && plain.starts_with(bytes)) || bytes.find(words) != std::string::npos)
        found.push_back(it->path().lexically_relative(root).string());
    }
    return found;
  };
  const fs::path target = out / "wallet.swwallet";
  // Counts the rounds in which a kill left a plain copy in the app folder. It must be above zero
  // at the end, or the sweep was never put to the test.
  int killed_with_a_copy = 0;
  // Has no upper bound because the number of file calls is not known beforehand. Once kill_at
  // exceeds it the child lives to the end, and that round leaves the loop. The limit of 400 only
  // stops a run that would never finish.
  for (long kill_at = 1;; ++kill_at) {
    SCOPED_TRACE("killed at file call " + std::to_string(kill_at));
    ASSERT_LT(kill_at, 400) << "the export never got to its end";
    // The destination starts empty in each round, so whatever is found there comes from this kill.
    // The app folder is kept and relies on the sweep instead.
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path request_path = tmp / ("export-" + std::to_string(kill_at) + ".json");
    const fs::path result_path = tmp / ("export-" + std::to_string(kill_at) + ".result");
    Json request = Json::object();
    request["path"] = target.string();
    request["kill_at"] = kill_at;
    request["result"] = result_path.string();
    write_file(request_path, request.dump());
    const auto run = testing_support::run_this_test_again(kExportChild, request_path, result_path);
    // Only a death by SIGKILL counts as the planned one; a crash of another kind falls through to
    // the checks for a completed export and fails there.
    const bool killed = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;

    EXPECT_EQ(in_the_clear(out), std::vector<std::string>{});
    // At the destination: the locked file, or what its publication keeps
    // while it is cut short (its lock, its note, locked copies).
    std::error_code ec;
    for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string bytes = read_file(it->path());
      const std::string name = it->path().filename().string();
      // Anything of 8 bytes or more must begin with the marker of a locked file, unless it is one
      // of the publication's own notes. A shorter file may be a marker that was cut off while
      // being written.
      EXPECT_TRUE(bytes.size() < 8 || bytes.starts_with("ZTRLOCK1") || name == "RECOVERY.txt" ||
                  name.ends_with(".publish-lock"))
          << it->path();
    }
    // Has to be counted before the sweep, which removes the very copies in question.
    if (!in_the_clear(app).empty()) ++killed_with_a_copy;
    walletfile::sweep_export_copies();  // as the next start does
    EXPECT_EQ(in_the_clear(app), std::vector<std::string>{});

    if (!killed) {
      EXPECT_EQ(run.status, 0);
      EXPECT_NE(run.said.find("\"fingerprint\""), std::string::npos) << run.said;
      EXPECT_EQ(read_file(target).substr(0, 8), "ZTRLOCK1");
      break;
    }
  }
  // Some of the kills came while the node's plain copy waited to be sealed.
  EXPECT_GT(killed_with_a_copy, 0);
}

// ---- the key sheet ----

class KeySheet : public WalletFileNode {
 protected:
  // The delay and the sheet outlive a single test, so the usual 120 seconds are restored and a
  // sheet left by a failed test is removed before the base clean-up.
  void TearDown() override {
    walletfile::set_sheet_delay_for_tests(120s);
    walletfile::sweep_key_sheet();
    WalletFileNode::TearDown();
  }
  static Result<Json> print(std::string pass) {
    return rt::block(walletfile::key_sheet_print("2026-12-28", std::move(pass)));
  }
  fs::path sheet = app / "백업열쇠.html";
  // /bin/true takes the place of the browser: it ends with success and opens nothing.
  EnvGuard opener{"SABLEWICK_FILE_OPENER", "/bin/true"};
};

TEST_F(KeySheet, holds_the_paper_key_and_goes_after_its_delay_or_the_sweep) {
  // The shop name holds the characters that HTML treats specially. It must arrive on the sheet as
  // text, not as a tag, which the checks for the escaped and the raw form below confirm.
  write_file(app / "shop.json", R"({"name":"달빛 <공방> & 찻집","menu":[]})");
  const auto printed = print("");
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ((*printed)["path"], sheet.string());
  EXPECT_EQ((*printed)["say"], "브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다. 이 파일은 2분 뒤 지워집니다.");
  // In seconds, and in step with the two minutes that the sentence above promises the owner.
  EXPECT_EQ((*printed)["removes_in"], 120);
  const std::string html = read_file(sheet);
  EXPECT_NE(html.find(lockbox::to_paper(*lockbox::key_get_or_make())), std::string::npos);
  EXPECT_NE(html.find("달빛 &lt;공방&gt; &amp; 찻집"), std::string::npos);
  EXPECT_EQ(html.find("<공방>"), std::string::npos);
  EXPECT_NE(html.find("2026-12-28"), std::string::npos);
  EXPECT_NE(html.find(".swwallet"), std::string::npos);
  EXPECT_EQ(testing_support::mode_of(sheet) & 0777, 0600);
  // The delay of 120 seconds has not passed, so this shows that the sweep removes the sheet by
  // itself, without waiting for the timer.
  walletfile::sweep_key_sheet();
  EXPECT_FALSE(fs::exists(sheet));

  walletfile::set_sheet_delay_for_tests(0ms);
  ASSERT_TRUE(print(""));
  // Even with no delay the removal happens apart from the call, so the test polls for it. The 30
  // seconds are only a ceiling for a slow machine; the loop ends as soon as the file is gone.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fs::exists(sheet) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(sheet));
}

TEST_F(KeySheet, needs_the_owner_and_a_browser) {
  set_backup_pass();
  EXPECT_EQ(refusal(print("not the pass phrase")), kWrong);
  EXPECT_FALSE(fs::exists(sheet));
  // Replaces the fixture's opener for the rest of this test with a program that always fails.
  const EnvGuard failing{"SABLEWICK_FILE_OPENER", "/bin/false"};
  const auto refused = print(kBackupPass);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("브라우저를 열지 못했습니다: ")) << refused.error();
  // The sheet carries the key in readable form. If no browser opened it, the owner would not know
  // it was there, so it must not stay behind.
  EXPECT_FALSE(fs::exists(sheet));
}

}  // namespace
}  // namespace walletfile_test
