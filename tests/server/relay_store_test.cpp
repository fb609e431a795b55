// What the relay keeps: the kinds and words it accepts, the answers it gives
// in the owner's words, replacement and the cap, the events file and the
// pairing queue.

#include "server/relay_store.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/shopkey.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/relay.h"

namespace relay {
// gtest finds PrintTo through the namespace of its argument, so it has to stand in relay beside
// Outcome. Without it a failed comparison would not show the owner's words that most of these
// tests compare.
inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "(" << (o.accepted ? "true" : "false") << ", \"" << o.message << "\")";
}
}  // namespace relay

namespace relay_store_test {
namespace {

using relay::Outcome;
using testing_support::TempDir;

// The clock handed to the store in place of the real one, so the age limits fall on the same
// second in every run. Only the saver test uses real time, because relay::store(e) takes no clock.
constexpr std::int64_t kNow = 1'800'000'000;

// Each n gives another valid signing key and so another author. Key 1 is the default signer; tests
// take other numbers where events must not share an author.
std::array<std::uint8_t, 32> secret(std::uint8_t n) {
  std::array<std::uint8_t, 32> k{};
  k[0] = 0x11;
  k[31] = n;
  return k;
}

// An event signed by the program's own signer (its output is checked against
// nostr-tools where the signer is tested; one test below signs with nostr-tools).
Json signed_event(std::int64_t kind, Json tags, const std::string& content, std::int64_t created_at = kNow,
                  std::uint8_t key = 1) {
  const auto k = secret(key);
  auto e = shopkey::sign_with(k, kind, std::move(tags), content, created_at);
  // ASSERT_TRUE cannot stand in a function that returns a value, so a failed signing is recorded
  // here and an empty object goes back. The store would then refuse that object for its kind.
  EXPECT_TRUE(e.has_value());
  return e.value_or(Json::object());
}

// A kind 1 note without tags gets in by its content alone, which is why the notes below start with
// "rvn".
Json note(const std::string& content, std::int64_t created_at = kNow, std::uint8_t key = 1) {
  return signed_event(1, Json::array(), content, created_at, key);
}

// The d value is Json and not text so that a test can also sign a wrong one: 5 goes in as a
// number, and null leaves the d tag out altogether. The defaults otherwise give an event the store
// accepts for a proper shop name.
Json shop_event(const Json& d, const std::string& content = "{}", std::int64_t created_at = kNow,
                std::int64_t kind = 30078, std::uint8_t key = 1) {
  Json tags = Json::array();
  if (!d.is_null()) tags.push_back(Json::array({"d", d}));
  return signed_event(kind, tags, content, created_at, key);
}

// Changes only a to f, so a hex id keeps the bytes it stands for while its text differs.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The store asks for its path through a lambda that reads dir, so dir must stay declared before
// store: members are built in this order and destroyed in reverse.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  relay::Store store{[this] { return dir / "relay-events.json"; }};

  // Offers without a Source count as the shop's own, which outside events may not push out.
  Outcome offer(const Json& e, std::int64_t now = kNow) { return store.store(e, now); }
  // The true marks the event as coming from outside, and the address is what the per-address share
  // is counted by.
  Outcome offer_from(const std::string& address, const Json& e) {
    return store.store(e, kNow, relay::Source{true, address});
  }
  // How many saved events are exactly `e`.
  std::size_t held(const Json& e) {
    std::size_t n = 0;
    for (const Json& saved_event : saved())
      if (saved_event == e) ++n;
    return n;
  }
  std::size_t of_kind(std::int64_t kind) {
    std::size_t n = 0;
    for (const Json& e : saved())
      if (e["kind"] == kind) ++n;
    return n;
  }
  std::vector<Json> saved() {
    std::vector<Json> out;
    // The deque is only lent to the callback, so the events are copied out before peek returns.
    // Their order is kept: the first one is the next to be pushed out.
    store.peek([&](const std::deque<Json>& events) { out.assign(events.begin(), events.end()); });
    return out;
  }
};

// Repeats and outdated shop events are accepted too, but with a message. Comparing the whole
// Outcome with the empty message therefore tells a real save from those.
const Outcome kSaved{true, ""};

using RelayStore = StoreFixture;

TEST_F(RelayStore, refuses_kinds_it_does_not_carry_in_the_owners_words) {
  // The content is "rvn" so that the word check cannot be the reason for a refusal. 30079 sits
  // right beside the accepted 30078, which shows that kinds are matched one by one and not as a
  // range.
  for (std::int64_t kind : {0, 5, 1059, 31402, 2, 30079}) {
    EXPECT_EQ(offer(signed_event(kind, Json::array(), "rvn")), (Outcome{false, "이 릴레이는 가게 글만 받습니다"}))
        << kind;
  }
  // These three are altered after signing, so their signatures no longer fit either. The answer is
  // still the one about kinds, so the kind is looked at before the signature. 1.0 counts as no
  // kind at all, since only a JSON integer will do.
  Json fraction = note("rvn");
  fraction["kind"] = 1.0;
  Json missing = note("rvn");
  missing.erase("kind");
  Json negative = note("rvn");
  negative["kind"] = -1;
  for (const Json& e : {fraction, missing, negative, Json(5), Json("event")})
    EXPECT_EQ(offer(e), (Outcome{false, "이 릴레이는 가게 글만 받습니다"})) << e.dump();
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(RelayStore, saves_an_event_nostr_tools_signed_exactly_as_received) {
  Json draft = Json::object();
  draft["sk"] = "7f4c11a9742721d66e40e321ca50b682c27f7422190c14a187525e69e604836a";
  draft["kind"] = 1;
  draft["created_at"] = kNow;
  draft["tags"] = Json::array({Json::array({"t", "ravencoin"})});
  draft["content"] = "가게 열었습니다";
  Json input = Json::object();
  input["sign"] = Json::array({draft});
  Json event = oracle::run("nostr_event.mjs", input)["signed"][0];
  // Adding a member after signing leaves the signature valid, because the id is hashed over
  // pubkey, created_at, kind, tags and content only.
  event["relays"] = Json::array({"wss://x"});  // extra members are kept as they came
  EXPECT_EQ(offer(event), kSaved);
  ASSERT_EQ(saved().size(), 1u);
  // Comparing the dumped text also catches a change in the order of the members.
  EXPECT_EQ(saved()[0].dump(), event.dump());
}

TEST_F(RelayStore, refuses_an_event_changed_after_signing) {
  Json e = note("rvn 이야기");
  // The new content still says rvn, so the word check would let it through and only the signature
  // can be the reason for the refusal.
  e["content"] = "rvn 다른 이야기";
  EXPECT_EQ(offer(e), (Outcome{false, "invalid: 서명이 맞지 않습니다"}));
}

TEST_F(RelayStore, keeps_only_talk_about_ravencoin) {
  // An address here is R and 33 more characters, 34 in all. It must end there: with the "b" added
  // below it is 35 long and no longer counts. Words are looser, as "passets" passes for the
  // "asset" inside it.
  const std::string addr34 = "R" + std::string(33, 'a');
  struct Case {
    const char* what;
    Json tags;
    std::string content;
    bool saved;
  } cases[] = {
      {"RVN in capitals", Json::array(), "Who takes RVN here?", true},
      {"Korean word", Json::array(), "레이븐 받아요", true},
      {"word inside a word", Json::array(), "cheap passets", true},
      {"asset", Json::array(), "new ASSET listed", true},
      {"topic tag", Json::parse(R"([["t","Ravencoin"]])"), "hello", true},
      {"topic tag of another name", Json::parse(R"([["x","ravencoin"]])"), "hello", false},
      {"nothing about it", Json::array(), "just lunch", false},
      {"address between spaces", Json::array(), "pay " + addr34 + " please", true},
      {"address alone", Json::array(), addr34, true},
      {"33 characters", Json::array(), "pay " + addr34.substr(1) + " now", false},
      {"35 characters", Json::array(), "pay " + addr34 + "b now", false},
      {"lower-case r", Json::array(), "pay r" + std::string(33, 'a') + " now", false},
  };
  // Each case gets its own second, from kNow + 1 to kNow + 12, far below the 900 seconds an event
  // may lie ahead.
  std::int64_t t = kNow;
  for (const Case& c : cases) {
    const Outcome got = offer(signed_event(1, c.tags, c.content, ++t));
    EXPECT_EQ(got, (c.saved ? kSaved : Outcome{false, "레이븐 이야기가 아니라서 저장하지 않습니다"})) << c.what;
  }
}

TEST_F(RelayStore, takes_posts_in_a_saved_room_whatever_they_say) {
  const Json room = signed_event(40, Json::array(), "{\"name\":\"lunch\"}");
  const std::string room_id = room["id"].get<std::string>();
  const Json post = signed_event(42, Json::array({Json::array({"e", room_id})}), "just lunch", kNow + 1);
  // The post comes before its room on purpose. The refusal must leave no trace: the very same
  // event is saved two lines on, once the room is there, and is not answered as a repeat.
  EXPECT_EQ(offer(post), (Outcome{false, "레이븐 이야기가 아니라서 저장하지 않습니다"}));
  EXPECT_EQ(offer(room), kSaved);  // a room needs no words about Ravencoin
  EXPECT_EQ(offer(post), kSaved);
  // A post that writes the room's id in capitals names the same room.
  const Json shouting =
      signed_event(42, Json::array({Json::array({"e", upper(room_id)})}), "more lunch", kNow + 2);
  EXPECT_EQ(offer(shouting), kSaved);
}

TEST_F(RelayStore, reads_the_shop_name_from_the_d_tag) {
  // The name itself has 3 to 31 characters, so "ABC" passes and "AB" fails, 31 letters pass and 32
  // fail. The "shop:" in front may be left out but must be in lower case, while the name must not
  // be. What follows "#" or "/" is not held against it. Null means no d tag, and 5 a tag whose
  // value is no text.
  struct Case {
    Json d;
    bool ok;
  } cases[] = {
      {"shop:CAFE", true},         {"CAFE", true},         {"shop:CAFE#menu", true}, {"CAFE/1", true},
      {"SW.S.CAFE_2~x", true},     {"ABC", true},          {std::string(31, 'A'), true},
      {std::string(32, 'A'), false}, {"shop:cafe", false}, {"AB", false},           {"1CAFE", false},
      {"SHOP:CAFE", false},        {"CA-FE", false},       {nullptr, false},         {5, false},
  };
  std::int64_t t = kNow;
  std::uint8_t key = 1;
  for (const Case& c : cases) {
    // A new key for each case, 2 to 16, gives each event a slot of its own, so no answer depends
    // on a shop event saved by an earlier case.
    const Outcome got = offer(shop_event(c.d, "{}", ++t, 30078, ++key));
    EXPECT_EQ(got, (c.ok ? kSaved : Outcome{false, "어느 가게 것인지 적혀 있지 않습니다"})) << c.d.dump();
  }
}

TEST_F(RelayStore, wants_shop_content_blank_or_json) {
  // The four events differ in author so that none replaces another. Blank means empty or white
  // space only, and JSON means any value, as the bare 42 with spaces around it shows.
  EXPECT_EQ(offer(shop_event("CAFE", "plain words", kNow, 30078, 1)), (Outcome{false, "가게 글의 모양이 아닙니다"}));
  EXPECT_EQ(offer(shop_event("CAFE", "", kNow, 30078, 2)), kSaved);
  EXPECT_EQ(offer(shop_event("CAFE", " \n\t ", kNow, 30078, 3)), kSaved);
  EXPECT_EQ(offer(shop_event("CAFE", "  42 ", kNow, 30402, 4)), kSaved);
}

// Pads a signed event's content until its compact form is `bytes` long.
Json event_of_size(std::size_t bytes, std::int64_t kind) {
  // Each x adds exactly one byte to the compact form, as it needs no escaping and the id, key and
  // signature have fixed lengths. The shop content is wrapped in quotes to make it a JSON string,
  // since the store refuses anything else there.
  auto make = [&](std::size_t pad) {
    return kind == 1 ? note("rvn" + std::string(pad, 'x')) : shop_event("CAFE", "\"" + std::string(pad, 'x') + "\"");
  };
  // Measured with no padding, so base + pad gives the wanted size. The caller must ask for at
  // least base bytes, because the subtraction is unsigned and would wrap below that.
  const std::size_t base = make(0).dump().size();
  return make(bytes - base);
}

TEST_F(RelayStore, takes_events_up_to_32768_bytes) {
  // 32768 bytes is the last size that passes, and the size given in the answer is that of the
  // compact JSON text. Shop events also pass at 32768 but are refused in words of their own.
  EXPECT_EQ(offer(event_of_size(32768, 1)), kSaved);
  EXPECT_EQ(offer(event_of_size(32769, 1)), (Outcome{false, "글이 너무 큽니다(32769바이트)"}));
  EXPECT_EQ(offer(event_of_size(32768, 30078)), kSaved);
  EXPECT_EQ(offer(event_of_size(40000, 30078)), (Outcome{false, "가게 글이 너무 큽니다(40000바이트)"}));
}

TEST_F(RelayStore, takes_times_from_90_days_back_to_15_minutes_ahead) {
  // Both limits are inclusive: 15 minutes are 900 seconds and 90 days are 90 * 86400 = 7776000,
  // and one second more on either side is refused.
  EXPECT_EQ(offer(note("rvn a", kNow + 900)), kSaved);
  EXPECT_EQ(offer(note("rvn b", kNow + 901)), (Outcome{false, "invalid: 시각이 미래입니다"}));
  EXPECT_EQ(offer(note("rvn c", kNow - 7776000)), kSaved);
  EXPECT_EQ(offer(note("rvn d", kNow - 7776001)), (Outcome{false, "invalid: 너무 오래된 글입니다"}));
}

TEST_F(RelayStore, answers_a_repeated_talk_event_as_already_there_whatever_the_id_case) {
  const Json e = note("rvn twice");
  EXPECT_EQ(offer(e), kSaved);
  EXPECT_EQ(offer(e), (Outcome{true, "이미 있습니다"}));
  Json shouting = e;
  shouting["id"] = upper(e["id"].get<std::string>());
  // Makes sure that the capitalised id still passes the signature check, so that the answer below
  // comes from recognising the repeat and not from a broken event.
  ASSERT_TRUE(relay::verify(shouting));
  EXPECT_EQ(offer(shouting), (Outcome{true, "이미 있습니다"}));
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(RelayStore, replaces_a_shop_event_by_a_newer_or_equally_new_one) {
  const Json first = shop_event("shop:CAFE", R"({"v":1})", kNow - 10);
  const Json same_time = shop_event("shop:CAFE", R"({"v":2})", kNow - 10);
  const Json newer = shop_event("shop:CAFE", R"({"v":3})", kNow);
  const Json older = shop_event("shop:CAFE", R"({"v":0})", kNow - 20);
  const Json other_key = shop_event("shop:CAFE", R"({"v":9})", kNow - 30, 30078, 7);
  const Json other_kind = shop_event("shop:CAFE", R"({"v":8})", kNow - 30, 30402);
  // A slot is author, kind and d value together, so other_key and other_kind stay beside first
  // although they are older. same_time has the same created_at as first and still takes its place,
  // then newer replaces same_time.
  for (const Json& e : {first, other_key, other_kind, same_time, newer})
    EXPECT_EQ(offer(e), kSaved) << e["content"];
  // An outdated event is answered as accepted, though nothing is stored, so the sender has no
  // reason to offer it again.
  EXPECT_EQ(offer(older), (Outcome{true, "옛 글입니다"}));
  std::vector<std::string> contents;
  for (const Json& e : saved())
    contents.push_back(e["content"].get<std::string>());
  // A replacement does not take over the old position: v3 ends up last although the slot was first
  // filled before v9 and v8.
  EXPECT_EQ(contents, (std::vector<std::string>{R"({"v":9})", R"({"v":8})", R"({"v":3})"}));
}

TEST_F(RelayStore, drops_the_first_saved_event_when_the_5001st_arrives) {
  // The loop sends 5001 notes, 0 to 5000, against a cap of 5000, so exactly "rvn 0" has to go.
  // Their times run from kNow - 6000 to kNow - 1000, well within the 90 days.
  for (int i = 0; i <= 5000; ++i)
    ASSERT_EQ(offer(note("rvn " + std::to_string(i), kNow - 6000 + i)), kSaved) << i;
  const auto events = saved();
  ASSERT_EQ(events.size(), 5000u);
  EXPECT_EQ(events.front()["content"], "rvn 1");
  EXPECT_EQ(events.back()["content"], "rvn 5000");
}

// 5 360 notes from 34 public addresses within a second, each address within
// the per-connection event cap, once pushed the shop's saved announcement out.
TEST_F(RelayStore, a_flood_of_outside_notes_pushes_out_only_outside_notes) {
  const Json announcement = shop_event("shop:CAFE", R"({"online":true})", kNow - 100);
  const Json own_note = note("rvn 오늘 문 엽니다", kNow - 99);
  const Json other_shop = shop_event("shop:BAKERY", R"({"online":true})", kNow - 98, 30078, 2);
  ASSERT_EQ(offer(announcement), kSaved);
  ASSERT_EQ(offer(own_note), kSaved);
  // The three events saved so far hold places 0 to 2. They are older by their own times and by
  // arrival than the whole flood, so a plain oldest-first cap would drop them first.
  ASSERT_EQ(offer_from("198.51.100.5", other_shop), kSaved);

  std::vector<std::size_t> kept_of(34, 0);
  // 5360 notes over 34 addresses make 157 or 158 each, below the share of one address. It is
  // therefore the cap on all outside notes together that has to do the dropping.
  for (int i = 0; i < 5360; ++i) {
    const Json flood = note("rvn flood " + std::to_string(i), kNow - 50, 3);
    ASSERT_EQ(offer_from("203.0.113." + std::to_string(i % 34), flood), kSaved) << i;
  }
  EXPECT_EQ(held(announcement), 1u) << "the shop's announcement after the flood";
  EXPECT_EQ(held(own_note), 1u);
  EXPECT_EQ(held(other_shop), 1u) << "an outside shop's announcement is no note";
  // The one extra is own_note, which is kind 1 but not counted as outside talk. The three in the
  // next check are own_note and the two announcements.
  EXPECT_EQ(of_kind(1), relay::kOutsideTalkMax + 1);
  EXPECT_EQ(store.size(), relay::kOutsideTalkMax + 3);
  // The oldest of the flood went first: what is left is its last 1 500.
  EXPECT_EQ(saved()[3]["content"], "rvn flood " + std::to_string(5360 - relay::kOutsideTalkMax));

  // One address alone keeps no more than its own share of the part, its newest.
  for (int i = 0; i < 250; ++i)
    ASSERT_EQ(offer_from("192.0.2.1", note("rvn one address " + std::to_string(i), kNow - 40, 4)), kSaved);
  std::vector<std::string> of_one;
  for (const Json& e : saved())
    if (e["content"].get<std::string>().starts_with("rvn one address ")) of_one.push_back(e["content"]);
  // With 250 sent and 200 kept, the notes 0 to 49 are gone, so the first one left is number 50.
  // Earlier notes of the same address make way, not the newest arrival.
  ASSERT_EQ(of_one.size(), relay::kTalkPerAddress);
  EXPECT_EQ(of_one.front(), "rvn one address 50");
  EXPECT_EQ(of_one.back(), "rvn one address 249");
  EXPECT_EQ(held(announcement), 1u);
}

TEST_F(RelayStore, outside_shop_events_push_out_only_outside_shop_events) {
  const Json announcement = shop_event("shop:CAFE", R"({"online":true})", kNow - 100);
  const Json own_note = note("rvn 오늘 문 엽니다", kNow - 99);
  ASSERT_EQ(offer(announcement), kSaved);
  ASSERT_EQ(offer(own_note), kSaved);
  const Json outside_note = note("rvn 바깥 이야기", kNow - 98, 2);
  ASSERT_EQ(offer_from("198.51.100.5", outside_note), kSaved);
  // Every event a slot of its own: 34 addresses, 40 shop names each.
  for (int i = 0; i < 34 * 40; ++i) {
    // The number in the shop name keeps the 34 * 40 = 1360 listings from replacing each other, so
    // they pile up until the cap on outside shop events drops the oldest.
    const Json listing = shop_event("SHOP" + std::to_string(i), "{}", kNow - 50, 30402, 3);
    ASSERT_EQ(offer_from("203.0.113." + std::to_string(i % 34), listing), kSaved) << i;
  }
  EXPECT_EQ(held(announcement), 1u);
  EXPECT_EQ(held(own_note), 1u);
  EXPECT_EQ(held(outside_note), 1u) << "a note is no shop event";
  EXPECT_EQ(of_kind(30402), relay::kOutsideShopMax);

  for (int i = 0; i < 150; ++i)
    ASSERT_EQ(offer_from("192.0.2.1", shop_event("ONE" + std::to_string(i), "{}", kNow - 40, 30402, 4)), kSaved);
  // All listings have the content "{}", so they are counted by author. Key 4 signs nothing else in
  // this test, and signing any event with it yields the public key to compare with.
  std::size_t of_one = 0;
  for (const Json& e : saved())
    if (e["pubkey"] == shop_event("ONE0", "{}", kNow - 40, 30402, 4)["pubkey"]) ++of_one;
  EXPECT_EQ(of_one, relay::kShopPerAddress);
  EXPECT_EQ(held(announcement), 1u);
}

TEST_F(RelayStore, an_outside_event_finds_no_room_where_the_shop_filled_the_store) {
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(offer(note("rvn " + std::to_string(i), kNow - 6000 + i)), kSaved) << i;
  // The shop's own notes may fill all 5000 places. An outside event then has no outside event to
  // push out, so it is turned away, whether talk or shop event, instead of costing the shop one of
  // its own.
  const Outcome no_room{false, "rate-limited: 바깥 글을 둘 자리가 지금 없습니다"};
  EXPECT_EQ(offer_from("203.0.113.1", note("rvn outside", kNow, 2)), no_room);
  EXPECT_EQ(offer_from("203.0.113.1", shop_event("shop:BAKERY", "{}", kNow, 30078, 2)), no_room);
  EXPECT_EQ(store.size(), 5000u);
  EXPECT_EQ(saved().front()["content"], "rvn 0") << "nothing of the shop's was pushed out";
}

TEST_F(RelayStore, the_parts_outlive_a_restart_and_an_old_file_counts_as_from_outside) {
  const Json announcement = shop_event("shop:CAFE", R"({"online":true})", kNow - 100);
  const Json own_note = note("rvn 오늘 문 엽니다", kNow - 99);
  const Json outside_note = note("rvn 바깥 이야기", kNow - 98, 2);
  ASSERT_EQ(offer(announcement), kSaved);
  // Saved between the two events of the shop, so that the outside one has position 1. The file
  // lists outside events by their zero-based position in "events", hence the [1] expected below.
  ASSERT_EQ(offer_from("198.51.100.5", outside_note), kSaved);
  ASSERT_EQ(offer(own_note), kSaved);
  EXPECT_TRUE(store.save_if_changed());
  EXPECT_EQ(testing_support::read_file(dir / "relay-events.json"),
            (Json{{"events", Json::array({announcement, outside_note, own_note})}, {"outside", Json::array({1})}})
                .dump());

  // 1600 notes over 34 addresses are 47 or 48 each, so again only the common cap drops any.
  // ASSERT_EQ leaves just the lambda when it fails, and the test goes on after the call.
  const auto flood = [](relay::Store& s, int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(s.store(note("rvn flood " + std::to_string(i), kNow - 50, 3), kNow,
                        relay::Source{true, "203.0.113." + std::to_string(i % 34)}),
                kSaved);
  };
  const auto contents = [](relay::Store& s) {
    std::vector<std::string> out;
    s.peek([&](const std::deque<Json>& events) {
      for (const Json& e : events)
        if (!e["content"].get<std::string>().starts_with("rvn flood ")) out.push_back(e["content"]);
    });
    return out;
  };
  {
    relay::Store restarted{[this] { return dir / "relay-events.json"; }};
    // With the note read from the file there are 1601 outside notes for 1500 places. The oldest
    // 101 go: that note and the flood's numbers 0 to 99.
    flood(restarted, 1600);
    EXPECT_EQ(contents(restarted), (std::vector<std::string>{R"({"online":true})", "rvn 오늘 문 엽니다"}))
        << "the outside note went with the flood, the shop's stayed";
  }
  // Written before outside events were held apart: nothing tells whose they
  // are, so the notes may be pushed out by outside notes, but the
  // announcement only by outside shop events.
  testing_support::write_file(dir / "relay-events.json",
                              Json{{"events", Json::array({announcement, own_note})}}.dump());
  relay::Store old_file{[this] { return dir / "relay-events.json"; }};
  // A file without the "outside" member is still read in full. The flood then pushes out own_note,
  // which survived above, because it now counts as outside talk.
  EXPECT_EQ(old_file.size(), 2u);
  flood(old_file, 1600);
  EXPECT_EQ(contents(old_file), (std::vector<std::string>{R"({"online":true})"}));
}

TEST_F(RelayStore, writes_its_events_and_reads_them_back_after_a_restart) {
  Json a = note("rvn one", kNow - 2);
  // z stands before a so that a writer or reader that sorts members would change the text and fail
  // the comparisons below.
  a["extra"] = Json::object({{"z", 1}, {"a", 2}});
  const Json b = shop_event("CAFE", "{}", kNow - 1);
  ASSERT_EQ(offer(a), kSaved);
  ASSERT_EQ(offer(b), kSaved);
  EXPECT_TRUE(store.save_if_changed());
  EXPECT_FALSE(store.save_if_changed()) << "nothing changed since the last write";

  const std::string text = testing_support::read_file(dir / "relay-events.json");
  // The exact text is checked, including the empty "outside" list, which is written even when
  // there is nothing to put in it.
  EXPECT_EQ(text, Json::object({{"events", Json::array({a, b})}, {"outside", Json::array()}}).dump());
  EXPECT_EQ(testing_support::mode_of(dir / "relay-events.json"), 0600u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 1u) << "no temporary left beside the file";

  relay::Store restarted{[this] { return dir / "relay-events.json"; }};
  std::vector<Json> back;
  restarted.peek([&](const std::deque<Json>& events) { back.assign(events.begin(), events.end()); });
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].dump(), a.dump());
  EXPECT_EQ(back[1].dump(), b.dump());
  // The ids are rebuilt from the file, so a repeat is recognised by a store that has never been
  // offered the event itself.
  EXPECT_EQ(restarted.store(a, kNow), (Outcome{true, "이미 있습니다"}));
}

// Repeats are found by id, not by looking: what a restart reads back counts
// as saved whatever the letter case of its ids, and what the cap pushes out
// or a newer shop event replaces no longer counts.
TEST_F(RelayStore, knows_its_ids_after_a_reload_and_forgets_the_ones_it_dropped) {
  std::vector<Json> events;
  for (int i = 0; i < 5000; ++i)
    events.push_back(note("rvn " + std::to_string(i), kNow - 6000 + i));
  Json on_file = Json::array();
  for (const Json& e : events)
    on_file.push_back(e);
  on_file[1]["id"] = upper(events[1]["id"].get<std::string>());
  const Json room = signed_event(40, Json::array(), "{\"name\":\"lunch\"}", kNow - 7000);
  on_file[2] = room;
  // The fixture's store already exists at this point and still finds these events, so it reads its
  // file at first use and not when it is built. The file has to be written before the first offer.
  testing_support::write_file(dir / "relay-events.json", Json::object({{"events", on_file}}).dump());

  const Outcome kThere{true, "이미 있습니다"};
  // Repeats change nothing, so these three checks leave the store at exactly 5000 events, and the
  // post below is the first one to push something out.
  EXPECT_EQ(offer(events[4999]), kThere);
  EXPECT_EQ(offer(events[1]), kThere) << "an id read back in capitals";
  EXPECT_EQ(offer(room), kThere);
  const Json post = signed_event(42, Json::array({Json::array({"e", room["id"]})}), "lunch", kNow);
  const Json later_post = signed_event(42, Json::array({Json::array({"e", room["id"]})}), "more lunch", kNow + 1);
  ASSERT_EQ(offer(post), kSaved) << "a post in a room read back";

  // The post pushed out the first event; offered again, that one pushes out
  // the capitalised one, and that one in turn the room.
  EXPECT_EQ(offer(events[0]), kSaved) << "dropped, so new again";
  EXPECT_EQ(offer(events[1]), kSaved);
  EXPECT_EQ(offer(later_post), (Outcome{false, "레이븐 이야기가 아니라서 저장하지 않습니다"})) << "the room is gone";
  EXPECT_EQ(offer(events[3]), kThere);
  EXPECT_EQ(store.size(), 5000u);

  EXPECT_TRUE(store.save_if_changed());
  relay::Store restarted{[this] { return dir / "relay-events.json"; }};
  for (const Json& e : {events[0], events[1], events[3], events[4999]})
    EXPECT_EQ(restarted.store(e, kNow), kThere) << e["content"];
  // Has to come after the loop: saving events[2] in a full store pushes out the first one, which
  // is events[3] by now, and the loop expects that one to be there.
  EXPECT_EQ(restarted.store(events[2], kNow), kSaved) << "never saved: the room stood in its place";
  EXPECT_EQ(restarted.size(), 5000u);
}

TEST_F(RelayStore, starts_empty_from_a_damaged_file_and_overwrites_it_at_the_next_save) {
  // In turn: a file cut off in the middle, text that is no JSON, JSON of the wrong outer type,
  // "events" that is no list, and an empty file. Each must read as no events and must not throw.
  for (const std::string damaged : {"{\"events\":[{\"id\":", "not json", "[]", "{\"events\":5}", ""}) {
    TempDir here;
    testing_support::write_file(here / "relay-events.json", damaged);
    EXPECT_TRUE(relay::load(here / "relay-events.json").empty()) << damaged;
    relay::Store s{[&] { return here / "relay-events.json"; }};
    EXPECT_EQ(s.size(), 0u) << damaged;
    const Json e = note("rvn after damage");
    ASSERT_EQ(s.store(e, kNow), kSaved);
    EXPECT_TRUE(s.save_if_changed());
    // Only the new event comes back, so the save replaced the damaged text and did not add to it.
    EXPECT_EQ(relay::load(here / "relay-events.json"), std::vector<Json>{e}) << damaged;
  }
  EXPECT_TRUE(relay::load(dir / "missing.json").empty());
}

TEST(RelayLive, hands_each_receiver_what_was_sent_and_skips_what_fell_out) {
  // The 256 is how many unread items are held for a receiver before the oldest fall out.
  relay::Live live(256);
  EXPECT_FALSE(live.send(Json(0))) << "nobody listens";
  auto a = live.subscribe();
  int wakes = 0;
  a->on_send([&] { ++wakes; });
  ASSERT_TRUE(live.send(Json(1)));
  // b joins after 1 was sent and so gets only 2; nothing earlier is handed to a late receiver. The
  // callback of a runs once for each send, hence two wakes.
  auto b = live.subscribe();
  ASSERT_TRUE(live.send(Json(2)));
  EXPECT_EQ(a->take(), (std::vector<Json>{1, 2}));
  EXPECT_EQ(b->take(), (std::vector<Json>{2}));
  EXPECT_EQ(wakes, 2);
  // Sends 100 to 399 while a takes nothing. Of these 300 the newest 256 remain, so the first left
  // is 399 - 255 = 144. The sender is not held up by a slow receiver.
  for (int i = 0; i < 300; ++i)
    live.send(Json(100 + i));
  const auto behind = a->take();
  ASSERT_EQ(behind.size(), 256u);
  EXPECT_EQ(behind.front(), 144);
  EXPECT_EQ(behind.back(), 399);
  EXPECT_TRUE(a->take().empty());
  // Dropping the subscription is all it takes to leave; there is no separate call for it.
  b.reset();
  EXPECT_EQ(live.receivers(), 1u);
}

// Has neither key nor signature and is queued all the same: publish_ephemeral does not check
// events, so callers must have done so before.
Json pairing_event(const std::string& id, std::int64_t created_at) {
  return Json::object({{"id", id}, {"kind", 42}, {"created_at", created_at}});
}

TEST(RelayEphemeral, keeps_a_day_of_at_most_2000_and_sends_each_id_once) {
  relay::Ephemeral queue;
  relay::Live live;
  auto rx = live.subscribe();
  // Exactly 86400 seconds old is still within the day. The two repeats that follow are newer, but
  // neither refreshes the first one nor goes out again, and "AA" counts as "aa".
  relay::publish_ephemeral(queue, live, pairing_event("aa", kNow - 86400), kNow);
  relay::publish_ephemeral(queue, live, pairing_event("aa", kNow), kNow);
  relay::publish_ephemeral(queue, live, pairing_event("AA", kNow), kNow);
  EXPECT_EQ(rx->take().size(), 1u) << "the same id is queued and sent once";
  EXPECT_EQ(queue.size(), 1u);
  // A day and a second later the first one goes at the next insertion.
  relay::publish_ephemeral(queue, live, pairing_event("bb", kNow), kNow + 1);
  EXPECT_EQ(queue.size(), 1u);
  // With "bb" there are 2101 events for 2000 places, so 101 go: "bb" and c0 to c99. That leaves
  // c100 in front. The filter Json(1) is no object and so matches everything.
  for (int i = 0; i < 2100; ++i)
    relay::publish_ephemeral(queue, live, pairing_event("c" + std::to_string(i), kNow), kNow + 1);
  EXPECT_EQ(queue.size(), 2000u);
  const auto all = queue.matching({Json(1)}, kNow + 1);
  EXPECT_EQ(all.front()["id"], "c100");
}

// The hooks belong to the whole process, so they are cleared in a destructor, which also runs when
// an ASSERT leaves the test early. Otherwise later tests would call lambdas whose captured
// variables are gone.
struct HookReset {
  ~HookReset() { relay::set_pairing_hooks({}); }
};

TEST(RelayPairing, leaves_events_alone_until_pairing_listens_then_queues_instead_of_saving) {
  HookReset reset;
  relay::Ephemeral queue;
  relay::Live live;
  auto rx = live.subscribe();
  const Json post = Json::object(
      {{"id", "ab"}, {"kind", 42}, {"created_at", kNow}, {"tags", Json::array({Json::array({"e", "room1"})})}});
  EXPECT_FALSE(relay::take_pairing_event(queue, live, post, kNow)) << "no pairing room by default";

  // The promise lets the test wait for the third hook without assuming which thread runs it. It
  // can be set only once, so a second event handed over would show as an error.
  std::promise<Json> handed;
  auto got = handed.get_future();
  bool chat_ok = false;
  // In order: whether a room is used for pairing, whether an event is valid, and where a queued
  // event is handed. chat_ok is captured by reference, so the same hooks can refuse first and
  // accept later.
  relay::set_pairing_hooks({[](std::string_view room) { return room == "room1"; },
                            [&](const Json&) { return chat_ok; },
                            [&](Json e) { handed.set_value(std::move(e)); }});
  Json elsewhere = post;
  elsewhere["tags"][0][1] = "room2";
  // A result without value means that the event is no business of pairing and the caller goes on
  // with it. A refusal is a value, as the bad signature below shows, and ends the matter.
  EXPECT_FALSE(relay::take_pairing_event(queue, live, elsewhere, kNow));
  Json kind1 = post;
  kind1["kind"] = 1;
  EXPECT_FALSE(relay::take_pairing_event(queue, live, kind1, kNow));
  EXPECT_EQ(relay::take_pairing_event(queue, live, post, kNow), (Outcome{false, "invalid: 서명이 맞지 않습니다"}));
  EXPECT_EQ(queue.size(), 0u);

  chat_ok = true;
  EXPECT_EQ(relay::take_pairing_event(queue, live, post, kNow), kSaved);
  EXPECT_EQ(queue.size(), 1u);
  // Exactly one event reached the live receiver, so the refused attempt with the same id was
  // neither sent nor remembered as a repeat.
  EXPECT_EQ(rx->take(), std::vector<Json>{post});
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(got.get(), post);
}

TEST(RelayStatus, gives_the_tunnel_address_as_the_relays_public_address) {
  // A tunnel state without "url" gives null. With one, https becomes wss and /api/relay is added.
  // Comparing the text also fixes the order of the members.
  const Json off = relay::relay_status_of(false, 0, Json::object({{"running", false}, {"installed", false}}));
  EXPECT_EQ(off.dump(), R"({"running":false,"events":0,"url":null})");
  const Json on = relay::relay_status_of(true, 12, Json::object({{"url", "https://ab-cd.trycloudflare.com"}}));
  EXPECT_EQ(on.dump(), R"({"running":true,"events":12,"url":"wss://ab-cd.trycloudflare.com/api/relay"})");
}

TEST(RelayStatus, answers_null_url_without_a_tunnel) {
  TempDir home;
  // Points the app folder at an empty directory, so that a tunnel on the machine running the tests
  // cannot supply an address.
  testing_support::EnvGuard env("ZULTO_VEZAV_HOME", home.path().string());
  const Json status = relay::relay_status();
  EXPECT_EQ(testing_support::keys_in_order(status), (std::vector<std::string>{"running", "events", "url"}));
  EXPECT_TRUE(status["url"].is_null());
  // Only the type is checked, because the process store is shared with other tests and may already
  // hold events.
  EXPECT_TRUE(status["events"].is_number_unsigned());
}

TEST(RelaySaver, writes_the_process_store_to_the_app_folder_after_a_change) {
  TempDir home;
  testing_support::EnvGuard env("ZULTO_VEZAV_HOME", home.path().string());
  // relay::store(e) is given no time, so the event needs a current one to fall within the accepted
  // range. The time in the content also keeps it from being a repeat of an earlier run's note.
  const auto now = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  const Json e = note("rvn saver " + std::to_string(now), now, 5);
  ASSERT_EQ(relay::store(e), kSaved);
  relay::start_saver();
  relay::start_saver();  // a second start changes nothing
  // Waits for the write itself; the bound only stops a hung test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<Json> written;
  while (std::chrono::steady_clock::now() < give_up) {
    // Reading a file that does not exist yet gives an empty list, so the loop can simply ask again
    // every 100 ms until the saver has written.
    written = relay::load();
    if (!written.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(written.empty()) << "the saver never wrote";
  EXPECT_EQ(written.back(), e);
  EXPECT_EQ(testing_support::mode_of(home / "relay-events.json"), 0600u);
}

struct MatchCase {
  const char* filter;
  bool matches;
};

TEST(RelayFilter, applies_kinds_authors_ids_and_tags_only) {
  const Json event = Json::parse(R"({"id":"00ff","pubkey":"abcdef01","kind":1,"created_at":100,
      "tags":[["t","rvn"],["e"],["p","x","y"]],"content":""})");
  // A filter that is no object matches everything, and so does a member that is no list, such as
  // "kinds":"1". An empty list matches nothing. Authors and ids are compared whole, with no
  // prefixes, ids in either letter case. Of a tag only the first value counts, so "y" in the p tag
  // is not found, and a tag without value equals null. All members given must match.
  const MatchCase cases[] = {
      {"5", true},
      {"\"text\"", true},
      {"{}", true},
      {R"({"kinds":[1]})", true},
      {R"({"kinds":[2,1]})", true},
      {R"({"kinds":[1.0]})", false},
      {R"({"kinds":[]})", false},
      {R"({"kinds":"1"})", true},
      {R"({"authors":["abcdef01"]})", true},
      {R"({"authors":["abcd"]})", false},
      {R"({"authors":[]})", false},
      {R"({"ids":["00FF"]})", true},
      {R"({"ids":["00f"]})", false},
      {R"({"#t":["rvn"]})", true},
      {R"({"#t":["RVN"]})", false},
      {R"({"#e":[null]})", true},
      {R"({"#p":["x"]})", true},
      {R"({"#p":["y"]})", false},
      {R"({"#q":["x"]})", false},
      {R"({"#t":[]})", false},
      {R"({"since":1000,"until":1,"limit":0,"search":"zzz"})", true},
      {R"({"kinds":[1],"authors":["other"]})", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(relay::matches(event, Json::parse(c.filter)), c.matches) << c.filter;
  // The number rule holds on the event's side too: a kind of 1.0 does not match the integer 1.
  EXPECT_FALSE(relay::matches(Json::parse(R"({"kind":1.0})"), Json::parse(R"({"kinds":[1]})")));
  EXPECT_FALSE(relay::matches(Json::parse(R"({"kind":1,"tags":[]})"), Json::parse(R"({"#t":["rvn"]})")));
}

TEST(RelayRoom, names_the_second_element_of_the_first_tag) {
  // The tag's name plays no part: "r1" comes from an x tag although an e tag follows. Anything
  // that does not lead to a text gives an empty room and no error.
  EXPECT_EQ(relay::room_of(Json::parse(R"({"tags":[["x","r1"],["e","r2"]]})")), "r1");
  EXPECT_EQ(relay::room_of(Json::parse(R"({"tags":[["e",5]]})")), "");
  EXPECT_EQ(relay::room_of(Json::parse(R"({"tags":"e"})")), "");
  EXPECT_EQ(relay::room_of(Json(3)), "");
}

}  // namespace
}  // namespace relay_store_test
