// The wallet link's small shared rules: amount texts, what a link has spent
// in the last day, the marks that stop a delivered message from being sent
// again, and the checks on names and addresses a phone or the owner gives.
// Plain functions: no locks, no network; callers hold GATE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "wallet_link/state.h"

namespace wallet_link {

// The owner's RVN text ("1,000.5", " 12 ", "0.00000001") in satoshis:
// commas dropped, up to 11 whole and 8 fraction digits. Zero is allowed
// here; the callers refuse a zero limit.
std::optional<std::uint64_t> parse_rvn(std::string_view text);

// A phone's satoshi text: 1 to 18 digits, no leading zero.
std::optional<std::uint64_t> sats_of(std::string_view text);

// a + b, stuck at the largest count instead of wrapping.
std::uint64_t add_sats(std::uint64_t a, std::uint64_t b);

// What link `link_id` has spent at `now_ms`: its spends of the last
// 86 400 000 ms plus amount and fee of its requests still "sending" or
// "unknown" that have no spend yet, leaving out request `excluded` (empty:
// none). Saturates.
std::uint64_t spent_today(const State& state, std::string_view link_id, std::int64_t now_ms,
                          std::string_view excluded);

// A message at least one relay accepted: its kind ("seen", "result",
// "revoke") and its signed part {"body", "sig"}.
struct Delivered {
  std::string kind;
  Json signed_part;
};

// Records the deliveries in the state of `folder`: receipts and revokes no
// longer owed, results published. An empty list touches nothing; otherwise
// the state is saved even when nothing matched.
Result<void> mark_sent(const std::filesystem::path& folder, const std::vector<Delivered>& delivered);

// Equality of JSON values where object members may come in any order
// (Json's own == compares member order too).
bool same_json(const Json& a, const Json& b);

// At most `max` characters of `text` that are not controls (U+0000-U+001F,
// U+007F-U+009F); ill-formed UTF-8 is read as U+FFFD.
std::string printable(std::string_view text, std::size_t max);

// A name as shown to the other side: trimmed of Unicode white space,
// controls dropped, 40 characters kept; `fallback` when nothing is left.
std::string clean_name(std::string_view text, std::string_view fallback);

// 26 to 35 Base58 characters starting with "R". Shape only, no checksum.
bool address_ok(std::string_view text);

}  // namespace wallet_link
