// A desk, a linked phone and a stranger with fixed keys, real gift wraps
// between them, and a state folder to process them against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"
#include "wallet_link/giftwrap.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/process.h"
#include "wallet_link/session.h"
#include "wallet_link/state.h"

namespace inbound_testing {

using wallet_link::Secret;

// Bytes count up from the fill, so key_of(1) begins 1, 2, 3 and key_of(40) begins 40, 41, 42. The
// same fill gives the same key on every run, and different fills give different keys. The cast
// lets a high fill wrap past 255.
inline Secret key_of(std::uint8_t fill) {
  Secret s;
  for (std::size_t i = 0; i < s.bytes.size(); ++i)
    s.bytes[i] = static_cast<std::uint8_t>(fill + i);
  return s;
}

// Used by member initialisers, where a failure cannot end the test, so a failed derivation is
// recorded and an empty key comes back.
inline std::string key_text(const Secret& s) {
  auto key = wallet_link::pubkey_of(s);
  if (!key) ADD_FAILURE() << key.error();
  return key.value_or(std::string());
}

// Unix ms of every run unless a test says otherwise.
inline constexpr std::int64_t kNow = 1'800'000'000'000;
// At 100 000 000 sats to the coin, the default request below, "150000000", is 1.5 RVN and far
// under this limit.
inline constexpr std::uint64_t kDaily = 100'000'000'000;  // 1 000 RVN

// Goes into both the fixture's link id and the offer made by open_offer. The two must stay equal,
// or an accept naming that link id would not belong to the offer.
inline const std::string kNonce(64, 'b');
inline const std::string kPhoneAddress = "RPhoneAddressAAAAAAAAAAAAAAAAAAAAA";
inline const std::string kShopAddress = "RShopDestinationBBBBBBBBBBBBBBBBBB";

// Writes n over the tail of 64 zeros, so the length stays 64: request_id(12) is 62 zeros and then
// "12". Expects n not to be negative, since a minus sign would land in the id.
inline std::string request_id(int n) {
  std::string id(64, '0');
  const std::string tail = std::to_string(n);
  id.replace(id.size() - tail.size(), tail.size(), tail);
  return id;
}

// The order of the members matters, because they are initialised as declared: folder needs dir,
// the key texts need the secrets, and link needs both key texts. Moving one above what it is built
// from would read an object not yet made.
struct Inbound : ::testing::Test {
  testing_support::TempDir dir;
  std::filesystem::path folder = dir.path() / "wallet-link";
  Secret desk = key_of(1);
  Secret phone = key_of(40);
  Secret stranger = key_of(90);
  std::string desk_key = key_text(desk);
  std::string phone_key = key_text(phone);
  std::string stranger_key = key_text(stranger);
  std::string link = wallet_link::link_id(desk_key, phone_key, kNonce);
  // Empty means that no offer is open. It lives in memory, apart from the state saved in the
  // folder.
  std::optional<wallet_link::Session> session;

  wallet_link::Link linked(std::uint64_t daily = kDaily) const {
    wallet_link::Link l;
    l.link_id = link;
    l.phone_key = phone_key;
    l.phone_addresses = {kPhoneAddress};
    l.name = "내 폰";
    l.daily_sats = daily;
    l.created = kNow - 1000;
    return l;
  }

  // The assertion returns from this helper alone, so after a failed save the calling test is
  // marked failed but runs on.
  void store(const wallet_link::State& state) {
    auto saved = wallet_link::save(folder, state);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  void store_linked(std::uint64_t daily = kDaily) {
    wallet_link::State state;
    state.links.push_back(linked(daily));
    store(state);
  }

  // Loads from the folder on every call, so a test sees what was really saved. After a failed load
  // it records the failure and returns an empty State.
  wallet_link::State state() const {
    auto s = wallet_link::load(folder);
    if (!s) ADD_FAILURE() << s.error();
    return s.value_or(wallet_link::State{});
  }

  // The message {"swwl1": kind, "s": signed body} wrapped from `from` to `to`.
  static Json wrap_from(const Secret& from, const std::string& to, const std::string& kind, const Json& body,
                        const Secret* signer = nullptr) {
    // Passing a signer gives a body signed by one key inside a wrap sent by another; without it
    // the sender signs its own body.
    auto part = wallet_link::sign_body(kind, body, signer != nullptr ? *signer : from);
    if (!part) {
      ADD_FAILURE() << part.error();
      return Json::object();
    }
    return wrap_part(from, to, kind, *part);
  }

  // A signed part, whatever it holds, wrapped from `from` to `to`.
  static Json wrap_part(const Secret& from, const std::string& to, const std::string& kind, const Json& part) {
    auto wrap = wallet_link::pack(from, to, kind, part);
    if (!wrap) ADD_FAILURE() << wrap.error();
    return wrap.value_or(Json::object());
  }

  Json from_phone(const std::string& kind, const Json& body) const { return wrap_from(phone, desk_key, kind, body); }

  // The amount is a decimal string while the times are JSON numbers in ms. The defaults hang on
  // kNow, so a test that runs at the real time must pass its own created and expires.
  Json request_body(const std::string& id, std::int64_t created = kNow - 1000, std::int64_t expires = kNow + 300'000,
                    const std::string& sats = "150000000", const std::string& to = kShopAddress) const {
    Json body = Json::object();
    body["v"] = 1;
    body["chain"] = "rvn-main";
    body["account"] = 0;
    body["linkId"] = link;
    body["id"] = id;
    body["to"] = to;
    body["sats"] = sats;
    body["created"] = created;
    body["expires"] = expires;
    return body;
  }

  // The default time, 10 ms before kNow, lies after the creation of the link, which is 1000 ms
  // before kNow.
  Json revoke_body(std::int64_t at = kNow - 10) const {
    Json body = Json::object();
    body["v"] = 1;
    body["linkId"] = link;
    body["at"] = at;
    return body;
  }

  Json accept_body(std::vector<std::string> addresses = {kPhoneAddress}) const {
    Json body = Json::object();
    body["v"] = 1;
    body["linkId"] = link;
    body["phoneKey"] = phone_key;
    // Set to an array first, so that an empty address list is sent as [] and not as null.
    body["phoneAddresses"] = Json::array();
    for (const auto& a : addresses)
      body["phoneAddresses"].push_back(a);
    return body;
  }

  // An open offer from this desk with the fixture's nonce, expiring at `expires`.
  void open_offer(std::int64_t expires = kNow + 60'000) {
    // Changes the fixture's session and saves nothing. The offer copies its name, xpub and first
    // address from the session, so the two agree.
    wallet_link::Session s;
    s.xpub = "xpub-for-tests";
    s.first_address = kPhoneAddress;
    s.name = "데스크탑 지갑";
    s.started = kNow - 1000;
    wallet_link::Offer offer;
    offer.desktop_key = desk_key;
    offer.name = s.name;
    offer.xpub = s.xpub;
    offer.first_address = s.first_address;
    offer.nonce = kNonce;
    offer.expires = expires;
    s.offer = offer;
    session = s;
  }

  // On an error the test is marked failed and an empty Outbox comes back, so a caller's checks on
  // its content may fail as well.
  wallet_link::Outbox run(const std::vector<Json>& events, std::int64_t now = kNow) {
    auto out = wallet_link::process(folder, desk, events, now, session);
    if (!out) {
      ADD_FAILURE() << out.error();
      return {};
    }
    return std::move(*out);
  }

  // What the phone reads out of a message the desk sent it: the seal's key,
  // the message kind and the signed part. The desk's own reader takes only
  // the kinds a phone sends, so the phone's side opens the layers itself.
  std::optional<wallet_link::Opened> phone_opens(const Json& wrap) const {
    // Opens one layer with the key shared between the phone and the event's own pubkey. That
    // serves both layers: the wrap names the key that wrapped it, the seal names the sender.
    const auto layer = [this](const Json& event) -> std::optional<Json> {
      if (!event.is_object() || !event.contains("pubkey") || !event.contains("content")) return std::nullopt;
      auto conv = wallet_link::conv_key(phone.span(), event["pubkey"].get<std::string>());
      if (!conv) return std::nullopt;
      auto plain = wallet_link::nip44_decrypt(event["content"].get<std::string>(), *conv);
      if (!plain) return std::nullopt;
      // With exceptions turned off, text that is not JSON gives a discarded value, which ends in
      // nullopt and not in a throw.
      Json inner = Json::parse(*plain, nullptr, false);
      if (inner.is_discarded()) return std::nullopt;
      return inner;
    };
    auto seal = layer(wrap);
    if (!seal || (*seal)["kind"] != 13) return std::nullopt;
    auto rumor = layer(*seal);
    // The rumor carries no signature of its own, so its pubkey counts only if it equals the key of
    // the seal around it.
    if (!rumor || (*rumor)["kind"] != 14 || (*rumor)["pubkey"] != (*seal)["pubkey"]) return std::nullopt;
    // An exact match: one p tag naming the phone. A further tag or another recipient makes the
    // message unreadable here.
    if ((*rumor)["tags"] != Json::array({Json::array({"p", phone_key})})) return std::nullopt;
    Json envelope = Json::parse((*rumor)["content"].get<std::string>(), nullptr, false);
    if (envelope.is_discarded() || !envelope["swwl1"].is_string()) return std::nullopt;
    return wallet_link::Opened{(*seal)["pubkey"].get<std::string>(), envelope["swwl1"].get<std::string>(),
                               envelope["s"]};
  }
};

// Keeps the order of the outbox and its duplicates, so a test can check the sequence of messages
// as well as their kinds.
inline std::vector<std::string> kinds_of(const wallet_link::Outbox& out) {
  std::vector<std::string> kinds;
  for (const auto& o : out)
    kinds.push_back(o.kind);
  return kinds;
}

}  // namespace inbound_testing
