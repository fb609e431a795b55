// Checking a swap offer before anyone takes it: what it sells, for how much,
// to whom the money goes and what the developer fee adds. Read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/core.h"
#include "market/swap.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace swap {

inline constexpr std::string_view kBadShape =
    "제안의 모양이 다릅니다(입력 1개·출력 1개여야 합니다). 이 글자는 쓰지 마세요.";
inline constexpr std::string_view kGone = "이 제안은 이미 팔렸거나 취소됐습니다.";
inline constexpr std::string_view kNotAsset = "이 제안이 가리키는 것은 자산이 아닙니다. 쓰지 마세요.";
// An offer text longer than any one-input, one-output transaction can be.
inline constexpr std::size_t kMaxOfferText = 100'000;
inline constexpr std::string_view kTooLong = "제안 글자가 너무 깁니다. 이 글자는 쓰지 마세요.";
// A text that is no transaction at all: not hexadecimal, or the node cannot
// read it as one (most often a piece of the offer was left out of the copy).
inline constexpr std::string_view kNotAnOffer =
    "붙여 넣은 글자는 제안으로 읽히지 않습니다. 파는 분에게 받은 제안 글자를 처음부터 끝까지 빠짐없이 복사해 "
    "다시 붙여 넣어 주세요.";
// A given developer-fee rate that is not a number from 0 to the configured rate.
inline constexpr std::string_view kBadRate = "수수료 비율이 올바르지 않습니다. 0에서 정해진 비율 사이여야 합니다.";

// What the check read of a usable offer, in exact figures.
struct OfferFacts {
  std::string asset;
  Atoms amount = 0;
  Atoms price = 0;
  Atoms fee = 0;  // the developer fee
  double fee_rate = 0;
  std::string fee_address;
  std::string seller;
  std::string txid;
  std::int64_t vout = 0;
};

// The facts of a usable offer, or the why of an unusable one ({ok: false,
// why}), or a refusal.
rt::Task<Result<std::variant<OfferFacts, Json>>> offer_facts(std::string hex, std::optional<double> rate);

// {ok: true, asset, amount, price, fee, fee_rate, fee_address, total, seller,
// txid, vout, each}, or {ok: false, why} for an offer whose input is spent or
// holds no asset. `rate`, when given, replaces the configured rate; only 0 up
// to the configured rate is taken.
rt::Task<Result<Json>> swap_check_at(std::string hex, std::optional<double> rate);
rt::Task<Result<Json>> swap_check(std::string hex);

// Adds swap_check to the table.
void register_check_commands(lib::Table& table);

}  // namespace swap
