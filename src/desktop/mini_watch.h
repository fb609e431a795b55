// The wallet watcher: every 15 seconds while watching is wanted it lists the
// wallet's changes since the last known block, feeds the deposit tracker and
// the health record, checks keep-awake, queues the events, and then hands over
// to the mini window's delivery, the tray and standby refresh and the mini
// window's snapshot. It never moves coins and never unlocks the wallet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/core.h"
#include "desktop/mini_snapshot.h"
#include "shell/rt.h"

namespace mini_watch {

inline constexpr std::chrono::seconds kPeriod{15};

// The gateway's refusal while a wallet restore rescans the chain; compared
// exactly.
inline constexpr std::string_view kRestoreRefusal =
    "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.";

// What a cycle reaches outside itself. `defaults()` wires the mini window, the
// node gateway, keep-awake and the display refresh; tests swap single parts
// (a fixed clock, a feed of their own, counting hand-overs).
struct Seams {
  std::function<bool()> watch_wanted;
  std::function<std::int64_t()> need;  // the mini setting, 1..12
  std::function<std::int64_t()> now;   // Unix seconds, 0 before 1970
  std::function<rt::Task<Result<Json>>(std::string, Json)> rpc;
  std::function<rt::Task<Result<Json>>()> lock_state;  // {encrypted, unlocked, unlocked_until}
  std::function<Json()> awake;                          // {holding, mode, why, note}
  // Runs `fn` with the feed under its lock; never held across a node call.
  std::function<void(const std::function<void(mini_feed::Feed&)>&)> with_feed;
  // After each cycle: deliver, refresh the tray and standby, send the mini
  // window its snapshot while visible.
  std::function<void()> after_cycle;
  // The wait between cycles.
  std::function<rt::Task<void>(std::chrono::milliseconds)> sleep;
};

Seams defaults();

// Starts the loop as a task and returns at once; the first cycle runs at once,
// then one every kPeriod. Once per process (`mini::setup`).
void start();
// The same with other seams (tests).
void start(Seams seams);

// One cycle with the cycle counter (the number of earlier watched cycles);
// answers whether watching was wanted, i.e. whether the counter moves on.
rt::Task<bool> tick(const Seams& seams, std::uint64_t cycle);

// The wallet's changes: "listsinceblock" from `since`, or from 1600 blocks
// below the tip when there is no anchor yet; the answer or an error text.
rt::Task<Result<Json>> wallet_rows(const Seams& seams, std::optional<std::string> since, std::int64_t need);

}  // namespace mini_watch
