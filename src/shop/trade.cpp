/*
 * Turns a compiled-in table of shop templates into JSON for two desktop commands. trades() renders
 * the whole table anew through template_json and sample_line, and trade_get picks one entry out of
 * such a fresh rendering, so the constant table is the only shared state.
 */
#include "shop/trade.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/json.h"
#include "shell/lib.h"

namespace trade {

namespace {

struct Line {
  const char* name;
  std::int64_t price;
  const char* extra_key;  // "stock", "minutes" or nullptr
  // Read only when extra_key is set; lines with nullptr leave it at 0 and get no such member in
  // the JSON.
  std::int64_t extra = 0;
};

struct Template {
  const char* id;
  const char* name;
  const char* item_word;
  bool uses_table;
  bool uses_stock;
  bool uses_booking;
  const char* why;
  // The list only refers to its elements. They last because they are written straight into the
  // initializer of the static kTable; a Template filled from a shorter-lived list would point at
  // dead elements.
  std::initializer_list<Line> sample;
};

Json sample_line(const Line& l) {
  Json line = Json::object();
  line["name"] = l.name;
  line["price"] = l.price;
  if (l.extra_key) line[l.extra_key] = l.extra;
  return line;
}

Json template_json(const Template& t) {
  Json doc = Json::object();
  doc["id"] = t.id;
  doc["name"] = t.name;
  doc["item_word"] = t.item_word;
  doc["item_one"] = std::string(t.item_word) + " 하나";
  doc["uses_table"] = t.uses_table;
  doc["uses_stock"] = t.uses_stock;
  doc["uses_booking"] = t.uses_booking;
  doc["why"] = t.why;
  // Starts as an array, so a template without samples, such as etc, answers [] and not null.
  Json lines = Json::array();
  for (const auto& l : t.sample)
    lines.push_back(sample_line(l));
  doc["sample"] = std::move(lines);
  return doc;
}

}  // namespace

Json trades() {
  // trade_get falls back on the last entry, so new templates go before etc. The three flags stand
  // in the order table, stock, booking.
  static const Template kTable[] = {
      {"cafe",
       "카페 · 커피",
       "메뉴",
       true,
       true,
       false,
       "테이블 QR 로 자리에서 주문받습니다.",
       {{"아메리카노", 4000, nullptr},
        {"카페라떼", 4500, nullptr},
        {"오늘의 드립", 6000, nullptr},
        {"치즈케이크", 6500, "stock", 8}}},
      {"restaurant",
       "식당 · 술집",
       "메뉴",
       true,
       true,
       false,
       "테이블마다 QR 을 붙이면 번호를 부르지 않아도 됩니다.",
       {{"김치찌개", 9000, nullptr},
        {"제육볶음", 11000, nullptr},
        {"공기밥", 1000, nullptr},
        {"오늘의 반찬", 3000, "stock", 20}}},
      {"mart",
       "마트 · 편의점",
       "상품",
       false,
       true,
       false,
       "남은 수량이 중요합니다. 다 팔리면 손님 화면에서 바로 「품절」이 됩니다.",
       {{"생수 2L", 1200, "stock", 40}, {"우유 1L", 2900, "stock", 12}, {"라면 5입", 4500, "stock", 25}}},
      {"gym",
       "체육관 · 필라테스",
       "이용권",
       false,
       false,
       true,
       "회원권과 출입 확인이 이미 들어 있습니다. 「내 가게 → 회원」 에서 씁니다.",
       {{"1개월 자유이용", 120000, nullptr},
        {"3개월 자유이용", 330000, nullptr},
        {"10회 수업", 250000, nullptr}}},
      {"salon",
       "미용실 · 네일 · 마사지",
       "시술",
       false,
       false,
       true,
       "시술마다 걸리는 시간이 다릅니다. 손님이 시간을 골라 예약합니다.",
       {{"커트", 20000, "minutes", 30}, {"펌", 90000, "minutes", 120}, {"염색", 80000, "minutes", 90}}},
      {"clinic",
       "병원 · 한의원",
       "진료 항목",
       false,
       false,
       true,
       "접수와 수납만 합니다. 진료 기록은 다루지 않습니다 — 의료법이 따로 있습니다.",
       {{"초진", 15000, "minutes", 20}, {"재진", 10000, "minutes", 10}}},
      {"etc", "그 밖에", "품목", false, true, false, "무엇을 파시든 품목과 값만 있으면 됩니다.", {}},
  };
  Json table = Json::array();
  for (const auto& t : kTable)
    table.push_back(template_json(t));
  return table;
}

Json trade_get(std::string_view id) {
  Json table = trades();
  // Guards back() below, which must not be called on an empty array.
  if (table.empty()) return Json::object();
  for (auto& t : table) {
    if (t["id"].get_ref<const std::string&>() == id) return std::move(t);
  }
  // No id matched, as with Cafe or an empty id: the caller gets etc, not an error.
  return std::move(table.back());
}

void register_commands(lib::Table& table) {
  table.sync("trade_list", {}, [] { return trades(); });
  table.sync("trade_get", {"id"}, [](std::string id) { return trade_get(id); });
}

}  // namespace trade
