// The outside programs this program runs: finding them (the node "ravend", the
// IPFS daemon "ipfs", the miner "kawpowminer"), starting the node and IPFS,
// their status, and stopping the children.
//
// The node is launched with "-daemon": it detaches, outlives this program and
// is never one of our children; only RPC "stop" ends it. The IPFS daemon is a
// child of ours, recorded under "ipfs" and killed by the stops below.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/core.h"
#include "common/proc.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace services {

// ---------------------------------------------------------------------------
// Locator.

// The path to run for a program name: six fixed install places, then the
// system's `which`, then a copy shipped beside the running executable (copied
// into the app folder's "run" folder, mode 0755, and run from there). Nothing
// when it is found nowhere, or when the name is not a plain file name.
// Blocking: may run `which` and copy a file.
std::optional<std::string> which(std::string_view name);

// The same with the running executable's folder given (nothing: unknown).
std::optional<std::string> which_from(std::string_view name,
                                      const std::optional<std::filesystem::path>& exe_dir);

// The six fixed places the last unsuccessful search for this name looked at
// (the home folder filled in); empty when it was never missed.
std::vector<std::string> looked_at(std::string_view name);

// ---------------------------------------------------------------------------
// Our children.

// Records a child process this program started under a name ("ipfs").
void remember(const std::string& name, pid_t pid);
// The former name of remember().
inline void adopt_child(const std::string& name, pid_t pid) {
  remember(name, pid);
}

// Kills and waits for every child of that name this program started, and forgets
// them. Daemons started by others are left alone; "node" is refused silently.
void stop_ours(const std::string& name);

// Kills and waits for every child, empties the list: {stopped: [names in list order]}.
Json services_stop();

// At the final exit and before an update: while a words restore rescans only the
// IPFS children are stopped, otherwise all. The node keeps running.
void stop_on_exit();

// ---------------------------------------------------------------------------
// The node's own stop.

// Whether nothing holds the node folder's lock and the process of its pid
// file is gone: only then may another node start there, or its files change.
bool node_gone(const std::filesystem::path& dir);

// Asks the node to stop ("stop" over RPC) and waits until it answers no more
// and node_gone holds, at most kNodeStopTries readings 0.5 s apart:
// {stopped: true, was_running}. Fails with kNodeStillOn.
inline constexpr int kNodeStopTries = 120;
inline constexpr std::string_view kNodeStillOn =
    "노드가 1분 안에 꺼지지 않았어요. 잠시 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.";
rt::Task<Result<Json>> node_stop();

// The pause between the readings of node_stop (0.5 s). Tests shorten it.
void set_stop_pause_for_tests(std::chrono::milliseconds pause);

// ---------------------------------------------------------------------------
// Status.

inline constexpr std::string_view kNodeInstallText =
    "레이븐 노드를 설치해 주세요. 애플 실리콘 맥은 공식 배포가 없어 아직 같이 넣지 못합니다.";
inline constexpr std::string_view kIpfsInstallText =
    "IPFS 파일창고가 없습니다. Sablewick Desktop 을 다시 받아 설치하시면 같이 들어옵니다. (직접 깔려면 brew "
    "install ipfs)";

// The IPFS API's port on 127.0.0.1: SABLEWICK_IPFS_API_PORT when it holds a
// port number (1..65535), else 5001.
std::uint16_t ipfs_api_port();

// Whether the IPFS API at 127.0.0.1:ipfs_api_port() answers POST /api/v0/id
// with a 2xx status within the limit (connecting, sending and the answer's
// head together), on a connection of its own. Never fails: false otherwise.
rt::Task<bool> ipfs_answers(std::chrono::milliseconds limit);

// {node: {running, installed, path, ours, install, looked}, ipfs: {running,
// installed, path, ours, install}}. Never fails. The IPFS API is probed at
// 127.0.0.1, port SABLEWICK_IPFS_API_PORT (default 5001), for at most 4 s.
rt::Task<Json> services_status();

// ---------------------------------------------------------------------------
// Node maintenance markers: files holding "1" in the app folder through which
// other parts steer the next node start. Only their existence counts; failing
// to delete one is not reported, and `set` says why it failed to a caller that
// must tell the owner (most callers ignore it).
namespace marker {
inline constexpr std::string_view kReindexArmed = "reindex-armed";
inline constexpr std::string_view kReindexedAssetIndex = "reindexed-assetindex";
inline constexpr std::string_view kReindexedAddressIndex = "reindexed-addressindex";
inline constexpr std::string_view kReindexAgentHeld = "reindex-agent-held";
// A start launched the index rebuild: the next starts leave it to the node,
// which carries on by itself, until the reindex check sees it finished.
inline constexpr std::string_view kReindexLaunched = "reindex-launched";
inline constexpr std::string_view kChainstateHeal = "chainstate-heal";
inline constexpr std::string_view kWordsReindex = "words-reindex";
inline constexpr std::string_view kAutostartAsked = "autostart-asked";
inline constexpr std::string_view kUpnpDefaultAsked = "upnp-default-asked";

bool exists(std::string_view name);
Result<void> set(std::string_view name);
void clear(std::string_view name);
}  // namespace marker

// ---------------------------------------------------------------------------
// Start.

inline constexpr std::string_view kNodeWhat = "노드";
inline constexpr std::string_view kIpfsWhat = "IPFS";
inline constexpr std::string_view kAlreadyOn = "이미 켜져 있습니다";
inline constexpr std::string_view kNodeNotInstalled = "설치되어 있지 않습니다";
inline constexpr std::string_view kIpfsNotInstalled = "설치되어 있지 않습니다 — brew install ipfs";
inline constexpr std::string_view kAlreadyRunning =
    "레이븐 코어가 이미 켜져 있습니다. 같은 지갑은 한 프로그램만 쓸 수 있습니다. 코어를 끄고 다시 눌러 "
    "주세요. "
    "돈은 그대로입니다.";
inline constexpr std::string_view kCatchingUpNote =
    "따라잡는 중입니다. 처음이면 며칠 걸릴 수 있습니다 — 남은 시간은 「이 컴퓨터 → RVN 노드」에서 보입니다";
inline constexpr std::string_view kReindexNote =
    "자산 색인을 만드느라 처음부터 다시 훑습니다 — 몇 시간 걸립니다. 그동안 주문 확인이 멈춥니다.";

// The owner's sentence for the node launcher's error text.
std::string node_why(std::string_view launcher_text);

// node_why for a launcher that ran: what it wrote to standard error, else to
// standard output.
std::string launcher_why(const proc::Output& ran);

// The "already running" sentence when the log text shows that another node
// holds the data folder, else nothing.
std::optional<std::string> lock_line(std::string_view log_text);

// At most `limit` bytes (64 KiB unless given) of the file from that byte offset,
// invalid UTF-8 replaced; nothing when the file cannot be opened or read, or the
// offset lies past its end.
inline constexpr std::size_t kTailLimit = 65'536;
std::optional<std::string> tail_since(const std::filesystem::path& file, std::uint64_t offset,
                                      std::size_t limit = kTailLimit);

// Whether the node folder's "blocks/blk00000.dat" is a regular file under 1 000 000 bytes.
bool chain_is_empty(const std::filesystem::path& node_dir);

// Starts the node (always attempted) and, when wanted, IPFS, each unless it
// already answers: {started: [...], skipped: [{what, why}]}. Never fails.
rt::Task<Json> start_parts(bool ipfs);

// The start command: IPFS too unless `only`, trimmed, is "node".
rt::Task<Json> services_start(std::optional<std::string> only);

// The pause after the node launcher before its log is read (2.5 s). Tests shorten it.
void set_launch_wait_for_tests(std::chrono::milliseconds wait);

// Registers services_status, services_stop, services_start and node_stop
// (open_shop.h registers open_shop).
void register_commands(lib::Table& table);

}  // namespace services
