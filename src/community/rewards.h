// Rewards for an asset's holders: snapshots of who held the asset at a block
// the owner booked ahead of the chain, and the node's one-call distribution of
// RVN or another asset among them.
//
// The node keeps the bookings, the snapshots and the distributions; the desk
// keeps nothing on disk. Its one memory is in the process: a distribution runs
// one at a time, and one whose answer never came (the node may have paid) is
// not sent again until the owner has read the node's status of it.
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

namespace rewards {

// What the reward calls answer when the node's asset index is off.
inline constexpr std::string_view kIndexOff =
    "자산 색인이 꺼져 있어 배당을 쓸 수 없습니다. 「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 노드를 다시 "
    "시작하세요. 이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 켜세요.";
// The readiness advice.
inline constexpr std::string_view kNotReadyWhy = "자산 색인이 꺼져 있습니다";
inline constexpr std::string_view kNotReadyFix =
    "「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 노드를 다시 시작하세요.              이미 다 받아 놓은 "
    "컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 켜세요.";

inline constexpr std::string_view kNeedAsset = "자산 이름이 필요합니다.";
inline constexpr std::string_view kNeedAmount = "나눠 줄 양이 0보다 커야 합니다.";
inline constexpr std::string_view kBusy = "다른 나눠 주기가 아직 끝나지 않았습니다. 끝난 뒤에 다시 하세요.";

// Begins the failure of a distribution whose outcome is unknown, and the
// refusal to send it again before its status has been read; the desk offers
// the status and shows the sentence without the marker.
inline constexpr std::string_view kOutcomeUnknown = "REWARD_UNKNOWN: ";
inline constexpr std::string_view kUnknownAdvice =
    " 나눠 주기가 이루어졌는지 알 수 없습니다. 상태를 확인하기 전에는 같은 나눠 주기를 다시 보내지 않습니다.";
inline constexpr std::string_view kUnknownRepeat =
    "앞서 보낸 같은 나눠 주기가 이루어졌는지 아직 모릅니다. 먼저 상태를 확인하세요.";

// The name as sent to the node: Unicode white space trimmed at both ends, then
// upper-cased by Unicode's rules.
std::string asset_name(std::string_view raw);

// Whether a node answer is its text for a switched-off asset index.
bool says_index_off(const Json& answer);

// One node call of the reward methods: the answer, or the node's failure, or
// kIndexOff in place of the node's index-off text.
rt::Task<Result<Json>> indexed(std::string method, Json params);

// {ready, why, fix}; never fails.
rt::Task<Json> reward_ready();
// {height, suggest, seconds_per_block}
rt::Task<Result<Json>> reward_now();
// {asset, height, now, blocks_away}
rt::Task<Result<Json>> reward_request(std::string asset, std::int64_t height);
// {requests, now}; an empty asset lists the bookings of every asset.
rt::Task<Result<Json>> reward_requests(std::string asset);
// {cancelled}
rt::Task<Result<Json>> reward_cancel(std::string asset, std::int64_t height);
// {asset, height, holders, total_owned, owners}
rt::Task<Result<Json>> reward_snapshot(std::string asset, std::int64_t height);

// One distribution as the owner names it.
struct Distribution {
  std::string asset;
  std::int64_t height = 0;
  std::string pay_with;
  double amount = 0;
  std::vector<std::string> skip;
};

// {asset, pay_with, height, amount, dry, result}. A real one (dry false) opens
// a locked wallet for 60 seconds for itself alone.
rt::Task<Result<Json>> reward_distribute(Distribution d, bool dry, std::optional<std::string> passphrase);
// The node's status of the distribution, unchanged.
rt::Task<Result<Json>> reward_status(Distribution d);

void register_commands(lib::Table& table);

}  // namespace rewards
