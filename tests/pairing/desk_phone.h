// A phone played in C++ for the desk's tests, a backend that counts what it
// is asked, and a desk in a temporary folder with a clock of the test's own.
//
// The phone speaks the protocol through the protocol module's own functions:
// it reads the pairing code out of the link, seals its hello into the hello
// room, and seals channel messages under its own signing key. The channel key
// it uses is the one the desk derived for it; that both sides derive the same
// key is proven against the independent implementation elsewhere.
#pragma once

#include <openssl/sha.h>
#include <secp256k1_schnorrsig.h>
#include <sodium.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "pairing/desk.h"
#include "pairing/desk_files.h"
#include "pairing/proto.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace desk_testing {

namespace proto = pairing::proto;
namespace desk = pairing::desk;
namespace host = pairing::host;

// 2026-12-20 00:00:00 UTC, a whole second.
inline constexpr std::int64_t kT0 = 1'797'724'800'000;

inline proto::DeviceKeys fresh_keys() {
  auto k = proto::DeviceKeys::generate();
  EXPECT_TRUE(k.has_value());
  return *k;
}

inline std::string random_hex16() {
  std::array<std::uint8_t, 16> b{};
  for (auto& x : b)
    x = static_cast<std::uint8_t>(std::rand());
  return hex::encode(std::span<const std::uint8_t>(b));
}

// One of the phones of a test.
struct Phone {
  proto::DeviceKeys keys = fresh_keys();
  std::string name = "사장님 폰";
  std::int64_t seq = 0;
  std::optional<proto::Room> channel;

  // The pairing code of a link.
  static std::array<std::uint8_t, 16> code_of(const std::string& link) {
    auto at = link.find("&c=");
    EXPECT_NE(at, std::string::npos);
    auto bytes = hex::decode(link.substr(at + 3, 32));
    std::array<std::uint8_t, 16> code{};
    if (bytes && bytes->size() == 16) std::copy(bytes->begin(), bytes->end(), code.begin());
    return code;
  }

  Json hello_message(std::int64_t now) const {
    return Json{{"v", 1},
                {"t", "hello"},
                {"phone_sign", keys.sign_pub},
                {"phone_dh", keys.dh_pub},
                {"name", name},
                {"want", Json::array({"view", "request", "money"})},
                {"ts", now}};
  }

  // The hello event for the code of `link`, sealed at `now`.
  Json hello(const std::string& link, std::int64_t now) const {
    auto room = proto::hello_room(code_of(link));
    auto sealed = proto::seal_message(room, keys, hello_message(now), now);
    EXPECT_TRUE(sealed.has_value());
    return sealed ? sealed->event.to_json() : Json();
  }

  // Takes the channel the desk made for this phone.
  void paired_with(const host::Peer& peer) {
    auto key = hex::decode(peer.ch_key);
    ASSERT_TRUE(key && key->size() == 32);
    channel = proto::Room{peer.ch_room, proto::Key32(std::span<const std::uint8_t, 32>(key->data(), 32))};
  }

  // A channel message event; `id` empty draws one.
  Json message(std::string t, Json body, std::int64_t now, std::optional<std::int64_t> ts = std::nullopt,
               std::optional<std::int64_t> at_seq = std::nullopt, std::string id = {}) {
    if (id.empty()) id = random_hex16();
    std::int64_t s = at_seq ? *at_seq : ++seq;
    auto m = proto::build_channel_message(t, id, s, ts.value_or(now), body);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text());
    last_id = id;
    last_message = *m;
    return resend(now);
  }

  // The last message again, in a new event sealed at `now`: what a phone
  // does when it got no answer.
  Json resend(std::int64_t now) const {
    auto sealed = proto::seal_message(*channel, keys, last_message, now);
    EXPECT_TRUE(sealed.has_value());
    return sealed ? sealed->event.to_json() : Json();
  }

  // A message sealed into the channel without the checks the protocol's own
  // sealing makes: what a phone app with a fault, or a hostile one, may send.
  Json raw(const Json& message, std::int64_t now) const {
    std::string plain = message.dump();
    std::array<std::uint8_t, 24> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    std::int64_t created_at = now / 1000;
    std::string ad = proto::aad(channel->room, keys.sign_pub, created_at);
    std::vector<std::uint8_t> ct(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long ct_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &ct_len, reinterpret_cast<const unsigned char*>(plain.data()),
                                               plain.size(), reinterpret_cast<const unsigned char*>(ad.data()),
                                               ad.size(), nullptr, nonce.data(), channel->key.data());
    ct.resize(ct_len);
    proto::ChatEvent e;
    e.pubkey = keys.sign_pub;
    e.created_at = created_at;
    e.tags = {{"e", channel->room}, {"t", "sablewick"}};
    e.content = "swchat1:" + hex::encode(std::span<const std::uint8_t>(nonce)) + ":" + hex::encode(std::span<const std::uint8_t>(ct));
    auto id = proto::hash_event(e.pubkey, e.created_at, e.tags, e.content);
    e.id = hex::encode(std::span<const std::uint8_t>(*id));
    std::array<std::uint8_t, 64> sig{};
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    EXPECT_TRUE(secp256k1_schnorrsig_sign32(ctx, sig.data(), id->data(), &keys.sign_pair, nullptr));
    e.sig = hex::encode(std::span<const std::uint8_t>(sig));
    return e.to_json();
  }

  // The message of a desk event on this phone's channel, or null.
  Json open(const proto::ChatEvent& event) const {
    auto opened = proto::open_message(*channel, event.to_json());
    return opened ? opened->message : Json();
  }

  std::string last_id;
  Json last_message;
};

// The phone messages among the published events of a work list.
inline std::vector<Json> published(const Phone& phone, const desk::WorkList& work) {
  std::vector<Json> out;
  for (const auto& w : work)
    if (auto* p = std::get_if<desk::Publish>(&w)) {
      Json m = phone.open(p->event);
      if (!m.is_null()) out.push_back(m);
    }
  return out;
}

inline std::size_t count_sends(const desk::WorkList& work) {
  std::size_t n = 0;
  for (const auto& w : work)
    n += std::holds_alternative<desk::Send>(w);
  return n;
}

// A backend whose answers the test sets, counting the payments asked of it.
struct FakeBackend : desk::Backend {
  Result<Json> wallet_answer = Json{{"balance_rvn", 12.0}, {"assets", Json::array()}};
  Result<std::vector<Json>> certs_answer = std::vector<Json>{};
  Result<Json> sales_answer = Json{{"today", {{"rvn", 1.0}, {"count", 1}}}, {"month", {{"rvn", 2.0}, {"count", 2}}}};
  std::deque<Result<bool>> locked_answers;  // then `locked_after`
  Result<bool> locked_after = false;
  Result<std::string> send_answer = std::string(64, 'a');
  // Run while the backend "waits", as if the desk changed meanwhile.
  std::function<void()> during_locked_check;
  std::function<void()> during_send;

  int sends = 0;
  std::vector<std::string> journal_ids;
  std::vector<std::pair<std::string, double>> paid;
  std::vector<std::pair<std::int64_t, std::int64_t>> sales_asked;

  rt::Task<Result<Json>> wallet() override { co_return wallet_answer; }
  Result<std::vector<Json>> certs() override { return certs_answer; }
  Result<Json> sales(std::int64_t now_ms, std::int64_t tz) override {
    sales_asked.emplace_back(now_ms, tz);
    return sales_answer;
  }
  rt::Task<Result<bool>> wallet_locked() override {
    if (during_locked_check) {
      auto hook = std::exchange(during_locked_check, nullptr);
      hook();
    }
    if (!locked_answers.empty()) {
      auto a = locked_answers.front();
      locked_answers.pop_front();
      co_return a;
    }
    co_return locked_after;
  }
  rt::Task<Result<std::string>> send_rvn(std::string to, double amount, std::string journal_id) override {
    if (during_send) {
      auto hook = std::exchange(during_send, nullptr);
      hook();
    }
    ++sends;
    paid.emplace_back(to, amount);
    journal_ids.push_back(journal_id);
    co_return send_answer;
  }
};

// A desk in a temporary folder, with the test's clock and a record of what
// the work published.
struct DeskRig {
  testing_support::TempDir tmp;
  std::filesystem::path dir = tmp.path() / "pairing";
  std::optional<desk::Desk> d;
  std::int64_t now = kT0;
  FakeBackend backend;
  std::vector<proto::ChatEvent> out;  // published by run_work

  DeskRig() { reopen(); }

  void reopen() {
    d.reset();
    auto opened = desk::Desk::open(dir);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    d.emplace(std::move(*opened));
  }

  desk::Desk& operator*() { return *d; }
  desk::Desk* operator->() { return &*d; }

  void run(desk::WorkList work) {
    desk::OnDesk on_desk = [this](const std::function<void(desk::Desk&)>& step) {
      if (d) step(*d);
    };
    desk::Clock clock = [this] { return now; };
    desk::PublishFn publish = [this](const proto::ChatEvent& e) { out.push_back(e); };
    rt::block(desk::run_work(std::move(work), backend, clock, on_desk, publish));
  }

  // What the phone read of everything published so far, and forgets it.
  std::vector<Json> take(const Phone& phone) {
    std::vector<Json> msgs;
    for (const auto& e : out) {
      Json m = phone.open(e);
      if (!m.is_null()) msgs.push_back(m);
    }
    out.clear();
    return msgs;
  }

  // Shows a code, takes the phone's hello and approves it with `perms`.
  void pair(Phone& phone, const proto::Perms& perms) {
    auto qr = d->show_qr("가게", std::nullopt, {}, now);
    ASSERT_TRUE(qr.has_value());
    auto h = d->receive(phone.hello(qr->link, now), now);
    ASSERT_TRUE(h.dropped.empty()) << h.dropped;
    auto ok = d->approve(perms, "가게", std::nullopt, {}, now);
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
    phone.paired_with(ok->peer);
  }

  desk::PhoneRequest* request(const std::string& id) { return d->find_request(id); }
};

inline proto::Perms phone_money(std::uint64_t limit_rvn) { return proto::Perms{true, true, "phone", limit_rvn}; }

inline const char* kAddr = "RXbTestAddrForPhonePaymentsABCDEFG";

inline Json send_body(double rvn) { return Json{{"to", kAddr}, {"amount_rvn", rvn}, {"approved_on_phone", true}}; }

// The journal id as its rule says, computed apart from the desk.
inline std::string expected_journal_id(const std::string& sign, const std::string& id) {
  std::string both = sign + id;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(both.data()), both.size(), digest);
  static const char* hexdigits = "0123456789abcdef";
  std::string out = "phone-";
  for (int i = 0; i < 16; ++i) {
    out += hexdigits[digest[i] >> 4];
    out += hexdigits[digest[i] & 15];
  }
  return out;
}

}  // namespace desk_testing
