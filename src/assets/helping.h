// Holding other shops' files: one pass, started by the owner, reads the shop
// assets from the chain and copies the blocks of each stamped file into the
// local IPFS daemon, one block at a time. A block the daemon lacks is taken
// from the shop's own server (addresses only from announcements the shop's
// profile key signed) or from the gateways, proven by its SHA-256 against its
// CID, stored and pinned by itself (not recursively).
//
// Bounds: 200 shop assets a pass, 3 shop addresses a shop, 40 blocks a file,
// 4 MiB a block (counted while reading, from every source and the daemon).
// Nothing of a pass is kept: the daemon's store and pins are the result.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/photo_keep.h"
#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace helping {

inline constexpr std::string_view kNoList = "공개 장부가 목록을 주지 않았습니다.";
inline constexpr std::string_view kNothingNew =
    "새로 받을 것이 없었습니다. 이미 들고 있거나, 지금 아무 데서도 못 구합니다.";
inline constexpr std::string_view kHolding =
    "이 컴퓨터가 그 가게들의 사진과 정보를 대신 들고 있습니다. 가게가 꺼져 있어도 손님이 볼 수 있습니다.";

inline constexpr std::size_t kMaxShops = 200;
inline constexpr std::size_t kMaxShopAddresses = 3;
inline constexpr std::size_t kMaxVisits = 40;
inline constexpr std::size_t kMaxBlockBytes = 4'194'304;
// The profile document read for a shop's key; a larger one is not a profile.
inline constexpr std::size_t kMaxProfileBytes = 1u << 20;

// The gateway bases ("https://host", any trailing "/" ignored), in the order
// they are asked: the maker's, then two public ones. Build settings,
// overridden by SABLEWICK_HELP_GATEWAY_MAKER, SABLEWICK_HELP_GATEWAY_PUBLIC1
// and SABLEWICK_HELP_GATEWAY_PUBLIC2.
std::vector<std::string> gateway_bases();

// The varint at `pos` (at most 10 bytes; the tenth may add only bit 63), or
// nothing when it runs past the end or is too long. `pos` moves past every
// byte read, also for a malformed one.
std::optional<std::uint64_t> varint(std::string_view bytes, std::size_t& pos);

// The SHA-256 digest a version-0 CID names: 46 base58 characters beginning
// "Qm" that decode to 0x12 0x20 and 32 bytes. Nothing for any other text.
std::optional<std::array<std::uint8_t, 32>> cid_digest(std::string_view text);

// Whether the CID is usable and the bytes' SHA-256 is its digest.
bool verify(std::string_view bytes, std::string_view cid);

// The version-0 CIDs of a dag-pb block's links, in link order; a malformed
// block gives the links read before the fault; links of another hash or CID
// version are left out.
std::vector<std::string> child_cids(std::string_view block);

// The raw-block addresses of a CID, in the order they are asked: each shop
// address (trailing "/" removed), then each gateway base; each followed by
// "/ipfs/", the CID and "?format=raw".
std::vector<std::string> places(std::string_view cid, const std::vector<std::string>& shop_addresses);

// What the local daemon said of a block.
struct Local {
  enum class State : std::uint8_t { Missing, Held, Withheld };
  State state = State::Missing;
  std::string bytes;  // for Held
};

// "block/stat" (4 s unless `stat_limit` says otherwise), then for a held
// block "block/get" (8 s, at most 4 MiB).
rt::Task<Local> fetch_local(std::string cid, std::chrono::milliseconds stat_limit = std::chrono::seconds(4));

// How outside sources are reached. Shop addresses go only to public unicast
// addresses of an https host on port 443 (the photo download's rules); the
// resolver and the address judge are the seams tests use.
struct Net {
  upload::PhotoNet shops;
  // How long the walk waits for the daemon to say whether it holds a block.
  // The daemon answers for a block it holds at once and waits out the limit
  // for one it lacks.
  std::chrono::milliseconds stat_limit = std::chrono::seconds(4);
};

// The first body from the sources (in order) of 1 to 4 MiB whose SHA-256
// matches the CID; nothing when none gives one. Gateways (sources under a
// gateway base) are trusted settings, asked without redirects; every other
// source is a shop address, asked under the public-address rules.
rt::Task<std::optional<std::string>> fetch_raw(std::string cid, std::vector<std::string> sources,
                                               Net net = {});

// "block/put" of the bytes as dag-pb (30 s): whether the daemon stored them.
rt::Task<bool> put_block(std::string bytes);

// Walks one file from its stamped CID, depth first, last link first, at most
// 40 blocks: the number of blocks newly stored (and pinned by themselves).
rt::Task<std::int64_t> hold(std::string cid, std::vector<std::string> shop_addresses, Net net = {});

// The addresses a shop announced, from kind-30078 events signed by the key
// its profile document names (read from the local daemon only when it
// already holds it): at most three https texts, newest first. Empty when
// there is no key or the query fails.
rt::Task<std::vector<std::string>> shop_addresses(std::string asset, std::string profile_cid);

// One pass: {"shops", "new_blocks", "no_file", "note"}, or the node's failure
// for the "SHOP.*" listing, or kNoList.
rt::Task<Result<Json>> help_round(Net net = {});

// Registers `help_round`.
void register_commands(lib::Table& table);

}  // namespace helping
