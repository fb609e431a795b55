// Mining economics: the network's status, what a card would earn against its
// electricity, the coins mined into this wallet lately, and payout addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace mining {

inline constexpr std::int64_t kBlocksPerHalving = 2'100'000;
inline constexpr int kMostHalvings = 63;
inline constexpr double kBaseReward = 5000.0;
inline constexpr double kBlocksPerDay = 1440.0;
inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr int kIncomeTransactions = 500;
inline constexpr std::size_t kRecentEntries = 20;
inline constexpr const char* kPayoutLabel = "mining";

// {blocks, difficulty, network_hps, errors} of "getmininginfo".
rt::Task<Result<Json>> mining_status();
// Income of a card against its power cost.
rt::Task<Result<Json>> mining_reality(double hashrate_mh, double watts, double krw_per_kwh);
// The coins mined into this wallet over the last `days` days.
rt::Task<Result<Json>> mining_income(std::int64_t days);
// A fresh payout address labelled "mining".
rt::Task<Result<Json>> mining_address();

// The pure parts, over answers already at hand (the listing read exactly:
// amounts as the node's decimal texts). `rate` is the RVN price in the shop's
// currency, none when it could not be had.
Result<Json> reality_from(const Json& mininginfo, std::optional<std::int64_t> height,
                          std::optional<double> rate, double hashrate_mh, double watts, double krw_per_kwh);
Json income_from(const Json& listing, std::int64_t days, std::int64_t now, std::optional<double> rate);

// Seams for tests: the RVN price of the shop's currency, and the clock (Unix seconds).
using RateSource = std::function<rt::Task<std::optional<double>>()>;
void set_rate_source_for_tests(RateSource source);
void set_now_for_tests(std::function<std::int64_t()> now);

// Adds this module's commands to the table.
void register_econ_commands(lib::Table& table);

}  // namespace mining
