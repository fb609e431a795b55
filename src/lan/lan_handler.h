// What every "/lan/" request passes before a route does its own work: the
// shared state of the LAN routes, the verifier snapshot, the one refusal shape,
// the body parser, the rate window, the store lock and the signed device
// request with its admission for push and pull.
//
// Promises:
// - Every refusal is exactly {"reason": code} with the status of one table
//   (`deny_reason`); a refused request records no nonce and stores nothing.
// - The snapshot (`LanAuth`) is immutable: a request checks certificates,
//   lists and signatures against the one it took at its start, outside every
//   lock; a change builds a new snapshot and swaps the shared reference.
// - The keyless window is counted per socket peer, so one client flooding
//   the routes with junk cannot lock the other devices out; the table of
//   peers is bounded, and peers beyond the bound share one counter.
// - Lock order: the store mutex before the snapshot's write lock; no request
//   holds two of the state's locks at once.
// - The clock and the random source are injectable (tests set the time).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/core.h"
#include "common/json.h"
#include "lan/lan_cert.h"
#include "lan/lan_keys.h"
#include "lan/lan_pair.h"
#include "lan/lan_store.h"

namespace lan_handler {

inline constexpr std::size_t kBodyMax = 131072;
inline constexpr std::int64_t kRateWindowMs = 60000;
// Keyless requests one socket peer may send in a window.
inline constexpr std::uint32_t kPeerPerWindow = 600;
// Signed requests one device may send in a window.
inline constexpr std::uint32_t kDevicePerWindow = 120;
// Peers counted one by one in a window; those beyond share one counter of
// the same limit, so the table cannot grow without bound.
inline constexpr std::size_t kPeerTableMax = 4096;
inline constexpr std::int64_t kRequestSkewMs = 300000;
inline constexpr std::uint32_t kMaxInFlight = 4;
inline constexpr std::uint64_t kMaxSafeInt = 9007199254740991ULL;
inline constexpr std::int64_t kMaxTime = 253402300799000LL;
inline constexpr std::int64_t kMinDeskClock = 1000000000000LL;
inline constexpr std::int64_t kNonceKeepMs = 600000;
inline constexpr std::size_t kMaxSigBytes = 200;

inline constexpr const char* kReqTag = "SABLEWICK-LAN-REQ-V2";
inline constexpr const char* kAuthFpTag = "SABLEWICK-LAN-AUTH-FP-V2";

enum class Dir { push, pull, latest };

// "push", "pull" or "latest".
std::string_view dir_name(Dir dir) noexcept;

// What a route step answers on refusal, and what a route answers in the end.
struct LanResponse {
  Json body;
  std::uint16_t status = 200;
};

// {"reason": reason} with the given status.
LanResponse deny(std::uint16_t status, std::string_view reason);
// The same with the status the reason has in the refusal table (403 for any
// reason the table does not name).
LanResponse deny_reason(std::string_view reason);

// The body of a request as one JSON object, read strictly (no key twice,
// integers and floats kept apart, nesting bounded): 413 "too-large" over
// 131,072 bytes, 400 "bad-json" for anything that is not one JSON object.
std::expected<Json, LanResponse> parse(std::string_view body);

// The verifier snapshot: the store identity, the key record and the list in
// force. Built once, never changed.
struct LanAuth {
  std::string store_key;  // 66 lower-case hex, compressed
  std::string store_id;   // 64 lower-case hex
  lan_keys::LanKeyRecord keys;
  std::optional<Json> revocation;
  // The list checked against store_key and store_id; absent without a list.
  std::optional<std::expected<lan_cert::ListInfo, lan_cert::CertReason>> list;
  // False while the list revokes a certificate the data key was not rotated
  // away from: every route then answers 503 "rotation-required".
  bool fresh = true;

  // `list` and `fresh` computed from the rest. Never fails.
  static LanAuth make(std::string store_key, std::string store_id, lan_keys::LanKeyRecord keys,
                      std::optional<Json> revocation);

  // Equal fingerprints: nothing new on disk since the snapshot was built.
  std::array<std::uint8_t, 32> fingerprint() const;
};

// The route-specific part of a signed request.
struct PushFields {
  std::string chunk_id;
  Json sealed;
  std::uint32_t count = 0;
};
struct PullFields {
  std::uint64_t cursor = 0;
};
struct LatestFields {};
using LanFields = std::variant<PushFields, PullFields, LatestFields>;

// A request that passed `verify_lan_request_dir`.
struct LanVerified {
  lan_cert::VerifiedCert cert;
  std::string cert_sig;
  std::string nonce;
  LanFields fields;
  std::int64_t not_after = 0;
  std::int64_t ts = 0;
  std::uint64_t key_version = 0;
  // Latest only: "expired" or "revoked" for a certificate otherwise sound.
  std::optional<std::string> standing;
};

// Whether a nonce is already known: (certificate id, nonce) → known.
using ReplayCheck = std::function<bool(std::string_view cert_id, std::string_view nonce)>;

// The sync log of one shop.
struct StoreSlot {
  std::string store_id;
  lan_store::LanStore store;
};

// A std::mutex that remembers a holder leaving by an exception: the guarded
// value may then be half changed, and later lockers are told so.
class BreakableMutex {
 public:
  class Guard {
   public:
    explicit Guard(BreakableMutex& mutex);
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    bool broken() const { return broken_; }

   private:
    BreakableMutex* mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_ = 0;
    bool broken_ = false;
  };
  Guard lock() { return Guard(*this); }
  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

// A value held under its lock for as long as the holder keeps this.
template <class T>
class Held {
 public:
  Held(BreakableMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  BreakableMutex::Guard guard_;
  T* value_;
};

// SipHash under a key drawn per window: device ids and peer texts are chosen
// by the other side, so the table's spread must not be predictable.
struct KeyedHash {
  std::array<unsigned char, 16> key{};
  std::size_t operator()(const std::string& text) const noexcept;
  static KeyedHash fresh();
};
using CountMap = std::unordered_map<std::string, std::uint32_t, KeyedHash>;

// The request counters of the current minute.
struct RateWindow {
  std::int64_t started = 0;
  CountMap counts;             // signed requests per device id
  CountMap peers;              // keyless requests per socket peer
  std::uint32_t overflow = 0;  // keyless requests of peers beyond the table
  RateWindow();
  // Empties the window with freshly drawn hash keys.
  void restart(std::int64_t now_ms);
};

class LanServerState;

// An admitted push or pull. The derived keys wipe themselves when it ends.
struct LanAdmitted {
  LanVerified verified;
  lan_keys::LanDerivedKeys keys;
  std::shared_ptr<const LanAuth> auth;
  std::int64_t now_ms = 0;
};

// One per armed LAN slot, shared by every request in flight.
class LanServerState : public std::enable_shared_from_this<LanServerState> {
 public:
  using Clock = std::function<std::uint64_t()>;
  using Random = std::function<std::array<std::uint8_t, 24>()>;

  // The system clock (0 before 1970) and the secure random source.
  static Clock system_clock();
  static Random secure_random();

  LanServerState(LanAuth auth, lan_store::LanStore store, Clock clock = system_clock(),
                 Random random = secure_random());
  static std::shared_ptr<LanServerState> make(LanAuth auth, lan_store::LanStore store, Clock clock = system_clock(),
                                              Random random = secure_random());
  LanServerState(const LanServerState&) = delete;
  LanServerState& operator=(const LanServerState&) = delete;

  Clock now_ms;
  Random random_nonce;

  // The snapshot in force (a copy of the shared reference).
  std::shared_ptr<const LanAuth> auth() const;
  // Installs a snapshot of the same store; "internal" (broken store mutex) or
  // "other-store", leaving the current one serving.
  std::expected<void, std::string> replace_auth(LanAuth next);
  // The current snapshot with another list. Never fails.
  void set_revocation(std::optional<Json> document);
  std::optional<Json> revocation_list() const;
  // Switches to another shop's store and snapshot together.
  void replace_store_and_auth(LanAuth next, lan_store::LanStore store);

  // Counts one request of the current window: under the device id when a key
  // is given, else under the socket peer's address (a port on the text, as in
  // "10.0.0.5:41234" or "[fe80::1]:41234", is left out). False when the limit is reached
  // (the request is then not counted) or the rate lock is broken.
  bool rate_ok(std::int64_t now_ms, std::string_view peer, std::optional<std::string_view> key);

  // Runs a job away from the requests (the blocking pool).
  using Runner = std::function<void(std::function<void()>)>;
  // From then on the log is compacted by one job at a time on `run` (for a
  // state made by make()): the store lock is held only to plan the job and to
  // put the new file in. Without a runner a request compacts in place.
  void use_runner(Runner run);
  // A compaction job runs or waits to run.
  bool compacting() const { return compacting_.load(); }

  // The store and the offers under their mutexes (nothing while broken).
  std::optional<Held<StoreSlot>> lock_store_slot();
  std::optional<Held<lan_pair::PairBook>> lock_book();

  // The replay check the routes pass to `verify_lan_request_dir`: a brief
  // look-up in the store's nonce book under the store mutex.
  ReplayCheck replay_check();

  std::atomic<std::uint32_t> in_flight{0};
  std::atomic<bool> live{true};

  // Tests break a lock the way a failing holder would.
  BreakableMutex& store_mutex() { return store_mutex_; }
  BreakableMutex& rate_mutex() { return rate_mutex_; }
  BreakableMutex& book_mutex() { return book_mutex_; }

 private:
  mutable std::shared_mutex auth_mutex_;
  std::shared_ptr<const LanAuth> auth_;
  BreakableMutex store_mutex_;
  StoreSlot store_;
  // Set under the store mutex; read by the store's scheduler under it.
  Runner run_aside_;
  std::atomic<bool> compacting_{false};
  // The scheduler given to every store this state holds.
  lan_store::LanStore::Scheduler scheduler();
  // The job: plan under the lock, build without it, swap under it.
  void compact_aside(std::int64_t at);
  BreakableMutex rate_mutex_;
  RateWindow rate_;
  BreakableMutex book_mutex_;
  lan_pair::PairBook book_;
};

// One of the at most four LAN requests served at once; gives its place back
// when it ends. Nothing (503 "busy" for the caller) when four are in flight.
class InFlight {
 public:
  static std::optional<InFlight> enter(LanServerState& state);
  InFlight(InFlight&& other) noexcept;
  InFlight& operator=(InFlight&&) = delete;
  ~InFlight();

 private:
  explicit InFlight(LanServerState& state) : state_(&state) {}
  LanServerState* state_;
};

// The object the device signs for a request, or "shape" (fields of another
// direction) or "canonical" (the sealed chunk has no canonical form).
std::expected<Json, std::string> request_sig_body_dir(Dir dir, const lan_cert::VerifiedCert& cert,
                                                      std::uint64_t key_version, std::string_view nonce,
                                                      std::int64_t ts, const LanFields& fields);

// Checks a signed request against the snapshot; the reason text on failure.
std::expected<LanVerified, std::string> verify_lan_request_dir(const LanAuth& auth, const Json& body, Dir dir,
                                                               std::uint64_t now_ms, const ReplayCheck& replay);

// Admission of push and pull: snapshot, parse, keyless window of the peer,
// verification, the device's session and keys, the device window.
std::expected<LanAdmitted, LanResponse> admit(LanServerState& state, bool is_push, std::string_view body,
                                              std::string_view peer);

// The store mutex held for a request verified against a snapshot of
// `store_id`: 500 "internal" (broken), 503 "reloading" (the store was
// switched), 500 "store-failed" (the store refuses writes).
std::expected<Held<StoreSlot>, LanResponse> lock_store(LanServerState& state, std::string_view store_id);

// A store error of recording a nonce or appending a chunk as the route answers it.
LanResponse store_err(LanServerState& state, lan_store::StoreError error);

// Keep-until of a request nonce: it only has to outlive the time window the
// request's ts is accepted in, max(ts, now) + 600 s, saturating.
std::int64_t nonce_keep_until(std::int64_t ts, std::int64_t now_ms) noexcept;

}  // namespace lan_handler
