// The fan club: asset names and links, the asset groups, the announcement
// (with its room list and posts put in by the test), the holder count and
// the overview against the stand-in node, and the three commands' arguments.
#include "community/fanclub.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing::HasSubstr;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The fixed part of a refusal for a forbidden letter. The letter goes before it and the tidied
// name after it: "fan-club" gives "-", this text, then FAN-CLUB.
const std::string kBadCharTail =
    "\n자산 이름은 영문 대문자와 숫자, 그리고 . _ ! / # ~ ^ 만 됩니다. 빼기표(-)와 띄어쓰기, 한글은 쓸 수 "
    "없습니다.\n"
    "넣으신 것: ";
// The reason given for a name that is well formed but has no room, as opposed to a name that is
// refused.
const std::string kNoRoom =
    "이 자산으로 만든 방이 없습니다. 「이야기 → 방 만들기」에서 이 자산을 걸고 방을 먼저 만들어 주세요.";
// The reason given for rooms past the twentieth, which are listed as failed without a post being
// tried.
const std::string kBeyond = "한 번에 20개 방까지만 보냅니다. 이 방은 아직 안 보냈습니다 — 다시 눌러 주세요.";
const std::string kCaveat =
    "릴레이 한 곳이라도 받으면 보낸 것으로 칩니다. 모든 릴레이와 모든 프로그램에 뜬다고 보장할 수는 "
    "없습니다.";
// FakeTalk answers with this key as the program's own, while room() uses the other by default, so
// a room counts as a stranger's unless a test says otherwise.
const std::string kOwnKey = "aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11";
const std::string kOtherKey = "bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22";

// Pads the number with zeros to 64 digits, the length of a Nostr event id. The number stays
// readable at the end: room 7 ends in 0007, which FakeTalk uses to name its events.
std::string room_id(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}

// A higher number means a newer room, because created_at grows with n. Without a name the room is
// called "방 n"; the parameter is Json rather than text so that a test can pass a name of the wrong
// type.
Json room(int n, const std::string& asset, const std::string& pubkey = kOtherKey, Json name = Json()) {
  Json r = Json::object();
  r["id"] = room_id(n);
  r["name"] = name.is_null() ? Json("방 " + std::to_string(n)) : name;
  r["about"] = "";
  r["asset"] = asset;
  r["created_at"] = 1700000000 + n;
  r["pubkey"] = pubkey;
  r["meta_at"] = nullptr;
  return r;
}

// Runs a coroutine to its end on the calling thread's time, so tests can treat it as a plain call.
template <class T>
T run(rt::Task<T> task) {
  return rt::block(std::move(task));
}

// ---------------------------------------------------------------------------
// Names, links and the body

TEST(FanNames, normalises_or_refuses_with_the_sentence_naming_the_fault) {
  // One character over the limit; the table also has a name of exactly 80, which passes.
  const std::string long81(81, 'a');
  // A row with a name must be accepted and give that name; otherwise the refusal must match in
  // full. Trimming covers the ideographic and the no-break space as well as ASCII blanks. Only the
  // first forbidden character is named: for "a b" that is the space itself.
  const struct {
    std::string given;
    std::optional<std::string> name;  // else the refusal below
    std::string refusal;
  } cases[] = {
      {"  minji_bakery \t", "MINJI_BAKERY", ""},
      {"\u3000fan/club#tag\u00a0", "FAN/CLUB#TAG", ""},
      {"minji!", "MINJI!", ""},
      {".~^_", ".~^_", ""},
      {std::string(80, 'z'), std::string(80, 'Z'), ""},
      {"   ", std::nullopt, "자산 이름이 비어 있습니다."},
      {"", std::nullopt, "자산 이름이 비어 있습니다."},
      {long81, std::nullopt, "자산 이름이 너무 깁니다: AAAAAAAAAAAAAAAAAAAA"},
      {"fan-club", std::nullopt, "자산 이름에 쓸 수 없는 글자가 있습니다: -" + kBadCharTail + "FAN-CLUB"},
      {"팬 클럽", std::nullopt, "자산 이름에 쓸 수 없는 글자가 있습니다: 팬" + kBadCharTail + "팬 클럽"},
      {"a b", std::nullopt, "자산 이름에 쓸 수 없는 글자가 있습니다:  " + kBadCharTail + "A B"},
      // Full upper-casing: one sharp s becomes two letters, both allowed.
      {"stra\u00dfe", "STRASSE", ""},
  };
  for (const auto& c : cases) {
    const auto got = fanclub::norm_asset(c.given);
    if (c.name) {
      ASSERT_TRUE(got.has_value()) << c.given << ": " << got.error();
      EXPECT_EQ(*got, *c.name);
    } else {
      ASSERT_FALSE(got.has_value()) << c.given;
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

// A limit on bytes would refuse the first name for its length and could cut a letter in half in
// the second message.
TEST(FanNames, counts_characters_not_bytes) {
  // 80 characters in 82 bytes: refused for the letter, not for the length.
  const auto letter = fanclub::norm_asset(std::string(79, 'a') + "가");
  ASSERT_FALSE(letter.has_value());
  EXPECT_EQ(letter.error(),
            "자산 이름에 쓸 수 없는 글자가 있습니다: 가" + kBadCharTail + std::string(79, 'A') + "가");
  // The first 20 characters of a long name, a three-byte letter whole among them.
  const auto long_name = fanclub::norm_asset("가" + std::string(80, 'a'));
  // This name has 81 characters and also begins with a forbidden letter. The length refusal wins,
  // so length is checked before the letters.
  ASSERT_FALSE(long_name.has_value());
  EXPECT_EQ(long_name.error(), "자산 이름이 너무 깁니다: 가AAAAAAAAAAAAAAAAAAA");
}

// The scheme is recognised in any case, but the link is returned as typed apart from its outer
// blanks. A blank link is accepted and means no link at all.
TEST(FanLinks, accepts_http_links_as_written_and_refuses_the_rest) {
  const std::string refused_scheme = "링크는 http:// 또는 https:// 로 시작해야 합니다.\n넣으신 것: ";
  const std::string spaced = "링크에 띄어쓰기나 줄바꿈이 들어 있습니다. 주소만 붙여넣어 주세요.";
  const std::string tail = std::string(500 - 8, 'x');
  const struct {
    std::string given;
    std::optional<std::string> link;
    std::string refusal;
  } cases[] = {
      {"  HTTPS://Example.COM/Album  ", "HTTPS://Example.COM/Album", ""},
      {"http://", "http://", ""},
      {"", "", ""},
      {" \t\u3000 ", "", ""},
      {"https://" + tail, "https://" + tail, ""},
      {"https://" + tail + "y", std::nullopt, "링크가 너무 깁니다. 500자 아래로 줄여 주세요."},
      {"example.com/album", std::nullopt, refused_scheme + "example.com/album"},
      {" ftp://x ", std::nullopt, refused_scheme + "ftp://x"},
      {"https://a.kr/b c", std::nullopt, spaced},
      {"https://a.kr/b\u00a0c", std::nullopt, spaced},
      {"https://a.kr/\u0085x", std::nullopt, spaced},
      {"https://a.kr/\x7f", std::nullopt, spaced},
      {"https://a.kr/b\nc", std::nullopt, spaced},
  };
  for (const auto& c : cases) {
    const auto got = fanclub::check_link(c.given);
    if (c.link) {
      ASSERT_TRUE(got.has_value()) << c.given << ": " << got.error();
      EXPECT_EQ(*got, *c.link);
    } else {
      ASSERT_FALSE(got.has_value()) << c.given;
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

// The text is trimmed before the link is joined on, so a line break at its end does not leave a
// blank line between them. With an empty link no line break is added.
TEST(FanLinks, the_body_puts_the_link_on_its_own_last_line) {
  EXPECT_EQ(fanclub::announce_body("  새 음반이 나왔어요 \n", "https://a.kr"),
            "새 음반이 나왔어요\nhttps://a.kr");
  EXPECT_EQ(fanclub::announce_body("\u3000안녕\u3000", ""), "안녕");
}

TEST(FanTexts, the_limits_are_the_four_cautions_in_order) {
  const Json l = fanclub::limits();
  ASSERT_EQ(l.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : l.items())
    keys.push_back(k);
  // The order is compared too, as items() walks the keys the way they were put in.
  EXPECT_EQ(keys, (std::vector<std::string>{"no_expiry", "read_is_open", "other_apps", "room_claim"}));
  EXPECT_EQ(
      l["no_expiry"],
      "「1년 회원권」처럼 기간을 정할 수는 없습니다. 자산은 한 번 보내면 그분 것이고, 우리가 도로 가져올 수 "
      "없습니다. 해마다 끊고 싶으시면 새 자산(예: FANCLUB.2026 → FANCLUB.2027)을 내고 그 해의 방을 새 "
      "자산으로 "
      "거는 방법뿐입니다.");
  EXPECT_EQ(l["read_is_open"],
            "자산으로 잠근 방은 「쓰기」만 막습니다. 「읽기」는 누구나 됩니다 — 자산이 없는 분도 이 방의 "
            "글을 전부 볼 "
            "수 있습니다. 팬을 모으는 데는 그게 나을 수 있지만, 비밀 이야기는 여기 쓰시면 안 됩니다.");
  EXPECT_EQ(
      l["other_apps"],
      "이 규칙은 우리 앱과 우리 릴레이가 지킵니다. 다른 Nostr 프로그램으로는 자산 없이도 그 방에 글을 쓸 수 "
      "있습니다. 「비밀방」이 아니라 「단골 방」입니다.");
  EXPECT_EQ(l["room_claim"],
            "방에 붙은 자산 이름은 그 방을 만든 분이 스스로 적은 것입니다. 남이 같은 자산 이름으로 방을 하나 "
            "더 만들 "
            "수도 있으니, 보내시기 전에 방 이름을 확인해 주세요.");
}

// n is the number of assets and r how many of them have a room. No assets is tested first, so 0
// and 0 is not reported as "no rooms yet". An r above n, as in 3 and 5, gets the sentence for all.
TEST(FanTexts, rooms_say_covers_none_some_and_all) {
  const struct {
    std::uint64_t n, r;
    std::string say;
  } cases[] = {
      {0, 0, "이 지갑에는 자산이 없습니다. 음반이나 그림을 먼저 자산으로 내셔야 팬클럽 방을 걸 수 있습니다."},
      {4, 0,
       "자산 4개가 있습니다. 아직 팬 방은 없습니다 — 방을 열고 싶은 자산에서 「방 만들기」를 누르세요."},
      {12, 3, "자산 12개 중 3개에 팬 방이 있습니다."},
      {3, 3, "자산 3개 모두 팬 방이 있습니다."},
      {3, 5, "자산 3개 모두 팬 방이 있습니다."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fanclub::rooms_say(c.n, c.r), c.say) << c.n << "/" << c.r;
}

// ---------------------------------------------------------------------------
// Groups

TEST(FanGroups, owner_tokens_mark_issued_assets_and_are_never_listed) {
  // Names are trimmed and put in capitals before they are compared, so "B" and " b " become one
  // group and "A" counts once. "A!" sets i_issued on A. A bare "!" and a blank leave no name and
  // are dropped. The groups come sorted, A before B, whatever the order given.
  const Json g = fanclub::groups({"B", "A", "A!", "A", "!", " ", " b "}, Json::array());
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].dump(), R"({"asset":"A","i_issued":true,"rooms":[],"room_count":0,"need_room":true})");
  EXPECT_EQ(g[1]["asset"], "B");
  EXPECT_EQ(g[1]["i_issued"], false);
}

// The asset written in a room is tidied like a held name and must then be equal. ALBUM/SIDE gets
// none of the ALBUM rooms, although it begins the same way.
TEST(FanGroups, rooms_match_by_the_written_asset_and_come_newest_first) {
  Json rooms = Json::array();
  rooms.push_back(room(1, " album "));
  rooms.push_back(room(2, "ALBUM"));
  Json odd = room(3, "album");
  odd["created_at"] = "1800000000";  // not an integer: counts as 0
  rooms.push_back(odd);
  Json tie = room(4, "Album");
  tie["created_at"] = 1700000002;  // the same as room 2, after it in the list
  // A room without this key still counts; its entry then carries a null, as the comparison of the
  // whole text shows.
  tie.erase("about");
  rooms.push_back(tie);
  rooms.push_back(room(5, "OTHER"));
  rooms.push_back(room(6, ""));
  rooms.push_back("not a room");
  const Json g = fanclub::groups({"ALBUM", "ALBUM/SIDE"}, rooms);
  ASSERT_EQ(g.size(), 2u);
  const Json& album = g[0];
  // Seven elements went in. The room of another asset, the one with no asset and the plain text
  // are left out.
  ASSERT_EQ(album["room_count"], 4);
  EXPECT_EQ(album["need_room"], false);
  std::vector<std::string> order;
  for (const auto& r : album["rooms"])
    order.push_back(r["id"]);
  // Rooms 2 and 4 have the same time and keep their order from the list, so the sort has to be
  // stable. Room 3 comes last, because its time is text and counts as 0.
  EXPECT_EQ(order, (std::vector<std::string>{room_id(2), room_id(4), room_id(1), room_id(3)}));
  EXPECT_EQ(album["rooms"][1].dump(),
            R"({"id":")" + room_id(4) + R"(","name":"방 4","about":null,"created_at":1700000002})");
  EXPECT_EQ(g[1]["room_count"], 0);
}

// ---------------------------------------------------------------------------
// The announcement, with the room list and the posts put in here

// A talk side for tests: a fixed room list, a fixed identity, posts recorded.
struct FakeTalk {
  // An empty list by default, which stands for relays that answered but hold no rooms. A test sets
  // an error here to stand for relays that could not be read.
  Result<Json> rooms = Json::array();
  Result<Json> me = Json::object({{"pubkey", kOwnKey}});
  // Room ids whose post fails with this sentence.
  std::map<std::string, std::string> failing;
  // Posts hold until this many have started (0: none holds).
  std::size_t hold_until = 0;

  // Guards posts and started, since several posts may run at the same moment. The two read
  // counters are atomic instead and need no lock.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> posts;  // (body, room)
  std::size_t started = 0;
  std::atomic<int> room_reads{0};
  std::atomic<int> me_reads{0};

  // The three functions keep a pointer to this object, so the FakeTalk must outlive the Talk made
  // here and any task started from it.
  fanclub::Talk talk() {
    fanclub::Talk t;
    t.rooms = [this]() -> rt::Task<Result<Json>> {
      ++room_reads;
      co_return rooms;
    };
    t.me = [this]() -> Result<Json> {
      ++me_reads;
      return me;
    };
    // Both texts are taken by value, so they are copied into the coroutine and stay valid after it
    // is suspended.
    t.post = [this](std::string body, std::string room) -> rt::Task<Result<Json>> {
      {
        // The inner block ends the lock before the wait below. Holding a mutex across a co_await
        // could block the other posts, and the coroutine might resume on another thread.
        std::lock_guard lock(mutex);
        posts.emplace_back(body, room);
        ++started;
      }
      // Wakes the posts already waiting, so that they count again now that one more has started.
      cv.notify_all();
      if (hold_until > 0) {
        // Waits for the others off the runtime: every post must have started
        // before any may finish.
        auto wait = [this] {
          std::unique_lock lock(mutex);
          // The condition is tested before sleeping and after each wake, so a post that arrives
          // last does not sleep at all. After 300 seconds the result is false, and the test fails
          // instead of hanging.
          return cv.wait_for(lock, std::chrono::seconds(300), [this] { return started >= hold_until; });
        };
        const bool all = co_await rt::waiting(std::move(wait));
        // Posts sent one after another would end here: the first would wait for others that cannot
        // start until it is done.
        if (!all) co_return std::unexpected(std::string("not all posts started together"));
      }
      // Checked after the post was recorded, so a post that fails still counts in posts.
      if (auto it = failing.find(room); it != failing.end()) co_return std::unexpected(it->second);
      Json answer = Json::object();
      // Takes the last four digits of the room's id, so room 1 gives the event id "ev-0001".
      answer["event"] = Json::object({{"id", "ev-" + room.substr(60)}, {"kind", 42}});
      answer["sent"] = Json::object({{"ok", Json::array()}, {"failed", Json::array()}});
      co_return answer;
    };
    return t;
  }
};

Result<Json> announce(FakeTalk& fake, std::vector<std::string> assets, std::string text,
                      std::optional<std::string> link = std::nullopt) {
  // A named variable, because the coroutine lambdas inside it must stay alive until run() has
  // returned: a coroutine reaches its captures through the lambda object, not through a copy.
  const auto talk = fake.talk();
  return run(fanclub::fan_announce(std::move(assets), std::move(text), std::move(link), talk));
}

// Collects one key from each entry in order. A null becomes the word "null", so positions still
// line up with the list.
std::vector<std::string> field(const Json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& e : list)
    out.push_back(e[key].is_null() ? "null" : e[key].get<std::string>());
  return out;
}

// These refusals end the whole call with an error, unlike a bad asset name, which is only reported
// among the failures. The first row shows that a link alone is not enough: the text itself has to
// say something.
TEST(FanAnnounce, refuses_before_reading_any_room) {
  const std::string long_text(7990, 'x');
  const struct {
    std::vector<std::string> assets;
    std::string text;
    std::optional<std::string> link;
    std::string refusal;
  } cases[] = {
      {{"ALBUM"}, "  \n\u3000", "https://a.kr", "보낼 내용이 없습니다."},
      {{"ALBUM"}, "안녕", "a.kr", "링크는 http:// 또는 https:// 로 시작해야 합니다.\n넣으신 것: a.kr"},
      {{"ALBUM"},
       "안녕",
       "https://a.kr/ x",
       "링크에 띄어쓰기나 줄바꿈이 들어 있습니다. 주소만 붙여넣어 주세요."},
      // 7990 + "\n" + 11 = 8002 characters.
      {{"ALBUM"}, long_text, "https://a.k", "공지가 너무 깁니다. 8000자 아래로 줄여 주세요. (지금 8002자)"},
      {{}, "안녕", std::nullopt, "어느 자산의 방에 보낼지 골라 주세요."},
  };
  for (const auto& c : cases) {
    FakeTalk fake;
    // A matching room is on offer, so zero reads and zero posts come from the refusal and not from
    // an empty list.
    fake.rooms = Json::array({room(1, "ALBUM")});
    const auto got = announce(fake, c.assets, c.text, c.link);
    ASSERT_FALSE(got.has_value()) << c.refusal;
    EXPECT_EQ(got.error(), c.refusal);
    EXPECT_EQ(fake.room_reads, 0);
    EXPECT_TRUE(fake.posts.empty());
  }
}

TEST(FanAnnounce, a_body_of_exactly_8000_characters_goes_out_and_one_more_is_refused) {
  // Korean letters: characters, not bytes, are counted.
  const std::string link = "https://a.kr/x";  // 14 characters
  std::string text;
  // 7985 letters, one line break and 14 characters of link make 8000. The letters take three bytes
  // each, so a count in bytes would refuse this body.
  for (int i = 0; i < 8000 - 1 - 14; ++i)
    text += "가";
  FakeTalk fake;
  fake.rooms = Json::array({room(1, "ALBUM")});
  const auto ok = announce(fake, {"album"}, text, link);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_EQ(fake.posts.size(), 1u);
  EXPECT_EQ(fake.posts[0].first, text + "\n" + link);
  // One letter more gives 8001, and the sentence reports the length of the joined body, not of the
  // text alone.
  const auto over = announce(fake, {"album"}, text + "가", link);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "공지가 너무 깁니다. 8000자 아래로 줄여 주세요. (지금 8001자)");
}

TEST(FanAnnounce, same_names_go_once_a_refused_name_is_reported_and_the_others_still_go_out) {
  FakeTalk fake;
  fake.rooms = Json::array({room(1, "ALBUM"), room(2, "PHOTO", kOtherKey, Json(7)), room(3, "album")});
  // " album " and "ALBUM" are the same name once tidied, so the ALBUM rooms get one post each, not
  // two.
  const auto got = announce(fake, {" album ", "fan-club", "ALBUM", "photo", "NOROOM"}, "  새 소식  ", "");
  ASSERT_TRUE(got.has_value()) << got.error();
  const Json& a = *got;
  std::vector<std::string> keys;
  for (const auto& [k, _] : a.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sent", "failed", "sent_count", "failed_count", "say", "caveat",
                                            "limits"}));
  EXPECT_EQ(field(a["sent"], "asset"), (std::vector<std::string>{"ALBUM", "ALBUM", "PHOTO"}));
  // Targets follow the order in which the assets were asked for and, within one asset, the order
  // of the room list: 1 and 3 for ALBUM, then 2 for PHOTO.
  EXPECT_EQ(field(a["sent"], "room"), (std::vector<std::string>{room_id(1), room_id(3), room_id(2)}));
  EXPECT_EQ(a["sent"][2]["room_name"], "이름 없는 방");
  EXPECT_EQ(a["sent"][0]["event"], "ev-0001");
  ASSERT_EQ(a["failed"].size(), 2u);
  // A refused name is reported as it was typed and has no room_name key. The entry for a good name
  // without a room, next, does have the key, set to null.
  EXPECT_EQ(a["failed"][0].dump(),
            Json::object({{"asset", "fan-club"},
                          {"room", nullptr},
                          {"why", "자산 이름에 쓸 수 없는 글자가 있습니다: -" + kBadCharTail + "FAN-CLUB"}})
                .dump());
  EXPECT_EQ(a["failed"][1].dump(),
            Json::object({{"asset", "NOROOM"}, {"room", nullptr}, {"room_name", nullptr}, {"why", kNoRoom}})
                .dump());
  EXPECT_EQ(a["sent_count"], 3);
  // The count covers names as well as rooms: here no post failed, and both entries are names that
  // led to no room.
  EXPECT_EQ(a["failed_count"], 2);
  EXPECT_EQ(a["say"], "3곳에 보내고 2곳에는 못 보냈습니다. 못 간 곳만 다시 보내시면 됩니다.");
  EXPECT_EQ(a["caveat"], kCaveat);
  EXPECT_EQ(a["limits"], fanclub::limits());
  ASSERT_EQ(fake.posts.size(), 3u);
  for (const auto& [body, _] : fake.posts)
    EXPECT_EQ(body, "새 소식");
  // One read of the room list serves all the names given.
  EXPECT_EQ(fake.room_reads, 1);
}

// Without a text id there is nothing to address a post to. Such rooms are passed over silently and
// do not appear among the failures.
TEST(FanAnnounce, rooms_without_a_text_id_are_ignored) {
  FakeTalk fake;
  Json no_id = room(1, "ALBUM");
  no_id["id"] = 5;
  Json missing = room(2, "ALBUM");
  missing.erase("id");
  fake.rooms = Json::array({no_id, missing, room(3, "ALBUM")});
  const auto got = announce(fake, {"ALBUM"}, "안녕");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(field((*got)["sent"], "room"), std::vector<std::string>{room_id(3)});
  EXPECT_EQ((*got)["say"], "1곳에 보냈습니다.");
  EXPECT_TRUE((*got)["failed"].empty());
}

TEST(FanAnnounce, only_refused_names_read_the_rooms_and_answer_that_there_is_nowhere_to_send) {
  FakeTalk fake;
  fake.rooms = Json::array({room(1, "ALBUM")});
  const auto got = announce(fake, {"가나다", ""}, "안녕");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The list is read even though neither name is usable, while the program's own key is not asked
  // for, as there are no rooms to put in order.
  EXPECT_EQ(fake.room_reads, 1);
  EXPECT_EQ(fake.me_reads, 0);
  EXPECT_TRUE(fake.posts.empty());
  const Json& a = *got;
  std::vector<std::string> keys;
  for (const auto& [k, _] : a.items())
    keys.push_back(k);
  // There is no "caveat" here. It explains what counts as sent, and it appears once posts have
  // been tried, even if they all fail.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"sent", "failed", "sent_count", "failed_count", "say", "limits"}));
  EXPECT_EQ(a["failed_count"], 2);
  EXPECT_EQ(a["failed"][1]["why"], "자산 이름이 비어 있습니다.");
  EXPECT_EQ(a["say"], "보낼 방이 없습니다. 못 보낸 이유를 확인해 주세요.");
}

// An unreadable room list and an unreadable key both stop the call before any post. The first
// error is wrapped in a sentence saying that nothing was sent; the second is passed on unchanged.
// A room list of the wrong type is no error and counts as having no rooms.
TEST(FanAnnounce, an_unreadable_room_list_or_talk_name_sends_nothing) {
  {
    FakeTalk fake;
    fake.rooms = std::unexpected(std::string("릴레이가 답하지 않았습니다."));
    const auto got = announce(fake, {"ALBUM"}, "안녕");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "방 목록을 읽지 못해 아무 곳에도 보내지 않았습니다: 릴레이가 답하지 않았습니다.");
  }
  {
    FakeTalk fake;
    fake.rooms = Json::array({room(1, "ALBUM")});
    fake.me = std::unexpected(
        std::string("이야기 열쇠 파일이 깨졌습니다. 백업에서 talkkey.json 을 되살려 주세요."));
    const auto got = announce(fake, {"ALBUM"}, "안녕");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "이야기 열쇠 파일이 깨졌습니다. 백업에서 talkkey.json 을 되살려 주세요.");
    EXPECT_TRUE(fake.posts.empty());
  }
  {
    FakeTalk fake;
    fake.rooms = Json::object({{"not", "a list"}});
    const auto got = announce(fake, {"ALBUM"}, "안녕");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["say"], "보낼 방이 없습니다. 못 보낸 이유를 확인해 주세요.");
  }
}

TEST(FanAnnounce, twenty_five_rooms_post_twenty_together_and_report_five_for_later) {
  FakeTalk fake;
  Json rooms = Json::array();
  // Odd numbers go to ALBUM, 13 rooms, and even numbers to PHOTO, 12 rooms.
  for (int i = 1; i <= 25; ++i)
    rooms.push_back(room(i, i % 2 ? "ALBUM" : "PHOTO"));
  fake.rooms = rooms;
  // No post may finish until 20 have started, so the test passes only if the whole batch runs at
  // once.
  fake.hold_until = 20;
  fake.failing[room_id(3)] = "이 방은 ALBUM 을 가진 분만 글을 쓸 수 있습니다.";
  const auto got = announce(fake, {"ALBUM", "PHOTO"}, "공지", "https://a.kr");
  ASSERT_TRUE(got.has_value()) << got.error();
  const Json& a = *got;
  EXPECT_EQ(fake.posts.size(), 20u);
  // Of the 20 rooms posted to, room 3 refuses, which leaves 19. The failures are that one and the
  // five rooms never tried, so 6.
  EXPECT_EQ(a["sent_count"], 19);
  EXPECT_EQ(a["failed_count"], 6);
  // Targets: the 13 ALBUM rooms in list order, then the 12 PHOTO rooms; the last five are PHOTO 16..24.
  std::vector<std::string> later;
  // The first 20 targets are the 13 ALBUM rooms and PHOTO 2 to 14, which leaves 16, 18, 20, 22 and
  // 24.
  for (int i = 16; i <= 24; i += 2)
    later.push_back(room_id(i));
  const std::vector<std::string> failed_rooms = field(a["failed"], "room");
  // Rooms held back for later come first among the failures, ahead of the post that was tried and
  // refused, which is therefore at index 5.
  EXPECT_EQ(std::vector<std::string>(failed_rooms.begin(), failed_rooms.begin() + 5), later);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(a["failed"][i]["why"], kBeyond);
  EXPECT_EQ(a["failed"][5].dump(), Json::object({{"asset", "ALBUM"},
                                                 {"room", room_id(3)},
                                                 {"room_name", "방 3"},
                                                 {"why", "이 방은 ALBUM 을 가진 분만 글을 쓸 수 있습니다."}})
                                       .dump());
  // Sent entries keep the target order whatever order the posts finished in.
  const auto sent = field(a["sent"], "room");
  ASSERT_EQ(sent.size(), 19u);
  EXPECT_EQ(sent.front(), room_id(1));
  // Room 14 is the seventh PHOTO room and so the twentieth target.
  EXPECT_EQ(sent.back(), room_id(14));
  EXPECT_EQ(a["say"], "19곳에 보내고 6곳에는 못 보냈습니다. 못 간 곳만 다시 보내시면 됩니다.");
  for (const auto& [body, _] : fake.posts)
    EXPECT_EQ(body, "공지\nhttps://a.kr");
}

// With 23 targets, three have to wait. The owner's two rooms are moved to the front before the cut
// at 20, so the strangers' 1 to 18 fill the remaining places and 19 to 21 are left.
TEST(FanAnnounce, the_owners_own_rooms_go_first_and_are_never_cut_for_a_strangers) {
  FakeTalk fake;
  Json rooms = Json::array();
  for (int i = 1; i <= 21; ++i)
    rooms.push_back(room(i, "ALBUM"));
  // The owner's room is the last of the list, and its key is written in capitals.
  std::string upper_own = kOwnKey;
  // toupper is undefined for negative values, hence the cast to unsigned char. A key in capitals
  // must still be recognised as the owner's.
  for (auto& ch : upper_own)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  rooms.push_back(room(22, "ALBUM", upper_own, Json("진짜 팬 방")));
  rooms.push_back(room(23, "PHOTO", kOwnKey));
  fake.rooms = rooms;
  const auto got = announce(fake, {"ALBUM", "PHOTO"}, "공지");
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto sent = field((*got)["sent"], "room");
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent[0], room_id(22));
  // Ownership comes before the order of the assets: this PHOTO room goes ahead of the strangers'
  // ALBUM rooms.
  EXPECT_EQ(sent[1], room_id(23));
  EXPECT_EQ(sent[2], room_id(1));
  EXPECT_EQ(field((*got)["failed"], "room"),
            (std::vector<std::string>{room_id(19), room_id(20), room_id(21)}));
}

TEST(FanAnnounce, nothing_sent_says_so_and_an_answer_without_an_event_id_gives_null) {
  FakeTalk fake;
  fake.rooms = Json::array({room(1, "ALBUM"), room(2, "ALBUM")});
  fake.failing[room_id(1)] = "가";
  fake.failing[room_id(2)] = "나";
  // Two posts fail and one name has no room, which makes the 3 in the sentence.
  const auto none = announce(fake, {"ALBUM", "NOROOM"}, "공지");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)["say"], "3곳 모두 못 보냈습니다. 아래 이유를 봐 주세요.");
  EXPECT_EQ((*none)["caveat"], kCaveat);

  FakeTalk bare;
  bare.rooms = Json::array({room(1, "ALBUM")});
  auto talk = bare.talk();
  // Answers with success but without an event. The room must still count as sent, with a null in
  // place of the event id.
  talk.post = [](std::string, std::string) -> rt::Task<Result<Json>> {
    co_return Json::object({{"sent", 1}});
  };
  const auto got = run(fanclub::fan_announce({"ALBUM"}, "공지", std::nullopt, talk));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE((*got)["sent"][0]["event"].is_null());
}

// ---------------------------------------------------------------------------
// Against the stand-in node

class FanNode : public ::testing::Test {
 protected:
  // Hands default options to the constructor below, so a derived fixture can choose others and
  // still share the setup.
  FanNode() : FanNode(standin::Node::Options{}) {}
  // app_ is declared above node_, so the directory exists by the time the body points the program
  // at the node.
  explicit FanNode(standin::Node::Options options) : node_(options) { node_.point_program_here(app_.path()); }

  // The names of the calls the node has received, in the order it lists them. Tests clear the
  // record first and then check which calls an operation made.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : node_.rpc("standin_requests"))
      out.push_back(r["method"]);
    return out;
  }

  // Gives the asset as many holders as there are addresses: each one is newly made and is paid 1.
  // The wallet is set to hold 0, so it adds no holder of its own.
  void pay_asset(const std::string& asset, int addresses) {
    // The asset exists on the chain, none of it in the wallet; then others pay it out.
    node_.rpc(
        "standin_set",
        Json::array({Json::object({{"assets", Json::object({{asset, Json::object({{"amount", 0}})}})}})}));
    Json list = Json::array();
    for (int i = 0; i < addresses; ++i)
      list.push_back(node_.rpc("getnewaddress"));
    node_.rpc("standin_pay",
              Json::array({Json::object(
                  {{"addresses", list}, {"amount", 1}, {"asset", asset}, {"confirmations", 1}})}));
  }

  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  standin::Node node_;
};

// The same tests' node with its asset index on, which counting holders needs; FanNode shows the
// answer without it.
class FanIndexedNode : public FanNode {
 protected:
  FanIndexedNode() : FanNode(standin::Node::Options{.assetindex = true}) {}
};

TEST_F(FanIndexedNode, counts_the_addresses_that_hold_the_trimmed_upper_case_name) {
  // Asked before the asset is set up on the node: having no holders is an ordinary count of 0 with
  // its own sentence, not an error.
  const auto none = run(fanclub::fan_holders("  fanclub.2026 "));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ((*none)["holders"], 0);
  EXPECT_EQ((*none)["say"], "FANCLUB.2026 을(를) 가진 주소가 아직 없습니다.");

  pay_asset("FANCLUB.2026", 7);
  // Empties the record after pay_asset and the first count, so what is read below comes from the
  // second count alone.
  node_.rpc("standin_requests_clear");
  const auto seven = run(fanclub::fan_holders("fanclub.2026"));
  ASSERT_TRUE(seven.has_value()) << seven.error();
  const Json& a = *seven;
  std::vector<std::string> keys;
  for (const auto& [k, _] : a.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"asset", "holders", "say", "caveat", "privacy", "limits"}));
  EXPECT_EQ(a["asset"], "FANCLUB.2026");
  EXPECT_EQ(a["holders"], 7);
  EXPECT_EQ(a["say"], "FANCLUB.2026 을(를) 가진 주소가 7곳입니다.");
  EXPECT_EQ(a["caveat"],
            "주소의 개수입니다. 한 분이 여러 주소에 나눠 가질 수 있고, 거래소 주소 하나가 여러 분의 몫을 "
            "들고 있을 수도 "
            "있습니다. 사람 수와 정확히 같지는 않습니다.");
  EXPECT_EQ(a["privacy"],
            "누가 가졌는지 주소 목록은 보여 드리지 않습니다. 주소 하나가 그분의 모든 거래 내역이라, 팬의 "
            "사생활입니다.");
  const auto calls = node_.rpc("standin_requests");
  // One call has to be enough, and it carries the name as tidied, not as typed.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "listaddressesbyasset");
  EXPECT_EQ(calls[0]["params"], Json::array({"FANCLUB.2026", true}));
}

TEST_F(FanIndexedNode, a_bad_name_is_refused_before_any_node_call) {
  node_.rpc("standin_requests_clear");
  const auto got = run(fanclub::fan_holders(" \t "));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "자산 이름이 비어 있습니다.");
  EXPECT_TRUE(methods().empty());
}

// A result that cannot be read as a count is not treated as a failure. The caller gets a success
// with a null in "holders" and "counted" set to false, so the screen can go on without the number.
TEST_F(FanIndexedNode, an_answer_that_is_not_a_count_gives_the_soft_answer_with_the_progress) {
  node_.rpc("standin_set", Json::array({Json::object({{"verificationprogress", 0.9996}})}));
  node_.rpc("standin_fault",
            Json::array({Json::object({{"method", "listaddressesbyasset"}, {"mode", "null_result"}})}));
  const auto got = run(fanclub::fan_holders("album"));
  ASSERT_TRUE(got.has_value()) << got.error();
  const Json& a = *got;
  std::vector<std::string> keys;
  for (const auto& [k, _] : a.items())
    keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"asset", "holders", "counted", "say", "why", "ok_without", "limits"}));
  EXPECT_EQ(a["asset"], "ALBUM");
  EXPECT_TRUE(a["holders"].is_null());
  EXPECT_EQ(a["counted"], false);
  EXPECT_EQ(a["say"], "ALBUM — 몇 분이 가졌는지는 아직 못 셌습니다.");
  // A progress of 0.9996 is 99.96 percent and rounds to 100, so the sentence can say 100 percent
  // shortly before the end.
  EXPECT_EQ(a["why"],
            "노드가 숫자로 답하지 않았습니다. 지금 장부를 100%까지 훑었습니다. 다 훑으면 셀 수 있습니다.");
  EXPECT_EQ(a["ok_without"], "이 숫자가 없어도 공지를 보내는 데는 지장이 없습니다.");
}

// Rounds to the nearest whole percent: 42.49 gives 42 and 42.51 gives 43. When the progress cannot
// be read, the sentence leaves the number out instead of showing 0, which is a real value of its
// own.
TEST_F(FanIndexedNode, the_soft_answer_caps_and_rounds_the_progress_and_drops_it_when_unknown) {
  const struct {
    std::optional<double> progress;  // none: getblockchaininfo fails
    std::string why;
  } cases[] = {
      {0.4249, "이유. 지금 장부를 42%까지 훑었습니다. 다 훑으면 셀 수 있습니다."},
      {0.4251, "이유. 지금 장부를 43%까지 훑었습니다. 다 훑으면 셀 수 있습니다."},
      {0, "이유. 지금 장부를 0%까지 훑었습니다. 다 훑으면 셀 수 있습니다."},
      {1, "이유. 지금 장부를 100%까지 훑었습니다. 다 훑으면 셀 수 있습니다."},
      {std::nullopt, "이유. 노드가 장부를 다 훑으면 셀 수 있습니다."},
  };
  for (const auto& c : cases) {
    // Clears the faults of the row before, so a row that sets a progress is not answered with an
    // earlier error.
    node_.rpc("standin_fault", Json::array({Json::object({{"method", "*"}, {"mode", "none"}})}));
    if (c.progress)
      node_.rpc("standin_set", Json::array({Json::object({{"verificationprogress", *c.progress}})}));
    else
      node_.rpc("standin_fault", Json::array({Json::object({{"method", "getblockchaininfo"},
                                                            {"mode", "error"},
                                                            {"code", -28},
                                                            {"message", "Loading block index..."}})}));
    const Json a = run(fanclub::soft_count("ALBUM", "이유."));
    EXPECT_EQ(a["why"], c.why);
  }
}

// Values too large for a signed 64-bit number are held at its maximum. 9.2233720368547758e18 is
// 2^63, one above that maximum, so converting it directly would overflow. Fractions are cut toward
// zero before the sign is checked: -0.5 becomes 0 and is accepted, -1.5 becomes -1 and is not. An
// object counts its keys whatever their values, while an array or a bool is no count.
TEST(FanHolderCount, reads_whole_numbers_fractions_and_objects_and_nothing_else) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    Json answer;
    std::optional<std::int64_t> count;
  } cases[] = {
      {Json(0), 0},
      {Json(7), 7},
      {Json(std::numeric_limits<std::uint64_t>::max()), kMax},
      {Json(7.9), 7},
      {Json(std::numeric_limits<double>::quiet_NaN()), 0},
      {Json(1e300), kMax},
      {Json(9.2233720368547758e18), kMax},
      {Json::object({{"RA", 1}, {"RB", 2}, {"RC", 0.5}}), 3},
      {Json::object(), 0},
      {Json(-1), std::nullopt},
      {Json(-0.5), 0},
      {Json(-1.5), std::nullopt},
      {Json("7"), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json::array({1, 2}), std::nullopt},
      {Json(true), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fanclub::holder_count(c.answer), c.count) << c.answer.dump();
}

TEST(FanHolderCount, a_node_that_is_not_running_gives_the_soft_answer) {
  TempDir app;
  TempDir home_dir;
  EnvGuard home{"HOME", home_dir.path().string()};
  EnvGuard app_home{"ZULTO_VEZAV_HOME", app.path().string()};
  {
    // Lives only to the end of this block. The settings written to app stay behind, so the program
    // is left pointing at a node that has stopped.
    standin::Node gone;
    gone.point_program_here(app.path());
  }
  const auto got = run(fanclub::fan_holders("album"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE((*got)["holders"].is_null());
  EXPECT_EQ((*got)["counted"], false);
  EXPECT_THAT((*got)["why"].get<std::string>(), testing::StartsWith("노드가 답하지 않았습니다: "));
  // The progress has to come from the same stopped node, so the reason ends with the sentence that
  // has no percentage.
  EXPECT_THAT((*got)["why"].get<std::string>(),
              testing::EndsWith(" 노드가 장부를 다 훑으면 셀 수 있습니다."));
}

// This is a real error, unlike the soft answer: waiting will not help while the index is off, so
// the user is told which setting to change.
TEST_F(FanNode, a_node_without_the_asset_index_is_refused_with_the_index_sentence) {
  const auto got = run(fanclub::fan_holders("album"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(
      got.error(),
      "자산 색인이 꺼져 있어 몇 분이 가졌는지 셀 수 없습니다. 「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 "
      "노드를 "
      "다시 시작하세요. 이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 켜세요.");
}

TEST_F(FanNode, the_overview_lists_held_assets_with_their_rooms) {
  node_.rpc(
      "standin_set",
      Json::array({Json::object({{"assets", Json::object({{"ALBUM", Json::object({{"amount", 10}})},
                                                          {"ALBUM!", Json::object({{"amount", 1}})},
                                                          {"PHOTO", Json::object({{"amount", 2}})}})}})}));
  FakeTalk fake;
  // The first room matches the held ALBUM once its name is put in capitals. The second names an
  // asset that is not in the wallet, so it appears nowhere.
  fake.rooms = Json::array({room(1, "album"), room(2, "NOT.HELD")});
  const auto talk = fake.talk();
  const Json a = run(fanclub::fan_rooms(talk));
  std::vector<std::string> keys;
  for (const auto& [k, _] : a.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "groups", "with_room", "assets_why", "rooms_why", "say",
                                            "limits"}));
  EXPECT_EQ(a["ok"], true);
  ASSERT_EQ(a["groups"].size(), 2u);
  EXPECT_EQ(a["groups"][0]["asset"], "ALBUM");
  EXPECT_EQ(a["groups"][0]["i_issued"], true);
  EXPECT_EQ(a["groups"][0]["room_count"], 1);
  EXPECT_EQ(a["groups"][1]["need_room"], true);
  // Counts groups that have at least one room, not the rooms themselves.
  EXPECT_EQ(a["with_room"], 1);
  EXPECT_TRUE(a["assets_why"].is_null());
  EXPECT_TRUE(a["rooms_why"].is_null());
  EXPECT_EQ(a["say"], "자산 2개 중 1개에 팬 방이 있습니다.");

  // An empty room list that was read successfully, so the sentence says there are no rooms yet and
  // reports no failed read.
  FakeTalk no_rooms;
  const auto talk2 = no_rooms.talk();
  const Json b = run(fanclub::fan_rooms(talk2));
  EXPECT_EQ(b["with_room"], 0);
  EXPECT_EQ(b["say"],
            "자산 2개가 있습니다. 아직 팬 방은 없습니다 — 방을 열고 싶은 자산에서 「방 만들기」를 누르세요.");
}

// fan_rooms gives back plain Json, so a failed read cannot end the call. It is shown by "ok" being
// false and a reason under assets_why or rooms_why, and the half that was read is still listed.
TEST_F(FanNode, the_overview_says_which_read_failed_without_failing) {
  node_.rpc(
      "standin_set",
      Json::array({Json::object({{"assets", Json::object({{"ALBUM", Json::object({{"amount", 1}})}})}})}));
  FakeTalk relays_down;
  relays_down.rooms = std::unexpected(std::string("릴레이가 답하지 않았습니다."));
  const auto talk = relays_down.talk();
  const Json a = run(fanclub::fan_rooms(talk));
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["groups"].size(), 1u);
  EXPECT_EQ(a["rooms_why"], "릴레이가 답하지 않았습니다.");
  EXPECT_EQ(a["say"], "자산은 1개 읽었지만 방 목록을 읽지 못했습니다: 릴레이가 답하지 않았습니다.");

  // Only the wallet's asset list fails now, and the rooms are readable. Groups are built from held
  // assets, so there are none, and the sentence warns that this does not mean the wallet is empty.
  node_.rpc(
      "standin_fault",
      Json::array({Json::object(
          {{"method", "listmyassets"}, {"mode", "error"}, {"code", -28}, {"message", "Rescanning..."}})}));
  FakeTalk fine;
  fine.rooms = Json::array({room(1, "ALBUM")});
  const auto talk2 = fine.talk();
  const Json b = run(fanclub::fan_rooms(talk2));
  EXPECT_EQ(b["ok"], false);
  EXPECT_TRUE(b["groups"].empty());
  EXPECT_EQ(b["with_room"], 0);
  ASSERT_TRUE(b["assets_why"].is_string());
  EXPECT_TRUE(b["rooms_why"].is_null());
  EXPECT_EQ(b["say"],
            "자산을 읽지 못했습니다: " + b["assets_why"].get<std::string>() +
                "\n노드가 꺼져 있거나 장부를 다시 훑는 중일 수 있습니다. 자산이 없다는 뜻이 아닙니다.");
}

// ---------------------------------------------------------------------------
// The commands' arguments

class FanCommands : public ::testing::Test {
 protected:
  // Registers the commands in a table of its own, so the tests do not depend on what else the
  // program registers.
  FanCommands() { fanclub::register_commands(table_); }
  lib::Table table_;
};

TEST_F(FanCommands, arguments_are_checked_before_the_operation_runs) {
  // An empty error means that the wording is left to the shell and only the names in it are
  // checked. Missing keys have a fixed text and are compared in full.
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"fan_announce", Json::object({{"text", "안녕"}}), lib::missing_key_text("fan_announce", "assets")},
      {"fan_announce", Json::object({{"assets", "ALBUM"}, {"text", "안녕"}}), ""},
      {"fan_announce", Json::object({{"assets", Json::array({"A", 3})}, {"text", "안녕"}}), ""},
      {"fan_announce", Json::object({{"assets", Json::array()}}),
       lib::missing_key_text("fan_announce", "text")},
      {"fan_announce", Json::object({{"assets", Json::array()}, {"text", "x"}, {"link", 5}}), ""},
      {"fan_holders", Json::object(), lib::missing_key_text("fan_holders", "asset")},
      {"fan_holders", Json::object({{"asset", 5}}), ""},
  };
  for (const auto& c : cases) {
    const auto got = testing_support::command(table_, c.command, c.args);
    ASSERT_FALSE(got.has_value()) << c.args.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error);
    } else {
      // The shell's argument error names the command and the key.
      EXPECT_THAT(got.error(), HasSubstr(c.command)) << c.args.dump();
      // Picks the key at fault from the arguments. link is looked at first because its row also
      // has an assets list, which is valid there.
      const std::string key = c.args.contains("link")    ? "link"
                              : c.args.contains("asset") ? "asset"
                                                         : "assets";
      EXPECT_THAT(got.error(), HasSubstr(key)) << c.args.dump();
      // These words belong to the operation's own refusal of an empty asset list. The row with the
      // bad link has such a list, so their absence shows that the operation did not run.
      EXPECT_THAT(got.error(), testing::Not(HasSubstr("골라 주세요"))) << c.args.dump();
    }
  }
}

// A key the command does not know is ignored, as the row with "extra" shows.
TEST_F(FanCommands, an_absent_or_null_link_is_no_link) {
  // An empty asset list is refused right after the link is checked, before any relay is asked.
  for (const Json& args : {Json::object({{"assets", Json::array()}, {"text", "안녕"}}),
                           Json::object({{"assets", Json::array()}, {"text", "안녕"}, {"link", nullptr}}),
                           Json::object({{"assets", Json::array()}, {"text", "안녕"}, {"extra", 1}})}) {
    const auto got = testing_support::command(table_, "fan_announce", args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "어느 자산의 방에 보낼지 골라 주세요.") << args.dump();
  }
  // The asset list is empty here too, but the bad link is reported, so the link is checked first.
  const auto bad = testing_support::command(
      table_, "fan_announce", Json::object({{"assets", Json::array()}, {"text", "안녕"}, {"link", "a.kr"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "링크는 http:// 또는 https:// 로 시작해야 합니다.\n넣으신 것: a.kr");
}

TEST_F(FanCommands, the_three_commands_run_as_tasks) {
  for (const char* name : {"fan_rooms", "fan_holders", "fan_announce"}) {
    const auto* entry = table_.find(name);
    // Stops the test before the entry is used, since find() gives a null pointer for a name that
    // is not in the table.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, lib::Kind::Task) << name;
  }
  // The keys are compared in order, and the optional link is listed along with the required ones.
  EXPECT_EQ(table_.find("fan_announce")->keys, (std::vector<std::string>{"assets", "text", "link"}));
  EXPECT_EQ(table_.find("fan_holders")->keys, std::vector<std::string>{"asset"});
  EXPECT_TRUE(table_.find("fan_rooms")->keys.empty());
}

}  // namespace
