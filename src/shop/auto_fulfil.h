// Automatic delivery of claimed asset offers: the desk's cycle hands the open
// claims here, and each paid claim whose payment is safe enough is sent its
// asset without the owner's hands, at most once per payment address and
// within the owner's daily caps. Also the arming (which checks and keeps the
// pass phrase) and the exposure view.
//
// The guards it leans on (the delivered set, the day's quantities, the armed
// pass phrase) are in shop/autodeliver.h; every wallet unlock here goes
// through sends::with_unlocked_as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace autodeliver {

// One open claim as the desk passes it.
struct AutoOffer {
  std::string asset;
  double qty = 0;
  std::string address;     // the claim's payment address, the key of the delivered set
  std::string deliver_to;  // the buyer's address
  double daily_cap = 0;
  double rvn = 0;  // the price in RVN; 0 or less: the amount paid is not compared
  double krw = 0;  // the value in won; 0: valued from the price at the won rate
};

// From an object with the keys above ("krw" optional), or an array of six or
// seven values in that order; anything else throws (an argument error).
void from_json(const Json& j, AutoOffer& offer);

inline constexpr std::string_view kLockedNoPass = "지갑이 잠겨 있어 자동 발송을 하지 못했습니다.";
// A claim without a value in won and no won rate to value it: the confirmations
// it needs are unknown, so a person sends it.
inline constexpr std::string_view kNoRate = "원화 시세를 몰라 필요한 확인 수를 정하지 못했습니다";
inline constexpr std::string_view kOwnerTokensHere = "소유권 토큰이 이 컴퓨터에 있습니다 (";
inline constexpr std::string_view kOwnerTokensAdvice =
    "). 다른 지갑으로 옮긴 뒤에 켜 주세요 — 이 컴퓨터가 털리면 재고뿐 아니라 그 자산을 무한히 찍을 권리까지 "
    "넘어갑니다.";

// One delivery cycle: {"sent": [...], "skipped": [...]}, with "error" when the
// wallet is locked and no pass phrase is at hand; or the listing's or the
// unlock's failure.
rt::Task<Result<Json>> auto_fulfil(std::vector<AutoOffer> offers, std::uint32_t min_conf,
                                   std::optional<std::string> passphrase);

// Checks the pass phrase on the node and keeps it in memory: {"on": true,
// "encrypted"}; refused while the wallet holds ownership tokens.
rt::Task<Result<Json>> auto_enable(std::string passphrase);

// {"rvn", "krw" (in the shop's currency, or null), "armed"}.
rt::Task<Result<Json>> exposure();

// The task commands of automatic delivery: auto_fulfil, auto_enable, exposure.
void register_delivery_commands(lib::Table& table);

}  // namespace autodeliver
