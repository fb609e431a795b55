// The LAN data key and the sealed log chunks that carry the shop's shared log
// between the desk and one device.
//
// A chunk is up to 50 log entries, sealed with XChaCha20-Poly1305 under the
// seal key of the device at the other end. Its associated data binds it to the
// store, the device's certificate and device id, the direction, the chunk id,
// its position and the key generation, so a chunk lifted from one exchange
// fails authentication in any other. Nothing here keeps state; the caller
// brings key, header and nonce.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace lan_seal {

// The largest key generation a JSON integer carries exactly (2^53 - 1).
inline constexpr std::uint64_t kMaxKeyVersion = 9007199254740991ULL;

// A 32-byte symmetric key with its generation: the LAN data key, and the seal
// and proof keys derived from it. The bytes are overwritten with zeros when the
// value goes away or is moved from; copies are deep and wiped on their own.
struct DataKey {
  std::array<std::uint8_t, 32> key{};
  std::uint64_t key_version = 0;

  DataKey() = default;
  DataKey(std::span<const std::uint8_t, 32> bytes, std::uint64_t version) noexcept;
  DataKey(const DataKey&) = default;
  DataKey& operator=(const DataKey&) = default;
  DataKey(DataKey&& other) noexcept;
  DataKey& operator=(DataKey&& other) noexcept;
  ~DataKey();

  bool all_zero() const noexcept;
  // A key the LAN may use: a version within 1 to 2^53 - 1 and not all zero.
  bool usable() const noexcept;
  // Overwrites the bytes with zeros now.
  void wipe() noexcept;
  friend bool operator==(const DataKey& a, const DataKey& b) noexcept;
};

// ---- limits of a chunk ----

inline constexpr std::size_t kMaxChunkEntries = 50;
inline constexpr std::size_t kMaxPlainBytes = 65536;
inline constexpr std::size_t kMaxCtChars = 87483;
inline constexpr std::size_t kNonceBytes = 24;
// How deep the plain text of an opened chunk may nest; the entry array is the
// first level. A store that keeps entries inside lines of its own must read
// those lines at least this deep plus its own levels.
inline constexpr std::size_t kChunkMaxDepth = 32;

inline constexpr const char* kPush = "push";
inline constexpr const char* kPull = "pull";

// What both ends know of a chunk without it being sent inside. The
// certificate is always the one of the device at the other end.
struct ChunkHeader {
  std::string store_id;
  std::string cert_id;
  std::string device_id;
  std::string direction;  // kPush or kPull
  std::string chunk_id;
  std::uint64_t position = 0;  // 0 for a pushed chunk; the pull's cursor
};

// Why a chunk could not be sealed or opened. malformed and too_large carry a
// short word; key_version and authentication none.
struct ChunkError {
  enum class Kind {
    malformed,       // "sealed", "plain", "entries", "seal", "aad"
    key_version,      // the chunk's keyVersion is not the seal key's
    authentication,  // "ct" is not canonical Base64, or it does not decrypt
    too_large,        // "chunk-size" (over 50 entries), "chunk-bytes" (over 65,536 bytes)
  };
  Kind kind;
  std::string word;
  bool operator==(const ChunkError&) const = default;
};

// Seals the entries (kept as given, compact JSON, not canonical) for the
// header: {"v": 1, "keyVersion", "nonce" (hex), "ct" (Base64 of ciphertext and
// tag)}. The caller draws a fresh nonce for every chunk.
std::expected<Json, ChunkError> seal_chunk(std::span<const Json> entries, const DataKey& seal_key,
                                           const ChunkHeader& header,
                                           std::span<const std::uint8_t, kNonceBytes> nonce);

// The entries of a sealed chunk, each a log entry (is_log_entry), in order.
std::expected<std::vector<Json>, ChunkError> open_chunk(const Json& sealed, const DataKey& seal_key,
                                                        const ChunkHeader& header);

// The id of a pushed chunk: lower-case hex SHA-256 of the canonical JSON of
// ["SABLEWICK-LAN-CHUNK-V1", device id, entries]. Nothing when the entries have
// no canonical form (a float or an integer beyond 2^53 - 1 anywhere): such
// lists would all share the digest of no bytes, so the first would shadow the
// rest as duplicates. The push route refuses that case as a malformed chunk
// (400 "bad-sealed"); open_chunk never returns such entries, since
// is_log_entry refuses them, so after a successful open it cannot happen.
std::optional<std::string> chunk_id_of(std::string_view device_id, std::span<const Json> entries);

// The associated data of a chunk: canonical JSON of ["SABLEWICK-LAN-CHUNK-V1",
// storeId, certId, deviceId, direction, chunkId, position, keyVersion];
// malformed "aad" when that has no canonical form.
std::expected<std::vector<std::uint8_t>, ChunkError> aad_of(const ChunkHeader& header, std::uint64_t key_version);

// A log entry: exactly "id", "kind", "origin", "seq", "ts" and "data"; "id" and
// "origin" 16 to 64 characters 0-9 a-f; "seq" and "ts" integers 0 to 2^53 - 1;
// "kind" 1 to 32 UTF-16 code units. The entry must also have a canonical form
// (no float or oversized integer inside "data"), so its chunk has an id of its
// own (see chunk_id_of).
bool is_log_entry(const Json& value);

}  // namespace lan_seal
