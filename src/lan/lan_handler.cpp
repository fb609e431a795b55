/*
 * Holds the state shared by the LAN routes and decides which signed requests get in. Admission
 * takes one snapshot of keys and revocation, parses the body, counts the peer, verifies
 * certificate, signature, time and nonce, and then derives the device's session keys and counts
 * the device. The snapshot is immutable and is swapped whole, while the log, the rate counters and
 * the pairing book each sit behind a mutex that remembers a holder leaving by exception. Where the
 * store mutex and the snapshot mutex are both needed, the store mutex is taken first. Log
 * compaction runs beside the requests and holds the store lock only for short steps.
 */
#include "lan/lan_handler.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include <sodium.h>

#include "common/digest.h"
#include "common/hex.h"
#include "lan/lan_proof.h"

namespace lan_handler {

namespace {

constexpr std::string_view kPushScopes[] = {"draft", "ticket-check", "key-request", "notice-write"};
constexpr std::string_view kPullScopes[] = {"read", "replicate"};

std::vector<std::string> scopes_of(Dir dir) {
  std::vector<std::string> out;
  if (dir == Dir::push) out.assign(std::begin(kPushScopes), std::end(kPushScopes));
  if (dir == Dir::pull) out.assign(std::begin(kPullScopes), std::end(kPullScopes));
  return out;
}

// A JSON integer in [low, high] (unsigned ones above the signed range never pass).
std::optional<std::uint64_t> uint_in(const Json& value, std::uint64_t low, std::uint64_t high) {
  // A float is refused even when its value is whole, so 2.0 does not pass for 2.
  if (!value.is_number_integer()) return std::nullopt;
  std::uint64_t v = 0;
  // The parser stores non-negative integers as unsigned, while a value built in code may be
  // signed, so both forms are read.
  if (value.is_number_unsigned()) {
    v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  } else {
    const auto s = value.get<std::int64_t>();
    if (s < 0) return std::nullopt;
    v = static_cast<std::uint64_t>(s);
  }
  if (v < low || v > high) return std::nullopt;
  return v;
}

// Capitals are refused, which leaves each hash a single accepted spelling; chunk ids are compared
// as text.
bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Only these four reasons reach the caller by name; every other certificate failure is reported as
// "bad-cert".
std::string_view cert_reason_to_request(lan_cert::CertReason reason) {
  using R = lan_cert::CertReason;
  switch (reason) {
    case R::other_store: return "other-store";
    case R::expired: return "expired";
    case R::scope: return "scope";
    case R::revoked: return "revoked";
    default: return "bad-cert";
  }
}

// The address of a peer text, without a port a caller may have left on it:
// one device's connections must all count as that device.
std::string peer_host(std::string_view peer) {
  // A bracketed form such as "[a::b]:5000" gives "a::b".
  if (!peer.empty() && peer.front() == '[') {
    const auto close = peer.find(']');
    if (close != std::string_view::npos) return std::string(peer.substr(1, close - 1));
  }
  // Exactly one colon means host and port, so "host:5000" gives "host". Two or more mean a bare
  // IPv6 address, which is kept whole.
  const auto colon = peer.find(':');
  if (colon != std::string_view::npos && peer.find(':', colon + 1) == std::string_view::npos)
    return std::string(peer.substr(0, colon));
  return std::string(peer);
}

// A sum past the top of the range stays at the maximum, so a very late time gives the latest
// possible expiry instead of a signed overflow.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

// These words go into the signed request body, so changing one makes the signatures of existing
// devices fail.
std::string_view dir_name(Dir dir) noexcept {
  switch (dir) {
    case Dir::push: return "push";
    case Dir::pull: return "pull";
    case Dir::latest: return "latest";
  }
  return "latest";
}

// ---- Refusals ----

LanResponse deny(std::uint16_t status, std::string_view reason) {
  Json body = Json::object();
  body["reason"] = std::string(reason);
  return LanResponse{std::move(body), status};
}

// Gives a refusal word its HTTP status. Words missing from the table, such as "replay", "expired"
// or "bad-request-sig", get 403, so a new reason that needs another status must be added here.
LanResponse deny_reason(std::string_view reason) {
  struct Row {
    std::string_view reason;
    std::uint16_t status;
  };
  static constexpr Row kTable[] = {
      {"shape", 400},       {"old-protocol", 400}, {"key-version", 410}, {"rotation-required", 503},
      {"too-large", 413},   {"bad-json", 400},     {"rate", 429},        {"reloading", 503},
      {"store-failed", 500}, {"internal", 500},    {"nonce-quota", 429},
  };
  for (const auto& row : kTable) {
    if (row.reason == reason) return deny(row.status, reason);
  }
  return deny(403, reason);
}

std::expected<Json, LanResponse> parse(std::string_view body) {
  // Tested ahead of the parser so that an oversized body gets 413 and not the 400 for bad JSON.
  if (body.size() > kBodyMax) return std::unexpected(deny(413, "too-large"));
  auto value = lan_proof::parse_strict(body, kBodyMax);
  if (!value || !value->is_object()) return std::unexpected(deny(400, "bad-json"));
  return std::move(*value);
}

// Counts from the later of the two clocks. With now at 1,000,000 and ts at 1,060,000 the nonce is
// kept until 1,060,000 + kNonceKeepMs, so a device whose clock runs ahead does not have its nonce
// dropped early.
std::int64_t nonce_keep_until(std::int64_t ts, std::int64_t now_ms) noexcept {
  return saturating_add(std::max(ts, now_ms), kNonceKeepMs);
}

// ---- Snapshot ----

LanAuth LanAuth::make(std::string store_key, std::string store_id, lan_keys::LanKeyRecord keys,
                      std::optional<Json> revocation) {
  LanAuth auth{std::move(store_key), std::move(store_id), std::move(keys), std::move(revocation), std::nullopt, true};
  // The list has two layers: the outer one is empty when there is no document, and the inner one
  // holds either the verified list or the reason it failed.
  if (auth.revocation) {
    auth.list = lan_cert::verify_revocation_list(*auth.revocation, auth.store_key, auth.store_id);
    if (auth.list->has_value()) {
      const lan_cert::ListInfo& info = **auth.list;
      // The data key counts as fresh only if the list is at least as new as the one used at the
      // last rotation and every revoked id was known then. With ids A and B revoked but only A in
      // revoked_at_rotation, fresh becomes false and admission answers "rotation-required". The
      // sign is tested first because a negative seq would turn into a huge number in the cast.
      bool covered = info.seq >= 0 && static_cast<std::uint64_t>(info.seq) >= auth.keys.revocation_seq;
      for (const auto& id : info.revoked) {
        if (!covered) break;
        bool found = false;
        for (const auto& rotated : auth.keys.revoked_at_rotation) {
          if (rotated == id) {
            found = true;
            break;
          }
        }
        covered = found;
      }
      auth.fresh = covered;
    }
  }
  return auth;
}

std::array<std::uint8_t, 32> LanAuth::fingerprint() const {
  digest::Sha256 h;
  h.update(kAuthFpTag);
  // The zero byte between fields keeps "ab" + "c" and "a" + "bc" from hashing alike. The length is
  // given explicitly because a view made from the bare literal would be empty.
  h.update(std::string_view("\0", 1));
  h.update(store_key);
  h.update(std::string_view("\0", 1));
  h.update(store_id);
  h.update(std::string_view("\0", 1));
  const auto keys_digest = keys.digest();
  h.update(std::string_view(reinterpret_cast<const char*>(keys_digest.data()), keys_digest.size()));
  if (revocation) {
    if (auto text = lan_proof::canonical_string(*revocation)) h.update(*text);
  }
  return h.finish();
}

// ---- Locks ----

BreakableMutex::Guard::Guard(BreakableMutex& mutex)
    : mutex_(&mutex), lock_(mutex.mutex_), exceptions_(std::uncaught_exceptions()), broken_(mutex.broken_.load()) {}

// The guard moved from loses its mutex pointer, so its destructor can no longer mark the mutex as
// broken.
BreakableMutex::Guard::Guard(Guard&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_(other.exceptions_),
      broken_(other.broken_) {}

BreakableMutex::Guard::~Guard() {
  // A holder that leaves by an exception may have left the value half
  // changed; later holders are told so instead of trusting it.
  if (mutex_ != nullptr && std::uncaught_exceptions() > exceptions_) mutex_->broken_.store(true);
}

// ---- Rate window ----

std::size_t KeyedHash::operator()(const std::string& text) const noexcept {
  // The hash depends on a random key, so bucket placement cannot be worked out from the peer or
  // device text alone.
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
  std::size_t value = 0;
  for (std::size_t i = 0; i < sizeof(value) && i < out.size(); ++i) value = (value << 8) | out[i];
  return value;
}

KeyedHash KeyedHash::fresh() {
  // sodium_init may be called repeatedly: it returns 1 when already set up, and only a negative
  // result is a failure.
  if (sodium_init() < 0) std::terminate();  // no secure random source: nothing here may run
  KeyedHash h;
  randombytes_buf(h.key.data(), h.key.size());
  return h;
}

// Starting at time 0 makes the first request on a normal clock look older than the window, which
// restarts it at the real time.
RateWindow::RateWindow() { restart(0); }

// Both maps are replaced, not cleared, because each window gets a new hash key and the old buckets
// would not match it.
void RateWindow::restart(std::int64_t now_ms) {
  const KeyedHash hash = KeyedHash::fresh();
  counts = CountMap(16, hash);
  peers = CountMap(16, hash);
  started = now_ms;
  overflow = 0;
}

// ---- State ----

LanServerState::Clock LanServerState::system_clock() {
  return [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock before 1970 is reported as 0 instead of wrapping to a huge unsigned value.
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
  };
}

LanServerState::Random LanServerState::secure_random() {
  if (sodium_init() < 0) std::terminate();
  return [] {
    std::array<std::uint8_t, 24> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
  };
}

LanServerState::LanServerState(LanAuth auth, lan_store::LanStore store, Clock clock, Random random)
    : now_ms(std::move(clock)), random_nonce(std::move(random)), store_{auth.store_id, std::move(store)} {
  // The store slot copied its id from auth in the initializers, so auth may only be moved from
  // here.
  auth_ = std::make_shared<const LanAuth>(std::move(auth));
}

// The state has to be owned by a shared_ptr: the compaction scheduler takes a weak reference to it
// and starts no job without one.
std::shared_ptr<LanServerState> LanServerState::make(LanAuth auth, lan_store::LanStore store, Clock clock,
                                                     Random random) {
  return std::make_shared<LanServerState>(std::move(auth), std::move(store), std::move(clock), std::move(random));
}

// Callers get their own reference, so a request keeps working with one consistent snapshot even if
// another is swapped in meanwhile.
std::shared_ptr<const LanAuth> LanServerState::auth() const {
  std::shared_lock lock(auth_mutex_);
  return auth_;
}

std::expected<void, std::string> LanServerState::replace_auth(LanAuth next) {
  // Holding the store mutex keeps the slot's id from changing between the comparison below and the
  // swap. Either refusal leaves the current snapshot in place.
  auto guard = store_mutex_.lock();
  if (guard.broken()) return std::unexpected(std::string("internal"));
  if (next.store_id != store_.store_id) return std::unexpected(std::string("other-store"));
  auto shared = std::make_shared<const LanAuth>(std::move(next));
  std::unique_lock lock(auth_mutex_);
  auth_ = std::move(shared);
  return {};
}

void LanServerState::set_revocation(std::optional<Json> document) {
  // Reading the old keys and storing the new snapshot happen under one exclusive lock, so a key
  // change cannot slip in between and be lost. auth_ is read directly because auth() would lock
  // the same mutex again. Going through make also verifies the list and works out fresh anew.
  std::unique_lock lock(auth_mutex_);
  auth_ = std::make_shared<const LanAuth>(
      LanAuth::make(auth_->store_key, auth_->store_id, auth_->keys, std::move(document)));
}

std::optional<Json> LanServerState::revocation_list() const { return auth()->revocation; }

void LanServerState::replace_store_and_auth(LanAuth next, lan_store::LanStore store) {
  auto guard = store_mutex_.lock();  // used even when broken: this replaces what it guards
  store_.store_id = next.store_id;
  store_.store = std::move(store);
  // The scheduler belongs to the store object that was just replaced, so the new one has to be
  // given its own.
  if (run_aside_) store_.store.set_compaction_scheduler(scheduler());
  auto shared = std::make_shared<const LanAuth>(std::move(next));
  std::unique_lock lock(auth_mutex_);
  auth_ = std::move(shared);
}

// Admission calls this twice: without a key to count the peer's host before any signature work,
// and with the device id once the signature has been verified. Both kinds of count share one
// window and are reset together.
bool LanServerState::rate_ok(std::int64_t now_ms_value, std::string_view peer, std::optional<std::string_view> key) {
  auto guard = rate_mutex_.lock();
  if (guard.broken()) return false;
  const std::int64_t age = now_ms_value - rate_.started;
  // A negative age means the clock went back; without a restart the old counts would stay in force
  // until the clock caught up again.
  if (age >= kRateWindowMs || age < 0) rate_.restart(now_ms_value);
  if (key) {
    auto it = rate_.counts.find(std::string(*key));
    if (it == rate_.counts.end()) {
      // Only devices whose signature checked out are counted by key, so this
      // map holds no more ids than there are certificates in use.
      rate_.counts.emplace(std::string(*key), 1);
      return true;
    }
    if (it->second >= kDevicePerWindow) return false;
    ++it->second;
    return true;
  }
  std::string host = peer_host(peer);
  auto it = rate_.peers.find(host);
  if (it == rate_.peers.end()) {
    // The table stops growing at kPeerTableMax hosts. Later hosts then share the single overflow
    // count for the rest of the window, while those already listed keep their own.
    if (rate_.peers.size() >= kPeerTableMax) {
      if (rate_.overflow >= kPeerPerWindow) return false;
      ++rate_.overflow;
      return true;
    }
    rate_.peers.emplace(std::move(host), 1);
    return true;
  }
  if (it->second >= kPeerPerWindow) return false;
  ++it->second;
  return true;
}

void LanServerState::use_runner(Runner run) {
  auto guard = store_mutex_.lock();  // used even when broken: the next store gets it
  run_aside_ = std::move(run);
  // An empty runner takes the scheduler away from the store again.
  store_.store.set_compaction_scheduler(run_aside_ ? scheduler() : lan_store::LanStore::Scheduler{});
}

lan_store::LanStore::Scheduler LanServerState::scheduler() {
  // Called under the store mutex: it only hands the job over.
  return [this](std::int64_t at) {
    auto self = weak_from_this();
    // The flag is set last, after the other tests have passed, because only a job that is really
    // started clears it. While one compaction runs, further calls return here.
    if (!run_aside_ || self.expired() || compacting_.exchange(true)) return;
    run_aside_([self, at] {
      if (auto state = self.lock()) state->compact_aside(at);
    });
  };
}

// Rewrites the log in turns: plan under the lock, build without it, read the length under the
// lock, copy the new lines without it, and put the file in under the lock. Requests can use the
// store during the slow steps.
void LanServerState::compact_aside(std::int64_t at) {
  // Clears the flag on every way out, including the early returns; if it stayed set, no later
  // compaction could start.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{compacting_};
  std::optional<lan_store::CompactionPlan> plan;
  {
    auto held = lock_store_slot();
    if (!held) return;
    plan = (*held)->store.plan_compaction(at);
  }
  if (!plan) return;
  auto built = lan_store::LanStore::build_compacted(*plan);
  if (built) {
    // What was appended during the build is copied before the lock is taken
    // to put the file in, so that step copies only the last few lines.
    std::optional<std::size_t> length;
    {
      auto held = lock_store_slot();
      if (!held) return;
      length = (*held)->store.planned_length(*plan);
    }
    // Without a length this extra copy is skipped, and finish_compaction alone decides whether the
    // plan still holds.
    if (length) built = lan_store::LanStore::catch_up(*plan, *length);
  }
  lan_store::OldLog old;  // closed after the lock is left
  if (built) {
    auto held = lock_store_slot();
    if (!held) return;
    auto finished = (*held)->store.finish_compaction(*plan);
    if (finished)
      old = std::move(*finished);
    else
      built = std::unexpected(finished.error());
  }
  if (!built)
    std::fprintf(stderr, "[lan] 로그 압축 실패(원본 유지): %s\n", std::string(lan_store::error_name(built.error())).c_str());
}

// The guard travels inside the result, so the slot stays locked for as long as the caller keeps
// it. An empty result means an earlier holder left by an exception.
std::optional<Held<StoreSlot>> LanServerState::lock_store_slot() {
  auto guard = store_mutex_.lock();
  if (guard.broken()) return std::nullopt;
  return Held<StoreSlot>(std::move(guard), store_);
}

std::optional<Held<lan_pair::PairBook>> LanServerState::lock_book() {
  auto guard = book_mutex_.lock();
  if (guard.broken()) return std::nullopt;
  return Held<lan_pair::PairBook>(std::move(guard), book_);
}

// The returned function locks the store mutex itself, so it must not be called by a holder of that
// mutex, and it must not outlive this state. Its answer is only an early one, as the lock is
// released again; use_nonce decides later under the lock.
ReplayCheck LanServerState::replay_check() {
  return [this](std::string_view, std::string_view nonce) {
    auto guard = store_mutex_.lock();
    // A broken store counts as "not known": recording the nonce refuses next.
    if (guard.broken()) return false;
    return store_.store.knows_nonce(nonce);
  };
}

std::optional<InFlight> InFlight::enter(LanServerState& state) {
  // Adding first and looking at the previous value lets two threads never take the same last
  // place. A request that finds kMaxInFlight already inside undoes its own step and is refused.
  const std::uint32_t before = state.in_flight.fetch_add(1);
  if (before >= kMaxInFlight) {
    state.in_flight.fetch_sub(1);
    return std::nullopt;
  }
  return InFlight(state);
}

InFlight::InFlight(InFlight&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

// A ticket that was moved from has no state, so each place is given back once.
InFlight::~InFlight() {
  if (state_ != nullptr) state_->in_flight.fetch_sub(1);
}

// ---- Signed requests ----

std::expected<Json, std::string> request_sig_body_dir(Dir dir, const lan_cert::VerifiedCert& cert,
                                                      std::uint64_t key_version, std::string_view nonce,
                                                      std::int64_t ts, const LanFields& fields) {
  // The variant must match the direction, otherwise the body would be built with nulls where the
  // route's values belong.
  const bool matches = (dir == Dir::push && std::holds_alternative<PushFields>(fields)) ||
                       (dir == Dir::pull && std::holds_alternative<PullFields>(fields)) ||
                       (dir == Dir::latest && std::holds_alternative<LatestFields>(fields));
  if (!matches) return std::unexpected(std::string("shape"));
  Json body = Json::object();
  body["v"] = 2;
  body["dir"] = std::string(dir_name(dir));
  body["storeId"] = cert.store_id;
  body["certId"] = cert.cert_id;
  body["deviceId"] = cert.device_id;
  body["keyVersion"] = key_version;
  body["nonce"] = std::string(nonce);
  body["ts"] = ts;
  // Each direction has the same twelve keys, with null for what it does not use. A pull from
  // cursor 7 signs chunkId, count and sealedHash as null and cursor as 7.
  body["chunkId"] = nullptr;
  body["count"] = nullptr;
  body["cursor"] = nullptr;
  body["sealedHash"] = nullptr;
  if (const auto* push = std::get_if<PushFields>(&fields)) {
    // The sealed part enters by the hash of its canonical text, so key order or spacing in transit
    // does not change what was signed.
    auto sealed_text = lan_proof::canonical_string(push->sealed);
    if (!sealed_text) return std::unexpected(std::string(lan_proof::kCanonical));
    body["chunkId"] = push->chunk_id;
    body["count"] = push->count;
    body["sealedHash"] = hex::encode(digest::sha256(*sealed_text));
  } else if (const auto* pull = std::get_if<PullFields>(&fields)) {
    body["cursor"] = pull->cursor;
  }
  return body;
}

std::expected<LanVerified, std::string> verify_lan_request_dir(const LanAuth& auth, const Json& body, Dir dir,
                                                               std::uint64_t now_ms, const ReplayCheck& replay) {
  // The cheap shape checks come first, then the desk clock, the certificate and the device's
  // signature. Skew, replay and key version follow, so only a sender whose signature checked out
  // learns about those.
  auto refuse = [](std::string_view reason) { return std::unexpected(std::string(reason)); };
  if (!body.is_object()) return refuse("shape");
  const auto v = body.find("v");
  if (v == body.end() || !v->is_number_integer() || uint_in(*v, 2, 2) == std::nullopt) return refuse("old-protocol");
  const auto cert_it = body.find("cert");
  if (cert_it == body.end() || cert_it->is_null()) return refuse("no-cert");

  const auto nonce_it = body.find("nonce");
  if (nonce_it == body.end() || !nonce_it->is_string() ||
      !lan_proof::is_lan_nonce(nonce_it->get_ref<const std::string&>()))
    return refuse("shape");
  const auto ts_it = body.find("ts");
  const auto ts = ts_it == body.end() ? std::nullopt : lan_cert::time(*ts_it);
  if (!ts) return refuse("shape");
  const auto kv_it = body.find("keyVersion");
  // The latest route also accepts key version 0, and the comparison with the current version
  // further down leaves that route out.
  const std::uint64_t kv_low = dir == Dir::latest ? 0 : 1;
  const auto key_version = kv_it == body.end() ? std::nullopt : uint_in(*kv_it, kv_low, kMaxSafeInt);
  if (!key_version) return refuse("shape");
  const auto sig_it = body.find("sig");
  if (sig_it == body.end() || !sig_it->is_string() || sig_it->get_ref<const std::string&>().size() > kMaxSigBytes)
    return refuse("shape");

  std::vector<std::string_view> route_keys;
  if (dir == Dir::pull) route_keys = {"cursor"};
  if (dir == Dir::push) route_keys = {"chunkId", "count", "sealed"};
  // The six shared keys are v, cert, nonce, ts, keyVersion and sig, all found above. Together with
  // the presence loop, the exact size rules out extra keys: 7 for pull, 9 for push, 6 for latest.
  // The loop also has to run before the const lookups below, which require the key to exist.
  if (body.size() != 6 + route_keys.size()) return refuse("shape");
  for (auto key : route_keys) {
    if (!body.contains(key)) return refuse("shape");
  }

  LanFields fields = LatestFields{};
  if (dir == Dir::pull) {
    const auto cursor = uint_in(body["cursor"], 0, kMaxSafeInt);
    if (!cursor) return refuse("shape");
    fields = PullFields{*cursor};
  } else if (dir == Dir::push) {
    const Json& chunk_id = body["chunkId"];
    if (!chunk_id.is_string() || !is_lower_hex(chunk_id.get_ref<const std::string&>(), 64)) return refuse("shape");
    const auto count = uint_in(body["count"], 1, 1000);
    if (!count) return refuse("shape");
    if (!body["sealed"].is_object()) return refuse("shape");
    fields = PushFields{chunk_id.get<std::string>(), body["sealed"], static_cast<std::uint32_t>(*count)};
  }

  // This must precede the cast to a signed value; it also stops certificates from being judged by
  // a desk clock that is plainly wrong.
  if (now_ms < static_cast<std::uint64_t>(kMinDeskClock) || now_ms > static_cast<std::uint64_t>(kMaxTime))
    return refuse("request-time");
  const auto now = static_cast<std::int64_t>(now_ms);

  const Json& cert_doc = *cert_it;
  const auto scopes = scopes_of(dir);
  std::optional<std::string> standing;
  lan_cert::VerifiedCert cert;
  auto checked = lan_cert::verify_device_cert_prechecked(cert_doc, auth.store_key, now, auth.list, auth.store_id,
                                                         scopes);
  if (checked) {
    cert = std::move(*checked);
  } else {
    const auto reason = checked.error();
    // Only the latest route carries on, and only for these two reasons. A revoked certificate is
    // refused with "revoked" on pull, while on latest it continues with standing set to "revoked".
    const bool carried = dir == Dir::latest &&
                         (reason == lan_cert::CertReason::expired || reason == lan_cert::CertReason::revoked);
    if (!carried) return refuse(cert_reason_to_request(reason));
    // The latest route still answers a device whose certificate ran out or
    // was revoked (with the list only), as long as the store really issued it.
    auto shaped = lan_cert::validate_cert_with(cert_doc, true);
    if (!shaped || !lan_cert::signed_by(lan_cert::kCertTag, cert_doc, auth.store_key)) return refuse("bad-cert");
    cert = std::move(shaped->cert);
    standing = reason == lan_cert::CertReason::expired ? "expired" : "revoked";
  }
  // The carried path above checks only the certificate's shape and signature, so the store is
  // compared here for both paths.
  if (cert.store_id != auth.store_id) return refuse("other-store");

  const std::string nonce = nonce_it->get<std::string>();
  // The signed body is rebuilt from the verified certificate and the parsed fields, so the
  // signature vouches for the very values used afterwards.
  auto signed_body = request_sig_body_dir(dir, cert, *key_version, nonce, *ts, fields);
  if (!signed_body) return refuse(signed_body.error());
  (*signed_body)["sig"] = *sig_it;
  if (!lan_cert::signed_by(lan_cert::kRequestTag, *signed_body, cert.device_pub_key)) return refuse("bad-request-sig");

  // Taking the smaller from the larger gives the distance in either direction, so a device clock
  // ahead or behind is held to the same limit.
  const std::int64_t skew = now > *ts ? now - *ts : *ts - now;
  if (skew > kRequestSkewMs) return refuse("request-time");
  if (replay && replay(cert.cert_id, nonce)) return refuse("replay");
  if (dir != Dir::latest && *key_version != auth.keys.data_key.key_version) return refuse("key-version");

  LanVerified out;
  out.cert = std::move(cert);
  const auto cert_sig = cert_doc.find("sig");
  out.cert_sig = cert_sig != cert_doc.end() && cert_sig->is_string() ? cert_sig->get<std::string>() : std::string();
  out.nonce = nonce;
  out.fields = std::move(fields);
  const auto not_after = cert_doc.find("notAfter");  // present: the shape check passed
  out.not_after = not_after == cert_doc.end() ? 0 : lan_cert::time(*not_after).value_or(0);
  out.ts = *ts;
  out.key_version = *key_version;
  out.standing = std::move(standing);
  return out;
}

// ---- Admission ----

std::expected<LanAdmitted, LanResponse> admit(LanServerState& state, bool is_push, std::string_view body,
                                              std::string_view peer) {
  auto auth = state.auth();
  // Refused before anything is parsed: the data key in force still dates from before a device was
  // revoked, so no entries may move until it is rotated.
  if (!auth->fresh) return std::unexpected(deny(503, "rotation-required"));
  auto parsed = parse(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::uint64_t now_ms = state.now_ms();
  // The clock is unsigned, so values above the signed maximum are capped rather than turned
  // negative.
  const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(now_ms, std::numeric_limits<std::int64_t>::max()));
  // Counting by host before verification also limits how many signature checks a peer can cause
  // with requests that fail.
  if (!state.rate_ok(now, peer, std::nullopt)) return std::unexpected(deny(429, "rate"));
  auto verified = verify_lan_request_dir(*auth, *parsed, is_push ? Dir::push : Dir::pull, now_ms,
                                         state.replay_check());
  if (!verified) return std::unexpected(deny_reason(verified.error()));
  const auto session = auth->keys.sessions.find(verified->cert.cert_id);
  if (session == auth->keys.sessions.end()) return std::unexpected(deny(410, "key-version"));
  // The session is tied to one exact certificate. Another certificate with the same id but a
  // different signature does not get the session key.
  if (session->second.device_id != verified->cert.device_id || session->second.cert_sig != verified->cert_sig)
    return std::unexpected(deny(403, "bad-cert"));
  auto keys = lan_keys::derive_lan_keys(auth->keys.data_key, session->second.key, verified->cert.store_id,
                                        verified->cert.cert_id);
  if (!keys) return std::unexpected(deny(410, "key-version"));
  // Counted only now that the signature is proven, so nobody can use up a device's share by merely
  // naming its id.
  if (!state.rate_ok(now, peer, verified->cert.device_id)) return std::unexpected(deny(429, "rate"));
  // The snapshot goes along with the request, so the proof and the later store check use the same
  // keys and store id as the verification.
  return LanAdmitted{std::move(*verified), std::move(*keys), std::move(auth), now};
}

std::expected<Held<StoreSlot>, LanResponse> lock_store(LanServerState& state, std::string_view store_id) {
  auto held = state.lock_store_slot();
  if (!held) return std::unexpected(deny(500, "internal"));
  // The request was verified against a snapshot, and the store may have been replaced since. A
  // differing id means its entries would go to or come from another store's log, so the device is
  // told to retry with 503.
  if ((*held)->store_id != store_id) return std::unexpected(deny(503, "reloading"));
  if ((*held)->store.failed()) return std::unexpected(deny(500, "store-failed"));
  return std::move(*held);
}

// The nonce refusals get answers of their own, since the device can act on them; any other store
// error becomes a plain 500 without details.
LanResponse store_err(LanServerState&, lan_store::StoreError error) {
  switch (error) {
    case lan_store::StoreError::NonceReplay: return deny(403, "replay");
    case lan_store::StoreError::Quota: return deny(429, "nonce-quota");
    // The desk clock went back behind nonces it already recorded: until it
    // catches up, a replay of those could slip past the purged book.
    case lan_store::StoreError::ClockBehind: return deny(403, "request-time");
    default: return deny(500, "store-failed");
  }
}

}  // namespace lan_handler
