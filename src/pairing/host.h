// The host side of pairing inside the desk: the book of paired phones, the
// hello that waits for the owner in the shown pairing code's slot, and the
// three ways the desk answers a phone: a sealed channel message to a paired
// phone (`send`), a sealed rejection of a hello (`reject_in`, `Host::deny`),
// or no answer at all (`drop_`).
//
// Everything here changes memory only and runs under the desk's lock; the
// desk writes "peers.json" and publishes what these calls give back. Channel
// and pairing keys are overwritten with zeros when the value holding them
// goes away or a phone leaves the book.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "pairing/proto.h"

namespace pairing::host {

// One paired phone, the fields of its "peers.json" record in file order.
struct Peer {
  std::string sign;         // x-only signing key, 64 lower-case hex: the phone's name everywhere
  std::string dh;           // X25519 key from its hello
  std::string name;         // the name from its hello
  std::string fingerprint;  // what the owner compared when approving
  std::string ch_key;       // channel key, 64 lower-case hex
  std::string ch_room;      // channel room id
  proto::Perms perms;
  std::int64_t paired_at = 0;
  std::int64_t last_used = 0;
  std::int64_t tx_seq = 0;       // number of the last message sealed for it
  std::int64_t rx_last_seq = 0;  // highest number accepted from it
  std::deque<std::pair<std::string, std::int64_t>> rx_seen;  // (message id, accepted at), oldest first

  Peer() = default;
  Peer(const Peer&) = default;
  Peer(Peer&&) noexcept = default;
  Peer& operator=(const Peer&) = default;
  Peer& operator=(Peer&&) noexcept = default;
  ~Peer();
};

// The paired phones in approval order, at most one per sign.
struct PeerBook {
  std::vector<Peer> peers;

  // The record with exactly this sign, or null.
  Peer* get_mut(std::string_view sign);
  const Peer* get(std::string_view sign) const;
  // Zeroes the channel key of every record with this sign, then removes them.
  void remove(std::string_view sign);
  // Every record's channel room, in book order.
  std::vector<std::string> rooms() const;
};

// A hello that waits for the owner's decision.
struct PendingApproval {
  std::string id;  // the hello event's id; a rejection answers it
  std::string phone_sign;
  std::string phone_dh;
  std::string name;
  std::string fingerprint;
  std::vector<std::string> want;
  std::string sas;  // the 6-digit code both screens show
  std::int64_t at = 0;
};

struct PendingSlot {
  PendingApproval approval;
  std::string ch_room;
  proto::Key32 ch_key;  // zeroed with the value
};

// The shown pairing code.
struct Slot {
  proto::Room hello;                   // hello room id and key
  std::optional<std::string> used_by;  // the hello event that used the code
  std::optional<PendingSlot> pending;
  std::array<std::uint8_t, 16> code{};
  std::int64_t expires_ms = 0;

  Slot() = default;
  Slot(const Slot&) = default;
  Slot(Slot&&) noexcept = default;
  Slot& operator=(const Slot&) = default;
  Slot& operator=(Slot&&) noexcept = default;
  ~Slot();

  // No hello waits and `now` is more than 300 s past the code's expiry.
  bool stale(std::int64_t now) const noexcept;
  // Zeroes the pending channel key and forgets the pending hello.
  void clear_pending() noexcept;
};

// How long a hello may wait for the owner, and a used code stays shown.
inline constexpr std::int64_t kPendingMs = 300'000;

// A sealed channel message and the message it carries.
struct Sent {
  proto::ChatEvent event;
  Json message;
};

// Seals a channel message of `type` with `body` for the phone `sign`, numbered
// tx_seq + 1, and only then advances tx_seq. "unknown_device" when the phone
// is not in the book, "bad_store" when its stored channel key is not 64
// lower-case hex; the message and seal codes otherwise.
proto::Res<Sent> send(PeerBook& peers, const proto::DeviceKeys& keys, std::string_view sign, std::string_view type,
                      const Json& body, std::int64_t now, const proto::SealOptions& options = {});

// A rejection of the hello `hello_id` with `reason`, sealed in the slot's
// hello room.
proto::Res<proto::ChatEvent> reject_in(const Slot& slot, const proto::DeviceKeys& keys, std::string_view hello_id,
                                       std::string_view reason, std::int64_t now,
                                       const proto::SealOptions& options = {});

struct Host {
  // Refuses the waiting hello with `reason` and clears it whether or not the
  // rejection could be sealed; none when nothing waits or sealing failed.
  static std::optional<proto::ChatEvent> deny(std::optional<Slot>& slot, const proto::DeviceKeys& keys,
                                              std::string_view reason, std::int64_t now,
                                              const proto::SealOptions& options = {});
};

// What the desk did with an incoming event it does not answer.
struct Outcome {
  std::optional<proto::ChatEvent> reply;  // always none for a drop
  std::string sign;                       // the phone concerned, when known
  std::string reason;                     // a drop reason code
};

Outcome drop_(std::string_view reason, std::string_view sign);

// Each paired phone's RVN sent without asking in the last 24 hours, by sign.
using SpentToday = std::unordered_map<std::string, double>;

// One entry per record of the book: `spent_sats(sign)` / 100 000 000.
SpentToday spent_today(const PeerBook& peers, const std::function<std::uint64_t(const std::string&)>& spent_sats);

// The sender's entry, 0 when it has none.
double spent_of(const SpentToday& spent, std::string_view sign);

}  // namespace pairing::host
