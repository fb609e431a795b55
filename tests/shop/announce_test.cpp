// The shop announcement: the event's shape, its content from the living
// profile, the refusals before anything is published, and the events as the
// relays received them, checked with nostr-tools.
#include "shop/announce.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "doubles/relay_double.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/identity.h"

namespace {

using doubles::RelayDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Fixed, so that the public key expected in the events can be worked out from it.
constexpr const char* kSk = "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a";

using testing_support::keys_in_order;

// The own relay and one public relay, both on loopback; a random signboard key on file.
class AnnounceRelaysIntegration : public ::testing::Test {
 protected:
  // Runs after the members below are built, so the program already looks in this folder. With a
  // key on file, announcing needs no wallet.
  void SetUp() override {
    fs::create_directories(app);
    write_file(app / "shopkey.json", std::string(R"({"sk": ")") + kSk + R"(", "from": "random"})");
  }

  // Every event the relays stored (the own relay first).
  std::vector<Json> stored() const {
    std::vector<Json> out;
    for (const RelayDouble* r : {&own, &other})
      for (const auto& e : r->stored())
        out.push_back(Json::parse(e.dump()));
    return out;
  }

  static Result<Json> announce(const std::string& asset, const std::string& url) {
    return rt::block(shopkey::announce(asset, url));
  }

  static std::string our_pubkey() {
    // The text must decode to exactly 32 bytes, as the copy into k checks no bounds.
    const auto bytes = *hex::decode(kSk);
    std::array<std::uint8_t, 32> k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return hex::encode(*shopkey::xonly(k));
  }

  // The order of these members matters: app is built from tmp, and the port and relays settings
  // read the two doubles, which must be listening by then.
  TempDir tmp;
  fs::path app = tmp / "app";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  RelayDouble own;
  RelayDouble other;
  EnvGuard port{"SABLEWICK_PHONE_PORT", std::to_string(own.port())};
  EnvGuard relays{"SABLEWICK_NOSTR_RELAYS", other.url()};
};

TEST_F(AnnounceRelaysIntegration, publishes_a_signed_announcement_with_the_living_profile) {
  // The profile is untidy on purpose. The padded name comes out trimmed, the whole number 37
  // becomes a float, and the null hours stay as null. The icon, the menu and a closed_now that is
  // text do not reach the content at all.
  write_file(app / "shop.json",
             R"({"chain_asset": "SW.S.CAFE", "name": "  달빛 카페 ", "icon": "data:image/png;base64,AAAA",
    "lat": 37, "lon": 127.5, "pickup": true, "closed_now": "no", "hours": null, "menu": [{"name": "라떼"}]})");
  const auto answer = announce("  SW.S.CAFE ", "  https://moon.example.net/o ");
  ASSERT_TRUE(answer) << answer.error();
  // Both relays accepted the event, the own one and the public one.
  EXPECT_EQ((*answer)["ok"].size(), 2U) << answer->dump();

  const auto events = stored();
  ASSERT_EQ(events.size(), 2U);
  const Json& e = events[0];
  EXPECT_EQ(e, events[1]) << "the same event to every relay";
  EXPECT_TRUE(oracle::run("nostr.mjs", {{"verify", Json::array({e})}})["verify"][0].get<bool>()) << e.dump();
  EXPECT_EQ(e["kind"], 30078);
  EXPECT_EQ(e["pubkey"], our_pubkey());
  // The expiry is counted from the event's own time, not from the test's clock, and is written as
  // text: an event made at 1700000000 expires at "1700010800", three hours later.
  const std::int64_t at = e["created_at"].get<std::int64_t>();
  EXPECT_NEAR(static_cast<double>(at), static_cast<double>(identity::now()), 60.0);
  EXPECT_EQ(e["tags"],
            Json::parse(R"([["d", "SW.S.CAFE"], ["expiration", ")" + std::to_string(at + 10800) + R"("]])"));

  const Json content = Json::parse(e["content"].get<std::string>());
  EXPECT_EQ(keys_in_order(content), (std::vector<std::string>{"asset", "url", "online", "at", "name", "lat",
                                                              "lon", "pickup", "hours"}));
  EXPECT_EQ(content["asset"], "SW.S.CAFE");
  EXPECT_EQ(content["url"], "https://moon.example.net/o");
  EXPECT_EQ(content["online"], true);
  // The content repeats the time of the event itself, so the two cannot differ by a second.
  EXPECT_EQ(content["at"], at);
  EXPECT_EQ(content["name"], "달빛 카페");
  EXPECT_TRUE(content["lat"].is_number_float());
  EXPECT_EQ(content["lat"].get<double>(), 37.0);
  EXPECT_TRUE(content["hours"].is_null());
  // Parsing and writing again gives back the same text only if it had no extra spaces and its keys
  // kept their order.
  EXPECT_EQ(e["content"].get<std::string>(), content.dump()) << "compact JSON";
}

TEST_F(AnnounceRelaysIntegration, an_empty_address_announces_the_shop_as_not_online) {
  // With nothing but the asset in the profile, the optional keys are left out entirely, unlike the
  // hours above, which were present as null.
  write_file(app / "shop.json", R"({"chain_asset": "SW.S.CAFE"})");
  const auto answer = announce("SW.S.CAFE", "");
  ASSERT_TRUE(answer) << answer.error();
  const auto events = stored();
  ASSERT_FALSE(events.empty());
  const Json content = Json::parse(events[0]["content"].get<std::string>());
  EXPECT_EQ(keys_in_order(content), (std::vector<std::string>{"asset", "url", "online", "at"}));
  EXPECT_EQ(content["url"], "");
  EXPECT_EQ(content["online"], false);
}

TEST_F(AnnounceRelaysIntegration, refuses_a_missing_name_or_an_unencrypted_address_and_publishes_nothing) {
  struct Case {
    std::string asset, url, want;
  };
  const std::vector<Case> cases = {
      {"   ", "https://a.example", "가게 이름이 없습니다."},
      {"  ", "http://a.example", "가게 이름이 없습니다."},
      {"SW.S.CAFE", "http://a.example", "주문 주소는 https:// 여야 합니다."},
      {"SW.S.CAFE", "HTTPS://a.example", "주문 주소는 https:// 여야 합니다."},
      {"SW.S.CAFE", "ftp://a", "주문 주소는 https:// 여야 합니다."},
  };
  for (const auto& c : cases) {
    const auto answer = announce(c.asset, c.url);
    ASSERT_FALSE(answer) << c.asset << " " << c.url;
    EXPECT_EQ(answer.error(), c.want) << c.asset << " " << c.url;
  }
  EXPECT_TRUE(stored().empty());
  // Looks past what was stored: the own relay was not sent anything at all.
  EXPECT_TRUE(own.received().empty());
}

TEST_F(AnnounceRelaysIntegration, refresh_needs_a_chain_asset_and_announces_without_a_tunnel_as_not_online) {
  // A missing, a blank and a numeric chain_asset all count as not registered; the 7 gets the same
  // sentence and no complaint about its kind.
  for (const std::string& body :
       {std::string("{}"), std::string(R"({"chain_asset": "   "})"), std::string(R"({"chain_asset": 7})")}) {
    write_file(app / "shop.json", body);
    const auto refused = testing_support::command("shop_refresh");
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error(),
              "아직 공개 장부에 등록하지 않으셨습니다. 등록하시면 손님이 장터에서 찾을 수 있습니다.");
  }
  EXPECT_TRUE(stored().empty());

  // The padding is trimmed before the asset becomes the "d" tag.
  write_file(app / "shop.json", R"({"chain_asset": " SW.S.CAFE "})");
  const auto answer = testing_support::command("shop_refresh");
  ASSERT_TRUE(answer) << answer.error();
  const auto events = stored();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["tags"][0], Json::parse(R"(["d", "SW.S.CAFE"])"));
  const Json content = Json::parse(events[0]["content"].get<std::string>());
  // No tunnel runs in this test, so the refresh has no address to give and announces the shop as
  // not online without failing.
  EXPECT_EQ(content["online"], false);
  EXPECT_EQ(content["url"], "");
}

TEST_F(AnnounceRelaysIntegration, the_announce_command_passes_its_two_texts) {
  const auto answer =
      testing_support::command("shop_announce", {{"asset", "SW.S.CAFE"}, {"url", "https://x.example"}});
  ASSERT_TRUE(answer) << answer.error();
  const auto events = stored();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(Json::parse(events[0]["content"].get<std::string>())["url"], "https://x.example");
}

TEST_F(AnnounceRelaysIntegration, a_locked_wallet_without_a_key_file_publishes_nothing) {
  // Without the file the key has to come from the wallet, which is what makes the lock matter
  // here.
  fs::remove(app / "shopkey.json");
  standin::Node node;
  node.point_program_here(app);
  node.rpc(
      "standin_wallet",
      Json::array({{{"words", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
                    {"passphrase", ""}}}));
  // Locks the wallet only after its words are in place, so the refusal comes from the lock and not
  // from a missing wallet.
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "lock pass"}}}));
  const auto answer = announce("SW.S.CAFE", "");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), identity::SeedFailure{identity::SeedFailure::LOCKED}.public_error());
  EXPECT_TRUE(stored().empty());
  // The refusal leaves no key file behind, so no other key has taken the place of the wallet's.
  EXPECT_FALSE(fs::exists(app / "shopkey.json"));
}

}  // namespace
