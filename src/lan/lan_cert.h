// Signed LAN documents and the checks on them: the Ravencoin signed-message
// signature over a document's canonical body, the device certificate that binds
// a device key to a role under the store key, and the revocation list that
// withdraws certificates and may only ever move forward.
//
// Every check here is a pure function of the values passed in and answers one
// reason word from the first step that fails; the words travel to devices and
// plans unchanged, so they are fixed (reason_word). The clock is always the
// caller's: `now` is Unix milliseconds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/core.h"
#include "common/json.h"

namespace lan_cert {

// ---- Document tags (part of the signed text, never stored in the document) ----

inline constexpr std::string_view kCertTag = "SABLEWICK-DEVICE-CERT-V1";
inline constexpr std::string_view kRevokeTag = "SABLEWICK-DEVICE-REVOKE-V1";
inline constexpr std::string_view kDataKeyTag = "SABLEWICK-DEVICE-DATA-KEY-V1";
inline constexpr std::string_view kRequestTag = "SABLEWICK-LAN-REQ-V2";

// ---- Limits ----

inline constexpr std::size_t kCertMaxBytes = 4'096;
inline constexpr std::size_t kListMaxBytes = 65'536;
inline constexpr std::size_t kMaxRevoked = 900;
inline constexpr std::size_t kMaxSigBytes = 200;
inline constexpr std::int64_t kMaxTime = 253'402'300'799'000;  // 9999-12-31 23:59:59 UTC
inline constexpr std::int64_t kMinClock = 1'000'000'000'000;   // a clock below this counts in seconds
inline constexpr std::int64_t kSkewMs = 30'000;
inline constexpr std::int64_t kListLifeMs = 86'400'000;
inline constexpr std::int64_t kMaxCertLifeMs = 2'592'000'000;  // 30 days

// ---- Signed messages ----

// SHA-256 of SHA-256 of 0x16 "Dirad Signed Message:\n", the text's length as a
// compact size, and the text.
std::array<std::uint8_t, 32> message_hash(std::span<const std::uint8_t> text);
std::array<std::uint8_t, 32> message_hash(std::string_view text);

// Hex SHA-256 of the canonical text of the object without "sig"; nothing when
// `doc` is not an object or the body has no canonical text.
std::optional<std::string> body_hash(const Json& doc);

// Signs a 32-byte digest with one secret key: ECDSA over secp256k1 with RFC 6979
// nonces, answered in the 64-byte compact form (r then s, big-endian), or a
// failure. It is called once per signing, on the signing thread.
using Digest = std::array<std::uint8_t, 32>;
using CompactSig = std::array<std::uint8_t, 64>;
using Signer = std::function<std::expected<CompactSig, std::string>(const Digest& digest)>;

enum class SignFailure {
  shape,         // not an object, no canonical body, or the signer key is not a public key text
  signer,        // the signer failed or gave 64 bytes that are no signature
  key_mismatch,  // the signature does not recover to the signer key
  self_check,    // the signed document does not verify
};

std::string_view sign_failure_word(SignFailure failure);

// The document with "sig" (replaced when present, always the last key) holding
// the signature of tag, "\n", "sha256:", body hash by the key `signer_pub_key`
// names (the store key for certificates, lists and envelopes, a device key for
// requests). Low-S; the result is verified before it is answered.
std::expected<Json, SignFailure> sign_doc(std::string_view tag, const Json& doc, std::string_view signer_pub_key,
                                          const Signer& signer);

// Whether the document's "sig" is a canonical signature of its body under the
// tag by exactly this public key text.
bool signed_by(std::string_view tag, const Json& doc, std::string_view expected_pub_key);

// ---- Field tests ----

// `value` itself when it is an object whose canonical text exists and has at
// most `max_bytes` bytes; null otherwise. Points into `value`.
const Json* read_doc(const Json& value, std::size_t max_bytes);

// 66 lower-case hex characters, "02" or "03" first, a point of secp256k1.
bool is_public_key(std::string_view text);

// A JSON string of 64 characters 0-9 a-f.
bool is_sha(const Json& value);
// The same test on a text.
bool is_sha_text(std::string_view text);

// The integer when `value` is a JSON integer that fits signed 64 bits with
// low <= value <= high; floats never pass.
std::optional<std::int64_t> int_in(const Json& value, std::int64_t low, std::int64_t high);

// A time value: int_in(value, 1, kMaxTime).
std::optional<std::int64_t> time(const Json& value);

// ---- Reasons ----

// Why a certificate or a revocation list was not accepted.
enum class CertReason {
  shape,
  signature,
  other_store,
  bad_clock,
  not_yet,
  expired,
  scope,
  revoked,
  no_revocation_list,
  stale_revocation_list,
  rollback,
  shrunk,
};

// The protocol word of a reason ("shape", "other-store", ...).
std::string_view reason_word(CertReason reason);

// ---- Device certificates ----

// The role's scopes in issuing order, or nothing for an unknown role.
std::optional<std::vector<std::string>> role_scopes(std::string_view role);

// Hex SHA-256 of the canonical text of ["SABLEWICK-DEVICE-CERT-V1", storeId, serial].
std::string device_cert_id(std::string_view store_id, std::uint64_t serial);

// A certificate that passed its checks; owns its values.
struct VerifiedCert {
  std::string store_id;
  std::string device_id;
  std::string device_pub_key;
  std::string cert_id;
  std::vector<std::string> scopes;
  std::uint64_t serial = 0;
};

// A certificate that passed the shape check, with its document and the times
// the later checks need.
struct ShapedCert {
  VerifiedCert cert;
  Json doc;
  std::int64_t issued_at = 0;
  std::int64_t not_after = 0;
};

// The shape check (never the signature itself): exactly the nine body keys,
// plus "sig" when `signature_required`, each by its rule.
std::optional<ShapedCert> validate_cert_with(const Json& doc, bool signature_required);

struct CheckedCert {
  VerifiedCert cert;
  std::int64_t not_after = 0;
};

// The certificate alone: clock, shape, store signature, dates, scopes. With
// required scopes, one held is enough.
std::expected<CheckedCert, CertReason> verify_cert_body(const Json& doc, std::string_view store_pub_key,
                                                        std::int64_t now,
                                                        std::span<const std::string> required_scopes);

// ---- Revocation lists ----

// The checked form of a list.
struct ListInfo {
  std::vector<std::string> revoked;
  std::int64_t seq = 0;
  std::int64_t issued_at = 0;
  std::int64_t pruned_before = 0;
};

// The list's shape, store id and store signature; never the clock.
std::expected<ListInfo, CertReason> verify_revocation_list(const Json& list, std::string_view store_pub_key,
                                                           std::string_view store_id);

// The certificate against a list document; JSON null stands for no list.
std::expected<VerifiedCert, CertReason> verify_device_cert(const Json& doc, std::string_view store_pub_key,
                                                           std::int64_t now, const Json& list,
                                                           std::span<const std::string> required_scopes);

// What checking a list once for many requests gave: nothing when there was no
// list, else its ListInfo or the reason it failed.
using ListOutcome = std::optional<std::expected<ListInfo, CertReason>>;

// The certificate against an already checked list of the store `store_id`.
std::expected<VerifiedCert, CertReason> verify_device_cert_prechecked(const Json& doc,
                                                                      std::string_view store_pub_key,
                                                                      std::int64_t now, const ListOutcome& list,
                                                                      std::string_view store_id,
                                                                      std::span<const std::string> required_scopes);

// The offered list is to replace the held one.
struct ListAccepted {
  ListInfo info;
  Json doc;
};
// The held list stays in force: the offered one is not newer.
struct ListKept {};

using ListAcceptance = std::variant<ListAccepted, ListKept, CertReason>;

// Whether `offered` replaces `held` (JSON null for none): a valid list of the
// store with a higher seq that does not go back in time, in its prune mark, or
// drop ids without raising that mark.
ListAcceptance accept_revocation_list(const Json& held, const Json& offered, std::string_view store_pub_key,
                                      std::string_view store_id);

}  // namespace lan_cert
