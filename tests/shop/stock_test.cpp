// Which stock figure counts, and settling figures of a menu edited on an older screen.
#include "shop/stock.h"

#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(StockLimit, counts_only_integers_in_the_signed_range) {
  const struct {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {R"({"stock":3})", 3},
      {R"({"stock":-2})", -2},
      {R"({"stock":0})", 0},
      {R"({"stock":9223372036854775807})", INT64_MAX},
      {R"({"stock":9223372036854775808})", {}},
      {R"({"stock":3.0})", {}},
      {R"({"stock":3e0})", {}},
      {R"({"stock":"3"})", {}},
      {R"({"stock":null})", {}},
      {R"({"name":"A"})", {}},
      {R"([3])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stock::stock_limit(Json::parse(c.text)), c.want);
  }
}

TEST(MergeSeen, an_unchanged_figure_takes_the_stored_one_and_an_edit_wins) {
  const Json stored = Json::parse(
      R"([{"name":"A","stock":5},{"name":"B","stock":"lots"},{"name":"A","stock":1},{"name":"C","stock":null}])");
  const struct {
    const char* label;
    const char* entry;
    const char* want;
  } cases[] = {
      {"sold meanwhile", R"({"name":"A","stock":7,"stock_seen":7,"price":1})",
       R"({"name":"A","stock":5,"price":1})"},
      {"owner's edit", R"({"name":"A","stock":10,"stock_seen":7})", R"({"name":"A","stock":10})"},
      {"no stock left in the entry", R"({"name":"A","stock_seen":7})", R"({"name":"A"})"},
      {"5.0 differs from 5", R"({"name":"A","stock":7.0,"stock_seen":7})", R"({"name":"A","stock":7.0})"},
      {"text differs from number", R"({"name":"A","stock":"7","stock_seen":7})",
       R"({"name":"A","stock":"7"})"},
      {"null equals null", R"({"name":"A","stock":null,"stock_seen":null})", R"({"name":"A","stock":5})"},
      {"stored twin not counted", R"({"name":"B","stock":4,"stock_seen":4})", R"({"name":"B","stock":4})"},
      {"stored twin null", R"({"name":"C","stock":4,"stock_seen":4})", R"({"name":"C","stock":4})"},
      {"no stored twin", R"({"name":"D","stock":4,"stock_seen":4})", R"({"name":"D","stock":4})"},
      {"no marker, nothing settled", R"({"name":"A","stock":7})", R"({"name":"A","stock":7})"},
      {"last key takes the marker's place", R"({"stock_seen":7,"name":"A","stock":7,"price":2})",
       R"({"price":2,"name":"A","stock":5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json menu = Json::array({Json::parse(c.entry)});
    stock::merge_seen(menu, stored);
    EXPECT_EQ(menu[0].dump(), Json::parse(c.want).dump());
  }
}

TEST(MergeSeen, without_a_stored_menu_only_removes_markers_and_leaves_non_arrays) {
  Json menu = Json::parse(R"([{"name":"A","stock":7,"stock_seen":7},"x"])");
  stock::merge_seen(menu, Json(nullptr));
  EXPECT_EQ(menu.dump(), R"([{"name":"A","stock":7},"x"])");
  Json not_menu = Json::parse(R"({"name":"A","stock_seen":7})");
  stock::merge_seen(not_menu, Json::array());
  EXPECT_EQ(not_menu.dump(), R"({"name":"A","stock_seen":7})");
}

TEST(MergeSeen, a_name_that_is_not_text_matches_a_stored_empty_name) {
  Json menu = Json::parse(R"([{"name":5,"stock":1,"stock_seen":1}])");
  stock::merge_seen(menu, Json::parse(R"([{"name":"","stock":9}])"));
  EXPECT_EQ(menu.dump(), R"([{"name":5,"stock":9}])");
}

}  // namespace
