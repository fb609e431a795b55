// A small store for the key and chunk tests: a store key with its signer, a
// device, its certificate, a revocation list and a key record holding one
// session, all from fixed secrets so the device side can repeat them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <secp256k1.h>
#include <sodium.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "lan/lan_cert.h"
#include "lan/lan_keys.h"
#include "lan/lan_seal.h"

namespace lan_keys_fixture {

inline const secp256k1_context* curve() {
  // Made once, on first use, and kept for the whole run. SECP256K1_CONTEXT_NONE is enough for the
  // key creation, signing and serializing done in this fixture.
  static const secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// A secret with its compressed public key in hex, 66 characters. `pub` stays empty when the curve
// refuses the secret, so an empty `pub` marks an unusable pair.
struct Keypair {
  std::array<std::uint8_t, 32> secret{};
  std::string pub;
  std::string secret_hex() const { return hex::encode(secret); }
};

// The secret is 31 zero bytes and `last`, a valid key for every last > 0.
inline Keypair keypair(std::uint8_t last, std::uint8_t first = 0) {
  Keypair k;
  // `first` fills the top byte, which sets ephemeral secrets apart from device secrets:
  // keypair(0x0b, 0x42) is 42, thirty zero bytes, then 0b. Every such value lies below the curve
  // order, so only both bytes zero gives an invalid key.
  k.secret[0] = first;
  k.secret[31] = last;
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(curve(), &pub, k.secret.data())) return k;
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(curve(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  k.pub = hex::encode(out);
  return k;
}

// RFC 6979 ECDSA, as the store identity signs.
inline lan_cert::Signer signer_of(const Keypair& key) {
  // The signer holds its own copy of the secret, so it may outlive the Keypair it was made from.
  return [secret = key.secret](const lan_cert::Digest& digest) -> std::expected<lan_cert::CompactSig, std::string> {
    secp256k1_ecdsa_signature sig;
    // A null nonce function selects the library's default, which is deterministic. The same digest
    // and key give the same signature, and the byte-for-byte comparison with the device side
    // depends on that.
    if (!secp256k1_ecdsa_sign(curve(), &sig, digest.data(), secret.data(), nullptr, nullptr))
      return std::unexpected("sign");
    lan_cert::CompactSig out{};
    secp256k1_ecdsa_signature_serialize_compact(curve(), out.data(), &sig);
    return out;
  };
}

// Signs `doc` under `tag` and answers a null Json when signing fails. Callers do not look at the
// result, so a failure shows only later, when the null document is refused or lacks a member.
inline Json sign(std::string_view tag, const Json& doc, const Keypair& key) {
  auto signed_doc = lan_cert::sign_doc(tag, doc, key.pub, signer_of(key));
  return signed_doc ? *signed_doc : Json();
}

inline std::string sha_hex(std::string_view text) { return hex::encode(digest::sha256(text)); }

inline const std::string kStoreId = sha_hex("store of the fixture");
inline constexpr std::int64_t kNow = 1'766'000'000'000;

// The id is the SHA-256 of the 33 decoded key bytes, not of their hex text. Hashing the text would
// give an id that does not belong to the key.
inline std::string device_id(const Keypair& device) { return hex::encode(digest::sha256(*hex::decode(device.pub))); }

// A "staff-pc" certificate written key by key, signed with the store key.
inline Json certificate(const Keypair& store, const Keypair& device, std::uint64_t serial,
                        const std::string& store_id = kStoreId) {
  Json body = Json::object();
  // Nine members are set here and signing adds "sig" as the tenth. Tests that add one more member
  // rely on that count.
  body["v"] = 1;
  body["storeId"] = store_id;
  body["deviceId"] = device_id(device);
  body["devicePubKey"] = device.pub;
  body["role"] = "staff-pc";
  body["scopes"] = Json::array({"read", "replicate", "draft", "ticket-check", "key-request", "notice-write"});
  body["issuedAt"] = kNow - 1000;
  body["notAfter"] = kNow + 86'400'000;
  body["serial"] = serial;
  return sign(lan_cert::kCertTag, body, store);
}

inline Json revocation_list(const Keypair& store, std::uint64_t seq, std::vector<std::string> revoked,
                            const std::string& store_id = kStoreId) {
  // The signature covers the ids in sorted order, whatever order the caller gave. `revoked` is a
  // copy, so the caller's own list keeps its order and has to be sorted apart.
  std::ranges::sort(revoked);
  Json body = Json::object();
  body["v"] = 1;
  body["storeId"] = store_id;
  body["seq"] = seq;
  body["revoked"] = revoked;
  body["issuedAt"] = kNow;
  body["prunedBefore"] = 0;
  return sign(lan_cert::kRevokeTag, body, store);
}

// Bytes handed out in order, then the OS source.
inline lan_keys::RandomSource scripted(std::vector<std::vector<std::uint8_t>> draws) {
  // The queue sits behind a shared pointer because a RandomSource may be copied. Copies then go on
  // with the next draw instead of starting again from the first.
  auto queue = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(draws));
  return [queue](std::span<std::uint8_t> out) {
    // Once the script is used up the OS source answers. A test that wants to prove that a draw is
    // not taken must therefore count on that extra draw succeeding.
    if (queue->empty()) return lan_keys::os_random()(out);
    auto next = std::move(queue->front());
    queue->erase(queue->begin());
    // A scripted draw shorter than the request is padded with zeros, and a longer one is cut to
    // the size asked for.
    std::ranges::fill(out, 0);
    std::copy_n(next.begin(), std::min(next.size(), out.size()), out.begin());
  };
}

inline std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

// Checks nothing, so tests can also build keys that must be refused, such as data_key(0, 7) with
// zero bytes or data_key(1, 0) with version 0.
inline lan_seal::DataKey data_key(std::uint8_t fill, std::uint64_t version) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return lan_seal::DataKey(bytes, version);
}

// A whole store: key record of one data key with a session (and envelope) for
// each device, under a list revoking `revoked`.
struct Store {
  Keypair store = keypair(0x51);
  std::vector<Keypair> devices;
  std::vector<Json> certs;
  lan_keys::LanKeyRecord record;

  explicit Store(std::size_t device_count = 2, std::vector<std::string> revoked = {}, std::uint64_t seq = 3) {
    // The sessions added below seal this key, so it has to be in place before the loop runs.
    record.data_key = data_key(0x3c, 7);
    record.revocations = revocation_list(store, seq, revoked);
    // The list sorted its own copy, so this one is sorted too. check() answers KeyFault::meta when
    // the record's ids stand in another order than the list's, or when the two sequence numbers
    // differ.
    std::ranges::sort(revoked);
    record.revoked_at_rotation = revoked;
    record.revocation_seq = seq;
    for (std::size_t i = 0; i < device_count; ++i) {
      // Device i has the secret 0x20 + i and the serial 10 + i: device 0 is 0x20 with serial 10.
      // Keep device_count below 50, since i = 49 would reach 0x51, the store's own secret.
      devices.push_back(keypair(static_cast<std::uint8_t>(0x20 + i)));
      certs.push_back(certificate(store, devices.back(), 10 + i));
      add_session(certs.back());
    }
  }

  // Follows the serial rule of the constructor and does not look at how many devices exist, so
  // cert_id(5) on a store of two names a certificate that the record has no session for.
  std::string cert_id(std::size_t i) const { return lan_cert::device_cert_id(kStoreId, 10 + i); }

  void add_session(const Json& cert) {
    // Uses OS randomness: envelopes and session keys differ from one Store to the next, although
    // the key pairs and the data key are fixed.
    auto sealed = lan_keys::seal_data_key_os(record.data_key, cert, store.pub, signer_of(store));
    if (!sealed) return;
    lan_keys::SessionEntry entry;
    entry.device_id = cert["deviceId"].get<std::string>();
    entry.cert_sig = cert["sig"].get<std::string>();
    entry.envelope = sealed->envelope;
    entry.key = std::move(sealed->session_key);
    // Sessions are keyed by certificate id, not by device id. Adding the same certificate again
    // replaces its session.
    record.sessions[lan_cert::device_cert_id(kStoreId, cert["serial"].get<std::uint64_t>())] = std::move(entry);
  }
};

// Seals any plain text the way a device would, for contents our own sealer
// never makes.
inline Json seal_plain(const std::string& plain, const lan_seal::DataKey& key, const lan_seal::ChunkHeader& h,
                       std::span<const std::uint8_t, 24> nonce) {
  // The header and the key version are authenticated with the text, so opening needs the same
  // header. The result is dereferenced unchecked: `h` must be one that aad_of accepts.
  const auto aad = *lan_seal::aad_of(h, key.key_version);
  std::vector<std::uint8_t> ct(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), aad.data(), aad.size(), nullptr, nonce.data(),
                                             key.key.data());
  // The encoded length counts the closing zero byte that sodium writes, and pop_back takes it off
  // again. An empty text gives a 16-byte tag, so 25 bytes are reserved and 24 characters are left.
  std::string b64(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), ct.data(), len, sodium_base64_VARIANT_ORIGINAL);
  b64.pop_back();
  return {{"v", 1}, {"keyVersion", key.key_version}, {"nonce", hex::encode(nonce)}, {"ct", b64}};
}

}  // namespace lan_keys_fixture
