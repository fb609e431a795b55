// What tells one state of a file from another without reading it, for readers
// that keep a parsed copy in memory and must notice a change made by anyone:
// this process, another one, or the owner's editor.
//
// A file replaced through a renamed sibling gets a new inode and change time;
// one edited in place keeps its inode but not its size or times. Times are to
// the nanosecond, so two writes in one second still differ, though two writes
// of the same size within one tick of the file system's clock may not: a
// reader that also writes the file keeps a generation of its own writes beside
// the stamp.
#pragma once

#include <cstdint>
#include <filesystem>

namespace file_stamp {

struct Stamp {
  int error = 0;  // errno of stat; ENOENT: the file is not there
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const Stamp&) const = default;
};

// The stamp of `file` now (following links).
Stamp of(const std::filesystem::path& file);

// Whether a copy read under this stamp may be kept: the file was there, or it
// plainly was not. Any other stat failure is read anew every time.
bool keepable(const Stamp& stamp);

}  // namespace file_stamp
