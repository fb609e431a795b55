// The talk key's public side beyond posts: the profiles shown beside posts and
// the program's own profile, deletion requests for its own posts, the assets a
// new room may be tied to, and what could be got back if this computer were
// lost.
//
// Nothing is stored here: profiles live on the relays, and the recovery status
// only reads the key files and asks the node.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace talk {

// The refusals of the profile and the deletion request.
inline constexpr std::string_view kNameNeeded = "이름이 필요합니다.";
inline constexpr std::string_view kNameTooLong = "이름이 너무 깁니다. 40자 아래로 줄여 주세요.";
inline constexpr std::string_view kBadPostId = "글 번호가 올바르지 않습니다.";
inline constexpr std::string_view kDeleteAsked =
    "지워 달라고 요청했습니다. 따르는 릴레이에서는 사라지지만, 이미 본 사람의 화면과 따르지 않는 릴레이에는 "
    "남을 수 "
    "있습니다.";

// The longest profile name, in characters after trimming.
inline constexpr std::size_t kProfileNameMax = 40;

// The profile entries {name, about, picture} of the newest kind-0 event of
// each key, keyed by public key in the order the events came. Events whose
// signature does not hold, whose content is no JSON or whose name is blank
// are left out; a name keeps its first 40 characters, about and picture stay
// as written. Pure.
Json profiles_from_events(const std::vector<Json>& events);

// The relays' newest profile of each of the first 50 usable keys.
rt::Task<Result<Json>> talk_profiles(std::vector<std::string> pubkeys);

// Publishes the talk key's profile {name, about, picture}, each trimmed, and
// answers the signed event whatever the relays said.
rt::Task<Result<Json>> talk_profile_set(std::string name, std::string about, std::string picture);

// Publishes a deletion request (kind 5) for the post `id`: {ok, say}.
rt::Task<Result<Json>> talk_delete_request(std::string id);

// The wallet's asset names, sorted by bytes: {ok: true, assets}, or
// {ok: false, why, assets: []} when the node cannot be asked. Never fails.
rt::Task<Result<Json>> talk_my_assets();

// {seed, seed_why, parts}: the six things a lost computer leaves behind and
// whether each can be got back. Blocks while the node is asked for the words;
// never fails, writes nothing and makes no key.
Json recovery_status();

// Registers `talk_profiles`, `talk_profile_set`, `talk_delete_request`,
// `talk_my_assets` and `recovery_status`.
void register_profile_commands(lib::Table& table);

}  // namespace talk
