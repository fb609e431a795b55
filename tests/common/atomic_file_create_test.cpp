// Creating without replacing: private folders, files that must not land on
// something already there, and moves that never overwrite.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

using testing_support::mode_of;

// Counts the direct children of a folder without descending. A symbolic link counts as one entry
// even if its target is missing, so a leftover temporary shows up in the number whatever its name.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(MakeDirs, every_new_folder_is_private_whatever_the_umask_and_old_ones_keep_their_mode) {
  TempDir root;
  fs::create_directory(root / "old");
  // Set explicitly because the mode create_directory gives depends on the umask the tests run
  // under.
  ASSERT_EQ(::chmod((root / "old").c_str(), 0755), 0);
  // With a umask of 077 even a folder requested as 0777 would come out 0700, and the checks below
  // would pass by luck. Clearing it leaves the mode to make_dirs alone. The umask belongs to the
  // whole process, so it is put back before the first ASSERT, which returns from the test on
  // failure.
  const mode_t old_umask = ::umask(0);
  const auto made = atomic_file::make_dirs(root / "old" / "a" / "b");
  ::umask(old_umask);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(mode_of(root / "old"), 0755u);
  EXPECT_EQ(mode_of(root / "old" / "a"), 0700u);
  EXPECT_EQ(mode_of(root / "old" / "a" / "b"), 0700u);
  EXPECT_TRUE(atomic_file::make_dirs(root / "old" / "a" / "b")) << "a folder already there is no failure";
}

TEST(MakeDirs, a_file_in_the_way_is_the_failure) {
  TempDir root;
  write_file(root / "file", "x");
  // Here the file is a parent in the path, which gives not_a_directory. Further down the file is
  // the last name itself, and only the failure is checked, not its code.
  const auto made = atomic_file::make_dirs(root / "file" / "below");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), std::errc::not_a_directory);
  EXPECT_FALSE(atomic_file::make_dirs(root / "file"));
}

TEST(RenameNoReplace, moves_into_a_free_name) {
  TempDir dir;
  write_file(dir / "key.json", "mine");
  ASSERT_TRUE(atomic_file::rename_no_replace(dir / "key.json", dir / "key-old.json"));
  EXPECT_FALSE(fs::exists(dir / "key.json"));
  EXPECT_EQ(read_file(dir / "key-old.json"), "mine");
}

TEST(RenameNoReplace, never_overwrites_a_file_or_a_link_and_leaves_both_as_they_were) {
  TempDir dir;
  write_file(dir / "key.json", "new");
  write_file(dir / "kept.json", "set aside earlier");
  // fs::exists follows links and reports this name as free, while a plain rename would replace the
  // link. The refusal has to come from the name being taken, not from its target existing.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Both rounds move the same key.json, so the first refusal must leave the source in place for
  // the second.
  for (const char* taken : {"kept.json", "dangling"}) {
    const auto moved = atomic_file::rename_no_replace(dir / "key.json", dir / taken);
    ASSERT_FALSE(moved) << taken;
    EXPECT_EQ(moved.error(), std::errc::file_exists) << taken;
    EXPECT_EQ(read_file(dir / "key.json"), "new") << taken;
  }
  EXPECT_EQ(read_file(dir / "kept.json"), "set aside earlier");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(WriteNew, creates_the_file_whole_with_its_mode_and_no_temporary) {
  TempDir dir;
  // As with the folders, a cleared umask means 0600 can come only from the mode passed in.
  const mode_t old_umask = ::umask(0);
  const auto written = atomic_file::write_new(dir / "shopkey.json", "{\"sk\":1}", 0600);
  ::umask(old_umask);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read_file(dir / "shopkey.json"), "{\"sk\":1}");
  EXPECT_EQ(mode_of(dir / "shopkey.json"), 0600u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WriteNew, refuses_a_name_that_is_taken_even_by_a_dangling_link_and_writes_nothing) {
  TempDir dir;
  write_file(dir / "taken", "theirs");
  fs::create_symlink(dir / "target-of-link", dir / "link");
  for (const char* name : {"taken", "link"}) {
    // An ordinary creating open would follow the dangling link and make its target, hence the
    // check on target-of-link below.
    const auto written = atomic_file::write_new(dir / name, "ours");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), std::errc::file_exists) << name;
  }
  EXPECT_EQ(read_file(dir / "taken"), "theirs");
  EXPECT_FALSE(fs::exists(dir / "target-of-link"));
  EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(WriteNewPieces, writes_each_piece_in_turn_and_never_over_a_taken_name) {
  TempDir dir;
  const auto written = atomic_file::write_new_pieces(dir / "claims.json", [](const atomic_file::Put& put) {
    put("{\"orders\": [");
    // An empty piece must add nothing and must not end the file.
    put("");
    // A different letter per piece makes a lost, repeated or swapped one show in the comparison:
    // 12 + 3 × 100000 + 2 = 300014 bytes.
    for (int i = 0; i < 3; ++i) put(std::string(100000, static_cast<char>('a' + i)));
    put("]}");
  });
  ASSERT_TRUE(written) << written.error().message();
  const std::string expected = "{\"orders\": [" + std::string(100000, 'a') + std::string(100000, 'b') +
                               std::string(100000, 'c') + "]}";
  EXPECT_EQ(read_file(dir / "claims.json"), expected);
  EXPECT_EQ(entries(dir.path()), 1u);

  const auto again = atomic_file::write_new_pieces(dir / "claims.json",
                                                   [](const atomic_file::Put& put) { put("other"); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "claims.json"), expected);
  EXPECT_EQ(entries(dir.path()), 1u) << "the second write's temporary is gone";
}

TEST(WriteNewPieces, a_maker_that_throws_halfway_leaves_neither_the_file_nor_its_temporary) {
  TempDir dir;
  // The throw comes after a first piece has been put. The exception must reach the caller
  // unchanged in type, and zero entries afterwards shows the cleanup also runs on that path.
  EXPECT_THROW((void)atomic_file::write_new_pieces(dir / "claims.json",
                                                   [](const atomic_file::Put& put) {
                                                     put("{\"orders\": [");
                                                     throw std::runtime_error("ran out");
                                                   }),
               std::runtime_error);
  EXPECT_EQ(entries(dir.path()), 0u);
}

}  // namespace
