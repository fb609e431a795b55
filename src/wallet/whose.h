// Whose an address is, what sits at it, and the owner-token pin of asset calls.
//
// Asset calls that need an owner token would let the node move that token to
// a fresh change address the owner never saw. The pin finds the one wallet
// address that already holds the token and names it as the change address,
// so the token stays put. Amounts are summed in hundred-millionths (signed
// 64-bit) and turned back into whole units only for the answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace whose {

// ---------------------------------------------------------------------------
// Address ownership.

// One asset output of the wallet, as "listmyassets" with outputs lists it.
struct Outpoint {
  std::string asset;  // owner tokens end in "!"
  std::string txid;
  std::uint64_t vout = 0;
  double amount = 0;  // whole units
};

// What "gettxout" says of an output that still exists.
struct Seen {
  std::vector<std::string> addresses;
  std::int64_t confirmations = 0;
};

// The wallet's word on one "validateaddress" answer.
struct Verdict {
  std::string state;                   // "invalid", "watch", "not_mine" or "mine"
  std::optional<std::string> kind;     // only "mine": "receive", "change", "hd" or "imported"
  std::optional<std::uint64_t> index;  // only "receive" and "change"
};

// A wallet chain position read from an HD key path.
struct HdPlace {
  std::uint64_t chain = 0;  // 0 receiving, 1 change
  std::uint64_t index = 0;
};

// Outputs that were followed and what the node said of each, position by position.
struct Followed {
  std::vector<Outpoint> outputs;
  std::vector<std::optional<Seen>> seen;
  std::size_t given = 0;  // how many outputs were handed in
};

// One asset held at an address.
struct AssetRow {
  bool owner = false;
  std::string name;
  std::int64_t units = 0;  // hundred-millionths
  bool unconfirmed = false;
};

// At most this many outputs are followed for one answer.
inline constexpr std::size_t kFollowLimit = 200;

// An amount in hundred-millionths: times 100 000 000, rounded half away from
// zero, saturating at the ends of the integer; not-a-number counts as 0.
std::int64_t hundred_millionths(double amount);

// The text without Unicode white space at both ends.
std::string_view trim_space(std::string_view s);

// The address inside a pasted or scanned text: wrapping quotes and brackets,
// a "vezav:" (or "raven:") scheme and any query part taken off.
std::string clean_input(std::string_view pasted);

Verdict judge(const Json& validateaddress);

// Chain and index of a path like m/44'/175'/0'/0/7 or m/0'/1'/12'; nothing when
// it does not name a receiving or change position.
std::optional<HdPlace> hd_chain(std::string_view path);

// The wallet's asset outputs, owner tokens first, then by name, txid and index.
Result<std::vector<Outpoint>> outpoints_of(const Json& listmyassets);

// The sighting in one "gettxout" answer; nothing for null or no address list.
std::optional<Seen> seen_of(const Json& gettxout);

// Asks the node about the first 200 outputs, all at once; a failed call is no sighting.
rt::Task<Followed> follow(std::vector<Outpoint> outputs);

// Confirmed and unconfirmed RVN (whole units) that a "listunspent" answer holds at the address.
std::pair<double, double> rvn_at(const Json& listunspent, std::string_view address);

// The assets whose followed outputs sit at the address, owner tokens first, then by name.
std::vector<AssetRow> holdings_at(std::string_view address, const std::vector<Outpoint>& outputs,
                                  const std::vector<std::optional<Seen>>& seen);

Json to_json(const AssetRow& row);

// {rvn, assets, partial, checked, total, error} of an own address; never fails,
// the first failure met is kept in "error".
rt::Task<Json> holdings(std::string address);

// {address, state, kind, index, holdings}, or the gateway's text when the node
// could not judge the address.
rt::Task<Result<Json>> addr_whose(std::string address);

// ---------------------------------------------------------------------------
// Owner-token pin.

// The outcome of a pin: no token; token and address (pinned); token and why.
struct Pin {
  std::optional<std::string> token;
  std::optional<std::string> address;
  std::optional<std::string> why;  // "unknown", "many", "not_found" or "not_mine"

  // {owner_token, owner_pinned[, owner_address, owner_why]}.
  Json report() const;

  bool operator==(const Pin&) const = default;
};

// The owner token an asset call of this node method on this name needs.
std::optional<std::string> parent_token(std::string_view method, std::string_view name);

// The owner token the desk's issue kind ("sub", "unique", "bulk", "reissue",
// "qualifier", "restricted") will need for this name.
std::optional<std::string> ready_token(std::string_view kind, std::string_view name);

// The pin for an asset call: a prepared one when there is one, else a fresh look-up.
rt::Task<Pin> owner_pin(std::string method, std::string name);

// Finds the one wallet address that holds every output of the token.
rt::Task<Pin> locate(std::string token);

// The one address all sightings share, or the why ("many", "not_found", "unknown").
std::expected<std::string, std::string> pin_from(const std::vector<std::optional<Seen>>& seen);

// The call's parameters with the change address in this method's place; unchanged
// when the method has none or the list is too short.
Json with_change(std::string_view method, Json params, std::string_view change);

// The pin report with "txid" last.
Json issued(std::string_view txid, const Pin& pin);

// Keeps a pin for the next asset call of its token (less than 300 s), replacing
// an earlier one. Pins without a token are not kept; a look-up that could not
// tell ("unknown") is not kept either and drops the earlier pin of its token.
void keep_ready(const Pin& pin);

// Takes the prepared pin of the token out of the store; answers it only when it is fresh.
std::optional<Pin> take_ready(const std::string& token);

// Tests move the store's monotonic clock; an empty function restores the real one.
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now);

// {name, amount, addresses, unconfirmed, unknown} per owner token, by name.
Json owner_places(const std::vector<Outpoint>& outputs, const std::vector<std::optional<Seen>>& seen);

// Looks the token up ahead of an issue and keeps it; answers the pin report.
rt::Task<Json> owner_pin_ready(std::string kind, std::string name);

// {tokens, partial}, or the gateway's text.
rt::Task<Result<Json>> owner_tokens_where();

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace whose
