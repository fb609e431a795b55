// Shop asset names: what the owner may register, how a typed name becomes an
// asset name, and which names in the node's asset lists are shops.
//
// A shop is the root asset "SW.S.<body>"; shops made by older versions carry
// "SHOP.<body>" and are still read everywhere, but never made anew. Whoever
// holds the owner token (the name followed by "!") owns the shop.
//
// Everything here is pure: the node's answers are passed in by the callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace shop {

inline constexpr std::string_view kShopPrefix = "SW.S.";
inline constexpr std::string_view kOldShopPrefix = "SHOP.";

// The problems of a name, in the order shop_name_problems lists them.
inline constexpr std::string_view kNameNotCurrentPrefix =
    "새 가게 이름은 SW.S. 로 시작합니다. 다른 종류 글자(SW.M. 등)나 옛 SHOP. 으로는 만들 수 없어요.";
inline constexpr std::string_view kNameEmptyBody = "가게 이름을 영문으로 적어 주세요.";
inline constexpr std::string_view kNameBadCharacter =
    "가게 이름에는 영문 대문자·숫자·점(.)·밑줄(_)만 쓸 수 있어요.";
inline constexpr std::string_view kNameBadSeparator =
    "점·밑줄을 두 번 이어 쓰거나, 점·밑줄로 시작하거나 끝날 수 없어요.";
inline constexpr std::string_view kNameReservedWord = "RVN·DIRAD·RAVENCOIN 은 가게 이름에 쓸 수 없어요.";
inline constexpr std::string_view kNameTooLong = "전체 이름은 30자를 넘을 수 없어요.";

// The one failure of shops_from_listings (the node's words, not the owner's).
inline constexpr std::string_view kListingNotObject = "listassets did not return an object";

// What the owner typed as a candidate name: trimmed, upper-cased (full
// Unicode), every leading "SW.S."/"SHOP." removed, each character other than
// an ASCII letter, digit or "." made one "_", then "SW.S." in front.
std::string normalize_shop_name(std::string_view typed);

// Every reason `name` cannot be registered, in Korean; empty when it can.
std::vector<std::string> shop_name_problems(std::string_view name);

// A name typed for a look-up: trimmed, upper-cased, given "SW.S." unless it
// already begins with "SW.S." or "SHOP.". Nothing else is replaced.
std::string full_shop_name(std::string_view typed);

// Whether a listed name is a root shop asset: trimmed, at least 6 bytes,
// beginning "SW.S." or "SHOP.", and none of "!#$/~" (so owner tokens,
// sub-assets, unique tokens, qualifiers, restricted assets and channels are out).
bool is_shop_asset(std::string_view name);

// The shops whose owner tokens appear among the keys of the wallet listings
// ("listmyassets" without detail). Listings that are not objects are skipped.
// Names untrimmed, without the "!", sorted by bytes, each once.
std::vector<std::string> owned_shops(const std::vector<Json>& listings);

// The shop rows {asset, ipfs_hash, units, reissuable, block} of the verbose
// chain listings ("listassets"), each listed name once (the first wins),
// sorted by name (stable), cut to `limit` rows when it is 0 or more.
// kListingNotObject when a listing is not an object.
Result<std::vector<Json>> shops_from_listings(const std::vector<Json>& listings, std::int64_t limit);

}  // namespace shop
