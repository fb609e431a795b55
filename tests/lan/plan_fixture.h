// A test store for the approval and disconnect plans and the pairing routes:
// a store key from fixed bytes, signers for it and for device keys, and
// builders of signed lists and certificates.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <secp256k1.h>

#include "common/core.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "lan/lan_cert.h"
#include "lan/lan_issue.h"

namespace plan_fixture {

// One secp256k1 key from fixed bytes (the SHA-256 of a label).
struct TestKey {
  std::array<std::uint8_t, 32> secret{};
  std::string pub;  // compressed, lower-case hex

  explicit TestKey(std::string_view label) {
    secret = digest::sha256(label);
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_create(context(), &point, secret.data())) throw std::runtime_error("test key");
    std::array<std::uint8_t, 33> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &point, SECP256K1_EC_COMPRESSED);
    pub = hex::encode(out);
  }

  // Deterministic ECDSA (RFC 6979) over the digest; counts its calls.
  lan_cert::Signer signer(std::atomic<int>* calls = nullptr) const {
    auto secret_copy = secret;
    return [secret_copy, calls](const lan_cert::Digest& digest) -> std::expected<lan_cert::CompactSig, std::string> {
      if (calls) ++*calls;
      secp256k1_ecdsa_signature sig;
      if (!secp256k1_ecdsa_sign(context(), &sig, digest.data(), secret_copy.data(), nullptr, nullptr)) {
        return std::unexpected(std::string("sign"));
      }
      lan_cert::CompactSig out{};
      secp256k1_ecdsa_signature_serialize_compact(context(), out.data(), &sig);
      return out;
    };
  }

  static secp256k1_context* context() {
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
  }
};

inline lan_cert::Signer failing_signer() {
  return [](const lan_cert::Digest&) -> std::expected<lan_cert::CompactSig, std::string> {
    return std::unexpected(std::string("no"));
  };
}

inline std::string hash_text(std::string_view label) { return hex::encode(digest::sha256(label)); }

// Fixed times: a desk clock in milliseconds, well inside every range.
inline constexpr std::int64_t kNow = 1'800'000'000'000;
inline constexpr std::int64_t kDay = 86'400'000;
inline constexpr std::int64_t kWeek = 604'800'000;

struct TestStore {
  TestKey key{"sablewick test store key"};
  std::string id = hash_text("sablewick test store");

  // A signed revocation list of this store.
  Json list(std::int64_t seq, std::vector<std::string> revoked, std::int64_t issued_at,
            std::int64_t pruned_before = 0) const {
    std::sort(revoked.begin(), revoked.end());
    Json body = Json::object();
    body["v"] = 1;
    body["storeId"] = id;
    body["seq"] = seq;
    body["revoked"] = revoked;
    body["issuedAt"] = issued_at;
    body["prunedBefore"] = pruned_before;
    auto signed_doc = lan_cert::sign_doc(lan_cert::kRevokeTag, body, key.pub, key.signer());
    if (!signed_doc) throw std::runtime_error("test list");
    return *signed_doc;
  }

  // A signed certificate of this store for a device key.
  Json cert(const TestKey& device, std::uint64_t serial, std::int64_t issued_at, std::int64_t lifetime = kWeek,
            std::string_view role = "remote") const {
    auto body = lan_issue::cert_body(id, device.pub, role, issued_at, lifetime, serial);
    if (!body) throw std::runtime_error("test cert body");
    auto signed_doc = lan_cert::sign_doc(lan_cert::kCertTag, *body, key.pub, key.signer());
    if (!signed_doc) throw std::runtime_error("test cert");
    return *signed_doc;
  }

  std::string cert_id(const Json& cert) const {
    return lan_cert::device_cert_id(id, cert["serial"].get<std::uint64_t>());
  }
};

inline std::string device_id(const TestKey& device) { return *lan_issue::device_id_of(device.pub); }

}  // namespace plan_fixture
