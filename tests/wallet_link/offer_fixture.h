// What the offer and limit tests share: a scripted node, the test words'
// keys by the oracle, a fixed link key and a desk whose clock the test holds.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/offer.h"
#include "wallet_link/session.h"
#include "wallet_link/state.h"

namespace wl_offer_test {

using testing_support::kLegalWords;

constexpr std::string_view kOpenText =
    "지갑을 열지 못했어요. 암호가 설정된 12단어 지갑인지, 노드가 켜져 있는지 확인해 주세요.";
constexpr std::string_view kBip44Text =
    "이 지갑의 받는 주소를 확인하지 못해 연결하지 않았어요. 12단어(BIP44)로 만든 지갑에서만 연결할 수 있어요.";
constexpr const char* kPass = "link pass phrase";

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
inline const Json& legal_keys() {
  static const Json keys =
      oracle::run("xpub.mjs", {{"words", kLegalWords}, {"accounts", Json::array({0})}, {"indexes", Json::array({0, 1})}});
  return keys;
}
inline std::string legal_xpub() { return legal_keys()["xpubs"][0]; }
inline std::string legal_first() { return legal_keys()["addresses"][0][0]; }

// A wallet that opens with kPass and answers "validateaddress" with `answer`.
inline void script_wallet(ScriptedRpc& rpc, Result<Json> answer) {
  rpc.answer("getwalletinfo", Json{{"unlocked_until", 0}});
  rpc.answer("getmywords", Json{{"word_list", kLegalWords}});
  rpc.answer("validateaddress", std::move(answer));
}

inline Json mine(std::optional<Json> path) {
  Json a = {{"isvalid", true}, {"address", legal_first()}, {"ismine", true}};
  if (path) a["hdkeypath"] = *path;
  return a;
}

const std::string kPhoneKey(64, 'b');
const std::string kOtherPhoneKey(64, 'c');
const std::string kLinkId(64, 'd');
const std::vector<std::string> kPhoneAddresses = {"RJgGmv1wKTr1WQXEPA7JCbaYKr1ty4P42D",
                                                  "RYbiuRgr5ZCUMNek6oZGqexbAmpeMP2oPF"};

inline wallet_link::Secret fixed_key() {
  wallet_link::Secret key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i)
    key.bytes[i] = static_cast<std::uint8_t>(i + 1);
  return key;
}

inline bool is_hex64(const Json& v) {
  return v.is_string() && wallet_link::is_key_text(v.get<std::string>());
}

class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override { wallet_link::SESSION.session.reset(); }
  void TearDown() override { wallet_link::SESSION.session.reset(); }

  // The clock reads `now` and then moves on by `step` at every read.
  wallet_link::Desk desk() {
    wallet_link::Desk d;
    d.link_key = [this]() -> Result<wallet_link::Secret> {
      ++key_reads;
      if (key_failure) return fail(*key_failure);
      return fixed_key();
    };
    d.now_ms = [this] {
      const std::int64_t t = now;
      now += step;
      return t;
    };
    d.folder = folder;
    return d;
  }

  Result<Json> offer(std::string name = "가게 데스크", std::string passphrase = kPass) {
    ScriptedRpc rpc;
    script_wallet(rpc, mine(Json("m/44'/175'/0'/0/0")));
    return rt::block(wallet_link::offer_body(rpc, sales_account::Text(std::move(passphrase)), std::move(name), desk()));
  }
  Result<Json> again() { return rt::block(wallet_link::offer_again_body(desk())); }
  Result<Json> confirm(std::string daily, std::string name = "") {
    return rt::block(wallet_link::confirm_body(std::move(daily), std::move(name), desk()));
  }

  // The phone's answer to the open offer, as inbound processing sets it.
  void answered(std::string phone_key = kPhoneKey) {
    auto& s = *wallet_link::SESSION.session;
    s.accept = wallet_link::Accept{kLinkId, std::move(phone_key), kPhoneAddresses};
  }
  std::int64_t expires() const { return wallet_link::SESSION.session->offer->expires; }

  wallet_link::State state() {
    auto s = wallet_link::load(folder);
    if (!s) throw std::runtime_error(s.error());
    return *s;
  }
  void put(const wallet_link::State& s) {
    if (auto r = wallet_link::save(folder, s); !r) throw std::runtime_error(r.error());
  }

  testing_support::TempDir tmp;
  std::filesystem::path folder = tmp / "wallet-link";
  std::int64_t now = 1'800'000'000'000;
  std::int64_t step = 0;
  int key_reads = 0;
  std::optional<std::string> key_failure;
};

}  // namespace wl_offer_test
