#include "shop/shop_payout.h"

#include <utility>

#include "common/json.h"
#include "shell/lib.h"
#include "shop/shop_fee.h"
#include "wallet/send.h"
#include "wallet/wallet.h"
#include "wallet/words.h"

namespace shop {
namespace {

std::optional<std::string> text_txid(const Json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  return std::nullopt;
}

}  // namespace

rt::Task<Result<Json>> pay_order(std::string shop_address, double total, double fee_rate,
                                 std::string fee_address, std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  if (!(total > 0)) co_return fail(std::string(kPayNothing));
  if (words::trim(shop_address) == words::trim(fee_address)) co_return fail(std::string(kSameAddresses));

  Json split = split_payment(total, fee_rate, fee_address);
  Json outputs = Json::object();
  outputs[shop_address] = split["shop_gets"];
  if (split["fee"].get<double>() > 0) outputs[fee_address] = split["fee"];

  // What the journal keeps for the owner: whom this payout pays, and how much.
  Json what = Json::array();
  what.push_back(std::string(kOrderPayoutKind));
  what.push_back(outputs);
  std::string intent = what.dump(-1, ' ', false, Json::error_handler_t::replace);
  Json params = Json::array();
  params.push_back("");
  params.push_back(std::move(outputs));

  sends::Operation op = [intent = std::move(intent), params = std::move(params)] {
    return sends::journaled_once(std::string(kOrderPayoutKind), intent, "sendmany", params, text_txid,
                                 std::string(kNoTxid) + std::string(sends::kUnknownAdvice));
  };
  // The node's own refusal of a wrong pass phrase is answered as it is.
  sends::UnlockPolicy policy{
      .seconds = 30, .locked_refusal = std::string(sends::kLocked), .plain_wrong_pass = false};
  auto job = sends::with_unlocked_as(passphrase, std::move(op), std::move(policy));
  auto sent = co_await std::move(job);
  if (!sent) co_return fail(std::move(sent.error()));
  Json out = Json::object();
  out["txid"] = std::move(*sent);
  out["split"] = std::move(split);
  co_return out;
}

void register_payout_commands(lib::Table& table) {
  // The pass phrase is copied into the job from the call's own argument, which
  // is wiped here; the job wipes its copy when it ends.
  table.task("pay_order", {"shopAddress", "total", "feeRate", "feeAddress", "passphrase"},
             [](std::string shop_address, double total, double fee_rate, std::string fee_address,
                std::optional<std::string>&& passphrase) {
               auto job =
                   pay_order(std::move(shop_address), total, fee_rate, std::move(fee_address), passphrase);
               wallet::wipe_secret(passphrase);
               return job;
             });
}

}  // namespace shop
