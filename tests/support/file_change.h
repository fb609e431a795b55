// A store's file changed by another program, and the file clock a store
// judges its kept copies by. Header only.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/file_stamp.h"
#include "support/testing.h"

namespace testing_support {

// Waits until the kernel's clock for file times has passed the file's last
// change, so that a change made now gets other times.
inline void wait_past_last_change(const std::filesystem::path& file) {
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const auto last = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec > last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The file clock a minute off while it lives: behind, no stamp settles and
// every use compares the bytes; ahead, the stamp alone tells.
class FileClock {
 public:
  static constexpr std::int64_t kMinute = 60'000'000'000;
  explicit FileClock(std::int64_t ahead_ns) {
    file_stamp::use_clock([ahead_ns] {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + ahead_ns;
    });
  }
  ~FileClock() { file_stamp::use_clock(nullptr); }
  FileClock(const FileClock&) = delete;
  FileClock& operator=(const FileClock&) = delete;
};

// How another program puts a file in place.
enum class Swap {
  restored_over,   // a new file renamed over it, as a restore from a backup
  edited_in_place  // the same length written into the same file, its modification time set back
};

inline const char* swap_name(Swap how) {
  return how == Swap::restored_over ? "restored over" : "edited in place";
}

inline void swap_in(const std::filesystem::path& file, const std::string& text, Swap how) {
  wait_past_last_change(file);
  if (how == Swap::restored_over) {
    write_file(file.string() + ".restore", text);
    std::filesystem::rename(file.string() + ".restore", file);
    return;
  }
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(text.size(), static_cast<std::size_t>(before.st_size));
  {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out << text;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

}  // namespace testing_support
