// The owner's review of a phone's payment request: the desk builds the exact
// transaction it would send, has the node wallet fund it, and checks it
// before anyone may approve it: one output pays the request, any other is
// change back to this wallet, every input is unspent, and the fee the node
// names agrees with the one the transaction itself carries and is small.
//
// The checked transaction is kept in memory (REVIEWS) under its fingerprint;
// approval signs exactly that transaction and only for the same fingerprint.
// A review reads the state file and the wallet and changes neither; it does
// not reserve the coins it picked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "wallet_link/state.h"

namespace wallet_link {

// Any doubt about the reviewed transaction: the owner reviews again.
inline constexpr std::string_view kReviewChanged =
    "확인한 거래가 바뀌었어요(동전이 이미 쓰였거나 내용이 달라졌어요). 다시 확인한 뒤 승인해 주세요.";
// Approval ignores a review this old (ms).
inline constexpr std::int64_t kReviewLifetimeMs = 300'000;
// The largest fee a review lets through (1 RVN, in satoshis).
inline constexpr std::uint64_t kMaxFeeSats = 100'000'000;

// A funded, checked, unsigned transaction kept for approval.
struct Review {
  std::string hex;          // as "fundrawtransaction" gave it
  std::string fingerprint;  // of hex
  std::vector<Outpoint> inputs;
  std::uint64_t fee = 0;  // satoshis, computed from inputs and outputs
  std::int64_t at = 0;    // Unix ms
};

// The node as the review and approval use it. The plain call answers the
// node's result or a sentence; the detailed one keeps the node's error code
// and whether the request surely never reached the node, which is what an
// approval needs to tell a refused send from one whose outcome is open.
class PayNode : public sales_account::SalesRpc {
 public:
  // By default the sentence of the plain call, without a code.
  virtual rt::Task<std::expected<Json, vezav::RpcFailure>> call_detailed(std::string method, Json params);
};

// The local node through the program's gateway (secret-carrying methods on
// the direct path, as sales_account::NativeRpc does).
class NativePayNode final : public PayNode {
 public:
  rt::Task<Result<Json>> call(std::string method, Json params) override;
  rt::Task<std::expected<Json, vezav::RpcFailure>> call_detailed(std::string method, Json params) override;
};

// Satoshis of an RVN amount the node gave as a JSON number: finite, not
// negative, below 2.1e16 RVN; value × 1e8 rounded half away from zero,
// saturating at 2^64-1. Nothing for anything else.
std::optional<std::uint64_t> sats_of_rvn(const Json& amount);

// The amount text the node is given: whole RVN, ".", eight digits.
std::string rvn_text(std::uint64_t sats);

// REVIEWS: the kept reviews, by (wallet-link folder, request id). Each call
// holds the map's lock only for itself.
void keep_review(const std::filesystem::path& folder, const std::string& id, Review review);
std::optional<Review> kept_review(const std::filesystem::path& folder, const std::string& id);
void drop_review(const std::filesystem::path& folder, const std::string& id);

// Sum of the coins' values in satoshis as the node sees them now (unspent,
// waiting transactions included); nothing when any is spent, unknown or
// unreadable, or the sum overflows.
rt::Task<std::optional<std::uint64_t>> input_values(sales_account::SalesRpc& node,
                                                    std::vector<Outpoint> inputs);

// Reviews request `id` of the state in `folder` at `now` (Unix ms): the
// review answer ({"id", "short": true} when the wallet cannot pay amount and
// fee), keeping the Review; or the sentence that stopped it.
rt::Task<Result<Json>> review_with(std::filesystem::path folder, std::string id, std::int64_t now,
                                   sales_account::SalesRpc& node);

}  // namespace wallet_link
