// The backup-key commands as the settings page calls them: setting and
// changing the pass phrase against the stand-in node's wallet, showing the
// paper key, and opening a locked file into a new file.
#include "backup/lockbox_commands.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backup/lockbox.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace lockbox_commands_test {
namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::write_file;
using wallet_testing::error_of;
using wallet_testing::kPass;

// Fifteen characters with its spaces, so it clears the minimum of ten that the commands report and
// enforce.
constexpr const char* kNewPass = "새 백업 암호입니다 열 글자";
constexpr const char* kOtherPass = "another backup pass phrase";
constexpr const char* kNeedWallet = "이미 정해진 암호를 바꾸려면 지갑 암호를 넣어 주세요.";
constexpr const char* kWalletWrong = "지갑 암호가 맞지 않습니다.";

// The commands are registered once, on the first call, and the one table then serves every test in
// this file. State that must differ between tests therefore has to live in the fixtures' folders,
// not in the table.
lib::Table& table() {
  static lib::Table t = [] {
    lib::Table made;
    lockbox::register_commands(made);
    return made;
  }();
  return t;
}

lib::Answer call(const std::string& name, Json args = Json::object()) {
  return testing_support::command(table(), name, std::move(args));
}

// Each test starts without an envelope, and that decides which path backup_pass_set takes: with
// none stored it asks for no proof, with one stored it first looks at the wallet. Tests about a
// change therefore call set_first() before anything else they measure.
class BackupPassIntegration : public wallet_testing::WalletNode {
 protected:
  BackupPassIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}
  fs::path envelope() const { return app_ / "backup-key-envelope"; }
  // The first pass phrase, set while no envelope exists.
  void set_first(const std::string& pass = kOtherPass) {
    // No walletPass is given, and none is needed even after encrypt(), because there is no earlier
    // pass phrase to protect yet.
    const auto r = call("backup_pass_set", {{"pass", pass}});
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(BackupPassIntegration, the_first_pass_phrase_is_set_without_asking_the_node) {
  encrypt();
  // encrypt() talks to the node itself. Dropping those requests here lets the empty list below
  // speak for the command alone.
  clear_requests();
  const auto r = call("backup_pass_set", {{"pass", kNewPass}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"ok", true}}));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(fs::file_size(envelope()), 80u);
  EXPECT_EQ(mode_of(envelope()), 0600u);
  // pass_matches answers 1 for a match and 0 for a mismatch; 2 means that there is no usable
  // envelope to check against.
  EXPECT_EQ(lockbox::pass_matches(kNewPass), 1);
  // It wraps this computer's key, made on the way.
  auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key);
  auto opened = lockbox::unwrap_key(read_file(envelope()), kNewPass);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, *key);
  EXPECT_EQ(call("backup_pass_state").value_or(Json()), (Json{{"set", true}, {"min", 10}}));
}

TEST_F(BackupPassIntegration, changing_it_on_an_encrypted_wallet_takes_the_wallet_pass_phrase) {
  encrypt();
  set_first();
  const std::string before = read_file(envelope());
  // Every refusal must leave both the envelope and the wallet lock untouched. A blank wallet pass
  // phrase counts as missing, while one with a stray space is sent on untrimmed and fails as
  // wrong. The last row has a right wallet pass phrase but a new one of 4 characters; its 12 bytes
  // would pass if bytes were counted.
  const struct {
    Json args;
    const char* error;
  } refusals[] = {
      {{{"pass", kNewPass}}, kNeedWallet},
      {{{"pass", kNewPass}, {"walletPass", " \t "}}, kNeedWallet},
      {{{"pass", kNewPass}, {"walletPass", "not the wallet pass"}}, kWalletWrong},
      {{{"pass", kNewPass}, {"walletPass", std::string(" ") + kPass}}, kWalletWrong},  // used as received
      {{{"pass", "짧은암호"}, {"walletPass", kPass}}, "암호는 10글자 이상이어야 합니다."},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(error_of(call("backup_pass_set", c.args)), c.error) << c.args.dump();
    EXPECT_EQ(read_file(envelope()), before) << c.args.dump();
    EXPECT_TRUE(locked());
  }
  clear_requests();
  const auto r = call("backup_pass_set", {{"pass", kNewPass}, {"walletPass", kPass}});
  ASSERT_TRUE(r) << r.error();
  // The exact order matters: the pass phrase is proven by a real unlock, and walletlock follows at
  // once. The timeout of 2 seconds bounds how long the wallet could stay open if that last call
  // never arrived.
  EXPECT_EQ(calls(), (wallet_testing::Calls{{"getwalletinfo", Json::array()},
                                            {"getwalletinfo", Json::array()},
                                            {"walletpassphrase", Json::array({kPass, 2})},
                                            {"walletlock", Json::array()}}));
  EXPECT_TRUE(locked());
  EXPECT_EQ(lockbox::pass_matches(kNewPass), 1);
  EXPECT_EQ(lockbox::pass_matches(kOtherPass), 0);
  EXPECT_EQ(mode_of(envelope()), 0600u);
}

TEST_F(BackupPassIntegration, a_wallet_the_owner_opened_is_still_checked_and_ends_locked) {
  encrypt();
  set_first();
  // This unlock goes straight to the node for 600 seconds, outside the program's own unlocking. An
  // open wallet must not stand in for the proof, so a wrong pass phrase is still refused, and the
  // successful check ends with the wallet locked long before the 600 seconds are over.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  EXPECT_EQ(error_of(call("backup_pass_set", {{"pass", kNewPass}, {"walletPass", "wrong wallet pass"}})),
            kWalletWrong);
  ASSERT_TRUE(call("backup_pass_set", {{"pass", kNewPass}, {"walletPass", kPass}}));
  EXPECT_TRUE(locked());
}

TEST_F(BackupPassIntegration, the_check_never_locks_the_wallet_under_another_operations_unlock) {
  encrypt();
  set_first();
  // Another operation of ours holds the wallet open until it is let go.
  std::promise<void> inside, let_go;
  // Shared, so that the waiting function below can hold its own handle to the signal while let_go
  // stays with the test.
  auto let_go_future = let_go.get_future().share();
  auto holder = std::async(std::launch::async, [&] {
    return rt::block(sends::with_unlocked_as(
        std::string(kPass),
        [&]() -> rt::Task<Result<Json>> {
          inside.set_value();
          auto wait = [f = let_go_future] { f.wait(); };
          co_await rt::waiting(std::move(wait));
          co_return Json(true);
        },
        sends::UnlockPolicy{}));
  });
  // The command may start only once the other operation is inside its unlocked section; otherwise
  // the two might not overlap and the test would prove nothing.
  inside.get_future().wait();
  const auto r = call("backup_pass_set", {{"pass", kNewPass}, {"walletPass", kPass}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(locked());  // still open for the other operation
  // The signal has to come before holder.get(), which waits for the operation to end. The wallet
  // is locked again only when that last user leaves.
  let_go.set_value();
  ASSERT_TRUE(holder.get());
  EXPECT_TRUE(locked());
}

TEST_F(BackupPassIntegration, an_unencrypted_wallet_needs_no_proof_for_a_change) {
  set_first();
  clear_requests();
  ASSERT_TRUE(call("backup_pass_set", {{"pass", kNewPass}}));
  // One question about the wallet's state is enough: it has no pass phrase, so neither
  // walletpassphrase nor walletlock is sent.
  EXPECT_EQ(methods(), std::vector<std::string>{"getwalletinfo"});
  EXPECT_EQ(lockbox::pass_matches(kNewPass), 1);
}

TEST_F(BackupPassIntegration, a_change_while_the_node_is_silent_answers_the_gateways_sentence) {
  set_first();
  const std::string before = read_file(envelope());
  // Armed for two calls, so that the direct question below and the command after it both meet the
  // closed connection. Taking the expected sentence from the gateway itself keeps its wording out
  // of this test.
  fault({{"method", "getwalletinfo"}, {"mode", "close"}, {"times", 2}});
  const auto expected = rt::block(vezav::wallet_lock_state());
  ASSERT_FALSE(expected);
  EXPECT_EQ(error_of(call("backup_pass_set", {{"pass", kNewPass}, {"walletPass", kPass}})), expected.error());
  EXPECT_EQ(read_file(envelope()), before);
}

TEST_F(BackupPassIntegration, a_damaged_envelope_stops_a_change_and_is_left_for_repair) {
  // Seven bytes cannot be an envelope, but the file exists, so this must not be treated as a first
  // setting that may write over it.
  write_file(envelope(), "damaged");
  EXPECT_EQ(error_of(call("backup_pass_set", {{"pass", kNewPass}, {"walletPass", kPass}})),
            "저장된 백업 암호 정보가 손상됐습니다. 기존 백업 열쇠와 파일을 보존하고 암호 설정을 확인하세요.");
  EXPECT_EQ(read_file(envelope()), "damaged");
}

// ---------------------------------------------------------------------------
// The paper key and opening a locked file; no node.

class PaperKey : public testing::Test {
 protected:
  // Only the work folder is made here. The app folder is left for the code under test to create.
  void SetUp() override { fs::create_directories(work); }
  testing_support::TempDir root;
  fs::path app = root / "app";
  fs::path work = root / "work";
  // Declared after root and app because members are built in order and this one reads app.
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
};

TEST_F(PaperKey, the_key_is_made_on_first_show_and_shown_the_same_after) {
  const auto first = call("cloud_key_show");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["where"], (app / "cloud-backup.key").string());
  EXPECT_EQ((*first)["key"], read_file(app / "cloud-backup.key"));
  // 64 characters are 52 symbols in 13 groups of four, joined by 12 dashes.
  EXPECT_EQ((*first)["key"].get<std::string>().size(), 64u);
  EXPECT_EQ(call("cloud_key_show").value_or(Json()), *first);
}

TEST_F(PaperKey, a_locked_file_opens_into_a_new_private_file_by_the_paper_key) {
  auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key);
  write_file(work / "wallet.dat", "wallet bytes");
  ASSERT_TRUE(lockbox::lock_file(work / "wallet.dat", work / "w.ztlock", *key));
  std::string typed = lockbox::to_paper(*key);  // upper case, no dashes
  std::erase(typed, '-');
  for (auto& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const auto out = (work / "restored" ).string();
  const auto r = call("cloud_unlock", {{"locked", (work / "w.ztlock").string()}, {"out", out}, {"key", typed}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"ok", true}, {"path", out}}));
  EXPECT_EQ(read_file(out), "wallet bytes");
  EXPECT_EQ(mode_of(out), 0600u);

  // Only the start of each sentence is compared, so more detail may follow it. "0000" carries 20
  // bits, far fewer than a key's 256. The last row has the full length but belongs to another key,
  // so it passes the length check and fails on the file itself.
  const struct {
    std::string out;
    std::string key;
    const char* error_starts;
  } refusals[] = {
      // Never over a file already there: the live wallet stays as it is.
      {(work / "wallet.dat").string(), typed, "쓰지 못했습니다: 같은 이름의 파일이 이미 있어"},
      {"restored-here", typed, "풀어 둘 파일의 위치를 전체 경로로 정해 주세요."},
      {(work / "x").string(), "0000", "열쇠가 짧습니다. 종이에 적힌 것을 다시 봐 주세요."},
      {(work / "x").string(), lockbox::to_paper(lockbox::Key()), "열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요."},
  };
  for (const auto& c : refusals) {
    const auto refused = call("cloud_unlock", {{"locked", (work / "w.ztlock").string()}, {"out", c.out}, {"key", c.key}});
    ASSERT_FALSE(refused) << c.out;
    EXPECT_EQ(refused.error().rfind(c.error_starts, 0), 0u) << refused.error();
  }
  EXPECT_EQ(read_file(work / "wallet.dat"), "wallet bytes");
  EXPECT_FALSE(fs::exists(work / "x"));
  // wallet.dat, w.ztlock and restored: the four refusals left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace lockbox_commands_test
