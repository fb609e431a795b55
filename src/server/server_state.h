// The phone server's shared state: one record per process that the phone
// server, its routes and many desktop commands share. A copy is a bundle of
// shared handles, so every copy sees every change at once; each field sits
// behind a lock of its own, and nothing here is written to disk as a whole
// (each field that outlives the process goes through its owner's file).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/core.h"
#include "server/book_map.h"

namespace ai_budget {
class Budget;
}
namespace lan_mount {
class LanSlot;
}

namespace server {

// One field's value behind its own lock. A holder that leaves by an exception
// while holding the lock leaves the field broken: every later lock() answers
// nothing, and the callers treat that as "no token", "not live" or "off", so a
// half-done change never grants anything.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : lock_(std::move(other.lock_)), owner_(std::exchange(other.owner_, nullptr)), entered_(other.entered_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > entered_) owner_->broken_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner)
        : lock_(owner->mutex_), owner_(owner), entered_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    Guarded* owner_;
    int entered_;
  };

  // Which value a reader saw: equal versions mean an equal value, so a view
  // made from the value can be kept without comparing it whole. Every lock()
  // counts as a change, whether or not its holder wrote; the field's own
  // number keeps two fields (or one made later at the same address) apart.
  struct Version {
    std::uint64_t field = 0;
    std::uint64_t changes = 0;
    bool operator==(const Version&) const = default;
  };

  // A lock that can only read, and so counts no change.
  class ReadLock {
   public:
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }
    Version version() const { return Version{owner_->field_, owner_->changes_}; }

   private:
    friend class Guarded;
    explicit ReadLock(Guarded* owner) : lock_(owner->mutex_), owner_(owner) {}
    std::unique_lock<std::mutex> lock_;
    Guarded* owner_;
  };

  // Waits for the lock; nothing when an earlier holder failed while holding it.
  std::optional<Lock> lock() {
    Lock held(this);
    if (broken_) return std::nullopt;
    ++changes_;
    return std::optional<Lock>(std::move(held));
  }

  // The same for a reader that changes nothing.
  std::optional<ReadLock> read() {
    ReadLock held(this);
    if (broken_) return std::nullopt;
    return std::optional<ReadLock>(std::move(held));
  }

 private:
  static std::uint64_t next_field() {
    static std::atomic<std::uint64_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::mutex mutex_;
  T value_{};
  bool broken_ = false;  // written and read only under mutex_
  const std::uint64_t field_ = next_field();
  std::uint64_t changes_ = 0;  // written and read only under mutex_
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

// An order's life: state text, Unix seconds of the last change, ticket number (0: none).
using OrderLife = std::tuple<std::string, std::int64_t, std::uint32_t>;

// A paid order whose sale row could not be written yet: what the next
// settlement of it writes.
struct Unsettled {
  std::string txid;
  std::int64_t paid_at = 0;
  std::int64_t confirmations = 0;
  bool operator==(const Unsettled&) const = default;
};

// A paid order whose pass tickets could not be stored: what the next look at
// the order issues again (its items as JSON text, and the time it was paid).
struct OwedTickets {
  std::string items;
  std::int64_t paid_at = 0;
};

// What the payment sweep has read of the wallet between two sweeps, so each
// sweep asks the node only for what is new: the receive rows of the open
// order addresses in the wallet's order, whether the latest answer listed
// each, the block to ask from next, the addresses whose confirmed total a
// whole read could not match (with that total), the addresses open at the
// last sweep and the last one whose total was checked in turn. Memory only:
// a new process reads the wallet whole once.
struct SweepView {
  std::string lastblock;  // empty: the next sweep reads the wallet whole
  std::vector<Json> rows;
  std::vector<bool> fresh;
  std::map<std::string, double> unmatched;
  std::set<std::string> open_before;
  std::string checked_last;
};

// One admitted order or wait-list intake, for the shop-wide intake limit:
// when, whether it came from the shop's network or from outside, and under
// which client it counts there.
struct IntakeMark {
  std::int64_t at = 0;
  bool inside = true;
  std::string client{};
  friend bool operator==(const IntakeMark&, const IntakeMark&) = default;
};

// The record. Copying it takes a new reference to each of the 31 handles and
// copies no data. Code that holds several token locks at once takes them in
// the order owner_token, role_tokens, tokens_expire_at.
struct ServerState {
  // A record with every field at its construction value, no tokens, an empty
  // shop and an empty replay memory; it reads and writes no file.
  ServerState();
  // Copying, moving and ending a record are compiled once, in
  // server_state.cpp: inline, each of the many files that pass records around
  // made the 31 handles' reference counting again.
  ServerState(const ServerState&);
  ServerState(ServerState&&) noexcept;
  ServerState& operator=(const ServerState&);
  ServerState& operator=(ServerState&&) noexcept;
  ~ServerState();

  // The program's record: the stored role tokens (or new ones, saved to
  // "tokens.json"), the given shop settings, the process-wide AI budget and
  // the sealed channel's replay memory. Never fails; a failed token save
  // leaves an owner token in memory only, no role tokens and an expiry of 0,
  // which the phone server's start repairs.
  static ServerState make_default(Json shop_settings);
  static ServerState make_default(Json shop_settings, std::int64_t now);

  Shared<std::string> owner_token;                                   // 1
  Shared<std::map<std::string, std::string>> role_tokens;            // 2 "staff", "scanner"
  Shared<std::int64_t> tokens_expire_at;                             // 3 0: none known
  Shared<Json> shop;                                                 // 4
  Shared<std::string> ai_provider;                                   // 5
  Shared<std::optional<std::pair<std::int64_t, Json>>> shops_cache;  // 6
  std::shared_ptr<ai_budget::Budget> budget;                         // 7 locks itself
  Shared<std::map<std::string, Json>> offers;                        // 8
  Shared<std::map<std::string, std::pair<std::string, std::string>>> claims;  // 9 offer id, delivery address
  Shared<std::set<std::string>> sent_claims;                         // 10
  Shared<BookMap<OrderLife>> orders;                                 // 11
  Shared<std::set<std::string>> unverified;                          // 12
  Shared<BookMap<std::int64_t>> paid_at;                             // 13
  Shared<std::vector<IntakeMark>> intake_times;                      // 14
  Shared<BookMap<std::string>> tables;                               // 15
  Shared<BookMap<double>> expect;                                    // 16
  Shared<BookMap<std::int64_t>> until;                               // 17
  Shared<std::uint32_t> next_ticket;                                 // 18
  Shared<std::int64_t> ticket_day;                                   // 19
  Shared<bool> remote_admin;                                         // 20 never saved
  std::shared_ptr<lan_mount::LanSlot> lan;                           // 21 locks itself
  Shared<BookMap<double>> fee;                                       // 22
  Shared<std::string> printed_ip;                                    // 23
  Shared<std::int64_t> last_sweep;                                   // 24
  Shared<std::map<std::string, std::map<std::string, std::int64_t>>> seal_seen;  // 25 token share -> nonce -> second
  Shared<std::pair<std::uint64_t, std::int64_t>> plain_requests;     // 26 count, last time
  Shared<std::vector<std::pair<std::string, std::int64_t>>> claim_times;  // 27 client, Unix seconds
  Shared<std::map<std::string, Unsettled>> unsettled;                // 28 paid orders owing their sale row
  Shared<std::map<std::string, OwedTickets>> tickets_owed;           // 29 paid orders whose tickets went unstored
  Shared<BookMap<std::string>> order_keys;                           // 30 address -> SHA-256 (hex) of the order's key
  Shared<SweepView> sweep_view;                                      // 31 never saved
};

// The marker the inner gate puts on a token-less publish from the desk's own
// web view; the publish route then takes the event without a role token.
struct LocalWalletPublish {
  static constexpr const char* type_name() { return "server::LocalWalletPublish"; }
};

}  // namespace server
