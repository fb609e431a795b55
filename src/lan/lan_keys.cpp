/*
 * Seals the data key to a device, opens it again, and reads, writes and judges the key record.
 * Sealing multiplies a one-time secret by the device's point and opening multiplies the device's
 * secret by the one-time point, so both reach the same shared point and the same wrap and session
 * keys. Both ends must also rebuild identical associated data, or decryption fails.
 * LanKeyRecord::parse judges form alone; signatures and the revocation list are left to check, and
 * rollback to check_against. The process-wide state is the curve context and the libsodium
 * start-up, each set up on first use.
 */
#include "lan/lan_keys.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <sodium.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"
#include "lan/lan_issue.h"
#include "lan/lan_proof.h"

namespace lan_keys {

// ---- SecretBytes ----

template <std::size_t N>
SecretBytes<N>::SecretBytes(std::span<const std::uint8_t, N> from) noexcept {
  std::ranges::copy(from, bytes.begin());
}

// Moving an array of bytes is just a copy, so the source still holds the secret afterwards and has
// to be wiped explicitly.
template <std::size_t N>
SecretBytes<N>::SecretBytes(SecretBytes&& other) noexcept : bytes(other.bytes) {
  other.wipe();
}

template <std::size_t N>
SecretBytes<N>& SecretBytes<N>::operator=(SecretBytes&& other) noexcept {
  // Without this test a self-move would copy the bytes onto themselves and then wipe the one value
  // there is.
  if (this != &other) {
    bytes = other.bytes;
    other.wipe();
  }
  return *this;
}

template <std::size_t N>
SecretBytes<N>::~SecretBytes() {
  wipe();
}

// ORs the bytes together instead of stopping at the first non-zero one, so the loop does the same
// work whatever the secret holds.
template <std::size_t N>
bool SecretBytes<N>::all_zero() const noexcept {
  std::uint8_t acc = 0;
  for (const auto b : bytes) acc |= b;
  return acc == 0;
}

template <std::size_t N>
void SecretBytes<N>::wipe() noexcept {
  secret::wipe(bytes.data(), bytes.size());
}

// The member bodies live in this source file and the header declares these two sizes extern, so
// another N needs a line in both places or its users fail to link.
template struct SecretBytes<32>;
template struct SecretBytes<33>;

namespace {

using lan_seal::DataKey;
using lan_seal::kMaxKeyVersion;

// First element of the HKDF info in derive_lan_key. Both ends must use the same text, since
// changing it changes each derived seal and proof key.
constexpr std::string_view kKeyV2 = "SABLEWICK-LAN-KEY-V2";
constexpr std::string_view kFingerprintTag = "SABLEWICK-LAN-KEYS-FP-V1";
// Counts "ct" and "sig" too. It has to match the list of names in envelope_fits, because the size
// test there is what rules out extra members.
constexpr std::size_t kEnvelopeKeys = 11;

// The function-local static makes the first caller run sodium_init and concurrent callers wait for
// it; later calls cost next to nothing, so functions can call this freely before using libsodium.
void sodium_ready() {
  static const int once = sodium_init();
  (void)once;
}

// One context for the process: creating one is costly, and every call made
// with it only reads it. Randomised once against timing side channels.
const secp256k1_context* curve() {
  static secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    Secret32 seed;
    // Needed before randombytes_buf, because curve() can be reached through functions that do not
    // start libsodium themselves, such as ecdh_compressed.
    sodium_ready();
    randombytes_buf(seed.bytes.data(), seed.bytes.size());
    if (!secp256k1_context_randomize(c, seed.bytes.data())) {
      // Still correct, only without the blinding; nothing to report.
    }
    return c;
  }();
  return ctx;
}

// The shared point as the key agreement's output: compressed, prefix included.
int compressed_point(unsigned char* output, const unsigned char* x32, const unsigned char* y32, void*) {
  output[0] = static_cast<unsigned char>(0x02 | (y32[31] & 1));
  std::memcpy(output + 1, x32, 32);
  return 1;
}

bool lower_hex_text(std::string_view s, std::size_t chars) {
  return s.size() == chars &&
         std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The type test comes first because get_ref throws when the value is not a string; here a wrong
// type simply counts as unequal.
bool text_is(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool lower_hex_json(const Json& value, std::size_t chars) {
  return value.is_string() && lower_hex_text(value.get_ref<const std::string&>(), chars);
}

// Decodes lower-case hex straight into the target, so no stray copy of
// secret bytes is left behind.
bool decode_lower_hex(std::string_view s, std::span<std::uint8_t> out) {
  // The length must be exactly twice the target, so callers get their size check from the span
  // they pass: a 32-byte target takes 64 characters and nothing else. The alphabet test also lets
  // nibble below assume 0-9 or a-f.
  if (s.size() != out.size() * 2 || !lower_hex_text(s, s.size())) return false;
  const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  // The first character of a pair is the high half: "a7" gives 10 << 4 | 7, which is 0xa7.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
  return true;
}

// Reads a whole number in the closed range low to high. A number stored as floating point, such as
// 2.0, is refused, as are strings and negatives.
std::optional<std::uint64_t> u64_in(const Json& value, std::uint64_t low, std::uint64_t high) {
  std::uint64_t v = 0;
  // Unsigned is tested first because is_number_integer is true for unsigned values as well, and
  // reading one above the signed 64-bit maximum as int64 would garble it.
  if (value.is_number_unsigned()) {
    v = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto s = value.get<std::int64_t>();
    // Must come before the cast, which would turn -1 into 2^64 - 1 and let it pass a range with a
    // high upper bound.
    if (s < 0) return std::nullopt;
    v = static_cast<std::uint64_t>(s);
  } else {
    return std::nullopt;
  }
  if (v < low || v > high) return std::nullopt;
  return v;
}

// One-shot HKDF-SHA256 (extract and expand) through OpenSSL's provider interface. On a failed
// derivation the output is wiped, so no partial key stays in the caller's buffer.
bool general_hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> info, std::span<std::uint8_t, 32> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once, which leaves
  // a single object to free on the later paths. Freeing null is harmless.
  EVP_KDF_free(kdf);
  if (!kctx) return false;
  // A writable array because the parameter constructor takes a non-const char pointer; the size 0
  // passed with it makes OpenSSL measure the string itself.
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool done = EVP_KDF_derive(kctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(kctx);
  if (!done) secret::wipe(out.data(), out.size());
  return done;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// HKDF over the shared point with salt eph || device and the given info.
std::optional<Secret32> agreement_key(std::span<const std::uint8_t, 33> shared, std::span<const std::uint8_t, 33> eph,
                                      std::span<const std::uint8_t, 33> device_pub, std::string_view info) {
  // Two 33-byte points make 66 bytes, with the ephemeral one first. Sealing and opening both come
  // through here, which keeps that order the same at both ends; swapping it would change the wrap
  // key and the session key.
  std::array<std::uint8_t, 66> salt{};
  std::ranges::copy(eph, salt.begin());
  std::ranges::copy(device_pub, salt.begin() + 33);
  Secret32 out;
  if (!general_hkdf(shared, salt, bytes_of(info), out.bytes)) return std::nullopt;
  return out;
}

// Gives nothing for a secret that is not a valid scalar, that is zero or not below the group
// order.
std::optional<std::array<std::uint8_t, 33>> public_key_of(std::span<const std::uint8_t, 32> secret_key) {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(curve(), &pub, secret_key.data())) return std::nullopt;
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(curve(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

std::optional<std::array<std::uint8_t, 33>> point_bytes(const Json& value) {
  if (!value.is_string() || !lan_cert::is_public_key(value.get_ref<const std::string&>())) return std::nullopt;
  std::array<std::uint8_t, 33> out{};
  if (!decode_lower_hex(value.get_ref<const std::string&>(), out)) return std::nullopt;
  return out;
}

// The associated data of an envelope: canonical [tag, envelope without "ct" and "sig"].
std::optional<std::string> envelope_aad(const Json& body) {
  auto text = lan_proof::canonical_string(Json::array({std::string(lan_cert::kDataKeyTag), body}));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The hex text of secret bytes inside a JSON value, the text's buffer wiped
// once moved in (the value itself is the caller's to wipe).
Json secret_hex(std::span<const std::uint8_t> bytes) {
  std::string text = hex::encode(bytes);
  Json out(std::move(text));
  secret::wipe(text);
  return out;
}

// The most bytes the canonical text of the value can take (every string
// character escaped as \u00XX), so a buffer reserved to it never moves.
std::size_t canonical_bound(const Json& value) {
  if (value.is_string()) return 2 + 6 * value.get_ref<const std::string&>().size();
  if (value.is_array()) {
    // Two brackets and room for a comma per element: an array of two numbers counts 2 + 2 + 24 +
    // 24 = 52.
    std::size_t n = 2 + value.size();
    for (const auto& v : value) n += canonical_bound(v);
    return n;
  }
  if (value.is_object()) {
    std::size_t n = 2 + value.size();
    // The 3 covers the two quotes around the member's name and the colon; its comma is already in
    // the starting value of n.
    for (const auto& item : value.items()) n += 3 + 6 * item.key().size() + canonical_bound(item.value());
    return n;
  }
  // Covers true, false, null and 64-bit integers, which take at most 20 characters.
  return 24;
}

// Appends the canonical text of a value holding secrets. The buffer is
// reserved first so that growing it leaves no copy behind in freed memory;
// on failure what was appended is wiped.
bool canonical_secret(const Json& value, std::string& out) {
  out.reserve(out.size() + canonical_bound(value));
  // Marks where this call's text begins, so that a failure removes only that and keeps what the
  // caller had put there, such as the tag written by digest().
  const std::size_t head = out.size();
  if (lan_proof::canonical(value, out)) return true;
  secret::wipe(out.data() + head, out.size() - head);
  out.resize(head);
  return false;
}

// Equal as JSON values: the same members whatever their order, which the
// canonical text gives; a value without one falls back to the library's test.
bool same_value(const std::optional<Json>& a, const std::optional<Json>& b) {
  // Two absent values are equal; one absent and one present are not.
  if (!a || !b) return !a && !b;
  auto x = lan_proof::canonical_string(*a);
  auto y = lan_proof::canonical_string(*b);
  if (x && y) return *x == *y;
  return *a == *b;
}

// Ties a stored envelope to the session it sits under: store, certificate, device and key version
// must match the record, and the public key must hash to the session's device id through
// lan_issue::device_id_of. The signature is tested last, after the cheap comparisons.
bool envelope_fits(const Json& env, const std::string& cert_id, const SessionEntry& session,
                   std::uint64_t key_version, std::string_view store_pub_key, std::string_view store_id) {
  if (!env.is_object() || env.size() != kEnvelopeKeys) return false;
  // Has to run before the lookups below, since indexing a const JSON object with a missing key is
  // undefined. Eleven distinct names found in an object of size eleven also means there is no
  // twelfth.
  for (const char* key :
       {"v", "storeId", "certId", "deviceId", "devicePubKey", "keyVersion", "keyId", "eph", "nonce", "ct", "sig"})
    if (!env.contains(key)) return false;
  if (lan_cert::int_in(env["v"], 1, 1) != 1 || !lower_hex_json(env["keyId"], 64)) return false;
  if (!env["eph"].is_string() || !lan_cert::is_public_key(env["eph"].get_ref<const std::string&>())) return false;
  // Hex lengths: 48 characters are the 24-byte nonce, and 96 are 48 bytes, the 32-byte key
  // followed by the 16-byte tag.
  if (!lower_hex_json(env["nonce"], 48) || !lower_hex_json(env["ct"], 96)) return false;
  if (!text_is(env["storeId"], store_id) || !text_is(env["certId"], cert_id) ||
      !text_is(env["deviceId"], session.device_id))
    return false;
  // An unreadable version gives an empty optional, which compares unequal to any number and so is
  // refused too.
  if (u64_in(env["keyVersion"], 0, UINT64_MAX) != key_version) return false;
  if (!env["devicePubKey"].is_string()) return false;
  if (lan_issue::device_id_of(env["devicePubKey"].get_ref<const std::string&>()) != session.device_id) return false;
  return lan_cert::signed_by(lan_cert::kDataKeyTag, env, store_pub_key);
}

}  // namespace

// The returned source starts libsodium itself, so create_data_key can use it without any set-up.
RandomSource os_random() {
  return [](std::span<std::uint8_t> out) {
    sodium_ready();
    randombytes_buf(out.data(), out.size());
  };
}

// ---- data key ----

std::expected<DataKey, std::string> create_data_key_with(const RandomSource& random, std::uint64_t key_version) {
  if (key_version < 1 || key_version > kMaxKeyVersion) return std::unexpected("data-key: version");
  DataKey key;
  key.key_version = key_version;
  // An all-zero draw is rejected because the rest of the code treats a zero key as unusable. The
  // limit stops a source that keeps returning zeros from looping forever.
  for (int draw = 0; draw < 8; ++draw) {
    random(key.key);
    if (!key.all_zero()) return key;
  }
  return std::unexpected("data-key: rng");
}

std::expected<DataKey, std::string> create_data_key(std::uint64_t key_version) {
  return create_data_key_with(os_random(), key_version);
}

// ---- helpers ----

std::optional<Secret32> hex32(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  Secret32 out;
  // Decoding goes straight into the zeroing holder, so a rejected value is wiped on return.
  if (!decode_lower_hex(value.get_ref<const std::string&>(), out.bytes) || out.all_zero()) return std::nullopt;
  return out;
}

// Equal size plus the presence of each name proves an exact match only while the names are
// distinct, so a list passed here must not repeat one. A value that is not an object gives false.
bool keys_are(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  return std::ranges::all_of(names, [&](std::string_view n) { return object.contains(std::string(n)); });
}

std::optional<SecretBytes<33>> ecdh_compressed(std::span<const std::uint8_t, 32> secret_key,
                                               std::span<const std::uint8_t, 33> public_key) {
  // A secret of zero or at or above the group order is refused here, and the parse below refuses
  // bytes that are not a point on the curve.
  if (!secp256k1_ec_seckey_verify(curve(), secret_key.data())) return std::nullopt;
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_parse(curve(), &pub, public_key.data(), public_key.size())) return std::nullopt;
  SecretBytes<33> shared;
  if (!secp256k1_ecdh(curve(), shared.bytes.data(), &pub, secret_key.data(), compressed_point, nullptr))
    return std::nullopt;
  return shared;
}

std::optional<Secret32> wrap_key_of(std::span<const std::uint8_t, 33> shared, std::span<const std::uint8_t, 33> eph,
                                    std::span<const std::uint8_t, 33> device_pub) {
  return agreement_key(shared, eph, device_pub, lan_cert::kDataKeyTag);
}

std::optional<Secret32> session_key_of(std::span<const std::uint8_t, 33> shared,
                                       std::span<const std::uint8_t, 33> eph,
                                       std::span<const std::uint8_t, 33> device_pub) {
  return agreement_key(shared, eph, device_pub, kSessionInfo);
}

// Hashes a text that contains the data key in hex, so both the JSON array and the canonical text
// are wiped before returning. Since keyVersion is hashed too, the same key bytes under another
// version give another id.
std::expected<std::string, std::string> key_id_of(std::string_view store_id, const DataKey& data_key) {
  Json array = Json::array({std::string(lan_cert::kDataKeyTag), std::string(store_id), data_key.key_version});
  array.push_back(secret_hex(data_key.key));
  std::string text;
  const bool written = canonical_secret(array, text);
  secret::wipe(array);
  if (!written) return std::unexpected(std::string(lan_proof::kCanonical));
  std::string id = hex::encode(digest::sha256(text));
  secret::wipe(text);
  return id;
}

// ---- envelope ----

std::expected<SealedKey, SealFailure> seal_data_key_with(const RandomSource& random, const DataKey& data_key,
                                                         const Json& certificate, std::string_view store_pub_key,
                                                         const lan_cert::Signer& signer) {
  sodium_ready();
  const auto key_fault = [] { return std::unexpected(SealFailure{SealFailure::Kind::key}); };
  const auto cert_fault = [] { return std::unexpected(SealFailure{SealFailure::Kind::certificate}); };

  Secret32 eph_secret;
  bool eph_valid = false;
  // Draws again while the bytes are not a valid scalar, at most eight times. The outcome is
  // remembered instead of returned here, so an unusable data key or a bad certificate is reported
  // first.
  for (int draw = 0; draw < 8 && !eph_valid; ++draw) {
    random(eph_secret.bytes);
    eph_valid = secp256k1_ec_seckey_verify(curve(), eph_secret.bytes.data()) == 1;
  }
  std::array<std::uint8_t, lan_seal::kNonceBytes> nonce{};
  // Both random values are drawn before any check, always the secret and then the nonce, so a
  // fixed source gives the same bytes to the same fields whatever the other arguments are.
  random(nonce);

  if (!data_key.usable()) return key_fault();

  // The shape check comes before the signature check, and the fields used below are taken from the
  // validated certificate, not from the raw JSON.
  const auto shaped = lan_cert::validate_cert_with(certificate, true);
  if (!shaped || !lan_cert::signed_by(lan_cert::kCertTag, certificate, store_pub_key)) return cert_fault();
  const auto& cert = shaped->cert;
  std::array<std::uint8_t, 33> device_pub{};
  if (!decode_lower_hex(cert.device_pub_key, device_pub)) return cert_fault();

  if (!eph_valid) return key_fault();
  const auto eph_pub = public_key_of(eph_secret.bytes);
  if (!eph_pub) return key_fault();

  auto key_id = key_id_of(cert.store_id, data_key);
  if (!key_id) return key_fault();

  Json envelope = Json::object();
  envelope["v"] = 1;
  envelope["storeId"] = cert.store_id;
  envelope["certId"] = cert.cert_id;
  envelope["deviceId"] = cert.device_id;
  envelope["devicePubKey"] = cert.device_pub_key;
  envelope["keyVersion"] = data_key.key_version;
  envelope["keyId"] = *key_id;
  envelope["eph"] = hex::encode(*eph_pub);
  envelope["nonce"] = hex::encode(nonce);

  std::optional<Secret32> wrap;
  std::optional<Secret32> session;
  {
    const auto shared = ecdh_compressed(eph_secret.bytes, device_pub);
    if (!shared) return key_fault();
    wrap = wrap_key_of(shared->bytes, *eph_pub, device_pub);
    session = session_key_of(shared->bytes, *eph_pub, device_pub);
  }
  // Not needed any more, so it is wiped early; on the earlier returns the destructor does the
  // same.
  eph_secret.wipe();
  if (!wrap || !session) return key_fault();

  // Taken while the envelope still lacks "ct" and "sig", the same nine members that open_data_key
  // is left with after erasing those two.
  const auto aad = envelope_aad(envelope);
  if (!aad) return key_fault();
  std::array<std::uint8_t, 32 + crypto_aead_xchacha20poly1305_ietf_ABYTES> ct{};
  unsigned long long ct_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &ct_len, data_key.key.data(), data_key.key.size(),
                                                 reinterpret_cast<const unsigned char*>(aad->data()), aad->size(),
                                                 nullptr, nonce.data(), wrap->bytes.data()) != 0 ||
      ct_len != ct.size())
    return key_fault();
  wrap->wipe();
  envelope["ct"] = hex::encode(ct);

  // Comes last so that the document handed to the signer already contains "ct".
  auto signed_env = lan_cert::sign_doc(lan_cert::kDataKeyTag, envelope, store_pub_key, signer);
  if (!signed_env) return std::unexpected(SealFailure{SealFailure::Kind::sign, signed_env.error()});
  return SealedKey{std::move(*signed_env), std::move(*session)};
}

std::expected<SealedKey, SealFailure> seal_data_key_os(const DataKey& data_key, const Json& certificate,
                                                       std::string_view store_pub_key, const lan_cert::Signer& signer) {
  return seal_data_key_with(os_random(), data_key, certificate, store_pub_key, signer);
}

std::optional<OpenedKey> open_data_key(const Json& envelope, std::span<const std::uint8_t, 32> device_secret,
                                       std::string_view store_pub_key) {
  sodium_ready();
  // The exact key set is needed before the lookups below, because indexing a const object with a
  // missing key is undefined.
  if (!keys_are(envelope, {"v", "storeId", "certId", "deviceId", "devicePubKey", "keyVersion", "keyId", "eph",
                           "nonce", "ct", "sig"}))
    return std::nullopt;
  if (!lan_cert::signed_by(lan_cert::kDataKeyTag, envelope, store_pub_key)) return std::nullopt;
  const auto version = u64_in(envelope["keyVersion"], 1, kMaxKeyVersion);
  const auto eph = point_bytes(envelope["eph"]);
  const auto device_pub = point_bytes(envelope["devicePubKey"]);
  // Recomputes the public key from the secret, so an envelope made for another device is turned
  // away before any key agreement. An invalid secret gives an empty optional, which also differs
  // from device_pub.
  if (!version || !eph || !device_pub || public_key_of(device_secret) != device_pub) return std::nullopt;
  std::array<std::uint8_t, lan_seal::kNonceBytes> nonce{};
  std::array<std::uint8_t, 32 + crypto_aead_xchacha20poly1305_ietf_ABYTES> ct{};
  // The target sizes enforce the lengths: "nonce" must fill the nonce buffer exactly, and "ct"
  // must be 96 characters for 32 + 16 bytes.
  if (!envelope["nonce"].is_string() || !decode_lower_hex(envelope["nonce"].get_ref<const std::string&>(), nonce) ||
      !envelope["ct"].is_string() || !decode_lower_hex(envelope["ct"].get_ref<const std::string&>(), ct))
    return std::nullopt;

  std::optional<Secret32> wrap;
  std::optional<Secret32> session;
  {
    // Device secret times ephemeral point equals ephemeral secret times device point, so this is
    // the point the sealing side used.
    const auto shared = ecdh_compressed(device_secret, *eph);
    if (!shared) return std::nullopt;
    wrap = wrap_key_of(shared->bytes, *eph, *device_pub);
    session = session_key_of(shared->bytes, *eph, *device_pub);
  }
  if (!wrap || !session) return std::nullopt;

  // A copy, as the caller's envelope must stay whole; "ct" and "sig" were not in the associated
  // data at sealing.
  Json body = envelope;
  body.erase("ct");
  body.erase("sig");
  const auto aad = envelope_aad(body);
  if (!aad) return std::nullopt;
  OpenedKey out;
  out.data_key.key_version = *version;
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data_key.key.data(), &len, nullptr, ct.data(), ct.size(),
                                                 reinterpret_cast<const unsigned char*>(aad->data()), aad->size(),
                                                 nonce.data(), wrap->bytes.data()) != 0 ||
      len != 32 || out.data_key.all_zero())
    return std::nullopt;
  out.session_key = std::move(*session);
  return out;
}

// ---- key record ----

std::optional<LanKeyRecord> LanKeyRecord::parse(const Json& value) {
  if (!keys_are(value, {"v", "keyVersion", "dataKey", "sessions", "revocationSeq", "revokedAtRotation",
                        "revocations"}))
    return std::nullopt;
  if (u64_in(value["v"], 2, 2) != 2u) return std::nullopt;
  const auto version = u64_in(value["keyVersion"], 1, kMaxKeyVersion);
  auto data_key = hex32(value["dataKey"]);
  const auto seq = u64_in(value["revocationSeq"], 1, kMaxKeyVersion);
  const Json& sessions = value["sessions"];
  const Json& revoked = value["revokedAtRotation"];
  const Json& revocations = value["revocations"];
  // The presence tests come before *version, *seq and data_key are used below, and the type and
  // size tests before the loops, so an oversized record is refused without reading its entries.
  if (!version || !data_key || !seq || !sessions.is_object() || sessions.size() > kMaxSessions ||
      !revoked.is_array() || revoked.size() > lan_cert::kMaxRevoked || !revocations.is_object())
    return std::nullopt;

  LanKeyRecord record;
  record.data_key = DataKey(data_key->bytes, *version);
  record.revocation_seq = *seq;
  for (const auto& id : revoked) {
    if (!lower_hex_json(id, 64)) return std::nullopt;
    record.revoked_at_rotation.push_back(id.get<std::string>());
  }
  for (const auto& [cert_id, entry] : sessions.items()) {
    if (!lower_hex_text(cert_id, 64)) return std::nullopt;
    // The envelope is optional, so an entry has either exactly three keys or exactly four; a
    // misspelt "envelope" makes a fourth unknown key and refuses the record.
    const bool has_envelope = entry.is_object() && entry.contains("envelope");
    if (has_envelope ? !keys_are(entry, {"key", "deviceId", "certSig", "envelope"})
                     : !keys_are(entry, {"key", "deviceId", "certSig"}))
      return std::nullopt;
    auto key = hex32(entry["key"]);
    const Json& device_id = entry["deviceId"];
    const Json& cert_sig = entry["certSig"];
    if (!key || !lower_hex_json(device_id, 64) || !cert_sig.is_string()) return std::nullopt;
    const auto& sig = cert_sig.get_ref<const std::string&>();
    if (sig.empty() || sig.size() > kMaxCertSigBytes) return std::nullopt;
    SessionEntry session;
    session.device_id = device_id.get<std::string>();
    session.cert_sig = sig;
    session.key = std::move(*key);
    if (has_envelope) {
      // Only the type is tested here. Whether the envelope belongs to this session and is signed
      // is decided by envelope_fits when check runs.
      if (!entry["envelope"].is_object()) return std::nullopt;
      session.envelope = entry["envelope"];
    }
    record.sessions.emplace(cert_id, std::move(session));
  }
  record.revocations = revocations;
  return record;
}

Json LanKeyRecord::to_json() const {
  Json out = Json::object();
  out["v"] = 2;
  out["keyVersion"] = data_key.key_version;
  out["dataKey"] = secret_hex(data_key.key);
  Json sessions_json = Json::object();
  for (const auto& [cert_id, session] : sessions) {
    Json entry = Json::object();
    entry["key"] = secret_hex(session.key.bytes);
    entry["deviceId"] = session.device_id;
    entry["certSig"] = session.cert_sig;
    // Left out when absent instead of written as null, because parse refuses an "envelope" that is
    // not an object.
    if (session.envelope) entry["envelope"] = *session.envelope;
    sessions_json[cert_id] = std::move(entry);
  }
  out["sessions"] = std::move(sessions_json);
  out["revocationSeq"] = revocation_seq;
  out["revokedAtRotation"] = revoked_at_rotation;
  out["revocations"] = revocations;
  return out;
}

// Returns the first fault found, in the order list, meta, revoked session, envelope, so the later
// tests can rely on a verified list.
std::expected<lan_cert::ListInfo, KeyFault> LanKeyRecord::check(std::string_view store_pub_key,
                                                                std::string_view store_id) const {
  auto info = lan_cert::verify_revocation_list(revocations, store_pub_key, store_id);
  if (!info) return std::unexpected(KeyFault::list);
  // The list's seq is signed and the record's is not, so a negative one is ruled out before the
  // cast. The id lists must match in order as well as content.
  if (info->seq < 0 || static_cast<std::uint64_t>(info->seq) != revocation_seq ||
      info->revoked != revoked_at_rotation)
    return std::unexpected(KeyFault::meta);
  for (const auto& id : info->revoked)
    if (sessions.contains(id)) return std::unexpected(KeyFault::revoked_session);
  for (const auto& [cert_id, session] : sessions)
    if (session.envelope &&
        !envelope_fits(*session.envelope, cert_id, session, data_key.key_version, store_pub_key, store_id))
      return std::unexpected(KeyFault::envelope);
  return std::move(*info);
}

Succession LanKeyRecord::check_against(const LanKeyRecord& in_force) const {
  // A higher version ends the comparison at once: version 5 over 4 is accepted without looking at
  // sessions, since a rotation replaces the key they were made for.
  if (data_key.key_version > in_force.data_key.key_version) return Succession::accepted;
  if (data_key.key_version < in_force.data_key.key_version) return Succession::rollback;
  // At an equal version the data key must be identical, and the sequence may stay or grow: 7 after
  // 7 passes, 6 after 7 is a rollback.
  if (!(data_key == in_force.data_key) || revocation_seq < in_force.revocation_seq) return Succession::rollback;
  // Walks the sessions in force, not the candidate's, so a candidate may add devices but may not
  // drop or alter one.
  for (const auto& [cert_id, held] : in_force.sessions) {
    const auto it = sessions.find(cert_id);
    if (it == sessions.end()) return Succession::rollback;
    const SessionEntry& mine = it->second;
    if (!(mine.key == held.key) || mine.device_id != held.device_id || mine.cert_sig != held.cert_sig ||
        !same_value(mine.envelope, held.envelope))
      return Succession::rollback;
  }
  return Succession::accepted;
}

std::array<std::uint8_t, 32> LanKeyRecord::digest() const {
  std::string text(kFingerprintTag);
  // Ends the tag, so the tag and the JSON that follows cannot run together.
  text.push_back('\0');
  Json json = to_json();
  canonical_secret(json, text);  // nothing follows the zero byte when it fails
  secret::wipe(json);
  auto out = digest::sha256(text);
  secret::wipe(text);
  return out;
}

// ---- per-device keys ----

std::optional<Secret32> hkdf32(std::span<const std::uint8_t, 32> ikm, std::span<const std::uint8_t, 32> salt,
                               std::span<const std::uint8_t> info) {
  Secret32 out;
  if (!general_hkdf(ikm, salt, info, out.bytes)) return std::nullopt;
  return out;
}

std::expected<DataKey, std::string> derive_lan_key(const DataKey& data_key, const Secret32& session_key,
                                                   KeyLabel label, std::string_view store_id,
                                                   std::string_view cert_id) {
  // The data key and the session key both feed the result, so neither of them alone is enough to
  // compute a device's keys.
  if (!data_key.usable() || session_key.all_zero()) return std::unexpected("lan-key: key");
  if (!lower_hex_text(store_id, 64) || !lower_hex_text(cert_id, 64)) return std::unexpected("lan-key: bind");
  // For version 3 and the seal label the info is ["SABLEWICK-LAN-KEY-V2","seal",storeId,certId,3].
  // The label alone separates a device's two keys, and the version makes them change at a
  // rotation. Order and spelling must be the same at both ends.
  const Json array = Json::array({std::string(kKeyV2), label == KeyLabel::seal ? "seal" : "proof",
                                  std::string(store_id), std::string(cert_id), data_key.key_version});
  const auto info = lan_proof::canonical_string(array);
  if (!info) return std::unexpected(std::string(lan_proof::kCanonical));
  auto key = hkdf32(data_key.key, session_key.bytes, bytes_of(*info));
  if (!key) return std::unexpected("lan-key: key");
  return DataKey(key->bytes, data_key.key_version);
}

// Gives both keys or neither: if the second derivation fails, the first key is wiped and that
// error is returned.
std::expected<LanDerivedKeys, std::string> derive_lan_keys(const DataKey& data_key, const Secret32& session_key,
                                                           std::string_view store_id, std::string_view cert_id) {
  auto seal = derive_lan_key(data_key, session_key, KeyLabel::seal, store_id, cert_id);
  if (!seal) return std::unexpected(seal.error());
  auto proof = derive_lan_key(data_key, session_key, KeyLabel::proof, store_id, cert_id);
  if (!proof) {
    seal->wipe();
    return std::unexpected(proof.error());
  }
  return LanDerivedKeys{std::move(*seal), std::move(*proof)};
}

}  // namespace lan_keys
