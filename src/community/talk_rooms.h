// Talk rooms on the relays: the event kinds and tag forms every talk feature
// writes and reads, the room list built from relay events, the room's asset
// tie and the wallet's hold of it, room information, and the room-making and
// reading commands.
//
// Nothing is kept between calls: the relays are the store, every call asks
// them again. Events are signed with the talk key (talk::key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace talk {

// The kinds of the talk events.
inline constexpr std::int64_t kProfileKind = 0;    // the talk profile
inline constexpr std::int64_t kNoteKind = 1;       // a note outside any room
inline constexpr std::int64_t kDeletionKind = 5;   // a request to delete an own post
inline constexpr std::int64_t kRoomKind = 40;      // a room
inline constexpr std::int64_t kRoomInfoKind = 41;  // a room's new name and description
inline constexpr std::int64_t kPostKind = 42;      // a post in a room

// The value of the topic tag every room, room information, post and note carries.
inline constexpr std::string_view kTopic = "ravencoin";

// The name shown for a room whose content gives none.
inline constexpr std::string_view kUnnamedRoom = "이름 없는 방";

// Room information newer than the clock by more than this many seconds is ignored.
inline constexpr std::int64_t kInfoAheadMax = 600;

// The bounds of a shown or published room name and description, in characters.
inline constexpr std::size_t kRoomNameMax = 40;
inline constexpr std::size_t kRoomAboutMax = 80;

// The tag forms, each a JSON array of strings.
Json topic_tag();                             // ["t", "ravencoin"]
Json asset_tag(std::string_view asset);       // ["asset", asset]
Json root_tag(std::string_view room_id);      // ["e", room id, "", "root"]
Json reply_tag(std::string_view post_id);     // ["e", answered id, "", "reply"]
Json author_tag(std::string_view pubkey);     // ["p", author's key]
Json deletion_tag(std::string_view post_id);  // ["e", id to delete]

// The tags of a reply, in order: the reply tag of `reply_to`; the root tag of
// `room` when a room is given and differs from `reply_to`; the topic tag; the
// author tag when `reply_pub` is given (even empty). Pure.
Json reply_tags(const std::optional<std::string>& room, std::string_view reply_to,
                const std::optional<std::string>& reply_pub);

// Whether a code point may not stand in a room name or description: C0 and C1
// controls, U+061C, U+200B, U+200E, U+200F, U+2028..U+202E, U+2066..U+2069, U+FEFF.
bool bad_meta_char(char32_t c);

// Whether the UTF-8 text holds a character that bad_meta_char refuses.
bool has_bad_meta_char(std::string_view text);

// The text with every character that bad_meta_char refuses removed.
std::string shown_meta_text(std::string_view text);

// The text without Unicode white space at either end.
std::string trim_space(std::string_view text);

// The number of Unicode scalar values in a UTF-8 text.
std::size_t char_count(std::string_view text);

// The room's creator: the event's "pubkey" when its kind is the integer 40
// and relay::verify accepts it; else nothing.
std::optional<std::string> room_creator(const Json& event);

// The room's asset: the first ["asset", X] tag with X a string, else the
// content object's "asset" string, else the empty string.
std::string room_asset_of(const Json& event, const Json& content);

// Whether some tag is ["e", room_id, ...].
bool points_at_room(const Json& event, std::string_view room_id);

// Whether `event` is valid room information for the room at Unix time `now`:
// integer created_at at most now + 600, kind 41, pubkey equal to `creator`,
// an "e" tag naming the room, a JSON object as content, and a valid signature.
bool latest_room_meta_at(const Json& event, std::string_view room_id, std::string_view creator,
                         std::int64_t now);

// The room entries {id, name, about, asset, created_at, pubkey, meta_at} for
// the room events, in their order, once per id, each with its newest valid
// room information from `infos` applied. Room events whose signature does not
// hold are left out. A JSON array.
Json rooms_from_events(std::vector<Json> rooms, const std::vector<Json>& infos);

// The same at Unix time `now` (tests).
Json rooms_from_events_at(std::vector<Json> rooms, const std::vector<Json>& infos, std::int64_t now);

// Every relay's 50 newest room events, merged, newest first.
rt::Task<Result<std::vector<Json>>> room_events();

// The room list: rooms and room information asked together, then
// rooms_from_events. A JSON array, newest room first.
rt::Task<Result<Json>> talk_rooms();

// The asset the room is tied to; nothing for an open room, a room not found
// among the rooms the relays give, or relays out of reach.
rt::Task<std::optional<std::string>> room_asset(std::string room_id);

// Whether the wallet holds some of `asset` ("listmyassets"), or the node's sentence.
rt::Task<Result<bool>> hold_state(std::string asset);

// The posts of a room as shown: events without a string id and repeated ids
// dropped (the first kept), then newest first by created_at (0 when it is not
// a signed 64-bit integer), stable.
std::vector<Json> posts_newest_first(std::vector<Json> events);

// Replies oldest first by the same key, stable.
void replies_oldest_first(std::vector<Json>& events);

// The trimmed (name, about) of room information, or the Korean refusal.
Result<std::pair<std::string, std::string>> clean_room_meta(std::string_view name, std::string_view about);

// The parts room information publishing is made of.
using KeySource = std::function<Result<identity::Key>()>;
using RoomQuery = std::function<rt::Task<Result<Json>>(std::string pubkey_hex)>;
using Publisher = std::function<rt::Task<Result<Json>>(Json event)>;

// Publishes new room information for a room the key made:
// {event, sent, name, about, public_ok, public_total, local_ok}.
rt::Task<Result<Json>> room_meta_set_with(std::string room, std::string name, std::string about,
                                          std::int64_t created_at, KeySource key_source, RoomQuery room_query,
                                          Publisher publisher);

// The command bodies.
rt::Task<Result<Json>> talk_make_room(std::string name, std::string about, std::optional<std::string> asset);
rt::Task<Result<Json>> talk_read(std::optional<std::string> room, std::optional<std::int64_t> limit);
rt::Task<Result<Json>> talk_replies(std::vector<std::string> ids);
rt::Task<Result<Json>> talk_room_meta_set(std::string room, std::string name, std::string about);

// Registers talk_make_room, talk_rooms, talk_read, talk_replies and talk_room_meta_set.
void register_room_commands(lib::Table& table);

}  // namespace talk
