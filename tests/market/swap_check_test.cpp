// Checking swap offers: offers made by an outside key read back from the
// chain's point of view, the developer fee to the unit, and the offers that
// cannot be used or are not offers at all.
#include "market/swap_check.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/shop_fee.h"
#include "swap_node.h"

namespace swap_check_tests {
namespace {

class SwapCheckIntegration : public swap_testing::SwapNode {};

TEST_F(SwapCheckIntegration, reads_an_outside_offer_with_the_fee_rounded_at_the_eighth_decimal) {
  const struct {
    double units;
    std::int64_t price_sats;
    double fee, total, each;
  } cases[] = {
      {5, 1'250'000'000, 0.125, 12.625, 2.5},
      {1, 50, 0.00000001, 0.00000051, 0.0000005},  // 0.5 of a unit of 1e-8 rounds up
      {1, 99'999'999, 0.01, 1.00999999, 0.99999999},
      {0.5, 100'000'000, 0.01, 1.01, 2},  // a fraction of a unit costs more than the price each
  };
  for (const auto& c : cases) {
    const std::string offer = outside_offer(c.units, c.price_sats);
    auto r = run(swap::swap_check(offer));
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : r->items())
      keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "asset", "amount", "price", "fee", "fee_rate", "fee_address",
                                              "total", "seller", "txid", "vout", "each"}));
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["asset"], "SHOP");
    EXPECT_EQ((*r)["amount"], c.units);
    EXPECT_EQ((*r)["price"], static_cast<double>(c.price_sats) / 1e8);
    EXPECT_EQ((*r)["fee"], c.fee) << c.price_sats;
    EXPECT_EQ((*r)["total"], c.total) << c.price_sats;
    EXPECT_EQ((*r)["each"], c.each) << c.price_sats;
    EXPECT_EQ((*r)["fee_rate"], 0.01);
    EXPECT_EQ((*r)["fee_address"], shop::fee_config().address);
    EXPECT_EQ((*r)["seller"], outside);
  }
}

TEST_F(SwapCheckIntegration, a_given_rate_may_lower_the_fee_but_never_raise_it) {
  const std::string offer = outside_offer(1, 1'000'000'000);
  auto zero = run(swap::swap_check_at(offer, 0.0));
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ((*zero)["fee"], 0.0);
  EXPECT_EQ((*zero)["total"], 10.0);
  EXPECT_EQ((*zero)["fee_address"], shop::fee_config().address);
  EXPECT_EQ((*run(swap::swap_check_at(offer, 0.005)))["fee"], 0.05);
  clear_requests();
  for (const double rate : {0.02, 1.0, -0.01, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(wallet_testing::error_of(run(swap::swap_check_at(offer, rate))), swap::kBadRate) << rate;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(SwapCheckIntegration, answers_why_an_offer_cannot_be_used_or_refuses_what_is_no_offer) {
  // A lot spent already, in the mempool only.
  const Json lot = outside_coin(3, "SHOP");
  const std::string sold = swap_testing::swap_oracle({{"op", "offer"}, {"key", swap_testing::kOutsideKey},
                                                      {"txid", lot["txid"]}, {"vout", 0}, {"script", lot["script"]},
                                                      {"price", 100}})["hex"];
  const std::string back_to_outside =
      swap_testing::swap_oracle({{"op", "take"}, {"offer", sold}, {"key", swap_testing::kOutsideKey},
                                 {"coins", Json::array({outside_coin(1)})},
                                 {"outputs", Json::array({{{"script", swap_testing::swap_oracle(
                                                                          {{"op", "asset_script"},
                                                                           {"hash", outside_hash},
                                                                           {"name", "SHOP"},
                                                                           {"units", "300000000"}})["script"]},
                                                           {"sats", "0"}}})}})["hex"];
  node_.rpc("sendrawtransaction", Json::array({back_to_outside}));

  // An "offer" whose input holds plain RVN.
  const Json coins = outside_coin(2);
  const std::string plain = swap_testing::swap_oracle({{"op", "offer"}, {"key", swap_testing::kOutsideKey},
                                                       {"txid", coins["txid"]}, {"vout", 0}, {"script", coins["script"]},
                                                       {"price", 100}})["hex"];
  const struct {
    const char* what;
    std::string hex;
    Json answer;        // the answer of an offer that cannot be used
    std::string refusal;
  } cases[] = {
      {"sold", sold, {{"ok", false}, {"why", "이 제안은 이미 팔렸거나 취소됐습니다."}}, ""},
      {"plain RVN", plain, {{"ok", false}, {"why", "이 제안이 가리키는 것은 자산이 아닙니다. 쓰지 마세요."}}, ""},
      {"two inputs", outside_offer(1, 100, {{"spoil", "two_inputs"}}), nullptr,
       "제안의 모양이 다릅니다(입력 1개·출력 1개여야 합니다). 이 글자는 쓰지 마세요."},
  };
  for (const auto& c : cases) {
    auto r = run(swap::swap_check(c.hex));
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(*r, c.answer) << c.what;
    } else {
      EXPECT_EQ(r ? r->dump() : r.error(), c.refusal) << c.what;
    }
  }
  clear_requests();
  EXPECT_EQ(wallet_testing::error_of(run(swap::swap_check(std::string(swap::kMaxOfferText + 2, '0')))),
            swap::kTooLong);
  EXPECT_TRUE(calls().empty()) << "a text that long never reaches the node";
  // Text that is no transaction gets the owner's sentence, not the node's words;
  // text that is not even hexadecimal never reaches the node.
  const std::string not_an_offer =
      "붙여 넣은 글자는 제안으로 읽히지 않습니다. 파는 분에게 받은 제안 글자를 처음부터 끝까지 빠짐없이 복사해 다시 "
      "붙여 넣어 주세요.";
  for (const char* text : {"zz", "", "   ", "abc", "0x00ff"})
    EXPECT_EQ(wallet_testing::error_of(run(swap::swap_check(text))), not_an_offer) << "'" << text << "'";
  EXPECT_TRUE(calls().empty());
  // Hexadecimal the node cannot read, as a cut-off copy of a real offer is.
  for (const std::string& text : {std::string("00ff"), sold.substr(0, sold.size() / 2)})
    EXPECT_EQ(wallet_testing::error_of(run(swap::swap_check(text))), not_an_offer) << text;
  // A real offer with the line break a copy brings is read as the offer.
  auto padded = run(swap::swap_check(outside_offer(1, 100) + "\n"));
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ((*padded)["ok"], true);
}

}  // namespace
}  // namespace swap_check_tests
