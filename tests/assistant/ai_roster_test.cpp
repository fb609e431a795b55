#include "assistant/ai_roster.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "common/text.h"

namespace {

Json row(std::string recipient, std::string course = "", std::string note = "") {
  return Json{{"recipient", recipient}, {"course", course}, {"grade", ""}, {"date", ""},
              {"number", ""},           {"note", note}};
}

Json clean(const Json& reply) {
  auto out = ai::sanitize_roster(reply);
  EXPECT_TRUE(out.has_value()) << reply.dump();
  return out.value_or(Json());
}

std::u32string code_points(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string utf8(std::u32string_view cps) {
  std::string out;
  for (const char32_t c : cps)
    text::append_utf8(out, c);
  return out;
}

TEST(RosterCleanUp, an_empty_roster_gives_the_three_members_empty) {
  EXPECT_EQ(clean(Json::parse(R"({"rows": []})")).dump(), R"({"rows":[],"unsure":[],"why":""})");
}

TEST(RosterCleanUp, a_reply_without_a_rows_array_gives_nothing) {
  for (const char* reply : {R"({})", R"({"rows": {}})", R"({"rows": "a"})", R"([{"rows": []}])", R"("rows")",
                            R"(null)", R"({"Rows": []})"})
    EXPECT_FALSE(ai::sanitize_roster(Json::parse(reply))) << reply;
}

TEST(RosterCleanUp, every_row_carries_the_six_cells_in_order_and_nothing_else) {
  const Json out = clean(Json::parse(
      R"({"rows": [{"note": "n", "extra": "x", "recipient": "김하나", "number": 7}], "why": 5, "more": 1})"));
  EXPECT_EQ(out.dump(),
            R"({"rows":[{"recipient":"김하나","course":"","grade":"","date":"","number":"7","note":"n"}],)"
            R"("unsure":[],"why":"5"})");
}

TEST(RosterCleanUp, cells_of_other_kinds_are_empty_and_numbers_are_their_text) {
  const struct {
    const char* value;
    const char* cell;
  } cases[] = {
      {"12", "12"}, {"-3", "-3"},  {"2.5", "2.5"},  {"null", ""},
      {"true", ""}, {"false", ""}, {"[\"a\"]", ""}, {"{\"a\": 1}", ""},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.value);
    EXPECT_EQ(ai::roster_cell(&value, 120), c.cell) << c.value;
  }
  EXPECT_EQ(ai::roster_cell(nullptr, 120), "");
}

TEST(RosterCleanUp, rows_with_six_empty_cells_are_dropped_and_unsure_follows_the_kept_rows) {
  // Row A, an empty object, six nulls, six blanks, row B: B is the second kept row.
  const Json reply = {{"rows", Json::array({row("A"), Json::object(),
                                            Json{{"recipient", nullptr},
                                                 {"course", nullptr},
                                                 {"grade", nullptr},
                                                 {"date", nullptr},
                                                 {"number", nullptr},
                                                 {"note", nullptr}},
                                            row(" \t", "\u200b"), row("B")})},
                      {"unsure", {1, 2, 3, 4}}};
  const Json out = clean(reply);
  ASSERT_EQ(out["rows"].size(), 2u);
  EXPECT_EQ(out["rows"][0]["recipient"], "A");
  EXPECT_EQ(out["rows"][1]["recipient"], "B");
  EXPECT_EQ(out["unsure"], Json::array({1}));
}

TEST(RosterCleanUp, elements_that_are_not_objects_are_skipped_but_keep_their_place) {
  const Json reply = {{"rows", Json::array({"A", row("B"), 5, nullptr, row("C")})}, {"unsure", {0, 4, 1}}};
  const Json out = clean(reply);
  ASSERT_EQ(out["rows"].size(), 2u);
  EXPECT_EQ(out["rows"][1]["recipient"], "C");
  EXPECT_EQ(out["unsure"], Json::array({0, 1}));
}

TEST(RosterCleanUp, unsure_keeps_only_whole_indexes_of_kept_rows_sorted_once) {
  const Json reply = {{"rows", Json::array({row("a"), row("b"), row("c"), row("d")})},
                      {"unsure", Json::parse(R"([3, 1, 3, -1, 2.5, "2", 99, null, true])")}};
  EXPECT_EQ(clean(reply)["unsure"], Json::array({1, 3}));
  for (const char* unsure : {R"("1")", R"({"0": 1})", R"(null)"}) {
    Json r = reply;
    r["unsure"] = Json::parse(unsure);
    EXPECT_EQ(clean(r)["unsure"], Json::array()) << unsure;
  }
}

TEST(RosterCleanUp, at_most_500_rows_are_kept_and_unsure_beyond_them_disappears) {
  Json rows = Json::array();
  for (int i = 0; i < 700; ++i)
    rows.push_back(i == 3 ? Json::object() : row("r" + std::to_string(i)));
  const Json out = clean(Json{{"rows", rows}, {"unsure", {650, 499, 500, 2}}});
  ASSERT_EQ(out["rows"].size(), 500u);
  EXPECT_EQ(out["rows"].back()["recipient"], "r500");
  // Model row 499 is kept row 498 (row 3 was empty); 500 is kept row 499.
  EXPECT_EQ(out["unsure"], Json::array({2, 498, 499}));
}

TEST(RosterCleanUp, a_cell_loses_invisible_characters_and_is_cut_to_its_limit) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"김\u200b하\u200e나\u200f", "김하나"},
      {"\u202a\u202b\u202c\u202d\u202eab\u2066\u2067\u2068\u2069c\ufeff", "abc"},
      {"이\n름", "이 름"},
      {"a\tb\vc\fd\re\xC2\x85"
       "f",
       "a b c d e f"},
      {std::string("a\0b", 3) + "\x01\x1f\x7f\xC2\x80\xC2\x84\xC2\x86\xC2\x9f" + "c", "abc"},
      {"  \u3000양 쪽\u00a0 \n", "양 쪽"},
      {"\u00a0\u200b\u00a0", ""},
  };
  for (const auto& c : cases) {
    const Json value = c.in;
    EXPECT_EQ(ai::roster_cell(&value, 120), c.out) << c.in;
  }
  const std::string long_name(130, 'x');
  EXPECT_EQ(ai::roster_cell(nullptr, 120), "");
  const Json long_value = long_name;
  EXPECT_EQ(ai::roster_cell(&long_value, 120), std::string(120, 'x'));
  // Characters, not bytes: 130 Hangul syllables keep 120 of them.
  std::string hangul;
  for (int i = 0; i < 130; ++i)
    hangul += "가";
  const Json hangul_value = hangul;
  EXPECT_EQ(code_points(ai::roster_cell(&hangul_value, 120)).size(), 120u);
  // The end is trimmed again after the cut.
  const Json spaced = std::string(119, 'y') + " z";
  EXPECT_EQ(ai::roster_cell(&spaced, 120), std::string(119, 'y'));
}

TEST(RosterCleanUp, why_is_cleaned_to_200_characters_and_empty_when_missing) {
  EXPECT_EQ(clean(Json{{"rows", Json::array()}})["why"], "");
  const Json out = clean(Json{{"rows", Json::array()}, {"why", std::string(250, 'w') + "\n"}});
  EXPECT_EQ(out["why"], std::string(200, 'w'));
}

// ---------------------------------------------------------------------------
// Whatever a model answers, the page gets a bounded, clean table.

const std::u32string kAlphabet =
    U"aZ7 \t\n\r\v\f\x85\x01\x1f\x7f\x80\x9f"
    U"\u00a0\u3000\u200b\u200e\u200f\u202a\u202e\u2066\u2069\ufeff\u200d가나〃é😀" +
    std::u32string(1, U'\0');

rc::Gen<std::string> messy_text() {
  return rc::gen::map(
      rc::gen::container<std::vector<std::size_t>>(rc::gen::inRange<std::size_t>(0, kAlphabet.size())),
      [](const std::vector<std::size_t>& picks) {
        std::u32string s;
        for (const auto p : picks)
          s.push_back(kAlphabet[p]);
        return utf8(s);
      });
}

rc::Gen<Json> cell_value() {
  return rc::gen::oneOf(rc::gen::map(messy_text(), [](std::string s) { return Json(std::move(s)); }),
                        rc::gen::map(rc::gen::arbitrary<int>(), [](int i) { return Json(i); }),
                        rc::gen::just(Json(nullptr)), rc::gen::just(Json(true)),
                        rc::gen::just(Json::array({1})), rc::gen::just(Json::object()));
}

rc::Gen<Json> row_value() {
  return rc::gen::oneOf(rc::gen::map(rc::gen::container<std::vector<Json>>(6, cell_value()),
                                     [](const std::vector<Json>& cells) {
                                       Json r = Json::object();
                                       for (std::size_t i = 0; i < cells.size(); ++i)
                                         r[std::string(ai::kRosterFields[i])] = cells[i];
                                       return r;
                                     }),
                        rc::gen::just(Json::object()), rc::gen::just(Json("row")), rc::gen::just(Json(3)));
}

rc::Gen<Json> reply_value() {
  return rc::gen::map(
      rc::gen::tuple(rc::gen::container<std::vector<Json>>(row_value()),
                     rc::gen::container<std::vector<int>>(rc::gen::inRange(-3, 40)), messy_text()),
      [](const std::tuple<std::vector<Json>, std::vector<int>, std::string>& t) {
        Json r = Json::object();
        r["rows"] = std::get<0>(t);
        r["unsure"] = std::get<1>(t);
        r["why"] = std::get<2>(t);
        return r;
      });
}

bool clean_cell(const std::string& cell, std::size_t limit) {
  const std::u32string cps = code_points(cell);
  if (cps.size() > limit) return false;
  if (!cps.empty() && (text::is_white_space(cps.front()) || text::is_white_space(cps.back()))) return false;
  for (const char32_t c : cps) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200B || c == 0x200E || c == 0x200F ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
      return false;
  }
  return true;
}

RC_GTEST_PROP(RosterCleanUpProperty, the_result_is_a_bounded_clean_table, ()) {
  const Json reply = *reply_value();
  const auto out = ai::sanitize_roster(reply);
  RC_ASSERT(out.has_value());
  RC_ASSERT(out->size() == 3u);
  RC_ASSERT(out->begin().key() == "rows");
  RC_ASSERT(std::next(out->begin()).key() == "unsure");
  RC_ASSERT((*out)["rows"].size() <= ai::kRosterMaxRows);
  for (const Json& r : (*out)["rows"]) {
    RC_ASSERT(r.size() == 6u);
    bool any = false;
    std::size_t i = 0;
    for (auto it = r.begin(); it != r.end(); ++it, ++i) {
      RC_ASSERT(it.key() == ai::kRosterFields[i]);
      RC_ASSERT(it->is_string());
      RC_ASSERT(clean_cell(it->get<std::string>(), ai::kRosterCellChars));
      any = any || !it->get<std::string>().empty();
    }
    RC_ASSERT(any);
  }
  const Json& unsure = (*out)["unsure"];
  for (std::size_t i = 0; i < unsure.size(); ++i) {
    RC_ASSERT(unsure[i].get<std::size_t>() < (*out)["rows"].size());
    if (i > 0) RC_ASSERT(unsure[i - 1].get<std::size_t>() < unsure[i].get<std::size_t>());
  }
  RC_ASSERT(clean_cell((*out)["why"].get<std::string>(), ai::kRosterWhyChars));
}

RC_GTEST_PROP(RosterCleanUpProperty, unsure_points_at_the_same_rows_as_the_reply_did, ()) {
  const Json reply = *reply_value();
  const Json out = *ai::sanitize_roster(reply);
  // A flagged model row that was kept is still flagged, under its cleaned cells.
  std::vector<std::string> flagged;
  for (const Json& u : out["unsure"])
    flagged.push_back(out["rows"][u.get<std::size_t>()].dump());
  std::vector<std::string> expected;
  std::size_t kept = 0;
  std::vector<bool> seen(reply["rows"].size(), false);
  for (const Json& u : reply["unsure"]) {
    const int i = u.get<int>();
    if (i >= 0 && static_cast<std::size_t>(i) < seen.size()) seen[static_cast<std::size_t>(i)] = true;
  }
  for (std::size_t i = 0; i < reply["rows"].size() && kept < ai::kRosterMaxRows; ++i) {
    const Json one = *ai::sanitize_roster(Json{{"rows", Json::array({reply["rows"][i]})}});
    if (one["rows"].empty()) continue;
    ++kept;
    if (seen[i]) expected.push_back(one["rows"][0].dump());
  }
  RC_ASSERT(flagged == expected);
}

RC_GTEST_PROP(RosterCleanUpProperty, cleaning_a_cleaned_roster_changes_nothing, ()) {
  const Json once = *ai::sanitize_roster(*reply_value());
  RC_ASSERT(ai::sanitize_roster(once)->dump() == once.dump());
}

}  // namespace
