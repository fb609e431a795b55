// The sealed request envelope, the desk's side. Staff, scanner and owner
// phones reach the desk over the shop's Wi-Fi without transport encryption, so
// each staff request travels sealed: the phone encrypts a small inner request
// to the desk's X25519 key with a key bound to its role token
// (XChaCha20-Poly1305, the key by HKDF-SHA256), and the desk answers sealed
// under the same key. This module owns the desk key and its file, the envelope
// and reply formats, the checks on an opened request (allowed paths, clock
// window, replay memory) and the owner's "block_plain" setting. The route that
// carries the envelope and the replay memory's file belong to the phone server.
//
// Promises: the secret half of the desk key, every envelope key and every
// plaintext are wiped as soon as they are no longer needed and never logged;
// a damaged key file is refused, never replaced; sizes are checked before any
// cryptography runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/core.h"
#include "common/json.h"

namespace shopseal {

inline constexpr std::string_view kKeyFile = "shop-seal-key.json";
inline constexpr std::string_view kSettingsFile = "shop-seal-settings.json";

inline constexpr std::string_view kKeySaveFailed = "가게 봉함 키를 저장하지 못했습니다: ";
inline constexpr std::string_view kKeyReadFailed = "가게 봉함 키를 읽지 못했습니다: ";
inline constexpr std::string_view kKeyDamaged = "가게 봉함 키 파일이 손상됐습니다.";
inline constexpr std::string_view kSettingSaveFailed = "설정을 저장하지 못했습니다: ";

// Refusal codes of admission.
inline constexpr std::string_view kPathCode = "SEAL_PATH";
inline constexpr std::string_view kClockCode = "SEAL_CLOCK";
inline constexpr std::string_view kReplayCode = "SEAL_REPLAY";
inline constexpr std::string_view kBusyCode = "SEAL_BUSY";

// How far a sender's clock may stray, how long an admitted nonce is
// remembered, and how many nonces the memory holds.
inline constexpr std::int64_t kClockWindow = 300;
inline constexpr std::int64_t kReplayWindow = 600;
inline constexpr std::size_t kReplayCapacity = 4096;

// Each role token's share of that memory, and so of the sealed requests it may
// have admitted in any 600 s: a phone that floods the channel fills only its
// own token's share, and the owner's half is never taken by staff or scanner
// phones. The share follows the token, not the role: a token that replaces
// one starts with a share of its own, and the replaced token's nonces are
// forgotten (no envelope sealed with it opens any more). A role with no share
// here is never admitted.
inline constexpr std::size_t kOwnerReplayShare = 2048;
inline constexpr std::size_t kStaffReplayShare = 1024;
inline constexpr std::size_t kScannerReplayShare = 1024;
static_assert(kOwnerReplayShare + kStaffReplayShare + kScannerReplayShare == kReplayCapacity);

// The largest plaintext a sender may seal, and so the ciphertext's hex bounds.
inline constexpr std::size_t kMaxPlaintext = 65536;

using Bytes32 = std::array<std::uint8_t, 32>;
using Nonce24 = std::array<std::uint8_t, 24>;

// The desk key pair. The secret is wiped when the pair goes away.
struct DeskKey {
  Bytes32 secret{};
  Bytes32 public_key{};

  DeskKey() = default;
  DeskKey(const DeskKey&) = default;
  DeskKey& operator=(const DeskKey&) = default;
  ~DeskKey();
  // The public half as 64 lowercase hex digits (what the role links carry after "&k=").
  std::string public_hex() const;
};

// The reply context of one request, kept only in memory: what the sealed
// answer needs. The key is wiped when the context goes away.
struct Ctx {
  Bytes32 key{};
  Bytes32 eph{};
  Nonce24 nonce{};

  Ctx() = default;
  Ctx(const Ctx&) = default;
  Ctx& operator=(const Ctx&) = default;
  ~Ctx();
};

// Marks an inner request rebuilt from an opened envelope, so the staff
// handlers and the plain-request gate know it came sealed.
struct SealedInner {};

// (role name, token text); an empty token is a role without a live token.
using Candidate = std::pair<std::string, std::string>;

struct Opened {
  std::string role;
  std::string token;
  std::string m;
  std::string path;
  std::string nonce;
  std::int64_t ts = 0;
  Json body;
  Ctx ctx;
};

// Why an envelope was not opened.
enum class Unopened : std::uint8_t {
  BadEnvelope,  // malformed, bad hex, or no key agreement
  NotOpened,    // no live token's key decrypts it
};

// It opened, but the inner request is malformed; the refusal is still sealed.
struct BadInner {
  Ctx ctx;
};

using OpenResult = std::variant<Opened, Unopened, BadInner>;

// An admission refusal: the status and the code the sealed answer carries.
struct Refusal {
  unsigned status = 0;
  std::string_view code;
  bool operator==(const Refusal&) const = default;
};

// Nonce text → the Unix second it was admitted.
using ReplayNonces = std::map<std::string, std::int64_t>;
// The replay memory: the nonces grouped by the token whose share they took,
// under `share_key` of its role and token. The group "" and groups named by a
// role alone hold nonces of no token known (those of replay files from before
// the grouping by token): they still catch replays, take no token's share,
// and give way, oldest first, when the whole memory is full. No group is left
// empty.
using ReplayMemory = std::map<std::string, ReplayNonces>;

// The group a token's nonces go into: the role, "-", and the first 16 hex
// digits of a hash of the token (the group names are written to the replay
// file; the token never is, and its hash is no key derivation's input).
std::string share_key(std::string_view role, std::string_view token);
// Whether a group name has the form share_key gives.
bool is_share_key(std::string_view group);

// The desk key from "shop-seal-key.json" in the app folder, created on first
// use; a damaged file is refused and left untouched.
Result<DeskKey> desk_key();
// The same over a given file (the app folder's one in the program).
Result<DeskKey> desk_key_at(const std::filesystem::path& file);

// HKDF-SHA256(salt = SHA-256(token), ikm = shared, info "sw-shop-seal-v1"), 32
// bytes; nothing only when the crypto library itself fails.
std::optional<Bytes32> derive_key(const Bytes32& shared, std::string_view token);

// Whether the object has exactly the keys v, m, path, ts, nonce, body.
bool exact_keys(const Json& object);

// Opens an envelope with the desk secret, trying every non-empty candidate in
// order; the first that decrypts names the role.
OpenResult open_request(const Bytes32& desk_secret, const std::vector<Candidate>& candidates,
                        const Json& envelope);

// The one gate for paths, clock and replay; records the nonce in the group of
// the request's token when it admits. `live` are the role tokens as they are
// now (as `open_request` takes them): the groups of tokens no longer among
// them are dropped. A new nonce is refused with "SEAL_BUSY" when the token's
// own share is full, or the whole memory is and none of it is of an older
// file. The caller holds the memory's lock.
std::optional<Refusal> admit(const Opened& request, const std::vector<Candidate>& live, std::int64_t now,
                             ReplayMemory& memory);

// The share of the memory a role may fill: 0 for a role that has none.
std::size_t replay_share(std::string_view role);

// Whether a path (with its query) may be carried sealed.
bool path_allowed(std::string_view path);

// The sealed reply {v, n, ct}: plaintext {v, status[, body]}. A fixed nonce is
// for known-answer checks only; without one a fresh nonce that differs from
// the request's is drawn.
Json seal_response(const Ctx& ctx, std::uint16_t status, const std::optional<Json>& body,
                   const std::optional<Nonce24>& fixed_nonce = std::nullopt);

// The owner's switch in "shop-seal-settings.json": false when absent or not a boolean.
bool block_plain();
Result<void> set_block_plain(bool on);
bool block_plain_at(const std::filesystem::path& file);
Result<void> set_block_plain_at(const std::filesystem::path& file, bool on);

// Whole Unix seconds; 0 before 1970.
std::int64_t now();

}  // namespace shopseal
