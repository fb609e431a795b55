/*
 * Runs the app lock against a private keyring and deletes its lock file between two starts, to see
 * what the keyring entry alone brings back. start() plays a program start: reset first, then the
 * folder, then the witness. The tests change the lock, wait for the entry through witness_says(),
 * remove app-lock.json and call start() again.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/keyring.h"
#include "desktop/app_lock.h"
#include "desktop/app_lock_commands.h"
#include "support/private_keyring.h"
#include "support/testing.h"

namespace fs = std::filesystem;

namespace {

// The lock's second witness in a real (private) Secret Service: a deleted
// lock file does not unlock the next start.
class AppLockWitness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)testing_support::PrivateKeyring::shared(&why_); }
  // GTEST_SKIP only returns from SetUp; TearDown still runs, so it repeats the check on why_.
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    start();
  }
  void TearDown() override {
    if (!why_.empty()) return;
    (void)keyring::clear(app_lock::witness_item(dir_.path()));
    app_lock::reset_for_tests();
  }
  void start() {
    app_lock::reset_for_tests();
    app_lock::use_folder(dir_.path());
    app_lock::use_keyring_witness(dir_.path());
  }
  // The witness is written on a waiting thread after the file.
  bool witness_says(const std::string& value) {
    // Up to 200 tries with 50 ms between them, so about ten seconds before giving up.
    for (int i = 0; i < 200; ++i) {
      const auto found = keyring::lookup(app_lock::witness_item(dir_.path()));
      if (found.secret && *found.secret == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static inline std::string why_;
  testing_support::TempDir dir_;
};

TEST_F(AppLockWitness, ADeletedLockFileStillStartsLocked) {
  ASSERT_TRUE(app_lock::lock("store"));
  ASSERT_TRUE(witness_says("locked"));
  fs::remove(dir_.path() / "app-lock.json");
  start();
  EXPECT_TRUE(app_lock::is_locked());
  // The lock was taken with "store", but that reason went with the file; the state comes back as
  // "manual".
  EXPECT_EQ(app_lock::state(), (app_lock::State{true, "manual", 0}));
}

TEST_F(AppLockWitness, AfterAnUnlockADeletedFileStartsUnlocked) {
  ASSERT_TRUE(app_lock::lock("manual"));
  ASSERT_TRUE(app_lock::release());
  // Without this wait the entry could still say "locked" when the file goes.
  ASSERT_TRUE(witness_says("unlocked"));
  fs::remove(dir_.path() / "app-lock.json");
  start();
  EXPECT_FALSE(app_lock::is_locked());
}

TEST_F(AppLockWitness, AFreshFolderWithNothingFiledStartsUnlocked) {
  EXPECT_FALSE(app_lock::is_locked());
}

}  // namespace
