#include "mining/miner_path.h"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

void executable(const fs::path& p, mode_t mode = 0755) {
  write_file(p, "#!/bin/sh\nexit 0\n");
  ::chmod(p.c_str(), mode);
}

TEST(MinerFolders, five_fixed_folders_then_the_absolute_ones_of_path) {
  const auto got = mining::miner_folders_from("/home/o", "/usr/bin:relative/bin::/usr/local/bin:/sbin");
  const std::vector<fs::path> want = {
      "/opt/homebrew/bin", "/usr/local/bin", "/home/o/Downloads", "/home/o/Applications", "/home/o/bin",
      "/usr/bin",          "/sbin"};
  EXPECT_EQ(got, want);
}

TEST(MinerFolders, the_first_folder_holding_an_executable_wins) {
  TempDir home;
  testing_support::EnvGuard h("HOME", home.path().string());
  testing_support::EnvGuard path("PATH", (home / "on-path").string() + ":/usr/bin:/bin");
  executable(home / "on-path" / "kawpow-test-miner");
  EXPECT_EQ(mining::find_miner("kawpow-test-miner"), (home / "on-path" / "kawpow-test-miner").string());
  executable(home / "bin" / "kawpow-test-miner");
  executable(home / "Applications" / "kawpow-test-miner");
  EXPECT_EQ(mining::find_miner("kawpow-test-miner"), (home / "Applications" / "kawpow-test-miner").string());
  // A folder or a file that cannot run is passed over.
  fs::create_directories(home / "Downloads" / "kawpow-test-miner");
  EXPECT_EQ(mining::find_miner("kawpow-test-miner"), (home / "Applications" / "kawpow-test-miner").string());
  EXPECT_FALSE(mining::find_miner("../bin/kawpow-test-miner"));
  EXPECT_FALSE(mining::find_miner(".."));
  EXPECT_FALSE(mining::find_miner(""));
  EXPECT_FALSE(mining::find_miner("no-such-miner-anywhere"));
}

TEST(MinerPath, only_owner_writable_executables_by_absolute_path) {
  TempDir dir;
  executable(dir / "ok");
  executable(dir / "group-writable", 0775);
  executable(dir / "other-writable", 0757);
  executable(dir / "not-executable", 0644);
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "ok", dir / "link-to-ok");
  fs::create_symlink(dir / "group-writable", dir / "link-to-group-writable");
  struct Case {
    fs::path path;
    mining::PathVerdict want;
  };
  using V = mining::PathVerdict;
  const std::vector<Case> cases = {
      {dir / "ok", V::Ok},
      {dir / "link-to-ok", V::Ok},
      {dir / "group-writable", V::Unsafe},
      {dir / "link-to-group-writable", V::Unsafe},
      {dir / "other-writable", V::Unsafe},
      {dir / "not-executable", V::Unsafe},
      {dir / "folder", V::NotFound},
      {dir / "missing", V::NotFound},
      {fs::relative(dir / "ok", fs::current_path()), V::NotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mining::check_miner_path(c.path), c.want) << c.path;
}

}  // namespace
