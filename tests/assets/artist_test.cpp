#include "assets/artist.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/gateway_double.h"
#include "doubles/relay_double.h"
#include "node/vezav.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using doubles::GatewayDouble;
using doubles::OnEvent;
using doubles::RelayDouble;
using doubles::RelayScript;
using testing_support::EnvGuard;
using testing_support::TempDir;
using namespace std::chrono_literals;

// A fixed fill gives the same artist on each run, and another fill gives a second artist. Fills of
// 0x00 and 0xFF would not do, since neither makes a valid secp256k1 secret.
identity::Key test_key(std::uint8_t fill) {
  identity::Key key;
  key.bytes.fill(fill);
  return key;
}

// Counts pieces and not bytes: 40 times "가" is 40 characters but 120 bytes of UTF-8, which is what
// tells a character limit from a byte limit.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

std::string pub_of(const identity::Key& key) {
  return artist::pubkey_of(key).value();
}

// ---- the profile content ----

struct BodyCase {
  const char* what;
  std::string name, about, picture, website;
  std::string error;  // empty: accepted
};

TEST(ArtistProfileBody, each_rule_refuses_with_its_sentence_in_order) {
  const std::vector<BodyCase> cases = {
      {"40 Hangul syllables", repeat("가", 40), "", "", "", ""},
      {"41 characters", repeat("가", 41), "", "", "", "이름이 너무 깁니다. 40자 아래로 줄여 주세요."},
      {"300-character introduction", "a", repeat("소", 300), "", "", ""},
      {"301-character introduction", "a", repeat("소", 301), "", "",
       "소개가 너무 깁니다. 300자 아래로 줄여 주세요."},
      {"capital scheme", "a", "", "", "HTTPS://Example.com/x", ""},
      {"plain http website", "a", "", "", "http://example.com", "링크는 https:// 로 시작해야 합니다."},
      {"space inside the website", "a", "", "", "https://exa mple.com",
       "링크에 띄어쓰기나 줄바꿈이 들어 있습니다. 주소만 붙여넣어 주세요."},
      {"line feed inside the website", "a", "", "", "https://example.com/\nx",
       "링크에 띄어쓰기나 줄바꿈이 들어 있습니다. 주소만 붙여넣어 주세요."},
      {"next-line control in the website", "a", "", "", "https://example.com/\xC2\x85",
       "링크에 띄어쓰기나 줄바꿈이 들어 있습니다. 주소만 붙여넣어 주세요."},
      {"300-character website", "a", "", "", "https://" + repeat("w", 292), ""},
      {"301-character website", "a", "", "", "https://" + repeat("w", 293), "링크가 너무 깁니다."},
      {"no-break space in the picture", "a", "", "https://p.example/\xC2\xA0x", "",
       "사진 주소에 띄어쓰기가 들어 있습니다."},
      {"ideographic space in the picture", "a", "", "https://p.example/\xE3\x80\x80", "",
       "사진 주소에 띄어쓰기가 들어 있습니다."},
      {"picture over ftp", "a", "", "ftp://p.example/a.png", "", "사진 주소는 https:// 로 시작해야 합니다."},
      {"400-character picture", "a", "", "https://" + repeat("p", 392), "", ""},
      {"401-character picture", "a", "", "https://" + repeat("p", 393), "", "사진 주소가 너무 깁니다."},
      {"long name and bad website: the name", repeat("a", 41), "", "", "http://x",
       "이름이 너무 깁니다. 40자 아래로 줄여 주세요."},
      {"bad website and bad picture: the website", "a", "", "ftp://p", "http://x",
       "링크는 https:// 로 시작해야 합니다."},
  };
  for (const auto& c : cases) {
    const auto r = artist::profile_body(c.name, c.about, c.picture, c.website);
    if (c.error.empty()) {
      // The streamed r.error() is evaluated when the expectation fails, so it is not read from a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    } else {
      // Has to be an ASSERT, because the next line reads the error and a success has none.
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(ArtistProfileBody, all_four_members_are_written_compactly_in_order_as_typed) {
  EXPECT_EQ(artist::profile_body("가 게", "", "", "").value(),
            R"({"name":"가 게","about":"","picture":"","website":""})");
  // The website keeps its capitals although the scheme is matched without regard to case. In the
  // raw string \n is two characters, the JSON escape of the real line feed passed in.
  EXPECT_EQ(
      artist::profile_body("n", "줄\n바꿈", "https://p.example/a.png", "HTTPS://Example.com").value(),
      R"({"name":"n","about":"줄\n바꿈","picture":"https://p.example/a.png","website":"HTTPS://Example.com"})");
}

TEST(ArtistClock, now_is_whole_seconds_of_the_clock) {
  // The two readings of time() enclose the call. A value in milliseconds would pass the lower
  // bound but fail the upper one.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const auto t = artist::now();
  EXPECT_GE(t, before);
  EXPECT_LE(t, static_cast<std::int64_t>(std::time(nullptr)));
}

// ---- publishing and reading back through relays ----

class ArtistRelaysIntegration : public ::testing::Test {
 protected:
  // own_ is reached through the phone port and the other three through the relay list. Both
  // variables hold ports the doubles already have, so the doubles are declared before the guards.
  RelayDouble own_;
  RelayDouble a_;
  RelayDouble b_;
  RelayDouble c_;
  EnvGuard port_{"SABLEWICK_PHONE_PORT", std::to_string(own_.port())};
  EnvGuard relays_{"SABLEWICK_NOSTR_RELAYS", a_.url() + "," + b_.url() + "," + c_.url()};
  identity::Key key_ = test_key(0x11);

  // Takes the key as an argument in place of the wallet's, and stamps the event with the present
  // time.
  Result<Json> set(std::string name, std::string about, std::string picture, std::string website) {
    return rt::block(artist::profile_set_with(key_, std::move(name), std::move(about), std::move(picture),
                                              std::move(website), artist::now()));
  }
  Result<Json> get() { return rt::block(artist::profile_get_with(key_)); }

  // Signs a kind 0 event directly, past the content rules and with a free choice of time. That
  // lets a test store profiles that profile_set_with would refuse or could not date.
  static Json profile(const identity::Key& key, const std::string& content, std::int64_t at) {
    return shopkey::sign_with(key.span(), 0, Json::array(), content, at).value();
  }
};

TEST_F(ArtistRelaysIntegration, a_set_profile_is_a_trimmed_kind_0_event_that_nostr_tools_verifies) {
  RelayScript refusing;
  refusing.on_event = OnEvent::Refuse;
  refusing.refusal = "blocked: no";
  c_.script(refusing);

  // The website ends in a line feed, which profile_body refuses, so trimming has to happen before
  // the rules are applied. The name starts with an ideographic space, so trimming must know more
  // than ASCII blanks.
  const auto r = set("\xE3\x80\x80 가게 주인 ", " 안녕하세요 ", "", "  https://example.com/me\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  const Json& e = (*r)["event"];
  EXPECT_EQ(e["kind"], 0);
  EXPECT_EQ(e["tags"], Json::array());
  EXPECT_EQ(e["pubkey"], pub_of(key_));
  EXPECT_EQ(e["content"],
            R"({"name":"가게 주인","about":"안녕하세요","picture":"","website":"https://example.com/me"})");
  // One refusal does not fail the call. The relays that took the event come back with the own
  // relay first and then in list order, and c_ is listed apart with the reason it gave.
  EXPECT_EQ((*r)["ok"], Json::array({own_.url(), a_.url(), b_.url()}));
  ASSERT_EQ((*r)["failed"].size(), 1u);
  EXPECT_EQ((*r)["failed"][0]["relay"], c_.url());
  EXPECT_EQ((*r)["failed"][0]["why"], "blocked: no");
  EXPECT_TRUE(oracle::run("nostr.mjs", {{"verify", Json::array({e})}})["verify"][0].get<bool>()) << e.dump();

  // What was published is what is read back.
  const auto back = get();
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, Json({{"pubkey", pub_of(key_)},
                         {"name", "가게 주인"},
                         {"about", "안녕하세요"},
                         {"picture", ""},
                         {"website", "https://example.com/me"}}));
}

TEST_F(ArtistRelaysIntegration, a_refused_content_publishes_nothing) {
  const auto r = set("a", "", "", "http://example.com");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "링크는 https:// 로 시작해야 합니다.");
  // The rules are checked before a relay is written to, so even the own relay has received
  // nothing.
  for (auto* relay : {&own_, &a_, &b_, &c_})
    EXPECT_TRUE(relay->received().empty());
}

TEST_F(ArtistRelaysIntegration, no_relay_taking_it_fails_with_the_clients_sentence) {
  RelayScript refusing;
  // No refusal text is set here, so the double answers with its default, which turns up at the end
  // of the sentence below.
  refusing.on_event = OnEvent::Refuse;
  for (auto* relay : {&own_, &a_, &b_, &c_})
    relay->script(refusing);
  const auto r = set("a", "", "", "");
  ASSERT_FALSE(r.has_value());
  // Four doubles refuse but the sentence says 3: it counts the relays of the list and leaves out
  // the own one.
  EXPECT_EQ(r.error(), "3곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: blocked: test");
}

TEST_F(ArtistRelaysIntegration,
       the_newest_profile_signed_by_the_artist_wins_and_forgeries_count_for_nothing) {
  // Of the genuine profiles the one 100 seconds old beats the one 200 seconds old. Both forgeries
  // are later still, so choosing by time before checking signatures would return one of them.
  const auto now = artist::now();
  a_.store(profile(key_, R"({"name":"옛 이름","about":"a","picture":"","website":""})", now - 200));
  b_.store(profile(key_, R"({"name":"새 이름","about":"b","picture":"https://p.example/x.png","website":""})",
                   now - 100));
  // A relay that makes up a newer profile for the artist: the artist's key, a
  // later time, but a signature that is not the artist's.
  Json forged = profile(key_, R"({"name":"가짜","about":"","picture":"","website":""})", now - 10);
  // 128 hex digits are the right length for a 64-byte signature, so the event is well formed and
  // can be turned down just by verifying it.
  forged["sig"] = std::string(128, 'a');
  c_.store(forged);
  // Another key's newer profile, correctly signed, but made to carry the artist's key.
  Json other = profile(test_key(0x22), R"({"name":"남","about":"","picture":"","website":""})", now - 5);
  // The key is swapped after signing. A Nostr event id is a hash that covers the pubkey, so
  // neither id nor signature fits the event any more.
  other["pubkey"] = pub_of(key_);
  own_.store(other);

  const auto r = get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["name"], "새 이름");
  EXPECT_EQ((*r)["about"], "b");
  EXPECT_EQ((*r)["picture"], "https://p.example/x.png");
}

TEST_F(ArtistRelaysIntegration, without_a_readable_profile_every_field_is_empty_and_the_key_is_given) {
  // No profile at all is an answer and not an error: empty fields beside the key that was asked
  // about.
  const Json empty = {
      {"pubkey", pub_of(key_)}, {"name", ""}, {"about", ""}, {"picture", ""}, {"website", ""}};
  EXPECT_EQ(get().value(), empty);

  a_.store(profile(key_, "not json", artist::now() - 50));
  EXPECT_EQ(get().value(), empty);

  // At 10 seconds old this one wins over the broken one of 50 seconds. Fields are read one by one:
  // the number as name becomes empty, the introduction is kept, and the missing picture and
  // website stay empty.
  b_.store(profile(key_, R"({"name":7,"about":"소개"})", artist::now() - 10));
  Json partial = empty;
  partial["about"] = "소개";
  EXPECT_EQ(get().value(), partial);
}

// ---- whether a chain asset names this key ----

class ArtistCheckIntegration : public ::testing::Test {
 protected:
  // Comes before port_, which needs the number of the listening gateway.
  GatewayDouble gateway_;
  EnvGuard port_{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway_.port())};
  std::string mine_ = pub_of(test_key(0x11));
  static constexpr const char* kHash = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

  // Scripts the answer for the one path belonging to kHash; a later call in the same test replaces
  // the earlier body.
  void serve(std::string body, int status = 200) {
    GatewayDouble::Answer a;
    a.status = status;
    a.body = std::move(body);
    gateway_.script(std::string("/ipfs/") + kHash + "/metadata.json", a);
  }
  // Takes Json and not a string so that a test can put a value of the wrong type where the key
  // belongs, at rip0014.metadata.other_data.nostr_pubkey.
  static std::string naming(const Json& key) {
    return Json({{"rip0014",
                  {{"metadata",
                    {{"asset_data", {{"name", "ZULTO"}}}, {"other_data", {{"nostr_pubkey", key}}}}}}}})
        .dump();
  }
  Result<Json> check(Json asset_data) {
    return rt::block(artist::check_asset_data(mine_, std::move(asset_data)));
  }
  Json answer(bool ok, const std::string& chain, const std::string& why) {
    return Json({{"ok", ok}, {"mine", mine_}, {"chain", chain}, {"why", why}});
  }
};

TEST_F(ArtistCheckIntegration, the_metadata_key_is_compared_byte_for_byte) {
  serve(naming(mine_));
  EXPECT_EQ(check({{"name", "ZULTO"}, {"ipfs_hash", kHash}}).value(), answer(true, mine_, ""));
  // The exact list pins both the path and that a single request is made.
  EXPECT_EQ(gateway_.requests(),
            std::vector<std::string>{std::string("GET /ipfs/") + kHash + "/metadata.json"});

  // The same key in capital hex has the same value but different bytes, and that counts as a
  // mismatch. The answer shows the chain's text as it was found, so the two can be compared by
  // eye.
  std::string upper = mine_;
  for (auto& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  serve(naming(upper));
  EXPECT_EQ(
      check({{"ipfs_hash", kHash}}).value(),
      answer(false, upper,
             "공개 장부가 가리키는 열쇠와 이 컴퓨터의 열쇠가 다릅니다. 12단어가 같은지 확인해 주세요."));

  // A key that is not text and a document without the member end in the same sentence with an
  // empty chain field. Both are answers with ok false, not failures of the call.
  serve(naming(7));
  EXPECT_EQ(check({{"ipfs_hash", kHash}}).value(),
            answer(false, "", "공개 장부 프로필에 열쇠가 안 적혀 있습니다."));
  serve(R"({"rip0014":{}})");
  EXPECT_EQ(check({{"ipfs_hash", kHash}}).value(),
            answer(false, "", "공개 장부 프로필에 열쇠가 안 적혀 있습니다."));
}

TEST_F(ArtistCheckIntegration, an_asset_without_a_hash_asks_no_gateway) {
  // Null, no member, an empty hash and a hash that is not text are treated alike: there is no
  // profile to fetch.
  for (const Json& data :
       {Json(nullptr), Json::object(), Json({{"ipfs_hash", ""}}), Json({{"ipfs_hash", 5}})}) {
    EXPECT_EQ(check(data).value(), answer(false, "", "이 자산에는 아직 프로필이 안 붙어 있습니다."))
        << data.dump();
  }
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(ArtistCheckIntegration, an_unreadable_document_fails_with_the_reason) {
  // The status is not looked at: a missing file's page is simply not JSON.
  serve("no link named metadata.json", 404);
  const auto not_json = check({{"ipfs_hash", kHash}});
  ASSERT_FALSE(not_json.has_value());
  EXPECT_TRUE(not_json.error().starts_with("프로필이 JSON 이 아닙니다 — ")) << not_json.error();

  // A hash that would change the request path is never sent.
  const auto odd = check({{"ipfs_hash", "../../api/v0/shutdown"}});
  ASSERT_FALSE(odd.has_value());
  // The one request is from the first check above, so the odd hash caused none.
  EXPECT_EQ(gateway_.requests().size(), 1u);

  // Overrides the fixture's port until the end of this test. With nothing listening the reason is
  // a failed read, a different sentence from the one for a body that is not JSON.
  EnvGuard down("SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(doubles::unused_port()));
  const auto unreachable = check({{"ipfs_hash", kHash}});
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().starts_with("프로필을 못 읽었습니다 — ")) << unreachable.error();
}

// ---- the commands, with the key from the stand-in node's words ----

class ArtistCommandsIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short limits make a call that hangs fail within seconds; TearDown hands in an empty set so
    // that they do not stay for other tests.
    vezav::set_limits_for_tests({.moving = 3s, .other = 3s});
    node_.point_program_here(app_);
    // The wallet gets fixed words, so the commands have a key to derive without a real wallet.
    node_.rpc("standin_wallet", Json::array({{{"words", kWords}, {"passphrase", ""}}}));
  }
  void TearDown() override { vezav::set_limits_for_tests({}); }

  static constexpr const char* kWords =
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote";
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"HOME", (tmp_ / "home").string()};
  EnvGuard app_dir_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(ArtistCommandsIntegration, the_commands_use_the_key_of_the_words_or_answer_why_not) {
  // The expected key comes from identity::artist_key, so the test pins that the command answers
  // for that key without writing the key out.
  const auto key = identity::artist_key();
  ASSERT_TRUE(key) << key.error();
  const auto pub = testing_support::command("artist_pubkey");
  ASSERT_TRUE(pub) << pub.error();
  EXPECT_EQ(*pub, Json({{"pubkey", pub_of(*key)}}));

  // An asset the chain does not know carries no profile.
  const auto checked = testing_support::command("artist_check", {{"asset", "  NOPE_ASSET "}});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, Json({{"ok", false},
                            {"mine", pub_of(*key)},
                            {"chain", ""},
                            {"why", "이 자산에는 아직 프로필이 안 붙어 있습니다."}}));

  // Once the wallet is encrypted the words cannot be read. Both commands have to pass on that
  // [SEED_ error instead of answering with an empty key or profile.
  node_.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "wallet lock pass"}}}));
  for (const char* name : {"artist_pubkey", "artist_profile_get"}) {
    const auto locked = testing_support::command(name);
    ASSERT_FALSE(locked) << name;
    EXPECT_TRUE(locked.error().starts_with("[SEED_")) << name << ": " << locked.error();
  }
}

}  // namespace
