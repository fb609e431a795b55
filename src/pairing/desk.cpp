// Opening the desk, the pairing code, approval, route announcements, and the
// handling of every event that arrives from a phone.
#include "pairing/desk.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"

namespace pairing::desk {

namespace {

// "device.json" is about a hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kDeviceFileMax = 64 * 1024;

std::int64_t floor_div_1000(std::int64_t ms) {
  std::int64_t q = ms / 1000;
  if (ms % 1000 < 0) --q;
  return q;
}

// The text of a file that exists, or none when it cannot be read.
// GCC 12 under optimisation takes the stream buffer's pointers inside
// std::istreambuf_iterator for possibly null: a false alarm in the standard
// library, silenced for this reader alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
std::optional<std::string> read_small(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kDeviceFileMax) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    secret::wipe(text);
    return std::nullopt;
  }
  return text;
}
#pragma GCC diagnostic pop

std::int64_t wall_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void add_left(Desk& d, std::string room, std::int64_t at) { d.left_rooms.emplace_back(std::move(room), at); }

// Channel rooms that no paired phone uses any more, out of an earlier list.
void leave_unused(Desk& d, const std::vector<std::string>& before, std::int64_t now) {
  auto still = d.peers.rooms();
  for (const auto& room : before)
    if (std::find(still.begin(), still.end(), room) == still.end()) add_left(d, room, now);
}

}  // namespace

std::string journal_id(std::string_view phone_sign, std::string_view request_id) {
  auto digest = proto::sha256({proto::bytes_of(phone_sign), proto::bytes_of(request_id)});
  return "phone-" + hex::encode(std::span<const std::uint8_t>(digest.data(), 16));
}

PhoneRequest* Desk::find_request(std::string_view id) {
  for (auto& r : requests)
    if (r.id == id) return &r;
  return nullptr;
}

// ---- opening ----

Result<Desk> Desk::open(const std::filesystem::path& dir) {
  if (auto made = make_folder(dir); !made) return fail(made.error());

  Desk d;
  d.dir = dir;
  auto device = dir / kDeviceFile;
  std::error_code ec;
  auto kind = std::filesystem::symlink_status(device, ec);
  if (kind.type() == std::filesystem::file_type::not_found) {
    auto made = proto::DeviceKeys::generate();
    if (!made) return fail(std::string(kNoRandom));
    std::string text = made->encode_local();
    auto wrote = write_private(device, text);
    secret::wipe(text);
    if (!wrote) return fail(wrote.error());
    d.keys = std::move(*made);
  } else {
    // Also a file that exists but cannot be read: never replaced here.
    auto text = read_small(device);
    if (!text) return fail(std::string(kBrokenKeys));
    auto keys = proto::DeviceKeys::decode_local(*text);
    secret::wipe(*text);
    if (!keys) return fail(std::string(kBrokenKeys));
    d.keys = std::move(*keys);
  }

  // The clock here only names moved-aside copies of damaged files.
  auto loaded = load_files(dir, wall_clock_ms());
  d.peers = std::move(loaded.peers);
  d.requests = std::move(loaded.requests);
  d.settings = std::move(loaded.settings);
  d.reports = std::move(loaded.reports);
  // A payment that was under way when the program stopped may have gone out.
  for (auto& r : d.requests)
    if (r.status == Status::sending) r.status = Status::unknown;
  return d;
}

std::optional<std::string> Desk::payments_held(std::int64_t now) const { return payment_hold(dir, now); }

Result<void> Desk::save_peers() { return desk::save_peers(dir, peers); }
Result<void> Desk::save_requests() { return desk::save_requests(dir, requests); }
Result<void> Desk::save_settings() { return desk::save_settings(dir, settings); }
void Desk::trim_requests(std::int64_t now) { desk::trim_requests(requests, now); }

// ---- the pairing code ----

proto::Res<ShownQr> Desk::show_qr(std::string_view desk_name, const std::optional<std::string>& lan,
                                  const std::vector<std::string>& relays, std::int64_t now) {
  if (slot) {
    if (slot_stale(now))
      slot.reset();
    else
      add_left(*this, slot->hello.room, now);
  }
  std::array<std::uint8_t, 16> code{};
  if (sodium_init() < 0) return std::unexpected(proto::err::random_failed);
  randombytes_buf(code.data(), code.size());
  // A hello that was waiting is dropped without an answer.
  slot.reset();
  std::int64_t expires_s = floor_div_1000(now) + kCodeLifeS;
  std::string code_hex = hex::encode(std::span<const std::uint8_t>(code));
  auto link = proto::build_pair_qr(keys.sign_pub, keys.dh_pub, code_hex, desk_name, relays, expires_s, lan);
  secret::wipe(code_hex);
  if (!link) {
    sodium_memzero(code.data(), code.size());
    return std::unexpected(link.error());
  }
  host::Slot fresh;
  fresh.hello = proto::hello_room(code);
  fresh.code = code;
  fresh.expires_ms = expires_s * 1000;
  sodium_memzero(code.data(), code.size());
  std::string room = fresh.hello.room;
  slot = std::move(fresh);
  add_left(*this, room, now);
  return ShownQr{std::move(*link), expires_s, std::move(room)};
}

proto::Res<Approved> Desk::approve(const proto::Perms& perms, std::string_view desk_name,
                                   const std::optional<std::string>& lan, const std::vector<std::string>& relays,
                                   std::int64_t now) {
  const auto before = peers.rooms();
  struct Leave {
    Desk& d;
    const std::vector<std::string>& before;
    std::int64_t now;
    ~Leave() { leave_unused(d, before, now); }
  } leave{*this, before, now};

  if (slot && slot_stale(now)) slot.reset();
  if (!slot || !slot->pending) return std::unexpected(proto::err::no_pending);
  auto& pending = *slot->pending;
  if (now - pending.approval.at > kPendingLifeMs) return std::unexpected(proto::err::pending_expired);

  auto accept = proto::build_accept(perms, desk_name, lan, relays, now, 1);
  if (!accept) return std::unexpected(accept.error());
  proto::Room channel{pending.ch_room, pending.ch_key};
  auto sealed = proto::seal_message(channel, keys, *accept, now);
  if (!sealed) return std::unexpected(sealed.error());

  host::Peer peer;
  peer.sign = pending.approval.phone_sign;
  peer.dh = pending.approval.phone_dh;
  peer.name = pending.approval.name;
  peer.fingerprint = pending.approval.fingerprint;
  peer.ch_key = hex::encode(std::span<const std::uint8_t>(pending.ch_key.bytes));
  peer.ch_room = pending.ch_room;
  peer.perms = perms;
  peer.paired_at = now;
  peer.last_used = now;
  peer.tx_seq = 1;
  peer.rx_last_seq = 0;

  // Pairing again replaces the phone's old entry and its channel.
  peers.remove(peer.sign);
  peers.peers.push_back(peer);

  slot->clear_pending();
  return Approved{std::move(sealed->event), std::move(peer)};
}

WorkList Desk::routes_changed(const std::optional<std::string>& lan, const std::vector<std::string>& relays,
                              std::int64_t now) {
  Json routes = Json::object();
  routes["lan"] = lan ? Json(*lan) : Json(nullptr);
  routes["relays"] = relays;
  if (settings.last_routes && *settings.last_routes == routes) return {};
  settings.last_routes = routes;
  (void)save_settings();
  WorkList work;
  std::vector<std::string> signs;
  for (const auto& p : peers.peers)
    signs.push_back(p.sign);
  for (const auto& sign : signs) {
    auto sent = host::send(peers, keys, sign, "relays", routes, now, {});
    if (sent) work.emplace_back(Publish{std::move(sent->event)});
  }
  (void)save_peers();
  return work;
}

// ---- incoming events ----

namespace {

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >> 5 == 0x6 ? 2 : c >> 4 == 0xE ? 3 : c >> 3 == 0x1E ? 4 : 1;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return text.substr(0, i);
}

}  // namespace

Json clean_body(const Json& body) {
  Json out = Json::object();
  if (!body.is_object()) return out;
  std::size_t taken = 0;
  for (auto it = body.begin(); it != body.end() && taken < 24; ++it, ++taken) {
    const Json& v = *it;
    Json kept;
    if (v.is_boolean() || v.is_number()) {
      kept = v;
    } else if (v.is_string()) {
      kept = first_chars(v.get_ref<const std::string&>(), 500);
    } else if (v.is_array()) {
      kept = Json::array();
      std::size_t items = 0;
      for (const auto& item : v) {
        if (items++ == 60) break;
        if (item.is_string()) kept.push_back(first_chars(item.get_ref<const std::string&>(), 80));
      }
    } else {
      continue;
    }
    out[first_chars(it.key(), 40)] = std::move(kept);
  }
  return out;
}

WorkList Desk::handle_event(const Json& event, std::int64_t now) { return receive(event, now).work; }

namespace {

struct EventSteps {
  Desk& d;
  std::int64_t now;

  Handled drop(std::string_view why) { return Handled{{}, why}; }

  Handled hello(const Json& event, const proto::ChatEvent& checked) {
    auto& s = *d.slot;
    auto opened = proto::open_message(s.hello, event);
    if (!opened) return drop("decrypt_failed");
    auto parsed = proto::parse_hello(opened->message);
    if (!parsed) return drop("bad_hello");
    if (parsed->phone_sign != checked.pubkey) return drop("sender_mismatch");
    if (!s.used_by) {
      if (now > s.expires_ms) return reject(checked.id, "expired");
      auto channel = proto::derive_channel_desktop(d.keys.dh_secret.span(), s.code, d.keys.sign_pub, d.keys.dh_pub,
                                                   parsed->phone_sign, parsed->phone_dh);
      if (!channel) return drop("bad_peer_key");
      s.used_by = checked.id;
      host::PendingSlot pending;
      pending.approval.id = checked.id;
      pending.approval.phone_sign = parsed->phone_sign;
      pending.approval.phone_dh = parsed->phone_dh;
      pending.approval.name = parsed->name;
      auto fp = proto::fingerprint(parsed->phone_sign, parsed->phone_dh);
      pending.approval.fingerprint = fp ? *fp : std::string();
      pending.approval.want = parsed->want;
      pending.approval.sas = channel->sas;
      pending.approval.at = now;
      pending.ch_room = channel->room;
      pending.ch_key = channel->key;
      s.pending = std::move(pending);
      return {};
    }
    if (*s.used_by == checked.id) return drop("replay");
    return reject(checked.id, now <= s.expires_ms ? "code_used" : "expired");
  }

  Handled reject(const std::string& hello_id, const char* reason) {
    auto sealed = host::reject_in(*d.slot, d.keys, hello_id, reason, now, {});
    if (!sealed) return drop("seal_failed");
    Handled out;
    out.work.emplace_back(Publish{std::move(*sealed)});
    return out;
  }

  Handled channel(const Json& event, const proto::ChatEvent& checked) {
    host::Peer* peer = d.peers.get_mut(checked.pubkey);
    if (!peer) return drop("unknown_device");
    if (checked.room() != peer->ch_room) return drop("wrong_room");
    auto key = proto::unhex(32, peer->ch_key, proto::err::decrypt_failed);
    if (!key) return drop("decrypt_failed");
    proto::Room room{peer->ch_room, proto::Key32(std::span<const std::uint8_t, 32>(key->data(), 32))};
    sodium_memzero(key->data(), key->size());
    auto opened = proto::open_message(room, event);
    if (!opened) return drop("decrypt_failed");
    auto message = proto::parse_channel_message(opened->message, proto::Direction::from_phone);
    if (!message) return drop(message.error().code());
    const Json& m = *message;

    std::int64_t ts = proto::safe_int(m["ts"]).value_or(0);
    std::int64_t seq = proto::safe_int(m["seq"]).value_or(0);
    std::string id = m["id"].is_string() ? m["id"].get<std::string>() : std::string();
    std::string t = m["t"].is_string() ? m["t"].get<std::string>() : std::string();

    if (ts < now - kDayMs) return drop("stale");
    if (ts > now + kFutureMs) return drop("future");

    auto& seen = peer->rx_seen;
    while (!seen.empty() && seen.front().second < now - kDayMs)
      seen.pop_front();
    bool repeat = std::any_of(seen.begin(), seen.end(), [&](const auto& e) { return e.first == id; });
    if (repeat) {
      Handled out{{}, "replay"};
      auto cached = d.replies.find({peer->sign, id});
      if (cached != d.replies.end() && now - cached->second.sent_at >= kResendMs) {
        cached->second.sent_at = now;
        out.work.emplace_back(Publish{cached->second.event});
      }
      return out;
    }
    // Added on the message's side: "seq" is a safe integer, while the stored
    // number may be anything the file held.
    if (seq + kSeqWindow <= peer->rx_last_seq) return drop("old_seq");

    // The id is kept until both its acceptance and its own "ts" are a day
    // old: a "ts" up to five minutes ahead keeps the message acceptable that
    // much longer than a day after it was accepted.
    seen.emplace_back(id, std::max(now, ts));
    while (seen.size() > kRxSeenMax)
      seen.pop_front();
    peer->rx_last_seq = std::max(peer->rx_last_seq, seq);
    peer->last_used = now;

    const std::string sign = peer->sign;
    if (t == "unpair") {
      std::string ch_room = peer->ch_room;
      d.peers.remove(sign);
      add_left(d, std::move(ch_room), now);
      (void)d.forget_peer(sign);
      (void)d.save_peers();
      return {};
    }

    const Json& body = m.contains("body") ? m["body"] : Json();
    auto decision =
        proto::authorize(peer->perms.to_value(), t, body, static_cast<double>(d.spent_sats(sign, now)) / 1e8);
    Handled out;
    if (!decision) {
      Json answer = {{"re", id}, {"reason", std::string(decision.error().code())}};
      if (!d.reply(sign, id, "denied", answer, now, out.work)) return drop("seal_failed");
      return out;
    }

    bool pay = false;
    std::string t_copy = t;
    if (t == "ping") {
      auto pong = host::send(d.peers, d.keys, sign, "pong", Json::object(), now, {});
      if (pong) out.work.emplace_back(Publish{std::move(pong->event)});
    } else if (t == "view.wallet" || t == "view.sales" || t == "view.certs") {
      out.work.emplace_back(View{sign, id, t});
    } else if (t == "req.cert" || t == "req.send" || t == "req.guestqr") {
      pay = request(sign, id, t, body, *decision, out.work);
    }
    bool peers_written = d.save_peers().has_value();
    if (pay) {
      // A payment goes out only once what it rests on is on disk: the
      // request in "sending" (so a restart finds it and never pays it again)
      // and the phone's accepted message ids (so a repeat after a restart is
      // still a repeat). Otherwise it waits, in memory, for the next retry.
      PhoneRequest* r = d.find_request(id);
      if (r && r->status == Status::sending && r->peer == sign) {
        if (peers_written && written_)
          out.work.emplace_back(Send{id});
        else
          r->status = Status::waiting_unlock;
      }
    }
    return out;
  }

  // The request steps; true when a payment is to start.
  bool request(const std::string& sign, const std::string& id, const std::string& t, const Json& body,
               proto::Decision decision, WorkList& work) {
    if (!proto::assert_no_secret_fields(body, 0)) {
      d.reply(sign, id, "denied", Json{{"re", id}, {"reason", "bad_request"}}, now, work);
      return false;
    }
    for (const auto& r : d.requests)
      if (r.id == id && r.peer == sign) return false;
    const host::Peer* peer = d.peers.get_mut(sign);
    PhoneRequest r;
    r.id = id;
    r.peer = sign;
    r.peer_name = peer ? peer->name : std::string();
    r.t = t;
    r.body = clean_body(body);
    // Without the day's tally (a damaged request list) no payment goes out
    // on the phone's word alone: the owner confirms it at the desk.
    if (decision == proto::Decision::automatic && d.payments_held(now)) decision = proto::Decision::desktop_confirm;
    bool automatic = decision == proto::Decision::automatic;
    r.mode = decision;
    r.status = automatic ? Status::sending : Status::waiting;
    r.received_at = now;
    r.expires_at = now + kDayMs;
    if (automatic) {
      const Json& amount = body.is_object() && body.contains("amount_rvn") ? body["amount_rvn"] : Json();
      if (amount.is_number()) r.amount_sats = proto::rvn_to_sats(amount.get<double>());
    }
    d.requests.push_back(std::move(r));
    d.trim_requests(now);
    written_ = d.save_requests().has_value();
    if (automatic) return true;
    Json answer = {{"re", id}, {"status", t == "req.guestqr" ? "queued" : "desktop_confirm"}};
    d.reply(sign, id, "req.status", answer, now, work);
    return false;
  }

  bool written_ = false;
};

}  // namespace

Handled Desk::receive(const Json& event, std::int64_t now) {
  auto checked = proto::verify_chat_event(event);
  if (!checked) return Handled{{}, "bad_event"};
  return receive_checked(event, *checked, now);
}

Handled Desk::receive_checked(const Json& event, const proto::ChatEvent& checked_event, std::int64_t now) {
  while (!seen_order.empty() && now - seen_order.front().first >= kSeenMs) {
    auto it = seen.find(seen_order.front().second);
    if (it != seen.end() && it->second == seen_order.front().first) seen.erase(it);
    seen_order.pop_front();
  }
  const proto::ChatEvent* checked = &checked_event;
  if (seen.contains(checked->id)) return {};
  // A flood of fresh ids must not grow the memory without bound; a second
  // delivery that slips past a forgotten id is still caught by the phone's
  // own list of message ids or the code's one use.
  while (seen.size() >= kSeenMax && !seen_order.empty()) {
    seen.erase(seen_order.front().second);
    seen_order.pop_front();
  }
  seen[checked->id] = now;
  seen_order.emplace_back(now, checked->id);

  EventSteps steps{*this, now};
  if (slot && slot_stale(now)) slot.reset();
  if (slot && checked->room() == slot->hello.room) return steps.hello(event, *checked);
  return steps.channel(event, *checked);
}

}  // namespace pairing::desk
