// The fan club: the owner's desk for the people who hold one of the shop's
// assets. Its rooms are ordinary talk rooms whose creator tied them to an
// asset name; this module lists the wallet's assets with their rooms, counts
// an asset's holding addresses through the node and sends one announcement
// into every room of the chosen assets at once.
//
// Nothing is stored: every call reads the relays, the node and the talk key
// afresh. Every answer carries limits(), the cautions the desk shows first.
// The holding addresses themselves are never returned: one address is its
// holder's whole transaction history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace fanclub {

// One announcement reaches at most this many rooms; the rest are reported
// and go out when the owner sends again.
inline constexpr std::size_t kMaxRooms = 20;
inline constexpr std::size_t kMaxAssetChars = 80;
inline constexpr std::size_t kMaxLinkChars = 500;
inline constexpr std::size_t kMaxBodyChars = 8000;

inline constexpr std::string_view kEmptyAsset = "자산 이름이 비어 있습니다.";
inline constexpr std::string_view kNoText = "보낼 내용이 없습니다.";
inline constexpr std::string_view kNoAsset = "어느 자산의 방에 보낼지 골라 주세요.";
inline constexpr std::string_view kUnnamedRoom = "이름 없는 방";
inline constexpr std::string_view kIndexOff =
    "자산 색인이 꺼져 있어 몇 분이 가졌는지 셀 수 없습니다. 「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 "
    "노드를 "
    "다시 시작하세요. 이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 켜세요.";

// The asset name trimmed (Unicode white space) and upper-cased (Unicode's
// full rules): 1 to 80 characters of A-Z, 0-9 and . _ ! / # ~ ^, so root,
// sub, unique and owner-token names all pass; or the refusal sentence.
Result<std::string> norm_asset(std::string_view text);

// The link trimmed, its letters as written: empty for no link, else at most
// 500 characters, no white space or control character, beginning with
// "http://" or "https://" in any case; or the refusal sentence.
Result<std::string> check_link(std::string_view text);

// The trimmed text, with the link (used as passed) on its own last line when
// there is one.
std::string announce_body(std::string_view text, std::string_view link);

// The four fixed cautions {no_expiry, read_is_open, other_apps, room_claim}.
Json limits();

// The overview sentence for `assets` assets of which `with_room` have a room.
std::string rooms_say(std::uint64_t assets, std::uint64_t with_room);

// One group per held asset, names sorted by their bytes and without repeats:
// {asset, i_issued, rooms, room_count, need_room}. `names` are the keys of
// the wallet's asset list (owner tokens "NAME!" mark NAME as issued here and
// are not listed); `rooms` the room records of the talk room list, matched by
// the asset name their creator wrote, newest first within a group.
Json groups(const std::vector<std::string>& names, const Json& rooms);

// The answer when an asset's holders cannot be counted: {asset, holders null,
// counted false, say, why, ok_without, limits}. `reason` opens "why"; the
// node's progress through the chain follows when it says. Never fails.
rt::Task<Json> soft_count(std::string asset, std::string reason);

// The talk operations an announcement and the room overview use. The program
// uses the talk module's own; tests put in their own list and posts.
struct Talk {
  std::function<rt::Task<Result<Json>>()> rooms;  // the room records
  std::function<Result<Json>()> me;               // the talk identity {pubkey, …}
  // A post of `body` into the room with this id: {event, sent}.
  std::function<rt::Task<Result<Json>>(std::string body, std::string room)> post;
};
Talk talk_of_program();

// Posts the text (with the link on its own last line) into every room tied
// to each named asset, at most kMaxRooms at once, all together, and reports
// room by room: {sent, failed, sent_count, failed_count, say, caveat, limits}.
// Only rooms of the verified room list are used, and rooms this program's talk
// key made come first, so that a stranger's rooms under the same asset name
// never crowd the owner's own out of an announcement. A refusal before
// anything is sent is one sentence.
rt::Task<Result<Json>> fan_announce(std::vector<std::string> assets, std::string text,
                                    std::optional<std::string> link, const Talk& talk);
rt::Task<Result<Json>> fan_announce(std::vector<std::string> assets, std::string text,
                                    std::optional<std::string> link);

// The wallet's assets with their rooms: {ok, groups, with_room, assets_why,
// rooms_why, say, limits}. Either read may fail; that is said inside.
rt::Task<Json> fan_rooms(const Talk& talk);
rt::Task<Json> fan_rooms();

// The number of holding addresses in the node's answer to
// "listaddressesbyasset": a whole number as it is, a fraction's whole part
// (capped at the largest signed 64-bit value), an object's number of keys;
// none for anything else, a negative number included.
std::optional<std::int64_t> holder_count(const Json& answer);

// How many addresses hold the asset: {asset, holders, say, caveat, privacy,
// limits}, or the soft answer when the node cannot count; refuses a bad name
// and a node whose asset index is off.
rt::Task<Result<Json>> fan_holders(std::string asset);

// Registers `fan_rooms`, `fan_holders` and `fan_announce`.
void register_commands(lib::Table& table);

}  // namespace fanclub
