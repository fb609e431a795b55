// Keeping the files of the wallet's own assets pinned on this computer's IPFS
// daemon. A file is pinned only when the chain says that the named asset
// points to exactly that CID, the owner has not decided to skip it, and its
// root block can be found; files not found are remembered in the recent-miss
// memory and left alone for six hours. The phone server's start begins a
// background run of the same (first after 90 s, then 1,800 s after each run).
// Nothing here is stored on disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_keep.h"
#include "common/core.h"
#include "node/vezav.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace peers {

// Between the callers and pin_these() an item travels as one text: the asset
// name, this separator, then the CID.
inline constexpr char kItemSeparator = '\x01';
// At most this many item texts are looked at in one call.
inline constexpr std::size_t kMaxItems = 200;
// The root probe's limit for each file, in seconds.
inline constexpr std::uint32_t kPinProbeSecs = 20;

inline constexpr std::string_view kPinNote =
    "공개 장부가 가리키는 것만 받았습니다. 이 컴퓨터가 계속 갖고 있으니, 발행한 컴퓨터가 꺼져 있어도 손님 "
    "화면에서 "
    "열립니다.";
inline constexpr std::string_view kHeldBackNote =
    "받은 자산의 파일은 자산 화면에서 「보관」을 눌러야 이 컴퓨터가 붙잡아요. 내가 만든 자산은 자동으로 "
    "보관돼요.";

// The background run's first wait and the wait after each run.
inline constexpr std::chrono::seconds kFirstAutoPin{90};
inline constexpr std::chrono::seconds kBetweenAutoPins{1'800};

struct PinItem {
  std::string asset;
  std::string cid;
  bool operator==(const PinItem&) const = default;
};

// The item's text: name, separator, CID.
std::string item_text(const PinItem& item);

// The wallet's pin items in the entries' order: owner tokens, entries without
// a hash beginning "Qm" and hashes that are fingerprints made here left out.
std::vector<PinItem> file_cids(const std::vector<vezav::AssetEntry>& entries,
                               const std::set<std::string>& fingerprints);

struct PolicySplit {
  std::vector<PinItem> to_pin;  // in input order
  std::size_t held_back = 0;
};

// Which items the owner's keep state hands on to pinning: nothing from a
// damaged or not yet migrated keep file; otherwise a keep decision pins, a
// skip holds back, and without a decision only the wallet's own issue (with
// auto_mine on) is pinned. A name missing from `mine` counts as received.
PolicySplit split_by_policy(const std::vector<PinItem>& items, const std::map<std::string, bool>& mine,
                            const asset_keep::Prefs& prefs);

// Pins the items one after another as told above and answers the pin report
// {pinned, failed, no_file, fingerprints, declined, note}. Never fails.
rt::Task<Json> pin_these(std::vector<std::string> items);

// Chooses the wallet's own files and pins them: the pin report with
// "held_back" appended, or the node's error text when the wallet's assets
// cannot be read.
rt::Task<Result<Json>> pin_my_assets();

// The background run: waits kFirstAutoPin, then runs and waits
// kBetweenAutoPins after each run has ended, while `wait` answers true. Each
// run's answer is dropped.
using AutoPinWait = std::function<rt::Task<bool>(std::chrono::seconds)>;
using AutoPinRun = std::function<rt::Task<void>()>;
rt::Task<void> auto_pin_loop(AutoPinWait wait, AutoPinRun run);

// Starts the background run once per process (later calls do nothing).
void start_auto_pin();
// Where start_auto_pin() hands its loop; empty spawns it on the runtime. For tests.
void set_auto_pin_starter(std::function<void(rt::Task<void>)> starter);

// The daemon's pin step pin_these() uses; empty puts ipfs::pin_add back. For tests.
using PinStep = std::function<rt::Task<Result<bool>>(std::string cid)>;
void use_pin_step(PinStep step);

// Registers `pin_my_assets`.
void register_pin_commands(lib::Table& table);

}  // namespace peers
