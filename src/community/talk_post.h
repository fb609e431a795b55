// Posting in the public talk rooms: text posts and photo posts, signed with
// the talk key and sent to every relay target at once.
//
// A post inside a room is a kind-42 event tied to the room's creation event; a
// post without a room is a kind-1 note. A room tied to an asset takes posts
// only from a wallet that holds some of it; a node that cannot be asked does
// not stop a post.
#pragma once

#include <optional>
#include <string>

#include "common/core.h"
#include "community/talk_rooms.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace talk {

// Publishes `text` (trimmed) into `room`, or as a note without one; a reply
// names the event answered and its author. Answers {"event", "sent"}: the
// signed event and the publish answer unchanged.
rt::Task<Result<Json>> talk_post(std::string text, std::optional<std::string> room,
                                 std::optional<std::string> reply_to, std::optional<std::string> reply_pub);

// The wallet-holding check the posts ask, talk::hold_state, comes with the
// room side (community/talk_rooms.h).

}  // namespace talk
