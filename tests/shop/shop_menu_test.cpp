// Menu entries: orderable, warned about, order lines and totals, the published menu.
#include "shop/shop_menu.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

using Names = std::vector<std::string>;

Json entry(Json name, Json price) {
  return Json{{"name", std::move(name)}, {"price", std::move(price)}};
}

TEST(Sellable, needs_a_price_from_one_unit_and_a_name_that_is_not_blank) {
  const struct {
    const char* label;
    Json entry;
    bool sellable;
    bool warned;
  } cases[] = {
      {"smallest price", entry("A", 0.00000001), true, false},
      {"ordinary price", entry("A", 4500), true, false},
      {"below the smallest", entry("A", 0.000000009), false, true},
      {"zero", entry("A", 0), false, true},
      {"negative", entry("A", -1), false, true},
      {"price as text", entry("A", "4500"), false, true},
      {"null price", entry("A", nullptr), false, true},
      {"no price", Json{{"name", "A"}}, false, true},
      {"name of spaces", entry(" \t ", 4500), false, false},
      {"name of ideographic spaces", entry("\u3000\u00a0", 4500), false, false},
      {"name of spaces, no price", entry("  ", nullptr), false, false},
      {"name that is a number", entry(5, nullptr), false, false},
      {"no name", Json{{"price", 100}}, false, false},
      {"not an object", Json("A"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Json menu = Json::array({c.entry});
    EXPECT_EQ(shop::sellable(menu).size(), c.sellable ? 1u : 0u);
    EXPECT_EQ(shop::unsellable(menu).size(), c.warned ? 1u : 0u);
  }
}

TEST(Sellable, keeps_order_names_as_stored_and_every_field) {
  const Json menu = Json::array({entry(" 라떼 ", 4500), entry("물", nullptr),
                                 Json{{"name", "빵"}, {"price", 3000}, {"stock", 2}}, entry(" 차 ", 0)});
  EXPECT_EQ(shop::sellable(menu), Json::array({menu[0], menu[2]}));
  EXPECT_EQ(shop::unsellable(menu), (Names{"물", " 차 "}));
  EXPECT_EQ(shop::sellable(Json{{"name", "A"}}), Json::array());
  EXPECT_EQ(shop::unsellable(Json("menu")), Names{});
}

TEST(OnlyMenuItems, keeps_lines_that_name_an_entry) {
  const Json menu = Json::array({entry("A", 100), entry("", 1), Json{{"name", 7}}});
  const Json lines =
      Json::array({Json{{"name", "A"}, {"qty", 1}}, Json{{"name", "B"}, {"qty", 1}},
                   Json{{"name", 5}, {"qty", 1}}, Json{{"qty", 1}}, Json{{"name", "a"}},
                   Json{{"name", ""}, {"qty", 2}}, Json{{"name", "A"}, {"qty", 3}}, Json("A")});
  EXPECT_EQ(shop::only_menu_items(menu, lines), Json::array({lines[0], lines[5], lines[6]}));
  EXPECT_EQ(shop::only_menu_items(Json::object(), lines), Json::array());
  EXPECT_EQ(shop::only_menu_items(menu, Json{{"name", "A"}}), Json::array());
}

TEST(PriceOf, adds_quantity_times_the_menus_price) {
  const struct {
    const char* label;
    Json menu;
    Json lines;
    double want;
  } cases[] = {
      {"skips zero quantity and unknown names", Json::array({entry("A", 4500)}),
       Json::array({Json{{"name", "A"}, {"qty", 2}}, Json{{"name", "A"}, {"qty", 0}},
                    Json{{"name", "Z"}, {"qty", 1}}}),
       9000},
      {"rounded to eight decimals", Json::array({entry("A", 0.1)}),
       Json::array({Json{{"name", "A"}, {"qty", 3}}}), 0.3},
      {"a later entry of the same name wins", Json::array({entry("A", 100), entry("A", 200)}),
       Json::array({Json{{"name", "A"}, {"qty", 1}}}), 200},
      {"fractional quantity", Json::array({entry("A", 1000)}),
       Json::array({Json{{"name", "A"}, {"qty", 1.5}}}), 1500},
      {"negative, text and missing quantities", Json::array({entry("A", 1000)}),
       Json::array(
           {Json{{"name", "A"}, {"qty", -1}}, Json{{"name", "A"}, {"qty", "2"}}, Json{{"name", "A"}}}),
       0},
      {"a price that is not a number counts 0", Json::array({entry("A", "1000"), entry("B", 5)}),
       Json::array({Json{{"name", "A"}, {"qty", 1}}, Json{{"name", "B"}, {"qty", 1}}}), 5},
      {"a line without a name matches an entry named empty", Json::array({entry("", 7)}),
       Json::array({Json{{"qty", 2}}}), 14},
      {"lines that are not a list", Json::array({entry("A", 1000)}), Json{{"name", "A"}, {"qty", 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_DOUBLE_EQ(shop::price_of(c.menu, c.lines), c.want);
  }
  EXPECT_EQ(shop::price_of(Json::array({entry("A", 0.1)}), Json::array({Json{{"name", "A"}, {"qty", 3}}})),
            0.3);
}

TEST(BuildMenu, wraps_items_and_currency_unchanged) {
  const Json items = Json::array({Json{{"name", "A"}, {"price", 1}, {"stock", 3}, {"x", nullptr}}});
  EXPECT_EQ(
      shop::build_menu(items, "").dump(),
      R"({"zulto_menu":{"version":1,"currency":"","items":[{"name":"A","price":1,"stock":3,"x":null}]}})");
  EXPECT_EQ(shop::build_menu(Json("odd"), "krw").dump(),
            R"({"zulto_menu":{"version":1,"currency":"krw","items":"odd"}})");
}

}  // namespace
