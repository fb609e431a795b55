// Posting in the public talk rooms: text posts, and the checks and names that
// photo posts share with them.
//
// A post inside a room is a kind-42 event tied to the room's creation event; a
// post without a room is a kind-1 note. Both are signed with the talk key and
// sent to every relay target at once. A room tied to an asset takes posts only
// from a wallet that holds some of it; a node that cannot be asked does not
// stop a post, and neither does a room the relays cannot find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "community/talk_rooms.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace talk {

// The refusals of the text post.
inline constexpr std::string_view kNothingToPost = "쓸 내용이 없습니다.";
inline constexpr std::string_view kPostTooLong = "글이 너무 깁니다. 8,000자 아래로 줄여 주세요.";

// The longest text post, in characters (code points) after trimming.
inline constexpr std::size_t kPostMax = 8000;

// "이 방은 {asset} 을(를) 가진 분들의 방입니다. 아직 갖고 계시지 않습니다."
std::string not_held_text(std::string_view asset);

// The room's tie to an asset, as both posts check it: the refusal when the
// room is tied to an asset the wallet does not hold; nothing to say when it
// holds some, when the room names no asset or cannot be found, and when the
// node cannot be asked.
rt::Task<Result<void>> check_room_hold(std::optional<std::string> room);

// The tags of a post before anything a photo adds: the reply tags when a reply
// target is given; else the root and topic tags in a room, the topic tag alone
// outside one. A reply author without a reply target is ignored.
Json post_tags(const std::optional<std::string>& room, const std::optional<std::string>& reply_to,
               const std::optional<std::string>& reply_pub);

// Publishes `text` (trimmed) into `room`, or as a note without one; a reply
// names the event answered and its author. Answers {"event", "sent"}: the
// signed event and the publish answer unchanged. A post that no relay took is
// answered all the same, with every relay under "failed".
rt::Task<Result<Json>> talk_post(std::string text, std::optional<std::string> room,
                                 std::optional<std::string> reply_to, std::optional<std::string> reply_pub);

// Signs with the talk key (asked off the calling thread: making it may wait for
// the node) and publishes a copy: {"event", "sent"}, or the first sentence of
// the key, the signing or the publishing.
rt::Task<Result<Json>> sign_and_publish(std::int64_t kind, Json tags, std::string content,
                                        std::int64_t created_at);

// Registers `talk_post`.
void register_post_commands(lib::Table& table);

}  // namespace talk
