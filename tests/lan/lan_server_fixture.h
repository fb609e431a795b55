// A shop with a store key, a revocation list, a key record and devices, served
// by one LanServerState over a log in a temporary folder, on a clock the test
// sets. Devices build their requests the way a device program does: the
// signature body by hand from the request's fields, signed with the device's
// own key, and their seal and proof keys from the envelope they were sealed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <secp256k1.h>
#include <sodium.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "lan/lan_cert.h"
#include "lan/lan_handler.h"
#include "lan/lan_issue.h"
#include "lan/lan_keys.h"
#include "lan/lan_proof.h"
#include "lan/lan_seal.h"
#include "lan/lan_store.h"

namespace lan_server_fixture {

// Times here are milliseconds since the Unix epoch. World's clock starts at kT0 and moves only
// when a test sets it, so ages and expiries come out the same on each run.
inline constexpr std::int64_t kT0 = 1'700'000'000'000;
inline constexpr std::int64_t kDay = 86'400'000;

// The context is made on the first call and kept until the process exits. Initialisation of a
// function's static is thread safe, so first calls from several threads still share one context.
inline const secp256k1_context* ctx() {
  static const secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return c;
}

inline std::string sha_hex(std::string_view text) { return hex::encode(digest::sha256(text)); }

// The secret stays raw while pub is hex: a compressed point is 33 bytes, so pub has 66 characters.
struct Key {
  std::array<std::uint8_t, 32> secret{};
  std::string pub;
};

// A fixed key from one byte: 01 fill fill ... fill.
inline Key key_of(std::uint8_t fill) {
  Key k;
  k.secret.fill(fill);
  // The leading 01 keeps the secret within the curve's valid range for any fill. Without it a fill
  // of 00 would give zero and ff a number above the group order, and both are refused as keys.
  k.secret[0] = 0x01;
  secp256k1_pubkey p;
  if (!secp256k1_ec_pubkey_create(ctx(), &p, k.secret.data())) throw std::runtime_error("bad test key");
  std::array<unsigned char, 33> out{};
  // The length is read as well as written: it must hold the buffer's size on entry.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &p, SECP256K1_EC_COMPRESSED);
  k.pub = hex::encode(std::span<const std::uint8_t>(out.data(), out.size()));
  return k;
}

// The secret is captured by value, so the signer may outlive the Key. With no nonce function
// given, libsecp256k1 derives the nonce from key and digest, so signing the same body twice gives
// the same signature.
inline lan_cert::Signer signer_of(const Key& k) {
  return [secret = k.secret](const lan_cert::Digest& d) -> std::expected<lan_cert::CompactSig, std::string> {
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(ctx(), &sig, d.data(), secret.data(), nullptr, nullptr))
      return std::unexpected(std::string("sign"));
    lan_cert::CompactSig out{};
    secp256k1_ecdsa_signature_serialize_compact(ctx(), out.data(), &sig);
    return out;
  };
}

inline Json signed_doc(std::string_view tag, const Json& body, const Key& k) {
  auto doc = lan_cert::sign_doc(tag, body, k.pub, signer_of(k));
  if (!doc) throw std::runtime_error("sign_doc failed");
  return *doc;
}

inline std::string canonical(const Json& value) {
  auto text = lan_proof::canonical_string(value);
  if (!text) throw std::runtime_error("no canonical form");
  return *text;
}

// The chunk id of pushed entries: SHA-256 of the canonical entries array.
inline std::string chunk_id(std::string_view device_id, const std::vector<Json>& entries) {
  // The hash covers a three-part array of tag, device id and entries, so the same entries pushed
  // by two devices get different ids.
  return sha_hex(canonical(Json::array({"SABLEWICK-LAN-CHUNK-V1", device_id, entries})));
}

// The timestamp is fixed at kT0, not the world's clock, so equal arguments give equal entries and
// therefore equal chunk ids even after the clock has moved.
inline Json entry(std::string id, std::string kind, std::string origin, std::int64_t seq, Json data = Json::object()) {
  Json e = Json::object();
  e["id"] = std::move(id);
  e["kind"] = std::move(kind);
  e["origin"] = std::move(origin);
  e["seq"] = seq;
  e["ts"] = kT0;
  e["data"] = std::move(data);
  return e;
}

// An entry id of 32 hex characters from a number.
inline std::string entry_id(std::uint64_t n) {
  // 32 digits and the closing zero byte. The number 255 gives thirty zeros followed by "ff".
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032llx", static_cast<unsigned long long>(n));
  return buf;
}

struct Device {
  Key key;
  std::string role;
  std::string device_id;
  Json cert;
  std::string cert_id;
  lan_keys::LanDerivedKeys keys;  // as the device derives them
};

// What a request is made of; unset values take the sound default.
struct Req {
  lan_handler::Dir dir = lan_handler::Dir::latest;
  std::optional<std::int64_t> ts;
  std::optional<std::string> nonce;
  std::optional<std::uint64_t> key_version;
  std::uint64_t cursor = 0;
  std::vector<Json> entries;           // push: sealed into "sealed"
  // An override here or in the next two fields goes into both the sent body and the signed one, so
  // the signature still matches and only the content disagrees.
  std::optional<std::string> chunk_id;  // push: defaults to the entries' id
  std::optional<std::uint32_t> count;   // push: defaults to the number of entries
  std::optional<Json> sealed;           // push: instead of sealing the entries
  // Not owned: the key has to live until request() returns.
  const Key* signer = nullptr;          // another key signs instead
};

// The fields at the end have their initial values before the constructor's body runs, which is why
// it can already sign a list with the store key.
class World {
 public:
  World() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    // Process id plus counter keeps test processes running side by side, and several worlds in one
    // process, out of each other's folders. The removal below clears what an earlier process with
    // the same id left behind.
    dir = std::filesystem::temp_directory_path() /
          ("lan-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto dk = lan_keys::create_data_key(1);
    if (!dk) throw std::runtime_error("data key");
    record.data_key = *dk;
    set_list(1, {}, now - 1000, 0);
  }
  ~World() {
    // The server state goes first, so that this world no longer holds the log when its folder is
    // deleted.
    state.reset();
    // With an error code remove_all reports a failed deletion instead of throwing, which in a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The callbacks made in start() capture this, so a copied state would still read the first
  // world's clock.
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  static std::atomic<int>& counter() {
    static std::atomic<int> c{0};
    return c;
  }

  // A list signed by the store key, also made the record's rotation list.
  Json make_list(std::int64_t seq, std::vector<std::string> revoked, std::int64_t issued_at,
                 std::int64_t pruned_before, const Key* by = nullptr, std::optional<std::string> for_store = {}) {
    // Sorts the by-value copy, so the signed list is in ascending order whatever order the test
    // gave, and the caller's vector is unchanged.
    std::sort(revoked.begin(), revoked.end());
    Json body = Json::object();
    body["v"] = 1;
    body["storeId"] = for_store.value_or(store_id);
    body["seq"] = seq;
    body["revoked"] = revoked;
    body["issuedAt"] = issued_at;
    body["prunedBefore"] = pruned_before;
    return signed_doc(lan_cert::kRevokeTag, body, by ? *by : store);
  }

  // Keeps the list and the record's three matching fields in step. To give the server a list that
  // disagrees with the record, set one of them separately; auth_now() hands on whatever they hold.
  void set_list(std::int64_t seq, std::vector<std::string> revoked, std::int64_t issued_at,
                std::int64_t pruned_before) {
    list = make_list(seq, revoked, issued_at, pruned_before);
    record.revocation_seq = static_cast<std::uint64_t>(seq);
    // make_list() sorted only its own copy, so the record's copy needs sorting too.
    std::sort(revoked.begin(), revoked.end());
    record.revoked_at_rotation = revoked;
    record.revocations = list;
  }

  // Passing `by` signs with a key other than the store's, and `for_store` names another store;
  // each makes a certificate that is wrong in just that one respect.
  Json make_cert(const Key& device, const std::string& role, std::uint64_t serial, std::int64_t issued_at,
                 std::int64_t lifetime, const Key* by = nullptr, std::optional<std::string> for_store = {}) {
    auto body = lan_issue::cert_body(for_store.value_or(store_id), device.pub, role, issued_at, lifetime, serial);
    if (!body) throw std::runtime_error("cert body");
    return signed_doc(lan_cert::kCertTag, *body, by ? *by : store);
  }

  // A device with a certificate of `role` and a session holding the data key.
  Device& add(const std::string& role, std::uint8_t key_fill, std::int64_t issued_at = 0,
              std::int64_t lifetime = 7 * kDay, bool with_session = true) {
    Device d;
    d.key = key_of(key_fill);
    d.role = role;
    d.device_id = *lan_issue::device_id_of(d.key.pub);
    // Counts from 1 and is never reused within a world, so each device gets its own serial.
    const std::uint64_t serial = ++serials;
    // Zero stands for one second before the current time, so a certificate issued at time 0 cannot
    // be asked for here.
    d.cert = make_cert(d.key, role, serial, issued_at ? issued_at : now - 1000, lifetime);
    d.cert_id = lan_cert::device_cert_id(store_id, serial);
    auto sealed = lan_keys::seal_data_key_os(record.data_key, d.cert, store.pub, signer_of(store));
    if (!sealed) throw std::runtime_error("seal data key");
    // The device opens the envelope with its own secret and derives its keys from the result, so
    // the keys also prove that the sealing round trip works.
    auto opened = lan_keys::open_data_key(sealed->envelope, d.key.secret, store.pub);
    if (!opened) throw std::runtime_error("open data key");
    auto keys = lan_keys::derive_lan_keys(opened->data_key, opened->session_key, store_id, d.cert_id);
    if (!keys) throw std::runtime_error("derive");
    d.keys = std::move(*keys);
    // Without a session the device still holds working keys, but the record has no entry for its
    // certificate.
    if (with_session) {
      lan_keys::SessionEntry s;
      s.device_id = d.device_id;
      s.cert_sig = d.cert["sig"].get<std::string>();
      s.envelope = sealed->envelope;
      s.key = sealed->session_key;
      record.sessions[d.cert_id] = std::move(s);
    }
    // Each device has its own allocation, so the returned reference stays valid when the vector
    // grows.
    devices.push_back(std::make_unique<Device>(std::move(d)));
    return *devices.back();
  }

  // Reads the fields as they are at the call. With list_installed false no separate list is
  // passed, though the record still carries its own.
  lan_handler::LanAuth auth_now() const {
    return lan_handler::LanAuth::make(store.pub, store_id, record, list_installed ? std::optional<Json>(list)
                                                                                   : std::optional<Json>());
  }

  lan_handler::LanServerState& start() {
    // The folder is the same on each call, so a second start() opens the log the first one wrote
    // to, as a restart would.
    auto log = lan_store::LanStore::open(dir / "log", now);
    if (!log) throw std::runtime_error("open store");
    state = lan_handler::LanServerState::make(
        auth_now(), std::move(*log), [this] { return static_cast<std::uint64_t>(now.load()); },
        [this] {
          std::array<std::uint8_t, 24> b{};
          // All 24 bytes take the low byte of the draw counter: the first draw is 01 repeated, and
          // the pattern comes round again after 256 draws.
          b.fill(static_cast<std::uint8_t>(++random_draws));
          return b;
        });
    return *state;
  }

  std::string fresh_nonce() {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%032llx", static_cast<unsigned long long>(++nonces));
    return buf;
  }

  Json seal_push(const Device& d, const std::vector<Json>& entries, const std::string& id,
                 const lan_seal::DataKey* key = nullptr) {
    std::array<std::uint8_t, 24> n{};
    n.fill(0x5a);
    // The counter is shared with the server's random callback, so each draw moves both on. Draw 3
    // gives 03 followed by 5a bytes.
    n[0] = static_cast<std::uint8_t>(++random_draws);
    lan_seal::ChunkHeader h{store_id, d.cert_id, d.device_id, "push", id, 0};
    auto sealed = lan_seal::seal_chunk(entries, key ? *key : d.keys.seal, h, n);
    if (!sealed) throw std::runtime_error("seal chunk");
    return *sealed;
  }

  // The signed body of a request of `d`.
  Json request(const Device& d, Req r) {
    using lan_handler::Dir;
    const std::int64_t ts = r.ts.value_or(now.load());
    const std::string nonce = r.nonce ? *r.nonce : fresh_nonce();
    const std::uint64_t kv = r.key_version.value_or(record.data_key.key_version);
    // Two objects are built: body is what gets sent, sb is only signed. Shared values come from
    // the same locals, so they cannot drift apart.
    Json body = Json::object();
    body["v"] = 2;
    body["cert"] = d.cert;
    body["keyVersion"] = kv;
    body["ts"] = ts;
    body["nonce"] = nonce;
    Json sb = Json::object();
    sb["v"] = 2;
    sb["dir"] = r.dir == Dir::push ? "push" : r.dir == Dir::pull ? "pull" : "latest";
    // Taken from the certificate, not the world, so a certificate made for another store still
    // gets a consistent signed body.
    sb["storeId"] = d.cert["storeId"];
    sb["certId"] = d.cert_id;
    sb["deviceId"] = d.device_id;
    sb["keyVersion"] = kv;
    sb["nonce"] = nonce;
    sb["ts"] = ts;
    // Fields that do not apply are signed as null, not left out; dropping one would change the
    // canonical text and so the signature.
    sb["chunkId"] = nullptr;
    sb["count"] = nullptr;
    sb["cursor"] = nullptr;
    sb["sealedHash"] = nullptr;
    if (r.dir == Dir::pull) {
      body["cursor"] = r.cursor;
      sb["cursor"] = r.cursor;
    }
    if (r.dir == Dir::push) {
      const std::string id = r.chunk_id ? *r.chunk_id : chunk_id(d.device_id, r.entries);
      const Json sealed = r.sealed ? *r.sealed : seal_push(d, r.entries, id);
      const std::uint32_t count = r.count.value_or(static_cast<std::uint32_t>(r.entries.size()));
      body["chunkId"] = id;
      body["count"] = count;
      body["sealed"] = sealed;
      sb["chunkId"] = id;
      sb["count"] = count;
      auto text = lan_proof::canonical_string(sealed);
      // Unlike canonical() this does not throw, so a test can still build a request around a
      // sealed value that has no canonical form.
      sb["sealedHash"] = text ? sha_hex(*text) : std::string();
    }
    // Only the signature is copied over. Given another signer, the request still carries this
    // device's certificate.
    body["sig"] = signed_doc(lan_cert::kRequestTag, sb, r.signer ? *r.signer : d.key)["sig"];
    return body;
  }

  // A device added with fill 0x42 would have the store's own key, so tests should use other fills.
  Key store = key_of(0x42);
  std::string store_id = sha_hex("sablewick test store");
  // Atomic because the server's clock callback may read it on another thread while the test moves
  // it.
  std::atomic<std::int64_t> now{kT0};
  lan_keys::LanKeyRecord record;
  Json list;
  bool list_installed = true;
  std::vector<std::unique_ptr<Device>> devices;
  std::shared_ptr<lan_handler::LanServerState> state;
  std::filesystem::path dir;
  std::uint64_t serials = 0;
  std::uint64_t nonces = 0;
  std::atomic<std::uint64_t> random_draws{0};
};

}  // namespace lan_server_fixture
