// The shop settings file and finding the shop's asset among the wallet's own.
#include "shop/shop.h"
#include "shop/shop_chain.h"
#include "shop/shop_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing_support::command;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ShopLoad, answers_the_settings_object_or_an_empty_one) {
  TempDir app;
  EnvGuard z("ZULTO_VEZAV_HOME", app.path().string());
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
    Json want;
  } cases[] = {
      {"missing", nullptr, Json::object()},
      {"object", R"({"name":"가게","menu":[1]})", Json{{"name", "가게"}, {"menu", {1}}}},
      {"array", "[1]", Json::object()},
      {"string", R"("shop")", Json::object()},
      {"corrupt", "{\"name\":", Json::object()},
      {"empty", "", Json::object()},
      {"not_utf8", "{\"name\":\"\xff\"}", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(app / "shop.json");
    if (c.content) write_file(app / "shop.json", c.content);
    EXPECT_EQ(shop::shop_load(), c.want);
  }
}

TEST(ShopLoad, a_folder_in_place_of_the_file_reads_as_no_settings) {
  TempDir app;
  EnvGuard z("ZULTO_VEZAV_HOME", app.path().string());
  std::filesystem::create_directories(app / "shop.json");
  EXPECT_EQ(shop::shop_load(), Json::object());
}

using Names = std::vector<std::string>;

TEST(OwnedShops, keeps_only_ownership_tokens_of_shop_names) {
  const struct {
    const char* name;
    std::vector<Json> listings;
    Names want;
  } cases[] = {
      {"current prefix", {Json{{"SW.S.CAFE!", 1}}}, {"SW.S.CAFE"}},
      {"older prefix", {Json{{"SHOP.BAKERY!", 1}}}, {"SHOP.BAKERY"}},
      {"units without the token", {Json{{"SW.S.CAFE", 1000}}}, {}},
      {"wider SHOP listing", {Json{{"SHOPPING!", 1}, {"SHOPX!", 1}, {"SHOP!", 1}}}, {}},
      {"prefix alone", {Json{{"SW.S.!", 1}, {"SHOP.!", 1}}}, {}},
      {"six bytes is enough", {Json{{"SW.S.A!", 1}}}, {"SW.S.A"}},
      {"sub-asset token", {Json{{"SW.S.CAFE/MENU!", 1}}}, {}},
      {"forbidden characters", {Json{{"SW.S.A#B!", 1}, {"SW.S.A$B!", 1}, {"SW.S.A~B!", 1}, {"SW.S.A!B!", 1}}}, {}},
      {"lower case prefix", {Json{{"sw.s.cafe!", 1}, {"Shop.cafe!", 1}}}, {}},
      {"trimmed for the rule, untrimmed in the answer", {Json{{" SW.S.CAFE !", 1}, {" SW.S. !", 1}}}, {" SW.S.CAFE "}},
      {"sorted by bytes, once each",
       {Json{{"SW.S.CAFE!", 1}, {"SHOP.BAKERY!", 1}}, Json{{"SW.S.CAFE!", 1}, {"SHOP.ART!", 1}}},
       {"SHOP.ART", "SHOP.BAKERY", "SW.S.CAFE"}},
      {"answers that are not objects", {Json::array({"SW.S.CAFE!"}), Json("SW.S.CAFE!"), Json(nullptr)}, {}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shop::owned_shops(c.listings), c.want);
  }
}

class ShopDetectIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node_.point_program_here(app_); }

  void hold(Json assets) {
    Json state = Json::object();
    state["assets"] = std::move(assets);
    node_.rpc("standin_set", Json::array({state}));
  }
  void fault(Json f) {
    f["method"] = "listmyassets";
    f["mode"] = "error";
    f["code"] = -4;
    f["message"] = "wallet busy";
    node_.rpc("standin_fault", Json::array({f}));
  }
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(ShopDetectIntegration, one_owned_shop_is_the_asset) {
  hold({{"SW.S.CAFE!", {{"amount", 1}}}, {"SW.S.CAFE", {{"amount", 1000}}}, {"SHOPPING!", {{"amount", 1}}}});
  const auto answer = command("shop_detect_asset");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"asset":"SW.S.CAFE"})");

  // Both listings asked as the node expects them: pattern, no detail, 200 names, from the first.
  std::vector<Json> params;
  for (const auto& r : node_.rpc("standin_requests"))
    if (r["method"] == "listmyassets") params.push_back(r["params"]);
  EXPECT_EQ(params, (std::vector<Json>{Json::parse(R"(["SW.S.*",false,200,0])"),
                                       Json::parse(R"(["SHOP*",false,200,0])")}));
}

TEST_F(ShopDetectIntegration, none_or_several_give_candidates_and_no_asset) {
  hold({{"SW.S.CAFE", {{"amount", 1000}}}});
  auto answer = rt::block(shop::shop_detect_asset());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"asset":null,"candidates":[]})");

  hold({{"SW.S.CAFE!", {{"amount", 1}}}, {"SHOP.BAKERY!", {{"amount", 1}}}});
  answer = rt::block(shop::shop_detect_asset());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"asset":null,"candidates":["SHOP.BAKERY","SW.S.CAFE"]})");
}

TEST_F(ShopDetectIntegration, a_failed_current_listing_is_passed_over) {
  hold({{"SW.S.CAFE!", {{"amount", 1}}}, {"SHOP.BAKERY!", {{"amount", 1}}}});
  fault({{"times", 1}});  // only the "SW.S.*" listing, which comes first
  const auto answer = rt::block(shop::shop_detect_asset());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"asset":"SHOP.BAKERY"})");
}

TEST_F(ShopDetectIntegration, a_failed_older_listing_fails_even_after_the_current_one_answered) {
  hold({{"SW.S.CAFE!", {{"amount", 1}}}});
  fault({{"skip", 1}, {"times", 1}});  // only the "SHOP*" listing
  const auto answer = command("shop_detect_asset");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("wallet busy"), std::string::npos) << answer.error();
}

TEST(ShopDetectNoNodeIntegration, an_unreachable_node_is_the_gateways_sentence) {
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  std::filesystem::create_directories(tmp / "node");
  write_file(tmp / "app" / "vezav-datadir.txt", (tmp / "node").string());
  write_file(tmp / "node" / ".cookie", "__cookie__:abc");
  write_file(tmp / "node" / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()));
  const auto answer = rt::block(shop::shop_detect_asset());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("노드에 닿지 못했습니다 (http://127.0.0.1:")) << answer.error();
}

}  // namespace
