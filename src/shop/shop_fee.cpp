/*
 * Splits a customer's payment between the shop and the developer fee, and picks how long the
 * counter waits for a sale of a given value. fee_config holds the built-in rate and address that
 * fee_read reports, while split_payment works only from the rate and address it is handed.
 */
#include "shop/shop_fee.h"

#include <cmath>
#include <cstdint>

#include "common/json.h"
#include "wallet/words.h"

#ifndef SABLEWICK_DEV_FEE_ADDRESS
#define SABLEWICK_DEV_FEE_ADDRESS ""
#endif

namespace shop {
namespace {

constexpr double kFeeRate = 0.01;
// Below this many of the chain's units a fee output would be dust.
constexpr double kDustRvn = 0.00000546;

double to_units_rounded(double rvn) {
  return std::round(rvn * 100000000.0) / 100000000.0;
}

}  // namespace

FeeConfig fee_config() {
  return FeeConfig{kFeeRate, SABLEWICK_DEV_FEE_ADDRESS};
}

Json fee_read() {
  const FeeConfig cfg = fee_config();
  Json out = Json::object();
  out["on"] = true;
  out["rate"] = cfg.rate;
  out["address"] = cfg.address;
  // Both percentages are written out, not derived from the rate, so a change of kFeeRate has to be
  // repeated here.
  out["percent"] = 1.0;
  out["default_percent"] = 1.0;
  return out;
}

Json split_payment(double total, double fee_rate, const std::string& fee_address) {
  const std::string address(words::trim(fee_address));
  // The fee is rounded before the dust test. A total of 2.5 at 0.01 gives 0.025 and leaves 2.475;
  // a total of 0.0005 gives 0.000005, which is under the limit, so the shop keeps it all.
  double fee = to_units_rounded(total * fee_rate);
  const bool big_enough = fee >= kDustRvn;  // false for NaN
  const bool collected = big_enough && !address.empty();
  if (!collected) fee = 0.0;
  Json out = Json::object();
  out["total"] = total;
  out["shop_gets"] = to_units_rounded(total - fee);
  out["fee"] = fee;
  out["fee_rate"] = fee_rate;
  out["fee_address"] = collected ? address : std::string();
  out["collected"] = collected;
  out["skip_reason"] = collected         ? ""
                       : address.empty() ? "개발비 주소가 정해지지 않았습니다"
                                         : "개발비가 너무 작아 보내지 않습니다";
  return out;
}

Json counter_confirmations(double krw, bool online) {
  std::int64_t confirmations = -1;
  const char* why = "인터넷이 끊겨 결제를 확인할 수 없습니다. 현금으로 받으세요.";
  if (online) {
    if (krw <= 30000) {
      confirmations = 0;
      why = "손님 앞에서 파는 소액입니다. 멤풀에 뜨고 충돌이 없으면 바로 받으세요.";
    } else if (krw <= 300000) {
      confirmations = 1;
      why = "평균 1분입니다. 가끔 2~3분 걸립니다.";
    } else if (krw <= 3000000) {
      confirmations = 6;
      why = "약 6분입니다. 이 금액은 기다릴 값어치가 있습니다.";
    } else {
      confirmations = 12;
      why = "약 12분. 큰 금액은 사람이 한 번 더 확인하세요.";
    }
  }
  Json out = Json::object();
  out["confirmations"] = confirmations;
  out["why"] = why;
  // Counts 60 seconds per confirmation. Offline the count is -1, which would turn into -60 here,
  // so 0 is given instead.
  out["seconds"] = online ? confirmations * 60 : 0;
  out["zero_ok"] = online && krw <= 30000;
  out["offline"] = !online;
  return out;
}

}  // namespace shop
