// Wallet files: the owner check before a restore (node silent, wallet
// encrypted or not, backup pass phrase set, missing or damaged) with its
// back-off, and importing a locked wallet file by paper key or pass phrase
// into the node folder.
#include "backup/walletfile.h"

#include <chrono>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/lockbox.h"
#include "node/vezav.h"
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

constexpr const char* kBackupPass = "가게 백업 암호 2026";
constexpr const char* kWalletPass = "wallet lock pass";
const std::string kWrong = "지갑 암호가 맞지 않습니다.";

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
    walletfile::FAILS = 0;
    walletfile::NEXT_TRY = 0;
  }
  // The node folder the program uses, with nobody listening on its port.
  void silent_node() {
    fs::create_directories(node_dir);
    write_file(node_dir / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()) + "\n");
    write_file(app / "vezav-datadir.txt", node_dir.string());
  }
  void set_backup_pass() {
    const auto key = lockbox::key_get_or_make();
    ASSERT_TRUE(key) << key.error();
    const auto envelope = lockbox::wrap_key(*key, kBackupPass);
    ASSERT_TRUE(envelope) << envelope.error();
    ASSERT_TRUE(lockbox::pass_store(*envelope));
  }
  static Result<std::string> check(std::string pass) { return rt::block(walletfile::reauth_for_restore(pass)); }

  TempDir tmp;
  fs::path app = tmp / "app";
  fs::path node_dir = tmp / "node";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.string()};
};

TEST(WalletFileWait, doubles_from_the_fifth_wrong_pass_phrase_up_to_fifteen_minutes) {
  const std::int64_t waits[] = {0, 0, 0, 0, 30, 60, 120, 240, 480, 900, 900, 900};
  for (std::uint32_t n = 1; n <= 12; ++n)
    EXPECT_EQ(walletfile::wait_after(n), waits[n - 1]) << n;
  EXPECT_EQ(walletfile::wait_after(1000), 900);
}

TEST_F(WalletFile, with_the_node_silent_the_backup_pass_phrase_proves_the_owner) {
  silent_node();
  EXPECT_EQ(check("").error(),
            "노드가 꺼져 있고 백업 암호도 정해져 있지 않아 지갑 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 "
            "주세요(되살리기 직전에 끄시면 돼요).");
  EXPECT_FALSE(check("anything at all"));
  EXPECT_EQ(walletfile::FAILS.load(), 0u);

  set_backup_pass();
  EXPECT_EQ(check(kBackupPass), "backup");
  EXPECT_EQ(check("").error(), "지갑 암호를 넣어 주세요.");
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(check("not the pass phrase").error(), kWrong);
  EXPECT_LE(walletfile::NEXT_TRY.load(), now_secs());
  EXPECT_EQ(check("not the pass phrase").error(), kWrong);
  const auto refused = check(kBackupPass);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("여러 번 틀려서 잠시 기다려야 해요. ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("초 뒤에 다시 해 주세요.")) << refused.error();
  // Success does not reset the count of this check.
  walletfile::NEXT_TRY = 0;
  EXPECT_EQ(check(kBackupPass), "backup");
  EXPECT_EQ(walletfile::FAILS.load(), 5u);
}

TEST_F(WalletFile, a_damaged_envelope_matches_no_text) {
  silent_node();
  set_backup_pass();
  write_file(lockbox::wrap_path(), "ZTW1 damaged and short");
  EXPECT_EQ(check(kBackupPass).error(), kWrong);
  EXPECT_EQ(check("anything at all").error(), kWrong);
  EXPECT_EQ(check("").error(), "지갑 암호를 넣어 주세요.");
}

class WalletFileNode : public WalletFile {
 protected:
  void SetUp() override {
    WalletFile::SetUp();
    node.point_program_here(app);
  }
  standin::Node node;
};

TEST_F(WalletFileNode, an_encrypted_wallet_takes_only_its_own_pass_phrase) {
  set_backup_pass();
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kWalletPass}}}));
  EXPECT_EQ(check(kBackupPass).error(), kWrong);
  EXPECT_EQ(walletfile::FAILS.load(), 1u);
  EXPECT_EQ(check(kWalletPass), "wallet");
  EXPECT_EQ(walletfile::FAILS.load(), 0u);
  EXPECT_EQ(check("").error(), "지갑 암호를 넣어 주세요.");
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
}

TEST_F(WalletFileNode, an_unencrypted_wallet_without_a_backup_pass_phrase_needs_no_proof) {
  EXPECT_EQ(check(""), "none");
  EXPECT_EQ(check("some text"), "none");
  set_backup_pass();
  EXPECT_EQ(check(kBackupPass), "backup");
  EXPECT_EQ(check("some text").error(), kWrong);
}

// The check shares the one-operation unlock: it never locks the wallet under
// another operation that holds it open.
TEST_F(WalletFileNode, checking_the_pass_phrase_leaves_another_operations_unlock_open) {
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kWalletPass}}}));
  std::optional<Json> during;
  sends::Operation op = [&]() -> rt::Task<Result<Json>> {
    auto proving = walletfile::reauth(kWalletPass);
    auto proved = co_await std::move(proving);
    if (!proved) co_return std::unexpected(proved.error());
    during = node.rpc("getwalletinfo");
    co_return Json::object();
  };
  sends::UnlockPolicy policy;
  const auto ran = rt::block(sends::with_unlocked_as(std::string(kWalletPass), std::move(op), std::move(policy)));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(during);
  EXPECT_GT((*during)["unlocked_until"].get<std::int64_t>(), 0);
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
}

// A locked wallet file holding `wallet` bytes, locked with this computer's key
// (and carrying the pass-phrase trailer when one is set).
fs::path locked_wallet(const fs::path& dir, const std::string& wallet) {
  write_file(dir / "plain-wallet.dat", wallet);
  const auto key = lockbox::key_get_or_make();
  EXPECT_TRUE(key);
  const fs::path out = dir / "mine.swwallet";
  EXPECT_TRUE(lockbox::lock_file(dir / "plain-wallet.dat", out, *key));
  fs::remove(dir / "plain-wallet.dat");
  return out;
}

TEST_F(WalletFile, imports_a_wallet_file_by_paper_key_and_swaps_it_in) {
  silent_node();
  write_file(node_dir / "wallet.dat", "the current wallet");
  const fs::path file = locked_wallet(tmp.path(), "the wallet in the file");
  const std::string paper = lockbox::to_paper(*lockbox::key_get_or_make());

  EXPECT_FALSE(walletfile::wallet_import_prepare(file.string(), "key", "0000-0000-0000-0000-0000-0000-0000-0000-"
                                                                      "0000-0000-0000-0000-0000"));
  EXPECT_FALSE(fs::exists(app / "wallet-import"));
  const auto prepared = walletfile::wallet_import_prepare(file.string(), "key", paper);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(testing_support::keys_in_order(*prepared),
            (std::vector<std::string>{"ok", "id", "size", "fingerprint", "current_exists", "same_as_current"}));
  EXPECT_EQ((*prepared)["size"], 22);
  EXPECT_EQ((*prepared)["current_exists"], true);
  EXPECT_EQ((*prepared)["same_as_current"], false);
  const std::string id = (*prepared)["id"];
  EXPECT_EQ(read_file(app / "wallet-import" / id / "wallet.dat"), "the wallet in the file");
  EXPECT_EQ(testing_support::mode_of(app / "wallet-import" / id / "wallet.dat") & 0777, 0600);

  EXPECT_EQ(rt::block(walletfile::wallet_import_apply("another", true)).error(),
            "지갑 파일 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.");
  const auto applied = rt::block(walletfile::wallet_import_apply(id, true));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["ok"], true) << applied->dump();
  EXPECT_EQ(read_file(node_dir / "wallet.dat"), "the wallet in the file");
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
  EXPECT_EQ(walletfile::wallet_import_prepare(file.string(), "paper", kBackupPass).error(),
            "여는 방법이 올바르지 않아요.");
  const auto prepared = walletfile::wallet_import_prepare(file.string(), "pass", kBackupPass);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["current_exists"], false);
  EXPECT_TRUE(fs::exists(app / "wallet-import"));
  EXPECT_EQ(walletfile::wallet_import_cancel(), Json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(app / "wallet-import"));
  EXPECT_FALSE(rt::block(walletfile::wallet_import_apply((*prepared)["id"], true)));
  EXPECT_FALSE(fs::exists(node_dir / "wallet.dat"));
}

}  // namespace
}  // namespace walletfile_test
