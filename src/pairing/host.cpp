/*
 * Keeps the records of paired phones and seals what the desk sends them. `send` finds the phone's
 * record, builds a numbered message, checks it, decodes the stored channel key and seals with it;
 * the record's counter moves only when all of that has worked. A hello gets its rejection another
 * way: `reject_in` seals in the slot's own hello room, and `Host::deny` calls it and then empties
 * the pending place. Failures come back as error codes or empty optionals.
 */
#include "pairing/host.h"

#include <algorithm>
#include <array>
#include <limits>

#include <sodium.h>

#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"

namespace pairing::host {

Peer::~Peer() { secret::wipe(ch_key); }

Slot::~Slot() { secret::wipe(code.data(), code.size()); }

// With an expiry of 1,000,000 the code is still kept at 1,300,000 and is stale from 1,300,001; a
// waiting hello keeps it however old it is.
bool Slot::stale(std::int64_t now) const noexcept {
  // Written as a comparison of the distance so a far-past expiry cannot overflow.
  return !pending && now > expires_ms && now - expires_ms > kPendingMs;
}

void Slot::clear_pending() noexcept {
  // The key is wiped while the value still exists, since reset() ends access to it.
  if (pending) secret::wipe(pending->ch_key.data(), proto::Key32::size());
  pending.reset();
}

// The pointer goes into the vector, so adding or removing a peer can leave it dangling.
Peer* PeerBook::get_mut(std::string_view sign) {
  for (Peer& peer : peers) {
    if (peer.sign == sign) return &peer;
  }
  return nullptr;
}

const Peer* PeerBook::get(std::string_view sign) const {
  for (const Peer& peer : peers) {
    if (peer.sign == sign) return &peer;
  }
  return nullptr;
}

// `sign` must not view a string inside this book: erase_if moves records while it is still
// comparing with it.
void PeerBook::remove(std::string_view sign) {
  for (Peer& peer : peers) {
    if (peer.sign == sign) std::fill(peer.ch_key.begin(), peer.ch_key.end(), '\0');
  }
  std::erase_if(peers, [&](const Peer& peer) { return peer.sign == sign; });
}

std::vector<std::string> PeerBook::rooms() const {
  std::vector<std::string> out;
  out.reserve(peers.size());
  for (const Peer& peer : peers) out.push_back(peer.ch_room);
  return out;
}

proto::Res<Sent> send(PeerBook& peers, const proto::DeviceKeys& keys, std::string_view sign, std::string_view type,
                      const Json& body, std::int64_t now, const proto::SealOptions& options) {
  Peer* peer = peers.get_mut(sign);
  if (peer == nullptr) return std::unexpected(proto::err::unknown_device);

  std::array<std::uint8_t, 16> id_bytes{};
  randombytes_buf(id_bytes.data(), id_bytes.size());
  const std::string id = hex::encode(id_bytes);

  // A stored number at the end of its range has no successor; the message
  // check refuses a number that large anyway.
  if (peer->tx_seq == std::numeric_limits<std::int64_t>::max()) return std::unexpected(proto::err::bad_message);
  // With tx_seq at 41 this message is number 42. An error return below leaves 41 in place, so the
  // next try uses 42 again.
  auto message = proto::build_channel_message(type, id, peer->tx_seq + 1, now, body);
  if (!message) return std::unexpected(message.error());
  // Reads the finished message back as one from the desk, so a message the parser refuses is
  // neither sealed nor counted.
  if (auto checked = proto::parse_channel_message(*message, proto::Direction::from_desk); !checked)
    return std::unexpected(checked.error());

  if (!proto::lower_hex(peer->ch_key, 64)) return std::unexpected(proto::err::bad_store);
  auto key = proto::unhex(32, peer->ch_key, proto::err::bad_store);
  if (!key) return std::unexpected(key.error());
  proto::Room room;
  room.room = peer->ch_room;
  std::copy(key->begin(), key->end(), room.key.bytes.begin());
  // The decoded copy has done its work once the room holds the key, so it goes before sealing can
  // return early.
  secret::wipe(key->data(), key->size());
  // The room's key copy is wiped by its destructor on every path out.
  auto sealed = proto::seal_message(room, keys, *message, now, options);
  if (!sealed) return std::unexpected(sealed.error());

  peer->tx_seq += 1;
  return Sent{std::move(sealed->event), std::move(*message)};
}

proto::Res<proto::ChatEvent> reject_in(const Slot& slot, const proto::DeviceKeys& keys, std::string_view hello_id,
                                       std::string_view reason, std::int64_t now,
                                       const proto::SealOptions& options) {
  auto message = proto::build_reject(std::string(hello_id), std::string(reason));
  if (!message) return std::unexpected(message.error());
  auto sealed = proto::seal_message(slot.hello, keys, *message, now, options);
  if (!sealed) return std::unexpected(sealed.error());
  return std::move(sealed->event);
}

std::optional<proto::ChatEvent> Host::deny(std::optional<Slot>& slot, const proto::DeviceKeys& keys,
                                           std::string_view reason, std::int64_t now,
                                           const proto::SealOptions& options) {
  if (!slot || !slot->pending) return std::nullopt;
  // The rejection is built first because it needs the approval's id, which clear_pending()
  // destroys. `used_by` is left as it was.
  auto rejected = reject_in(*slot, keys, slot->pending->approval.id, reason, now, options);
  slot->clear_pending();
  if (!rejected) return std::nullopt;
  return std::move(*rejected);
}

Outcome drop_(std::string_view reason, std::string_view sign) {
  return Outcome{std::nullopt, std::string(sign), std::string(reason)};
}

SpentToday spent_today(const PeerBook& peers, const std::function<std::uint64_t(const std::string&)>& spent_sats) {
  SpentToday out;
  for (const Peer& peer : peers.peers) {
    // 150,000,000 becomes 1.5.
    out.emplace(peer.sign, static_cast<double>(spent_sats(peer.sign)) / 100'000'000.0);
  }
  return out;
}

double spent_of(const SpentToday& spent, std::string_view sign) {
  const auto found = spent.find(std::string(sign));
  return found == spent.end() ? 0.0 : found->second;
}

}  // namespace pairing::host
