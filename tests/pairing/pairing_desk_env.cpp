/*
 * Runs the pairing commands against a real desk in a test folder, with the outside world replaced
 * by plain fields and counters. Each Env points back into its DeskEnv, which opens the desk on
 * first need and keeps it, so several Envs share one desk and must not outlive it. The helpers
 * play the phone: say_hello needs a code on show, and pair runs QR, hello and approval, then
 * copies the channel so open_for can read what the desk sends.
 */
#include "pairing/pairing_desk_env.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "pairing/host.h"
#include "shell/rt.h"
#include "wallet/server_files.h"

namespace pairing_testing {

using namespace pairing;

std::shared_ptr<const Env> DeskEnv::env() {
  auto e = std::make_shared<Env>();
  e->with_desk = [this](bool open, const std::function<void(desk::Desk&)>& job) -> Result<bool> {
    if (!desk) {
      // Unless the caller may open a new desk, an unused folder gives false without running the
      // job, which commands answer as pairing being off.
      if (!open && !set_up()) return false;
      auto opened = desk::Desk::open(dir);
      if (!opened) return fail(std::move(opened.error()));
      desk.emplace(std::move(*opened));
    }
    // Counted only once the desk is open, so a failed opening is not a job.
    ++desk_jobs;
    job(*desk);
    return true;
  };
  e->routes = [this](const std::vector<std::string>&) {
    if (routes_throw) throw std::runtime_error("worker died");
    return routes;
  };
  e->publish = [this](const proto::ChatEvent& event) { published.push_back(event); };
  e->process = [this](desk::WorkList work) -> rt::Task<void> {
    // Only events to publish are recorded; other kinds of work are dropped.
    for (auto& w : work)
      if (auto* p = std::get_if<desk::Publish>(&w)) processed.push_back(p->event);
    co_return;
  };
  e->reconcile_clients = [this] { ++reconciles; };
  e->start = [this] { ++starts; };
  e->qr_svg = [](std::string_view text) { return server::qr_svg(text); };
  e->shop_name = [this] { return shop; };
  e->relay_live = [this] { return relay_live; };
  e->now = [this] { return now; };
  return e;
}

Phone::Phone(std::string phone_name, std::vector<std::string> wants) : name(std::move(phone_name)), want(std::move(wants)) {
  auto made = proto::DeviceKeys::generate();
  // Throws because gtest's fatal assertions cannot be used in a constructor.
  if (!made) throw std::runtime_error("no phone keys");
  keys = std::move(*made);
}

void say_hello(DeskEnv& e, const Phone& phone) {
  ASSERT_TRUE(e.desk && e.desk->slot) << "no code shown";
  Json hello = Json::object();
  hello["v"] = 1;
  hello["t"] = "hello";
  hello["phone_sign"] = phone.keys.sign_pub;
  hello["phone_dh"] = phone.keys.dh_pub;
  hello["name"] = phone.name;
  hello["want"] = phone.want;
  hello["ts"] = e.now;
  auto sealed = proto::seal_message(e.desk->slot->hello, phone.keys, hello, e.now);
  ASSERT_TRUE(sealed) << sealed.error().text();
  (void)e.desk->handle_event(sealed->event.to_json(), e.now);
  // The result of handle_event is ignored, so a refused hello shows only here.
  ASSERT_TRUE(e.desk->slot && e.desk->slot->pending) << "the desk did not take the hello";
}

void pair(DeskEnv& e, Phone& phone, const proto::Perms& perms) {
  auto shown = rt::block(show_qr(e.env()));
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_NO_FATAL_FAILURE(say_hello(e, phone));
  auto approved = rt::block(approve(e.env(), perms.view, perms.request, perms.money, perms.daily_limit_rvn));
  ASSERT_TRUE(approved) << approved.error();
  const host::Peer* peer = e.desk->peers.get(phone.keys.sign_pub);
  ASSERT_NE(peer, nullptr);
  // The key is stored as hex and has to decode to exactly 32 bytes.
  auto key = proto::unhex(32, peer->ch_key, proto::err::bad_hex);
  ASSERT_TRUE(key);
  phone.channel.room = peer->ch_room;
  phone.channel.key = proto::Key32(std::span<const std::uint8_t, 32>(key->data(), 32));
}

Json open_for(const Phone& phone, const proto::ChatEvent& event) {
  auto opened = proto::open_message(phone.channel, event.to_json());
  if (!opened) return nullptr;
  return opened->message;
}

std::string rid(std::string_view label) {
  std::string out;
  // Two hex digits per byte, then zeros up to 32: "w1" gives 7731 and 28 zeros. Labels alike in
  // their first 16 bytes would share an id. The unsigned type keeps the index from going negative.
  for (unsigned char c : label) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  out.resize(32, '0');
  return out;
}

desk::PhoneRequest request(const Phone& phone, std::string_view label, std::string type, desk::Status status,
                           std::int64_t received_at) {
  desk::PhoneRequest r;
  r.id = rid(label);
  r.peer = phone.keys.sign_pub;
  r.peer_name = phone.name;
  r.t = std::move(type);
  // Reads r.t, since type has been moved from.
  r.body = r.t == "req.send" ? Json{{"to", "RXissueAssetXXXXXXXXXXXXXXXXXhhZGt"}, {"amount_rvn", 2.5}} : Json::object();
  r.status = status;
  r.received_at = received_at;
  // 86,400,000 ms is 24 hours.
  r.expires_at = received_at + 86'400'000;
  return r;
}

}  // namespace pairing_testing
