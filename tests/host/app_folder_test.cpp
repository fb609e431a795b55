/*
 * Checks that harden_dir removes group and other permissions without adding any, and that harden
 * prepares the app and node folders, deletes a left-behind seed file and refuses an app folder
 * owned by another user. The Harden fixture points HOME and ZULTO_VEZAV_HOME at temporary
 * directories; some tests then set the second variable again, so harden has to read it when
 * called.
 */
#include "host/app_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// On failure it returns all bits set, which matches none of the modes expected here and also fails
// the checks masked with 077, so a missing folder cannot pass for a private one.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

TEST(HardenDir, takes_away_group_and_other_bits_but_keeps_a_stricter_mode) {
  // Bits are only taken away: 0750 loses its group bits and becomes 0700, while 0500 stays 0500
  // and does not gain owner write.
  TempDir root;
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {
      {0755, 0700}, {0750, 0700}, {0701, 0700}, {0777, 0700}, {0700, 0700}, {0500, 0500},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = root / ("d" + std::to_string(n++));
    fs::create_directory(dir);
    // Set explicitly because the mode of a newly created folder depends on the umask.
    ASSERT_EQ(::chmod(dir.c_str(), c.before), 0);
    app_folder::harden_dir(dir);
    EXPECT_EQ(mode_of(dir), c.after) << std::oct << c.before;
  }
}

TEST(HardenDir, creates_missing_parents_and_leaves_the_new_folder_private) {
  TempDir root;
  const fs::path dir = root / "a" / "b" / "app";
  app_folder::harden_dir(dir);
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir) & 077, 0u);
}

// Covers the file itself and a path below it, where no folder can be created; neither call may
// throw or change the file's mode.
TEST(HardenDir, a_file_in_the_way_is_left_alone) {
  TempDir root;
  write_file(root / "file", "x");
  ASSERT_EQ(::chmod((root / "file").c_str(), 0644), 0);
  app_folder::harden_dir(root / "file");
  app_folder::harden_dir(root / "file" / "below");
  EXPECT_EQ(mode_of(root / "file"), 0644u);
}

class Harden : public testing::Test {
 protected:
  TempDir home_;
  TempDir app_root_;
  // Must stay below app_root_ and above app_env_, since members are initialised in order of
  // declaration. The folder itself is not created here.
  fs::path app_ = app_root_.path() / "app";
  EnvGuard home_env_{"HOME", home_.path().string()};
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
};

TEST_F(Harden, hardens_both_folders_and_removes_a_left_behind_seed) {
  fs::create_directory(app_);
  ASSERT_EQ(::chmod(app_.c_str(), 0755), 0);
  write_file(app_ / ".seed.tmp", "words");
  write_file(app_ / "shop.json", "{}");
  const fs::path node = home_.path() / ".vezav";
  write_file(node / "wallet.dat", "w");
  ASSERT_EQ(::chmod(node.c_str(), 0775), 0);

  app_folder::harden();

  EXPECT_EQ(mode_of(app_), 0700u);
  EXPECT_FALSE(fs::exists(app_ / ".seed.tmp"));
  EXPECT_TRUE(fs::exists(app_ / "shop.json"));
  EXPECT_EQ(mode_of(node), 0700u);
}

TEST_F(Harden, creates_the_app_folder_but_not_a_missing_node_folder) {
  app_folder::harden();
  EXPECT_TRUE(fs::is_directory(app_));
  EXPECT_EQ(mode_of(app_) & 077, 0u);
  EXPECT_FALSE(fs::exists(home_.path() / ".raven"));
}

TEST_F(Harden, new_folders_on_the_way_to_the_app_folder_are_private_too) {
  const fs::path nested = app_root_.path() / "a" / "b" / "app";
  EnvGuard app_env("ZULTO_VEZAV_HOME", nested.string());
  ASSERT_TRUE(app_folder::harden());
  EXPECT_EQ(mode_of(app_root_.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(app_root_.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
}

TEST_F(Harden, refuses_an_app_folder_of_another_user_and_touches_nothing) {
  fs::create_directory(app_);
  ASSERT_EQ(::chmod(app_.c_str(), 0755), 0);
  write_file(app_ / ".seed.tmp", "theirs");
  constexpr uid_t kNobody = 65534;
  // Giving a folder away needs privileges an ordinary user lacks, so the test is skipped there.
  if (::chown(app_.c_str(), kNobody, kNobody) != 0) GTEST_SKIP() << "cannot give a folder to another user here";

  const auto r = app_folder::harden();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_folder::not_ours_text(app_));
  EXPECT_TRUE(r.error().starts_with("자료 폴더(" + app_.string() + ")의 주인이 지금 사용자가 아닙니다."));
  // The mode and the seed file are unchanged, so ownership has to be checked before anything is
  // modified.
  EXPECT_EQ(mode_of(app_), 0755u);
  EXPECT_TRUE(fs::exists(app_ / ".seed.tmp"));

  // Reached through a link, the folder is still someone else's.
  const fs::path link = app_root_.path() / "link";
  fs::create_directory_symlink(app_, link);
  EnvGuard through("ZULTO_VEZAV_HOME", link.string());
  EXPECT_FALSE(app_folder::harden());
}

}  // namespace
