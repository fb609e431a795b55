/*
 * Runs the atomic_file calls against real files in a throwaway directory and judges them twice: by
 * the value they return and by what is then on disk, such as bytes, permission bits and directory
 * entries. A failed write or read is a false result whose error compares with std::errc.
 */
#include "common/atomic_file.h"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

using testing_support::mode_of;

TEST(AtomicFile, replaces_the_whole_file_private_and_leaves_no_temporary) {
  testing_support::TempDir dir;
  const auto target = dir / "orders.json";
  testing_support::write_file(target, std::string(10000, 'x'));
  ::chmod(target.c_str(), 0644);
  // With the umask cleared, the 0600 expected below has to come from the write itself and not from
  // the process masking bits off.
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(atomic_file::write(target, "{\"a\":1}"));
  ::umask(old_umask);
  EXPECT_EQ(testing_support::read_file(target), "{\"a\":1}");
  EXPECT_EQ(mode_of(target), 0600u);
  // One entry is the target alone; a temporary left behind would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(atomic_file::read(target).value(), "{\"a\":1}");
}

TEST(AtomicFile, failure_keeps_the_old_file_and_reports_the_reason) {
  testing_support::TempDir dir;
  const auto target = dir / "shop.json";
  testing_support::write_file(target, "old");
  ::chmod(dir.path().c_str(), 0500);
  const bool root = ::geteuid() == 0;  // root writes anyway; the rest still holds
  // Mode 0500 keeps a process that is not root from creating or renaming entries in the directory,
  // so the write fails with the target untouched. The mode returns to 0700 before the assertions
  // because a failing ASSERT leaves the test at once.
  const auto r = atomic_file::write(target, "new");
  ::chmod(dir.path().c_str(), 0700);
  if (!root) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::permission_denied);
    EXPECT_EQ(testing_support::read_file(target), "old");
  }
  EXPECT_FALSE(atomic_file::write(dir / "missing-folder" / "x.json", "x"));
  EXPECT_FALSE(atomic_file::read(dir / "nothing.json"));
  EXPECT_EQ(atomic_file::read(dir.path()).error(), std::errc::is_a_directory);
}

}  // namespace

TEST(AtomicFile, a_named_temporary_left_by_a_cut_write_is_replaced_not_kept) {
  testing_support::TempDir dir;
  const auto target = dir / "vezav.conf";
  const auto temp = dir / "vezav.conf.tmp";
  testing_support::write_file(target, "server=1\n");
  testing_support::write_file(temp, std::string(5000, 'x'));  // a longer leftover
  ASSERT_TRUE(atomic_file::write_via(target, temp, "server=1\nupnp=1\n"));
  // The new text is 16 bytes, so a leftover overwritten without being cut would trail 4,984 x's
  // here.
  EXPECT_EQ(testing_support::read_file(target), "server=1\nupnp=1\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(temp));
}

TEST(AtomicFile, a_json_store_reads_as_nothing_unless_it_holds_json) {
  testing_support::TempDir dir;
  EXPECT_FALSE(atomic_file::read_json(dir / "missing.json"));
  EXPECT_FALSE(atomic_file::read_json(dir.path()));  // a folder, not a file
  for (const char* bad : {"", "{not json", "{\"a\": \"\xff\"}"}) {
    testing_support::write_file(dir / "bad.json", bad);
    EXPECT_FALSE(atomic_file::read_json(dir / "bad.json")) << bad;
  }
  testing_support::write_file(dir / "list.json", "[1, 2]");
  const auto list = atomic_file::read_json(dir / "list.json");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->dump(), "[1,2]");
}
