#include "wallet_link/offer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/rand.h>
#include <secp256k1.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "node/electrum.h"
#include "wallet/identity.h"
#include "wallet/words.h"
#include "wallet_link/amounts.h"
#include "wallet_link/link_key.h"
#include "wallet_link/state.h"

namespace wallet_link {

namespace {

// Version bytes of a main-chain extended public key ("xpub").
constexpr std::array<std::uint8_t, 4> kXpubVersion = {0x04, 0x88, 0xB2, 0x1E};
// An account key sits at m/44'/175'/0': depth 3, hardened child 0.
constexpr std::uint8_t kAccountDepth = 3;
constexpr std::uint32_t kHardenedZero = 0x80000000U;
// The node's path of the first receive address, when it names one.
constexpr std::string_view kFirstPath = "m/44'/175'/0'/0/0";
// 78 bytes and a 4-byte check come to at most 112 Base58 characters; a longer
// text is no extended key and is not worth decoding.
constexpr std::size_t kMaxXpubText = 128;

struct PublicNode {
  secp256k1_pubkey key;
  std::array<std::uint8_t, 32> chain;
};

std::uint32_t big_endian(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

std::array<std::uint8_t, 33> compressed(const secp256k1_pubkey& key) {
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(identity::curve(), out.data(), &len, &key, SECP256K1_EC_COMPRESSED);
  return out;
}

// The non-hardened child `index` of a public node; nothing when the step
// gives no valid key (the tweak is not below the group order, or the point at
// infinity): no next index is tried.
std::optional<PublicNode> public_child(const PublicNode& parent, std::uint32_t index) {
  const auto point = compressed(parent.key);
  const std::array<std::uint8_t, 4> number = {static_cast<std::uint8_t>(index >> 24),
                                              static_cast<std::uint8_t>(index >> 16),
                                              static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
  const auto mac = identity::hmac_sha512(parent.chain, {point, number});
  PublicNode child{parent.key, {}};
  if (secp256k1_ec_pubkey_tweak_add(identity::curve(), &child.key, mac.bytes.data()) != 1) return std::nullopt;
  std::copy(mac.bytes.begin() + 32, mac.bytes.end(), child.chain.begin());
  return child;
}

// The session slot, locked; nothing when the lock cannot be taken.
std::optional<std::unique_lock<std::mutex>> lock_session() {
  try {
    return std::unique_lock<std::mutex>(SESSION.mutex);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// The desk's key text. The link key is read on a waiting thread (the keyring
// may wait on another program) and its one copy is wiped before this returns.
rt::Task<Result<std::string>> desktop_key_of(const Desk& desk) {
  auto reading = [&desk] { return desk.link_key(); };
  auto key = co_await rt::waiting(std::move(reading));
  if (!key) co_return fail(std::move(key.error()));
  co_return pubkey_of(*key);
}

}  // namespace

std::optional<std::string> receive_address(std::string_view xpub, std::int32_t index) {
  if (index < 0 || xpub.size() > kMaxXpubText) return std::nullopt;
  // The decoder checks the alphabet and the double SHA-256 check and answers
  // the 78 bytes before it.
  const auto bytes = electrum::base58check(xpub);
  if (!bytes || bytes->size() != 78) return std::nullopt;
  const std::span<const std::uint8_t> b(*bytes);
  if (!std::equal(kXpubVersion.begin(), kXpubVersion.end(), b.begin())) return std::nullopt;
  if (b[4] != kAccountDepth || big_endian(b.subspan(9, 4)) != kHardenedZero) return std::nullopt;

  PublicNode account{};
  std::copy_n(b.begin() + 13, 32, account.chain.begin());
  if (secp256k1_ec_pubkey_parse(identity::curve(), &account.key, b.data() + 45, 33) != 1) return std::nullopt;

  const auto receiving = public_child(account, 0);
  if (!receiving) return std::nullopt;
  const auto leaf = public_child(*receiving, static_cast<std::uint32_t>(index));
  if (!leaf) return std::nullopt;
  const auto point = compressed(leaf->key);
  return words::base58check(words::kMainVersion, words::ripemd160(digest::sha256(point)));
}

rt::Task<Result<MainAccount>> reveal_main_with(sales_account::SalesRpc& rpc, sales_account::Text passphrase) {
  auto reveal = sales_account::reveal_account_with(rpc, std::move(passphrase), 0);
  auto xpub = co_await std::move(reveal);
  if (!xpub) co_return fail(std::string(kWalletOpenFailure));
  auto first = receive_address(*xpub, 0);
  if (!first) co_return fail(std::string(kWalletOpenFailure));

  Json params = Json::array();
  params.push_back(*first);
  auto asked = rpc.call("validateaddress", std::move(params));
  auto answer = co_await std::move(asked);
  if (!answer || !answer->is_object()) co_return fail(std::string(kAddressFailure));
  const Json& a = *answer;
  const auto is_true = [&a](const char* key) {
    const auto it = a.find(key);
    return it != a.end() && it->is_boolean() && it->get<bool>();
  };
  if (!is_true("isvalid") || !is_true("ismine")) co_return fail(std::string(kAddressFailure));
  // A node that names a path must name the one of the first receive address;
  // an answer without a path is not refused for that: "ismine" already holds.
  if (const auto it = a.find("hdkeypath"); it != a.end() && it->is_string() && it->get<std::string>() != kFirstPath)
    co_return fail(std::string(kAddressFailure));

  MainAccount out;
  out.xpub = std::move(*xpub);
  out.first_address = std::move(*first);
  co_return out;
}

std::optional<std::uint64_t> daily_limit(std::string_view rvn) {
  const auto sats = parse_rvn(rvn);
  if (!sats || *sats < 1 || *sats > kMaxDailySats) return std::nullopt;
  return sats;
}

Result<Offer> new_offer(Session& session, std::string desktop_key, std::int64_t now_ms) {
  std::array<std::uint8_t, 32> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return fail(std::string(kNoNonce));
  Offer offer;
  offer.desktop_key = std::move(desktop_key);
  offer.name = session.name;
  offer.xpub = session.xpub;
  offer.first_address = session.first_address;
  offer.nonce = hex::encode(nonce);
  offer.expires = now_ms + kOfferLifeMs;
  session.offer = offer;
  session.accept.reset();
  return offer;
}

Result<Json> confirm_in(const std::filesystem::path& folder, const Session& session, std::string_view daily_rvn,
                        std::string_view phone_name, std::int64_t now_ms) {
  if (!session.offer) return fail(std::string(kNoOffer));
  if (!session.accept) return fail(std::string(kNoAnswer));
  if (session.offer->expires + kAnswerGraceMs < now_ms) return fail(std::string(kConfirmTooLate));
  std::uint64_t limit = kDefaultDailySats;
  if (!words::trim(daily_rvn).empty()) {
    const auto typed = daily_limit(daily_rvn);
    if (!typed) return fail(std::string(kBadDailyLimit));
    limit = *typed;
  }

  auto state = load(folder);
  if (!state) return fail(std::move(state.error()));
  const Accept& answer = *session.accept;
  for (const auto& link : state->links)
    if (link.link_id == answer.link_id) return fail(std::string(kAlreadyLinked));
  // The phone withdrew its answer before the owner confirmed it.
  if (const auto it = state->orphan_revokes.find(answer.link_id);
      it != state->orphan_revokes.end() && it->second.phone_key == answer.phone_key)
    return fail(std::string(kPhoneWithdrew));

  Link link;
  link.link_id = answer.link_id;
  link.phone_key = answer.phone_key;
  link.phone_addresses = answer.phone_addresses;
  link.name = clean_name(phone_name, kDefaultPhoneName);
  link.daily_sats = limit;
  link.created = now_ms;
  state->links.push_back(std::move(link));
  // The first inbox fetch then reads from the moment of linking (less the
  // two days every fetch reaches back).
  if (state->last_fetch == 0) state->last_fetch = now_ms / 1000;
  if (auto saved = save(folder, *state); !saved) return fail(std::move(saved.error()));

  Json out = Json::object();
  out["linkId"] = answer.link_id;
  out["dailySats"] = std::to_string(limit);
  return out;
}

Desk program_desk() {
  Desk desk;
  desk.link_key = [] { return link_secret(); };
  desk.now_ms = [] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(ms.count(), 0);
  };
  desk.folder = state_folder();
  return desk;
}

rt::Task<Result<Json>> offer_body(sales_account::SalesRpc& rpc, sales_account::Text passphrase, std::string name,
                                  Desk desk) {
  auto checking = reveal_main_with(rpc, std::move(passphrase));
  auto account = co_await std::move(checking);
  if (!account) co_return fail(std::move(account.error()));

  auto getting = desktop_key_of(desk);
  auto desktop = co_await std::move(getting);
  if (!desktop) co_return fail(std::move(desktop.error()));

  Session session;
  session.xpub = std::move(account->xpub);
  session.first_address = std::move(account->first_address);
  session.name = clean_name(name, kDefaultDeskName);
  session.started = desk.now_ms();
  auto offer = new_offer(session, std::move(*desktop), desk.now_ms());
  if (!offer) co_return fail(std::move(offer.error()));

  auto lock = lock_session();
  if (!lock) co_return fail(std::string(kSessionUnusable));
  SESSION.session = std::move(session);
  co_return offer->to_json();
}

rt::Task<Result<Json>> offer_body(sales_account::SalesRpc& rpc, sales_account::Text passphrase, std::string name) {
  auto job = offer_body(rpc, std::move(passphrase), std::move(name), program_desk());
  auto r = co_await std::move(job);
  co_return r;
}

rt::Task<Result<Json>> offer_again_body(Desk desk) {
  auto getting = desktop_key_of(desk);
  auto desktop = co_await std::move(getting);
  if (!desktop) co_return fail(std::move(desktop.error()));
  auto lock = lock_session();
  if (!lock) co_return fail(std::string(kSessionUnusable));
  const std::int64_t now = desk.now_ms();
  if (!SESSION.session || now - SESSION.session->started >= kAuthLifeMs) co_return fail(std::string(kAuthExpired));
  auto offer = new_offer(*SESSION.session, std::move(*desktop), now);
  if (!offer) co_return fail(std::move(offer.error()));
  co_return offer->to_json();
}

rt::Task<Result<Json>> offer_again_body() {
  auto job = offer_again_body(program_desk());
  auto r = co_await std::move(job);
  co_return r;
}

Result<void> wallet_link_cancel() {
  auto lock = lock_session();
  if (!lock) return fail(std::string(kSessionUnusable));
  SESSION.session.reset();
  return {};
}

rt::Task<Result<Json>> confirm_body(std::string daily_rvn, std::string phone_name, Desk desk) {
  auto lock = lock_session();
  if (!lock) co_return fail(std::string(kSessionUnusable));
  if (!SESSION.session) co_return fail(std::string(kNoOffer));
  auto done = confirm_in(desk.folder, *SESSION.session, daily_rvn, phone_name, desk.now_ms());
  if (done) SESSION.session.reset();
  co_return done;
}

rt::Task<Result<Json>> confirm_body(std::string daily_rvn, std::string phone_name) {
  auto job = confirm_body(std::move(daily_rvn), std::move(phone_name), program_desk());
  auto r = co_await std::move(job);
  co_return r;
}

}  // namespace wallet_link
