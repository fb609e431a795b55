/*
 * Turns JSON bodies into digests, and digests into signatures, link ids and confirmation codes.
 * Apart from fingerprint(), which hashes raw bytes, the derivations rest on digest(), so a change
 * to its text breaks signatures, ids and codes together. sign_body and verify_body mirror each
 * other: both digest the kind with the body alone, and the kind itself is not stored in the signed
 * part, so the verifier must already know which kind it expects. Bad input comes back as an empty
 * result, false or an error sentence.
 */
#include "wallet_link/link_sign.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "lan/lan_proof.h"
#include "wallet_link/session.h"

namespace wallet_link {

namespace {

// Upper case is refused, so a key or signature has a single accepted spelling and texts can be
// compared as they are.
bool is_lower_hex(std::string_view text, std::size_t size) {
  if (text.size() != size) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The phone writes the same canonical text as the shop's devices do, so the
// link signs over the LAN documents' writer and only drops its error word.
std::optional<std::string> canonical(const Json& value) {
  auto text = lan_proof::canonical_string(value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::int64_t> safe_int(const Json& value, std::int64_t minimum) {
  std::int64_t n = 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Checked before the cast: 2^64 - 1 would turn into -1 and could pass a negative minimum.
    if (u > static_cast<std::uint64_t>(kMaxSafeInteger)) return std::nullopt;
    n = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // The upper bound is tested again for the signed branch; the lower one is the caller's, so with
  // minimum 1 a zero gives nothing.
  if (n < minimum || n > kMaxSafeInteger) return std::nullopt;
  return n;
}

// Kind "revoke" with body {"v": 1} hashes the text sablewick-wallet-link-v1|revoke|{"v":1}.
// Because the kind is inside, a signature made for one kind does not verify under another.
std::optional<std::array<std::uint8_t, 32>> digest(std::string_view kind, const Json& body) {
  std::string text;
  text.reserve(kDomainTag.size() + kind.size() + 64);
  text += kDomainTag;
  text += '|';
  text += kind;
  text += '|';
  // The writer appends straight to the prefix; when it fails, the half-written text is dropped
  // with the local.
  if (!lan_proof::canonical(body, text)) return std::nullopt;
  return digest::sha256(text);
}

Result<Json> sign_body(std::string_view kind, Json body, const Secret& key) {
  // Taken while body is still whole, since it is moved into the answer at the end.
  const auto d = digest(kind, body);
  if (!d) return fail(std::string(kBadBody));
  secp256k1_keypair pair;
  if (secp256k1_keypair_create(identity::curve(), &pair, key.bytes.data()) != 1) {
    // The keypair holds a copy of the secret, so it is wiped on the failing path as well as after
    // signing.
    secret::wipe(&pair, sizeof pair);
    return fail(std::string(kBadLinkKey));
  }
  static constexpr std::array<std::uint8_t, 32> kZeroAux{};
  std::array<std::uint8_t, 64> sig{};
  const bool ok = secp256k1_schnorrsig_sign32(identity::curve(), sig.data(), d->data(), &pair, kZeroAux.data()) == 1;
  secret::wipe(&pair, sizeof pair);
  if (!ok) return fail(std::string(kBadLinkKey));
  Json part = Json::object();
  part["body"] = std::move(body);
  part["sig"] = hex::encode(sig);
  return part;
}

bool is_key_text(std::string_view text) {
  return is_lower_hex(text, 64);
}

bool verify_body(std::string_view kind, const Json& signed_part, std::string_view key_text) {
  if (!signed_part.is_object()) return false;
  const auto sig_it = signed_part.find("sig");
  const auto body_it = signed_part.find("body");
  if (sig_it == signed_part.end() || body_it == signed_part.end() || !sig_it->is_string()) return false;
  const auto& sig_text = sig_it->get_ref<const std::string&>();
  // These length checks also guard the calls below: libsecp256k1 takes bare pointers and reads 64
  // signature bytes and 32 key bytes, just what 128 and 64 hex digits decode to.
  if (!is_lower_hex(sig_text, 128) || !is_key_text(key_text)) return false;
  const auto d = digest(kind, *body_it);
  if (!d) return false;
  const auto sig = hex::decode(sig_text);
  const auto key = hex::decode(key_text);
  if (!sig || !key) return false;
  secp256k1_xonly_pubkey pub;
  // Not every 32 bytes are the x coordinate of a curve point, so a well-formed key text can still
  // fail here.
  if (secp256k1_xonly_pubkey_parse(identity::curve(), &pub, key->data()) != 1) return false;
  return secp256k1_schnorrsig_verify(identity::curve(), sig->data(), d->data(), d->size(), &pub) == 1;
}

Result<std::string> pubkey_of(const Secret& key) {
  secp256k1_keypair pair;
  secp256k1_xonly_pubkey pub;
  std::array<std::uint8_t, 32> x{};
  // The && chain stops at the first failure, so no step works on a keypair or point that was never
  // filled in; the wipe below runs either way.
  const bool ok = secp256k1_keypair_create(identity::curve(), &pair, key.bytes.data()) == 1 &&
                  secp256k1_keypair_xonly_pub(identity::curve(), &pub, nullptr, &pair) == 1 &&
                  secp256k1_xonly_pubkey_serialize(identity::curve(), x.data(), &pub) == 1;
  secret::wipe(&pair, sizeof pair);
  if (!ok) return fail(std::string(kBadLinkKey));
  return hex::encode(x);
}

std::string link_id(std::string_view desktop_key, std::string_view phone_key, std::string_view nonce) {
  // Key texts and nonces are hex; text that is not UTF-8 (which no caller
  // passes) is mended rather than given an id of its own.
  Json body = Json::object();
  body["desktopKey"] = text::utf8_lossy(desktop_key);
  body["phoneKey"] = text::utf8_lossy(phone_key);
  body["nonce"] = text::utf8_lossy(nonce);
  // The digest cannot be empty here: the body holds just three strings, already mended to UTF-8,
  // and no numbers.
  return hex::encode(*digest(kIdKind, body));
}

std::string code_of(std::span<const std::uint8_t, 32> d) {
  const std::uint32_t head = (static_cast<std::uint32_t>(d[0]) << 24) | (static_cast<std::uint32_t>(d[1]) << 16) |
                             (static_cast<std::uint32_t>(d[2]) << 8) | static_cast<std::uint32_t>(d[3]);
  // Bytes 00 0F 42 41 give 1000001, whose remainder is 1, and the padding makes it "000001". A
  // remainder has at most six digits, so the subtraction below never goes under zero.
  std::string digits = std::to_string(head % 1'000'000U);
  return std::string(6 - digits.size(), '0') + digits;
}

std::optional<std::string> confirm_code(const Offer& offer, std::string_view phone_key) {
  if (!is_key_text(phone_key)) return std::nullopt;
  Json body = Json::object();
  // The order of these lines is free, as the canonical text sorts keys, but each name and value
  // counts. The offer's name and expiry are left out, so they do not affect the code.
  body["desktopKey"] = offer.desktop_key;
  body["phoneKey"] = std::string(phone_key);
  body["xpub"] = offer.xpub;
  body["path"] = std::string(kAccountPath);
  body["firstAddress"] = offer.first_address;
  body["chain"] = offer.chain;
  body["nonce"] = offer.nonce;
  const auto d = digest(kCodeKind, body);
  if (!d) return std::nullopt;
  return code_of(*d);
}

std::string fingerprint(std::string_view bytes) {
  return hex::encode(digest::sha256(bytes));
}

}  // namespace wallet_link
