// Talk rooms: the tags, the room list built from relay events (signatures,
// repeated ids, room information by whom and when), room making, reading,
// replies and room information publishing, against the relay doubles, the
// Node relay that checks what we sign with nostr-tools, and the stand-in node.
#include "community/talk_rooms.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "community/talk.h"
#include "doubles/node_relay.h"
#include "doubles/relay_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/relay.h"

namespace talk_rooms_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// Both keys are fixed, so the pubkeys are the same on every run, and so are the ids of events
// signed at kNow. TalkRelays installs kSkA as the program's own talk key, and MetaParts hands it
// out too; kSkB plays somebody else.
const std::string kSkA = "0000000000000000000000000000000000000000000000000000000000000003";
const std::string kSkB = "0000000000000000000000000000000000000000000000000000000000000005";
// The tests that work on event lists pass this time in themselves, so their "seconds ahead" cases
// do not depend on the clock. The relay tests go through commands, which take no time, and must
// use talk::now() instead.
constexpr std::int64_t kNow = 1'750'000'000;

// Needs 64 hex digits. value() throws on text that is not hex; fewer digits would leave zeros at
// the end of the key, and more would make std::copy write past the array.
std::array<std::uint8_t, 32> key_bytes(const std::string& sk_hex) {
  const auto bytes = hex::decode(sk_hex).value();
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::string pub_of(const std::string& sk_hex) {
  return hex::encode(shopkey::xonly(key_bytes(sk_hex)).value());
}

// A failed signing throws out of value() and ends the test there, so no test goes on with an empty
// event.
Json sign(const std::string& sk, std::int64_t kind, Json tags, const std::string& content, std::int64_t at) {
  return shopkey::sign_with(key_bytes(sk), kind, std::move(tags), content, at).value();
}

// The topic tag comes first and the extra tags follow in the order given. Content given as a
// string is signed as it stands, while an object is dumped first. That lets a test sign text that
// is no JSON: Json("{이름") becomes the content {이름, where dump() would have quoted it into a valid
// JSON string.
Json room_event(const std::string& sk, const Json& content, std::int64_t at,
                Json extra_tags = Json::array()) {
  Json tags = Json::array({talk::topic_tag()});
  for (auto& t : extra_tags)
    tags.push_back(t);
  return sign(sk, talk::kRoomKind, tags, content.is_string() ? content.get<std::string>() : content.dump(),
              at);
}

// Takes its content the same way as room_event, raw when it is a string, so a test can sign an
// array or plain text as room information.
Json info_event(const std::string& sk, const std::string& room_id, const Json& content, std::int64_t at) {
  return sign(sk, talk::kRoomInfoKind, Json::array({talk::root_tag(room_id), talk::topic_tag()}),
              content.is_string() ? content.get<std::string>() : content.dump(), at);
}

Json room_content(const std::string& name, const std::string& about = "", const std::string& asset = "") {
  return Json{{"name", name}, {"about", about}, {"asset", asset}};
}

// The event with the last digit of its signature changed.
Json broken_sig(Json event) {
  // Works on its own copy. Swapping 0 for 1, and anything else for 0, changes the digit whatever
  // it was and keeps the text valid hex of the same length. The id still fits the content, so only
  // the check of the signature itself can turn the event down.
  std::string sig = event["sig"];
  sig.back() = sig.back() == '0' ? '1' : '0';
  event["sig"] = sig;
  return event;
}

// n counts units, not bytes: repeat("가", 40) is 40 characters but 120 bytes in UTF-8, which tells
// a limit on characters from a limit on bytes.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += unit;
  return out;
}

// ---------------------------------------------------------------------------
// Tags and texts.

TEST(TalkTags, reply_tags_put_the_reply_first_and_the_root_only_for_another_room) {
  // Four cases. Without a room there is no root tag. Room r1 differs from the post p1, so a root
  // tag goes between the reply and the topic. Room p1 is the very post answered, so naming it
  // again as root is left out. An empty pubkey still gives a p tag; only a missing one drops it.
  const Json reply = Json::array({"e", "p1", "", "reply"});
  const Json topic = Json::array({"t", "ravencoin"});
  const struct {
    std::optional<std::string> room;
    std::optional<std::string> pub;
    Json want;
  } cases[] = {
      {std::nullopt, std::nullopt, Json::array({reply, topic})},
      {"r1", "k1",
       Json::array({reply, Json::array({"e", "r1", "", "root"}), topic, Json::array({"p", "k1"})})},
      {"p1", std::nullopt, Json::array({reply, topic})},
      {std::nullopt, "", Json::array({reply, topic, Json::array({"p", ""})})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(talk::reply_tags(c.room, "p1", c.pub), c.want) << c.want.dump();
  EXPECT_EQ(talk::deletion_tag("x"), Json::array({"e", "x"}));
  EXPECT_EQ(talk::asset_tag("FAN"), Json::array({"asset", "FAN"}));
}

TEST(TalkTexts, forbidden_information_characters_end_exactly_at_their_ranges) {
  // Holds the ends of each forbidden range along with the single characters, for instance 0x202A
  // and 0x202E, or 0x2066 and 0x2069.
  const std::vector<char32_t> bad = {0x00,   0x09,   0x0A,   0x1F,   0x7F,   0x85,   0x9F,   0x061C, 0x200B,
                                     0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202E, 0x2066, 0x2069, 0xFEFF};
  // The neighbours just outside: 0x202F follows the range ending at 0x202E, and 0x2065 and 0x206A
  // enclose 0x2066 to 0x2069. 0x200C and 0x200D lie between the forbidden 0x200B and 0x200E but
  // must stay allowed, since they are joiners that some scripts need for correct spelling.
  const std::vector<char32_t> good = {0x20,   0x7E,   0xA0,   0x061B, 0x200A, 0x200C, 0x200D,
                                      0x2027, 0x202F, 0x2065, 0x206A, 0xFEFE, 0xAC00};
  for (char32_t c : bad)
    EXPECT_TRUE(talk::bad_meta_char(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : good)
    EXPECT_FALSE(talk::bad_meta_char(c)) << std::hex << static_cast<unsigned>(c);
  // For showing, forbidden characters are taken out rather than refused: the direction mark, the
  // line break and the U+FEFF go, the joiner U+200D stays.
  EXPECT_EQ(talk::shown_meta_text("가\u202E나\n다\u200D라\uFEFF"), "가나다\u200D라");
  // Trimming covers Unicode spaces such as U+3000, U+00A0 and U+2003 as well as ASCII ones, and
  // leaves the space inside the name alone.
  EXPECT_EQ(talk::trim_space("\u3000 \u00A0 방 이름\u2003\n"), "방 이름");
  // Counts code points: the text is 7 bytes long but has 3 characters.
  EXPECT_EQ(talk::char_count("가나a"), 3u);
}

TEST(TalkTexts, room_information_is_refused_in_the_order_of_its_checks) {
  // Exactly at the limits of 40 and 80 characters. Both pass as they are, and one more letter
  // gives the refusals that name 41 and 81.
  const std::string name40 = repeat("가", 40);
  const std::string about80 = repeat("나", 80);
  // Trimming comes before the search for forbidden characters. "\t설명 " is accepted as "설명" because
  // its tab is at the edge, while "한\t줄" is refused for the tab inside. A name of spaces alone
  // trims to nothing and gets the refusal for a missing name. The last case keeps a joiner inside
  // a Bengali cluster.
  const struct {
    std::string name;
    std::string about;
    std::string refusal;  // empty: accepted
    std::string name_out;
    std::string about_out;
  } cases[] = {
      {"  가게 방  ", "\t설명 ", "", "가게 방", "설명"},
      {"   ", "\t", "방 이름이 필요합니다. 빈 이름으로는 바꿀 수 없습니다.", "", ""},
      {"첫 줄\n둘째 줄", "", "방 이름에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.",
       "", ""},
      {"방\u202E이름", "", "방 이름에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.", "",
       ""},
      {"방", "한\t줄", "한 줄 설명에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.", "",
       ""},
      {name40 + "a", "", "방 이름이 너무 깁니다(41자). 40자 아래로 줄여 주세요.", "", ""},
      {"방", about80 + "b", "한 줄 설명이 너무 깁니다(81자). 80자 아래로 줄여 주세요.", "", ""},
      {name40, about80, "", name40, about80},
      {"ক্\u200Dষ", "", "", "ক্\u200Dষ", ""},
  };
  for (const auto& c : cases) {
    const auto got = talk::clean_room_meta(c.name, c.about);
    if (c.refusal.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(got->first, c.name_out);
      EXPECT_EQ(got->second, c.about_out);
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

// ---------------------------------------------------------------------------
// The room list from relay events.

TEST(TalkRoomList, rooms_are_listed_once_by_id_and_only_when_their_signature_holds) {
  const Json open = room_event(kSkA, room_content("열린 방", "누구나"), kNow - 10);
  // The asset tag goes before the content: the first asset tag has no value and is passed over,
  // the second gives A, and the B in the content is not used.
  const Json tagged = room_event(kSkA, room_content("자산 방", "", "B"), kNow - 20,
                                 Json::array({Json::array({"asset"}), Json::array({"asset", "A"})}));
  // Here the only asset tag has no value, so the asset falls back to the C in the content. The
  // empty name stays empty in the list.
  const Json bare_tag =
      room_event(kSkB, room_content("", "", "C"), kNow - 30, Json::array({Json::array({"asset"})}));
  // Content that cannot be read does not cost the room its place. It is listed with the fallback
  // name and an empty about, unlike bare_tag, whose content is readable and whose empty name is
  // kept.
  const Json not_json = room_event(kSkB, Json("{이름"), kNow - 40);
  const Json forged_sig = broken_sig(room_event(kSkA, room_content("가짜"), kNow - 50));
  // The content is swapped after signing, so the id and signature belong to the old text and the
  // room must not be listed under either name.
  Json forged_content = room_event(kSkA, room_content("원래"), kNow - 60);
  forged_content["content"] = room_content("바뀐 이름").dump();
  const Json post = sign(kSkA, talk::kPostKind, Json::array({talk::topic_tag()}), "글", kNow);
  Json repeated = open;
  repeated["content"] = room_content("나중 것").dump();  // same id: the first one wins
  Json no_id = open;
  no_id.erase("id");

  // Nine events go in and four rooms come out: open, tagged, bare_tag and not_json. no_id comes
  // first to show that an event without an id is passed over and does not disturb the signed one
  // after it. post is correctly signed but is not of the room kind.
  const Json rooms = talk::rooms_from_events_at(
      {no_id, open, tagged, repeated, bare_tag, not_json, forged_sig, forged_content, post}, {}, kNow);
  ASSERT_EQ(rooms.size(), 4u) << rooms.dump(1);
  // meta_at is present as null, not left out, as long as no room information applies.
  const Json want_open = {{"id", open["id"]},  {"name", "열린 방"},       {"about", "누구나"},
                          {"asset", ""},       {"created_at", kNow - 10}, {"pubkey", pub_of(kSkA)},
                          {"meta_at", nullptr}};
  EXPECT_EQ(rooms[0], want_open);
  EXPECT_EQ(rooms[0].dump(), want_open.dump()) << "keys in order";
  EXPECT_EQ(rooms[1]["asset"], "A");
  EXPECT_EQ(rooms[2]["asset"], "C");
  EXPECT_EQ(rooms[2]["name"], "");
  EXPECT_EQ(rooms[3]["name"], "이름 없는 방");
  EXPECT_EQ(rooms[3]["about"], "");
  EXPECT_EQ(rooms[3]["pubkey"], pub_of(kSkB));
}

TEST(TalkRoomList, room_information_counts_only_by_the_creator_for_the_room_and_not_far_ahead) {
  const Json room = room_event(kSkA, room_content("처음 이름", "처음 설명"), kNow - 100);
  const std::string id = room["id"];
  const Json other_room = room_event(kSkA, room_content("다른 방"), kNow - 200);
  const Json info = {{"name", "새 이름"}, {"about", "새 설명"}, {"picture", ""}};
  Json float_at = info_event(kSkA, id, info, 0);
  float_at["created_at"] = 0.5;  // the signature still holds: a time that is no integer reads as 0 there
  // Carries the room's id in an e tag marked reply and has no topic tag. It still counts, because
  // the room is matched by the id in the e tag and not by the marker.
  Json reply_marked =
      sign(kSkA, talk::kRoomInfoKind, Json::array({Json::array({"e", id, "", "reply"})}), info.dump(), kNow);
  // Each case that is not applied departs from good information in one respect. The time limit
  // includes its end: 600 seconds ahead of kNow still counts, 601 does not. The array case passes
  // a string holding JSON text, so its content parses but is no object.
  const struct {
    const char* what;
    Json event;
    bool applied;
  } cases[] = {
      {"by the creator", info_event(kSkA, id, info, kNow), true},
      {"by someone else", info_event(kSkB, id, info, kNow), false},
      {"for another room", info_event(kSkA, other_room["id"], info, kNow), false},
      {"without an e tag",
       sign(kSkA, talk::kRoomInfoKind, Json::array({talk::topic_tag()}), info.dump(), kNow), false},
      {"of kind 42", sign(kSkA, talk::kPostKind, Json::array({talk::root_tag(id)}), info.dump(), kNow),
       false},
      {"with an array as content", info_event(kSkA, id, Json("[\"새 이름\"]"), kNow), false},
      {"with content that is no JSON", info_event(kSkA, id, Json("새 이름"), kNow), false},
      {"with a fraction as time", float_at, false},
      {"601 seconds ahead", info_event(kSkA, id, info, kNow + 601), false},
      {"600 seconds ahead", info_event(kSkA, id, info, kNow + 600), true},
      {"with a broken signature", broken_sig(info_event(kSkA, id, info, kNow)), false},
      {"with the e tag marked reply", reply_marked, true},
  };
  for (const auto& c : cases) {
    // The room goes in with one piece of information per case, so no case can lean on another.
    // Information that does not count must leave the room listed with its first name and about.
    const Json rooms = talk::rooms_from_events_at({room}, {c.event}, kNow);
    ASSERT_EQ(rooms.size(), 1u) << c.what;
    EXPECT_EQ(rooms[0]["name"], c.applied ? "새 이름" : "처음 이름") << c.what;
    EXPECT_EQ(rooms[0]["about"], c.applied ? "새 설명" : "처음 설명") << c.what;
    // meta_at takes the time of the information itself, even when that lies up to 600 seconds
    // ahead of now.
    EXPECT_EQ(rooms[0]["meta_at"], c.applied ? c.event["created_at"] : Json(nullptr)) << c.what;
  }
}

TEST(TalkRoomList, the_newest_information_wins_and_the_greater_id_breaks_a_tie) {
  const Json room = room_event(kSkA, room_content("방"), kNow - 100);
  const std::string id = room["id"];
  const Json older = info_event(kSkA, id, Json{{"name", "옛 이름"}, {"about", ""}}, kNow - 50);
  const Json one = info_event(kSkA, id, Json{{"name", "하나"}, {"about", ""}}, kNow - 10);
  const Json two = info_event(kSkA, id, Json{{"name", "둘"}, {"about", ""}}, kNow - 10);
  // Ids are hashes, so which of the two is greater cannot be read off the code and is worked out
  // here. Comparing them as text works because both are hex of the same length.
  const std::string want = one["id"].get<std::string>() > two["id"].get<std::string>() ? "하나" : "둘";
  // The same three events are given in two orders and must give the same name, so the winner does
  // not depend on which relay answered first. The older one never wins, whatever its id.
  EXPECT_EQ(talk::rooms_from_events_at({room}, {older, one, two}, kNow)[0]["name"], want);
  EXPECT_EQ(talk::rooms_from_events_at({room}, {two, one, older}, kNow)[0]["name"], want);
}

TEST(TalkRoomList, shown_information_is_cleaned_and_cut_by_characters) {
  const Json room = room_event(kSkA, room_content("원래 이름", "원래 설명"), kNow - 100);
  const std::string id = room["id"];
  // Name and about are treated differently when nothing is left of them. A name that cleans to
  // nothing keeps the room's original name, but an empty about replaces the original one. A field
  // that is missing or not a string, such as the about of 7, leaves the original. Long texts are
  // cut, 45 characters to 40 and 100 to 80, where clean_room_meta would refuse them.
  const struct {
    Json info;
    std::string name;
    std::string about;
  } cases[] = {
      {{{"name", " \u202E\n\u200B "}, {"about", ""}}, "원래 이름", ""},
      {{{"name", repeat("가", 45)}, {"about", repeat("나", 100)}}, repeat("가", 40), repeat("나", 80)},
      {{{"name", " 새\u2066 이름\u0007 "}, {"about", 7}}, "새 이름", "원래 설명"},
      {{{"about", "설명만"}}, "원래 이름", "설명만"},
  };
  for (const auto& c : cases) {
    const Json rooms = talk::rooms_from_events_at({room}, {info_event(kSkA, id, c.info, kNow)}, kNow);
    EXPECT_EQ(rooms[0]["name"], c.name) << c.info.dump();
    EXPECT_EQ(rooms[0]["about"], c.about) << c.info.dump();
    // Set in all four cases: the information counts as applied even when its name or its about was
    // passed over.
    EXPECT_EQ(rooms[0]["meta_at"], kNow);
  }
}

// Room information can only change a room already accepted; it never brings one into the list,
// even when its own signature holds.
TEST(TalkRoomList, a_room_whose_signature_fails_gets_no_entry_even_with_valid_looking_information) {
  const Json room = room_event(kSkA, room_content("방"), kNow - 100);
  const Json info = info_event(kSkA, room["id"], Json{{"name", "새"}, {"about", ""}}, kNow);
  EXPECT_EQ(talk::rooms_from_events_at({broken_sig(room)}, {info}, kNow), Json::array());
}

TEST(TalkOrder, posts_are_newest_first_once_by_id_and_replies_oldest_first) {
  const std::vector<Json> posts = {{{"id", "x"}, {"created_at", 5}, {"content", "A"}},
                                   {{"created_at", 20}, {"content", "B"}},
                                   {{"id", "x"}, {"created_at", 9}, {"content", "C"}},
                                   {{"id", "y"}, {"created_at", 7}, {"content", "D"}}};
  // For a repeated id the first in the input stays, even though the later one has a newer time: x
  // keeps content A from time 5, not C from time 9. The event without an id is dropped although it
  // is the newest. That leaves D at 7 before A at 5.
  const auto shown = talk::posts_newest_first(posts);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["content"], "D");
  EXPECT_EQ(shown[1]["content"], "A");

  // Sorted in place. A reply without a time counts as time 0 and so comes before the one at 3.
  std::vector<Json> replies = {{{"created_at", 5}}, Json::object(), {{"created_at", 3}}};
  talk::replies_oldest_first(replies);
  EXPECT_EQ(replies, (std::vector<Json>{Json::object(), {{"created_at", 3}}, {{"created_at", 5}}}));
}

// ---------------------------------------------------------------------------
// Room information publishing with its parts given.

struct MetaParts {
  // The events the query part answers from, as a relay would hold them.
  std::vector<Json> rooms;
  // The default publish answer is a success with both lists present and empty; a test sets an
  // error here to make publishing fail.
  Result<Json> sent = Json{{"ok", Json::array()}, {"failed", Json::array()}};
  // Shared, because the parts given to room_meta_set_with hold their own copies of the pointer
  // while the test reads the count after run. The same goes for queries and published.
  std::shared_ptr<std::atomic<int>> keys = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> queries = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<Json>> published = std::make_shared<std::vector<Json>>();
  // When set, the query part fails with this text, after it has been counted.
  std::optional<std::string> query_error = std::nullopt;

  // Drives the coroutine to its end with rt::block and returns its answer. The members are copied
  // into locals so that the parts capture values and not this object.
  Result<Json> run(std::string room, std::string name, std::string about) {
    auto keys_ = keys;
    auto queries_ = queries;
    auto published_ = published;
    auto rooms_ = rooms;
    auto error = query_error;
    auto answer = sent;
    return rt::block(talk::room_meta_set_with(
        std::move(room), std::move(name), std::move(about), kNow,
        [keys_]() -> Result<identity::Key> {
          // Counted before the key is handed out, so a count of 0 proves that the call stopped
          // before it asked for a key.
          ++*keys_;
          identity::Key key;
          key.bytes = key_bytes(kSkA);
          return key;
        },
        [queries_, rooms_, error](std::string pubkey) -> rt::Task<Result<Json>> {
          ++*queries_;
          if (error) co_return std::unexpected(*error);
          // Picks events by the pubkey they claim and checks no signature, as a careless relay
          // might. The code under test has to verify what it is given.
          Json events = Json::array();
          for (const auto& r : rooms_)
            if (r["pubkey"] == pubkey) events.push_back(r);
          co_return Json{{"events", events}};
        },
        [published_, answer](Json event) -> rt::Task<Result<Json>> {
          // Recorded before the answer is returned, so published holds every event that was tried,
          // including those whose publishing then fails.
          published_->push_back(event);
          co_return answer;
        }));
  }
};

TEST(TalkRoomMeta, room_ids_are_read_in_either_case_and_bad_ones_touch_nothing) {
  const Json room = room_event(kSkA, room_content("방"), kNow - 100);
  const std::string id = room["id"];
  std::string upper = id;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // One digit short, one too long, a first letter that is not hex, and empty.
  for (const std::string& bad : {id.substr(1), id + "a", "g" + id.substr(1), std::string()}) {
    MetaParts parts{{room}};
    const auto got = parts.run(bad, "새 이름", "");
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error(), "방 번호가 올바르지 않습니다.");
    // The id is checked before anything else is touched: no key is asked for and no relay is
    // queried.
    EXPECT_EQ(*parts.keys, 0);
    EXPECT_EQ(*parts.queries, 0);
  }
  MetaParts parts{{room}};
  // Spaces around the id are trimmed and capitals are lowered. The e tag checked below carries the
  // id as the room event has it, because a tag in capitals would not match the room.
  const auto got = parts.run("  " + upper + " ", " 새 이름 ", "");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(parts.published->size(), 1u);
  const Json& event = (*got)["event"];
  EXPECT_EQ(event, parts.published->front());
  EXPECT_EQ(event["kind"], 41);
  EXPECT_EQ(event["created_at"], kNow);
  EXPECT_EQ(event["tags"],
            Json::array({Json::array({"e", id, "", "root"}), Json::array({"t", "ravencoin"})}));
  // Compared as exact text, key order included. picture is always written, but a room with no
  // asset gets no asset key, unlike the tied room in the next test.
  EXPECT_EQ(event["content"], R"({"name":"새 이름","about":"","picture":""})");
  EXPECT_TRUE(relay::verify(event));
  EXPECT_EQ((*got)["name"], "새 이름");
}

TEST(TalkRoomMeta, only_the_creator_may_rename_and_the_asset_tie_is_carried_over) {
  // The tag says X and the content says Y. The rename must carry X, by the same precedence as the
  // room list.
  const Json mine_asset = room_event(kSkA, room_content("내 방", "", "Y"), kNow - 100,
                                     Json::array({Json::array({"asset", "X"})}));
  const Json theirs = room_event(kSkB, room_content("남의 방"), kNow - 100);
  const Json forged_mine = broken_sig(room_event(kSkA, room_content("위조"), kNow - 90));
  const std::string not_creator =
      "이 방을 만든 열쇠로 확인되지 않았습니다. 방 이름·설명은 방을 만든 사람만 바꿀 수 있습니다. "
      "(방을 방금 만들었다면 릴레이에 닿을 때까지 잠시 뒤 다시 해 주세요.)";
  Json theirs_as_mine = theirs;
  theirs_as_mine["pubkey"] = pub_of(kSkA);  // a relay's claim: the signature says otherwise
  // The query part returns both rooms, since both claim kSkA's pubkey. The first fails because its
  // signature was made by kSkB, the second because its signature was altered. Neither may lead to
  // a published event.
  for (const Json& room : {theirs_as_mine, forged_mine}) {
    MetaParts parts{{room}};
    const auto got = parts.run(room["id"], "새 이름", "");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), not_creator);
    EXPECT_TRUE(parts.published->empty());
  }
  MetaParts parts{{mine_asset}};
  const auto got = parts.run(mine_asset["id"], "새 이름", "설명");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ((*got)["event"]["content"], R"({"name":"새 이름","about":"설명","picture":"","asset":"X"})");

  // A failed query gets its own message with the relay's reason at the end, so the user is not
  // told that the room belongs to someone else when it merely could not be looked up.
  MetaParts failing{{mine_asset}};
  failing.query_error = "릴레이가 없습니다";
  EXPECT_EQ(failing.run(mine_asset["id"], "새 이름", "").error(),
            "릴레이에서 이 방을 확인하지 못했습니다. 잠시 뒤 다시 해 주세요: 릴레이가 없습니다");
  // The name is checked before the key is asked for, hence the count of 0.
  MetaParts bad_name{{mine_asset}};
  EXPECT_EQ(bad_name.run(mine_asset["id"], " ", "").error(),
            "방 이름이 필요합니다. 빈 이름으로는 바꿀 수 없습니다.");
  EXPECT_EQ(*bad_name.keys, 0);
}

TEST(TalkRoomMeta, relays_are_counted_as_own_or_public_from_the_publish_answer) {
  const Json room = room_event(kSkA, room_content("방"), kNow - 100);
  const struct {
    Json sent;
    int public_ok;
    int public_total;
    bool local_ok;
  } cases[] = {
      {{{"ok", Json::array({"ws://127.0.0.1:8790/api/relay", "wss://a.example", "wss://b.example"})},
        {"failed", Json::array({{{"relay", "wss://c.example"}, {"why", "x"}}})}},
       2,
       3,
       true},
      {{{"ok", Json::array({"wss://a.example"})},
        {"failed",
         Json::array({{{"relay", "ws://127.0.0.1:8790/api/relay"}, {"why", "x"}}, "wss://odd.example", 7})}},
       1,
       1,
       false},
      {{{"ok", Json::array({"ws://localhost:1/", "ws://127.0.0.2:7/", 5})}, {"failed", Json::array()}},
       1,
       1,
       true},
  };
  for (const auto& c : cases) {
    MetaParts parts{{room}};
    parts.sent = c.sent;
    const auto got = parts.run(room["id"], "방", "");
    ASSERT_TRUE(got.has_value()) << got.error();
    // The publish answer is handed on unchanged, odd entries included; only the counts pass over
    // them.
    EXPECT_EQ((*got)["sent"], c.sent);
    EXPECT_EQ((*got)["public_ok"], c.public_ok) << c.sent.dump();
    EXPECT_EQ((*got)["public_total"], c.public_total) << c.sent.dump();
    EXPECT_EQ((*got)["local_ok"], c.local_ok) << c.sent.dump();
  }
  // When publishing itself fails, its error becomes the answer word for word.
  MetaParts refused{{room}};
  refused.sent = std::unexpected(std::string("어느 릴레이도 받지 않았습니다."));
  EXPECT_EQ(refused.run(room["id"], "방", "").error(), "어느 릴레이도 받지 않았습니다.");
}

// ---------------------------------------------------------------------------
// Against relays: the program's own relay double, the Node relay as the first
// public relay, and two more doubles; the talk key installed beforehand.

class TalkRelays : public ::testing::Test {
 protected:
  // Each test calls this before its first command, since it also fills the command table. It is no
  // SetUp because tests first choose what the Node relay serves. An ASSERT failing in here returns
  // from start only, not from the test that called it.
  void start(Json serve = Json::array()) {
    node_ = std::make_unique<doubles::NodeRelay>(std::move(serve));
    // The Node relay has to be running before its address can go into the list. The own relay is
    // not in the list: the program finds it through the port set in port_.
    relays_ =
        std::make_unique<EnvGuard>("SABLEWICK_NOSTR_RELAYS", node_->url() + "," + b_.url() + "," + c_.url());
    ca_ = std::make_unique<EnvGuard>("SABLEWICK_EXTRA_CA", node_->ca_file().string());
    // Goes under the temporary home folders, since their guards are members and already in place
    // by now. Every room made by command is therefore signed by kSkA.
    ASSERT_TRUE(talk::install_key(key_bytes(kSkA), "random", "").has_value());
    talk::register_room_commands(table_);
  }

  lib::Answer call(const std::string& name, Json args = Json::object()) {
    return testing_support::command(table_, name, std::move(args));
  }

  // The filters of every request the own relay got.
  std::vector<Json> own_requests() const {
    std::vector<Json> out;
    for (const auto& text : own_.received()) {
      // Parsed without exceptions: text that is no JSON gives a discarded value, which is no array
      // and is skipped. A request reads ["REQ", subscription id, filter], so the filter is at
      // index 2.
      const Json msg = Json::parse(text, nullptr, false);
      if (msg.is_array() && !msg.empty() && msg[0] == "REQ") out.push_back(msg[2]);
    }
    return out;
  }

  // The order of the members matters. The folders come before the guards that name them, and own_
  // before port_, which needs its port. Members are destroyed in reverse, so each guard goes
  // before the folder or relay it points to.
  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  doubles::RelayDouble own_;
  doubles::RelayDouble b_;
  doubles::RelayDouble c_;
  EnvGuard port_{"SABLEWICK_PHONE_PORT", std::to_string(own_.port())};
  // Built in start, as its events differ from test to test. The two guards after it hold its
  // address and CA file and are destroyed before it.
  std::unique_ptr<doubles::NodeRelay> node_;
  std::unique_ptr<EnvGuard> relays_;
  std::unique_ptr<EnvGuard> ca_;
  lib::Table table_;
};

TEST_F(TalkRelays, the_room_list_drops_forged_and_repeated_events_and_foreign_or_future_information) {
  // The commands read the clock themselves, so the events are placed around the real time. An hour
  // ahead is well past the 600 seconds allowed for room information.
  const std::int64_t now = static_cast<std::int64_t>(talk::now());
  const Json room = room_event(kSkA, room_content("단골 방", "처음 설명"), now - 300);
  const std::string id = room["id"];
  const Json forged_room = room_event(kSkB, room_content("가짜 방"), now - 200);
  const Json good_info = info_event(kSkA, id, Json{{"name", "새 이름"}, {"about", "새 설명"}}, now - 100);
  const Json foreign_info = info_event(kSkB, id, Json{{"name", "남의 이름"}, {"about", ""}}, now - 50);
  const Json future_info = info_event(kSkA, id, Json{{"name", "미래 이름"}, {"about", ""}}, now + 3600);
  const Json other = room_event(kSkB, room_content("다른 방"), now - 400);
  // Kept on another relay than the rest, so the list is right only if the answers of several
  // relays are merged.
  b_.store(other);
  // The room is sent three times and must appear once. The forged copy of good_info comes ahead of
  // the true one, so turning down the forgery must not stop the true one from counting.
  start(Json::array({{{"event", room}, {"times", 3}},
                     {{"event", forged_room}, {"forge", "sig"}},
                     {{"event", good_info}, {"forge", "id"}},
                     {{"event", good_info}},
                     {{"event", foreign_info}},
                     {{"event", future_info}}}));

  const auto rooms = call("talk_rooms");
  ASSERT_TRUE(rooms.has_value()) << rooms.error();
  ASSERT_EQ(rooms->size(), 2u) << rooms->dump(1);
  EXPECT_EQ((*rooms)[0]["id"], id);
  EXPECT_EQ((*rooms)[0]["name"], "새 이름");
  EXPECT_EQ((*rooms)[0]["about"], "새 설명");
  EXPECT_EQ((*rooms)[0]["pubkey"], pub_of(kSkA));
  EXPECT_EQ((*rooms)[0]["meta_at"], now - 100);
  EXPECT_EQ((*rooms)[1]["name"], "다른 방");

  std::vector<Json> filters;
  for (const auto& req : node_->logged("REQ"))
    filters.push_back(req["filters"][0]);
  // Rooms and room information are asked for in two requests whose order of arrival is not fixed.
  // Sorting by text puts kind 40 before kind 41.
  std::ranges::sort(filters, {}, [](const Json& f) { return f.dump(); });
  EXPECT_EQ(filters,
            (std::vector<Json>{
                {{"kinds", Json::array({40})}, {"#t", Json::array({"ravencoin"})}, {"limit", 50}},
                {{"kinds", Json::array({41})}, {"#t", Json::array({"ravencoin"})}, {"limit", 200}}}));

  // The asset of a room, for the posting gate.
  EXPECT_EQ(rt::block(talk::room_asset(id)), std::nullopt);
}

TEST_F(TalkRelays, a_made_room_is_signed_as_nostr_tools_checks_it_and_can_be_renamed_by_its_maker) {
  start();
  // The ideographic space U+3000 is trimmed like a plain one, so the name is empty.
  EXPECT_EQ(call("talk_make_room", {{"name", "  \u3000 "}, {"about", ""}}).error(), "방 이름이 필요합니다.");
  // about must be given, even if empty, and the error names the missing argument. asset may be
  // null but must not be of another type, such as the 5 below.
  const auto no_about = call("talk_make_room", {{"name", "방"}, {"asset", nullptr}});
  ASSERT_FALSE(no_about.has_value());
  EXPECT_NE(no_about.error().find("about"), std::string::npos) << no_about.error();
  EXPECT_FALSE(call("talk_make_room", {{"name", "방"}, {"about", ""}, {"asset", 5}}).has_value());
  // All three refusals come before anything is sent.
  EXPECT_TRUE(node_->logged("EVENT").empty());

  // No node to ask: the room is made with its tie all the same.
  const auto tied =
      call("talk_make_room", {{"name", " 가게 방 "}, {"about", " 단골 "}, {"asset", " fanclub "}});
  ASSERT_TRUE(tied.has_value()) << tied.error();
  EXPECT_EQ((*tied)["kind"], 40);
  EXPECT_EQ((*tied)["pubkey"], pub_of(kSkA));
  // The asset is trimmed and put in capitals, then written both in the content and in a tag. Name
  // and about are trimmed as well.
  EXPECT_EQ((*tied)["content"], R"({"name":"가게 방","about":"단골","asset":"FANCLUB"})");
  EXPECT_EQ((*tied)["tags"],
            Json::array({Json::array({"t", "ravencoin"}), Json::array({"asset", "FANCLUB"})}));

  // An asset of spaces alone means an open room: the content keeps an empty asset field, but no
  // asset tag is added.
  const auto open = call("talk_make_room", {{"name", "A"}, {"about", ""}, {"asset", "   "}});
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_EQ((*open)["content"], R"({"name":"A","about":"","asset":""})");
  // 34 bytes is the text without any spaces between its parts. The event id is a hash over the
  // content, so the exact bytes matter.
  EXPECT_EQ((*open)["content"].get<std::string>().size(), 34u);
  EXPECT_EQ((*open)["tags"], Json::array({Json::array({"t", "ravencoin"})}));

  const auto published = node_->logged("EVENT");
  ASSERT_EQ(published.size(), 2u);
  for (const auto& line : published) {
    EXPECT_EQ(line["verified"], true) << line.dump();
    EXPECT_EQ(line["stringified"], true) << line.dump();
  }
  EXPECT_EQ(published[0]["event"], *tied);
  // The own relay receives every room too, beside the relays in the list.
  EXPECT_EQ(own_.stored().size(), 2u);

  // The maker renames the room; its list shows the new name.
  const auto renamed =
      call("talk_room_meta_set", {{"room", (*tied)["id"]}, {"name", " 새 방 "}, {"about", "새 설명"}});
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  // The two plain doubles listen on ws://127.0.0.1 as well, so by address they count as own relays.
  EXPECT_EQ((*renamed)["local_ok"], true) << renamed->dump();
  // Only the Node relay counts as public here, although four relays took the event: the own one,
  // the Node relay and the two doubles.
  EXPECT_EQ((*renamed)["public_ok"], 1);
  EXPECT_EQ((*renamed)["public_total"], 1);
  EXPECT_EQ((*renamed)["sent"]["ok"].size(), 4u);
  // The call gave only a name and an about. The asset comes from the room event that was looked up
  // on the relays.
  EXPECT_EQ((*renamed)["event"]["content"],
            R"({"name":"새 방","about":"새 설명","picture":"","asset":"FANCLUB"})");
  const auto info_line = node_->logged("EVENT").back();
  EXPECT_EQ(info_line["verified"], true);
  EXPECT_EQ(info_line["stringified"], true);

  const auto rooms = call("talk_rooms");
  ASSERT_TRUE(rooms.has_value()) << rooms.error();
  ASSERT_EQ(rooms->size(), 2u);
  // Both rooms may have been made within the same second, so their order is not relied on and the
  // room is picked by its id.
  const auto& shown = (*rooms)[0]["id"] == (*tied)["id"] ? (*rooms)[0] : (*rooms)[1];
  EXPECT_EQ(shown["name"], "새 방");
  EXPECT_EQ(shown["asset"], "FANCLUB");
  EXPECT_EQ(rt::block(talk::room_asset((*tied)["id"])), std::optional<std::string>("FANCLUB"));
  // An open room gives no asset at all, not an empty string.
  EXPECT_EQ(rt::block(talk::room_asset((*open)["id"])), std::nullopt);
}

TEST_F(TalkRelays, a_room_is_answered_even_when_every_relay_refuses_it) {
  // Covers all three doubles, the own relay included, because a made room goes there whatever the
  // public list says.
  for (auto* relay : {&own_, &b_, &c_}) {
    doubles::RelayScript refuse;
    refuse.on_event = doubles::OnEvent::Refuse;
    relay->script(refuse);
  }
  start(Json::array({{{"event", "not an event"}}}));
  // The Node relay takes what it verifies: point the public list elsewhere so that every relay refuses.
  EnvGuard only_refusing{"SABLEWICK_NOSTR_RELAYS", b_.url() + "," + c_.url()};
  const auto made = call("talk_make_room", {{"name", "방"}, {"about", ""}, {"asset", nullptr}});
  // The signed event is still the answer when no relay keeps it. Room information behaves
  // otherwise: there a failed publish is answered as an error.
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(relay::verify(*made));
  EXPECT_TRUE(own_.stored().empty());
}

TEST_F(TalkRelays, reading_asks_for_the_bounded_limit_and_shows_each_signed_post_once_newest_first) {
  const std::int64_t now = static_cast<std::int64_t>(talk::now());
  // No room event with this id exists anywhere; reading goes by the id in the posts' tags and does
  // not look the room up.
  const std::string room = std::string(64, 'a');
  const Json older =
      sign(kSkB, talk::kPostKind, Json::array({talk::root_tag(room), talk::topic_tag()}), "먼저", now - 20);
  // The post must come back exactly as signed. Content is not escaped or altered on the way, so
  // whatever displays it has to do the escaping.
  const Json newer = sign(kSkA, talk::kPostKind, Json::array({talk::root_tag(room), talk::topic_tag()}),
                          "<script>alert(1)</script>", now - 10);
  const Json forged =
      sign(kSkA, talk::kPostKind, Json::array({talk::root_tag(room), talk::topic_tag()}), "위조", now);
  const Json note = sign(kSkA, talk::kNoteKind, Json::array({talk::topic_tag()}), "방 밖 글", now - 5);
  start(Json::array({{{"event", older}, {"times", 2}},
                     {{"event", forged}, {"forge", "sig"}},
                     {{"event", newer}},
                     {{"event", note}}}));

  const auto posts = call("talk_read", {{"room", room}, {"limit", 10}});
  ASSERT_TRUE(posts.has_value()) << posts.error();
  // Of the events served, the older post comes twice and counts once, the forged one is dropped,
  // and the note belongs to no room.
  ASSERT_EQ(posts->size(), 2u) << posts->dump(1);
  EXPECT_EQ((*posts)[0], newer);
  EXPECT_EQ((*posts)[1], older);

  // A room of null, or none given, reads the notes outside rooms: kind 1 with the topic tag.
  const auto notes = call("talk_read", {{"room", nullptr}});
  ASSERT_TRUE(notes.has_value()) << notes.error();
  EXPECT_EQ(*notes, Json::array({note}));

  // An empty room is not the same as none; it is refused rather than read as the notes outside
  // rooms.
  EXPECT_EQ(call("talk_read", {{"room", ""}}).error(), "무엇으로 좁힐지 알려 주세요.");
  const auto fraction = call("talk_read", {{"limit", 2.5}});
  ASSERT_FALSE(fraction.has_value());
  EXPECT_NE(fraction.error().find("limit"), std::string::npos) << fraction.error();

  // The calls above have already left requests on the own relay, so only those after this count
  // are compared, one for each of the five calls.
  const std::size_t before = own_requests().size();
  for (const Json& limit : {Json(0), Json(-5), Json(1000), Json(nullptr)})
    ASSERT_TRUE(call("talk_read", {{"limit", limit}}).has_value());
  ASSERT_TRUE(call("talk_read").has_value());
  const auto requests = own_requests();
  ASSERT_EQ(requests.size(), before + 5);
  // Limits are pulled into the range 1 to 200: 0 and -5 become 1, and 1000 becomes 200. A null
  // limit and a missing one both give 60.
  const std::vector<int> limits = {1, 1, 200, 60, 60};
  for (std::size_t i = 0; i < limits.size(); ++i)
    EXPECT_EQ(requests[before + i],
              (Json{{"kinds", Json::array({1})}, {"#t", Json::array({"ravencoin"})}, {"limit", limits[i]}}));
  // The first read, of a room, asks by the room's id alone with no topic filter, and its limit of
  // 10 is passed on as given.
  EXPECT_EQ(requests[0], (Json{{"kinds", Json::array({42})}, {"#e", Json::array({room})}, {"limit", 10}}));
}

TEST_F(TalkRelays, replies_are_filed_under_the_post_they_answer_oldest_first) {
  const std::int64_t now = static_cast<std::int64_t>(talk::now());
  const std::string room = std::string(64, 'b');
  const std::string post = std::string(64, 'c');
  const std::string note = std::string(64, 'd');
  // Carries two e tags, the post as reply and the room as root. It must be filed under the post.
  const Json in_room =
      sign(kSkB, talk::kPostKind, talk::reply_tags(room, post, pub_of(kSkA)), "답 둘", now - 10);
  const Json in_room_first =
      sign(kSkB, talk::kPostKind, talk::reply_tags(room, post, std::nullopt), "답 하나", now - 30);
  // Its e tag has no marker at all, and it still counts as a reply to the note.
  const Json plain = sign(kSkA, talk::kNoteKind, Json::array({Json::array({"e", note}), talk::topic_tag()}),
                          "그냥", now - 20);
  // Answers a post that is not among the ids asked for, so it must not appear in the answer.
  const Json elsewhere =
      sign(kSkA, talk::kNoteKind, talk::reply_tags(std::nullopt, std::string(64, 'e'), std::nullopt),
           "다른 글에", now);
  start(Json::array(
      {{{"event", in_room}}, {{"event", plain}}, {{"event", in_room_first}}, {{"event", elsewhere}}}));

  // Ten ids, one of them empty. The empty one is dropped and the other nine are cut to the first
  // eight, so the request starts with post and leaves out the last id.
  std::vector<std::string> ids = {"", post, note};
  for (int i = 0; i < 7; ++i)
    ids.push_back(std::string(63, 'f') + std::to_string(i));
  const auto replies = call("talk_replies", {{"ids", ids}});
  ASSERT_TRUE(replies.has_value()) << replies.error();
  // Only ids that have replies get a key; the others are left out rather than given an empty list.
  EXPECT_EQ(replies->size(), 2u) << replies->dump(1);
  EXPECT_EQ((*replies)[post], Json::array({in_room_first, in_room}));
  EXPECT_EQ((*replies)[note], Json::array({plain}));
  const auto asked = own_requests().back();
  // One request covers replies in rooms, kind 42, and replies to notes, kind 1.
  EXPECT_EQ(asked["kinds"], Json::array({1, 42}));
  EXPECT_EQ(asked["#e"].size(), 8u);
  EXPECT_EQ(asked["#e"][0], post);
  EXPECT_EQ(asked["limit"], 100);

  // When only empty ids are given the answer is an empty object, and no relay is asked.
  const std::size_t before = own_.received().size();
  EXPECT_EQ(call("talk_replies", {{"ids", Json::array({"", ""})}}).value(), Json::object());
  EXPECT_EQ(own_.received().size(), before);
  EXPECT_FALSE(call("talk_replies", Json::object()).has_value());
}

// ---------------------------------------------------------------------------
// The wallet's hold of a room's asset, from the stand-in node.

class TalkHold : public TalkRelays {
 protected:
  // Runs before start, so the program already finds this node when the first room is made. The
  // plain TalkRelays tests have no node, and there a tied room is made unchecked.
  void SetUp() override { standin_.point_program_here(app_.path()); }
  standin::Node standin_;
};

TEST_F(TalkHold, a_room_tied_to_an_asset_the_wallet_lacks_is_refused_and_a_held_one_is_made) {
  start();
  Json assets = Json::object();
  assets["HELD"] = {{"amount", 1}, {"units", 0}};
  // Holding is any amount above zero: half a unit is enough to count.
  assets["HALF"] = {{"amount", 0.5}, {"units", 1}};
  standin_.rpc("standin_set", Json::array({Json::object({{"assets", assets}})}));
  EXPECT_EQ(rt::block(talk::hold_state("HELD")), Result<bool>(true));
  EXPECT_EQ(rt::block(talk::hold_state("HALF")), Result<bool>(true));
  // A plain false, not an error: the node answered that the wallet holds none. Only this stops a
  // room from being made; having no node to ask does not.
  EXPECT_EQ(rt::block(talk::hold_state("NONE")), Result<bool>(false));

  // The name is trimmed and put in capitals before the check, so the refusal speaks of NONE.
  const auto refused = call("talk_make_room", {{"name", "방"}, {"about", ""}, {"asset", " none "}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "NONE 을(를) 갖고 계시지 않습니다. 자기가 못 들어가는 방이 됩니다.");
  // The wallet is asked before publishing, so a refused room leaves no event on the relay.
  EXPECT_TRUE(node_->logged("EVENT").empty());

  const auto made = call("talk_make_room", {{"name", "방"}, {"about", ""}, {"asset", "held"}});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ((*made)["content"], R"({"name":"방","about":"","asset":"HELD"})");
  bool asked = false;
  // The node's log must show the question asked for that one asset, with its name in capitals as
  // the only parameter.
  for (const auto& r : standin_.rpc("standin_requests"))
    if (r["method"] == "listmyassets" && r["params"] == Json::array({"HELD"})) asked = true;
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace talk_rooms_test
