// The artist's own Nostr identity: a key derived from the wallet's recovery
// words (so the same words give the same identity anywhere), its public
// profile (kind 0) on the relays, and whether a chain asset's metadata names it.
//
// Nothing is stored: every command derives the key afresh from the words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace artist {

inline constexpr std::string_view kNameLong = "이름이 너무 깁니다. 40자 아래로 줄여 주세요.";
inline constexpr std::string_view kAboutLong = "소개가 너무 깁니다. 300자 아래로 줄여 주세요.";
inline constexpr std::string_view kWebsiteLong = "링크가 너무 깁니다.";
inline constexpr std::string_view kWebsiteSpace =
    "링크에 띄어쓰기나 줄바꿈이 들어 있습니다. 주소만 붙여넣어 주세요.";
inline constexpr std::string_view kWebsiteScheme = "링크는 https:// 로 시작해야 합니다.";
inline constexpr std::string_view kPictureLong = "사진 주소가 너무 깁니다.";
inline constexpr std::string_view kPictureSpace = "사진 주소에 띄어쓰기가 들어 있습니다.";
inline constexpr std::string_view kPictureScheme = "사진 주소는 https:// 로 시작해야 합니다.";

inline constexpr std::string_view kNoProfile = "이 자산에는 아직 프로필이 안 붙어 있습니다.";
inline constexpr std::string_view kNoKey = "공개 장부 프로필에 열쇠가 안 적혀 있습니다.";
inline constexpr std::string_view kOtherKey =
    "공개 장부가 가리키는 열쇠와 이 컴퓨터의 열쇠가 다릅니다. 12단어가 같은지 확인해 주세요.";
inline constexpr std::string_view kUnread = "프로필을 못 읽었습니다 — ";
inline constexpr std::string_view kNotJson = "프로필이 JSON 이 아닙니다 — ";

// The profile content {"name","about","picture","website"} as compact JSON, or
// the sentence of the first rule broken (checked: name, about, website, picture).
Result<std::string> profile_body(std::string_view name, std::string_view about, std::string_view picture,
                                 std::string_view website);

// Unix time in whole seconds; 0 before 1970.
std::int64_t now();

// The artist key's x-only public key as 64 lower-case hex digits.
Result<std::string> pubkey_of(const identity::Key& key);

// The commands' work for a key already derived, so tests can give one.
// Publishes the profile signed at `created_at`: {"event", "ok", "failed"}.
rt::Task<Result<Json>> profile_set_with(identity::Key key, std::string name, std::string about,
                                        std::string picture, std::string website, std::int64_t created_at);
// The newest profile by this key that the relays hold and that is signed by it.
rt::Task<Result<Json>> profile_get_with(identity::Key key);
// Whether the asset's metadata names this key: {"ok", "mine", "chain", "why"}.
rt::Task<Result<Json>> check_with(identity::Key key, std::string asset);
// The same from the node's "getassetdata" answer on: reads the metadata the
// answer's "ipfs_hash" names from the local gateway and compares its key.
rt::Task<Result<Json>> check_asset_data(std::string mine, Json asset_data);

// `artist_profile_set`, `artist_profile_get`, `artist_check`, `artist_pubkey`.
void register_commands(lib::Table& table);

}  // namespace artist
