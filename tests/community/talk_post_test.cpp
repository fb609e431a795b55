// Text posts in the talk rooms: the checks before anything is sent, the kinds
// and tags of rooms, notes and replies, what the relays are sent, the asset
// rooms against the stand-in node, and the command's argument binding.
#include "community/talk_post.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "community/talk.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/four_relays.h"
#include "support/nostr_oracle.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {
namespace text_posts {

using doubles::OnEvent;
using doubles::RelayScript;
using testing::HasSubstr;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kSk = "0000000000000000000000000000000000000000000000000000000000000003";
const std::string kOtherSk = "0000000000000000000000000000000000000000000000000000000000000007";
// No relay holds an event with this id, so posts into this room go ahead without a question about
// assets.
const std::string kRoom = std::string(64, 'a');
const std::string kTarget = std::string(64, 'b');
const std::string kAuthor = std::string(64, 'c');

// Repeats a UTF-8 character `n` times.
std::string times(const std::string& c, std::size_t n) {
  // The count constructor of std::string repeats a single byte, while a syllable such as "가" is
  // three, so whole strings are appended.
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += c;
  return out;
}

// Runs talk_post with a known talk key and four relay doubles that accept events until a test
// scripts them otherwise. The directories are declared before the guards that read their paths,
// since members are built in that order.
class PostIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(app_ / "talkkey.json", R"({"sk":")" + kSk + R"(","from":"seed","path":""})");
    talk::register_post_commands(table_);
  }

  lib::Answer post(Json args) { return testing_support::command(table_, "talk_post", std::move(args)); }

  // Every "EVENT" frame the relays were sent.
  std::size_t events_sent() {
    std::size_t n = 0;
    for (auto* relay : relays_.all())
      for (const auto& frame : relay->received())
        if (frame.starts_with("[\"EVENT\"")) ++n;
    return n;
  }

  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  community_testing::FourRelays relays_;
  lib::Table table_;
};

TEST_F(PostIntegration, a_blank_text_is_refused_before_anything_is_asked) {
  // Spaces, line breaks, a tab, a no-break space and an ideographic space.
  const auto answer = post({{"text", " \n\t\u00a0\u3000 "}, {"room", kRoom}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "쓸 내용이 없습니다.");
  // This is stricter than counting events: the relays must not have been asked about the room
  // either.
  for (auto* relay : relays_.all())
    EXPECT_TRUE(relay->received().empty());
}

// The room alone decides the kind, 42 with one and 1 without. A reply tag comes before the root
// tag, and when both would name the same id only the reply tag stays. An author is used only
// beside a reply target, and an empty author still gives a p tag, unlike a null one.
TEST_F(PostIntegration, kinds_and_tags_follow_the_room_and_the_reply) {
  const Json t = Json::array({"t", "ravencoin"});
  const struct {
    const char* name;
    Json args;
    int kind;
    Json tags;
  } cases[] = {
      {"a note", {}, 1, Json::array({t})},
      {"a room post", {{"room", kRoom}}, 42, Json::array({Json::array({"e", kRoom, "", "root"}), t})},
      {"a reply outside rooms",
       {{"replyTo", kTarget}, {"replyPub", kAuthor}},
       1,
       Json::array({Json::array({"e", kTarget, "", "reply"}), t, Json::array({"p", kAuthor})})},
      {"a reply in a room",
       {{"room", kRoom}, {"replyTo", kTarget}},
       42,
       Json::array({Json::array({"e", kTarget, "", "reply"}), Json::array({"e", kRoom, "", "root"}), t})},
      {"a reply to the room itself",
       {{"room", kRoom}, {"replyTo", kRoom}, {"replyPub", kAuthor}},
       42,
       Json::array({Json::array({"e", kRoom, "", "reply"}), t, Json::array({"p", kAuthor})})},
      {"an author without a reply target", {{"replyPub", kAuthor}}, 1, Json::array({t})},
      {"an empty author with a reply target",
       {{"replyTo", kTarget}, {"replyPub", ""}},
       1,
       Json::array({Json::array({"e", kTarget, "", "reply"}), t, Json::array({"p", ""})})},
      {"nulls read as absent",
       {{"room", nullptr}, {"replyTo", nullptr}, {"replyPub", nullptr}},
       1,
       Json::array({t})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are const, so the text is added to a copy. The first row's arguments are a null
    // value, which turns into an object when the key is assigned.
    Json args = c.args;
    args["text"] = "  안녕하세요\n 반갑습니다  \n";
    const auto answer = post(args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(keys_in_order(*answer), (std::vector<std::string>{"event", "sent"}));
    const Json& event = (*answer)["event"];
    EXPECT_EQ(event["kind"], c.kind);
    EXPECT_EQ(event["tags"], c.tags);
    // Only the ends are trimmed; the line break and the space inside the text stay.
    EXPECT_EQ(event["content"], "안녕하세요\n 반갑습니다");
    // This is the public key that belongs to kSk, so the post was signed with the key file from
    // SetUp.
    EXPECT_EQ(event["pubkey"], "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9");
    EXPECT_TRUE(nostr_oracle::verified(event));
    // What was sent is what was answered, on every relay.
    for (auto* relay : relays_.all()) {
      // The relays keep events from earlier rows too, so the newest one is compared.
      const auto kept = relay->stored();
      ASSERT_FALSE(kept.empty());
      EXPECT_EQ(kept.back().dump(), event.dump());
    }
    EXPECT_EQ((*answer)["sent"]["ok"].size(), 4u);
    EXPECT_TRUE((*answer)["sent"]["failed"].empty());
  }
}

// The limit applies to what is left after trimming: 3 + 8,000 + 2 = 8,005 characters go in and
// 8,000 are posted. 8,000 syllables pass although they are 24,000 bytes, so bytes are not what is
// counted.
TEST_F(PostIntegration, texts_are_counted_in_characters_after_trimming) {
  const struct {
    const char* name;
    std::string text;
    bool sent;
    std::string content;
  } cases[] = {
      {"8,000 letters", times("a", 8000), true, times("a", 8000)},
      {"8,000 letters between spaces", "   " + times("a", 8000) + "\n\n", true, times("a", 8000)},
      {"8,000 Korean syllables (24,000 bytes)", times("가", 8000), true, times("가", 8000)},
      {"8,001 letters", times("a", 8001), false, ""},
      {"8,001 Korean syllables", times("가", 8001), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows have already sent events, so a refused row is checked for no increase and not
    // for zero.
    const std::size_t before = events_sent();
    const auto answer = post({{"text", c.text}});
    if (c.sent) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ((*answer)["event"]["content"], c.content);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "글이 너무 깁니다. 8,000자 아래로 줄여 주세요.");
      EXPECT_EQ(events_sent(), before);
    }
  }
}

TEST_F(PostIntegration, a_relay_that_refuses_is_listed_and_the_post_still_answers) {
  RelayScript refuse;
  refuse.on_event = OnEvent::Refuse;
  refuse.refusal = "blocked: not today";
  relays_.b_.script(refuse);
  const auto answer = post({{"text", "hello"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& sent = (*answer)["sent"];
  // The accepted relays are compared in order, with b_ missing from its place between tls_ and c_.
  EXPECT_EQ(sent["ok"], Json::array({relays_.own_.url(), relays_.tls_.url(), relays_.c_.url()}));
  ASSERT_EQ(sent["failed"].size(), 1u);
  EXPECT_EQ(sent["failed"][0]["relay"], relays_.b_.url());
  EXPECT_THAT(sent["failed"][0]["why"].get<std::string>(), HasSubstr("not today"));
}

// One accepting relay is enough for an answer. With none, the command must return an error and not
// an answer whose "ok" list is empty.
TEST_F(PostIntegration, a_post_no_relay_took_is_a_failure_not_a_delivery) {
  RelayScript refuse;
  refuse.on_event = OnEvent::Refuse;
  for (auto* relay : relays_.all())
    relay->script(refuse);
  const auto answer = post({{"text", "hello"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(PostIntegration, a_missing_or_mistyped_text_is_the_shells_argument_error) {
  const auto missing = post({{"room", kRoom}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), lib::missing_key_text("talk_post", "text"));
  // A null room reads as absent, but a number is neither text nor null, and the error has to name
  // the argument.
  const auto typed = post({{"text", "hi"}, {"room", 5}});
  ASSERT_FALSE(typed.has_value());
  EXPECT_THAT(typed.error(), HasSubstr("room"));
  EXPECT_EQ(events_sent(), 0u);
}

TEST_F(PostIntegration, a_damaged_talk_key_stops_the_post_with_its_sentence) {
  // The commands were registered while the file was still good, so this also shows that the key is
  // read when the post runs.
  write_file(app_ / "talkkey.json", "not json");
  const auto answer = post({{"text", "hello"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "이야기 열쇠 파일이 깨졌습니다. 백업에서 talkkey.json 을 되살려 주세요.");
  EXPECT_EQ(events_sent(), 0u);
}

// Rooms tied to an asset, with the stand-in node as the wallet.
class AssetRoomIntegration : public PostIntegration {
 protected:
  // The base SetUp comes first because it writes the talk key and registers the command. The room
  // is signed by another key, so the poster holds no special place in it, and it is put on every
  // relay for the post to find.
  void SetUp() override {
    PostIntegration::SetUp();
    room_ = nostr_oracle::room(kOtherSk, "방", "SABLE", static_cast<std::int64_t>(talk::now()) - 60);
    for (auto* relay : relays_.all())
      relay->store(doubles::RelayJson::parse(room_.dump()));
  }
  std::string room_id() const { return room_["id"].get<std::string>(); }
  Json room_;
};

TEST_F(AssetRoomIntegration, a_wallet_without_the_asset_may_not_post_and_one_with_it_may) {
  standin::Node node;
  node.point_program_here(app_.path());
  // The count is taken before the refused post, so the comparison below isolates what that one
  // call sent.
  const std::size_t before = events_sent();
  const auto refused = post({{"text", "hello"}, {"room", room_id()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "이 방은 SABLE 을(를) 가진 분들의 방입니다. 아직 갖고 계시지 않습니다.");
  EXPECT_EQ(events_sent(), before);
  // The request log shows that the refusal rests on the wallet's answer to a question about this
  // very asset, not on a failure to ask.
  bool asked = false;
  for (const auto& r : node.rpc("standin_requests"))
    if (r["method"] == "listmyassets" && r["params"] == Json::array({"SABLE"})) asked = true;
  EXPECT_TRUE(asked);

  Json assets = Json::object();
  assets["SABLE"] = Json{{"amount", 5}};
  node.rpc("standin_set", Json::array({Json{{"assets", assets}}}));
  const auto sent = post({{"text", "hello"}, {"room", room_id()}});
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ((*sent)["event"]["kind"], 42);
}

// Only a definite answer that the wallet lacks the asset refuses a post. A failed question counts
// as unknown and lets it through, still as a post in the room.
TEST_F(AssetRoomIntegration, a_node_that_cannot_be_asked_does_not_stop_the_post) {
  // No node is pointed at: the wallet question fails and the post goes on.
  const auto sent = post({{"text", "hello"}, {"room", room_id()}});
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ((*sent)["event"]["tags"][0], Json::array({"e", room_id(), "", "root"}));
}

// A node is available here, so the missing listmyassets request comes from the room being unknown
// and not from having nobody to ask.
TEST_F(AssetRoomIntegration, a_room_the_relays_do_not_know_is_posted_in_without_the_check) {
  standin::Node node;
  node.point_program_here(app_.path());
  const auto sent = post({{"text", "hello"}, {"room", kRoom}});
  ASSERT_TRUE(sent.has_value()) << sent.error();
  for (const auto& r : node.rpc("standin_requests"))
    EXPECT_NE(r["method"], "listmyassets");
}

}  // namespace text_posts
}  // namespace
