// The order book's rules that every order route shares: the order states and
// their two groups, the day's ticket counter, the bound on the number of
// orders held, the computer's offset from UTC, and whether the node is far
// enough along to take orders. The book itself lives in `ServerState` (fields
// `orders`, `unverified`, `paid_at`, `tables`, `expect`, `until`, `fee`,
// `next_ticket`, `ticket_day`, `last_sweep`, `intake_times`); an order is
// known only by its payment address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/core.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

// Order states, stored exactly as written. "unknown" is only ever answered.
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kShort = "short";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kPaid = "paid";
inline constexpr std::string_view kMaking = "making";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kUnknown = "unknown";

// "waiting", "short", "expired": the sweep still looks for their payments.
bool is_open_state(std::string_view state);
// "paid", "making", "ready", "done".
bool is_paid_like(std::string_view state);
// Paid but not yet handed over ("paid", "making", "ready"): never pruned.
bool is_unfinished_paid(std::string_view state);
// One of the seven stored states.
bool is_order_state(std::string_view state);

// How many orders the routes keep in the book.
inline constexpr std::size_t kKeepOrders = 500;

// The local day number the ticket counter belongs to at `now`: whole days
// since 1970 at `offset_min` minutes east of UTC.
std::int64_t ticket_day_of(std::int64_t now, std::int64_t offset_min);

// The ticket for an order that has just been paid, advancing the day's
// counter: numbers run 1..cap within one local day and then start again at 1;
// a new local day (by the offset) starts at 1. Takes `ticket_day`, then
// `next_ticket`; call it holding `orders` at most, never those two. A broken
// counter lock gives ticket 0 ("none") rather than a made-up number.
std::uint32_t next_ticket(const ServerState& state);
// The same with the clock, the offset (minutes east of UTC) and the cap given.
std::uint32_t next_ticket(const ServerState& state, std::int64_t now, std::int64_t offset_min, std::uint32_t cap);

// Removes the longest-unchanged orders while the map holds more than `keep`,
// with the caller holding `orders`. Two kinds of order are never removed:
// orders paid and not yet handed over ("paid", "making", "ready"), since a
// customer holding a ticket must still find the order; and open orders
// ("waiting", "short", "expired") changed less than `kLiveOpenSeconds` before
// `now`, since their customer may be paying right now and the sweep must
// still find the address. Among the rest, the oldest go first until `keep`
// remain; orders that share the cut-off time all stay, so ties can leave more
// than `keep`. The map therefore exceeds `keep` only by those two kinds: the
// live open orders are bounded by the intake limit, and handing paid orders
// over lets the next prune bring the book back down. The two-argument form
// takes `now` from the order routes' clock.
inline constexpr std::int64_t kLiveOpenSeconds = 3600;
void prune_old(std::map<std::string, OrderLife>& orders, std::size_t keep, std::int64_t now);
void prune_old(std::map<std::string, OrderLife>& orders, std::size_t keep);
void prune_old(BookMap<OrderLife>& orders, std::size_t keep, std::int64_t now);
void prune_old(BookMap<OrderLife>& orders, std::size_t keep);

// The key the ordering phone is given with its order. The payment address is
// public on the chain, so only a request carrying this key is shown the
// order's pass codes. The book keeps the key's SHA-256 (hex), never the key.
std::string order_key_hash(std::string_view key);
// Whether `key` opens the order at `address`; false when the order has no key,
// `key` is empty or the lock is broken. The hashes are compared in constant
// time, so the time taken tells nothing of a guess.
bool order_key_matches(const ServerState& state, const std::string& address, std::string_view key);

// Runs "date +%z": its standard output, or nothing when it cannot be started.
using DateRunner = std::function<std::optional<std::string>()>;

// The offset in minutes (east positive) that a "date +%z" output names: sign
// from a leading "-", every leading "+"/"-" stripped, then two digits of hours
// and two of minutes; 0 for anything shorter, non-numeric or not UTF-8, and
// for no output at all.
std::int64_t tz_offset_from_date(const std::optional<std::string>& output);

// The computer's offset from UTC in minutes now, from the C library's time
// zone (TZ, else the system's zone), read at every call; no child process, so
// every customer request may ask it.
std::int64_t local_tz_offset_min();

// The local date number of a moment: year × 10 000 + month × 100 + day of the
// calendar date at `offset_min` minutes east of UTC. Order intake and the
// waiting-list intake judge group-buy deadlines by it.
std::int64_t local_date_number(std::int64_t unix_seconds, std::int64_t offset_min);
std::int64_t local_tz_offset_min(const DateRunner& run_date);

// Customer sentences of node readiness.
inline constexpr std::string_view kNodeNotAnswering = "가게 컴퓨터가 준비 중입니다. 잠시 뒤에 다시 열어 주세요.";
inline constexpr std::string_view kNodeCatchingUpHead = "가게 컴퓨터가 정리 중입니다(";
inline constexpr std::string_view kNodeCatchingUpTail = "%). 조금 뒤에 다시 열어 주세요.";

// Whether the node may take orders, judged from a `vezav::node_status`
// answer: (true, "") once "progress" is at least 0.9999, else (false, the
// sentence to show instead of an order button).
std::pair<bool, std::string> readiness_from_status(const Result<Json>& status);
// The same, asking the node one question ("getblockchaininfo").
rt::Task<std::pair<bool, std::string>> node_can_take_orders();
// (false, the not-answering sentence) when the gateway would refuse to ask
// the node now (none is running, or one was found absent a moment ago), else
// nothing; no call is made. node_can_take_orders answers the same then.
std::optional<std::pair<bool, std::string>> readiness_without_asking();

}  // namespace server
