// The fan club against the real room list and posts: signed rooms on four
// relay doubles, the stand-in node as the wallet, every post checked by
// nostr-tools.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "community/fanclub.h"
#include "community/talk.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/four_relays.h"
#include "support/nostr_oracle.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {
namespace fan_relays {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Two fixed signing keys. The first goes into the program's key file, so rooms signed with it are
// the owner's own; the second signs the rooms of strangers.
const std::string kOwnSk = "0000000000000000000000000000000000000000000000000000000000000003";
const std::string kOtherSk = "0000000000000000000000000000000000000000000000000000000000000007";

// Sets up one world for the tests: the program's key, a node as its wallet, and four rooms stored
// on each relay. The directories are declared before the guards that read their paths.
class FanRelays : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(app_ / "talkkey.json", R"({"sk":")" + kOwnSk + R"(","from":"seed","path":""})");
    node_.point_program_here(app_.path());
    fanclub::register_commands(table_);
    const auto now = static_cast<std::int64_t>(talk::now());
    // Needs the key file written above; the public key derived from it is what the forged room
    // claims.
    own_pub_ = talk::talk_me().value()["pubkey"].get<std::string>();
    // A stranger's newer room under the same asset, then the owner's own.
    stranger_ = nostr_oracle::room(kOtherSk, "가짜 팬 방", "SABLE", now - 60);
    // Nine minutes older than the stranger's room, so a plain newest-first order would put it
    // second. That is how the announcement test can tell that ownership decides.
    own_ = nostr_oracle::room(kOwnSk, "진짜 팬 방", "SABLE", now - 600);
    // A copy of the stranger's room that claims the owner's key: its
    // signature no longer holds.
    forged_ = nostr_oracle::room(kOtherSk, "주인 행세", "SABLE", now - 30);
    // Changed after signing, so the id and signature still belong to the unaltered room.
    forged_["pubkey"] = own_pub_;
    other_ = nostr_oracle::room(kOtherSk, "다른 방", "OTHER", now - 90);
    // The same rooms come back from four relays, yet the tests expect each one once. The text
    // round trip converts between the two JSON types.
    for (auto* relay : relays_.all())
      for (const Json* e : {&stranger_, &own_, &forged_, &other_})
        relay->store(doubles::RelayJson::parse(e->dump()));
  }

  // Puts 5 of one asset into the wallet. Posting to a room requires holding its asset, so a test
  // that skips this sees its posts refused.
  void hold(const std::string& asset) {
    Json assets = Json::object();
    assets[asset] = Json{{"amount", 5}};
    node_.rpc("standin_set", Json::array({Json{{"assets", assets}}}));
  }

  lib::Answer run_announce() {
    return testing_support::command(
        table_, "fan_announce",
        Json{{"assets", Json::array({"SABLE"})}, {"text", "공지"}, {"link", nullptr}});
  }

  // Every post the program's own relay was sent.
  std::vector<Json> posts() {
    // Keeps only frames of the form ["EVENT", event] with kind 42, the Nostr channel message.
    // Other frames, such as those asking for the room list, are passed over.
    std::vector<Json> out;
    for (const auto& frame : relays_.own_.received()) {
      const Json msg = Json::parse(frame);
      if (msg.is_array() && msg.size() == 2 && msg[0] == "EVENT" && msg[1]["kind"] == 42)
        out.push_back(msg[1]);
    }
    return out;
  }

  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  community_testing::FourRelays relays_;
  standin::Node node_;
  lib::Table table_;
  std::string own_pub_;
  Json stranger_, own_, forged_, other_;
};

TEST_F(FanRelays, announces_into_the_verified_rooms_of_the_asset_the_owners_own_first) {
  hold("SABLE");
  // The asset is trimmed and put in capitals and the text is trimmed, while the link keeps its
  // spelling, including the capitals in its scheme.
  const auto answer = testing_support::command(table_, "fan_announce",
                                               Json{{"assets", Json::array({" sable "})},
                                                    {"text", " 새 음반이 나왔어요 "},
                                                    {"link", "HTTPS://a.kr/Album"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& a = *answer;
  ASSERT_EQ(a["sent"].size(), 2u) << a.dump();
  EXPECT_EQ(a["sent"][0]["room"], own_["id"]);
  EXPECT_EQ(a["sent"][0]["room_name"], "진짜 팬 방");
  EXPECT_EQ(a["sent"][1]["room"], stranger_["id"]);
  EXPECT_TRUE(a["failed"].empty());
  EXPECT_EQ(a["say"], "2곳에 보냈습니다.");

  const auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& post : sent) {
    EXPECT_TRUE(nostr_oracle::verified(post)) << post.dump();
    EXPECT_EQ(post["pubkey"], own_pub_);
    EXPECT_EQ(post["content"], "새 음반이 나왔어요\nHTTPS://a.kr/Album");
  }
  // The posts may arrive in a different order from the answer, so ids are looked up and rooms are
  // sorted before they are compared.
  std::vector<std::string> ids = {a["sent"][0]["event"], a["sent"][1]["event"]};
  std::vector<std::string> rooms;
  for (const auto& post : sent) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), post["id"].get<std::string>()), ids.end());
    rooms.push_back(post["tags"][0][1]);
    // Compares the tag with its own room id, so this checks only the other three parts; the sorted
    // comparison below checks the ids.
    EXPECT_EQ(post["tags"][0], Json::array({"e", post["tags"][0][1], "", "root"}));
  }
  std::sort(rooms.begin(), rooms.end());
  std::vector<std::string> want = {own_["id"], stranger_["id"]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rooms, want);
  // The forged room got nothing.
  for (const auto& post : sent)
    EXPECT_EQ(post.dump().find(forged_["id"].get<std::string>()), std::string::npos);
}

// hold() is not called. Both rooms are still found, but each post is refused on its own, so the
// command succeeds with an empty "sent" and two entries in "failed".
TEST_F(FanRelays, rooms_of_an_asset_the_wallet_does_not_hold_fail_with_the_posting_sentence) {
  const auto answer = run_announce();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& a = *answer;
  EXPECT_TRUE(a["sent"].empty());
  ASSERT_EQ(a["failed"].size(), 2u);
  for (const auto& f : a["failed"]) {
    EXPECT_EQ(f["asset"], "SABLE");
    EXPECT_EQ(f["why"], "이 방은 SABLE 을(를) 가진 분들의 방입니다. 아직 갖고 계시지 않습니다.");
  }
  EXPECT_EQ(a["say"], "2곳 모두 못 보냈습니다. 아래 이유를 봐 주세요.");
  // The refusal comes before sending: the relay has seen no post.
  EXPECT_TRUE(posts().empty());
}

TEST_F(FanRelays, the_overview_counts_only_verified_rooms) {
  Json assets = Json::object();
  assets["SABLE"] = Json{{"amount", 5}};
  // The "!" token makes no group of its own. It only marks SABLE as issued by this wallet, so
  // three assets give two groups, in alphabetical order.
  assets["SABLE!"] = Json{{"amount", 1}};
  assets["QUIET"] = Json{{"amount", 1}};
  node_.rpc("standin_set", Json::array({Json{{"assets", assets}}}));
  const auto answer = testing_support::command(table_, "fan_rooms");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& a = *answer;
  EXPECT_EQ(a["ok"], true);
  ASSERT_EQ(a["groups"].size(), 2u);
  EXPECT_EQ(a["groups"][0]["asset"], "QUIET");
  EXPECT_EQ(a["groups"][0]["need_room"], true);
  const Json& sable = a["groups"][1];
  EXPECT_EQ(sable["i_issued"], true);
  ASSERT_EQ(sable["room_count"], 2);
  // The overview goes by age alone and puts the stranger first, unlike the announcement.
  EXPECT_EQ(sable["rooms"][0]["id"], stranger_["id"]);  // newest first
  EXPECT_EQ(sable["rooms"][1]["id"], own_["id"]);
  EXPECT_EQ(a["say"], "자산 2개 중 1개에 팬 방이 있습니다.");
}

}  // namespace fan_relays
}  // namespace
