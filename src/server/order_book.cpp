/*
 * Decides order states, hands out ticket numbers, checks order keys, trims the book and judges
 * node readiness for the order code. Only the ticket counter and the key check reach into
 * ServerState, and they take their locks themselves; pruning works on a map the caller has already
 * locked. Time zone offsets feed both the ticket day and the local date, so the two roll over at
 * the same local midnight. Readiness comes out as a flag plus the sentence to show, whether it
 * starts from a status answer or from a fresh question to the node.
 */
#include "server/order_book.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <vector>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/sat.h"
#include "common/text.h"
#include "node/vezav.h"
#include "server/order_routes.h"
#include "server/server_tokens.h"
#include "shop/ledger.h"
#include "shop/shop.h"
#include "wallet/server_files.h"

namespace server {

bool is_open_state(std::string_view state) { return state == kWaiting || state == kShort || state == kExpired; }

bool is_unfinished_paid(std::string_view state) { return state == kPaid || state == kMaking || state == kReady; }

bool is_paid_like(std::string_view state) { return is_unfinished_paid(state) || state == kDone; }

// "unknown" belongs to neither group and fails here; restore_order_state skips saved orders whose
// state fails this test.
bool is_order_state(std::string_view state) { return is_open_state(state) || is_paid_like(state); }

// Shifting before dividing puts the day change at local midnight: 54,000 seconds at +540 minutes
// becomes 86,400, which is day 1, while at offset 0 it is still day 0.
std::int64_t ticket_day_of(std::int64_t now, std::int64_t offset_min) { return (now + offset_min * 60) / 86'400; }

std::uint32_t next_ticket(const ServerState& state, std::int64_t now, std::int64_t offset_min, std::uint32_t cap) {
  const std::int64_t day = ticket_day_of(now, offset_min);
  // Both locks are held before either value changes. If the day moved on and the counter lock then
  // failed, the new day would carry on with the old day's numbers.
  auto ticket_day = state.ticket_day->lock();
  if (!ticket_day) return 0;
  auto counter = state.next_ticket->lock();
  if (!counter) return 0;
  if (day != **ticket_day) {
    **ticket_day = day;
    **counter = 1;
  }
  // The counter holds the number to hand out next, not the last one given. Starting from 1 with a
  // cap of 3, successive calls return 1, 2, 3, 1.
  const std::uint32_t ticket = **counter;
  **counter = ticket < cap ? ticket + 1 : 1;
  return ticket;
}

std::uint32_t next_ticket(const ServerState& state) {
  // The offset waits for a child process and the cap reads the settings file:
  // both happen before any counter lock is taken.
  const auto now = order_routes::now();
  const std::int64_t offset = local_tz_offset_min();
  return next_ticket(state, now, offset, shop::ticket_cap());
}

std::string order_key_hash(std::string_view key) {
  const auto sum = digest::sha256(key);
  return hex::encode(std::span<const std::uint8_t>(sum));
}

// The stored hash is copied out under the lock, so hashing the offered key and comparing the two
// run after `order_keys` is free again.
bool order_key_matches(const ServerState& state, const std::string& address, std::string_view key) {
  if (key.empty()) return false;
  std::string stored;
  {
    auto keys = state.order_keys->lock();
    if (!keys) return false;
    const auto found = std::as_const(**keys).find(address);
    if (found == (*keys)->end()) return false;
    stored = found->second;
  }
  return same_token(order_key_hash(key), stored);
}

namespace {

template <class Book>
void prune_book(Book& orders, std::size_t keep, std::int64_t now) {
  if (orders.size() <= keep) return;
  // A state that is not paid-like counts as open here. The age test is strict, so an open order
  // exactly 3,600 seconds old can be pruned, while one stamped later than `now` is kept.
  const auto protected_order = [now](const OrderLife& life) {
    const auto& [state, at, ticket] = life;
    return is_unfinished_paid(state) || (!is_paid_like(state) && now - at < kLiveOpenSeconds);
  };
  const std::size_t excess = orders.size() - keep;
  std::vector<std::int64_t> times;
  for (const auto& [address, life] : orders)
    if (!protected_order(life)) times.push_back(std::get<1>(life));
  std::sort(times.begin(), times.end());
  // Removing every candidate older than the excess-th oldest takes at most
  // `excess` orders and keeps all that share the cut-off time.
  const bool all = times.size() <= excess;
  // With keep 3 and five unprotected orders at times 10, 20, 20, 30, 40, excess is 2 and the
  // cut-off is times[2] = 20, so only the order at 10 goes. When `all` is set, times[excess] would
  // lie past the end, and the 0 is never compared.
  const std::int64_t cutoff = all ? 0 : times[excess];
  // std::erase_if for a plain map, the book's own (which counts what it erased) for a BookMap.
  erase_if(orders, [&](const auto& entry) {
    // Protected orders were left out of `times`, so one may well be older than the cut-off and has
    // to be spared again here.
    if (protected_order(entry.second)) return false;
    return all || std::get<1>(entry.second) < cutoff;
  });
}

}  // namespace

void prune_old(std::map<std::string, OrderLife>& orders, std::size_t keep, std::int64_t now) {
  prune_book(orders, keep, now);
}

void prune_old(std::map<std::string, OrderLife>& orders, std::size_t keep) {
  prune_old(orders, keep, order_routes::now());
}

void prune_old(BookMap<OrderLife>& orders, std::size_t keep, std::int64_t now) { prune_book(orders, keep, now); }

void prune_old(BookMap<OrderLife>& orders, std::size_t keep) { prune_old(orders, keep, order_routes::now()); }

// "+0900" gives 540 and "-0330" gives -210. The sign is read before the stripping loop discards
// it, and is applied to hours and minutes together.
std::int64_t tz_offset_from_date(const std::optional<std::string>& output) {
  if (!output || !text::utf8_valid(*output)) return 0;
  std::string_view rest = text::trim(*output);
  const bool negative = rest.starts_with('-');
  while (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest.size() < 4) return 0;
  const auto two_digits = [](std::string_view part) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops quietly at the first non-digit, so "9x" would pass as 9 without the check
    // that it consumed the whole part.
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
  };
  const auto hours = two_digits(rest.substr(0, 2));
  const auto minutes = two_digits(rest.substr(2, 2));
  if (!hours || !minutes) return 0;
  const std::int64_t total = *hours * 60 + *minutes;
  return negative ? -total : total;
}

std::int64_t local_tz_offset_min(const DateRunner& run_date) { return tz_offset_from_date(run_date()); }

// The moment is shifted first because date_of takes seconds as a UTC date: 54,000 at +540 minutes
// gives 19700102 instead of 19700101.
std::int64_t local_date_number(std::int64_t unix_seconds, std::int64_t offset_min) {
  return ledger::date_of(sat::add(unix_seconds, sat::mul(offset_min, 60)));
}

std::int64_t local_tz_offset_min() {
  // tzset first: the C library reads a changed TZ only then.
  tzset();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  // tm_gmtoff is in seconds east of UTC and includes daylight saving when in force; 32,400 becomes
  // 540.
  return static_cast<std::int64_t>(local.tm_gmtoff) / 60;
}

namespace {

std::pair<bool, std::string> readiness_from_progress(double progress) {
  if (progress >= 0.9999) return {true, ""};
  // Rounding down keeps the sentence from claiming 100% while orders are still refused: 0.9998
  // shows as 99.
  const auto percent = static_cast<std::int64_t>(std::floor(progress * 100));
  return {false, std::string(kNodeCatchingUpHead) + std::to_string(percent) + std::string(kNodeCatchingUpTail)};
}

}  // namespace

std::pair<bool, std::string> readiness_from_status(const Result<Json>& status) {
  if (!status) return {false, std::string(kNodeNotAnswering)};
  // An answer without a numeric "progress" stays at 0 and reads as catching up at 0%, unlike a
  // failed call, which reads as not answering.
  double progress = 0;
  if (status->is_object()) {
    const auto found = status->find("progress");
    if (found != status->end() && found->is_number()) progress = found->get<double>();
  }
  return readiness_from_progress(progress);
}

std::optional<std::pair<bool, std::string>> readiness_without_asking() {
  if (vezav::reading_call_refusal()) return std::pair{false, std::string(kNodeNotAnswering)};
  return std::nullopt;
}

rt::Task<std::pair<bool, std::string>> node_can_take_orders() {
  if (auto known = readiness_without_asking()) co_return std::move(*known);
  // The progress is all the judgement reads, and "getblockchaininfo" alone
  // carries it: node_status's other two questions would only cost time.
  const Result<vezav::ChainInfo> info = co_await vezav::chain_info();
  if (!info) co_return std::pair{false, std::string(kNodeNotAnswering)};
  co_return readiness_from_progress(info->verificationprogress);
}

}  // namespace server
