// The link offer: the receive address from an account key, the check of the
// wallet behind an offer, the offer and its confirmation.
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/digest.h"
#include "common/hex.h"
#include "node/electrum.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/words.h"
#include "wallet_link/offer.h"

namespace {

using testing_support::kLegalWords;

constexpr std::string_view kOpenText =
    "지갑을 열지 못했어요. 암호가 설정된 12단어 지갑인지, 노드가 켜져 있는지 확인해 주세요.";
constexpr std::string_view kBip44Text =
    "이 지갑의 받는 주소를 확인하지 못해 연결하지 않았어요. 12단어(BIP44)로 만든 지갑에서만 연결할 수 있어요.";
constexpr const char* kPass = "link pass phrase";

// ---------------------------------------------------------------------------
// Receive addresses.

// The xpub of `payload` (78 bytes) with a correct check.
std::string xpub_of(const std::vector<std::uint8_t>& payload) {
  const auto check = digest::sha256(digest::sha256(payload));
  std::vector<std::uint8_t> all = payload;
  all.insert(all.end(), check.begin(), check.begin() + 4);
  return words::base58(all);
}

std::vector<std::uint8_t> payload_of(const std::string& xpub) {
  auto bytes = electrum::base58check(xpub);
  if (!bytes || bytes->size() != 78) throw std::runtime_error("not an extended key: " + xpub);
  return *bytes;
}

TEST(LinkReceiveAddress, matches_public_derivation_of_random_account_keys) {
  std::mt19937_64 random(20261220);
  Json seeds = Json::array();
  for (int i = 0; i < 12; ++i) {
    std::vector<std::uint8_t> seed(16 + random() % 49);
    for (auto& b : seed)
      b = static_cast<std::uint8_t>(random());
    seeds.push_back(hex::encode(seed));
  }
  Json indexes = Json::array({0, 1, 2, 19, 2147483647});
  for (int i = 0; i < 5; ++i)
    indexes.push_back(static_cast<std::int32_t>(random() % 2147483648U));
  const Json want = oracle::run("xpub_child.mjs", {{"seeds", seeds}, {"indexes", indexes}});
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    const std::string xpub = want["xpubs"][s];
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      const auto got = wallet_link::receive_address(xpub, indexes[i].get<std::int32_t>());
      ASSERT_TRUE(got) << xpub << " index " << indexes[i];
      EXPECT_EQ(*got, want["addresses"][s][i].get<std::string>()) << xpub << " index " << indexes[i];
    }
  }
}

TEST(LinkReceiveAddress, gives_nothing_for_what_is_not_an_account_key_of_the_main_chain) {
  const Json keys = oracle::run("xpub_child.mjs", {{"seeds", Json::array({"000102030405060708090a0b0c0d0e0f"})},
                                                   {"indexes", Json::array({0})}});
  const std::string good = keys["xpubs"][0];
  ASSERT_TRUE(wallet_link::receive_address(good, 0));
  const auto base = payload_of(good);
  auto changed = [&base](auto edit) {
    auto p = base;
    edit(p);
    return xpub_of(p);
  };
  std::string bad_check = good;
  bad_check.back() = bad_check.back() == 'a' ? 'b' : 'a';

  struct Case {
    const char* name;
    std::string xpub;
  };
  const std::vector<Case> cases = {
      {"depth 4", changed([](auto& p) { p[4] = 4; })},
      {"depth 2", changed([](auto& p) { p[4] = 2; })},
      {"child 1'", changed([](auto& p) { p[12] = 1; })},
      {"child 0, not hardened", changed([](auto& p) { p[9] = 0; })},
      {"a wrong check", bad_check},
      {"the version of a test chain", changed([](auto& p) { p[0] = 0x04, p[1] = 0x35, p[2] = 0x87, p[3] = 0xCF; })},
      {"a point that is not on the curve", changed([](auto& p) { std::fill(p.begin() + 46, p.end(), 0xFF); })},
      {"an uncompressed point's prefix", changed([](auto& p) { p[45] = 0x04; })},
      {"a character outside the alphabet", good.substr(0, 20) + "0" + good.substr(21)},
      {"one character short", good.substr(0, good.size() - 1)},
      {"77 bytes", [&] {
         auto p = base;
         p.pop_back();
         return xpub_of(p);
       }()},
      {"empty", ""},
      {"a very long text", std::string(5000, 'z')},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(wallet_link::receive_address(c.xpub, 0)) << c.name;
  EXPECT_FALSE(wallet_link::receive_address(good, -1));
}

// ---------------------------------------------------------------------------
// The wallet check, over a scripted node.

// A node seam that answers from a script and records every call; calls
// without a script answer null.
struct ScriptedRpc final : sales_account::SalesRpc {
  std::map<std::string, std::deque<Result<Json>>> answers;
  std::vector<std::pair<std::string, Json>> calls;

  void answer(const std::string& method, Result<Json> r) { answers[method].push_back(std::move(r)); }

  rt::Task<Result<Json>> call(std::string method, Json params) override {
    calls.emplace_back(method, params);
    auto& queue = answers[method];
    if (queue.empty()) co_return Json(nullptr);
    Result<Json> r = std::move(queue.front());
    queue.pop_front();
    co_return r;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      out.push_back(c.first);
    return out;
  }
};

// What the oracle derives for the test words: the account key and its first address.
const Json& legal_keys() {
  static const Json keys =
      oracle::run("xpub.mjs", {{"words", kLegalWords}, {"accounts", Json::array({0})}, {"indexes", Json::array({0, 1})}});
  return keys;
}
std::string legal_xpub() { return legal_keys()["xpubs"][0]; }
std::string legal_first() { return legal_keys()["addresses"][0][0]; }

// A wallet that opens with kPass and answers "validateaddress" with `answer`.
void script_wallet(ScriptedRpc& rpc, Result<Json> answer) {
  rpc.answer("getwalletinfo", Json{{"unlocked_until", 0}});
  rpc.answer("getmywords", Json{{"word_list", kLegalWords}});
  rpc.answer("validateaddress", std::move(answer));
}

Json mine(std::optional<Json> path) {
  Json a = {{"isvalid", true}, {"address", legal_first()}, {"ismine", true}};
  if (path) a["hdkeypath"] = *path;
  return a;
}

Result<wallet_link::MainAccount> check(ScriptedRpc& rpc, std::string passphrase = kPass) {
  return rt::block(wallet_link::reveal_main_with(rpc, sales_account::Text(std::move(passphrase))));
}

TEST(LinkWalletCheck, answers_the_account_key_and_first_address_the_node_holds_at_the_bip44_path) {
  ScriptedRpc rpc;
  script_wallet(rpc, mine(Json("m/44'/175'/0'/0/0")));
  const auto r = check(rpc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->xpub, legal_xpub());
  EXPECT_EQ(r->first_address, legal_first());
  EXPECT_EQ(rpc.methods(), (std::vector<std::string>{"getwalletinfo", "walletlock", "walletpassphrase", "getmywords",
                                                     "walletlock", "validateaddress"}));
  EXPECT_EQ(rpc.calls[2].second, Json::array({kPass, 20}));
  EXPECT_EQ(rpc.calls.back().second, Json::array({legal_first()}));
}

TEST(LinkWalletCheck, takes_the_node_at_its_word_only_for_its_own_address_at_that_path) {
  auto with = [](const char* key, Json v) {
    Json a = mine(Json("m/44'/175'/0'/0/0"));
    a[key] = std::move(v);
    return a;
  };
  auto without = [](const char* key) {
    Json a = mine(Json("m/44'/175'/0'/0/0"));
    a.erase(key);
    return a;
  };
  struct Case {
    const char* name;
    Result<Json> answer;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"no hdkeypath", mine(std::nullopt), true},
      {"an hdkeypath that is not a text", mine(Json(5)), true},
      {"another index", mine(Json("m/44'/175'/0'/0/1")), false},
      {"another account", mine(Json("m/44'/175'/1'/0/0")), false},
      {"the change chain", mine(Json("m/44'/175'/0'/1/0")), false},
      {"the path without hardening marks", mine(Json("m/44/175/0/0/0")), false},
      {"a wallet of raw keys", mine(Json("m/0'/0'/0'")), false},
      {"not ours", with("ismine", false), false},
      {"no ismine", without("ismine"), false},
      {"ismine as a text", with("ismine", "true"), false},
      {"not valid", with("isvalid", false), false},
      {"no isvalid", without("isvalid"), false},
      {"an answer that is not an object", Json::array({true}), false},
      {"a failed call", fail("노드에 닿지 못했어요."), false},
  };
  for (const auto& c : cases) {
    ScriptedRpc rpc;
    script_wallet(rpc, c.answer);
    const auto r = check(rpc);
    if (c.taken) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->first_address, legal_first()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), kBip44Text) << c.name;
    }
  }
}

TEST(LinkWalletCheck, a_wallet_that_does_not_open_is_not_asked_about_the_address) {
  struct Case {
    const char* name;
    std::string passphrase;
    std::vector<std::pair<std::string, Result<Json>>> answers;
  };
  const std::vector<Case> cases = {
      {"a wrong pass phrase", kPass, {{"walletpassphrase", fail("암호가 틀렸어요.")}}},
      {"an empty pass phrase", "", {}},
      {"a wallet without words", kPass, {{"getmywords", fail("단어가 없어요.")}}},
      {"a wallet that is not encrypted", kPass, {}},
  };
  for (const auto& c : cases) {
    ScriptedRpc rpc;
    rpc.answer("getwalletinfo", c.name == std::string("a wallet that is not encrypted")
                                    ? Json{{"walletversion", 169900}}
                                    : Json{{"unlocked_until", 0}});
    for (const auto& [m, a] : c.answers)
      rpc.answer(m, a);
    const auto r = check(rpc, c.passphrase);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), kOpenText) << c.name;
    const auto m = rpc.methods();
    EXPECT_EQ(std::count(m.begin(), m.end(), "validateaddress"), 0) << c.name;
  }
}

}  // namespace
