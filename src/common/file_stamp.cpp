#include "common/file_stamp.h"

#include <cerrno>

#include <sys/stat.h>

namespace file_stamp {

Stamp of(const std::filesystem::path& file) {
  struct stat st {};
  Stamp out;
  if (::stat(file.c_str(), &st) != 0) {
    out.error = errno;
    return out;
  }
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return out;
}

bool keepable(const Stamp& stamp) {
  return stamp.error == 0 || stamp.error == ENOENT;
}

}  // namespace file_stamp
