// Checking an asset, and a file the owner dropped, against the chain with the
// owner's own node only: whether the asset exists and what it is, who holds
// its owner token and the asset, whether this computer holds the file whose
// address is stamped in it, and whether a dropped file is that file (by its
// fingerprint, or by the address the local IPFS daemon would give it).
//
// Nothing here stores anything, on this computer or on the daemon. Node
// trouble is never a failure of the asset check: it becomes the verdict.
#pragma once

#include <chrono>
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

namespace asset_verify {

inline constexpr std::string_view kBadName = "자산 이름이 올바르지 않습니다.";
inline constexpr std::string_view kNotDropped = "이 파일은 창에 떨어뜨린 것이 아닙니다.";
inline constexpr std::string_view kRecordUnreadable = "내 노드에서 이 자산의 파일 주소를 읽지 못했어요.";
inline constexpr std::string_view kNoFileAddress =
    "이 자산에는 파일 주소가 새겨져 있지 않아서 대조할 수 없어요.";

inline constexpr std::size_t kNameMaxBytes = 64;
inline constexpr std::size_t kSampleSize = 3;
// Texts longer than this many bytes are shortened to kShortKeep characters at each end.
inline constexpr std::size_t kShortOver = 12;
inline constexpr std::size_t kShortKeep = 4;
// Only files up to this size are compared by the daemon's address, read whole.
inline constexpr std::uint64_t kIpfsMaxBytes = 67'108'864;
inline constexpr auto kIpfsLimit = std::chrono::seconds(120);
// The daemon computes the address only: nothing is stored, nothing pinned.
inline constexpr std::string_view kOnlyHashQuery = "only-hash=true&pin=false&cid-version=0&quieter=true";

// The name with Unicode white space removed at both ends.
std::string trim_name(std::string_view name);

// Whether the name, trimmed, is 1 to 64 bytes of UTF-8 without Unicode white
// space or control characters. No other rule of asset names is applied: a
// name that breaks them is simply not found on the chain.
bool valid_name(std::string_view name);

// The verdict: "found", "not_found" or "unknown", with "node_down",
// "syncing" or "error" for "unknown".
struct Verdict {
  std::string status;
  std::optional<std::string> reason;
};
// From the trimmed name and the answers (or failures) of "getblockchaininfo"
// and "getassetdata". "not_found" only from a node that has caught up.
Verdict classify(const std::string& name, const Result<Json>& chain, const Result<Json>& asset);

// What one "listaddressesbyasset" answer tells: "on", "off" or "unknown",
// the number of addresses when the node gave one, and the addresses when it
// listed them (in the node's order).
struct IndexState {
  std::string state;
  std::optional<std::uint64_t> count;
  std::optional<std::vector<std::string>> addresses;
};
IndexState read_index(const Result<Json>& answer);

// The asset's owner token: the text before the last "~" or "#" followed by
// "!", else the name without its trailing "!"s followed by "!".
std::string owner_token_for(std::string_view name);

// A text longer than 12 bytes as its first 4 characters, "…" and its last 4;
// a shorter one whole.
std::string shorten(std::string_view text);

// The version-0 address the local daemon gives the file's bytes (an add with
// only-hash, within kIpfsLimit), or nothing: the file unreadable or larger
// than kIpfsMaxBytes, the daemon off, refusing or answering without "Hash".
rt::Task<std::optional<std::string>> ipfs_style_cid(std::string path);

// The check answer {"name", "status", "reason", "height", "caught_up", "at"
// [, the asset's details when found]}, or kBadName.
rt::Task<Result<Json>> asset_verify(std::string name);

// The file-check answer {"name", "file_name", "size", "match_kind",
// "ipfs_checked", "ipfs_too_big"}, or kBadName, kNotDropped,
// kRecordUnreadable, kNoFileAddress, or the fingerprint's failure.
rt::Task<Result<Json>> asset_verify_file(std::string name, std::string path);

// Registers `asset_verify` and `asset_verify_file`.
void register_commands(lib::Table& table);

}  // namespace asset_verify
