// What the phones send the desk, taken in: the gift wraps of one inbox fetch
// opened and checked, the phone's answer to an open link offer, its payment
// requests and its revocations applied to the state file, old bookkeeping
// pruned, and the messages the desk owes the phones listed for delivery.
//
// Nothing here asks the owner or moves money: a request that passes every
// check only waits ("pending") for the owner's review. Defects of a message
// are dropped silently; only an authentic request of a live link that cannot
// be taken is answered with a refusal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/session.h"
#include "wallet_link/state.h"

namespace wallet_link {

// One message the desk owes a phone: the phone's key, the message kind
// ("seen", "result" or "revoke") and the signed part.
struct Outgoing {
  std::string to;
  std::string kind;
  Json part;
};
using Outbox = std::vector<Outgoing>;

// A request that can still be paid, with its link, as copies.
struct LiveRequest {
  Req req;
  Link link;
};

// Longest time a request may be open, from its creation to its expiry (ms).
inline constexpr std::int64_t kRequestSpanMax = 600'000;
// How far a request's creation may lie ahead of the desk's clock (ms).
inline constexpr std::int64_t kFutureSlack = 120'000;
// How long after an offer's expiry the phone's answer is still taken (ms).
inline constexpr std::int64_t kAcceptGrace = 300'000;

// Takes in the fetched gift wraps (in fetch order) at `now` (Unix ms) against
// the state in `folder` and the open offer `session` (locked by the caller,
// empty when no offer is open), and answers what the desk must send: the
// answers to this fetch's requests, then every receipt, result and revocation
// not yet delivered. A wrap is remembered once it is a genuine gift wrap
// (kind 1059 with its own id and signature), so a forged copy of a wrap's id
// never hides the real one. Wraps from strangers (not a linked phone, the
// desk or a phone answering the open offer) are remembered only while few are,
// and their revocations for links the offer does not name likewise, so no
// flood of them can grow the file. Saves after each accepted request and once
// at the end; fails when the state cannot be loaded or saved or a refusal
// cannot be signed.
Result<Outbox> process(const std::filesystem::path& folder, const Secret& secret, const std::vector<Json>& events,
                       std::int64_t now, std::optional<Session>& session);

// The request `id` if the owner may still pay it at `now` with `extra` more
// satoshis (the fee about to be added): still pending, its link live, not
// expired, and within the link's daily limit. Otherwise the sentence to show.
Result<LiveRequest> live_request(const State& state, std::string_view id, std::int64_t now, std::uint64_t extra);

// Whether the signed part is a phone's revocation of link `link_id` signed by
// `sender`.
bool verify_revoke(const Json& part, std::string_view sender, std::string_view link_id);

// Refuses the waiting requests of the link in place ("revoked", no result:
// the phone learns of the revocation itself).
void cancel_pending(State& state, std::string_view link_id);

// Drops bookkeeping that has served its time at `now` (Unix ms): answered
// request ids after a day, spends after two, orphan revocations after three,
// examined wraps three days before the last complete fetch (or now, if
// earlier), and finished requests a week after they arrived; then the oldest
// examined wraps beyond 20 000 and orphan revocations beyond 64. Links stay.
void prune(State& state, std::int64_t now);

}  // namespace wallet_link
