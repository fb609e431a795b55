// The stand-in node the wallet's command tests run against: a fresh node whose
// wallet the program uses, roomy gateway limits, and readers of the node's
// request record so a test can prove which calls were made, in which order.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace wallet_testing {

using Calls = std::vector<std::pair<std::string, Json>>;

// Gateway limits for calls the node answers: roomy, so that a busy machine never
// turns an honest answer into a time-out.
inline constexpr vezav::Limits kRoomyLimits{.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)};
// For a call the node never answers: the only step inside the limit is our own
// connect and write, and the node stays silent for as long as we wait.
inline constexpr vezav::Limits kSilenceLimits{.moving = std::chrono::seconds(3), .other = std::chrono::seconds(3)};

// The stand-in's pass phrase when a test encrypts without naming one.
inline constexpr const char* kPass = "standin pass phrase";

// An address of nobody this wallet knows, made by an independent encoder.
inline const std::string& foreign_address() {
  static const std::string a =
      oracle::run("address.mjs", {{"encode", {"3c8f1e2d3c4b5a69788796a5b4c3d2e1f00112233a"}}})["encode"][0];
  return a;
}

// The refusal of a command, or a text saying it went through, so a test can
// compare the answer of a call that should have been refused in one line.
inline std::string error_of(const Result<Json>& answer) {
  return answer ? "(went through: " + answer->dump() + ")" : answer.error();
}

class WalletNode : public ::testing::Test {
 protected:
  explicit WalletNode(vezav::Limits limits) : limits_(limits) {}

  void SetUp() override {
    vezav::set_limits_for_tests(limits_);
    node_.point_program_here(app_);
    set({{"blocks", 300}});
  }
  void TearDown() override { vezav::set_limits_for_tests({}); }

  void set(Json values) { node_.rpc("standin_set", Json::array({std::move(values)})); }
  void encrypt(const std::string& pass = kPass) { set({{"encrypted", true}, {"passphrase", pass}}); }
  void fault(Json spec) { node_.rpc("standin_fault", Json::array({std::move(spec)})); }
  void clear_requests() { node_.rpc("standin_requests_clear"); }
  std::string new_address() { return node_.rpc("getnewaddress", Json::array({""})).get<std::string>(); }
  bool locked() { return node_.rpc("getwalletinfo").value("unlocked_until", -1) == 0; }

  // An outside payment (of coins, or of an asset) to an address; answers its txid.
  std::string pay(const std::string& to, double amount, int confirmations = 1, const std::string& asset = "",
                  int outputs = 1) {
    Json p = {{"address", to}, {"amount", amount}, {"confirmations", confirmations}, {"outputs", outputs}};
    if (!asset.empty()) p["asset"] = asset;
    return node_.rpc("standin_pay", Json::array({p})).get<std::string>();
  }
  // A wallet holding `amount` RVN more, confirmed, on a new address of its own.
  void fund(double amount) { pay(new_address(), amount); }

  // The node methods called since the last clear (test controls left out).
  Calls calls() {
    Calls out;
    for (const auto& r : node_.rpc("standin_requests")) {
      const std::string m = r["method"];
      if (m.rfind("standin_", 0) != 0) out.emplace_back(m, r["params"]);
    }
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (auto& [m, p] : calls())
      out.push_back(m);
    return out;
  }
  std::size_t count(const std::string& method) {
    std::size_t n = 0;
    for (const auto& [m, p] : calls())
      n += m == method;
    return n;
  }

  vezav::Limits limits_;
  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

}  // namespace wallet_testing
