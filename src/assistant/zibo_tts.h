// The voice model's files, read by the page in pieces once they are complete.
//
// The page cannot open files itself: it asks zibo_tts_status whether the
// downloaded pack is whole, then reads each model file by its key with
// zibo_tts_read, which answers raw bytes (at most 32 MiB a call). The table
// below fixes which files a pack holds; the download (zibo_voice_pack) asks
// complete_root() before it fetches anything.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_tts {

// One file of the pack: the key the page names it by, its path below a root
// and its exact length.
struct File {
  std::string_view key;
  std::string_view path;
  std::uint64_t size = 0;
};

// The eight files, in table order. The sizes are a build input (they come
// from the pack's description, see zibo_voice_pack::manifest_text).
const std::array<File, 8>& FILES();

// Test seam: other sizes for the eight rows, in table order (nullopt: the
// built-in ones again). Not for use while reads run.
void set_sizes_for_tests(std::optional<std::array<std::uint64_t, 8>> sizes);

// The longest piece one read answers.
inline constexpr std::uint64_t kMaxRead = 33'554'432;

// The folder "zibo-voice" of the data folder.
std::filesystem::path downloaded_root();
// That folder as the only entry.
std::vector<std::filesystem::path> roots();
// The resource folder joined with "zibo-voice", then with "resources" and
// "zibo-voice"; empty when the resource folder is unknown. They hold only the
// licence and the pack's description.
std::vector<std::filesystem::path> bundled_roots();
// The program's resource folder: SABLEWICK_RESOURCE_DIR when set, else the
// folder of the running program; none when neither can be told.
std::optional<std::filesystem::path> resource_dir();

// The keys, in table order, whose file below `folder` is missing, not a
// regular file, or of another length. Lengths only; contents are not read.
std::vector<std::string> missing_in(const std::filesystem::path& folder);

// The downloaded root when missing_in finds it complete and, for each file,
// the record the download left after checking its digest still matches the
// file's size and change time (zibo_voice_pack::record_matches). A file
// changed behind our back makes the pack incomplete, so it is fetched again.
std::optional<std::filesystem::path> complete_root();

// Whether "LICENSE" below the folder is a regular file of the table's size.
bool license_ok(const std::filesystem::path& folder);

// Bytes [offset, offset + len) of the key's file below `folder`, cut at the
// end of the file; or one of "key", "range", "open", "seek", "read".
// Blocking: callers run it on the blocking pool.
std::expected<std::vector<std::uint8_t>, std::string> read_range(const std::filesystem::path& folder,
                                                                 std::string_view key, std::uint64_t offset,
                                                                 std::uint64_t len);

// {ok: true, sizes: [[key, size] x 8]} or {ok: false, missing: [...]}.
Json status();

// Registers zibo_tts_status and zibo_tts_read.
void register_commands(lib::Table& table);

}  // namespace zibo_tts
