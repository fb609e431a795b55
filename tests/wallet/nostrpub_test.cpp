// The Nostr client: the publish gate, the relay budget and targets, and
// publishing and reading against relay doubles on loopback.
#include "wallet/nostrpub.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/relay_double.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/four_relays.h"
#include "support/testing.h"

namespace {

using doubles::OnEvent;
using doubles::OnReq;
using doubles::RelayDouble;
using doubles::RelayScript;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvGuard;

// The gate tests pass this as "now", so offsets such as 300 s ahead are exact whatever the
// machine's clock says. Tests that publish through relays use the real time instead, because
// nostr_publish takes no clock argument.
constexpr std::uint64_t kNow = 1'700'000'000;
// A fixed signing key gives the same public key on every run; alice() below is the author it
// yields.
constexpr std::array<std::uint8_t, 32> kKey{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The failure is recorded with ADD_FAILURE because the ASSERT macros cannot be used in a function
// that returns a value. The caller then goes on with an empty object.
Json sign(std::int64_t kind, Json tags, const std::string& content, std::int64_t created_at) {
  auto e = shopkey::sign_with(kKey, kind, std::move(tags), content, created_at);
  if (!e) ADD_FAILURE() << e.error();
  return e.value_or(Json::object());
}

// Lets a table row spell its tags as a raw JSON string. Malformed text throws here instead of
// turning into a gate result.
Json tags_of(const char* text) {
  return Json::parse(text);
}

// Every tag is a short two-item ["t","<i>"], so a list from here can only break the rule on the
// number of tags, not the rules on a tag's shape.
Json many_tags(std::size_t n) {
  Json tags = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    tags.push_back(Json::array({"t", std::to_string(i)}));
  return tags;
}

// Builds a list that holds a single tag, so the item count and item length can be pushed to their
// limits while the number of tags stays at 1.
Json one_tag_of(std::size_t items, std::string item = "x") {
  Json tag = Json::array();
  for (std::size_t i = 0; i < items; ++i)
    tag.push_back(item);
  return Json::array({tag});
}

// The unit may be several bytes long: "가" takes 3 bytes in UTF-8, so 683 of them make 2049 bytes
// from only 683 characters.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

// ---------------------------------------------------------------------------
// The gate.

constexpr std::string_view kPass = "";
// The expected sentences are compared whole and with their Korean wording, so a change of wording
// in the client has to be made here as well.
constexpr std::string_view kShapeText = "이벤트 모양이 올바르지 않습니다.";
// One sentence covers two rules, the byte limit and members beyond the known ones, so a test that
// expects it cannot tell which of the two refused.
constexpr std::string_view kTooBigText = "이벤트가 32 KB를 넘거나 지원하지 않는 필드가 있습니다.";
constexpr std::string_view kFormText = "이벤트 ID·공개키·서명 모양이 올바르지 않습니다.";
constexpr std::string_view kKindText =
    "이 가게는 프로필·레이븐 이야기(방 만들기·방 정보 수정 포함)·상품·가게 공지·쪽지·삭제 요청만 중계합니다.";
constexpr std::string_view kTimeText = "이벤트 시각이 올바르지 않습니다. 기기 시계를 확인해 주세요.";
constexpr std::string_view kContentText = "이벤트 내용은 글자여야 합니다.";
constexpr std::string_view kTagsText = "태그가 너무 많거나 모양이 다릅니다.";
constexpr std::string_view kTagText = "태그는 짧은 글자 목록이어야 합니다.";
constexpr std::string_view kObjectText = "프로필·방·가게 내용은 JSON 객체여야 합니다.";
constexpr std::string_view kDeleteText = "삭제할 이벤트를 지정해 주세요.";
constexpr std::string_view kRoomEditText = "방 정보 수정에는 방 번호와 JSON 내용이 있어야 합니다.";
constexpr std::string_view kRoomText = "대화방 이벤트를 지정해 주세요.";
constexpr std::string_view kWrapText = "쪽지의 받는 사람과 봉함 내용을 확인해 주세요.";
constexpr std::string_view kIdentifierText = "가게·상품 식별자가 없습니다.";
constexpr std::string_view kSignatureText =
    "이벤트 ID 또는 서명이 맞지 않습니다. 지갑에서 다시 서명해 주세요.";

// One row of the gate table: an event is signed from kind, tags, content and offset, then changed
// by tweak, then judged. Since the signature is made first, a tweak to a signed member also breaks
// the signature, and a row that expects an earlier sentence shows that its rule is tested before
// the signature.
struct GateCase {
  std::string name;
  std::int64_t kind;
  Json tags;
  std::string content;
  std::int64_t offset;               // created_at − now
  std::function<void(Json&)> tweak;  // after signing
  std::string_view expect;           // kPass: accepted
};

std::vector<GateCase> gate_cases() {
  // The tweak for rows whose event goes to the gate exactly as signed.
  auto none = [](Json&) {};
  // The member is captured as a pointer, which holds because the rows pass string literals; the
  // value is copied into the closure. Setting a member the event lacks adds it, which is how the
  // eighth member gets in.
  auto set = [](const char* member, Json value) { return [member, value](Json& e) { e[member] = value; }; };
  const Json no_tags = Json::array();
  // Limits come in pairs, the last accepted value and the first refused one: 300 and 301 s ahead,
  // 604 800 and 604 801 s old, 128 and 129 tags, 2048 and 2049 bytes. Some rows break two rules at
  // once to fix the order: a short sig on kind 2 must get the form sentence, and a shop notice
  // with "[]" and no d tag must get the object sentence. Keep both faults when editing such rows,
  // or the order is no longer tested.
  return {
      {"a plain note", 1, no_tags, "hello", 0, none, kPass},
      {"an eighth member", 1, no_tags, "hello", 0, set("relays", Json::array()), kTooBigText},
      {"id in upper case", 1, no_tags, "x", 0, [](Json& e) { e["id"] = std::string(64, 'A'); }, kFormText},
      {"sig of 127 characters, before the kind", 2, no_tags, "x", 0,
       [](Json& e) { e["sig"] = e["sig"].get<std::string>().substr(1); }, kFormText},
      {"pubkey not text", 1, no_tags, "x", 0, set("pubkey", 5), kFormText},
      {"kind 1.0", 1, no_tags, "x", 0, set("kind", 1.0), kKindText},
      {"kind as text", 1, no_tags, "x", 0, set("kind", "1"), kKindText},
      {"kind -1", 1, no_tags, "x", 0, set("kind", -1), kKindText},
      {"kind 2", 2, no_tags, "x", 0, none, kKindText},
      {"map card kind 31402", 31402, tags_of(R"([["d","x"]])"), "{}", 0, none, kKindText},
      {"5 minutes ahead", 1, no_tags, "x", 300, none, kPass},
      {"5 minutes and a second ahead", 1, no_tags, "x", 301, none, kTimeText},
      {"7 days old", 1, no_tags, "x", -604'800, none, kPass},
      {"7 days and a second old", 1, no_tags, "x", -604'801, none, kTimeText},
      {"created_at with a fraction", 1, no_tags, "x", 0, set("created_at", static_cast<double>(kNow)),
       kTimeText},
      {"created_at negative", 1, no_tags, "x", 0, set("created_at", -1), kTimeText},
      {"content a number", 1, no_tags, "x", 0, set("content", 7), kContentText},
      {"tags an object", 1, no_tags, "x", 0, set("tags", Json::object()), kTagsText},
      {"128 tags", 1, many_tags(128), "x", 0, none, kPass},
      {"129 tags", 1, many_tags(129), "x", 0, none, kTagsText},
      {"a tag of 8 items", 1, one_tag_of(8), "x", 0, none, kPass},
      {"a tag of 9 items", 1, one_tag_of(9), "x", 0, none, kTagText},
      {"an empty tag", 1, Json::array({Json::array()}), "x", 0, none, kTagText},
      {"an item of 2048 bytes", 1, one_tag_of(2, std::string(2048, 'x')), "x", 0, none, kPass},
      {"an item of 2049 bytes", 1, one_tag_of(2, std::string(2049, 'x')), "x", 0, none, kTagText},
      {"an item of 683 Hangul (2049 bytes)", 1, one_tag_of(2, repeat("가", 683)), "x", 0, none, kTagText},
      {"a number inside a tag", 1, tags_of(R"([["t",5]])"), "x", 0, none, kTagText},
      {"profile with object content", 0, no_tags, R"({"name":"가게"})", 0, none, kPass},
      {"profile with array content", 0, no_tags, "[]", 0, none, kObjectText},
      {"profile with plain text", 0, no_tags, "name", 0, none, kObjectText},
      {"deletion naming an event", 5, tags_of(R"([["e","abc"]])"), "", 0, none, kPass},
      {"deletion naming only an address", 5, tags_of(R"([["a","30402:k:d"]])"), "", 0, none, kPass},
      {"deletion whose e is empty", 5, tags_of(R"([["e",""],["p","x"]])"), "", 0, none, kDeleteText},
      {"deletion whose e has no value", 5, tags_of(R"([["e"]])"), "", 0, none, kDeleteText},
      {"room with object content", 40, no_tags, "{}", 0, none, kPass},
      {"room with array content", 40, no_tags, "[1]", 0, none, kObjectText},
      {"room edit", 41, tags_of(R"([["e","room"]])"), R"({"name":"n"})", 0, none, kPass},
      {"room edit without e", 41, no_tags, "{}", 0, none, kRoomEditText},
      {"room edit with text content", 41, tags_of(R"([["e","room"]])"), "name", 0, none, kRoomEditText},
      {"room post", 42, tags_of(R"([["e","room","","root"]])"), "hi", 0, none, kPass},
      {"room post without e", 42, tags_of(R"([["p","x"]])"), "hi", 0, none, kRoomText},
      {"gift wrap", 1059, tags_of(R"([["p","someone"]])"), "sealed", 0, none, kPass},
      {"gift wrap with empty content", 1059, tags_of(R"([["p","someone"]])"), "", 0, none, kWrapText},
      {"gift wrap without p", 1059, no_tags, "sealed", 0, none, kWrapText},
      {"shop notice", 30078, tags_of(R"([["d","shop"]])"), "{}", 0, none, kPass},
      {"shop notice with array content, before the d tag", 30078, no_tags, "[]", 0, none, kObjectText},
      {"shop notice without d", 30078, no_tags, "{}", 0, none, kIdentifierText},
      {"product", 30402, tags_of(R"([["d","item-1"]])"), "anything", 0, none, kPass},
      {"product without d", 30402, tags_of(R"([["d",""]])"), "anything", 0, none, kIdentifierText},
      {"content changed after signing", 1, no_tags, "signed", 0, set("content", "changed"), kSignatureText},
      {"signed by another key", 1, no_tags, "x", 0,
       [](Json& e) { e["pubkey"] = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"; },
       kSignatureText},
  };
}

// Runs each row through the same three steps, sign, tweak and validate. SCOPED_TRACE adds the
// row's name to a failure, since all rows fail on the same lines.
TEST(NostrGate, each_rule_refuses_with_its_own_sentence_in_order) {
  for (const auto& c : gate_cases()) {
    SCOPED_TRACE(c.name);
    // The offset is signed, so the clock is cast before the addition; a negative offset gives a
    // time in the past.
    Json e = sign(c.kind, c.tags, c.content, static_cast<std::int64_t>(kNow) + c.offset);
    c.tweak(e);
    const auto r = nostrpub::validate_publish_event_at(e, kNow);
    // An empty expectation is kPass. The gate's own sentences are compared only in the other
    // branch.
    if (c.expect.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      // The error may be read only once it is known that there is no value, so this has to be an
      // ASSERT. It also ends the whole test, so rows after a wrongly accepted event do not run.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.expect);
    }
  }
}

// Each case removes several members in an order unlike the one they are named in. Together they
// show id named before sig, sig before pubkey, and kind before created_at, with tags coming after
// all those removed alongside it.
TEST(NostrGate, names_the_first_missing_member_and_refuses_non_objects) {
  const Json base = sign(1, Json::array(), "x", kNow);
  const struct {
    std::vector<const char*> remove;
    const char* named;
  } cases[] = {
      {{"tags", "content", "sig", "id"}, "id"},
      {{"tags", "sig", "pubkey"}, "sig"},
      {{"created_at", "kind"}, "kind"},
      {{"tags"}, "tags"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so removals do not add up from one case to the next.
    Json e = base;
    for (const char* m : c.remove)
      e.erase(m);
    const auto r = nostrpub::validate_publish_event_at(e, kNow);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("이벤트에 ") + c.named + " 가 없습니다.");
  }
  // An array that holds a valid event is refused like null or plain text: the gate does not look
  // inside for an event.
  for (const Json& v : {Json(nullptr), Json::array({base}), Json("event")}) {
    EXPECT_EQ(nostrpub::validate_publish_event_at(v, kNow).error(), kShapeText);
  }
}

TEST(NostrGate, takes_exactly_32768_bytes_of_compact_json_and_not_one_more) {
  // The size of an event with empty content. The id, public key and signature are hex of fixed
  // length, so this frame stays the same size whatever the content is.
  const std::size_t frame = sign(1, Json::array(), "", kNow).dump().size();
  // Each 'x' needs no escape and adds exactly one byte, so frame plus padding comes to 32 768.
  const std::string fits(32'768 - frame, 'x');
  const Json at_limit = sign(1, Json::array(), fits, kNow);
  // Checks the arithmetic first; otherwise an event that was too small would pass the next line
  // and prove nothing about the limit.
  ASSERT_EQ(at_limit.dump().size(), 32'768u);
  EXPECT_TRUE(nostrpub::validate_publish_event_at(at_limit, kNow).has_value());
  // Signed anew with the longer content, so size is the only thing wrong with it.
  const Json over = sign(1, Json::array(), fits + "x", kNow);
  EXPECT_EQ(nostrpub::validate_publish_event_at(over, kNow).error(), kTooBigText);
  // Escapes count as written: 16 384 line feeds take 32 768 bytes.
  const Json escaped = sign(1, Json::array(), std::string(16'384, '\n'), kNow);
  // The raw content is only 16 384 bytes, well under the limit, so this refusal shows that the
  // size is taken from the written JSON and not from the string in memory.
  EXPECT_EQ(nostrpub::validate_publish_event_at(escaped, kNow).error(), kTooBigText);
}

TEST(NostrGate, times_below_the_week_start_at_zero_and_stop_below_two_to_the_53) {
  // With now at 100, a week back would be 604 700 s below zero. The lower bound has to stop at 0
  // and not wrap round to a huge number, or this event would be refused.
  EXPECT_TRUE(nostrpub::validate_publish_event_at(sign(1, Json::array(), "x", 0), 100).has_value());
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 53;
  // 2^53 − 1 is 9 007 199 254 740 991, the largest time accepted. The next value is refused even
  // though it equals "now", so the refusal comes from the fixed ceiling and not from being ahead
  // of the clock.
  const auto last = static_cast<std::int64_t>(kLimit - 1);
  EXPECT_TRUE(nostrpub::validate_publish_event_at(sign(1, Json::array(), "x", last), kLimit).has_value());
  EXPECT_EQ(nostrpub::validate_publish_event_at(sign(1, Json::array(), "x", last + 1), kLimit).error(),
            kTimeText);
}

// ---------------------------------------------------------------------------
// The budget and the targets.

TEST(NostrBudget, admits_twenty_a_minute_and_four_per_author) {
  // The clock is an argument of take, so a whole minute passes here without any waiting.
  nostrpub::PublishBudget budget;
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(budget.take(1000, "alice").has_value());
  // Alice's fifth within the minute is refused while the total stands at only 4 of 20, so this is
  // the limit per author.
  EXPECT_EQ(budget.take(1000, "alice").error(), nostrpub::kBudgetRefusal);
  // The refusal recorded nothing: sixteen more authors fill the twenty exactly.
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(budget.take(1010, "author-" + std::to_string(i)).has_value()) << i;
  // Bob has sent nothing yet. The total is 4 + 16 = 20, so this refusal comes from the limit on
  // everyone together.
  EXPECT_EQ(budget.take(1010, "bob").error(), nostrpub::kBudgetRefusal);
  // 59 s later alice's four still count; at 60 s they are gone.
  EXPECT_EQ(budget.take(1059, "bob").error(), nostrpub::kBudgetRefusal);
  // Alice's entries are now exactly 60 s old and no longer count. The sixteen from 1010 are 50 s
  // old and still do, so the total is 16 before this call and 17 after it.
  EXPECT_TRUE(budget.take(1060, "alice").has_value());
  // The eighteenth in the window, so it fits. Bob's earlier refusals were not held against him.
  EXPECT_TRUE(budget.take(1060, "bob").has_value());
}

TEST(NostrBudget, an_entry_from_a_later_clock_counts_as_new) {
  nostrpub::PublishBudget budget;
  // The entries lie 4900 s ahead of the clock used next. An age worked out in unsigned arithmetic
  // would wrap to a huge number there and make them look long expired, which would hand Alice a
  // fresh budget.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(budget.take(5000, "alice").has_value());
  // The clock stepped back: the entries are not aged away.
  EXPECT_EQ(budget.take(100, "alice").error(), nostrpub::kBudgetRefusal);
}

TEST(NostrTargets, start_with_the_own_relay_and_follow_the_settings) {
  {
    // The inner block ends these two guards before the second pair is made, so each half of the
    // test sees only its own settings.
    EnvGuard port("SABLEWICK_PHONE_PORT", std::nullopt);
    EnvGuard relays("SABLEWICK_NOSTR_RELAYS", std::nullopt);
    const auto t = nostrpub::targets();
    // The own relay and three public ones. The public addresses are checked only for wss, so the
    // default list can change without touching this test.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "ws://127.0.0.1:8790/api/relay");
    for (std::size_t i = 1; i < t.size(); ++i)
      EXPECT_THAT(t[i], StartsWith("wss://"));
    // A second call gives the same list in the same order, which matters because publish results
    // are reported in target order.
    EXPECT_EQ(t, nostrpub::targets());
  }
  EnvGuard port("SABLEWICK_PHONE_PORT", "18790");
  // Covers spaces around an entry, an entry that is blank between two commas, and a trailing
  // slash: spaces are trimmed, the blank entry is dropped, the slash is kept.
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", " ws://127.0.0.1:1/a , ,wss://localhost:2/ ");
  // The relay setting replaces only the public relays. The own relay stays first and follows the
  // phone port, here 18790 in place of 8790.
  EXPECT_EQ(nostrpub::targets(), (std::vector<std::string>{"ws://127.0.0.1:18790/api/relay",
                                                           "ws://127.0.0.1:1/a", "wss://localhost:2/"}));
}

// ---------------------------------------------------------------------------
// Against relay doubles.

// The own relay and three public ones, the first public one over TLS.
class NostrRelaysIntegration : public ::testing::Test, protected community_testing::FourRelays {
 protected:
  // Stamped with the real time, because publishing judges it against the real clock; a fixed time
  // such as kNow would be more than a week old and refused.
  static Json note(const std::string& content) {
    return sign(1, Json::array({Json::array({"t", "ravencoin"})}), content,
                static_cast<std::int64_t>(std::time(nullptr)));
  }

  // Drives the asynchronous publish to its end on the test's own thread, so tests can treat it as
  // a plain call.
  static Result<Json> publish(Json event) { return rt::block(nostrpub::nostr_publish(std::move(event))); }
};

// Keeps the order of "failed", so comparing the list checks which relay failed for which reason as
// well as the wording.
Json why_list(const Json& answer) {
  Json out = Json::array();
  for (const auto& f : answer["failed"])
    out.push_back(f["why"]);
  return out;
}

// The own relay accepts, the TLS one refuses, b_ accepts after some noise and c_ answers for a
// different event, so one publish covers both halves of the report.
TEST_F(NostrRelaysIntegration, sends_one_event_text_to_every_relay_and_reports_in_target_order) {
  RelayScript refuse;
  refuse.on_event = OnEvent::Refuse;
  refuse.refusal = "blocked: spam";
  tls_.script(refuse);
  RelayScript chatty;
  // A notice, text that is not JSON and an OK with nothing after it all come before the real
  // answer. The client has to skip them and keep waiting, since b_ is expected among the
  // successes.
  chatty.before_answer = {R"(["NOTICE","hello first"])", "not json", R"(["OK"])"};
  b_.script(chatty);
  RelayScript other;
  // An OK that names another event does not count as an answer to this one, so the client waits
  // out its full limit and reports no answer.
  other.on_event = OnEvent::OkOtherId;
  c_.script(other);

  const Json event = note("to all");
  const auto started = std::chrono::steady_clock::now();
  const auto r = publish(event);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r.has_value()) << r.error();
  // Exact equality, so the order matters too: the own relay before b_, as in the target list.
  EXPECT_EQ((*r)["ok"], Json::array({own_.url(), b_.url()}));
  ASSERT_EQ((*r)["failed"].size(), 2u);
  EXPECT_EQ((*r)["failed"][0]["relay"], tls_.url());
  EXPECT_EQ((*r)["failed"][1]["relay"], c_.url());
  EXPECT_EQ(why_list(*r), Json::array({"blocked: spam", "답이 없습니다"}));
  // The order of the members is part of the answer: "ok" comes before "failed".
  EXPECT_EQ(r->begin().key(), "ok");
  // The silent relay costs its 6 s once, not once per relay: the bound leaves
  // a busy machine all the room short of a second 6 s.
  EXPECT_GE(took, std::chrono::milliseconds(5900));
  // Two waits one after the other would take 12 s, so staying under 11.5 s shows that the relays
  // are served side by side.
  EXPECT_LT(took, std::chrono::milliseconds(11500));

  // Every relay must have received exactly one message, byte for byte this compact text, the ones
  // that refused included.
  const std::string sent = Json::array({"EVENT", event}).dump();
  for (RelayDouble* relay : all())
    EXPECT_EQ(relay->received(), std::vector<std::string>{sent});
}

// The cases separate near neighbours. An empty refusal message is passed on as it is, a refusal
// without any message gets the default wording, and an OK cut to two items counts as a refusal.
TEST_F(NostrRelaysIntegration, words_each_way_a_relay_can_fail) {
  const struct {
    const char* name;
    OnEvent on_event;
    const char* refusal;
    const char* why;  // the whole why, or its start when it ends in ": "
  } cases[] = {
      {"refused with a message", OnEvent::Refuse, "rate-limited: slow down", "rate-limited: slow down"},
      {"refused with an empty message", OnEvent::Refuse, "", ""},
      {"refused without a message", OnEvent::RefuseBare, "", "거절됨"},
      {"OK with two items", OnEvent::OkTwoItems, "", "거절됨"},
      {"a close frame", OnEvent::CloseFrame, "", "연결이 끊겼습니다"},
      {"dropped without a close frame", OnEvent::Drop, "", "받는 중 오류: "},
  };
  // One message is signed and shared by all the sends; send_one takes it as a shared pointer to
  // constant text.
  const auto text = std::make_shared<const std::string>(Json::array({"EVENT", note("x")}).dump());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayScript s;
    s.on_event = c.on_event;
    s.refusal = c.refusal;
    // Each case runs over a plain and a TLS connection, and both must give the same words.
    for (RelayDouble* relay : {&b_, &tls_}) {
      relay->script(s);
      const auto r = rt::block(nostrpub::send_one(relay->url(), text));
      ASSERT_FALSE(r.has_value());
      const std::string why = c.why;
      // A table entry ending in ": " is only a prefix, because what follows is the error detail
      // and can vary between systems. The size check below makes sure that some detail does
      // follow.
      if (why.ends_with(": ")) {
        EXPECT_THAT(r.error(), StartsWith(why));
        EXPECT_GT(r.error().size(), why.size());
      } else {
        EXPECT_EQ(r.error(), why);
      }
    }
  }
  // A message without an event id is not sent at all.
  const auto before = b_.received().size();
  // Relays answer by event id, so without one no answer could be matched to this message.
  const auto no_id = std::make_shared<const std::string>(R"(["EVENT",{"kind":1}])");
  EXPECT_EQ(rt::block(nostrpub::send_one(b_.url(), no_id)).error(), "이벤트 ID가 없습니다.");
  // Compared with the earlier count and not with zero, since the cases above already sent messages
  // to b_.
  EXPECT_EQ(b_.received().size(), before);
}

TEST_F(NostrRelaysIntegration, publishes_without_the_phone_server_and_fails_naming_the_last_public_relay) {
  // Without the phone server the own relay refuses the connection at once.
  EnvGuard stopped("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  // With the own relay down and two public ones refusing, only c_ is left to accept.
  RelayScript refuse;
  refuse.on_event = OnEvent::Refuse;
  refuse.refusal = "blocked: not on the list";
  tls_.script(refuse);
  b_.script(refuse);
  const auto one = publish(note("one public relay"));
  // One acceptance is enough for the publish to succeed; the three failures are listed beside it.
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ((*one)["ok"], Json::array({c_.url()}));
  // The address comes from targets() because the changed port means own_.url() is no longer what
  // the client dials.
  EXPECT_EQ((*one)["failed"][0]["relay"], nostrpub::targets()[0]);
  EXPECT_THAT((*one)["failed"][0]["why"].get<std::string>(), StartsWith("연결 실패: "));

  // The refusals on tls_ and b_ are still in place, so now no relay accepts.
  c_.script(refuse);
  const auto none = publish(note("nobody"));
  ASSERT_FALSE(none.has_value());
  // Four relays were tried but the sentence counts 3: the own relay is left out. The last reason
  // is likewise a public relay's refusal, and not the failed connection to the own relay, which
  // would tell the user nothing about the internet.
  EXPECT_EQ(none.error(),
            "3곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: blocked: not on the list");
}

TEST_F(NostrRelaysIntegration, the_command_answers_the_gate_refusal_without_opening_a_connection) {
  // Signed properly and with the current time, so the kind is the only thing the gate can object
  // to.
  Json wrong_kind = sign(2, Json::array(), "x", static_cast<std::int64_t>(std::time(nullptr)));
  Json args = Json::object();
  args["event"] = wrong_kind;
  const auto r = testing_support::command("nostr_publish", args);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kKindText);
  // No connection at all, the own relay included, so the gate must run before any relay is
  // dialled.
  for (RelayDouble* relay : all())
    EXPECT_EQ(relay->connections(), 0u);

  // The same command with a valid event does reach all four relays, which shows that the zero
  // connections above were due to the gate.
  args["event"] = note("through the command");
  const auto ok = testing_support::command("nostr_publish", args);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ((*ok)["ok"].size(), 4u);
}

TEST_F(NostrRelaysIntegration, checks_relay_certificates_against_the_trusted_roots_only) {
  const auto text = std::make_shared<const std::string>(Json::array({"EVENT", note("tls")}).dump());
  // By name, with the test authority trusted.
  EXPECT_TRUE(rt::block(nostrpub::send_one(tls_.url(true), text)).has_value());
  // The same relay once its authority is no longer trusted.
  EnvGuard untrusted("SABLEWICK_EXTRA_CA", std::nullopt);
  // The same relay and the same message as the successful send above, so the missing authority is
  // the only difference.
  const auto r = rt::block(nostrpub::send_one(tls_.url(), text));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("연결 실패: "));
  // The detail after the client's own prefix is OpenSSL's wording, so this line also rules out a
  // failure to connect for some unrelated reason.
  EXPECT_THAT(r.error(), HasSubstr("certificate verify failed"));
}

// Unsigned, with an id that is only "x". That is enough to get past the check for a missing id,
// and the stuck relay never gets as far as reading the event.
std::shared_ptr<const std::string> event_message_with_id() {
  return std::make_shared<const std::string>(R"(["EVENT",{"id":"x"}])");
}

// The address is taken by value: a coroutine can outlive the call that started it, and a reference
// to the caller's string could then dangle.
rt::Task<std::string> why_send_fails(std::string url) {
  auto text = event_message_with_id();
  auto r = co_await nostrpub::send_one(std::move(url), std::move(text));
  // An unexpected success comes back as "sent", so it shows up as a readable mismatch in the
  // comparison of reasons.
  co_return r ? std::string("sent") : r.error();
}

rt::Task<std::string> why_read_fails(std::string url) {
  // The subscription name inside the request and the one passed to read_one have to match, as
  // answers are picked out by it.
  auto request = std::make_shared<const std::string>(R"(["REQ","q1",{"kinds":[1]}])");
  auto r = co_await nostrpub::read_one(std::move(url), std::move(request), "q1");
  co_return r ? std::string("read") : r.error();
}

// Both tasks are created first and then awaited together by when_all, so the send and the read
// wait at the same time. Awaiting them in turn would add up their limits.
rt::Task<std::vector<std::string>> both_fail(std::string url) {
  std::vector<rt::Task<std::string>> tasks;
  tasks.push_back(why_send_fails(url));
  tasks.push_back(why_read_fails(url));
  co_return co_await rt::when_all(std::move(tasks));
}

TEST_F(NostrRelaysIntegration,
       a_relay_stuck_in_its_handshake_costs_six_seconds_to_publish_and_seven_to_read) {
  RelayScript stuck;
  // Longer than both limits, so neither the send nor the read can be rescued by a handshake that
  // finishes in time.
  stuck.handshake_delay = std::chrono::seconds(20);
  tls_.script(stuck);
  const auto started = std::chrono::steady_clock::now();
  const auto whys = rt::block(both_fail(tls_.url()));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(whys, (std::vector<std::string>{"연결이 오래 걸립니다", "연결이 오래 걸립니다"}));
  // Only the total is measured, so this bound belongs to the read and its 7 s; the shorter limit
  // of the send passes within it.
  EXPECT_GE(took, std::chrono::milliseconds(6900));
  // The two run side by side: one after the other would take 13 s.
  EXPECT_LT(took, std::chrono::milliseconds(12500));
}

// ---------------------------------------------------------------------------
// Reading.

// Relays send events signed by their authors; the reader keeps nothing else.
constexpr std::array<std::uint8_t, 32> kOtherSecret{40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
                                                 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71};

// The seed goes into the content as "from <seed>", which lets tests recognise an event without
// comparing ids. The id depends only on the signed fields, so making an event again with the same
// arguments gives the same id, and several tests below rely on that.
Json signed_by(const std::array<std::uint8_t, 32>& key, std::int64_t created_at, const std::string& seed,
               std::int64_t kind = 1, Json tags = Json::array()) {
  auto e = shopkey::sign_with(key, kind, std::move(tags), "from " + seed, created_at);
  if (!e) ADD_FAILURE() << e.error();
  return e.value_or(Json::object());
}

Json event_by_alice(std::int64_t created_at, const std::string& seed, std::int64_t kind = 1) {
  return signed_by(kKey, created_at, seed, kind);
}

Json event_by_bob(std::int64_t created_at, const std::string& seed, std::int64_t kind = 1) {
  return signed_by(kOtherSecret, created_at, seed, kind);
}

// The public key is read off a signed event and not written out, so it cannot drift from kKey. The
// static is filled on first use and reused after that.
const std::string& alice() {
  static const std::string key = event_by_alice(0, "key")["pubkey"].get<std::string>();
  return key;
}

const std::string& bob() {
  static const std::string key = event_by_bob(0, "key")["pubkey"].get<std::string>();
  return key;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The message a relay sends for a stored event: the word EVENT, the subscription it belongs to,
// then the event.
std::string event_frame(const std::string& sub, const Json& event) {
  return Json::array({"EVENT", sub, event}).dump();
}

// ---------------------------------------------------------------------------
// One relay message, without a relay.

using Kind = nostrpub::RelayMessage;

// Catches everything, not only std::exception, so no kind of throw goes unnoticed. It reports the
// throw as a bool, which lets a property assert on it.
template <class F>
bool threw(F&& f) {
  try {
    f();
    return false;
  } catch (...) {
    return true;
  }
}

// A caller that only needs the kind leaves out the event, and whatever is read then goes into a
// local that is dropped.
Kind read_message(std::string_view text, std::string_view sub_id, const Json& filters, Json* event = nullptr) {
  Json ignored;
  return nostrpub::read_relay_message(text, sub_id, filters, event ? *event : ignored);
}

TEST(NostrRelayMessage, keeps_a_checked_event_only_when_a_filter_of_the_request_asks_for_it) {
  // The event behind most rows: kind 1, by Alice, at second 500, with a t tag and a p tag. The
  // filters below are aimed at these values.
  const Json tagged = signed_by(kKey, 500, "tagged", 1, Json::parse(R"([["t","ravencoin"],["p","x"]])"));
  // The content changes while the id and signature stay, so it fits any filter but no longer
  // matches its own signature.
  Json forged = tagged;
  forged["content"] = "from someone else";
  // The added member is not among the signed fields, so the event still checks out and is kept.
  Json with_extra = tagged;
  with_extra["seen"] = "relay";
  const std::string id = tagged["id"];
  // Two ends of the filter rules matter most: "[{}]" asks for everything, while "[]" asks for
  // nothing. Both time limits include their own second, so for an event at 500 since 500 keeps it
  // and since 501 drops it. With several filters one match is enough, as the row whose first
  // filter asks for kind 0 shows.
  const struct {
    std::string name;
    std::string text;
    std::string filters;  // the request's filters, as a JSON array
    Kind kind;
  } cases[] = {
      {"the end of its subscription", R"(["EOSE","r1"])", "[{}]", Kind::End},
      {"the end of another subscription", R"(["EOSE","r2"])", "[{}]", Kind::Other},
      {"an event asked for by kind", event_frame("r1", tagged), R"([{"kinds":[1]}])", Kind::Event},
      {"an event of another kind", event_frame("r1", tagged), R"([{"kinds":[0,7]}])", Kind::Other},
      {"an event of another subscription", event_frame("r2", tagged), "[{}]", Kind::Other},
      {"an author asked for in upper case", event_frame("r1", tagged),
       R"([{"authors":[")" + upper(alice()) + R"("]}])", Kind::Event},
      {"an author not asked for", event_frame("r1", tagged), R"([{"authors":[")" + bob() + R"("]}])",
       Kind::Other},
      {"its id asked for", event_frame("r1", tagged), R"([{"ids":[")" + id + R"("]}])", Kind::Event},
      {"since its own second", event_frame("r1", tagged), R"([{"since":500}])", Kind::Event},
      {"since the next second", event_frame("r1", tagged), R"([{"since":501}])", Kind::Other},
      {"until its own second", event_frame("r1", tagged), R"([{"until":500}])", Kind::Event},
      {"until the second before", event_frame("r1", tagged), R"([{"until":499}])", Kind::Other},
      {"a tag value asked for", event_frame("r1", tagged), R"([{"#t":["shop","ravencoin"]}])", Kind::Event},
      {"a tag value not carried", event_frame("r1", tagged), R"([{"#t":["shop"]}])", Kind::Other},
      {"the second of two filters", event_frame("r1", tagged), R"([{"kinds":[0]},{"authors":[")" + alice() +
       R"("]}])", Kind::Event},
      {"a request without filters", event_frame("r1", tagged), "[]", Kind::Other},
      {"content changed after signing", event_frame("r1", forged), "[{}]", Kind::Other},
      {"a member the relay added", event_frame("r1", with_extra), "[{}]", Kind::Event},
      {"an event that is text", R"(["EVENT","r1","{}"])", "[{}]", Kind::Other},
      {"an event of two items", R"(["EVENT","r1"])", "[{}]", Kind::Other},
      {"a notice", R"(["NOTICE","r1"])", "[{}]", Kind::Other},
      {"text that is not JSON", "[\"EVENT\",\"r1\",{", "[{}]", Kind::Other},
      {"invalid UTF-8", "[\"EOSE\",\"r\xff\"]", "[{}]", Kind::Other},
  };
  for (const auto& c : cases) {
    Json event;
    EXPECT_EQ(read_message(c.text, "r1", Json::parse(c.filters), &event), c.kind) << c.name;
    // The event is looked at only when one was reported; for the other kinds nothing is claimed
    // about what the output holds.
    if (c.kind == Kind::Event) {
      EXPECT_EQ(event["id"], id) << c.name;
    }
  }
}

TEST(NostrRelayMessage, takes_the_filters_of_a_request_and_none_of_anything_else) {
  // The number between the two filters is skipped and both objects are kept in order, so one stray
  // item does not cost the rest of the request.
  EXPECT_EQ(nostrpub::request_filters(R"(["REQ","a1",{"kinds":[0]},7,{"limit":1}])"),
            Json::parse(R"([{"kinds":[0]},{"limit":1}])"));
  // Anything that is not a REQ with filters gives an empty list, which by the table above matches
  // no event. A malformed request therefore keeps nothing instead of everything.
  for (const char* other : {R"(["REQ","a1"])", R"(["CLOSE","a1",{}])", R"({"REQ":1})", "not json", ""})
    EXPECT_EQ(nostrpub::request_filters(other), Json::array()) << other;
}

// Properties over many generated events (a fixed seed, so a failure repeats):
// whatever single change a relay makes to a signed event, the reader drops it.
TEST(NostrRelayMessage, drops_every_single_change_to_a_signed_event) {
  std::mt19937 random(20261217);
  const std::array<std::int64_t, 5> kinds{0, 1, 42, 1059, 30402};
  // Chosen for how they are written in JSON: quotes, a backslash, a line feed, Korean, an emoji
  // and the empty string. The id is a hash of the serialised event, so an escaping difference
  // between signing and checking would show up here.
  const std::vector<std::string> words{"가게", "ravencoin", "", "\"quoted\"", "a\\b", "줄\n바꿈", "🙂"};
  // Gives an index from 0 to n − 1. n must be at least 1, as 0 would wrap round; the callers pass
  // fixed counts or sizes of lists that are never empty.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 150; ++round) {
    Json tags = Json::array();
    // pick runs once, at the start of the loop, so an event gets 0 to 3 tags, each named t, p or
    // e.
    for (std::size_t t = pick(4); t > 0; --t)
      tags.push_back(Json::array({std::string(1, "tpe"[pick(3)]), words[pick(words.size())]}));
    std::string content;
    for (std::size_t w = pick(5); w > 0; --w)
      content += words[pick(words.size())];
    const auto created_at = static_cast<std::int64_t>(random() % 2'000'000'000);
    auto signed_event = shopkey::sign_with(pick(2) ? kKey : kOtherSecret, kinds[pick(kinds.size())], tags, content,
                                           created_at);
    ASSERT_TRUE(signed_event) << signed_event.error();
    const Json& event = *signed_event;
    const Json all = Json::parse("[{}]");
    // The untouched event has to be accepted first. Without this, an event dropped for some other
    // reason would make the check on the changed copy pass without meaning anything.
    ASSERT_EQ(read_message(event_frame("s", event), "s", all), Kind::Event)
        << "round " << round << ": " << event.dump();

    auto flip_hex = [&](const char* member) {
      // The member is captured by value because flip_hex has returned, and its parameter is gone,
      // by the time this closure runs. The rest is captured by reference and lives until the round
      // ends.
      return [&, member](Json& e) {
        std::string v = e[member];
        const std::size_t at = pick(v.size());
        // Always a different digit: '0' becomes '1' and anything else becomes '0'. The text stays
        // hex of the same length, so only its value can give it away.
        v[at] = v[at] == '0' ? '1' : '0';
        e[member] = v;
      };
    };
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> changes = {
        {"content", [&](Json& e) { e["content"] = e["content"].get<std::string>() + "."; }},
        {"kind", [&](Json& e) { e["kind"] = e["kind"].get<std::int64_t>() + 1; }},
        {"created_at", [&](Json& e) { e["created_at"] = e["created_at"].get<std::int64_t>() + 1; }},
        {"a tag more", [&](Json& e) { e["tags"].push_back(Json::array({"t", "x"})); }},
        {"tags gone", [&](Json& e) {
           // Events with no tags get one added here instead of having the member removed.
           if (e["tags"].empty()) e["tags"].push_back(Json::array({"t"}));
           else e.erase("tags");
         }},
        {"pubkey", [&](Json& e) { e["pubkey"] = e["pubkey"] == alice() ? bob() : alice(); }},
        {"id", flip_hex("id")},
        {"sig", flip_hex("sig")},
    };
    // One change per round, picked at random, so over 150 rounds the changes meet many different
    // events.
    const auto& [what, change] = changes[pick(changes.size())];
    Json changed = event;
    change(changed);
    // The filter asks for everything, so only the checks on the event itself can drop it.
    EXPECT_EQ(read_message(event_frame("s", changed), "s", all), Kind::Other)
        << "round " << round << ", " << what << ": " << changed.dump();
  }
}

// Whatever is cut off or broken in a message, reading it never throws and an
// incomplete message never yields an event.
TEST(NostrRelayMessage, reads_a_cut_off_message_as_nothing) {
  // The Korean tag value puts multi-byte characters into the message, so some of the cuts below
  // fall inside a character and leave invalid UTF-8.
  const std::string whole = event_frame("s", signed_by(kKey, 1'700'000'000, "whole", 1,
                                                       Json::parse(R"([["t","가게"]])")));
  const Json all = Json::parse("[{}]");
  // Goes from the empty text to the message short of its last bracket; the whole message itself is
  // left out on purpose, since that one would yield an event.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_EQ(read_message(whole.substr(0, cut), "s", all), Kind::Other) << cut;
  }
}

RC_GTEST_PROP(NostrRelayMessage, reads_damaged_messages_without_throwing,
              (const std::vector<std::pair<std::size_t, char>>& damage)) {
  // Static, so the event is signed once and not again for every generated case.
  static const std::string whole = event_frame(
      "s", signed_by(kKey, 1'700'000'000, "whole", 1, Json::parse(R"([["t","가게"]])")));
  static const Json all = Json::parse("[{}]");
  std::string broken = whole;
  // The modulo brings any generated position inside the message. Two changes may land on the same
  // byte, in which case the later one stands.
  for (const auto& [at, byte] : damage) broken[at % broken.size()] = byte;
  Json event;
  Kind kind = Kind::Other;
  // Only the call under test goes inside threw. RapidCheck reports a failed assertion by throwing,
  // and an assertion placed in there would be swallowed.
  RC_ASSERT_FALSE(threw([&] { kind = nostrpub::read_relay_message(broken, "s", all, event); }));
  // The damage can be empty or write back the byte that was already there. The message is then
  // intact and has to give its event, which shows that the undamaged text was valid to begin with.
  if (broken == whole) RC_ASSERT(kind == Kind::Event);
}

RC_GTEST_PROP(NostrRelayMessage, reads_any_text_as_something_other_than_an_event, (const std::string& text)) {
  Json event;
  // Starts as Event, the one value the property forbids, so the last assertion cannot pass on a
  // result that was never assigned.
  Kind kind = Kind::Event;
  RC_ASSERT_FALSE(threw([&] { kind = nostrpub::read_relay_message(text, "s", Json::parse("[{}]"), event); }));
  RC_ASSERT(kind != Kind::Event);
}

// ---------------------------------------------------------------------------
// Reading from relays.

TEST_F(NostrRelaysIntegration, reads_until_eose_at_most_200_events_and_only_its_own_subscription) {
  // Each message sent ahead of the stored events must be passed over. The last one matters most:
  // an EOSE for another subscription must not end this read, or both stored events would be
  // missed.
  RelayScript noisy;
  noisy.before_answer = {R"(["EVENT","other",{"id":"zz"}])", R"(["EVENT","r1"])", R"(["NOTICE","hi"])", "[",
                         R"(["EOSE","other"])"};
  own_.script(noisy);
  own_.store(event_by_alice(10, "01"));
  own_.store(event_by_alice(20, "02"));
  const auto request = std::make_shared<const std::string>(R"(["REQ","r1",{"kinds":[1]}])");
  const auto started = std::chrono::steady_clock::now();
  const auto two = rt::block(nostrpub::read_one(own_.url(), request, "r1"));
  // The wait for a missing EOSE is 7 s, so finishing sooner shows that the read ended on its own
  // EOSE.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << "waited for the 7 s limit";
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  // Stored second but newer, and it comes first in the answer.
  EXPECT_EQ((*two)[0]["id"], event_by_alice(20, "02")["id"]);
  EXPECT_EQ(own_.received(), std::vector<std::string>{*request});

  // The times run from 1000 to 1249, so 250 events are on offer and the read has to stop at 200.
  for (int i = 0; i < 250; ++i)
    b_.store(event_by_alice(1000 + i, std::to_string(i)));
  const auto many = rt::block(nostrpub::read_one(b_.url(), request, "r1"));
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->size(), 200u);
  // Newest first, 200 events run from seed 249 down to seed 50, so the oldest ones are those left
  // out.
  EXPECT_EQ(many->back()["content"], "from 50");

  const auto nobody = rt::block(
      nostrpub::read_one("ws://127.0.0.1:" + std::to_string(doubles::unused_port()) + "/", request, "r1"));
  ASSERT_FALSE(nobody.has_value());
  EXPECT_THAT(nobody.error(), StartsWith("연결 실패: "));
}

TEST_F(NostrRelaysIntegration, keeps_only_signed_events_of_the_authors_and_kinds_asked_for) {
  // The one event that meets every condition; each of the four frames sent before it fails exactly
  // one: a changed content, another author, another kind, and text in place of an event.
  const Json good = event_by_alice(100, "good");
  Json forged = good;
  forged["content"] = "from forged";
  RelayScript sends_more;
  sends_more.before_answer = {event_frame("r1", forged), event_frame("r1", event_by_bob(100, "bob")),
                              event_frame("r1", event_by_alice(100, "seven", 7)), R"(["EVENT","r1","text"])"};
  own_.script(sends_more);
  own_.store(good);
  const auto request =
      std::make_shared<const std::string>(R"(["REQ","r1",{"kinds":[1],"authors":[")" + alice() + R"("]}])");
  const auto read = rt::block(nostrpub::read_one(own_.url(), request, "r1"));
  ASSERT_TRUE(read.has_value()) << read.error();
  // Compares whole events, so an extra event and an altered one both fail here.
  EXPECT_EQ(*read, std::vector<Json>{good});
}

TEST_F(NostrRelaysIntegration, every_frame_counts_so_a_relay_cannot_hold_a_read_with_junk) {
  const auto request = std::make_shared<const std::string>(R"(["REQ","r1",{"kinds":[1]}])");
  // The limit is 400 frames, junk included. After 399 the real event is the 400th and is kept;
  // after 400 the read is over before it arrives.
  const struct {
    std::size_t junk;
    std::size_t kept;
  } cases[] = {{399, 1}, {400, 0}};
  for (const auto& c : cases) {
    // A relay of its own for each case, so neither the script nor the stored event of the first
    // carries over into the second.
    RelayDouble relay;
    RelayScript flood;
    flood.flood = c.junk;  // made-up events that no one signed
    relay.script(flood);
    relay.store(event_by_alice(5, "after the junk"));
    const auto read = rt::block(nostrpub::read_one(relay.url(), request, "r1"));
    // Running into the limit is not an error: the read succeeds with whatever it has kept so far,
    // here possibly nothing.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), c.kept) << c.junk << " frames of junk";
  }
}

TEST_F(NostrRelaysIntegration, a_message_over_the_limit_ends_the_read) {
  const auto request = std::make_shared<const std::string>(R"(["REQ","r1",{"kinds":[1]}])");
  const std::string head = R"(["NOTICE",")";
  const std::string tail = R"("])";
  // The notice is harmless either way. At exactly the limit it is skipped and the event after it
  // is read; one byte more ends the read, which still succeeds but is empty.
  const struct {
    std::size_t bytes;
    std::size_t kept;
  } cases[] = {{nostrpub::kRelayMessageMax, 1}, {nostrpub::kRelayMessageMax + 1, 0}};
  for (const auto& c : cases) {
    RelayDouble relay;
    RelayScript big;
    // The padding is what remains after the head and tail, so the whole message, brackets and
    // quotes included, has exactly the wanted size.
    big.before_answer = {head + std::string(c.bytes - head.size() - tail.size(), 'x') + tail};
    relay.script(big);
    relay.store(event_by_alice(5, "after the big one"));
    const auto read = rt::block(nostrpub::read_one(relay.url(), request, "r1"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), c.kept) << c.bytes << " bytes";
  }
}

TEST_F(NostrRelaysIntegration, the_plain_query_asks_for_ten_authors_three_keys_and_products_by_default) {
  // Three malformed authors come first: one too short, one with a "g" that is not hex, one a
  // character too long. They must not use up any of the ten places.
  std::vector<std::string> authors{"short", std::string(63, 'a') + "g", std::string(65, 'a')};
  for (int i = 0; i < 11; ++i)
    authors.push_back(std::string(63, 'a') + std::string(1, "0123456789A"[i]));
  // Four valid keys with Bob twice. The first three are taken as they are, so the repeat keeps its
  // place, the upper case stays and Alice is left out.
  const std::vector<std::string> keys{bob(), std::string(64, 'C'), bob(), alice()};
  // No kinds are given, which makes the client ask for products, kind 30402.
  ASSERT_TRUE(rt::block(nostrpub::nostr_query({}, authors, keys)).has_value());
  // The members are added in the order the client writes them, because the comparison below is on
  // text and a different order would fail.
  Json filter = Json::object();
  filter["kinds"] = Json::array({30402});
  filter["limit"] = 200;
  filter["authors"] = Json::array();
  // Indexes 3 to 12 are the ten valid authors that fit; the eleventh, ending in "A", is past the
  // limit.
  for (std::size_t i = 3; i < 13; ++i)
    filter["authors"].push_back(authors[i]);
  filter["#p"] = Json::array({bob(), std::string(64, 'C'), bob()});
  const std::string want = Json::array({"REQ", "q1", filter}).dump();
  for (RelayDouble* relay : all())
    EXPECT_EQ(relay->received(), std::vector<std::string>{want});
}

TEST_F(NostrRelaysIntegration, the_plain_query_merges_relays_newest_first_and_keeps_the_earlier_copy) {
  Json early = event_by_alice(300, "0a");
  // The mark is not a signed field, so the event stays valid while showing which relay's copy was
  // kept.
  early["seen"] = "own";
  own_.store(early);
  // The same arguments give the same id, so this counts as the same event as the one on the own
  // relay.
  Json copy = event_by_alice(300, "0a");
  copy["seen"] = "public";
  b_.store(copy);
  b_.store(event_by_alice(500, "0b"));
  // Signed with time 0 before the time is removed, so reading the missing time as 0 gives back the
  // value that was signed.
  Json timeless = event_by_alice(0, "0c");
  timeless.erase("created_at");
  c_.store(timeless);
  c_.store(event_by_alice(-5, "0d"));
  // At 900 it would be the newest of all, so its absence from the expected list shows that an
  // event without an id is dropped.
  Json no_id = event_by_alice(900, "0e");
  no_id.erase("id");
  c_.store(no_id);
  // A relay that never says it is done still gives what it sent.
  RelayScript no_eose;
  no_eose.on_req = OnReq::NoEose;
  tls_.script(no_eose);
  tls_.store(event_by_alice(400, "0f"));

  const auto started = std::chrono::steady_clock::now();
  const auto merged = rt::block(nostrpub::nostr_query({1}, {alice()}, {}));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(merged.has_value()) << merged.error();
  Json contents = Json::array();
  for (const auto& e : (*merged)["events"])
    contents.push_back(e["content"]);
  // A missing time counts as 0, which still comes before a negative one.
  EXPECT_EQ(contents, Json::array({"from 0b", "from 0f", "from 0a", "from 0c", "from 0d"}));
  // The third entry is the event held by two relays. The own relay comes first in target order, so
  // its copy wins.
  EXPECT_EQ((*merged)["events"][2]["seen"], "own");
  // The relay without "EOSE" is read for its full 7 s, and no longer.
  EXPECT_GE(took, std::chrono::milliseconds(6900));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(NostrRelaysIntegration, the_plain_query_needs_an_author_or_a_key_and_survives_every_relay_down) {
  // Wrong length twice and a key of 64 letters that are not hex: nothing usable is left, so the
  // query is refused before any relay is contacted.
  EXPECT_EQ(
      rt::block(nostrpub::nostr_query({1}, {"x", std::string(65, 'a')}, {std::string(64, 'g')})).error(),
      "누구 글인지 알려 주세요.");
  for (RelayDouble* relay : all())
    EXPECT_EQ(relay->connections(), 0u);
  const std::string down = "ws://127.0.0.1:" + std::to_string(doubles::unused_port()) + "/";
  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  // All three public relays and, through the port above, the own relay refuse connections.
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", down + "," + down + "," + down);
  const auto r = rt::block(nostrpub::nostr_query({1}, {alice()}, {}));
  // Unlike publishing, a query with no relay reachable still succeeds and answers with an empty
  // list.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"events":[]})"));
}

TEST_F(NostrRelaysIntegration, the_author_query_keeps_the_newest_per_author_earlier_relay_on_ties) {
  Json own_copy = event_by_alice(100, "01");
  own_copy["seen"] = "own";
  own_.store(own_copy);
  // The same time as the own relay's event but a different id, so the relay order has to decide
  // between two real candidates.
  Json tie = event_by_alice(100, "02");
  tie["seen"] = "tls";
  tls_.store(tie);
  b_.store(event_by_bob(50, "03"));
  c_.store(event_by_bob(51, "04"));
  Json no_time = event_by_bob(0, "05");
  // Read as a time, 99.5 would make this Bob's newest. The expected answer is the event at 51, so
  // a time with a fraction does not win.
  no_time["created_at"] = 99.5;
  c_.store(no_time);

  const auto r = rt::block(nostrpub::nostr_query_authors({0, 1}, {alice(), bob()}, 5));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // Looks at each event's author, so the test does not depend on the order in which the authors
  // come back.
  for (const Json& e : *r) {
    if (e["pubkey"] == alice()) {
      EXPECT_EQ(e["seen"], "own");
    } else {
      EXPECT_EQ(e["content"], "from 04");
    }
  }
}

// What the author query answers may be signed again in its author's new name
// (a person's profile moving to a new key), so a newer profile forged in the
// author's name, or another author's profile, is never in it.
TEST_F(NostrRelaysIntegration, the_author_query_answers_only_checked_events_of_the_authors_asked_for) {
  const Json profile = signed_by(kKey, 100, "profile", 0);
  Json forged = signed_by(kKey, 200, "newer", 0);
  forged["content"] = R"({"name":"someone else"})";
  RelayScript sends_more;
  // Both are newer than the real profile, at 200 and 300, so either would displace it if it
  // counted. The first fails its signature; the second is properly signed but by an author who was
  // not asked for.
  sends_more.before_answer = {event_frame("a1", forged), event_frame("a1", signed_by(kOtherSecret, 300, "bob", 0))};
  own_.script(sends_more);
  tls_.store(profile);
  const auto r = rt::block(nostrpub::nostr_query_authors({0}, {alice()}, 5));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, std::vector<Json>{profile});
}

TEST_F(NostrRelaysIntegration, the_author_query_asks_as_given_and_holds_the_limit) {
  // "nothex" is dropped, the upper-case author is valid, and the loop adds 51 more. That makes 52
  // valid authors, of which 50 may be sent.
  std::vector<std::string> authors{"nothex", std::string(64, 'A')};
  for (int i = 0; i < 51; ++i) {
    // Room for 64 hex digits and the terminating zero. The number is padded with zeros to the full
    // length of a key.
    char hex[65];
    std::snprintf(hex, sizeof hex, "%064x", i + 1);
    authors.emplace_back(hex);
  }
  const struct {
    std::int64_t limit;
    int sent;
  } limits[] = {{0, 1}, {-5, 1}, {1000, 200}, {7, 7}};
  for (const auto& l : limits) {
    ASSERT_TRUE(rt::block(nostrpub::nostr_query_authors({0}, authors, l.limit)).has_value());
    // The last message, because b_ receives one more request in every round of this loop.
    const Json sent = Json::parse(b_.received().back());
    EXPECT_EQ(sent[1], "a1");
    EXPECT_EQ(sent[2]["limit"], l.sent);
    ASSERT_EQ(sent[2]["authors"].size(), 50u);
    // The author goes out in the upper case it was given in, at the front, right where the dropped
    // one stood.
    EXPECT_EQ(sent[2]["authors"][0], std::string(64, 'A'));
    EXPECT_EQ(sent[2].begin().key(), "kinds");
  }
  // Counted after the loop, which has already opened connections, so the check below is for no
  // further ones.
  const std::size_t before = own_.connections();
  // Without a valid author, or without kinds, the answer is an empty success and no relay is
  // contacted. The plain query differs on both: it refuses when no author or key is usable, and it
  // falls back to products when no kinds are given.
  EXPECT_EQ(rt::block(nostrpub::nostr_query_authors({0}, {"nothex"}, 5)).value(), std::vector<Json>{});
  EXPECT_EQ(rt::block(nostrpub::nostr_query_authors({}, {alice()}, 5)).value(), std::vector<Json>{});
  EXPECT_EQ(own_.connections(), before);
}

}  // namespace
