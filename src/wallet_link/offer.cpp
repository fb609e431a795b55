#include "wallet_link/offer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <secp256k1.h>

#include "common/digest.h"
#include "node/electrum.h"
#include "wallet/identity.h"
#include "wallet/words.h"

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

}  // namespace wallet_link
