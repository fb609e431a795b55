// Putting an issued asset up for sale on the maker's listing service: one
// HTTPS POST of the asset, its kind, the title, the price and the address
// that receives the payment, signed by the listing key.
//
// The listing key is a secret: it is kept in the desktop's keyring (nowhere
// else, never in a file of ours), never answered to the page and never put
// in a sentence. A key the service says is wrong ("열쇠" in its error) is
// removed, so the owner is asked for it again. When no keyring answers, a
// newly typed key serves that one post and is not kept.
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace listing {

inline constexpr std::string_view kSchemaName = "kr.sablewick.listing-key";
inline constexpr std::string_view kPath = "/api/rvn/listing";
inline constexpr std::string_view kTokenHeader = "x-rvn-listing-token";

inline constexpr std::string_view kFailed = "올리지 못했습니다 — ";
inline constexpr std::string_view kNoPrice = "값을 넣어 주세요. 값 없는 물건은 상점에 못 세웁니다.";
inline constexpr std::string_view kNoTitle = "보여줄 이름을 넣어 주세요.";
inline constexpr std::string_view kLongTitle = "보여줄 이름은 60자까지입니다.";
inline constexpr std::string_view kBadListing = "올릴 자산과 받을 주소, 종류를 확인해 주세요.";
inline constexpr std::string_view kNoKey = "상점 진열 열쇠가 없습니다. 열쇠를 넣어 주세요.";
inline constexpr std::string_view kNotHttps =
    "상점 진열 서비스 주소가 https:// 로 시작하지 않아 보내지 않았습니다.";
inline constexpr std::string_view kKeyWord = "열쇠";

inline constexpr std::size_t kMaxTitle = 60;  // characters

struct Listing {
  std::string asset;
  std::string kind;  // "game", "song", "book", "ticket" or "other"
  std::string title;
  double rvn = 0;
  std::string pay_to;
  std::string by;
};

// The service's base address: SABLEWICK_LISTING_BASE in the environment, or
// the build's setting.
std::string service_base();

// Whether a listing key is kept; the key itself never leaves this module.
rt::Task<bool> key_stored();

// Checks the listing, keeps `key` first when one is given (not empty), and
// posts it with the kept key. Answers {"ok": true}, or kFailed followed by
// the service's "error", "노드 <status>", or why no answer came.
rt::Task<Result<Json>> post(Listing listing, std::string key);

// Removes the kept key (tests, and a key the service refused).
void forget_key();

// Registers "listing_key_state" {} and "listing_post" {asset, kind, title,
// rvn, payTo, by, key}.
void register_commands(lib::Table& table);

}  // namespace listing
