// Shop asset names: the candidate name, its rule problems, names completed for
// a look-up, and the shop rows taken from the node's asset listings.
#include "shop/shop_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

using Names = std::vector<std::string>;

// These sentences are compared byte for byte with what shop_name_problems returns, so a change of
// wording there has to be repeated here.
const std::string kPrefix =
    "새 가게 이름은 SW.S. 로 시작합니다. 다른 종류 글자(SW.M. 등)나 옛 SHOP. 으로는 만들 수 없어요.";
const std::string kEmpty = "가게 이름을 영문으로 적어 주세요.";
const std::string kChars = "가게 이름에는 영문 대문자·숫자·점(.)·밑줄(_)만 쓸 수 있어요.";
const std::string kSeparators = "점·밑줄을 두 번 이어 쓰거나, 점·밑줄로 시작하거나 끝날 수 없어요.";
const std::string kReserved = "RVN·DIRAD·RAVENCOIN 은 가게 이름에 쓸 수 없어요.";
const std::string kLong = "전체 이름은 30자를 넘을 수 없어요.";

// The typed text is trimmed and upper-cased, leading SW.S. and SHOP. prefixes are taken off
// however many there are, and one SW.S. goes in front. What is not A-Z, a digit, a dot or an
// underscore becomes "_", counted by character: "가게" is six bytes but gives "__". The result is a
// candidate and may still break a rule; "SW.S.__" and "SW.S." both appear with a problem in the
// next test.
TEST(ShopNames, a_typed_name_becomes_a_candidate_asset_name) {
  const struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"  sw.s.my cafe  ", "SW.S.MY_CAFE"},
      {"shop.cafe", "SW.S.CAFE"},
      {"SW.S.SW.S.X", "SW.S.X"},
      {"sw.s.Shop.SW.S.x", "SW.S.X"},
      {"", "SW.S."},
      {"   ", "SW.S."},
      {"가게", "SW.S.__"},
      {"my-cafe 2", "SW.S.MY_CAFE_2"},
      {"café", "SW.S.CAF_"},         // É is not an ASCII letter: one "_" for two bytes
      {"straße", "SW.S.STRASSE"},    // full Unicode upper-casing
      {"SW.S. cafe", "SW.S._CAFE"},  // nothing is trimmed after the prefixes go
      {"a.b", "SW.S.A.B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(shop::normalize_shop_name(c.typed), c.want);
  }
}

// A bare "SW.S." answers kEmpty alone. Without the prefix the name is checked no further than its
// length, so "SHOP.CAFE" gets kPrefix and the long SHOP. name gets kPrefix and kLong. Reserved
// words count as a whole part between dots: "RVN.CAFE" is refused, while "RVN_CAFE" and "RVNCAFE"
// pass.
TEST(ShopNames, problems_are_listed_in_order_with_their_own_sentences) {
  // Five characters of prefix and 25 letters make exactly 30, the longest name accepted; one more
  // "A" makes 31.
  const std::string max30 = "SW.S." + std::string(25, 'A');
  const struct {
    std::string name;
    Names want;
  } cases[] = {
      {"SW.S.CAFE", {}},
      {"SW.S.RVNCAFE", {}},
      {"SW.S.VEZAV_CAFE", {}},
      {"SW.S.MY.CAFE_2", {}},
      {"SW.S.", {kEmpty}},
      {"SHOP.CAFE", {kPrefix}},
      {"SW.S", {kPrefix}},
      {"", {kPrefix}},
      {"SW.S.__", {kSeparators}},
      {"SW.S.CAFE..X", {kSeparators}},
      {"SW.S.CAFE.", {kSeparators}},
      {"SW.S._CAFE", {kSeparators}},
      {"SW.S.CA._FE", {kSeparators}},
      {"SW.S.RVN.CAFE", {kReserved}},
      {"SW.S.CAFE.DIRAD", {kReserved}},
      {"SW.S.RAVENCOIN", {kReserved}},
      {"SW.S.RVN_CAFE", {}},
      {"SW.S.cafe", {kChars}},
      {"SW.S.ca-fe", {kChars}},
      {max30, {}},
      {max30 + "A", {kLong}},
      {"SHOP." + std::string(30, 'A'), {kPrefix, kLong}},
      {"SW.S.rvn..RVN." + std::string(20, 'A') + "_", {kChars, kSeparators, kReserved, kLong}},
  };
  // Comparing whole vectors checks the order too. The last row has 35 characters and breaks four
  // rules; its ".." and its final "_" both break the separator rule, yet that sentence is listed
  // once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shop::shop_name_problems(c.name), c.want);
  }
}

TEST(ShopNames, a_name_for_a_look_up_gets_the_current_prefix_only_when_it_has_none) {
  const struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"abc", "SW.S.ABC"},         {"  sw.s.cafe  ", "SW.S.CAFE"},
      {"SHOP.X", "SHOP.X"},        {"shop.old cafe", "SHOP.OLD CAFE"},  // nothing replaced
      {"my-cafe", "SW.S.MY-CAFE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(shop::full_shop_name(c.typed), c.want);
  }
}

// A key counts when it ends in "!" and the rest is a root shop name; the "!" is then dropped.
// "SW.S.CAFE/SUB!" is a sub-asset and "SW.S.!" has nothing after the prefix. The array listing
// adds nothing and does no harm, whereas shops_from_listings fails on one.
TEST(ShopNames, owned_shops_are_the_owner_tokens_of_shop_names) {
  const std::vector<Json> listings = {
      Json{{"SW.S.CAFE!", 1}, {"SW.S.CAFE", 100}, {"SW.S.CAFE/SUB!", 1}, {"SW.S.!", 1}, {"SHOP.OLD!", 1}},
      Json::array({"SW.S.ART!"}),
  };
  EXPECT_EQ(shop::owned_shops(listings), (Names{"SHOP.OLD", "SW.S.CAFE"}));
}

// Holds more keys than a row takes: rows use ipfs_hash, units, reissuable and block_height, the
// last under the name "block".
Json details(const char* ipfs, int block) {
  return Json{{"name", "x"},           {"amount", 21000000000}, {"units", 8},
              {"reissuable", 1},       {"has_ipfs", 1},         {"ipfs_hash", ipfs},
              {"block_height", block}, {"blockhash", "00ab"}};
}

TEST(ShopRows, rows_keep_only_root_shop_assets_once_and_sorted) {
  const std::vector<Json> listings = {
      Json{{"SW.S.ZOO", details("QmZoo", 9)},
           {"SW.S.CAFE!", details("", 1)},
           {"SW.S.CAFE/MENU", details("", 1)},
           {"SW.S.CAFE#TAG", details("", 1)},
           {"SW.S.CAFE~CH", details("", 1)},
           {"$SW.S.CAFE", details("", 1)},
           {"SW.S.", details("", 1)},
           {"SW.S.CAFE", details("QmCafe", 7)}},
      Json{{"SHOP.BAKERY", Json{{"units", 0}}},
           {"SW.S.CAFE", details("QmSecond", 8)},
           {"SHOPPING", details("", 1)}},
  };
  const auto rows = shop::shops_from_listings(listings, -1);
  ASSERT_TRUE(rows) << rows.error();
  const Json want = Json::parse(R"([
    {"asset":"SHOP.BAKERY","ipfs_hash":null,"units":0,"reissuable":null,"block":null},
    {"asset":"SW.S.CAFE","ipfs_hash":"QmCafe","units":8,"reissuable":1,"block":7},
    {"asset":"SW.S.ZOO","ipfs_hash":"QmZoo","units":8,"reissuable":1,"block":9}
  ])");
  EXPECT_EQ(Json(*rows), want);
}

// Unusable details never cost a shop its row: an empty hash, a hash that is a number and details
// that are plain text all end as a null ipfs_hash.
TEST(ShopRows, odd_details_become_nulls_and_the_limit_cuts_after_sorting) {
  const Json listing = {{"SW.S.B", {{"ipfs_hash", ""}, {"units", "eight"}}},
                        {"SW.S.A", {{"ipfs_hash", 5}}},
                        {"SW.S.C", "not an object"}};
  // A negative limit means no limit, 0 means no rows, and a limit above the row count returns what
  // there is.
  const struct {
    std::int64_t limit;
    Names assets;
  } cases[] = {{-1, {"SW.S.A", "SW.S.B", "SW.S.C"}},
               {0, {}},
               {2, {"SW.S.A", "SW.S.B"}},
               {3, {"SW.S.A", "SW.S.B", "SW.S.C"}},
               {10, {"SW.S.A", "SW.S.B", "SW.S.C"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto rows = shop::shops_from_listings({listing}, c.limit);
    ASSERT_TRUE(rows) << rows.error();
    Names assets;
    for (const auto& r : *rows) {
      assets.push_back(r["asset"]);
      EXPECT_TRUE(r["ipfs_hash"].is_null()) << r.dump();
    }
    EXPECT_EQ(assets, c.assets);
  }
  // After sorting, index 1 is SW.S.B, whose units text is passed on unconverted, and index 2 is
  // SW.S.C, whose details hold no units to read.
  const auto rows = shop::shops_from_listings({listing}, -1);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[1]["units"], "eight");
  EXPECT_TRUE((*rows)[2]["units"].is_null());
}

// The bad listing follows a good one, so the good rows must be given up as well. Null is refused
// too and is not taken for an empty listing.
TEST(ShopRows, a_listing_that_is_not_an_object_fails_the_whole_list) {
  for (const Json& bad : {Json::array({"SW.S.CAFE"}), Json("SW.S.CAFE"), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    const auto rows = shop::shops_from_listings({Json{{"SW.S.CAFE", Json::object()}}, bad}, -1);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "listassets did not return an object");
  }
}

}  // namespace
