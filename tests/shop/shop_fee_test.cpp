// The developer-fee split, the desk's view of the fee and the counter policy.
#include "shop/shop_fee.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

constexpr const char* kAddress = "RPTmHJKnEW7hAtvUxTt4eFaFQaHZ6bzbdQ";
constexpr const char* kNoAddress = "개발비 주소가 정해지지 않았습니다";
constexpr const char* kDust = "개발비가 너무 작아 보내지 않습니다";

TEST(SplitPayment, answers_every_key_in_order) {
  EXPECT_EQ(shop::split_payment(1, 0.01, kAddress).dump(),
            std::string(R"({"total":1.0,"shop_gets":0.99,"fee":0.01,"fee_rate":0.01,"fee_address":")") +
                kAddress + R"(","collected":true,"skip_reason":""})");
}

TEST(SplitPayment, rounds_to_the_chains_unit_and_leaves_dust_with_the_shop) {
  const struct {
    const char* name;
    double total;
    const char* address;
    double fee;
    double shop_gets;
    bool collected;
    const char* skip_reason;
  } cases[] = {
      {"one coin", 1, kAddress, 0.01, 0.99, true, ""},
      {"fee exactly at the dust limit is taken", 0.000546, kAddress, 0.00000546, 0.00054054, true, ""},
      {"fee below the limit stays with the shop", 0.0005, kAddress, 0, 0.0005, false, kDust},
      {"rounds up into the limit", 0.00054599, kAddress, 0.00000546, 0.00054053, true, ""},
      {"eight decimals", 1.23456789, kAddress, 0.01234568, 1.22222221, true, ""},
      {"half a unit rounds away from zero", 0.0012345, kAddress, 0.00001235, 0.00122215, true, ""},
      {"blank address", 100, "", 0, 100, false, kNoAddress},
      {"address of spaces, checked before the dust", 0.0001, " \t ", 0, 0.0001, false, kNoAddress},
      {"zero total", 0, kAddress, 0, 0, false, kDust},
      {"negative total", -2.123456789, kAddress, 0, -2.12345679, false, kDust},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json s = shop::split_payment(c.total, 0.01, c.address);
    EXPECT_DOUBLE_EQ(s["total"].get<double>(), c.total);
    EXPECT_DOUBLE_EQ(s["fee"].get<double>(), c.fee);
    EXPECT_DOUBLE_EQ(s["shop_gets"].get<double>(), c.shop_gets);
    EXPECT_EQ(s["collected"], c.collected);
    EXPECT_EQ(s["skip_reason"], c.skip_reason);
    EXPECT_EQ(s["fee_address"], c.collected ? kAddress : "");
  }
}

TEST(SplitPayment, answers_the_address_trimmed_and_the_rate_as_passed) {
  const Json s = shop::split_payment(10, 0.05, std::string("  ") + kAddress + "\n");
  EXPECT_EQ(s["fee_address"], kAddress);
  EXPECT_DOUBLE_EQ(s["fee"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(s["fee_rate"].get<double>(), 0.05);
}

TEST(SplitPayment, a_fee_that_is_not_a_number_is_not_taken) {
  const Json s = shop::split_payment(1, std::numeric_limits<double>::quiet_NaN(), kAddress);
  EXPECT_EQ(s["collected"], false);
  EXPECT_DOUBLE_EQ(s["fee"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(s["shop_gets"].get<double>(), 1);
}

TEST(FeeRead, shows_one_percent_always_on) {
  const Json f = shop::fee_read();
  EXPECT_EQ(f["on"], true);
  EXPECT_DOUBLE_EQ(f["rate"].get<double>(), 0.01);
  EXPECT_EQ(f["address"], shop::fee_config().address);
  EXPECT_TRUE(f["percent"].is_number_float());
  EXPECT_TRUE(f["default_percent"].is_number_float());
  EXPECT_DOUBLE_EQ(f["percent"].get<double>(), 1.0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : f.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"on", "rate", "address", "percent", "default_percent"}));
  EXPECT_DOUBLE_EQ(shop::fee_config().rate, 0.01);
}

TEST(CounterConfirmations, waits_longer_for_bigger_sales_with_inclusive_bounds) {
  const struct {
    double krw;
    bool online;
    int confirmations;
    int seconds;
    bool zero_ok;
    const char* why;
  } cases[] = {
      {1000, true, 0, 0, true, "손님 앞에서 파는 소액입니다. 멤풀에 뜨고 충돌이 없으면 바로 받으세요."},
      {30000, true, 0, 0, true, "손님 앞에서 파는 소액입니다. 멤풀에 뜨고 충돌이 없으면 바로 받으세요."},
      {30000.5, true, 1, 60, false, "평균 1분입니다. 가끔 2~3분 걸립니다."},
      {300000, true, 1, 60, false, "평균 1분입니다. 가끔 2~3분 걸립니다."},
      {300001, true, 6, 360, false, "약 6분입니다. 이 금액은 기다릴 값어치가 있습니다."},
      {3000000, true, 6, 360, false, "약 6분입니다. 이 금액은 기다릴 값어치가 있습니다."},
      {3000001, true, 12, 720, false, "약 12분. 큰 금액은 사람이 한 번 더 확인하세요."},
      {1000, false, -1, 0, false, "인터넷이 끊겨 결제를 확인할 수 없습니다. 현금으로 받으세요."},
      {1e9, false, -1, 0, false, "인터넷이 끊겨 결제를 확인할 수 없습니다. 현금으로 받으세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.krw);
    SCOPED_TRACE(c.online);
    const Json a = shop::counter_confirmations(c.krw, c.online);
    Json want = Json::object();
    want["confirmations"] = c.confirmations;
    want["why"] = c.why;
    want["seconds"] = c.seconds;
    want["zero_ok"] = c.zero_ok;
    want["offline"] = !c.online;
    EXPECT_EQ(a.dump(), want.dump());
  }
}

}  // namespace
