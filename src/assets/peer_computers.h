// The owner's other computers. Two computers of the same owner can keep each
// other's asset files: this one reads the other's list of file items from its
// phone server ("/api/pins") and pins them here, each only after this
// computer's own node has confirmed that the named asset points to that very
// file, so the other side's list is never trusted on its own.
//
// Beside that the owner may keep a small record of those computers in
// "peers.json" in the app folder (name, one receive address, a note, when it
// was added). Nothing else in the program reads it. Every change loads, changes
// and saves the whole list under one process-wide lock; a list that cannot be
// read is shown as empty and, before a change writes over it, moved aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

inline constexpr std::string_view kPeersFile = "peers.json";
inline constexpr std::string_view kPeersTemp = "peers.json.tmp";
// A list that cannot be read is renamed to this prefix and the Unix time.
inline constexpr std::string_view kPeersAside = "peers.json.bad-";

inline constexpr std::string_view kSaveFailed = "저장하지 못했습니다: ";
inline constexpr std::string_view kNameNeeded = "이름이 필요합니다 — 강남지점, 매장 계산대처럼요.";
inline constexpr std::string_view kBadAddress =
    "주소가 올바르지 않습니다. 한 글자만 틀려도 자산이 사라집니다.";
inline constexpr std::string_view kOwnAddress =
    "이 지갑의 주소입니다. 다른 컴퓨터의 [받을 주소 만들기]에서 나온 주소를 넣으세요.";
inline constexpr std::string_view kKnownAddress = "이미 등록된 주소입니다.";
inline constexpr std::string_view kBadUrl = "주소는 http:// 나 https:// 로 시작해야 합니다.";
inline constexpr std::string_view kUnreached = "그 컴퓨터에 못 닿았습니다 — ";
inline constexpr std::string_view kUnreadable = "답을 못 읽었습니다 — ";
inline constexpr std::string_view kNothingThere = "그 컴퓨터에는 파일이 붙은 자산이 없습니다.";

// The other computer's whole pins answer, in seconds and bytes. 200 items are
// a few tens of kilobytes; anything far beyond is not an answer to read.
inline constexpr std::int64_t kPeerLimitSecs = 20;
inline constexpr std::size_t kPinsBodyMax = 1u << 20;

// The entries in the order they were added; empty when the file is missing,
// unreadable, not JSON or without a "peers" array. Entries are not checked.
Json load();
// Writes {"peers": list} pretty-printed through "peers.json.tmp"; kSaveFailed
// and the system's words when that fails, the old file then unchanged.
Result<void> save(const Json& list);

// {"peers": list} of a fresh load().
Json peer_list();

// The node's {"valid", "is_mine"} about an address; the program wires the
// wallet's check in. For tests as well.
using AddressCheck = std::function<rt::Task<Result<Json>>(std::string address)>;
void use_address_check(AddressCheck check);

rt::Task<Result<Json>> peer_add(std::string name, std::string address, std::string note,
                                std::int64_t now_unix);
Result<Json> peer_remove(std::string address);

// The wallet's assets (vezav::list_assets unless a test sets another).
using AssetList = std::function<rt::Task<Result<std::vector<vezav::AssetEntry>>>()>;
void use_asset_list(AssetList list);

struct FileItem {
  std::string asset;
  std::string cid;
  bool operator==(const FileItem&) const = default;
};

// Which of the wallet's assets this computer offers to its peers: the files of
// assets it issued and of assets whose file the owner chose to keep. A file
// merely received (anyone may send an asset to any address) is not offered, so
// a stranger's asset cannot make every computer of the owner hold its file.
// Owner tokens, hashes not beginning "Qm" and fingerprints made here are left
// out. Entries' order.
std::vector<FileItem> own_file_items(const std::vector<vezav::AssetEntry>& entries,
                                     const std::set<std::string>& fingerprints,
                                     const asset_keep::Prefs& prefs);

// The items above as [{"asset", "cid"}, ...], or the node's error text.
rt::Task<Result<Json>> my_cids();

// The other computer's base address: `url` trimmed, trailing "/" removed;
// nothing unless it is at least 7 bytes and begins "http://" or "https://".
std::optional<std::string> peer_base(std::string_view url);

// The item texts (asset, U+0001, CID) of a pins answer's "items", in order;
// elements without text "asset" and "cid" are passed over.
std::vector<std::string> item_texts(const Json& answer);

// The pinning of the given item texts: pin_these() unless a test sets another
// (empty puts it back).
using PinThese = std::function<rt::Task<Json>(std::vector<std::string> items)>;
void use_pin_these(PinThese pin);

// Reads the other computer's pins and pins them here: the pin report, the
// empty answer, or one sentence.
rt::Task<Result<Json>> peer_help(std::string url);

// Registers `peer_list`, `peer_add`, `peer_remove` and `peer_help`.
void register_peer_commands(lib::Table& table);

}  // namespace peers
