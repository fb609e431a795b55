/*
 * Opens sealed requests, judges them, and seals the answers. open_request checks an envelope's
 * shape, derives one key per role token from the X25519 shared secret, and returns the inner
 * request with a Ctx. admit then judges path, clock and replay, and seal_response needs that same
 * Ctx, so it must be kept until the answer is ready. An Unopened result carries no Ctx, so there
 * is no key to seal a refusal with. The key file is guarded by a lock here, while the replay
 * memory belongs to the caller.
 */
#include "shop/shopseal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/sat.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "pairing/proto.h"
#include "wallet/server_files.h"

namespace shopseal {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInfo = "sw-shop-seal-v1";
// Request and reply are sealed under one key, so the two prefixes in the associated data keep a
// ciphertext of one direction from authenticating as the other.
constexpr std::string_view kRequestAd = "sw-shop-seal-v1/req";
constexpr std::string_view kReplyAd = "sw-shop-seal-v1/res";
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Two hex digits per byte: with a 16-byte tag the least is 32 digits, an empty plaintext, and the
// most is 2 * (65536 + 16) = 131104.
constexpr std::size_t kMinCtHex = 2 * kTag;
constexpr std::size_t kMaxCtHex = 2 * (kMaxPlaintext + kTag);
constexpr std::int64_t kMaxSafeInt = (std::int64_t{1} << 53) - 1;
constexpr std::size_t kMaxPath = 512;

// Bytes32 and Nonce24 reach libsodium as bare pointers, so a size mismatch would read or write
// past them unnoticed; these stop the build instead.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);

// The paths a sealed request may carry, compared with the part before "?".
constexpr std::array<std::string_view, 26> kAllowedPaths = {
    "/api/scan/in",
    "/api/admin/issue",
    "/api/admin/machine",
    "/api/admin/ai",
    "/api/admin/state",
    "/api/admin/publish",
    "/api/ai-status",
    "/api/scan/member",
    "/api/nostr/publish",
    "/api/keepphoto",
    "/api/admin/assets",
    "/api/scan/member-info",
    "/api/owner-ask",
    "/api/admin/backup",
    "/api/scan/member-memo",
    "/api/admin/shop",
    "/api/admin/orders",
    "/api/scan/member-groups",
    "/api/scan/check",
    "/api/admin/states",
    "/api/scan/member-policy",
    "/api/staff/refund",
    "/api/admin/status",
    "/api/scan/member-search",
    "/api/admin/machine/start",
    "/api/staff/refund/limits",
};

// Held while the key file is read and, the first time, written, so two first
// calls cannot leave two different keys behind.
std::mutex g_key_lock;

// sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static runs it
// once, even with several threads, and a failure is remembered for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The length passed is the text's own, so callers test the length they need themselves.
bool lower_hex(std::string_view s) {
  return pairing::proto::lower_hex(s, s.size());
}

// The pairing protocol's helpers, in this file's own failure word.
constexpr pairing::proto::PairingError kBad{"bad"};

// The pointer refers into `object`, so it holds only while that object is neither changed nor
// destroyed. Absent and non-string members both give null.
const std::string* string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The JSON library counts unsigned values as integers too, so the unsigned case is taken first.
// 1.0, true and "1" are all refused.
bool is_integer_one(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  return false;
}

// A whole number of magnitude at most 2^53 - 1, as a sender's clock must be.
using pairing::proto::safe_int;

// `bytes` must hold at least N elements: the copy reads N whatever the vector's size.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes) {
  std::copy_n(bytes.begin(), N, out.begin());
}

template <std::size_t N>
void wipe(std::array<std::uint8_t, N>& bytes) {
  secret::wipe(bytes.data(), bytes.size());
}

void append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

template <std::size_t N>
void append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string error_text(const std::error_code& ec) {
  return ec.message();
}

fs::path key_file() {
  return paths::app_dir() / std::string(kKeyFile);
}

fs::path settings_file() {
  return paths::app_dir() / std::string(kSettingsFile);
}

}  // namespace

// Each copy wipes its own storage. The declared destructor also means there is no implicit move,
// so moving a DeskKey copies it and the source is still wiped.
DeskKey::~DeskKey() {
  wipe(secret);
}

std::string DeskKey::public_hex() const {
  return hex::encode(public_key);
}

Ctx::~Ctx() {
  wipe(key);
}

Result<DeskKey> desk_key() {
  return desk_key_at(key_file());
}

Result<DeskKey> desk_key_at(const fs::path& file) {
  if (!sodium_ready()) return fail(std::string(kKeyReadFailed) + "libsodium");
  std::lock_guard lock(g_key_lock);
  DeskKey key;
  auto content = atomic_file::read(file);
  if (!content) {
    // Only a file that does not exist leads to a new key. After any other read error a key may
    // still be there, and writing a new one would cut off every phone that holds its public half.
    if (content.error() != std::errc::no_such_file_or_directory)
      return fail(std::string(kKeyReadFailed) + error_text(content.error()));
    // Any 32 random bytes will do as a secret, since X25519 clamps them itself during the
    // multiplication.
    randombytes_buf(key.secret.data(), key.secret.size());
    crypto_scalarmult_base(key.public_key.data(), key.secret.data());
    std::string sk = hex::encode(key.secret);
    std::string bytes = R"({"v":1,"sk":")" + sk + "\"}";
    secret::wipe(sk);
    // Only the secret is stored. The key is returned once the write has succeeded; otherwise the
    // next call would make a different one and the public half already handed out would be
    // useless.
    const auto written = server::atomic_write_0600(file, bytes);
    secret::wipe(bytes);
    if (!written) return fail(std::string(kKeySaveFailed) + error_text(written.error()));
    return key;
  }
  // With exceptions off, broken JSON gives a discarded value and bad UTF-8 gives null; neither is
  // an object, so both end in kKeyDamaged.
  Json doc = text::utf8_valid(*content) ? Json::parse(*content, nullptr, false) : Json();
  secret::wipe(*content);
  bool good = false;
  if (doc.is_object()) {
    if (const std::string* sk = string_member(doc, "sk"); sk && sk->size() == 64 && lower_hex(*sk)) {
      if (auto bytes = hex::decode(*sk)) {
        copy_into(key.secret, *bytes);
        secret::wipe(bytes->data(), bytes->size());
        good = true;
      }
    }
  }
  // `sk` pointed into `doc`, so the wipe has to wait until the digits are decoded.
  secret::wipe(doc);
  if (!good) return fail(std::string(kKeyDamaged));
  crypto_scalarmult_base(key.public_key.data(), key.secret.data());
  return key;
}

// Hashing the token gives a 32-byte salt whatever its length, and the same shared secret yields a
// different key for each token. That is how the key that fits tells open_request the role.
std::optional<Bytes32> derive_key(const Bytes32& shared, std::string_view token) {
  auto salt = pairing::proto::sha256({pairing::proto::bytes_of(token)});
  Bytes32 out{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once; freeing null
  // does nothing.
  EVP_KDF_free(kdf);
  bool done = false;
  if (kctx) {
    char digest_name[] = "SHA256";
    // The OpenSSL constructors take non-const pointers even for input, hence the casts and the
    // local name array. A length of 0 makes the library measure the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(shared.data()),
                                          shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo.data()), kInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    done = EVP_KDF_derive(kctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(kctx);
  }
  if (!done) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

// Six members and all six names present leave no room for an extra: a seventh key fails the size,
// a swapped one fails the lookup.
bool exact_keys(const Json& object) {
  if (!object.is_object() || object.size() != 6) return false;
  for (const char* key : {"v", "m", "path", "ts", "nonce", "body"})
    if (!object.contains(key)) return false;
  return true;
}

OpenResult open_request(const Bytes32& desk_secret, const std::vector<Candidate>& candidates,
                        const Json& envelope) {
  // 1. The outer shape, all before any cryptography runs.
  if (!envelope.is_object() || envelope.size() != 4) return Unopened::BadEnvelope;
  // With the size fixed at four, finding these four names also rules out any other key.
  const auto v = envelope.find("v");
  const std::string* eph_hex = string_member(envelope, "eph");
  const std::string* n_hex = string_member(envelope, "n");
  const std::string* ct_hex = string_member(envelope, "ct");
  if (v == envelope.end() || !is_integer_one(*v) || !eph_hex || !n_hex || !ct_hex)
    return Unopened::BadEnvelope;
  if (eph_hex->size() != 64 || n_hex->size() != 48 || ct_hex->size() % 2 != 0 || ct_hex->size() < kMinCtHex ||
      ct_hex->size() > kMaxCtHex || !lower_hex(*eph_hex) || !lower_hex(*n_hex) || !lower_hex(*ct_hex))
    return Unopened::BadEnvelope;
  if (!sodium_ready()) return Unopened::BadEnvelope;

  // 2. Decode and agree on the shared secret; libsodium refuses an all-zero one.
  const auto eph_bytes = pairing::proto::unhex(32, *eph_hex, kBad);
  const auto n_bytes = pairing::proto::unhex(24, *n_hex, kBad);
  const auto ct = hex::decode(*ct_hex);
  if (!eph_bytes || !n_bytes || !ct) return Unopened::BadEnvelope;
  Ctx ctx;
  copy_into(ctx.eph, *eph_bytes);
  copy_into(ctx.nonce, *n_bytes);
  auto agreed = pairing::proto::derive_shared(desk_secret, *eph_hex);
  if (!agreed) return Unopened::BadEnvelope;
  Bytes32 shared = agreed->bytes;
  Bytes32 desk_public{};
  // The caller passes only the secret, so the public half is recomputed. The sender must have
  // bound the same 32 bytes, or no tag verifies.
  crypto_scalarmult_base(desk_public.data(), desk_secret.data());

  // 3. The request's associated data binds the sender's key and the desk's.
  std::vector<std::uint8_t> ad;
  append(ad, kRequestAd);
  append(ad, ctx.eph);
  append(ad, desk_public);

  // 4. Every live candidate is tried, also after a success, so the time taken
  // does not tell which role opened it.
  std::optional<std::size_t> opened_by;
  // kMinCtHex keeps this subtraction from wrapping: 32 digits decode to 16 bytes, leaving 0 for
  // the plaintext.
  std::vector<std::uint8_t> plain(ct->size() - kTag);
  std::vector<std::uint8_t> scratch(ct->size() - kTag);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& token = candidates[i].second;
    // An empty token would still derive a working key, one that rests on no token at all, so it
    // must not get that far.
    if (token.empty()) continue;
    auto key = derive_key(shared, token);
    if (!key) continue;
    unsigned long long length = 0;
    // After a success, later attempts write to `scratch`; they would otherwise overwrite the
    // plaintext already recovered.
    auto& into = opened_by ? scratch : plain;
    const bool ok =
        crypto_aead_xchacha20poly1305_ietf_decrypt(into.data(), &length, nullptr, ct->data(), ct->size(),
                                                   ad.data(), ad.size(), ctx.nonce.data(), key->data()) == 0;
    if (ok && !opened_by) {
      opened_by = i;
      ctx.key = *key;
    }
    wipe(*key);
  }
  wipe(shared);
  secret::wipe(scratch.data(), scratch.size());
  if (!opened_by) return Unopened::NotOpened;

  // 6. The inner request.
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  Json inner = text::utf8_valid(text) ? json_in::read(text) : Json();
  // `text` is a view of this buffer and must not be read after the wipe; the parsed value owns its
  // strings.
  secret::wipe(plain.data(), plain.size());
  // exact_keys has to come first: indexing with [] would insert a missing member or throw on a
  // non-object. From here on failures return the Ctx, so the refusal can be sealed.
  if (!exact_keys(inner) || !is_integer_one(inner["v"])) return BadInner{ctx};
  const std::string* m = string_member(inner, "m");
  const std::string* path = string_member(inner, "path");
  const std::string* nonce = string_member(inner, "nonce");
  const auto ts = safe_int(inner["ts"]);
  if (!m || (*m != "GET" && *m != "POST") || !path || !ts || !nonce || nonce->size() != 32 ||
      !lower_hex(*nonce))
    return BadInner{ctx};
  const Json& body = inner["body"];
  // The "body" key is required for GET as well, where its value must be null.
  if ((*m == "GET" && !body.is_null()) || (*m == "POST" && !body.is_object())) return BadInner{ctx};

  Opened opened;
  opened.role = candidates[*opened_by].first;
  opened.token = candidates[*opened_by].second;
  opened.m = *m;
  opened.path = *path;
  opened.nonce = *nonce;
  opened.ts = *ts;
  // Moved only after the checks, since `body` above refers to this same value.
  opened.body = std::move(inner["body"]);
  opened.ctx = ctx;
  return opened;
}

bool path_allowed(std::string_view path) {
  // The length limit counts the query too.
  if (path.empty() || path.size() > kMaxPath || path.front() != '/') return false;
  if (!std::ranges::all_of(path, [](char c) { return c >= '!' && c <= '~' && c != '#'; })) return false;
  // Without a "?" find gives npos and the whole path is compared. "/api/scan/in?x=1" matches as
  // "/api/scan/in", while "/api/scan/in/" is refused, as the match is exact.
  const std::string_view bare = path.substr(0, path.find('?'));
  return std::ranges::find(kAllowedPaths, bare) != kAllowedPaths.end();
}

std::size_t replay_share(std::string_view role) {
  if (role == "owner") return kOwnerReplayShare;
  if (role == "staff") return kStaffReplayShare;
  if (role == "scanner") return kScannerReplayShare;
  // A share of 0 makes admit answer kBusyCode, because even an empty group has used at least 0.
  return 0;
}

std::string share_key(std::string_view role, std::string_view token) {
  constexpr std::string_view kShareTag = "sw-shop-seal-replay-share";
  const auto digest = pairing::proto::sha256({pairing::proto::bytes_of(kShareTag), pairing::proto::bytes_of(token)});
  return std::string(role) + "-" + hex::encode(std::span<const std::uint8_t>(digest.data(), 8));
}

// For "staff-" and 16 digits the dash is at 5 and the size must be 5 + 17 = 22. A role name alone
// has no dash and is not of this form, which is how admit tells older groups apart.
bool is_share_key(std::string_view group) {
  const auto dash = group.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 16 || group.size() != dash + 17) return false;
  return std::ranges::all_of(group.substr(0, dash), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         lower_hex(group.substr(dash + 1));
}

std::optional<Refusal> admit(const Opened& request, const std::vector<Candidate>& live, std::int64_t now,
                             ReplayMemory& memory) {
  if (!path_allowed(request.path)) return Refusal{404, kPathCode};
  // The limits are inclusive: with now = 1000, a ts of 700 or 1300 passes and 699 or 1301 is
  // refused. The saturating subtraction keeps extreme stamps from overflowing.
  const std::int64_t skew = sat::sub(request.ts, now);
  if (skew > kClockWindow || skew < -kClockWindow) return Refusal{401, kClockCode};
  // Every group is pruned; an entry stamped in the future has a negative age
  // and stays.
  for (auto group = memory.begin(); group != memory.end();) {
    // The memory must outlast the clock window on both sides. A request admitted at 1000 with ts
    // 1300 passes the clock until 1600; its entry, then 600 old, is still kept, and at 1601 the
    // clock check refuses instead.
    std::erase_if(group->second,
                  [now](const auto& entry) { return sat::sub(now, entry.second) > kReplayWindow; });
    group = group->second.empty() ? memory.erase(group) : std::next(group);
  }
  // A nonce is a replay whichever group holds it.
  if (std::ranges::any_of(memory, [&](const auto& group) { return group.second.contains(request.nonce); }))
    return Refusal{409, kReplayCode};
  // A replaced token opens no envelope any more, so its nonces guard nothing
  // and take no share.
  std::vector<std::string> live_keys;
  for (const auto& [role, token] : live)
    if (!token.empty()) live_keys.push_back(share_key(role, token));
  // This comes after the replay check, so a nonce in a group about to be dropped is still caught.
  std::erase_if(memory, [&](const auto& group) {
    return is_share_key(group.first) && std::ranges::find(live_keys, group.first) == live_keys.end();
  });
  const std::string key = share_key(request.role, request.token);
  // find rather than [], so a refused request leaves no empty group behind.
  const auto own = memory.find(key);
  const std::size_t used = own == memory.end() ? 0 : own->second.size();
  if (used >= replay_share(request.role)) return Refusal{429, kBusyCode};
  // The shares add up to the whole, so the whole fills up before a share only
  // while nonces of an older file are still in the window; those give way.
  std::size_t total = 0;
  for (const auto& [group, nonces] : memory)
    total += nonces.size();
  while (total >= kReplayCapacity) {
    auto oldest_group = memory.end();
    ReplayNonces::iterator oldest;
    for (auto group = memory.begin(); group != memory.end(); ++group) {
      if (is_share_key(group->first)) continue;
      // `oldest` is unset until the first entry is taken, and the left side of the || keeps it
      // from being read before then. On equal times the first entry found stays.
      for (auto entry = group->second.begin(); entry != group->second.end(); ++entry)
        if (oldest_group == memory.end() || entry->second < oldest->second) {
          oldest_group = group;
          oldest = entry;
        }
    }
    if (oldest_group == memory.end()) return Refusal{429, kBusyCode};
    // The entry goes before its group, since erasing the group would invalidate `oldest`.
    oldest_group->second.erase(oldest);
    if (oldest_group->second.empty()) memory.erase(oldest_group);
    --total;
  }
  // Recorded last, so a refused request leaves no nonce and may be sent again. The time stored is
  // the desk's, not the sender's ts.
  memory[key].emplace(request.nonce, now);
  return std::nullopt;
}

Json seal_response(const Ctx& ctx, std::uint16_t status, const std::optional<Json>& body,
                   const std::optional<Nonce24>& fixed_nonce) {
  (void)sodium_ready();
  Nonce24 nonce{};
  if (fixed_nonce) {
    nonce = *fixed_nonce;
  } else {
    // The reply uses the request's key, and this cipher must not see one nonce twice under one
    // key, so a draw equal to the request's is thrown away.
    do {
      randombytes_buf(nonce.data(), nonce.size());
    } while (nonce == ctx.nonce);
  }
  Json inner = Json::object();
  inner["v"] = 1;
  inner["status"] = status;
  // No body leaves the member out, whereas a JSON null is written as null.
  if (body) inner["body"] = *body;
  // The replace handler turns invalid UTF-8 into the replacement character; the default one would
  // throw.
  std::string plain = inner.dump(-1, ' ', false, Json::error_handler_t::replace);
  secret::wipe(inner);

  std::vector<std::uint8_t> ad;
  // Binding the request's eph and nonce ties the answer to that one request: held against another,
  // its tag fails.
  append(ad, kReplyAd);
  append(ad, ctx.eph);
  append(ad, ctx.nonce);

  Bytes32 key = ctx.key;
  // Room for the tag as well: 100 bytes of plaintext make 116 of ciphertext.
  std::vector<std::uint8_t> ct(plain.size() + kTag);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      ct.data(), &length, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), ad.data(),
      ad.size(), nullptr, nonce.data(), key.data());
  secret::wipe(plain);
  wipe(key);
  ct.resize(length);

  Json reply = Json::object();
  reply["v"] = 1;
  reply["n"] = hex::encode(nonce);
  reply["ct"] = hex::encode(ct);
  return reply;
}

bool block_plain() {
  return block_plain_at(settings_file());
}

Result<void> set_block_plain(bool on) {
  return set_block_plain_at(settings_file(), on);
}

bool block_plain_at(const fs::path& file) {
  const auto doc = atomic_file::read_json(file);
  if (!doc || !doc->is_object()) return false;
  const auto it = doc->find("block_plain");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

// The whole file is replaced by this one-member object; other members in it are not carried over.
Result<void> set_block_plain_at(const fs::path& file, bool on) {
  const Json doc = {{"block_plain", on}};
  if (const auto written = server::atomic_write_0600(file, doc.dump(2)); !written)
    return fail(std::string(kSettingSaveFailed) + error_text(written.error()));
  return {};
}

// Seconds beyond the signed range are held at its maximum, as a plain cast would turn them
// negative and upset admit's clock check.
std::int64_t now() {
  const auto secs = server::now_unix();
  return secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(secs);
}

}  // namespace shopseal
