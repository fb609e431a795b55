// Finding this program's backups lying at the usual places (documents,
// desktop, cloud folders, drives): zip archives, plain or locked, and folder
// generations, under the current names and those of the old one-word name.
// The finder only looks: it never writes, moves or deletes anything.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"

namespace backup_find {

// One place to search: the label the owner reads ("바탕화면") and its folder,
// as backup::backup_places gives them.
using Place = std::pair<std::string, std::filesystem::path>;

// Whether a generation folder's contents agree with its ".backup-complete.json".
using CompleteCheck = std::function<bool(const std::filesystem::path&)>;

// One pass over a file.
struct Digest {
  std::string sha256;                   // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;               // bytes read
  std::array<unsigned char, 8> head{};  // the first 8 bytes; zeros past a short file's end
};

// {"items", "rejected"}: the restorable backups at the places (searched in
// the order given, each folder once per call) joined with `known` (items
// already at hand, such as this computer's own generations), newest first
// and without duplicates, and the candidates turned down with the reason.
// Never fails.
Json find(const std::vector<Place>& places, const CompleteCheck& complete, Json known = Json::array());

// The file's digest in 64 KiB reads; nothing when it cannot be opened or a
// read fails.
std::optional<Digest> digest(const std::filesystem::path& file);
// The same from an open descriptor, read from its start whatever its offset
// (for a caller that must hash the very file it opened).
std::optional<Digest> digest_fd(int fd);

// Appends {"path", "place", "why"} to `rejects`.
void reject(Json& rejects, std::string_view path, std::string_view place, std::string_view why);

}  // namespace backup_find
