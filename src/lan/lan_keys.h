// The LAN key record ("keys.json"), the data-key envelopes that carry the
// shared data key to each device, and the per-device keys derived from it.
//
// Every admitted device shares one data key with the desk. The desk seals it
// to the device's public key (an ephemeral secp256k1 key agreement, HKDF-SHA256,
// XChaCha20-Poly1305) and signs the envelope with the store key; the same key
// agreement gives the session key, which never travels. From the data key and
// a device's session key both ends derive that device's seal key (its log
// chunks) and proof key (the desk's answers to it).
//
// Secret bytes live in zeroing holders (Secret32, lan_seal::DataKey) and every
// intermediate (ephemeral secret, shared point, wrap key, hex texts of keys) is
// overwritten on every path. Nothing here keeps state or takes a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "lan/lan_cert.h"
#include "lan/lan_seal.h"

namespace lan_keys {

inline constexpr std::string_view kSessionInfo = "SABLEWICK-LAN-SESSION-V1";
inline constexpr std::size_t kMaxSessions = 900;
inline constexpr std::size_t kMaxCertSigBytes = 200;

// N secret bytes, overwritten with zeros when the value goes away or is moved
// from. Copies are deep and wiped on their own.
template <std::size_t N>
struct SecretBytes {
  std::array<std::uint8_t, N> bytes{};

  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t, N> from) noexcept;
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::span<const std::uint8_t, N> span() const noexcept { return bytes; }
  bool all_zero() const noexcept;
  void wipe() noexcept;
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept { return a.bytes == b.bytes; }
};

using Secret32 = SecretBytes<32>;
extern template struct SecretBytes<32>;
extern template struct SecretBytes<33>;

// Fills the span with secure random bytes. The OS source is the one in use;
// tests pass their own to fix the ephemeral key and the nonces.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;
RandomSource os_random();

// ---- data key ----

// A fresh random data key of this generation: 1 for a store's first key, the
// current one plus 1 at a rotation. Fails with "data-key: version" (outside 1
// to 2^53 - 1) or "data-key: rng" (eight all-zero draws).
std::expected<lan_seal::DataKey, std::string> create_data_key(std::uint64_t key_version);
std::expected<lan_seal::DataKey, std::string> create_data_key_with(const RandomSource& random,
                                                                   std::uint64_t key_version);

// ---- envelope ----

// The data key sealed for one device, and the session key that falls out of it.
struct SealedKey {
  Json envelope;  // the signed "SABLEWICK-DEVICE-DATA-KEY-V1" document
  Secret32 session_key;
};

// Why sealing failed. Plans report every kind as one word ("seal").
struct SealFailure {
  enum class Kind {
    certificate,  // certificate shape or signature, or its device key unusable
    key,          // data key unusable, no ephemeral secret, agreement, AAD or encryption failed
    sign,         // lan_cert::sign_doc failed; `sign` says how
  };
  Kind kind;
  lan_cert::SignFailure sign = lan_cert::SignFailure::shape;
};

// Seals the data key for the device the certificate names, with the OS random
// source (or `random`). The certificate must pass the shape check and carry the
// store key's signature. The caller keeps the envelope and the session key in
// a new SessionEntry with the certificate's device id and "sig".
std::expected<SealedKey, SealFailure> seal_data_key_os(const lan_seal::DataKey& data_key, const Json& certificate,
                                                       std::string_view store_pub_key, const lan_cert::Signer& signer);
std::expected<SealedKey, SealFailure> seal_data_key_with(const RandomSource& random, const lan_seal::DataKey& data_key,
                                                         const Json& certificate, std::string_view store_pub_key,
                                                         const lan_cert::Signer& signer);

// What a device gets from opening its envelope.
struct OpenedKey {
  lan_seal::DataKey data_key;
  Secret32 session_key;
};

// The device's side: checks the envelope's store signature, agrees on the
// shared point with the device's secret and "eph", and decrypts "ct". Nothing
// for an envelope that is not whole, not signed by the store key, or not
// sealed for this secret.
std::optional<OpenedKey> open_data_key(const Json& envelope, std::span<const std::uint8_t, 32> device_secret,
                                       std::string_view store_pub_key);

// ---- key record ----

// What the desk keeps for one admitted device certificate.
struct SessionEntry {
  std::string device_id;
  std::string cert_sig;          // the "sig" of the certificate; 1 to 200 bytes
  std::optional<Json> envelope;  // the signed envelope made for that certificate
  Secret32 key;                  // the session key
};

// Why a record does not hold against the store key and its revocation list.
enum class KeyFault {
  list,             // "revocations" is not a valid list of this store
  meta,             // revocationSeq or revokedAtRotation differ from the list
  revoked_session,  // a session belongs to a revoked certificate
  envelope,         // an envelope is not whole, not this record's, or not signed
};

// Whether a candidate record may replace the one in force.
enum class Succession { accepted, rollback };

// "keys.json": the data key in force, one session per certificate that holds
// it, and the signed revocation list that key generation was made under.
// Copies are deep; plans change a copy of the record in force.
struct LanKeyRecord {
  lan_seal::DataKey data_key;
  std::map<std::string, SessionEntry> sessions;  // by certificate id, ascending bytes
  std::uint64_t revocation_seq = 0;
  std::vector<std::string> revoked_at_rotation;  // the list's ids, in its order
  Json revocations;                              // that list, exactly as signed

  // The strict reader: exactly the seven keys with "v" 2, at most 900
  // sessions, every id and key in lower-case hex, no all-zero key. No reason
  // is given for a refusal. The value holds the keys in hex: the caller wipes
  // it (secret::wipe) and the file's text once read.
  static std::optional<LanKeyRecord> parse(const Json& value);

  // The file's form: "v", "keyVersion", "dataKey", "sessions" (ascending),
  // "revocationSeq", "revokedAtRotation", "revocations". It holds the data key
  // and session keys in hex: wipe it (secret::wipe) once written.
  Json to_json() const;

  // The record against the store key and store id: the list must verify and
  // agree with revocationSeq and revokedAtRotation, no session may be revoked,
  // every envelope must be this record's and signed. On success, the list.
  std::expected<lan_cert::ListInfo, KeyFault> check(std::string_view store_pub_key, std::string_view store_id) const;

  // This record as a candidate against the record in force: a higher
  // keyVersion always; an equal one only with the same data key, every session
  // kept unchanged and revocationSeq not lower.
  Succession check_against(const LanKeyRecord& in_force) const;

  // SHA-256 of "SABLEWICK-LAN-KEYS-FP-V1", a zero byte and the canonical JSON of
  // to_json(); tells the request verifier when to rebuild.
  std::array<std::uint8_t, 32> digest() const;
};

// ---- helpers ----

// 32 bytes from a string of exactly 64 characters 0-9 a-f, not all zero.
std::optional<Secret32> hex32(const Json& value);

// The object has exactly these keys, no more.
bool keys_are(const Json& object, std::initializer_list<std::string_view> names);

// The public point times the secret, as a 33-byte compressed point (not hashed).
std::optional<SecretBytes<33>> ecdh_compressed(std::span<const std::uint8_t, 32> secret,
                                               std::span<const std::uint8_t, 33> public_key);

// HKDF-SHA256 of the shared point with salt eph || device and the data-key tag
// (wrap key) or "SABLEWICK-LAN-SESSION-V1" (session key); nothing only when
// the library fails.
std::optional<Secret32> wrap_key_of(std::span<const std::uint8_t, 33> shared, std::span<const std::uint8_t, 33> eph,
                     std::span<const std::uint8_t, 33> device_pub);
std::optional<Secret32> session_key_of(std::span<const std::uint8_t, 33> shared, std::span<const std::uint8_t, 33> eph,
                        std::span<const std::uint8_t, 33> device_pub);

// Lower-case hex SHA-256 of the canonical JSON of ["SABLEWICK-DEVICE-DATA-KEY-V1",
// storeId, keyVersion, data key hex]; the same for every device of the store.
std::expected<std::string, std::string> key_id_of(std::string_view store_id, const lan_seal::DataKey& data_key);

// ---- per-device keys ----

enum class KeyLabel { seal, proof };

// A device's two keys; both carry the data key's keyVersion and are wiped when
// the value goes away.
struct LanDerivedKeys {
  lan_seal::DataKey seal;
  lan_seal::DataKey proof;
};

// HKDF-SHA256 (salt = the session key, input = the data key, info = canonical
// ["SABLEWICK-LAN-KEY-V2", label, storeId, certId, keyVersion]). Fails with
// "lan-key: key" (version out of range, a key all zero) or "lan-key: bind"
// (an id not 64 characters 0-9 a-f).
std::expected<lan_seal::DataKey, std::string> derive_lan_key(const lan_seal::DataKey& data_key,
                                                             const Secret32& session_key, KeyLabel label,
                                                             std::string_view store_id, std::string_view cert_id);
std::expected<LanDerivedKeys, std::string> derive_lan_keys(const lan_seal::DataKey& data_key,
                                                           const Secret32& session_key, std::string_view store_id,
                                                           std::string_view cert_id);

// HKDF-SHA256 with a 32-byte output; nothing only when the library fails.
std::optional<Secret32> hkdf32(std::span<const std::uint8_t, 32> ikm, std::span<const std::uint8_t, 32> salt,
                std::span<const std::uint8_t> info);

}  // namespace lan_keys
