// Careful file helpers of restoring: regular files opened without following
// links and re-identified by device and inode, whole-file digests, and the
// unpacking of a backup archive that is treated as hostile input.
//
// Everything restore reads or replaces goes through an OpenFile: once a file
// is open, the path may be swapped for another file or a link, and what is
// hashed, unlocked and unpacked is still the file that was checked.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/core.h"

namespace file_ops {
class Ops;
}

namespace recover::restore_files {

// An open read-only descriptor, closed when dropped. Move only.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) noexcept : fd_(fd) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() noexcept;

 private:
  int fd_ = -1;
};

using Digest = std::array<std::uint8_t, 32>;

// Limits of an archive that is unpacked.
inline constexpr std::size_t kMaxEntries = 1024;                  // folders included
inline constexpr std::uint64_t kMaxTotal = 4'294'967'296ULL;      // declared sizes of the files, 4 GiB accepted

// A restored JSON file nested deeper than any shop file is refused: the
// parsers that read it later recurse that deep.
inline constexpr int kMaxJsonNesting = 512;

inline constexpr std::string_view kNotRegular = "일반 파일만 되돌릴 수 있습니다. 다른 백업을 골라 주세요.";
inline constexpr std::string_view kChanged = "파일이 바뀌었습니다. 백업을 다시 골라 주세요.";
inline constexpr std::string_view kNotBackup = "이 파일은 세이블윅 백업이 아닙니다.";
inline constexpr std::string_view kTooManyEntries = "백업 항목이 너무 많습니다. 다른 백업을 골라 주세요.";
inline constexpr std::string_view kSizeUnknown = "백업 크기를 확인하지 못했습니다.";
inline constexpr std::string_view kTooLarge = "백업 크기가 4 GB를 넘습니다. 필요한 파일만 있는 백업을 골라 주세요.";
inline constexpr std::string_view kSizeMismatch = "백업 파일 크기가 맞지 않습니다. 다른 백업을 골라 주세요.";
inline constexpr std::string_view kNotPlainEntry = "백업에 일반 파일이 아닌 항목이 있습니다. 다른 백업을 골라 주세요.";
inline constexpr std::string_view kBadPath = "백업 경로가 올바르지 않습니다. 다른 백업을 골라 주세요.";
inline constexpr std::string_view kTwinNames = "백업에 같은 이름의 파일이 둘 있습니다. 다른 백업을 골라 주세요.";

// Opens the regular file `path` names, read-only, without following a link
// and without blocking on a pipe put in its place, and proves by device and
// inode that the open file is the one the path names now. The error is a
// sentence for the owner (or the system's text).
Result<OpenFile> regular_file(const std::filesystem::path& path);

// SHA-256 of the whole open file, read from its start in 64 KiB pieces
// whatever its position was before.
std::expected<Digest, std::error_code> hash(const OpenFile& file);

// The file name an archive entry may be unpacked as: the last component of
// its name read as a relative path with "/" and "\" both separators. Nothing
// for a NUL byte, a root or drive prefix, ".." climbing above the top, or a
// name without a last component ("a/..", ".").
std::optional<std::string> entry_file_name(std::string_view entry_name);

// What unpacking found of one file as it wrote it: the SHA-256 of the bytes
// written and, for a file it was asked to check, whether they read as one
// JSON value of any kind nested at most kMaxJsonNesting deep (nothing when
// not asked).
struct Unpacked {
  Digest digest{};
  std::optional<bool> json;
};

class ReaderThread;

// Asked of an unpacking by a restore: the names of the files to check as
// JSON while they are written, so they need not be read again for it, and
// readers of named files, each given the file's bytes as they are written
// (on a thread of its own; it need not read to the end). Unpacking waits
// for the checks and readers before answering, but for those of the files
// named in `read_on`; the files with readers are written first. Answered: every file written,
// by name, and the checks and readers of `read_on` still reading the file
// written whole. Each of those is waited for by wait_reader (a file's check
// has answered into `files` only then), or when the report is dropped (then
// cut short).
struct UnpackReport {
  std::set<std::string> check_json;
  std::map<std::string, std::function<void(std::streambuf&)>> readers;
  std::set<std::string> read_on;
  std::map<std::string, Unpacked> files;
  std::map<std::string, std::vector<std::shared_ptr<ReaderThread>>> reading;
};

// Waits for the check and reader of `name` left reading by the unpacking,
// if there are any.
void wait_reader(const UnpackReport& report, const std::string& name);

// Unpacks the zip archive into the existing folder `destination`, flattened
// to file names, each written as a new 0600 file (not flushed: a scratch
// copy that a power cut may lose with its folder). The limits
// above hold; a refusal is one sentence (or the reader's or system's text).
// Files written before a refusal stay: callers unpack into a scratch folder
// they remove whole.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);

// The same for an archive already open (regular_file): the descriptor is
// read with positioned reads, so its offset is left alone.
Result<void> extract_archive(const OpenFile& archive, const std::filesystem::path& destination);

// The same, filling `report` (when given) as each file is written.
Result<void> extract_archive(const OpenFile& archive, const std::filesystem::path& destination,
                             UnpackReport* report);

// Puts in the file calls regular_file makes (nullptr: the system's again), so
// a test can swap the file between its checks; answers the one replaced.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace recover::restore_files
