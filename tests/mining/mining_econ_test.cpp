// Mining economics: hand-worked reality checks and income windows, and the
// commands against the stand-in node with the price behind a seam.
#include "mining/mining_econ.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// The block count of 10 matches no height in the cases below, so a result that took its height
// from here instead of from the argument would fail the height check.
Json info_with(double hps) {
  return {{"blocks", 10}, {"networkhashps", hps}};
}

TEST(MiningReality, figures_follow_the_issuance_and_the_power_bill) {
  // Worked by hand: 30 MH/s on a 3 TH/s network is 1e-5 of it; 5,000 RVN a block,
  // 1,440 blocks a day gives 72 RVN a day; at 30 won an RVN, 2,160 won. 150 W for
  // 24 hours at 150 won a kWh costs 540 won.
  const struct {
    const char* what;
    // nullopt means the height is not known; the expected answer is then the same as for height 0,
    // with the full reward.
    std::optional<std::int64_t> height;
    std::optional<double> rate;
    double mh, watts, price;
    // One halving per 2,100,000 blocks, with a ceiling: 500,000,000 / 2,100,000 is 238, yet 63 is
    // expected, and the reward is then 5,000 divided by 2^63.
    std::int64_t halvings;
    // solo_days is the inverse of the blocks won per day: 1e-5 of 1,440 blocks is 0.0144 a day, so
    // 1 / 0.0144, about 69.4 days. NAN marks a case where the answer must hold null. block_krw is
    // the reward at the given rate, 5,000 * 30 = 150,000, and does not depend on the card's speed.
    double reward, share, rvn_per_day, income, power, solo_days, block_krw;
    // False without a price even when the power costs nothing: income 0 against cost 0 is no
    // profit.
    bool profitable;
    const char* ppm_note;
  } cases[] = {
      {"full reward", 0, 30.0, 30, 150, 150, 0, 5000, 1e-5, 72, 2160, 540, 1.0 / 0.0144, 150000, true,
       "10.0"},
      {"last block before the halving", 2'099'999, 30.0, 30, 150, 150, 0, 5000, 1e-5, 72, 2160, 540,
       1.0 / 0.0144, 150000, true, "10.0"},
      {"first halving", 2'100'000, 30.0, 30, 150, 150, 1, 2500, 1e-5, 36, 1080, 540, 1.0 / 0.0144, 75000,
       true, "10.0"},
      {"no height answer", std::nullopt, 30.0, 30, 150, 150, 0, 5000, 1e-5, 72, 2160, 540, 1.0 / 0.0144,
       150000, true, "10.0"},
      {"halvings stop at 63", 500'000'000, 30.0, 30, 0, 0, 63, 5000.0 / std::ldexp(1.0, 63), 1e-5,
       5000.0 / std::ldexp(1.0, 63) * 14.4e-3, 5000.0 / std::ldexp(1.0, 63) * 14.4e-3 * 30, 0, 1.0 / 0.0144,
       30 * 5000.0 / std::ldexp(1.0, 63), true, "10.0"},
      {"no price", 0, std::nullopt, 30, 150, 150, 0, 5000, 1e-5, 72, 0, 540, 1.0 / 0.0144, 0, false, "10.0"},
      {"no price, no power", 0, std::nullopt, 30, 0, 150, 0, 5000, 1e-5, 72, 0, 0, 1.0 / 0.0144, 0, false,
       "10.0"},
      {"idle card", 0, 30.0, 0, 150, 150, 0, 5000, 0, 0, 0, 540, NAN, 150000, false, "0.0"},
  };
  // Every case runs on the same 3 TH/s network, so the share changes only with the card's speed:
  // 30e6 / 3e12 = 1e-5, or 0 for the idle card.
  for (const auto& c : cases) {
    const auto got = mining::reality_from(info_with(3e12), c.height, c.rate, c.mh, c.watts, c.price);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    const Json& r = *got;
    EXPECT_EQ(r["height"], c.height.value_or(0)) << c.what;
    EXPECT_EQ(r["halvings"], c.halvings) << c.what;
    EXPECT_DOUBLE_EQ(r["block_reward"].get<double>(), c.reward) << c.what;
    EXPECT_DOUBLE_EQ(r["share"].get<double>(), c.share) << c.what;
    EXPECT_DOUBLE_EQ(r["share_ppm"].get<double>(), c.share * 1e6) << c.what;
    // The tolerance grows with the expected value but never drops below 1e-9: an income of 2,160
    // may be off by 2.16e-6, an expected 0 by 1e-9.
    EXPECT_NEAR(r["rvn_per_day"].get<double>(), c.rvn_per_day, 1e-9 * std::max(1.0, c.rvn_per_day)) << c.what;
    EXPECT_NEAR(r["income_krw"].get<double>(), c.income, 1e-9 * std::max(1.0, c.income)) << c.what;
    EXPECT_DOUBLE_EQ(r["power_krw"].get<double>(), c.power) << c.what;
    // The net goes below zero when the power costs more than the coins bring: 2,160 - 540 = 1,620
    // with a price, 0 - 540 = -540 without one.
    EXPECT_NEAR(r["net_krw"].get<double>(), c.income - c.power, 1e-6) << c.what;
    EXPECT_EQ(r["profitable"], c.profitable) << c.what;
    const Json& k = r["contribution"];
    EXPECT_EQ(testing_support::keys_in_order(k),
              (std::vector<std::string>{"already", "hash_note", "solo_vs_pool", "solo_days_per_block",
                                        "solo_block_krw"}));
    EXPECT_EQ(k["hash_note"],
              std::string("채굴을 켜면 네트워크 해시의 약 ") + c.ppm_note + " 백만분율을 보탭니다.")
        << c.what;
    // NAN equals nothing, itself included, so it needs its own branch. An idle card has a share of
    // 0 and would never find a block; JSON has no number for that, hence null.
    if (std::isnan(c.solo_days)) {
      EXPECT_TRUE(k["solo_days_per_block"].is_null()) << c.what;
    } else {
      EXPECT_NEAR(k["solo_days_per_block"].get<double>(), c.solo_days, 1e-9) << c.what;
    }
    EXPECT_DOUBLE_EQ(k["solo_block_krw"].get<double>(), c.block_krw) << c.what;
  }
  // The outer key order and the two fixed sentences do not vary with the figures, so one ordinary
  // call is enough to check them.
  const auto whole = mining::reality_from(info_with(3e12), 0, 30.0, 30, 150, 150);
  ASSERT_TRUE(whole);
  const Json& r = *whole;
  EXPECT_EQ(testing_support::keys_in_order(r),
            (std::vector<std::string>{"height", "halvings", "block_reward", "network_hps", "share",
                                      "share_ppm", "rvn_per_day", "income_krw", "power_krw", "net_krw",
                                      "profitable", "contribution"}));
  EXPECT_EQ(r["contribution"]["already"],
            "노드를 켜 두신 것만으로 이미 기여하고 계십니다. 거래를 스스로 검증하고 이웃에게 전파합니다.");
  EXPECT_EQ(r["contribution"]["solo_vs_pool"],
            "풀에 붙으면 해시는 보태지만 블록에 어떤 거래를 담을지는 풀이 정합니다. 탈중앙에 온전히 보태려면 "
            "자기 노드에 "
            "대고 캐는 솔로여야 합니다.");
}

TEST(MiningReality, an_unreadable_network_rate_is_refused) {
  // Five ways to have no usable rate: zero, negative, a number inside a string, a missing key, and
  // a value that is not an object. All must end in the same refusal, since the share is a division
  // by this rate.
  for (const Json& info : {Json{{"networkhashps", 0}}, Json{{"networkhashps", -5.0}},
                           Json{{"networkhashps", "1e9"}}, Json{{"blocks", 1}}, Json::array()}) {
    const auto got = mining::reality_from(info, 0, 30.0, 30, 150, 150);
    ASSERT_FALSE(got) << info.dump();
    EXPECT_EQ(got.error(), "네트워크 해시레이트를 읽지 못했습니다.");
  }
  // The rate may also arrive as a JSON integer, not just as a floating-point number: 30e6 /
  // 3,000,000,000,000 is again 1e-5.
  const auto integer = mining::reality_from(Json{{"networkhashps", 3000000000000LL}}, 0, 30.0, 30, 0, 0);
  ASSERT_TRUE(integer);
  EXPECT_DOUBLE_EQ((*integer)["share"].get<double>(), 1e-5);
}

// A null label or time leaves the key out altogether instead of storing a null, so the tests cover
// entries that lack it. The amount is a Json because the listings below mix decimal strings with
// plain numbers.
Json entry(const char* category, Json label, Json time, Json amount) {
  Json e = {{"category", category}, {"amount", amount}, {"confirmations", 3}, {"address", "RAddr"}};
  if (!label.is_null()) e["label"] = label;
  if (!time.is_null()) e["time"] = time;
  return e;
}

TEST(MiningIncome, counts_mining_payouts_and_block_rewards_in_the_window) {
  // A fixed clock makes the window's edge exact to the second: with 30 days it starts at now -
  // 2,592,000.
  constexpr std::int64_t now = 1'800'000'000;
  constexpr std::int64_t day = 86'400;
  // Three of the seven count: the labelled receive on the edge, the generate and the immature one.
  // The last two need no mining label, whereas a receive does, and a send is left out even with
  // the label.
  const Json listing = {
      entry("receive", "mining", now - 30 * day, "0.10000000"),  // on the window's edge: counted
      entry("receive", "mining", now - 30 * day - 1, "100.0"),   // one second too old
      entry("receive", "shop", now, "100.0"),                    // another label
      entry("generate", "anything", now - 5, "0.20000000"),
      entry("immature", nullptr, now - 2, 5000),
      entry("send", "mining", now, "-3.0"),
      entry("receive", "mining", nullptr, "7.0"),  // no time: 0, outside the window
  };
  const Json got = mining::income_from(listing, 30, now, 2.0);
  EXPECT_EQ(testing_support::keys_in_order(got),
            (std::vector<std::string>{"days", "total_rvn", "total_krw", "count", "last", "recent"}));
  EXPECT_EQ(got["days"], 30);
  EXPECT_EQ(got["count"], 3);
  // EXPECT_EQ on doubles allows no tolerance, and 0.1 + 0.2 on its own already gives
  // 0.30000000000000004 in binary, so the sum 0.1 + 0.2 + 5,000 must come out as exactly the
  // double nearest 5000.3.
  EXPECT_EQ(got["total_rvn"].get<double>(), 5000.3) << "summed without a float's stray digits";
  EXPECT_EQ(got["total_krw"].get<double>(), 10000.6);
  EXPECT_EQ(got["last"], now - 2);
  ASSERT_EQ(got["recent"].size(), 3u);
  // The first recent item is the first counted one of the listing, here also the oldest. Its
  // amount has turned from the string "0.10000000" into the number 0.1, and category and label are
  // gone.
  EXPECT_EQ(got["recent"][0],
            (Json{{"time", now - 30 * day}, {"amount", 0.1}, {"confirmations", 3}, {"address", "RAddr"}}));

  // days 0: only entries stamped now or later; a negative days moves the window's start ahead.
  EXPECT_EQ(mining::income_from(listing, 0, now, 2.0)["count"], 0);
  // With 0 days the window starts at now itself, and the edge is inclusive, so an entry stamped
  // exactly now counts.
  EXPECT_EQ(mining::income_from(Json::array({entry("generate", nullptr, now, 1)}), 0, now, 2.0)["count"], 1);
  // With -1 days the start is now + 86,400; an entry stamped one second before that is still too
  // old.
  EXPECT_EQ(
      mining::income_from(Json::array({entry("generate", nullptr, now + day - 1, 1)}), -1, now, 2.0)["count"],
      0);
}

TEST(MiningIncome, recent_keeps_the_first_twenty_and_the_totals_keep_all) {
  constexpr std::int64_t now = 1'800'000'000;
  Json listing = Json::array();
  // Stamped now down to now - 24, all inside the one-day window, so only the limit on the recent
  // list can drop any.
  for (int i = 0; i < 25; ++i)
    listing.push_back(entry("generate", nullptr, now - i, 1));
  const Json got = mining::income_from(listing, 1, now, std::nullopt);
  EXPECT_EQ(got["count"], 25);
  EXPECT_EQ(got["total_rvn"].get<double>(), 25.0);
  EXPECT_TRUE(got["total_krw"].is_null()) << "no price, no worth";
  ASSERT_EQ(got["recent"].size(), 20u);
  // Index 19 being now - 19 shows that the list follows the listing's order and that the five
  // entries left out are the last ones, now - 20 to now - 24.
  EXPECT_EQ(got["recent"][19]["time"], now - 19);

  // A listing that is not an array is treated as having no entries. The worth is then 0.0 and not
  // null, because a price was given; null is kept for a missing price.
  const Json empty = mining::income_from(Json::object(), 30, now, 2.0);
  EXPECT_EQ(empty, (Json{{"days", 30},
                         {"total_rvn", 0.0},
                         {"total_krw", 0.0},
                         {"count", 0},
                         {"last", nullptr},
                         {"recent", Json::array()}}));
}

// Runs the commands themselves against a node, with the price fixed at 40 won. The price and clock
// hooks are shared by the whole process, so TearDown clears both, including the clock that a test
// sets for itself.
class MiningEconIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.point_program_here(app_);
    mining::set_rate_source_for_tests([]() -> rt::Task<std::optional<double>> { co_return 40.0; });
  }
  void TearDown() override {
    mining::set_rate_source_for_tests(nullptr);
    mining::set_now_for_tests(nullptr);
  }
  // The order of these members matters: each is initialised from the ones above it, and the home
  // variable is in place before the node is created. Destruction runs the other way, so the node
  // goes first.
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(MiningEconIntegration, status_reality_address_and_income_from_the_node) {
  // Height 2,100,000 is the first one with a halved reward, so the figures below rest on 2,500 RVN
  // a block.
  node_.rpc("standin_set", Json::array({Json{{"blocks", 2'100'000}, {"networkhashps", 4e12}}}));
  const auto status = rt::block(mining::mining_status());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(testing_support::keys_in_order(*status),
            (std::vector<std::string>{"blocks", "difficulty", "network_hps", "errors"}));
  EXPECT_EQ((*status)["blocks"], 2'100'000);
  EXPECT_EQ((*status)["network_hps"].get<double>(), 4e12);

  // 40 MH/s of 4 TH/s is 1e-5, so 2,500 * 1,440 * 1e-5 = 36 RVN a day, worth 1,440 won. 200 W over
  // 24 hours is 4.8 kWh, at 100 won 480 won.
  const auto reality = rt::block(mining::mining_reality(40, 200, 100));
  ASSERT_TRUE(reality) << reality.error();
  EXPECT_EQ((*reality)["halvings"], 1);
  EXPECT_DOUBLE_EQ((*reality)["rvn_per_day"].get<double>(), 2500 * 1440 * 1e-5);
  EXPECT_DOUBLE_EQ((*reality)["income_krw"].get<double>(), 36 * 40.0);
  EXPECT_DOUBLE_EQ((*reality)["power_krw"].get<double>(), 480);

  const auto address = rt::block(mining::mining_address());
  ASSERT_TRUE(address) << address.error();
  ASSERT_TRUE(address->is_string());
  // The payment names no label, only the address the program has just answered, so the count of 1
  // below depends on that address being known as a mining one.
  node_.rpc("standin_pay",
            Json::array({Json{{"address", *address}, {"amount", 12.5}, {"confirmations", 2}}}));
  // With the clock at 0 the payment counts whatever present-day time the node stamps on it.
  mining::set_now_for_tests([] { return std::int64_t{0}; });  // the window opens at the epoch
  const auto income = rt::block(mining::mining_income(1));
  ASSERT_TRUE(income) << income.error();
  EXPECT_EQ((*income)["count"], 1) << income->dump();
  EXPECT_EQ((*income)["total_rvn"].get<double>(), 12.5);
  // 12.5 RVN at the fixed 40 won.
  EXPECT_EQ((*income)["total_krw"].get<double>(), 500.0);
  EXPECT_EQ((*income)["recent"][0]["address"], *address);

  // A rate of 0 from the node must surface through the command as the same sentence that
  // reality_from gives.
  node_.rpc("standin_set", Json::array({Json{{"networkhashps", 0}}}));
  const auto no_rate = rt::block(mining::mining_reality(40, 200, 100));
  ASSERT_FALSE(no_rate);
  EXPECT_EQ(no_rate.error(), "네트워크 해시레이트를 읽지 못했습니다.");
}

}  // namespace
