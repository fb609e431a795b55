/*
 * Checks that JSON numbers and decimal texts become whole satoshis without rounding, and that
 * values too fine, too large, negative or of another kind give nullopt.
 */
#include "amount.h"

#include <optional>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

TEST(StandinAmount, reads_amounts_exactly_to_the_satoshi) {
  struct Case {
    Json value;
    std::optional<std::int64_t> satoshis;
  };
  // 21 billion coins is the highest amount accepted; one more gives nullopt.
  const Case cases[] = {
      {1, 100'000'000},
      {0.1, 10'000'000},
      {2.675, 267'500'000},  // not 267499999, as a float multiplication would give
      {0.00000001, 1},
      {"12.5", 1'250'000'000},
      {"1e-8", 1},
      {"0.000000010", 1},
      {21'000'000'000LL, 21'000'000'000LL * 100'000'000},
      {0.000000001, std::nullopt},  // finer than a satoshi
      {-1, std::nullopt},
      {21'000'000'001LL, std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(amount::from_json(c.value), c.satoshis) << c.value.dump();
  // The second argument admits negative amounts, which the table shows refused without it.
  EXPECT_EQ(amount::from_json(-1.5, true), -150'000'000);
}

}  // namespace
