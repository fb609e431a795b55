// The business-type templates: the fixed table, looked up by identifier.
#include "shop/trade.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/command.h"

namespace {

using testing_support::command;

// Each template as its compact JSON text, with that text's length in bytes:
// the Korean sentences, the middle dots, corner brackets, arrow and dash, the
// blanks, the key order and the integer numbers all in one comparison.
struct Golden {
  // Also what the trade_get cases search by, so it must equal the id inside text.
  const char* id;
  const char* text;
  // Counted in bytes, not characters: a Korean syllable takes three in UTF-8, so "카페" adds 6.
  std::size_t bytes;
};

// The order counts: trade_list is compared row by row, and the last test takes row 0 as cafe and
// row 2 as mart. Stock and minutes appear only on the samples that have them, so an added null or
// zero would fail the comparison.
constexpr Golden kGolden[] = {
    {"cafe",
     R"({"id":"cafe","name":"카페 · 커피","item_word":"메뉴","item_one":"메뉴 하나","uses_table":true,"uses_stock":true,"uses_booking":false,"why":"테이블 QR 로 자리에서 주문받습니다.","sample":[{"name":"아메리카노","price":4000},{"name":"카페라떼","price":4500},{"name":"오늘의 드립","price":6000},{"name":"치즈케이크","price":6500,"stock":8}]})",
     381},
    {"restaurant",
     R"({"id":"restaurant","name":"식당 · 술집","item_word":"메뉴","item_one":"메뉴 하나","uses_table":true,"uses_stock":true,"uses_booking":false,"why":"테이블마다 QR 을 붙이면 번호를 부르지 않아도 됩니다.","sample":[{"name":"김치찌개","price":9000},{"name":"제육볶음","price":11000},{"name":"공기밥","price":1000},{"name":"오늘의 반찬","price":3000,"stock":20}]})",
     404},
    {"mart",
     R"({"id":"mart","name":"마트 · 편의점","item_word":"상품","item_one":"상품 하나","uses_table":false,"uses_stock":true,"uses_booking":false,"why":"남은 수량이 중요합니다. 다 팔리면 손님 화면에서 바로 「품절」이 됩니다.","sample":[{"name":"생수 2L","price":1200,"stock":40},{"name":"우유 1L","price":2900,"stock":12},{"name":"라면 5입","price":4500,"stock":25}]})",
     406},
    {"gym",
     R"({"id":"gym","name":"체육관 · 필라테스","item_word":"이용권","item_one":"이용권 하나","uses_table":false,"uses_stock":false,"uses_booking":true,"why":"회원권과 출입 확인이 이미 들어 있습니다. 「내 가게 → 회원」 에서 씁니다.","sample":[{"name":"1개월 자유이용","price":120000},{"name":"3개월 자유이용","price":330000},{"name":"10회 수업","price":250000}]})",
     415},
    {"salon",
     R"({"id":"salon","name":"미용실 · 네일 · 마사지","item_word":"시술","item_one":"시술 하나","uses_table":false,"uses_stock":false,"uses_booking":true,"why":"시술마다 걸리는 시간이 다릅니다. 손님이 시간을 골라 예약합니다.","sample":[{"name":"커트","price":20000,"minutes":30},{"name":"펌","price":90000,"minutes":120},{"name":"염색","price":80000,"minutes":90}]})",
     405},
    {"clinic",
     R"({"id":"clinic","name":"병원 · 한의원","item_word":"진료 항목","item_one":"진료 항목 하나","uses_table":false,"uses_stock":false,"uses_booking":true,"why":"접수와 수납만 합니다. 진료 기록은 다루지 않습니다 — 의료법이 따로 있습니다.","sample":[{"name":"초진","price":15000,"minutes":20},{"name":"재진","price":10000,"minutes":10}]})",
     382},
    {"etc",
     R"({"id":"etc","name":"그 밖에","item_word":"품목","item_one":"품목 하나","uses_table":false,"uses_stock":true,"uses_booking":false,"why":"무엇을 파시든 품목과 값만 있으면 됩니다.","sample":[]})",
     216},
};

TEST(TradeList, answers_the_seven_templates_exactly) {
  const auto answer = command("trade_list");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_array());
  // Stops the test here if the sizes differ, because the loop indexes the answer by the golden
  // table's size.
  ASSERT_EQ(answer->size(), std::size(kGolden));
  for (std::size_t i = 0; i < std::size(kGolden); ++i) {
    SCOPED_TRACE(kGolden[i].id);
    const std::string text = (*answer)[i].dump();
    EXPECT_EQ(text, kGolden[i].text);
    // Once the text matches, this holds the golden text itself to a separately stated number, so
    // an accidental edit to both the template and its copy here still shows unless the length
    // stays the same.
    EXPECT_EQ(text.size(), kGolden[i].bytes);
  }
}

TEST(TradeGet, answers_the_exact_identifier_or_the_catch_all) {
  const struct {
    const char* name;
    // Passed to the command exactly as written, so the blanks and capitals in the cases reach the
    // lookup.
    Json id;
    // The id of the expected golden row, not the expected text.
    const char* want;
  } cases[] = {
      {"cafe", "cafe", "cafe"},
      {"salon carries minutes", "salon", "salon"},
      {"the catch-all itself", "etc", "etc"},
      {"last in the table but one", "clinic", "clinic"},
      {"no case folding", "CAFE", "etc"},
      {"no trimming in front", " cafe", "etc"},
      {"no trimming behind", "cafe ", "etc"},
      {"empty", "", "etc"},
      {"unknown", "bakery", "etc"},
      {"a prefix of an identifier", "caf", "etc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = command("trade_get", Json{{"id", c.id}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Stays null if a case names a row that does not exist. The assertion after the search then
    // ends the test before the pointer is used.
    const Golden* want = nullptr;
    for (const auto& g : kGolden)
      if (std::string(g.id) == c.want) want = &g;
    ASSERT_NE(want, nullptr);
    // The whole template is compared, so "bakery" must bring back the etc row with its own id, not
    // an echo of the identifier asked for.
    EXPECT_EQ(answer->dump(), want->text);
  }
}

TEST(TradeGet, an_identifier_that_is_not_text_never_reaches_the_table) {
  // A missing id, a number and null must each fail the command. Unknown text is different: it
  // falls back to etc.
  for (const Json& args : {Json::object(), Json{{"id", 7}}, Json{{"id", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(command("trade_get", args).has_value());
  }
}

TEST(Trades, a_changed_answer_does_not_change_the_next) {
  // Damages the returned values in several ways, then asks again. If an answer shared its data
  // with the table, the later comparisons would see the damage.
  Json table = trade::trades();
  table[0]["sample"].clear();
  // Must come before the erase: with row 1 gone only rows 0 to 5 are left, and index 6 would be
  // past the end.
  table[6]["id"] = "cafe";
  table.erase(table.begin() + 1);
  Json one = trade::trade_get("mart");
  // Changes the first mart price from 1200 to 1, to try the single lookup as well as the list.
  one["sample"][0]["price"] = 1;
  // Agreement between the direct call and the command is not enough, as both could show the same
  // damage. The checks below therefore go back to the golden table: seven rows again, cafe with
  // its samples, mart with its old price.
  EXPECT_EQ(trade::trades().dump(), command("trade_list")->dump());
  ASSERT_EQ(trade::trades().size(), std::size(kGolden));
  EXPECT_EQ(trade::trades()[0].dump(), kGolden[0].text);
  EXPECT_EQ(trade::trade_get("mart").dump(), kGolden[2].text);
}

}  // namespace
