// The replay memory of the sealed request channel and its file
// "shop-seal-replay.json": every admitted request nonce with the Unix second it
// was admitted, grouped by the role token whose share it took, saved after each
// admission so a restart inside the replay window still refuses a resent
// envelope and every token's share stays as full as it was.
//
// The file is one compact JSON object. A nonce key with a whole number is a
// nonce of no known token (all a file written before any grouping holds); a
// token's share name (shopseal::share_key: the role, "-" and 16 hex digits)
// with an object holds that token's nonces in the same form. A role name
// alone (1 to 16 lower-case letters) with an object is the grouping by role
// of an older file, read as it stands. So every older file still reads.
//
// A damaged file is never overwritten and never silently forgotten: it is
// moved aside as "shop-seal-replay.json.damaged-<unix>", reported on standard
// error, and the memory becomes the single entry "storage-error" stamped with
// the load time, which refuses sealed requests for one replay window (any
// nonce admitted before the damage is then too old to replay) and then gives
// way to an empty memory. When the file cannot even be moved aside, the entry
// carries the largest time and blocks until the file is mended by hand.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace server {

inline constexpr std::string_view kSealReplayFile = "shop-seal-replay.json";
// The marker entry of a damaged file.
inline constexpr std::string_view kSealStorageError = "storage-error";
// Beyond either bound a reader treats the file as damaged; the entries are
// counted over all groups.
inline constexpr std::size_t kSealReplayMaxBytes = 300000;
inline constexpr std::size_t kSealReplayMaxEntries = 4096;
// How long an admitted nonce is remembered, in seconds.
inline constexpr std::int64_t kSealReplayWindow = 600;

// Share name → (nonce text → the Unix second it was admitted); the group ""
// holds the nonces of no known token and the "storage-error" marker. No group
// is empty.
using SealSeen = std::map<std::string, std::map<std::string, std::int64_t>>;

// The memory to start with, from the file in `dir`: empty when the file is
// missing; the entries no more than 600 s older than `now`, each in its group;
// on damage the "storage-error" entry described above, in the group "". A
// nonce in two groups is damage. Never fails.
SealSeen load_seal_seen(const std::filesystem::path& dir, std::int64_t now);

// Writes the whole memory as compact JSON through the private-file writer.
std::expected<void, std::error_code> save_seal_seen(const std::filesystem::path& dir, const SealSeen& seen);

// Whether a damaged file still blocks sealed requests at `now`. Once the
// window after the damage has passed, the marker is dropped and the memory
// starts empty.
bool seal_storage_blocked(SealSeen& seen, std::int64_t now);

}  // namespace server
