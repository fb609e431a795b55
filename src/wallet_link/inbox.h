// The desk's inbox for linked phones, polled by the page: gift wraps fetched
// from the relays, taken in, and what the desk owes the phones delivered. Also
// the two steps approval and revocation share: delivering messages and
// recording a payment made for a phone's request.
//
// The program's own relay refuses gift wraps, so wraps are read from the
// public relays only, and the read mark "last_fetch" moves on only when every
// relay that answered handed over all it holds: a slow relay's backdated wraps
// are read again next time instead of being skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/nostr_query.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/process.h"

namespace wallet_link {

// Where the desk publishes its messages.
class Net {
 public:
  virtual ~Net() = default;
  // The relays' answer once at least one took the signed event, or why none did.
  virtual rt::Task<Result<Json>> publish(Json event) = 0;
};

// Publishes through the program's Nostr client to every relay target.
class Relays final : public Net {
 public:
  rt::Task<Result<Json>> publish(Json event) override;
};

// Where the desk reads the gift wraps addressed to it.
class Mailbox {
 public:
  virtual ~Mailbox() = default;
  // The wraps for `recipient` created at or after `since` (Unix seconds), and
  // whether every relay that answered handed over all it holds; fails when no
  // relay answered.
  virtual rt::Task<Result<nostrpub::Inbox>> fetch(std::string recipient, std::int64_t since) = 0;
};

// Reads the public relays (nostrpub::nostr_query_public_inbox), each going on
// where this mailbox's last read of it stopped short of its end: anyone can
// pile wraps on the desk's key, and a read that always began at the newest
// would never get past a pile larger than its pages.
class PublicRelays final : public Mailbox {
 public:
  rt::Task<Result<nostrpub::Inbox>> fetch(std::string recipient, std::int64_t since) override;

 private:
  nostrpub::InboxWalk walk_;
};

// The fetch window reaches this far behind the read mark (s): wraps carry a
// creation time moved back by up to two days.
inline constexpr std::int64_t kFetchBackdate = 172'800;

// Wraps and publishes each message in order; a message that cannot be wrapped
// or that no relay took is left for the next inbox call. Records what went out
// (mark_sent); only that recording can fail.
rt::Task<Result<void>> deliver(Net& net, std::filesystem::path folder, const Secret& secret, Outbox out);

// The recorded payment: the phone to tell and the signed result to tell it.
struct Finished {
  std::string phone_key;
  Json result;
};

// Records that request `id` was paid by transaction `txid` at `now` (Unix ms):
// status "sent", the signed result (kept when it already names this txid),
// and the spend counted once. Recording the same payment again changes
// nothing but answers the same result.
Result<Finished> finish(const std::filesystem::path& folder, const Secret& secret, std::string_view id,
                        std::string_view txid, std::int64_t now);

// One inbox call at `now` (Unix ms) against the state in `folder`: fetch,
// take in (under the offer session's lock), move the read mark when the
// fetch was complete, deliver, and answer the view with "offer", "online"
// and "complete". The caller holds GATE.
rt::Task<Result<Json>> inbox_with(Net& net, Mailbox& mailbox, std::filesystem::path folder, const Secret& secret,
                                  std::int64_t now);

// The inbox command's body: the program's relays, its data folder and the
// system clock. The caller holds GATE and owns the link secret.
rt::Task<Result<Json>> wallet_link_inbox_body(const Secret& secret);

}  // namespace wallet_link
