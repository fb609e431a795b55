/*
 * Signs JSON documents with a secp256k1 key, and checks device certificates and revocation lists
 * against the public key of a store. Signing and checking share one path: the document without its
 * "sig" becomes canonical text, that text is hashed, the hash goes under a tag into a message, and
 * the key recovered from the signature over that message must equal the expected one. A
 * certificate passes shape, signature, clock and scope checks before a list is consulted; the list
 * then has its own shape, store and signature checks, followed by rules that depend on the clock.
 * Replacing a held list goes through a separate comparison, which keeps sequence, issue time and
 * pruning time from moving backwards. The functions keep no state between calls; clock, keys and
 * lists come in as arguments.
 */
#include "lan/lan_cert.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "common/digest.h"
#include "common/hex.h"
#include "lan/lan_issue.h"
#include "lan/lan_proof.h"

namespace lan_cert {

namespace {

// Parsing, normalising and recovery need no secret and no precomputed tables.
const secp256k1_context* ctx() { return secp256k1_context_static; }

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits; one or two left-over bytes are
// padded with "=". A 65-byte signature makes 21 full groups and two bytes over, so 84 + 4 = 88
// characters ending in a single "=". The single byte 0xff gives digits 63 and 48, "/w==".
std::string b64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.push_back(kB64[(n >> 6) & 63]);
    out.push_back(kB64[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.push_back(kB64[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding. Only one text encodes given bytes: the caller
// compares a re-encoding, which refuses stray trailing bits.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  // Padding is counted at the end only. An "=" further in reaches b64_value, gives -1 and refuses
  // the text, so "====" fails too.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with('=')) {
    pad = 1;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const int v = b64_value(text[i]);
    if (v < 0) return std::nullopt;
    // The accumulator is not cleared between bytes: old bits move up and fall off the unsigned
    // 32-bit value, and the mask below picks the eight wanted ones. Left-over bits are dropped
    // unseen, so "/x==" decodes to 0xff just like "/w=="; this is what the caller's re-encoding
    // catches.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// The tag is part of what is signed, so a signature made under one tag does not verify under a
// different one, even for the same body.
std::string signed_text(std::string_view tag, std::string_view body_hash_text) {
  std::string text(tag);
  text += "\nsha256:";
  text += body_hash_text;
  return text;
}

// Gives the signing key as 66 lower-case hex digits of its compressed form, or none when no key
// fits. `rs64` must point at 64 bytes, r then s, and `recid` must be 0 to 3: the library treats
// another value as a misuse by the caller, not as an ordinary failure.
std::optional<std::string> recover_hex(const std::uint8_t* rs64, int recid, const Digest& digest) {
  secp256k1_ecdsa_recoverable_signature rsig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx(), &rsig, rs64, recid)) return std::nullopt;
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(ctx(), &pub, &rsig, digest.data())) return std::nullopt;
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  if (!secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED) || len != 33) {
    return std::nullopt;
  }
  return hex::encode(out);
}

// Upper case is refused so that each value has one spelling; keys and ids are compared as plain
// text, and the revoked ids are ordered as text. Empty text passes, so callers check the length as
// well.
bool lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Equal counts plus the presence of each key leave no room for an extra member. This holds as long
// as `keys` has no duplicates.
bool has_exactly(const Json& obj, std::initializer_list<std::string_view> keys) {
  if (obj.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return obj.contains(k); });
}

// The list's own checks, with the store id it must name.
std::expected<ListInfo, CertReason> check_list(const Json& list, std::string_view store_pub_key,
                                               std::string_view store_id) {
  // The exact set of keys is settled before any member is read, because indexing a const object
  // requires the key to exist.
  const Json* doc = read_doc(list, kListMaxBytes);
  if (doc == nullptr ||
      !has_exactly(*doc, {"v", "storeId", "seq", "revoked", "issuedAt", "prunedBefore", "sig"})) {
    return std::unexpected(CertReason::shape);
  }
  const Json& d = *doc;
  ListInfo info;
  const auto v = int_in(d["v"], 1, 1);
  const auto seq = int_in(d["seq"], 1, lan_proof::kMaxSafeInteger);
  const auto issued = time(d["issuedAt"]);
  if (!v || !is_sha(d["storeId"]) || !d["sig"].is_string() || !seq || !issued) {
    return std::unexpected(CertReason::shape);
  }
  // The upper bound is the list's own issue time, so this waits until `issued` is known to hold a
  // value. Zero is allowed here, unlike for issuedAt.
  const auto pruned = int_in(d["prunedBefore"], 0, *issued);
  const Json& revoked = d["revoked"];
  if (!pruned || !revoked.is_array() || revoked.size() > kMaxRevoked) return std::unexpected(CertReason::shape);
  info.revoked.reserve(revoked.size());
  for (const auto& id : revoked) {
    if (!is_sha(id)) return std::unexpected(CertReason::shape);
    const auto& text = id.get_ref<const std::string&>();
    // Ids must rise strictly, which rules out duplicates as well as disorder. list_in_force
    // searches this vector by halving and accept_revocation_list compares two of them with
    // std::includes; both give wrong answers on unsorted data.
    if (!info.revoked.empty() && !(info.revoked.back() < text)) return std::unexpected(CertReason::shape);
    info.revoked.push_back(text);
  }
  // The store is compared before the signature, so a list naming another store is reported as
  // other_store, not as a bad signature.
  if (d["storeId"].get_ref<const std::string&>() != store_id) return std::unexpected(CertReason::other_store);
  if (!is_public_key(store_pub_key) || !signed_by(kRevokeTag, d, store_pub_key)) {
    return std::unexpected(CertReason::signature);
  }
  info.seq = *seq;
  info.issued_at = *issued;
  info.pruned_before = *pruned;
  return info;
}

// The clock-dependent rules of a list in use, the same whether the list was
// checked just now or once for many requests.
std::expected<void, CertReason> list_in_force(const ListInfo& list, const std::string& cert_id,
                                              std::int64_t cert_not_after, std::int64_t now) {
  // The skew allowance applies to a list dated ahead of this clock. The age limit below has no
  // such allowance, but an age of exactly kListLifeMs still passes.
  if (list.issued_at > now + kSkewMs) return std::unexpected(CertReason::not_yet);
  if (now - list.issued_at > kListLifeMs) return std::unexpected(CertReason::stale_revocation_list);
  // Ids may leave a list when prunedBefore moves up (see accept_revocation_list), so a missing id
  // proves nothing for a certificate that ends by then, and it counts as revoked. With
  // prunedBefore 1000, a notAfter of 1000 is refused here, while 1001 goes on to the search.
  if (list.pruned_before >= cert_not_after) return std::unexpected(CertReason::revoked);
  if (std::binary_search(list.revoked.begin(), list.revoked.end(), cert_id)) {
    return std::unexpected(CertReason::revoked);
  }
  return {};
}

}  // namespace

// Hashes a fixed prefix, the length of the text and the text itself with SHA-256 twice. Signer and
// checker must build identical bytes, so a change here invalidates every existing signature.
std::array<std::uint8_t, 32> message_hash(std::span<const std::uint8_t> text) {
  // The first byte, 0x16, is 22, the length of the prefix after it. The literal is split because
  // "D" is a hex digit and would otherwise be read as part of the escape.
  std::string bytes = "\x16" "Dirad Signed Message:\n";
  const std::size_t n = text.size();
  if (n <= 252) {
    bytes.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    // Lengths from 253 up take a marker byte and then the length, low byte first: 300 is 0x012c
    // and becomes fd 2c 01.
    bytes.push_back(static_cast<char>(0xfd));
    bytes.push_back(static_cast<char>(n & 0xff));
    bytes.push_back(static_cast<char>((n >> 8) & 0xff));
  } else {
    // Documents are bounded far below 4 GiB; a longer text cannot be signed.
    bytes.push_back(static_cast<char>(0xfe));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size());
  const auto once = digest::sha256(bytes);
  return digest::sha256(std::span<const std::uint8_t>(once));
}

std::array<std::uint8_t, 32> message_hash(std::string_view text) {
  return message_hash(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Removes "sig" from a copy, so a document has the same hash before and after signing. None when
// the value is not an object or has no canonical text.
std::optional<std::string> body_hash(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  Json body = doc;
  body.erase("sig");
  auto text = lan_proof::canonical_string(body);
  if (!text) return std::nullopt;
  return hex::encode(digest::sha256(*text));
}

std::string_view sign_failure_word(SignFailure failure) {
  switch (failure) {
    case SignFailure::shape: return "shape";
    case SignFailure::signer: return "signer";
    case SignFailure::key_mismatch: return "key-mismatch";
    case SignFailure::self_check: return "self-check";
  }
  return "shape";
}

// Returns a copy of `doc` with a fresh "sig"; an old one is dropped first. `signer` receives the
// 32-byte digest and returns r and s as 64 bytes, so the secret key stays on its side. The result
// is handed out only after signed_by accepts it.
std::expected<Json, SignFailure> sign_doc(std::string_view tag, const Json& doc, std::string_view signer_pub_key,
                                          const Signer& signer) {
  if (!doc.is_object()) return std::unexpected(SignFailure::shape);
  Json copy = doc;
  copy.erase("sig");
  if (!is_public_key(signer_pub_key)) return std::unexpected(SignFailure::shape);
  const auto bh = body_hash(copy);
  if (!bh) return std::unexpected(SignFailure::shape);
  const Digest digest = message_hash(signed_text(tag, *bh));

  if (!signer) return std::unexpected(SignFailure::signer);
  const auto compact = signer(digest);
  if (!compact) return std::unexpected(SignFailure::signer);
  secp256k1_ecdsa_signature sig;
  // Parsing fails when r or s is not below the group order, which is put down to the signer.
  if (!secp256k1_ecdsa_signature_parse_compact(ctx(), &sig, compact->data())) {
    return std::unexpected(SignFailure::signer);
  }
  // The low form must be made before the search below: negating s changes which recovery id leads
  // to the key, so an id found for a high s would be wrong for the stored signature.
  secp256k1_ecdsa_signature low;
  secp256k1_ecdsa_signature_normalize(ctx(), &low, &sig);
  std::array<std::uint8_t, 65> full{};
  secp256k1_ecdsa_signature_serialize_compact(ctx(), full.data() + 1, &low);

  // The signer does not say which recovery id applies, so each of the four is tried until one
  // gives the expected key. If none does, the signer used another key, reported as key_mismatch.
  int found = -1;
  for (int recid = 0; recid < 4 && found < 0; ++recid) {
    const auto key = recover_hex(full.data() + 1, recid, digest);
    if (key && *key == signer_pub_key) found = recid;
  }
  if (found < 0) return std::unexpected(SignFailure::key_mismatch);
  // The first byte carries the recovery id as 31 plus the id: id 1 is stored as 32. signed_by
  // subtracts 31 again.
  full[0] = static_cast<std::uint8_t>(31 + found);
  copy["sig"] = b64_encode(full);
  if (!signed_by(tag, copy, signer_pub_key)) return std::unexpected(SignFailure::self_check);
  return copy;
}

// Recovers a key from the signature and compares it as text, so `expected_pub_key` must be in the
// lower-case compressed form that is_public_key accepts. Any malformed part gives false, without
// telling which.
bool signed_by(std::string_view tag, const Json& doc, std::string_view expected_pub_key) {
  if (!doc.is_object()) return false;
  const auto it = doc.find("sig");
  if (it == doc.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  // Bounds the work before anything is decoded or hashed.
  if (text.size() > kMaxSigBytes) return false;
  const auto raw = b64_decode(text);
  // Re-encoding must give back the same text, so altered padding bits cannot turn one signature
  // into several accepted texts.
  if (!raw || raw->size() != 65 || b64_encode(*raw) != text) return false;
  const std::uint8_t header = (*raw)[0];
  // This range keeps `header - 31` within 0 to 3, as recover_hex requires.
  if (header < 31 || header > 34) return false;
  const auto bh = body_hash(doc);
  if (!bh) return false;
  const Digest digest = message_hash(signed_text(tag, *bh));
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_signature_parse_compact(ctx(), &sig, raw->data() + 1)) return false;
  secp256k1_ecdsa_signature low;
  // A high s verifies as well as its low twin; accepting both would give one
  // document two signatures.
  if (secp256k1_ecdsa_signature_normalize(ctx(), &low, &sig) != 0) return false;
  const auto key = recover_hex(raw->data() + 1, header - 31, digest);
  return key && *key == expected_pub_key;
}

// Measures the canonical text, not the bytes as received, and accepts a size equal to the limit.
// The result points at the caller's own value, not a copy, so it is valid only as long as that
// value.
const Json* read_doc(const Json& value, std::size_t max_bytes) {
  if (!value.is_object()) return nullptr;
  std::string text;
  if (!lan_proof::canonical(value, text) || text.size() > max_bytes) return nullptr;
  return &value;
}

// The cheap text tests come first; the final parse refuses 33 bytes that have the right form but
// are not a point on the curve.
bool is_public_key(std::string_view text) {
  if (text.size() != 66 || !(text.starts_with("02") || text.starts_with("03")) || !lower_hex(text)) return false;
  const auto bytes = hex::decode(text);
  if (!bytes || bytes->size() != 33) return false;
  secp256k1_pubkey pub;
  return secp256k1_ec_pubkey_parse(ctx(), &pub, bytes->data(), bytes->size()) == 1;
}

bool is_sha_text(std::string_view text) { return text.size() == 64 && lower_hex(text); }

// The type is tested first because get_ref throws on a value of another type.
bool is_sha(const Json& value) {
  return value.is_string() && is_sha_text(value.get_ref<const std::string&>());
}

// Both bounds are included, and a number stored as floating point, such as 1.0, is refused. The
// unsigned case must come first, since is_number_integer is also true for unsigned numbers; a
// value above the signed 64-bit maximum is refused before the cast could make it negative.
std::optional<std::int64_t> int_in(const Json& value, std::int64_t low, std::int64_t high) {
  std::int64_t n = 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    n = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (n < low || n > high) return std::nullopt;
  return n;
}

std::optional<std::int64_t> time(const Json& value) { return int_in(value, 1, kMaxTime); }

std::string_view reason_word(CertReason reason) {
  switch (reason) {
    case CertReason::shape: return "shape";
    case CertReason::signature: return "signature";
    case CertReason::other_store: return "other-store";
    case CertReason::bad_clock: return "bad-clock";
    case CertReason::not_yet: return "not-yet";
    case CertReason::expired: return "expired";
    case CertReason::scope: return "scope";
    case CertReason::revoked: return "revoked";
    case CertReason::no_revocation_list: return "no-revocation-list";
    case CertReason::stale_revocation_list: return "stale-revocation-list";
    case CertReason::rollback: return "rollback";
    case CertReason::shrunk: return "shrunk";
  }
  return "shape";
}

// The list is a ceiling: validate_cert_with accepts a non-empty subset of it. An unknown role
// gives none, which makes the certificate invalid.
std::optional<std::vector<std::string>> role_scopes(std::string_view role) {
  if (role == "remote") return std::vector<std::string>{"read", "draft", "ticket-check", "key-request", "notice-write"};
  if (role == "staff-pc") {
    return std::vector<std::string>{"read", "replicate", "draft", "ticket-check", "key-request", "notice-write"};
  }
  if (role == "replica") return std::vector<std::string>{"read", "replicate"};
  if (role == "scanner") return std::vector<std::string>{"read", "ticket-check"};
  return std::nullopt;
}

// Only the tag, the store and the serial go into the id, not the device. Two certificates of one
// store with the same serial therefore share an id and are revoked together.
std::string device_cert_id(std::string_view store_id, std::uint64_t serial) {
  const auto text = lan_proof::canonical_string(Json::array({kCertTag, store_id, serial}));
  if (!text) return {};
  return hex::encode(digest::sha256(*text));
}

// Checks form and ranges without a clock or a store key. Without `signature_required` the document
// must be the bare body: nine keys, so one that carries "sig" is refused; with it, exactly ten.
std::optional<ShapedCert> validate_cert_with(const Json& doc, bool signature_required) {
  const Json* obj = read_doc(doc, kCertMaxBytes);
  if (obj == nullptr) return std::nullopt;
  const Json& d = *obj;
  static constexpr std::string_view kBody[] = {"v",      "storeId",  "deviceId", "devicePubKey", "role",
                                               "scopes", "issuedAt", "notAfter", "serial"};
  if (d.size() != std::size(kBody) + (signature_required ? 1 : 0)) return std::nullopt;
  for (const auto k : kBody) {
    if (!d.contains(k)) return std::nullopt;
  }
  if (signature_required && !d.contains("sig")) return std::nullopt;

  ShapedCert out;
  const Json& pub = d["devicePubKey"];
  if (!pub.is_string()) return std::nullopt;
  // The device id is derived from the public key and must match the stated one below, so a
  // certificate cannot pair a key with another device's id.
  const auto device_id = lan_issue::device_id_of(pub.get_ref<const std::string&>());
  if (!device_id) return std::nullopt;
  if (!int_in(d["v"], 1, 1)) return std::nullopt;
  if (!is_sha(d["storeId"])) return std::nullopt;
  if (!d["deviceId"].is_string() || d["deviceId"].get_ref<const std::string&>() != *device_id) return std::nullopt;
  const auto serial = int_in(d["serial"], 1, lan_proof::kMaxSafeInteger);
  if (!serial) return std::nullopt;
  if (!d["role"].is_string()) return std::nullopt;
  const auto allowed = role_scopes(d["role"].get_ref<const std::string&>());
  if (!allowed) return std::nullopt;
  const Json& scopes = d["scopes"];
  // With the role and duplicate tests below, the scopes form a set within the role: a "scanner"
  // may hold "read" alone, but not "read" twice and not "draft".
  if (!scopes.is_array() || scopes.empty() || scopes.size() > allowed->size()) return std::nullopt;
  for (const auto& s : scopes) {
    if (!s.is_string()) return std::nullopt;
    const auto& text = s.get_ref<const std::string&>();
    if (std::find(allowed->begin(), allowed->end(), text) == allowed->end()) return std::nullopt;
    if (std::find(out.cert.scopes.begin(), out.cert.scopes.end(), text) != out.cert.scopes.end()) return std::nullopt;
    out.cert.scopes.push_back(text);
  }
  const auto issued = time(d["issuedAt"]);
  const auto not_after = time(d["notAfter"]);
  if (!issued || !not_after) return std::nullopt;
  // Both times lie between 1 and kMaxTime, so the difference cannot overflow. Equal times give 0
  // and are refused; a life of exactly kMaxCertLifeMs passes.
  const std::int64_t life = *not_after - *issued;
  if (life <= 0 || life > kMaxCertLifeMs) return std::nullopt;
  if (signature_required && !d["sig"].is_string()) return std::nullopt;

  out.cert.store_id = d["storeId"].get<std::string>();
  out.cert.device_id = *device_id;
  out.cert.device_pub_key = pub.get<std::string>();
  out.cert.serial = static_cast<std::uint64_t>(*serial);
  // The id is computed here instead of being read from the document, so revocation does not depend
  // on an id the document claims.
  out.cert.cert_id = device_cert_id(out.cert.store_id, out.cert.serial);
  out.issued_at = *issued;
  out.not_after = *not_after;
  out.doc = d;
  return out;
}

// Success says nothing about revocation; the callers below add that. When several things are
// wrong, the earliest test decides the reason: clock, shape, signature, dates, then scope.
std::expected<CheckedCert, CertReason> verify_cert_body(const Json& doc, std::string_view store_pub_key,
                                                        std::int64_t now,
                                                        std::span<const std::string> required_scopes) {
  if (now < kMinClock || now > kMaxTime) return std::unexpected(CertReason::bad_clock);
  auto shaped = validate_cert_with(doc, true);
  if (!shaped) return std::unexpected(CertReason::shape);
  if (!is_public_key(store_pub_key) || !signed_by(kCertTag, shaped->doc, store_pub_key)) {
    return std::unexpected(CertReason::signature);
  }
  // Skew is forgiven at the start of validity but not at its end: at exactly notAfter the
  // certificate has already expired.
  if (shaped->issued_at > now + kSkewMs) return std::unexpected(CertReason::not_yet);
  if (now >= shaped->not_after) return std::unexpected(CertReason::expired);
  // One match is enough: required "draft" or "replicate" is met by a certificate holding "read"
  // and "draft". An empty requirement skips the test.
  if (!required_scopes.empty()) {
    const auto& held = shaped->cert.scopes;
    const bool any = std::any_of(required_scopes.begin(), required_scopes.end(), [&](const std::string& s) {
      return std::find(held.begin(), held.end(), s) != held.end();
    });
    if (!any) return std::unexpected(CertReason::scope);
  }
  return CheckedCert{std::move(shaped->cert), shaped->not_after};
}

// Takes no clock, so the outcome can be kept and used for many requests; age and pruning are
// judged per request in list_in_force.
std::expected<ListInfo, CertReason> verify_revocation_list(const Json& list, std::string_view store_pub_key,
                                                           std::string_view store_id) {
  return check_list(list, store_pub_key, store_id);
}

// Checks the list afresh on each call, against the store named in the certificate. Faults of the
// certificate are reported before a missing or bad list.
std::expected<VerifiedCert, CertReason> verify_device_cert(const Json& doc, std::string_view store_pub_key,
                                                           std::int64_t now, const Json& list,
                                                           std::span<const std::string> required_scopes) {
  auto checked = verify_cert_body(doc, store_pub_key, now, required_scopes);
  if (!checked) return std::unexpected(checked.error());
  if (list.is_null()) return std::unexpected(CertReason::no_revocation_list);
  const auto info = check_list(list, store_pub_key, checked->cert.store_id);
  if (!info) return std::unexpected(info.error());
  if (auto in_force = list_in_force(*info, checked->cert.cert_id, checked->not_after, now); !in_force) {
    return std::unexpected(in_force.error());
  }
  return std::move(checked->cert);
}

std::expected<VerifiedCert, CertReason> verify_device_cert_prechecked(const Json& doc,
                                                                      std::string_view store_pub_key,
                                                                      std::int64_t now, const ListOutcome& list,
                                                                      std::string_view store_id,
                                                                      std::span<const std::string> required_scopes) {
  auto checked = verify_cert_body(doc, store_pub_key, now, required_scopes);
  if (!checked) return std::unexpected(checked.error());
  // Two levels: an empty outer value means there is no list, while an inner error is the reason
  // its earlier check failed, passed on unchanged.
  if (!list) return std::unexpected(CertReason::no_revocation_list);
  if (!*list) return std::unexpected(list->error());
  // The list was checked earlier for `store_id`, not for this certificate's store, so the two must
  // be matched here; otherwise the id would be looked up in another store's list.
  if (checked->cert.store_id != store_id) return std::unexpected(CertReason::other_store);
  if (auto in_force = list_in_force(**list, checked->cert.cert_id, checked->not_after, now); !in_force) {
    return std::unexpected(in_force.error());
  }
  return std::move(checked->cert);
}

// Answers with a refusal reason, ListKept when the offer is not newer, or ListAccepted with the
// parsed and the raw list. No clock is involved, so an accepted list can still be refused as stale
// when used.
ListAcceptance accept_revocation_list(const Json& held, const Json& offered, std::string_view store_pub_key,
                                      std::string_view store_id) {
  auto offer = check_list(offered, store_pub_key, store_id);
  if (!offer) return offer.error();
  // A null `held` is given an error so that it takes the same way as a held list failing its
  // checks: there is nothing to compare with, and the checked offer is accepted.
  const auto current = held.is_null() ? std::expected<ListInfo, CertReason>(std::unexpected(CertReason::shape))
                                      : check_list(held, store_pub_key, store_id);
  if (!current) return ListAccepted{std::move(*offer), offered};
  // An equal seq keeps the held list even when the contents differ.
  if (offer->seq <= current->seq) return ListKept{};
  if (offer->issued_at < current->issued_at) return CertReason::rollback;
  if (offer->pruned_before < current->pruned_before) return CertReason::rollback;
  // With an unchanged prunedBefore each held id must still be present: held {a, b} and offered {a,
  // c} is refused as shrunk. Once prunedBefore has risen, ids may drop out and this test is
  // skipped.
  if (offer->pruned_before == current->pruned_before &&
      !std::includes(offer->revoked.begin(), offer->revoked.end(), current->revoked.begin(),
                     current->revoked.end())) {
    return CertReason::shrunk;
  }
  return ListAccepted{std::move(*offer), offered};
}

}  // namespace lan_cert
