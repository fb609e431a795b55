// The wallet link's lasting memory: "state.json" in the data folder's
// "wallet-link" folder, holding the linked phones, their payment requests,
// what counts against each phone's daily limit and what inbound processing
// has already handled.
//
// Every operation loads the whole file, changes it in memory and saves it
// whole. The reader is strict: a file it cannot account for in full is
// refused, never repaired, and nothing here ever overwrites it. load and save
// take no lock; the asynchronous commands serialise on GATE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace wallet_link {

inline constexpr std::string_view kStateUnreadable = "연결 기록을 읽지 못했어요.";
inline constexpr std::string_view kStateBroken = "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.";
inline constexpr std::string_view kStateNotWritable = "기록 오류";

// The reader refuses anything larger or deeper: our own writer never gets
// near either, and a damaged file must not take the program down with it.
inline constexpr std::size_t kStateMaxBytes = 64u << 20;
inline constexpr std::size_t kStateMaxDepth = 64;

// One linked phone. Revoked links stay in the file and are never reused.
struct Link {
  std::string link_id;
  std::string phone_key;
  std::vector<std::string> phone_addresses;
  std::string name;
  std::uint64_t daily_sats = 0;
  std::int64_t created = 0;
  bool revoked = false;
  std::optional<std::int64_t> revoked_at;
  std::optional<Json> revoke_out;  // the signed revoke still owed to the phone

  bool operator==(const Link&) const = default;
};

// One payment request from a phone, keyed in State::requests by the phone's id.
struct Req {
  std::string link_id;
  std::string kind;  // "send", "fill" or "refused"
  std::string to;
  std::uint64_t sats = 0;
  std::int64_t created = 0;
  std::int64_t expires = 0;
  std::int64_t received = 0;
  std::string status;  // "pending", "sending", "unknown", "sent", "refused", "revoked"
  std::optional<std::string> txid;
  std::optional<std::string> refused;
  std::optional<Json> result;  // the signed result body for the phone
  bool result_published = false;
  std::uint64_t fee = 0;
  std::optional<Json> seen_out;  // the signed receipt still owed to the phone

  bool operator==(const Req&) const = default;
};

// An amount counted against a link's daily limit, keyed by the request that spent it.
struct Spend {
  std::string link_id;
  std::int64_t at = 0;
  std::uint64_t sats = 0;

  bool operator==(const Spend&) const = default;
};

// A phone's revoke for a link id the desk does not hold (yet).
struct OrphanRevoke {
  std::string phone_key;
  std::int64_t at = 0;

  bool operator==(const OrphanRevoke&) const = default;
};

// The whole file. The maps walk in byte order of their keys, as they are
// written. The records' == compares stored JSON values member order
// included (Json's own ==); same_json (amounts.h) compares them as values.
struct State {
  std::vector<Link> links;
  std::map<std::string, Req> requests;
  std::map<std::string, std::int64_t> seen;
  std::map<std::string, Spend> spends;
  std::map<std::string, std::int64_t> wraps;
  std::int64_t last_fetch = 0;  // Unix seconds, unlike every other time here
  std::map<std::string, OrphanRevoke> orphan_revokes;

  bool operator==(const State&) const = default;
};

// The file's text as a state, or nothing when the reading rules refuse it.
std::optional<State> parse_state(std::string_view text);

// The state as the file's text (pretty, two spaces, every key in record
// order); kStateNotWritable when a text in it is not UTF-8.
Result<std::string> state_text(const State& state);

// "state.json" in `folder`: the empty state when there is no file,
// kStateUnreadable when it cannot be read, kStateBroken when it is refused.
Result<State> load(const std::filesystem::path& folder);

// Writes the whole state crash-safe (payout_guard::atomic_write), creating
// the folder; the old file stays whole when this fails.
Result<void> save(const std::filesystem::path& folder, const State& state);

// The data folder's "wallet-link" folder.
std::filesystem::path state_folder();

// The screen's entries: every request whose status is exactly "pending", in
// id order, and every link in file order (revoked ones too) with what it has
// spent in the 24 hours before `now_ms`. Amounts are decimal strings.
Json pending_views(const State& state);
Json link_views(const State& state, std::int64_t now_ms);

// {"pending", "links"} of the state in `folder` at `now_ms`; the load's sentence when it fails.
Result<Json> view(const std::filesystem::path& folder, std::int64_t now_ms);

// The command wallet_link_list: the view of state_folder() at the system clock.
Result<Json> wallet_link_list();

// One coin a transaction spends.
struct Outpoint {
  std::string txid;  // 64 lower-case hex
  std::uint64_t vout = 0;

  bool operator==(const Outpoint&) const = default;
};

// The coins a decoded transaction's "vin" spends, in order; nothing when
// "vin" is no array or any element lacks a lower-case 64-hex "txid" or a
// whole non-negative "vout".
std::optional<std::vector<Outpoint>> inputs_of(const Json& vin);

// Held by each asynchronous wallet-link command for its whole run, so their
// load-change-save cycles never interleave within this process.
extern rt::Semaphore GATE;

}  // namespace wallet_link
