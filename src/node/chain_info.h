// The chain information page: the chain overview read from the local node, and
// the attack-cost grade (what a one-hour 51 % attack on Ravencoin would cost to
// rent, its rank among the coins of a public listing, and how old that is).
//
// The listing is kept in one process-wide cache (never on disk): reused for up
// to 419 s while fetches succeed, not fetched again for 60 s after one fails.
// The assistant reads both views through these same functions and cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace chain_info {

// What the listing says about RVN.
struct Security {
  std::optional<double> market_cap;     // US dollars
  std::optional<double> network_ratio;  // network hash power / hash power for rent
  double attack_cost = 0;               // US dollars for one hour, finite, >= 0
  double hash_rate = 0;                 // hashes per second, finite, > 0
  std::int64_t as_of = 0;               // the listing's "last_updated", Unix seconds
  std::uint32_t rank = 0;               // 1 + coins whose attack costs more
  std::uint32_t coin_count = 0;         // coins with a usable attack cost
};

// The node's answers behind one overview; an extra answer is absent when its call failed.
struct OverviewAnswers {
  Json status;
  std::optional<Json> hashps;      // "getnetworkhashps"
  std::optional<Json> mempool;     // "getmempoolinfo"
  std::optional<Json> difficulty;  // "getdifficulty"
};

// Why fetching the listing failed; word() gives its short name.
enum class FetchError : std::uint8_t { Client, Send, Status, TooLarge, Read };
std::string_view word(FetchError error);

// The listing service's base address, "https://" and host (SABLEWICK_ATTACK_COST_URL,
// read at each use); the listing is its "/coins.json".
std::string listing_base();

// The `chain_overview` command: the node status and three extra answers, built
// into the overview object; fails only with the node status's own sentence.
rt::Task<Result<Json>> chain_overview();

// Gathers the node status and, all at once, the three extra answers.
rt::Task<Result<OverviewAnswers>> overview_read();

// The overview object {blocks, headers, progress, synced, behind_honest, peers,
// tip_time, hashrate_hs, difficulty, mempool_count, mempool_bytes, as_of}.
Json build_overview(const Json& status, const std::optional<Json>& hashps, const std::optional<Json>& mempool,
                    const std::optional<Json>& difficulty, std::int64_t now);

// The `chain_security` command: the attack-cost object, or {"status": "no_data"}; never fails.
rt::Task<Json> chain_security();

// The listing's body (blocking; at most 1 000 000 bytes, within 12 s).
std::expected<std::string, FetchError> fetch_body();

// RVN's figures from a parsed listing, or nothing when it is unusable.
std::optional<Security> parse_security(const Json& listing);

// The attack-cost object of one listing.
Json security_json(const Security& security, std::int64_t now, std::int64_t fetched_at, bool refresh_failed);

// A number that is finite and not negative (zero counts), as a double.
std::optional<double> finite_pos(const Json& value);

// True when a question asks about holder rankings (rich lists, whales).
bool is_stage2_question(std::string_view text);

// Time and cache hooks for tests: the clock in Unix seconds (nullptr for the
// system clock), the fetch time-out, and an empty cache.
void set_clock_for_tests(std::function<std::int64_t()> clock);
void set_fetch_timeout_for_tests(std::chrono::milliseconds timeout);
void reset_cache_for_tests();

// Registers `chain_overview` and `chain_security`.
void register_commands(lib::Table& table);

}  // namespace chain_info
