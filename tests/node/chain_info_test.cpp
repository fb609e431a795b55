/*
 * Checks the parts of chain_info that turn JSON already in hand into an answer, so nothing here
 * needs a node or a network. parse_security reads an attack-cost listing into a Security or
 * refuses it whole, and security_json combines that Security with a clock reading and fetch
 * details into the reply. build_overview does the like for node answers, but nulls single figures
 * instead of refusing. finite_pos and the question matcher are tried on their own.
 */
#include "node/chain_info.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

// A listing with RVN and a few other coins; `updated` and RVN's members vary per test.
Json listing(const std::string& updated, Json rvn = Json::object()) {
  // Cost and hash rate, the two figures RVN cannot do without, start out usable, so a listing
  // without overrides parses.
  Json base = {{"symbol", "RVN"},
               {"attack_hourly_cost", 1234.5},
               {"hash_rate", 5.0e12},
               {"market_cap", 250000000},
               {"network_vs_rentable_ratio", 0.25}};
  // Overrides replace a member or add one but cannot take one out: {"hash_rate", 0} leaves the
  // cost and market cap as they were.
  for (auto& [k, v] : rvn.items())
    base[k] = v;
  // BTC stands first, so RVN has to be found by its symbol and not by its place.
  return Json{{"last_updated", updated},
              {"coins", Json::array({{{"symbol", "BTC"}, {"attack_hourly_cost", 900000.0}}, base})}};
}

// Accepted times become UTC seconds. The zone mark may be missing or doubled, a fraction is
// dropped (".123456" still gives 1709296496) and missing seconds count as 0. A numeric offset is
// refused, not applied.
TEST(ChainInfo, reads_the_listing_time_in_its_accepted_forms) {
  // The rows probe the edges: years 1970 to 2200 are taken, 29 February exists in 2024 but not in
  // 2023 or 2100, and second 60 runs into the next minute (1709296496 + 4 = 1709296500) while 61
  // is refused.
  struct Case {
    const char* text;
    // Empty when the text must be refused. The other members from listing() are good, so the time
    // is the only possible reason.
    std::optional<std::int64_t> as_of;
  } cases[] = {
      {"2024-03-01T12:34:56Z", 1709296496},
      {"2024-03-01T12:34:56", 1709296496},
      {"2024-03-01 12:34:56", 1709296496},
      {"  2024-03-01T12:34:56ZZ  ", 1709296496},
      {"2024-03-01T12:34:56.123456Z", 1709296496},
      {"2024-03-01T12:34:56.", 1709296496},
      {"2023-12-31T23:59Z", 1704067140},
      {"2024-02-29T00:00:00", 1709164800},
      {"1970-01-01T00:00:00", 0},
      {"2200-12-31T23:59:59", 7289654399},
      {"2024-03-01T12:34:60", 1709296500},
      // Refused.
      {"2024-03-01T12:34:56+02:00", std::nullopt},
      {"2024-03-01T12:34:56-05:00", std::nullopt},
      {"2024-03-01T12:34:56.12+01", std::nullopt},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2100-02-29T00:00:00", std::nullopt},
      {"2024-03-01", std::nullopt},
      {"2024-03-01T12", std::nullopt},
      {"2024-03-01T12:34:56:00", std::nullopt},
      {"1969-12-31T23:59:59", std::nullopt},
      {"2201-01-01T00:00:00", std::nullopt},
      {"2024-13-01T00:00:00", std::nullopt},
      {"2024-04-31T00:00:00", std::nullopt},
      {"2024-03-01T24:00:00", std::nullopt},
      {"2024-03-01T12:60:00", std::nullopt},
      {"2024-03-01T12:34:61", std::nullopt},
      {"2024-3-1-1T12:00", std::nullopt},
      {"2024-03-01T12:x:00", std::nullopt},
      {"2024-03-01T12:34:56.5x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = chain_info::parse_security(listing(c.text));
    // This has to be an ASSERT: the dereference of c.as_of below relies on both sides having a
    // value together.
    ASSERT_EQ(s.has_value(), c.as_of.has_value()) << c.text;
    if (s) {
      EXPECT_EQ(s->as_of, *c.as_of) << c.text;
    }
  }
  // A number is refused even when it is the right Unix time; last_updated has to be text.
  EXPECT_FALSE(
      chain_info::parse_security(Json{{"last_updated", 1709296496}, {"coins", listing("")["coins"]}}));
}

// The rank is one plus the number of coins with a strictly higher cost, and the count includes
// RVN. In {10, 50, 50, 5} two coins cost more than 10, so RVN is 3 of 4.
TEST(ChainInfo, ranks_rvn_among_the_coins_with_a_usable_cost) {
  struct Case {
    std::vector<Json> costs;  // RVN's is the first
    std::uint32_t rank;
    std::uint32_t count;
  } cases[] = {
      {{10, 50, 50, 5}, 3, 4},
      {{60, 50, 50, 5}, 1, 4},
      {{10, 10, 5}, 1, 3},                    // a tie does not lower the rank
      {{0, 1}, 2, 2},                         // zero is a usable cost
      {{10, -3, "50", nullptr, 20.5}, 2, 2},  // unusable costs are skipped
  };
  for (const auto& c : cases) {
    Json coins = Json::array();
    for (std::size_t i = 0; i < c.costs.size(); ++i) {
      Json coin = {{"symbol", i == 0 ? "RVN" : "C" + std::to_string(i)}, {"hash_rate", 1}};
      // A null leaves the member out, which covers a coin that lists no cost. In the last row only
      // 10 and 20.5 remain usable, hence 2 of 2.
      if (!c.costs[i].is_null()) coin["attack_hourly_cost"] = c.costs[i];
      coins.push_back(coin);
    }
    const auto s = chain_info::parse_security({{"last_updated", "2024-03-01T00:00:00Z"}, {"coins", coins}});
    ASSERT_TRUE(s) << coins.dump();
    EXPECT_EQ(s->rank, c.rank) << coins.dump();
    EXPECT_EQ(s->coin_count, c.count) << coins.dump();
  }
}

// The two required figures have different floors: a cost of 0 passes, a hash rate of 0 does not.
// Text is not converted, even when it reads as a number.
TEST(ChainInfo, an_unusable_rvn_entry_makes_the_listing_unusable) {
  const char* when = "2024-03-01T00:00:00Z";
  struct Case {
    const char* why;
    Json rvn;
    bool usable;
  } cases[] = {
      {"zero hash rate", {{"hash_rate", 0}}, false},
      {"negative hash rate", {{"hash_rate", -1}}, false},
      {"hash rate as text", {{"hash_rate", "5"}}, false},
      {"negative cost", {{"attack_hourly_cost", -0.01}}, false},
      {"cost as text", {{"attack_hourly_cost", "1"}}, false},
      {"zero cost", {{"attack_hourly_cost", 0}}, true},
      {"integer cost and rate", {{"attack_hourly_cost", 7}, {"hash_rate", 3}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chain_info::parse_security(listing(when, c.rvn)).has_value(), c.usable) << c.why;
  }
  // Only the first RVN entry counts, even when a later one would be usable.
  Json twice = listing(when, {{"hash_rate", 0}});
  twice["coins"].push_back({{"symbol", "RVN"}, {"attack_hourly_cost", 1}, {"hash_rate", 1}});
  EXPECT_FALSE(chain_info::parse_security(twice));

  // Three ways to have no RVN: an empty list, the symbol in lower case (the match is exact), and a
  // coins member that is not a list.
  for (const Json& coins :
       {Json::array(), Json::array({{{"symbol", "rvn"}, {"attack_hourly_cost", 1}, {"hash_rate", 1}}}),
        Json("RVN")}) {
    EXPECT_FALSE(chain_info::parse_security({{"last_updated", when}, {"coins", coins}})) << coins.dump();
  }
  EXPECT_FALSE(chain_info::parse_security(Json::array()));
}

// Market cap and ratio do not decide whether the listing is usable; a bad value only leaves its
// own optional empty.
TEST(ChainInfo, optional_figures_are_absent_when_unusable) {
  const auto s = chain_info::parse_security(
      listing("2024-03-01T00:00:00Z", {{"market_cap", "big"}, {"network_vs_rentable_ratio", -1}}));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->market_cap);
  EXPECT_FALSE(s->network_ratio);
  const auto full = chain_info::parse_security(listing("2024-03-01T00:00:00Z"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->market_cap, 250000000.0);
  EXPECT_EQ(full->network_ratio, 0.25);
  EXPECT_EQ(full->attack_cost, 1234.5);
  EXPECT_EQ(full->hash_rate, 5.0e12);
}

// true is refused rather than read as 1. Infinity is a number to the Json type but has no JSON
// spelling, so dump() shows it as null in a failure message.
TEST(ChainInfo, finite_pos_takes_finite_numbers_from_zero_up) {
  EXPECT_EQ(chain_info::finite_pos(Json(0)), 0.0);
  EXPECT_EQ(chain_info::finite_pos(Json(3)), 3.0);
  EXPECT_EQ(chain_info::finite_pos(Json(2.5)), 2.5);
  for (const Json& v : {Json(-1), Json(-0.5), Json("1"), Json(nullptr), Json(true),
                        Json(std::numeric_limits<double>::infinity())}) {
    EXPECT_FALSE(chain_info::finite_pos(v)) << v.dump();
  }
}

// Age is the clock reading minus as_of, and both limits are inclusive: 86'400 s (one day) is still
// ok, 259'200 s (three days) still stale. A listing dated ahead of the clock, age -5000, counts as
// ok.
TEST(ChainInfo, grades_the_listing_by_its_age) {
  chain_info::Security s;
  s.as_of = 1'000'000;
  struct Case {
    std::int64_t age;
    const char* grade;
  } cases[] = {
      {-5000, "ok"},        {0, "ok"},          {86'400, "ok"},          {86'401, "stale"},
      {25 * 3600, "stale"}, {259'200, "stale"}, {259'201, "very_stale"}, {73 * 3600, "very_stale"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chain_info::security_json(s, s.as_of + c.age, 0, false)["status"], c.grade) << c.age;
  }
}

TEST(ChainInfo, security_answer_has_its_members_in_order) {
  chain_info::Security s;
  s.attack_cost = 1234.5;
  s.hash_rate = 5e12;
  s.market_cap = 2.5e8;
  s.as_of = 100;
  s.rank = 3;
  s.coin_count = 40;
  // The age is 200 - 100 = 100 s, hence ok. network_ratio was left unset and must appear as an
  // explicit null, not as a missing member.
  const Json out = chain_info::security_json(s, 200, 150, true);
  const Json want = {{"status", "ok"},
                     {"attack_cost_usd_hour", 1234.5},
                     {"hashrate_hs", 5e12},
                     {"market_cap_usd", 2.5e8},
                     {"nicehash_ratio", nullptr},
                     {"rank", 3},
                     {"coin_count", 40},
                     {"as_of", 100},
                     {"fetched_at", 150},
                     {"refresh_failed", true},
                     {"source", "crypto51"}};
  // Comparing text also pins member order and number type; as Json values, 3 and 3.0 would be
  // equal.
  EXPECT_EQ(out.dump(), want.dump());
}

TEST(ChainInfo, the_overview_takes_only_well_formed_figures) {
  // behind here and usage below are extra members that must not reach the answer.
  const Json status = {{"peers", 8},  {"blocks", 3000000},     {"headers", 3000001},     {"progress", 0.9999},
                       {"behind", 1}, {"behind_honest", true}, {"tip_time", 1709296496}, {"synced", true}};
  const Json mempool = {{"size", 12}, {"bytes", 4567}, {"usage", 1}};
  const Json out = chain_info::build_overview(status, Json(1.5e12), mempool, Json(123456), 1709296500);
  const Json want = {{"blocks", 3000000},      {"headers", 3000001},    {"progress", 0.9999},
                     {"synced", true},         {"behind_honest", true}, {"peers", 8},
                     {"tip_time", 1709296496}, {"hashrate_hs", 1.5e12}, {"difficulty", 123456.0},
                     {"mempool_count", 12},    {"mempool_bytes", 4567}, {"as_of", 1709296500}};
  EXPECT_EQ(out.dump(), want.dump());
  // The difficulty went in as the integer 123456 and must come out as a float, so readers meet one
  // number type.
  EXPECT_TRUE(out["difficulty"].is_number_float());

  // A node that is not synced reports a past network: no hash rate, no difficulty.
  Json lagging = status;
  lagging["synced"] = false;
  const Json behind = chain_info::build_overview(lagging, Json(1.5e12), mempool, Json(123456), 0);
  EXPECT_TRUE(behind["hashrate_hs"].is_null());
  EXPECT_TRUE(behind["difficulty"].is_null());
  EXPECT_EQ(behind["mempool_count"], 12);
}

TEST(ChainInfo, malformed_or_missing_figures_become_null) {
  // The tip time is 2^64 - 1, which does not fit a signed 64-bit integer and must become null
  // instead of wrapping to -1.
  const Json status = {{"peers", -2},       {"blocks", -1},       {"headers", "7"},
                       {"progress", "0.5"}, {"behind_honest", 1}, {"tip_time", 18446744073709551615ull},
                       {"synced", "true"}};
  const Json out = chain_info::build_overview(status, Json(1e12), Json{{"size", -1}}, Json(5), 42);
  EXPECT_TRUE(out["blocks"].is_null());
  EXPECT_TRUE(out["headers"].is_null());
  EXPECT_TRUE(out["progress"].is_null());
  EXPECT_EQ(out["synced"], false);  // only a boolean true counts
  EXPECT_TRUE(out["behind_honest"].is_null());
  EXPECT_EQ(out["peers"], -2);  // any signed 64-bit integer
  EXPECT_TRUE(out["tip_time"].is_null());
  // 1e12 is a good rate; it is withheld because synced is the text "true" and not the boolean.
  EXPECT_TRUE(out["hashrate_hs"].is_null());
  EXPECT_TRUE(out["mempool_count"].is_null());
  EXPECT_TRUE(out["mempool_bytes"].is_null());

  // With synced true, a null below can only come from the answer itself. Zero is refused here,
  // although finite_pos takes it.
  Json synced = {{"synced", true}};
  struct Case {
    // nullopt means there was no answer, Json(nullptr) that the answer was null; both end as null.
    std::optional<Json> answer;
  } answers[] = {{std::nullopt}, {Json(0)}, {Json(-3.0)}, {Json("1e12")}, {Json(nullptr)}};
  for (const auto& a : answers) {
    const Json o = chain_info::build_overview(synced, a.answer, std::nullopt, a.answer, 0);
    EXPECT_TRUE(o["hashrate_hs"].is_null()) << (a.answer ? a.answer->dump() : "absent");
    EXPECT_TRUE(o["difficulty"].is_null());
    EXPECT_TRUE(o["mempool_count"].is_null());
  }
}

// Matching ignores case and covers English, Korean, Chinese and Japanese wording. "rich" and
// "list" with another word between them do not match.
TEST(ChainInfo, recognises_questions_about_holder_rankings) {
  struct Case {
    const char* text;
    bool stage2;
  } cases[] = {
      {"Who are the WHALES of RVN?", true},
      {"show me the Rich List", true},
      {"any big shareholders?", true},
      {"RVN 부자 누구야?", true},
      {"잔액 몇 위인지 알려줘", true},
      {"RVN 富豪榜", true},
      {"大口保有者は？", true},
      {"What is the block height now?", false},
      {"블록 높이가 얼마야?", false},
      {"rich people list", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chain_info::is_stage2_question(c.text), c.stage2) << c.text;
}

}  // namespace
