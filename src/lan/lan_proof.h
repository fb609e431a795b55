// The byte-exact ground of LAN sync: the strict reader every LAN route and file
// reader uses for outside bytes, the canonical JSON text every signature, id,
// keyed hash and derivation of LAN sync is computed over, and the proofs that
// authenticate the desk's push and pull answers to one device.
//
// The devices are separate programs: they must reach the same bytes from the
// same value, so the canonical text is our own writer (sorted keys by UTF-8
// bytes, no whitespace, integers of magnitude at most 2^53 - 1, no floats),
// never a JSON library's dump. The reader refuses what would let two readers
// disagree about one text: duplicate keys, floats posing as integers, and texts
// too large or too deep to hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"

namespace lan_proof {

// ---- Strict reader ----

// Nesting deep enough for every LAN document and request; each level is an
// array or object.
inline constexpr std::size_t kStrictMaxDepth = 32;

enum class StrictError {
  too_large,      // more bytes than the caller allows
  too_deep,       // arrays and objects nest deeper than allowed
  duplicate_key,  // one object names a key twice
  not_json,       // not one JSON text (syntax, bad UTF-8, trailing bytes, a byte order mark)
};

// A short stable word for a refusal, for diagnostics and tests.
std::string_view strict_error_word(StrictError error);

// The JSON value of exactly one text of at most `max_bytes` bytes. Numbers
// written with a fraction or an exponent are floats, all others integers
// (signed, or unsigned above the signed range); an integer too large for 64
// bits reads as a float, which the canonical text then refuses. Never throws.
std::expected<Json, StrictError> parse_strict(std::string_view bytes, std::size_t max_bytes,
                                              std::size_t max_depth = kStrictMaxDepth);

// ---- Canonical JSON ----

// The one error of the canonical text.
inline constexpr std::string_view kCanonical = "canonical";

// The largest integer magnitude the canonical text holds (2^53 - 1), so that a
// device reading numbers as doubles reads them exactly.
inline constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

// Appends the canonical text of `value` to `out`. On failure `out` may hold a
// partial text; the caller discards it.
std::expected<void, std::string> canonical(const Json& value, std::string& out);

// The canonical text of `value`, or kCanonical.
std::expected<std::string, std::string> canonical_string(const Json& value);

// ---- Request proofs ----

// The proof key of one device, as raw bytes (its keyVersion travels apart).
using ProofKey = std::span<const std::uint8_t, 32>;

// What a proof binds besides the keyVersion: the requesting device's
// certificate, as its store id, certificate id and device id.
struct ProofBinding {
  std::string store_id;
  std::string cert_id;
  std::string device_id;
};

inline constexpr std::string_view kBadNonce = "bad-nonce";

// Exactly 32 characters 0-9 a-f (upper case refused).
bool is_lan_nonce(std::string_view text);

// HMAC-SHA256 under `key` of the canonical text of
// ["SABLEWICK-LAN-PROOF-V2", direction, keyVersion, storeId, certId, deviceId,
// nonce, further...], as 64 lower-case hex characters. `further` must be a JSON
// array; its elements follow the nonce in order. Fails with kBadNonce (checked
// before anything is hashed) or kCanonical.
std::expected<std::string, std::string> mac(ProofKey key, std::string_view direction, std::uint64_t key_version,
                                            const ProofBinding& binding, std::string_view nonce,
                                            const Json& further);

// The proof of a push answer: further values chunk id and entry count.
std::expected<std::string, std::string> push_proof_v2(ProofKey key, std::uint64_t key_version,
                                                      const ProofBinding& binding, std::string_view nonce,
                                                      std::string_view chunk_id, std::uint64_t entry_count);

// The proof of a pull answer: further values cursor, next cursor, more, the
// chunk id (null without one) and the hex SHA-256 of the sealed chunk's
// canonical text (null without one, or when it is JSON null).
std::expected<std::string, std::string> pull_proof_v2(ProofKey key, std::uint64_t key_version,
                                                      const ProofBinding& binding, std::string_view nonce,
                                                      std::uint64_t cursor, std::uint64_t next_cursor, bool more,
                                                      const std::optional<std::string>& chunk_id,
                                                      const std::optional<Json>& sealed_chunk);

}  // namespace lan_proof
