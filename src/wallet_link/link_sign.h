// What the desk and a linked phone wallet trust each other by: Schnorr
// signatures over small JSON bodies, and the ids and codes derived with the
// same digest.
//
// The phone computes every digest, id and code here on its own side, so each
// byte of the digested text is protocol: the canonical text is our own writer
// (keys sorted by UTF-8 bytes, no whitespace, integers of magnitude at most
// 2^53 - 1, no floats, strings with the fewest escapes), never a JSON
// library's dump. Everything here is a pure function of its arguments; any
// thread may call it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "wallet/identity.h"

namespace wallet_link {

struct Offer;  // wallet_link/session.h

// The link key: one secp256k1 secret per data folder. Every copy is wiped
// when released, like every identity::Secret.
using Secret = identity::Secret<32>;

// The tag in front of every digested text.
inline constexpr std::string_view kDomainTag = "sablewick-wallet-link-v1";

// Derivation kinds besides the message kinds.
inline constexpr std::string_view kIdKind = "id";
inline constexpr std::string_view kCodeKind = "code";

// The account path the confirmation code binds with the offer's xpub.
inline constexpr std::string_view kAccountPath = "m/44'/175'/0'";

// The largest integer magnitude a signed body holds (2^53 - 1), so that a
// phone reading numbers as doubles reads them exactly.
inline constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

inline constexpr std::string_view kBadBody = "서명할 내용이 올바르지 않습니다.";
inline constexpr std::string_view kBadLinkKey = "연결 열쇠가 올바르지 않습니다.";

// The canonical text of the value; nothing when any value in the tree has
// none (a float, an integer beyond 2^53 - 1 in magnitude, text that is not
// UTF-8, in a key or a string).
std::optional<std::string> canonical(const Json& value);

// n when the value is a JSON integer with minimum <= n < 2^53; nothing for a
// float (1.0 included), a string or anything else.
std::optional<std::int64_t> safe_int(const Json& value, std::int64_t minimum);

// SHA-256 of the tag, "|", the kind, "|" and the body's canonical text;
// nothing when the body has none.
std::optional<std::array<std::uint8_t, 32>> digest(std::string_view kind, const Json& body);

// {"body": body, "sig": 128 lower-case hex}: a BIP340 signature of the digest
// with 32 zero bytes of auxiliary data, so the same key, kind and body always
// give the same signature. kBadBody or kBadLinkKey.
Result<Json> sign_body(std::string_view kind, Json body, const Secret& key);

// Whether the signed part's "sig" is a BIP340 signature of the digest of
// (kind, its "body") by the key text. Any defect gives false.
bool verify_body(std::string_view kind, const Json& signed_part, std::string_view key_text);

// Whether the text is a key text: exactly 64 characters 0-9 a-f.
bool is_key_text(std::string_view text);

// The x-only public key of the link key as a key text, or kBadLinkKey.
Result<std::string> pubkey_of(const Secret& key);

// The digest of kind "id" over {"desktopKey", "phoneKey", "nonce"} in hex.
std::string link_id(std::string_view desktop_key, std::string_view phone_key, std::string_view nonce);

// The six decimal digits the owner compares on both screens; nothing when the
// phone key is not a key text.
std::optional<std::string> confirm_code(const Offer& offer, std::string_view phone_key);

// The code of a digest: its first four bytes big-endian, modulo 1 000 000,
// as six digits with leading zeros.
std::string code_of(std::span<const std::uint8_t, 32> digest);

// SHA-256 of the bytes in hex (a reviewed transaction's hex text, in practice).
std::string fingerprint(std::string_view bytes);

}  // namespace wallet_link
