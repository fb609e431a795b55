// The talk key's other commands: profiles read and set, deletion requests,
// the wallet's assets for a new room, the recovery status, and translations
// through the maker's service.
#include "community/talk_profile.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "community/talk_translate.h"
#include "doubles/electrum_double.h"
#include "doubles/translate_double.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/four_relays.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {
namespace profile_commands {

using doubles::Forge;
using doubles::HttpReply;
using doubles::OnEvent;
using doubles::RelayScript;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kSk = "0000000000000000000000000000000000000000000000000000000000000003";
// The public key that belongs to kSk, in the form an event's pubkey field has.
const std::string kPub = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";

// Left-pads the decimal digits with zeros to the 64 characters of a secret key, so 11 gives 62
// zeros and "11". The digits are then read as hex, which still gives a different key for each
// number. The number must be above 0, since zero is not a valid key.
std::string sk_number(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}

// Kind-0 events signed by nostr-tools, one per (secret key, content).
std::vector<Json> profile_events(const std::vector<std::pair<std::string, std::string>>& made,
                                 std::int64_t created_at) {
  // All events are signed in a single oracle run. Results come back in the order of the request,
  // and the tests rely on that when they match events[i] to the i-th entry.
  Json ask = Json::object();
  ask["finalize"] = Json::array();
  for (const auto& [sk, content] : made) {
    Json one = Json::object();
    one["sk"] = sk;
    one["kind"] = 0;
    one["tags"] = Json::array();
    one["content"] = content;
    one["created_at"] = created_at;
    ask["finalize"].push_back(one);
  }
  const Json signed_events = oracle::run("nostr.mjs", ask);
  std::vector<Json> out;
  for (const auto& e : signed_events["finalize"])
    out.push_back(e);
  return out;
}

// Returns the text the JavaScript oracle makes of the value, as a reference for JSON the program
// has to produce character for character.
std::string stringify(const Json& value) {
  Json ask = Json::object();
  ask["stringify"] = Json::array({value});
  return oracle::run("talk_text.mjs", ask)["stringify"][0].get<std::string>();
}

TEST(ProfileEntries, only_signed_profiles_with_a_name_are_listed) {
  std::string fifty;
  for (int i = 0; i < 50; ++i)
    fifty += "가";
  const auto events = profile_events(
      {
          {sk_number(11),
           R"({"name":"  민지  ","about":"  카페 주인","picture":" https://x.example/a.png"})"},
          {sk_number(12), R"({"name":"   ","about":"blank name"})"},
          {sk_number(13), "not json"},
          {sk_number(14), R"({"name":")" + fifty + R"("})"},
          {sk_number(15), R"({"name":7})"},
          {sk_number(16), R"({"name":"Bo","about":3})"},
      },
      1'700'000'000);
  // The copy keeps its id and signature, so only verification can tell it apart. It goes in front
  // of the real event, where a listing that took the first event of each key unchecked would show
  // the forged name.
  std::vector<Json> all = events;
  // A copy whose content was changed after signing is no profile of its key.
  Json forged = events[0];
  forged["content"] = R"({"name":"가짜"})";
  all.insert(all.begin(), forged);

  const Json listed = talk::profiles_from_events(all);
  // Events 0, 3 and 5 remain. Number 1 has a blank name, 2 is not JSON and 4 has a number for a
  // name, so none of those has a usable name.
  const std::vector<std::string> keys{events[0]["pubkey"].get<std::string>(),
                                      events[3]["pubkey"].get<std::string>(),
                                      events[5]["pubkey"].get<std::string>()};
  ASSERT_EQ(keys_in_order(listed), keys);
  // The name is trimmed for display, while about and picture keep their leading spaces.
  EXPECT_EQ(listed[keys[0]],
            Json({{"name", "민지"}, {"about", "  카페 주인"}, {"picture", " https://x.example/a.png"}}));
  // Fifty syllables are cut to 40 characters, which is 120 bytes. A long name is shortened here,
  // whereas talk_profile_set refuses one.
  EXPECT_EQ(listed[keys[1]]["name"], fifty.substr(0, 40 * 3));
  // A wrong type or a missing key in the other fields reads as an empty text and does not cost the
  // profile its place.
  EXPECT_EQ(listed[keys[2]], Json({{"name", "Bo"}, {"about", ""}, {"picture", ""}}));
}

// Gives the profile commands a known talk key and four relay doubles. The temporary directories
// stand before the guards because the guards take their paths while the members are being built.
class ProfileIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(app_ / "talkkey.json", R"({"sk":")" + kSk + R"(","from":"seed","path":""})");
    talk::register_profile_commands(table_);
  }
  lib::Answer call(const std::string& name, Json args = Json::object()) {
    return testing_support::command(table_, name, std::move(args));
  }
  // Counts frames by their opening text over all four relays, so one event published everywhere
  // counts as 4.
  std::size_t frames(const std::string& start) {
    std::size_t n = 0;
    for (auto* relay : relays_.all())
      for (const auto& frame : relay->received())
        if (frame.starts_with(start)) ++n;
    return n;
  }

  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  community_testing::FourRelays relays_;
  lib::Table table_;
};

// Strings that are not 64 hex digits are dropped quietly: one is too short, one is a digit short
// and one uses the letter g. With no key left the answer is an empty object. A number in the list
// is different, as it fails the argument binding.
TEST_F(ProfileIntegration, no_usable_key_asks_no_relay) {
  for (const Json& keys : {Json::array(), Json::array({"abc", std::string(63, 'a'), std::string(64, 'g')})}) {
    const auto answer = call("talk_profiles", {{"pubkeys", keys}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json::object());
  }
  EXPECT_EQ(frames("[\"REQ\""), 0u);
  const auto mistyped = call("talk_profiles", {{"pubkeys", Json::array({1})}});
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_THAT(mistyped.error(), HasSubstr("pubkeys"));
}

TEST_F(ProfileIntegration, the_newest_signed_profile_of_the_first_fifty_keys_is_shown) {
  std::vector<std::pair<std::string, std::string>> made;
  for (int i = 0; i < 60; ++i)
    made.emplace_back(sk_number(100 + i), R"({"name":"손님 )" + std::to_string(i) + R"("})");
  // An older profile of the first key, stored ahead of the newer one on every relay. The first
  // answer has to be "손님 0", so the later created_at must win over the order of arrival.
  const auto older = profile_events({{sk_number(100), R"({"name":"옛 이름"})"}}, 1'699'000'000);
  const auto events = profile_events(made, 1'700'000'000);
  // Forged copies, a second newer, reach the client before each stored event.
  RelayScript forging;
  forging.forge = Forge::BadSig;
  relays_.b_.script(forging);
  for (auto* relay : relays_.all()) {
    relay->store(doubles::RelayJson::parse(older[0].dump()));
    for (const auto& e : events)
      relay->store(doubles::RelayJson::parse(e.dump()));
  }
  Json keys = Json::array();
  for (const auto& e : events)
    keys.push_back(e["pubkey"]);
  const auto answer = call("talk_profiles", {{"pubkeys", keys}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // All sixty keys are well formed and have a profile, so it is the position in the request that
  // leaves out numbers 50 to 59.
  EXPECT_EQ(answer->size(), 50u);
  for (int i = 0; i < 60; ++i) {
    const std::string key = events[i]["pubkey"].get<std::string>();
    if (i < 50) {
      ASSERT_TRUE(answer->contains(key)) << i;
      EXPECT_EQ((*answer)[key]["name"], "손님 " + std::to_string(i));
    } else {
      EXPECT_FALSE(answer->contains(key)) << i;
    }
  }
}

TEST_F(ProfileIntegration, setting_the_profile_publishes_the_trimmed_fields_as_json) {
  // Forty characters is the most a name may have. With the spaces and the line break around it the
  // argument has 44, so the limit must be applied after trimming.
  const std::string forty(40, 'n');
  const auto answer = call("talk_profile_set", {{"name", "  " + forty + " \n"},
                                                {"about", " 작은\t\"카페\" \\ \u0001\u2028끝 "},
                                                {"picture", " https://p.example/a.png "}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(keys_in_order(*answer),
            (std::vector<std::string>{"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}));
  EXPECT_EQ((*answer)["kind"], 0);
  EXPECT_EQ((*answer)["tags"], Json::array());
  EXPECT_EQ((*answer)["pubkey"], kPub);
  // The tab, quotes, backslash, control character and U+2028 are there because JSON writers differ
  // in how they escape them. The published content has to match the JavaScript text exactly.
  EXPECT_EQ((*answer)["content"], stringify(Json({{"name", forty},
                                                  {"about", "작은\t\"카페\" \\ \u0001\u2028끝"},
                                                  {"picture", "https://p.example/a.png"}})));
  Json verify = Json::object();
  verify["verify"] = Json::array({*answer});
  EXPECT_TRUE(oracle::run("nostr.mjs", verify)["verify"][0].get<bool>());
  // The relay stored the same serialised event that the command answered with.
  EXPECT_EQ(relays_.own_.stored().back().dump(), answer->dump());
}

TEST_F(ProfileIntegration, a_bad_name_is_refused_before_the_key_or_a_relay_is_touched) {
  // With the key file gone, a command that reached for the talk key too early would leave a new
  // file behind, and the check after the loop would see it.
  std::filesystem::remove(app_ / "talkkey.json");
  const struct {
    const char* name;
    std::string value;
    std::string refusal;
  } cases[] = {
      {"blank", " \n\u3000", "이름이 필요합니다."},
      {"41 characters", std::string(41, 'n'), "이름이 너무 깁니다. 40자 아래로 줄여 주세요."},
  };
  // The first value holds an ideographic space besides ASCII blanks, so trimming has to know
  // Unicode spaces.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call("talk_profile_set", {{"name", c.value}, {"about", ""}, {"picture", ""}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.refusal);
  }
  // No key was made for it and nothing was sent.
  EXPECT_FALSE(std::filesystem::exists(app_ / "talkkey.json"));
  EXPECT_EQ(frames("[\"EVENT\""), 0u);
  // Empty texts for about and picture bind without trouble, but leaving a key out is the shell's
  // argument error.
  const auto missing = call("talk_profile_set", {{"name", "a"}, {"about", ""}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), lib::missing_key_text("talk_profile_set", "picture"));
}

TEST_F(ProfileIntegration, a_profile_or_deletion_no_relay_took_is_not_reported_as_saved) {
  RelayScript refuse;
  refuse.on_event = OnEvent::Refuse;
  for (auto* relay : relays_.all())
    relay->script(refuse);
  const auto profile = call("talk_profile_set", {{"name", "a"}, {"about", ""}, {"picture", ""}});
  ASSERT_FALSE(profile.has_value());
  const auto deletion = call("talk_delete_request", {{"id", std::string(64, 'a')}});
  ASSERT_FALSE(deletion.has_value());
  // Both commands report a post that no relay took in the same words.
  EXPECT_EQ(deletion.error(), profile.error());
}

TEST_F(ProfileIntegration, a_deletion_request_names_the_post_as_given) {
  // 6 + 58 = 64 characters, in upper case. The tag must repeat the id as given, without changing
  // its case.
  const std::string id = "ABCDEF" + std::string(58, '0');
  const auto answer = call("talk_delete_request", {{"id", id}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer,
            Json({{"ok", true},
                  {"say",
                   "지워 달라고 요청했습니다. 따르는 릴레이에서는 사라지지만, 이미 본 사람의 화면과 따르지 "
                   "않는 릴레이에는 남을 수 있습니다."}}));
  const auto sent = doubles::RelayJson::parse(relays_.c_.stored().back().dump());
  EXPECT_EQ(sent["kind"], 5);
  EXPECT_EQ(sent["content"], "");
  EXPECT_EQ(sent["tags"], doubles::RelayJson::array({doubles::RelayJson::array({"e", id})}));
  EXPECT_EQ(sent["pubkey"], kPub);
  Json verify = Json::object();
  // The relays keep their own JSON type, so the event passes through text to become something the
  // oracle helper accepts.
  verify["verify"] = Json::array({Json::parse(sent.dump())});
  EXPECT_TRUE(oracle::run("nostr.mjs", verify)["verify"][0].get<bool>());

  // One digit short, one too many, a letter outside hex at the right length, and a syllable that
  // is no hex digit, which makes 65 bytes but 63 characters.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                 std::string(62, 'a') + "가"}) {
    SCOPED_TRACE(bad);
    const auto refused = call("talk_delete_request", {{"id", bad}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "글 번호가 올바르지 않습니다.");
  }
  // The one valid request reached four relays and the refused ids added nothing.
  EXPECT_EQ(frames("[\"EVENT\""), 4u);
}

// Being without a node is not a failure of the command: it still answers, with ok false, a reason
// and an empty list. When the node can be asked, the "why" key is absent even if the wallet is
// empty.
TEST_F(ProfileIntegration, my_assets_lists_names_and_tokens_or_says_why_not) {
  const auto offline = call("talk_my_assets");
  ASSERT_TRUE(offline.has_value()) << offline.error();
  EXPECT_EQ(keys_in_order(*offline), (std::vector<std::string>{"ok", "why", "assets"}));
  EXPECT_EQ((*offline)["ok"], false);
  EXPECT_FALSE((*offline)["why"].get<std::string>().empty());
  EXPECT_EQ((*offline)["assets"], Json::array());

  standin::Node node;
  node.point_program_here(app_.path());
  const auto none = call("talk_my_assets");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(*none, Json({{"ok", true}, {"assets", Json::array()}}));

  // The names are set in another order than the expected one, which is sorted. "SABLE!" is the
  // owner token of SABLE and is listed as an entry of its own.
  Json assets = Json::object();
  assets["SABLE!"] = Json{{"amount", 1}};
  assets["SABLE"] = Json{{"amount", 100}};
  assets["ACORN"] = Json{{"amount", 2}};
  node.rpc("standin_set", Json::array({Json{{"assets", assets}}}));
  const auto held = call("talk_my_assets");
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_EQ(*held, Json({{"ok", true}, {"assets", Json::array({"ACORN", "SABLE", "SABLE!"})}}));
  bool plain = false;
  // Empty params mean the question was asked without an asset filter, unlike the check for a
  // single room's asset.
  for (const auto& r : node.rpc("standin_requests"))
    if (r["method"] == "listmyassets") plain = r["params"] == Json::array();
  EXPECT_TRUE(plain);
}

// The recovery status, with the node stopped or a stand-in holding words.
class RecoveryIntegration : public ::testing::Test {
 protected:
  // There are no relay doubles and no key file in this fixture; a test that needs either a node or
  // key files adds them itself.
  void SetUp() override { talk::register_profile_commands(table_); }
  Json status(Json args = Json::object()) {
    const auto answer = testing_support::command(table_, "recovery_status", std::move(args));
    // An ASSERT cannot be used in a function that returns a value, so a failed command is recorded
    // here and a null value is returned in place of reading a missing answer.
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Json());
  }
  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  lib::Table table_;
};

TEST_F(RecoveryIntegration, with_the_node_stopped_the_wallet_is_not_recoverable_and_the_rest_is) {
  // The extra argument must be ignored and not refused.
  const Json s = status({{"unexpected", 1}});
  EXPECT_EQ(keys_in_order(s), (std::vector<std::string>{"seed", "seed_why", "parts"}));
  EXPECT_EQ(s["seed"], false);
  EXPECT_THAT(s["seed_why"].get<std::string>(), StartsWith("[SEED_UNAVAILABLE] "));
  // The order of the six parts matters, because the other tests pick them by index: 0 is the
  // wallet, 2 the shop sign key and 3 the talk name.
  const Json expected = Json::array({
      Json({{"what", "지갑 · 돈"},
            {"ok", false},
            {"why", "12단어로 만든 지갑이면 어느 기계에서도 같은 주소가 나옵니다."}}),
      Json({{"what", "가진 자산 · 가게"},
            {"ok", true},
            {"why", "공개 장부에 있습니다. 지갑이 되살아나면 자산도 같이 보입니다."}}),
      Json({{"what", "가게 간판 열쇠"},
            {"ok", true},
            {"why", "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다."}}),
      Json({{"what", "대화 이름"},
            {"ok", true},
            {"why", "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다."}}),
      Json({{"what", "쓴 글 · 방"},
            {"ok", true},
            {"why", "릴레이에 있습니다. 이름 열쇠가 되살아나면 내 글로 다시 찾습니다."}}),
      Json({{"what", "사진 · 메뉴"},
            {"ok", true},
            {"why",
             "IPFS 파일창고에 있습니다. 아무도 안 들고 있으면 찾을 수 없게 되니, 이 컴퓨터가 계속 들고 "
             "있습니다."}}),
  });
  EXPECT_EQ(s["parts"], expected);
  // Only read: no key file was made.
  EXPECT_FALSE(std::filesystem::exists(app_ / "talkkey.json"));
  EXPECT_FALSE(std::filesystem::exists(app_ / "shopkey.json"));
}

// The status is drawn from the "from" text alone, so the key material in a file need not be
// usable, as "zz" in the random row shows. A file that is not JSON, or whose "from" is not text,
// reads the same as no file.
TEST_F(RecoveryIntegration, the_key_files_say_where_the_two_keys_came_from) {
  const std::string random_sign =
      "이 열쇠는 무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다 — 잃으면 간판을 못 고칩니다.";
  const struct {
    const char* name;
    std::string talkkey;  // "" for none
    std::string shopkey;  // "" for none
    bool talk_ok;
    std::string talk_why;
    bool sign_ok;
    std::string sign_why;
  } cases[] = {
      {"from the words", R"({"from":"seed"})", R"({"from":"seed"})", true, "12단어에서 나왔습니다.", true,
       "12단어만 있으면 이 열쇠를 되살릴 수 있습니다."},
      {"random", R"({"from":"random","sk":"zz"})", R"({"from":"random"})", false,
       "무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다.", false, random_sign},
      {"another origin", R"({"from":"legacy"})", "", true,
       "무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다.", true,
       "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다."},
      {"damaged", "{not json", "", true, "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다.", true,
       "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다."},
      {"no text from", R"({"from":1})", "", true, "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다.",
       true, "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed for each row, so a row that leaves one out is not judged by the file
    // of the row before.
    std::filesystem::remove(app_ / "talkkey.json");
    std::filesystem::remove(app_ / "shopkey.json");
    if (!c.talkkey.empty()) write_file(app_ / "talkkey.json", c.talkkey);
    if (!c.shopkey.empty()) write_file(app_ / "shopkey.json", c.shopkey);
    const Json s = status();
    ASSERT_EQ(s["parts"].size(), 6u);
    // The talk name is part 3 and the shop sign key part 2, so the expectations follow the table's
    // order and not that of the answer.
    EXPECT_EQ(s["parts"][3]["ok"], c.talk_ok);
    EXPECT_EQ(s["parts"][3]["why"], c.talk_why);
    EXPECT_EQ(s["parts"][2]["ok"], c.sign_ok);
    EXPECT_EQ(s["parts"][2]["why"], c.sign_why);
    // Nothing was written over.
    if (!c.talkkey.empty()) {
      // A damaged file has to survive as well, since replacing it could destroy the last copy of a
      // key.
      EXPECT_EQ(testing_support::read_file(app_ / "talkkey.json"), c.talkkey);
    }
  }
}

TEST_F(RecoveryIntegration, a_wallet_with_words_is_recoverable) {
  standin::Node node;
  node.point_program_here(app_.path());
  const Json s = status();
  EXPECT_EQ(s["seed"], true);
  EXPECT_EQ(s["seed_why"], "12단어가 있습니다.");
  // The wallet part follows the seed result: true here, false for the wordless wallet below.
  EXPECT_EQ(s["parts"][0]["ok"], true);

  // The node still answers but its wallet has no words. That has its own code, SEED_NOT_MNEMONIC,
  // apart from the SEED_UNAVAILABLE of a stopped node.
  node.rpc("standin_wallet", Json::array({Json{{"wordless", true}}}));
  const Json wordless = status();
  EXPECT_EQ(wordless["seed"], false);
  EXPECT_THAT(wordless["seed_why"].get<std::string>(), StartsWith("[SEED_NOT_MNEMONIC] "));
  EXPECT_EQ(wordless["parts"][0]["ok"], false);
}

// Translations through the service double, over TLS with the tests' authority.
class TranslateIntegration : public ::testing::Test {
 protected:
  void SetUp() override { talk::register_translate_commands(table_); }
  lib::Answer translate(Json args) {
    return testing_support::command(table_, "talk_translate", std::move(args));
  }
  // The double must be declared before the two guards, because their initialisers ask it for its
  // certificate file and address.
  doubles::TranslateDouble service_;
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", service_.ca_file().string()};
  // The added slash must not show up in the request: the target is expected to be "/api/translate"
  // with a single one at the front.
  EnvGuard base_{"SABLEWICK_TRANSLATE_BASE", service_.base_url() + "/"};
  lib::Table table_;
};

// Unlike a post, the text is not trimmed on its way out or back. The double puts "[en] " in front
// of what it received, so its one space and the two from the text make the three in the answer.
TEST_F(TranslateIntegration, the_text_goes_out_as_given_and_the_translation_comes_back) {
  const auto answer = translate({{"text", "  안녕하세요\n"}, {"to", "en"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json({{"translation", "[en]   안녕하세요\n"}}));
  const auto requests = service_.requests();
  // Exactly one request, so the text is not sent twice.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/translate");
  EXPECT_THAT(requests[0].header("content-type"), StartsWith("application/json"));
  EXPECT_EQ(requests[0].body, stringify(Json({{"text", "  안녕하세요\n"}, {"to", "en"}})));
}

// The body is judged and the HTTP status is not. A text under "translation" succeeds even with
// status 500; otherwise a text under "error" becomes the failure, and without either a general
// sentence is used. A body that cannot be parsed has a sentence of its own.
TEST_F(TranslateIntegration, the_answer_decides_whatever_the_status) {
  const struct {
    const char* name;
    HttpReply reply;
    std::string failure;  // a prefix of it
    bool whole;           // the failure is exactly that text
  } cases[] = {
      {"an error status with the service's reason",
       HttpReply::json({{"error", "하루 한도를 넘었습니다"}}, 429), "하루 한도를 넘었습니다", true},
      {"a translation that is a number", HttpReply::json({{"translation", 5}}), "옮기지 못했습니다", true},
      {"a null translation and a number error", HttpReply::json({{"translation", nullptr}, {"error", 3}}),
       "옮기지 못했습니다", true},
      {"not JSON", HttpReply::text("<html>bad gateway</html>", 502), "답을 읽지 못했습니다: ", false},
      {"an empty answer", HttpReply::text("", 200), "답을 읽지 못했습니다: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.answer_with(c.reply);
    const auto answer = translate({{"text", "hi"}, {"to", "ko"}});
    ASSERT_FALSE(answer.has_value());
    // For unreadable bodies only the start is compared, because the detail that follows the prefix
    // is not fixed by this test.
    if (c.whole)
      EXPECT_EQ(answer.error(), c.failure);
    else
      EXPECT_THAT(answer.error(), StartsWith(c.failure));
  }
  // A translation wins over an error beside it.
  service_.answer_with(HttpReply::json({{"translation", "hello"}, {"error", "ignored"}}, 500));
  const auto both = translate({{"text", "hi"}, {"to", "en"}});
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(*both, Json({{"translation", "hello"}}));
}

TEST(TranslateLimit, a_translation_may_take_twenty_seconds) {
  EXPECT_EQ(talk::translate_timeout(), std::chrono::seconds(20));
}

TEST_F(TranslateIntegration, a_service_that_never_answers_is_given_up_after_its_limit) {
  // The limit is shortened here; the program's own twenty seconds are checked above.
  talk::set_translate_timeout_for_tests(std::chrono::seconds(2));
  service_.answer_with(HttpReply::stall());
  // The steady clock cannot jump when the system time is adjusted, so the measured wait is
  // reliable.
  const auto started = std::chrono::steady_clock::now();
  const auto answer = translate({{"text", "hi"}, {"to", "en"}});
  const auto waited = std::chrono::steady_clock::now() - started;
  // The limit is restored before the first ASSERT. A failing ASSERT leaves the test at once and
  // would otherwise carry the two seconds over into later tests.
  talk::set_translate_timeout_for_tests(std::chrono::seconds(20));
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), StartsWith("옮기지 못했습니다: "));
  // It waited the limit out rather than giving up early.
  EXPECT_GE(waited, std::chrono::seconds(2));
}

TEST_F(TranslateIntegration, a_service_out_of_reach_is_a_transport_failure) {
  // Nothing listens on this port, so the connection itself fails. The failure has the same prefix
  // as a service that stalls.
  EnvGuard nowhere{"SABLEWICK_TRANSLATE_BASE", "https://127.0.0.1:" + std::to_string(doubles::unused_port())};
  const auto answer = translate({{"text", "hi"}, {"to", "en"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), StartsWith("옮기지 못했습니다: "));
  // Something must follow the prefix, so the reason for the failure reaches the user.
  EXPECT_GT(answer.error().size(), std::string("옮기지 못했습니다: ").size());
  const auto missing = translate({{"text", "hi"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), lib::missing_key_text("talk_translate", "to"));
}

}  // namespace profile_commands
}  // namespace
