// Keys, certificates and revocation lists for LAN tests: a store key that signs
// like the owner's signer (RFC 6979, compact r|s), and documents signed with it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <secp256k1.h>

#include "common/hex.h"
#include "common/json.h"
#include "lan/lan_cert.h"
#include "lan/lan_issue.h"

namespace lan_doc_fixture {

// A context that destroys itself (a deleter type, since the library's function
// carries attributes a template argument drops).
struct ContextFree {
  void operator()(secp256k1_context* c) const { secp256k1_context_destroy(c); }
};
using Context = std::unique_ptr<secp256k1_context, ContextFree>;

// Unix milliseconds of a plausible "now" (2026-11-14).
inline constexpr std::int64_t kNow = 1'794'000'000'000;

struct Key {
  std::array<std::uint8_t, 32> secret{};
  std::string pub;

  // A secret of 31 bytes `fill` and a last byte `last`; every such value below the
  // curve order is a valid key.
  static Key of(std::uint8_t fill, std::uint8_t last = 1) {
    Key k;
    k.secret.fill(fill);
    k.secret[31] = last;
    Context c(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    secp256k1_pubkey p;
    if (!secp256k1_ec_pubkey_create(c.get(), &p, k.secret.data())) return k;
    std::array<std::uint8_t, 33> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(c.get(), out.data(), &len, &p, SECP256K1_EC_COMPRESSED);
    k.pub = hex::encode(out);
    return k;
  }

  // Signs as the owner's signer does: deterministic nonce, compact r|s.
  lan_cert::Signer signer() const {
    const auto sk = secret;
    return [sk](const lan_cert::Digest& digest) -> std::expected<lan_cert::CompactSig, std::string> {
      Context c(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
      secp256k1_ecdsa_signature sig;
      if (!secp256k1_ecdsa_sign(c.get(), &sig, digest.data(), sk.data(), nullptr, nullptr)) {
        return std::unexpected("sign");
      }
      lan_cert::CompactSig out{};
      secp256k1_ecdsa_signature_serialize_compact(c.get(), out.data(), &sig);
      return out;
    };
  }
};

inline const Key& store_key() {
  static const Key k = Key::of(0x51);
  return k;
}
inline const Key& device_key() {
  static const Key k = Key::of(0x62);
  return k;
}
inline const std::string& store_id() {
  static const std::string id(64, 'a');
  return id;
}

// A document signed under `tag`; fails the test run loudly when signing fails.
inline Json signed_doc(std::string_view tag, const Json& body, const Key& key = store_key()) {
  auto out = lan_cert::sign_doc(tag, body, key.pub, key.signer());
  if (!out) throw std::runtime_error("fixture signing failed: " + std::string(lan_cert::sign_failure_word(out.error())));
  return *out;
}

inline Json list_body(std::int64_t seq, std::vector<std::string> revoked, std::int64_t issued_at,
                      std::int64_t pruned_before = 0, const std::string& store = store_id()) {
  Json body = Json::object();
  body["v"] = 1;
  body["storeId"] = store;
  body["seq"] = seq;
  body["revoked"] = revoked;
  body["issuedAt"] = issued_at;
  body["prunedBefore"] = pruned_before;
  return body;
}

inline Json signed_list(std::int64_t seq, std::vector<std::string> revoked, std::int64_t issued_at,
                        std::int64_t pruned_before = 0, const std::string& store = store_id(),
                        const Key& key = store_key()) {
  return signed_doc(lan_cert::kRevokeTag, list_body(seq, std::move(revoked), issued_at, pruned_before, store), key);
}

inline Json cert_body(std::uint64_t serial, std::int64_t issued_at = kNow - 1'000,
                      std::int64_t lifetime = 86'400'000, std::string_view role = "staff-pc",
                      const Key& device = device_key(), const std::string& store = store_id()) {
  auto body = lan_issue::cert_body(store, device.pub, role, issued_at, lifetime, serial);
  if (!body) throw std::runtime_error("fixture certificate body refused");
  return *body;
}

inline Json signed_cert(std::uint64_t serial, std::int64_t issued_at = kNow - 1'000,
                        std::int64_t lifetime = 86'400'000, std::string_view role = "staff-pc",
                        const Key& device = device_key(), const std::string& store = store_id(),
                        const Key& key = store_key()) {
  return signed_doc(lan_cert::kCertTag, cert_body(serial, issued_at, lifetime, role, device, store), key);
}

}  // namespace lan_doc_fixture
