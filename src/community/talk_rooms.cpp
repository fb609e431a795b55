/*
 * Creates chat rooms, changes their name and description, and reads rooms, posts and replies back
 * from relay events. Event JSON may have any shape, so small readers give null or a default where
 * a field is missing or of another type, and signatures are checked before an event is shown or
 * acted on. A room's id and asset come from its creation event, while its name and about can be
 * replaced by a later event signed with the same key. The tags built when writing are the ones the
 * queries and filters look for when reading, so the two sides must change together.
 */
#include "community/talk_rooms.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <glib.h>

#include "common/hex.h"
#include "common/json_in.h"
#include "common/text.h"
#include "community/talk.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shopkey.h"
#include "wallet/nostr_query.h"
#include "wallet/nostrpub.h"
#include "wallet/relay.h"

namespace talk {

namespace {

constexpr std::string_view kNoRoomName = "방 이름이 필요합니다.";
constexpr std::string_view kNoInfoName = "방 이름이 필요합니다. 빈 이름으로는 바꿀 수 없습니다.";
constexpr std::string_view kBadNameChar =
    "방 이름에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.";
constexpr std::string_view kBadAboutChar =
    "한 줄 설명에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.";
constexpr std::string_view kBadRoomId = "방 번호가 올바르지 않습니다.";
constexpr std::string_view kRoomUnchecked =
    "릴레이에서 이 방을 확인하지 못했습니다. 잠시 뒤 다시 해 주세요: ";
constexpr std::string_view kNotCreator =
    "이 방을 만든 열쇠로 확인되지 않았습니다. 방 이름·설명은 방을 만든 사람만 바꿀 수 있습니다. "
    "(방을 방금 만들었다면 릴레이에 닿을 때까지 잠시 뒤 다시 해 주세요.)";

constexpr std::int64_t kRoomQueryLimit = 50;
constexpr std::int64_t kInfoQueryLimit = 200;
constexpr std::int64_t kReadDefault = 60;
constexpr std::int64_t kReadMaxLimit = 200;
constexpr std::size_t kRepliesIdsMax = 8;
constexpr std::int64_t kRepliesLimit = 100;

// One code point read from well-formed UTF-8 at `i`, moving `i` past it; an
// ill-formed byte reads as itself so that nothing is lost or loops.
char32_t rooms_next_char(std::string_view s, std::size_t& i) {
  // The high bits of the first byte give the length, and each further byte adds six bits. "가" is
  // EA B0 80: EA gives length 3 and 0x0A, B0 makes it 0x2B0, and 80 makes it 0xAC00. The caller
  // must keep i below s.size().
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the text is read as a single byte, so the loop below does
  // not run past s.
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// The first `n` characters of a UTF-8 text.
std::string rooms_first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k)
    rooms_next_char(s, i);
  return std::string(s.substr(0, i));
}

// The pointer looks into v, so it holds only while v lives unchanged. nullptr stands for a missing
// key, a value of another type and a v that is no object.
const std::string* rooms_text(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> rooms_int(const Json& v) {
  // Unsigned comes first because is_number_integer() is also true for unsigned values, and one
  // above the int64 maximum would come out negative. Floats are refused, even 1.0.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t rooms_time_key(const Json& event) {
  if (!event.is_object()) return 0;
  const auto it = event.find("created_at");
  if (it == event.end()) return 0;
  return rooms_int(*it).value_or(0);
}

// null stands both for a missing content text and for content that does not parse. rooms_text()
// gives nullptr on it, so callers can fall back without a check of their own.
Json rooms_parse_content(const Json& event) {
  const std::string* content = rooms_text(event, "content");
  if (!content) return nullptr;
  Json parsed = json_in::read(*content);
  if (parsed.is_discarded()) return nullptr;
  return parsed;
}

std::string rooms_upper(std::string_view s) {
  // g_utf8_strup() expects valid UTF-8, so the text is made valid first. The buffer it returns
  // belongs to the caller, and the unique_ptr releases it with g_free.
  const std::string valid = text::utf8_lossy(s);
  std::unique_ptr<gchar, decltype(&g_free)> up(g_utf8_strup(valid.data(), static_cast<gssize>(valid.size())),
                                               &g_free);
  return up ? std::string(up.get()) : valid;
}

bool rooms_is_hex64(std::string_view s) {
  return s.size() == 64 && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::int64_t rooms_now() {
  return static_cast<std::int64_t>(now());
}

// Whether a relay address is the program's own relay.
bool rooms_local_relay(std::string_view url) {
  return url.size() >= 14 && (url.starts_with("ws://127.0.0.1") || url.starts_with("ws://localhost"));
}

// The talk key, asked on a waiting thread: making it may wait on the node.
rt::Task<Result<identity::Key>> rooms_key(const KeySource& source) {
  // The job holds source by reference, so the caller must keep it alive until the await ends. Both
  // callers here keep theirs in their own coroutine frame.
  auto job = [&source] { return source(); };
  co_return co_await rt::waiting(std::move(job));
}

}  // namespace

Json topic_tag() {
  return Json::array({"t", kTopic});
}
Json asset_tag(std::string_view asset) {
  return Json::array({"asset", asset});
}
Json root_tag(std::string_view room_id) {
  return Json::array({"e", room_id, "", "root"});
}
Json reply_tag(std::string_view post_id) {
  return Json::array({"e", post_id, "", "reply"});
}
Json author_tag(std::string_view pubkey) {
  return Json::array({"p", pubkey});
}
Json deletion_tag(std::string_view post_id) {
  return Json::array({"e", post_id});
}

Json reply_tags(const std::optional<std::string>& room, std::string_view reply_to,
                const std::optional<std::string>& reply_pub) {
  // A reply to P in room R carries ["e", P, "", "reply"] and ["e", R, "", "root"], so a query by R
  // can find it and talk_replies files it under P. When P is the room itself, the root tag would
  // repeat the same id and is left out; the reply tag still carries it.
  Json tags = Json::array({reply_tag(reply_to)});
  if (room && *room != reply_to) tags.push_back(root_tag(*room));
  tags.push_back(topic_tag());
  if (reply_pub) tags.push_back(author_tag(*reply_pub));
  return tags;
}

bool bad_meta_char(char32_t c) {
  // Covers the control characters including DEL, the line and paragraph separators, the zero-width
  // space, the byte order mark, and the marks, embeddings, overrides and isolates that change text
  // direction. The joiners U+200C and U+200D are not in the set, so emoji joined with them stay
  // whole.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool has_bad_meta_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (bad_meta_char(rooms_next_char(s, i))) return true;
  return false;
}

std::string shown_meta_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (!bad_meta_char(rooms_next_char(s, i))) out.append(s.substr(start, i - start));
  }
  return out;
}

std::string trim_space(std::string_view s) {
  // begin == s.size() means that no visible character has been met yet, and end moves past each
  // one that is. For "  가 나 " begin becomes 2 and end stops at 9, so the inner space stays and
  // both ends go. Blank or empty text leaves begin untouched and gives an empty string.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (!text::is_white_space(rooms_next_char(s, i))) {
      if (begin == s.size()) begin = start;
      end = i;
    }
  }
  if (begin == s.size()) return {};
  return std::string(s.substr(begin, end - begin));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n)
    rooms_next_char(s, i);
  return n;
}

std::optional<std::string> room_creator(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto kind = event.find("kind");
  if (kind == event.end() || rooms_int(*kind) != kRoomKind) return std::nullopt;
  if (!relay::verify(event)) return std::nullopt;
  const std::string* pubkey = rooms_text(event, "pubkey");
  if (!pubkey) return std::nullopt;
  return *pubkey;
}

std::string room_asset_of(const Json& event, const Json& content) {
  // The first "asset" tag with a text value wins over the field in the content. No signature is
  // checked here; rooms_from_events_at and room_meta_set_with do that through room_creator()
  // before they call.
  if (event.is_object()) {
    const auto tags = event.find("tags");
    if (tags != event.end() && tags->is_array()) {
      for (const Json& tag : *tags) {
        if (!tag.is_array() || tag.size() < 2) continue;
        if (tag[0] == "asset" && tag[1].is_string()) return tag[1].get<std::string>();
      }
    }
  }
  if (const std::string* asset = rooms_text(content, "asset")) return *asset;
  return {};
}

bool points_at_room(const Json& event, std::string_view room_id) {
  if (!event.is_object()) return false;
  const auto tags = event.find("tags");
  if (tags == event.end() || !tags->is_array()) return false;
  // The marker in the fourth field is not looked at, so a root tag and a plain ["e", id] both
  // count.
  return std::ranges::any_of(*tags, [&](const Json& tag) {
    return tag.is_array() && tag.size() >= 2 && tag[0] == "e" && tag[1].is_string() &&
           tag[1].get_ref<const std::string&>() == room_id;
  });
}

bool latest_room_meta_at(const Json& event, std::string_view room_id, std::string_view creator,
                         std::int64_t now) {
  // Tests whether one event may change the room; picking the newest is left to
  // rooms_from_events_at. The signature comes last, so that work is spent only on events that pass
  // all the other tests.
  if (!event.is_object()) return false;
  const auto at = event.find("created_at");
  if (at == event.end()) return false;
  const auto when = rooms_int(*at);
  // Since the newest change wins, an event dated far ahead would outrank every change made until
  // that time. Exactly now + kInfoAheadMax still passes, which leaves room for clocks that run a
  // little fast.
  if (!when || *when > now + kInfoAheadMax) return false;
  const auto kind = event.find("kind");
  if (kind == event.end() || rooms_int(*kind) != kRoomInfoKind) return false;
  const std::string* pubkey = rooms_text(event, "pubkey");
  if (!pubkey || *pubkey != creator) return false;
  if (!points_at_room(event, room_id)) return false;
  if (!rooms_parse_content(event).is_object()) return false;
  return relay::verify(event);
}

Json rooms_from_events(std::vector<Json> rooms, const std::vector<Json>& infos) {
  return rooms_from_events_at(std::move(rooms), infos, rooms_now());
}

Json rooms_from_events_at(std::vector<Json> rooms, const std::vector<Json>& infos, std::int64_t now) {
  Json out = Json::array();
  std::unordered_set<std::string> seen;
  for (Json& event : rooms) {
    const std::string* id_text = rooms_text(event, "id");
    if (!id_text) continue;
    const std::string id = *id_text;
    if (!seen.insert(id).second) continue;
    // A room whose signature does not hold is nobody's room: it is not shown.
    const auto creator = room_creator(event);
    if (!creator) continue;
    const Json content = rooms_parse_content(event);
    const std::string asset = room_asset_of(event, content);
    std::string name = std::string(kUnnamedRoom);
    if (const std::string* n = rooms_text(content, "name")) name = *n;
    std::string about;
    if (const std::string* a = rooms_text(content, "about")) about = *a;

    Json meta_at = nullptr;
    // The greatest created_at wins and equal times go to the greater id, so the result does not
    // depend on the order in which the relays answered. Changes with ids a, b and c at times 100,
    // 120 and 120 end with c.
    const Json* chosen = nullptr;
    std::int64_t chosen_at = 0;
    for (const Json& info : infos) {
      if (!latest_room_meta_at(info, id, *creator, now)) continue;
      // Reading created_at and id without a check relies on latest_room_meta_at() having accepted
      // the event just above.
      const std::int64_t at = rooms_int(info["created_at"]).value_or(0);
      const std::string& info_id = *rooms_text(info, "id");  // verified events carry one
      if (!chosen || at > chosen_at || (at == chosen_at && info_id >= *rooms_text(*chosen, "id"))) {
        chosen = &info;
        chosen_at = at;
      }
    }
    if (chosen) {
      const Json info = rooms_parse_content(*chosen);
      if (const std::string* n = rooms_text(info, "name")) {
        // Unwanted characters go first, then the outer spaces, then the excess length. With
        // U+0007, a space and "방", trimming first would stop at U+0007 and leave the space at the
        // front once that character is removed.
        std::string cleaned = rooms_first_chars(trim_space(shown_meta_text(*n)), kRoomNameMax);
        // A name that is blank after cleaning leaves the room's own name in place. The about below
        // has no such guard, so a change can empty it.
        if (!cleaned.empty()) name = std::move(cleaned);
      }
      if (const std::string* a = rooms_text(info, "about"))
        about = rooms_first_chars(trim_space(shown_meta_text(*a)), kRoomAboutMax);
      meta_at = (*chosen)["created_at"];
    }

    Json entry = Json::object();
    entry["id"] = id;
    entry["name"] = name;
    entry["about"] = about;
    entry["asset"] = asset;
    const auto at = event.find("created_at");
    entry["created_at"] = at == event.end() ? Json(nullptr) : *at;
    entry["pubkey"] = *creator;
    entry["meta_at"] = meta_at;
    out.push_back(std::move(entry));
  }
  return out;
}

rt::Task<Result<std::vector<Json>>> room_events() {
  std::vector<std::int64_t> kinds{kRoomKind};
  std::vector<std::string> values{std::string(kTopic)};
  co_return co_await nostrpub::nostr_query_tag(std::move(kinds), "t", std::move(values), kRoomQueryLimit);
}

rt::Task<Result<Json>> talk_rooms() {
  std::vector<rt::Task<Result<std::vector<Json>>>> both;
  both.push_back(room_events());
  std::vector<std::int64_t> kinds{kRoomInfoKind};
  std::vector<std::string> values{std::string(kTopic)};
  both.push_back(nostrpub::nostr_query_tag(std::move(kinds), "t", std::move(values), kInfoQueryLimit));
  // The two queries are awaited together, and the answers stand in the order of both: 0 holds the
  // rooms, 1 the changes.
  auto answers = co_await rt::when_all(std::move(both));
  if (!answers[0]) co_return std::unexpected(answers[0].error());
  std::vector<Json> infos;
  // A failed query for changes is not passed on: the list is still answered, with the names and
  // descriptions the rooms were created with.
  if (answers[1]) infos = std::move(*answers[1]);
  co_return rooms_from_events(std::move(*answers[0]), infos);
}

rt::Task<std::optional<std::string>> room_asset(std::string room_id) {
  auto events = co_await room_events();
  if (!events) co_return std::nullopt;
  // Change events are left out because a room's asset is read from its creation event alone. The
  // caller gets the same nullopt for a room without a tie, a room not among the answers and a
  // failed query.
  const Json rooms = rooms_from_events(std::move(*events), {});
  for (const Json& room : rooms) {
    if (room["id"] != room_id) continue;
    const std::string* asset = rooms_text(room, "asset");
    if (asset && !asset->empty()) co_return *asset;
    co_return std::nullopt;
  }
  co_return std::nullopt;
}

rt::Task<Result<bool>> hold_state(std::string asset) {
  Json params = Json::array();
  params.push_back(asset);
  auto held = co_await vezav::call_rpc("listmyassets", std::move(params));
  // The error is passed on instead of reading as false, so a caller can tell "not held" from
  // "could not ask". talk_make_room refuses the first and goes on after the second.
  if (!held) co_return std::unexpected(held.error());
  if (!held->is_object()) co_return false;
  for (const auto& [name, amount] : held->items())
    if (amount.is_number() && amount.get<double>() > 0) co_return true;
  co_return false;
}

std::vector<Json> posts_newest_first(std::vector<Json> events) {
  std::vector<Json> kept;
  std::unordered_set<std::string> seen;
  for (Json& event : events) {
    // Events without a text id are dropped, and of several with one id the first stays. The stable
    // sort below keeps arrival order for equal times, and an event without a usable time sorts as
    // time 0.
    const std::string* id = rooms_text(event, "id");
    if (id && seen.insert(*id).second) kept.push_back(std::move(event));
  }
  std::ranges::stable_sort(
      kept, [](const Json& a, const Json& b) { return rooms_time_key(a) > rooms_time_key(b); });
  return kept;
}

void replies_oldest_first(std::vector<Json>& events) {
  std::ranges::stable_sort(
      events, [](const Json& a, const Json& b) { return rooms_time_key(a) < rooms_time_key(b); });
}

Result<std::pair<std::string, std::string>> clean_room_meta(std::string_view name_in,
                                                            std::string_view about_in) {
  // Trimming comes first, so a line break at either end is removed, while one in the middle is
  // refused. Unlike the reading side, which strips such characters silently, this reports them so
  // that the user can correct the text. An empty about is allowed, an empty name is not.
  std::string name = trim_space(name_in);
  std::string about = trim_space(about_in);
  if (name.empty()) return std::unexpected(std::string(kNoInfoName));
  if (has_bad_meta_char(name)) return std::unexpected(std::string(kBadNameChar));
  if (has_bad_meta_char(about)) return std::unexpected(std::string(kBadAboutChar));
  if (const auto n = char_count(name); n > kRoomNameMax)
    return std::unexpected("방 이름이 너무 깁니다(" + std::to_string(n) + "자). " +
                           std::to_string(kRoomNameMax) + "자 아래로 줄여 주세요.");
  if (const auto n = char_count(about); n > kRoomAboutMax)
    return std::unexpected("한 줄 설명이 너무 깁니다(" + std::to_string(n) + "자). " +
                           std::to_string(kRoomAboutMax) + "자 아래로 줄여 주세요.");
  return std::pair{std::move(name), std::move(about)};
}

rt::Task<Result<Json>> room_meta_set_with(std::string room, std::string name, std::string about,
                                          std::int64_t created_at, KeySource key_source, RoomQuery room_query,
                                          Publisher publisher) {
  // The id is compared as text with the event ids below, so one typed in capitals has to be
  // brought to lower case to match.
  const std::string room_id = text::ascii_lower(trim_space(room));
  if (!rooms_is_hex64(room_id)) co_return std::unexpected(std::string(kBadRoomId));
  auto cleaned = clean_room_meta(name, about);
  if (!cleaned) co_return std::unexpected(cleaned.error());

  auto key = co_await rooms_key(key_source);
  if (!key) co_return std::unexpected(key.error());
  const auto xonly = shopkey::xonly(key->span());
  if (!xonly) co_return std::unexpected(xonly.error());
  const std::string own = hex::encode(*xonly);

  auto found = co_await room_query(own);
  if (!found) co_return std::unexpected(std::string(kRoomUnchecked) + found.error());
  // Points into found, which must stay unchanged until the asset has been read from the event.
  const Json* room_event = nullptr;
  if (found->is_object() && found->contains("events") && (*found)["events"].is_array()) {
    for (const Json& event : (*found)["events"]) {
      const std::string* id = rooms_text(event, "id");
      // A matching id is not enough. room_creator() also checks the kind and the signature, and
      // comparing its key with own makes sure that the key about to sign is the one that made the
      // room.
      if (id && *id == room_id && room_creator(event) == own) {
        room_event = &event;
        break;
      }
    }
  }
  if (!room_event) co_return std::unexpected(std::string(kNotCreator));
  const std::string asset = room_asset_of(*room_event, rooms_parse_content(*room_event));

  Json content = Json::object();
  content["name"] = cleaned->first;
  content["about"] = cleaned->second;
  content["picture"] = "";
  if (!asset.empty()) content["asset"] = asset;
  // points_at_room() looks for the room's id in an "e" tag, and the query in talk_rooms() looks
  // for the topic tag. Without either, the change would be published but would not show in the
  // room list.
  Json tags = Json::array({root_tag(room_id), topic_tag()});
  auto event = shopkey::sign_with(key->span(), kRoomInfoKind, std::move(tags), content.dump(), created_at);
  if (!event) co_return std::unexpected(event.error());

  auto sent = co_await publisher(*event);
  if (!sent) co_return std::unexpected(sent.error());

  // The program's own relay is kept out of the public counts. If two public relays accept, one
  // public relay fails and the local one accepts, the answer has public_ok 2, public_total 3 and
  // local_ok true. A local failure shows only as local_ok false.
  std::int64_t public_ok = 0;
  std::int64_t public_failed = 0;
  bool local_ok = false;
  if (sent->is_object()) {
    if (const auto ok = sent->find("ok"); ok != sent->end() && ok->is_array()) {
      for (const Json& url : *ok) {
        if (!url.is_string()) continue;
        if (rooms_local_relay(url.get_ref<const std::string&>()))
          local_ok = true;
        else
          ++public_ok;
      }
    }
    if (const auto failed = sent->find("failed"); failed != sent->end() && failed->is_array()) {
      for (const Json& entry : *failed) {
        const std::string* url = rooms_text(entry, "relay");
        if (url && !rooms_local_relay(*url)) ++public_failed;
      }
    }
  }
  Json answer = Json::object();
  answer["event"] = std::move(*event);
  // Moved out only now, because the counts above are read from it.
  answer["sent"] = std::move(*sent);
  answer["name"] = cleaned->first;
  answer["about"] = cleaned->second;
  answer["public_ok"] = public_ok;
  answer["public_total"] = public_ok + public_failed;
  answer["local_ok"] = local_ok;
  co_return answer;
}

rt::Task<Result<Json>> talk_make_room(std::string name_in, std::string about_in,
                                      std::optional<std::string> asset_in) {
  const std::string name = trim_space(name_in);
  if (name.empty()) co_return std::unexpected(std::string(kNoRoomName));
  const std::string about = trim_space(about_in);
  const std::string asset = asset_in ? rooms_upper(trim_space(*asset_in)) : std::string();
  if (!asset.empty()) {
    const auto held = co_await hold_state(asset);
    // A node that cannot be asked does not stop the room: the tie is the creator's word.
    if (held && !*held)
      co_return std::unexpected(asset + " 을(를) 갖고 계시지 않습니다. 자기가 못 들어가는 방이 됩니다.");
  }
  const KeySource source = [] { return key(); };
  auto secret = co_await rooms_key(source);
  if (!secret) co_return std::unexpected(secret.error());

  Json content = Json::object();
  content["name"] = name;
  content["about"] = about;
  content["asset"] = asset;
  // The explicit array matters: the JSON library can read a bare brace list of two-item arrays
  // that start with a text as an object, and the topic tag has just that form.
  Json tags = Json::array({topic_tag()});
  if (!asset.empty()) tags.push_back(asset_tag(asset));
  auto event = shopkey::sign_with(secret->span(), kRoomKind, std::move(tags), content.dump(), rooms_now());
  if (!event) co_return std::unexpected(event.error());
  // Only the gate's refusal is a failure: relays that refuse or stay silent
  // do not undo a room that is signed and on its way.
  if (auto ok = nostrpub::validate_publish_event(*event); !ok) co_return std::unexpected(ok.error());
  (void)co_await nostrpub::nostr_publish(*event);
  co_return std::move(*event);
}

rt::Task<Result<Json>> talk_read(std::optional<std::string> room, std::optional<std::int64_t> limit) {
  // A limit of 0 asks for 1, 500 asks for 200, and no limit asks for 60. The answer can be shorter
  // than that, because events are still filtered after the query.
  const std::int64_t wanted = limit ? std::clamp<std::int64_t>(*limit, 1, kReadMaxLimit) : kReadDefault;
  // In a room: its posts, by their root tag. Outside: the notes of the shared stream.
  std::vector<std::int64_t> kinds{room ? kPostKind : kNoteKind};
  std::vector<std::string> values{room ? *room : std::string(kTopic)};
  const std::string letter = room ? "e" : "t";
  auto events = co_await nostrpub::nostr_query_tag(std::move(kinds), letter, std::move(values), wanted);
  if (!events) co_return std::unexpected(events.error());
  // What its author did not sign is not shown, whoever relayed it.
  std::erase_if(*events, [](const Json& e) { return !relay::verify(e); });
  Json answer = Json::array();
  for (Json& event : posts_newest_first(std::move(*events)))
    answer.push_back(std::move(event));
  co_return answer;
}

rt::Task<Result<Json>> talk_replies(std::vector<std::string> ids_in) {
  std::vector<std::string> ids;
  // Empty ids are skipped and do not count towards the limit of 8; ids after the eighth usable one
  // are ignored without an error. If none is left, the answer is an empty object and no relay is
  // asked.
  for (auto& id : ids_in) {
    if (ids.size() == kRepliesIdsMax) break;
    if (!id.empty()) ids.push_back(std::move(id));
  }
  if (ids.empty()) co_return Json::object();
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  std::vector<std::int64_t> kinds{kNoteKind, kPostKind};
  auto events = co_await nostrpub::nostr_query_tag(std::move(kinds), "e", ids, kRepliesLimit);
  if (!events) co_return std::unexpected(events.error());

  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<Json>> lists;
  for (Json& event : *events) {
    if (!relay::verify(event)) continue;
    const Json& tags = event["tags"];
    if (!tags.is_array()) continue;
    // An "e" tag marked "reply" names the answered post wherever it stands among the tags. Only
    // without one does the first "e" tag count, which also takes in events that carry no markers.
    // For a reply to P in room R this gives P, not R.
    const Json* answered = nullptr;
    for (const Json& tag : tags)
      if (tag.is_array() && tag.size() >= 4 && tag[0] == "e" && tag[3] == "reply") {
        answered = &tag[1];
        break;
      }
    if (!answered)
      for (const Json& tag : tags)
        if (tag.is_array() && tag.size() >= 2 && tag[0] == "e") {
          answered = &tag[1];
          break;
        }
    if (!answered || !answered->is_string()) continue;
    const std::string target = answered->get<std::string>();
    // The query matches any "e" tag, so an event may mention a wanted id and yet answer another
    // post. Such an event is left out.
    if (!wanted.contains(target)) continue;
    auto [it, fresh] = lists.try_emplace(target);
    if (fresh) order.push_back(target);
    // The event is moved last, because tags and answered point into it.
    it->second.push_back(std::move(event));
  }
  Json answer = Json::object();
  for (const auto& id : order) {
    auto& list = lists[id];
    replies_oldest_first(list);
    answer[id] = Json(std::move(list));
  }
  co_return answer;
}

rt::Task<Result<Json>> talk_room_meta_set(std::string room, std::string name, std::string about) {
  // Supplies the real clock, key, relay query and publisher. The query asks for rooms by the
  // program's own public key, so a room made with another key is not found and ends in the
  // kNotCreator refusal.
  co_return co_await room_meta_set_with(
      std::move(room), std::move(name), std::move(about), rooms_now(), [] { return key(); },
      [](std::string pubkey) {
        std::vector<std::int64_t> kinds{kRoomKind};
        std::vector<std::string> authors{std::move(pubkey)};
        return nostrpub::nostr_query(std::move(kinds), std::move(authors), {});
      },
      [](Json event) { return nostrpub::nostr_publish(std::move(event)); });
}

void register_room_commands(lib::Table& table) {
  // The listed names stand in the same order as the lambda's parameters, so the two must be
  // changed together. Here asset is optional, as are room and limit of talk_read.
  table.task("talk_make_room", {"name", "about", "asset"},
             [](std::string name, std::string about, std::optional<std::string> asset) {
               return talk_make_room(std::move(name), std::move(about), std::move(asset));
             });
  table.task("talk_rooms", {}, [] { return talk_rooms(); });
  table.task("talk_read", {"room", "limit"},
             [](std::optional<std::string> room, std::optional<std::int64_t> limit) {
               return talk_read(std::move(room), limit);
             });
  table.task("talk_replies", {"ids"},
             [](std::vector<std::string> ids) { return talk_replies(std::move(ids)); });
  table.task("talk_room_meta_set", {"room", "name", "about"},
             [](std::string room, std::string name, std::string about) {
               return talk_room_meta_set(std::move(room), std::move(name), std::move(about));
             });
}

}  // namespace talk
