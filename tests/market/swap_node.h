// The stand-in node the swap tests run against: a wallet with RVN and an
// asset of its own, an outside party with keys of its own (the oracle's), and
// the oracle's reading and building of swap transactions.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../wallet/wallet_node.h"
#include "common/json.h"
#include "market/swap.h"
#include "shell/rt.h"
#include "support/oracle.h"

namespace swap_testing {

// The outside party's secret key.
inline constexpr const char* kOutsideKey = "4f3edf983ac636a65a842ce7c78d9aa706d3b113bce9c46f30d7d21715b23b1d";

inline Json swap_oracle(Json op) {
  return oracle::run("swap_tx.mjs", {{"ops", Json::array({std::move(op)})}})["results"][0];
}

class SwapNode : public wallet_testing::WalletNode {
 protected:
  SwapNode() : WalletNode(wallet_testing::kRoomyLimits) {}

  void SetUp() override {
    WalletNode::SetUp();
    fund(600);
    node_.rpc("issue", Json::array({"SHOP", 10}));
    mine();
    const Json who = swap_oracle({{"op", "address"}, {"key", kOutsideKey}});
    outside = who["address"];
    outside_script = who["script"];
    outside_hash = who["hash"];
  }

  void mine(int blocks = 1) { node_.rpc("standin_mine", Json::array({{{"blocks", blocks}}})); }

  // The outside party's coin of `amount` (RVN, or units of the asset): {txid, vout, script, sats}.
  Json outside_coin(double amount, const std::string& asset = "") {
    const std::string txid = pay(outside, amount, 1, asset);
    const Json out = node_.rpc("gettxout", Json::array({txid, 0}));
    return {{"txid", txid},
            {"vout", 0},
            {"script", out["scriptPubKey"]["hex"]},
            {"sats", std::to_string(static_cast<long long>(amount * 1e8 + 0.5))}};
  }

  // An offer of the outside party: its lot of `units` SHOP for `price_sats`.
  std::string outside_offer(double units, std::int64_t price_sats, Json extra = Json::object()) {
    const Json lot = outside_coin(units, "SHOP");
    Json op = {{"op", "offer"}, {"key", kOutsideKey}, {"txid", lot["txid"]}, {"vout", 0},
               {"script", lot["script"]}, {"price", price_sats}};
    op.update(extra);
    return swap_oracle(op)["hex"];
  }

  // The parameters of every call of the method since the last clear.
  std::vector<Json> calls_of(const std::string& method) {
    std::vector<Json> out;
    for (auto& [m, p] : calls())
      if (m == method) out.push_back(p);
    return out;
  }

  static Result<Json> run(rt::Task<Result<Json>> task) { return rt::block(std::move(task)); }

  std::string outside;
  std::string outside_script;
  std::string outside_hash;
};

}  // namespace swap_testing
