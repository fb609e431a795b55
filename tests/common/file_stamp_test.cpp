// Telling a kept copy of a file from a changed file: by the stamp alone once
// it can be trusted, by the bytes until then.
#include "common/file_stamp.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "support/file_change.h"
#include "support/testing.h"

namespace file_stamp_test {
namespace {

namespace fs = std::filesystem;
using testing_support::FileClock;
using testing_support::read_file;
using testing_support::wait_past_last_change;
using testing_support::TempDir;
using testing_support::write_file;

// What another program does to the file.
struct Change {
  const char* what;
  void (*apply)(const fs::path& file);
  int error;          // what a look then finds: 0, or the errno
  std::string after;  // and the file's bytes
};

void renamed_over(const fs::path& file) {
  write_file(file.string() + ".new", "xyz");
  fs::rename(file.string() + ".new", file);
}

void rewritten_in_place_with_its_times_set_back(const fs::path& file) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out << "xyz";
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

void appended_to(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << "d";
}

void removed(const fs::path& file) { fs::remove(file); }

void left_alone(const fs::path&) {}

const Change kChanges[] = {
    {"renamed over", renamed_over, 0, "xyz"},
    {"rewritten in place, same length, times set back", rewritten_in_place_with_its_times_set_back, 0, "xyz"},
    {"appended to", appended_to, 0, "abcd"},
    {"removed", removed, ENOENT, ""},
    {"left alone", left_alone, 0, "abc"},
};

TEST(FileStamp, a_kept_copy_stands_only_while_the_file_is_unchanged) {
  // Just written, the stamp proves nothing and the bytes are compared; a
  // minute later, the stamp alone tells.
  for (const std::int64_t ahead : {-FileClock::kMinute, FileClock::kMinute}) {
    for (const Change& c : kChanges) {
      SCOPED_TRACE(std::string(c.what) + (ahead > 0 ? ", stamp settled" : ", stamp fresh"));
      TempDir dir;
      const fs::path file = dir / "store.json";
      write_file(file, "abc");
      const FileClock clock(ahead);
      int reads = 0;
      const file_stamp::ReadFn read = [&reads](const fs::path& f, std::string* out) {
        ++reads;
        return file_ops::system().read(f, out);
      };
      file_stamp::Kept kept;
      auto first = kept.look(file, read);
      ASSERT_EQ(first.error, 0);
      EXPECT_FALSE(first.same);
      EXPECT_EQ(first.text, "abc");
      kept.keep(file, first.stamp, first.text);

      wait_past_last_change(file);
      c.apply(file);
      reads = 0;
      const auto second = kept.look(file, read);
      EXPECT_EQ(second.error, c.error);
      EXPECT_EQ(second.same, c.error == 0 && c.after == "abc");
      if (!second.same && c.error == 0) {
        EXPECT_EQ(second.text, c.after);
      }
      if (c.apply == left_alone) {
        EXPECT_EQ(reads, ahead > 0 ? 0 : 1);
      }
    }
  }
}

TEST(FileStamp, bytes_kept_after_a_write_are_checked_until_the_stamp_settles) {
  TempDir dir;
  const fs::path file = dir / "store.json";
  const FileClock clock(-FileClock::kMinute);
  write_file(file, "new");
  file_stamp::Kept kept;
  kept.keep(file, file_stamp::of(file), "new");
  int reads = 0;
  const file_stamp::ReadFn read = [&reads](const fs::path& f, std::string* out) {
    ++reads;
    return file_ops::system().read(f, out);
  };
  EXPECT_TRUE(kept.look(file, read).same);
  EXPECT_EQ(reads, 1);
  // Another program wrote the same length in the same clock tick.
  write_file(file, "NEW");
  const auto changed = kept.look(file, read);
  EXPECT_FALSE(changed.same);
  EXPECT_EQ(changed.text, "NEW");
  EXPECT_EQ(read_file(file), "NEW");
}

// What this process wrote and renamed into place is trusted at once while
// that file is still the one there; anything else put there is seen.
TEST(FileStamp, a_file_of_ones_own_is_trusted_while_it_is_still_there) {
  const FileClock clock(-FileClock::kMinute);
  const struct {
    const char* what;
    bool replaced_before_kept;  // another file was renamed over ours before it was kept
    bool replaced_after_kept;
    int reads;                  // of the look after keeping
    std::string seen;
  } cases[] = {
      {"left alone", false, false, 0, "ours"},
      {"replaced after it was kept", false, true, 1, "them"},
      {"replaced before it was kept", true, false, 1, "them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "store.json";
    write_file(dir / "store.json.tmp", "ours");
    const ino_t ours = file_stamp::of(dir / "store.json.tmp")->ino;
    fs::rename(dir / "store.json.tmp", file);
    const auto theirs = [&] {
      write_file(dir / "their.tmp", "them");
      fs::rename(dir / "their.tmp", file);
    };
    if (c.replaced_before_kept) theirs();
    file_stamp::Kept kept;
    kept.keep_own(file, ours, "ours");
    if (c.replaced_after_kept) theirs();
    int reads = 0;
    const auto look = kept.look(file, [&reads](const fs::path& f, std::string* out) {
      ++reads;
      return file_ops::system().read(f, out);
    });
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(look.same, c.seen == "ours");
    if (!look.same) {
      EXPECT_EQ(look.text, c.seen);
    }
  }
}

}  // namespace
}  // namespace file_stamp_test
