// The asset kinds table: its rows against the documented tables, the shape of
// each kind, the number forms and the command.
#include "assets/asset_kinds.h"

#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace asset_kinds_test {
namespace {

using testing_support::keys_in_order;
using Keys = std::vector<std::string>;

// Characters, not bytes: the documented lengths count Korean syllables as one.
long chars(const std::string& s) {
  // Counts every byte except UTF-8 continuation bytes, whose top two bits are 10 and which
  // therefore give 0x80 under the mask 0xc0. A Hangul syllable takes three bytes but only its lead
  // byte counts, so "책" gives 1 and "book" gives 4.
  long n = 0;
  for (const char c : s)
    n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

// Scans the table in order and returns a copy of the first kind with this id. A function that
// returns a value cannot use ASSERT_*, so an unknown id is recorded as a failure and the caller
// goes on with an empty object.
Json kind_of(const Json& kinds, const std::string& id) {
  for (const auto& k : kinds)
    if (k["id"] == id) return k;
  ADD_FAILURE() << "no kind " << id;
  return Json::object();
}

TEST(AssetKinds, lists_the_eleven_kinds_in_order_with_name_burn_and_form) {
  const Json kinds = issue2::asset_kinds();
  struct Row {
    const char* id;
    const char* name;
    const char* burn;  // as written in the JSON text
    const char* form;
  };
  // Row order is part of the check, since each row is compared with the kind at the same index.
  // Moving a kind in the table breaks this list even when its contents stay the same.
  const Row rows[] = {
      {"song", "노래", "100.0", "ZULTO/SONG/제목"},
      {"game_item", "게임 아이템", "5.0", "ZULTO/GAME#이름"},
      {"book", "책", "100.0", "ZULTO/BOOK/제목"},
      {"ticket", "티켓", "100.0", "ZULTO/TICKET/날짜"},
      {"root", "루트 자산", "500.0", "ZULTO"},
      {"sub", "하위 자산", "100.0", "ZULTO/MUSIC"},
      {"unique", "고유 자산", "5.0", "ZULTO#001"},
      {"reissue", "더 찍기 (재발행)", "100.0", "이미 있는 자산"},
      {"bulk", "고유 여러 개", "5.0", "ROOT#a, ROOT#b …"},
      {"qualifier", "자격 증명", "1000.0", "#KYC"},
      {"restricted", "제한 자산", "1500.0", "$SHARES"},
  };
  // Fatal on purpose of the loop below, which indexes kinds by the number of rows and must not run
  // past a shorter table.
  ASSERT_EQ(kinds.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(kinds[i]["id"], rows[i].id);
    EXPECT_EQ(kinds[i]["name"], rows[i].name) << rows[i].id;
    // The dumped text tells 100.0 from 100, which a numeric comparison would treat as equal. A
    // burn stored as an integer fails here.
    EXPECT_EQ(kinds[i]["burn"].dump(), rows[i].burn) << rows[i].id;
    EXPECT_EQ(kinds[i]["form"], rows[i].form) << rows[i].id;
  }
  EXPECT_EQ(issue2::asset_kinds().dump(), kinds.dump()) << "every call answers the same text";
}

TEST(AssetKinds, only_the_four_templates_carry_an_owner_and_a_preset) {
  const Json kinds = issue2::asset_kinds();
  const Keys base{"id", "name", "burn", "form", "one_line", "when", "examples", "not_for"};
  // The templated kinds have the base keys in the same order, with the two extra keys after them.
  // keys_in_order compares order as well as presence, so a key added in the middle fails too.
  Keys templated = base;
  templated.insert(templated.end(), {"needs_owner", "preset"});
  struct Preset {
    const char* owner;
    const char* kind;
    const char* prefix;
    int qty;
  };
  const std::map<std::string, Preset> presets{
      {"song", {"ZULTO/SONG!", "sub", "ZULTO/SONG/", 100}},
      {"game_item", {"ZULTO/GAME!", "unique", "ZULTO/GAME#", 1}},
      {"book", {"ZULTO/BOOK!", "sub", "ZULTO/BOOK/", 100}},
      {"ticket", {"ZULTO/TICKET!", "sub", "ZULTO/TICKET/", 100}},
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& k = kinds[i];
    const std::string id = k["id"];
    const auto p = presets.find(id);
    // Ties the template ids to their position: song at index 0 must be in the map and root at
    // index 4 must not. Together the rounds prove that the first four kinds are the templates and
    // no later one is.
    EXPECT_EQ(p != presets.end(), i < 4) << id;
    // A kind without a preset must have exactly the base keys, so a stray needs_owner or preset
    // fails here. The continue keeps p from being dereferenced when it is the end iterator.
    if (p == presets.end()) {
      EXPECT_EQ(keys_in_order(k), base) << id;
      continue;
    }
    EXPECT_EQ(keys_in_order(k), templated) << id;
    EXPECT_EQ(k["needs_owner"], p->second.owner);
    const Json& preset = k["preset"];
    EXPECT_EQ(keys_in_order(preset),
              (Keys{"kind", "name_prefix", "qty", "units", "reissuable", "cover_required"}));
    EXPECT_EQ(preset["kind"], p->second.kind) << id;
    EXPECT_EQ(preset["name_prefix"], p->second.prefix) << id;
    // Quantity and units are compared as text, so they must be JSON integers: "100" passes and
    // "100.0" does not.
    EXPECT_EQ(preset["qty"].dump(), std::to_string(p->second.qty)) << id;
    EXPECT_EQ(preset["units"].dump(), "0") << id;
    EXPECT_EQ(preset["reissuable"], false) << id;
    EXPECT_EQ(preset["cover_required"], true) << id;
  }
}

TEST(AssetKinds, one_line_and_examples_match_the_table) {
  const Json kinds = issue2::asset_kinds();
  struct Row {
    const char* id;
    const char* one_line;
    std::vector<std::pair<const char*, const char*>> examples;
  };
  const Row rows[] = {
      {"song",
       "한 곡을 한정판으로 냅니다. 산 사람이 팬이 됩니다.",
       {{"낱곡", "ZULTO/SONG/MOONHARBOR"}, {"제목", "제목은 로마자 19자까지"}}},
      {"game_item",
       "모스데일에서 쓰는 물건 한 점. 세상에 하나뿐입니다.",
       {{"장식", "ZULTO/GAME#LAMP001"}, {"번호", "#LAMP002 · #LAMP003"}}},
      {"book",
       "한 권을 한정판으로. 산 사람이 독자가 됩니다.",
       {{"책", "ZULTO/BOOK/PILATES1"}, {"제목", "제목은 로마자 19자까지"}}},
      {"ticket",
       "공연·행사 입장권. 좌석 수만큼 냅니다.",
       {{"공연", "ZULTO/TICKET/20261024"}, {"확인", "입구에서 지갑을 봅니다"}}},
      {"root",
       "새 이름 하나. 이 아래로 모든 것이 갈라집니다.",
       {{"체육관", "ZULTOGYM"}, {"카페", "GANGNAMCAFE"}, {"음악", "ZULTO"}}},
      {"sub",
       "내 루트 아래 갈래. 루트를 가진 사람만 만듭니다.",
       {{"체육관", "ZULTOGYM/PT"}, {"카페", "GANGNAMCAFE/COFFEE10"}, {"음악", "ZULTO/ALBUM1"}}},
      {"unique",
       "세상에 한 장뿐. 수량이 언제나 1입니다.",
       {{"체육관", "ZULTOGYM/M#A7K2"}, {"공연", "ZULTO/SHOW#B12"}, {"작가", "ART/PIECE#0007"}}},
      {"reissue", "다 팔렸을 때 다음 배치를 만듭니다.", {{"음악", "ZULTO/ALBUM1"}, {"카페", "CAFE/COUPON"}}},
      {"bulk", "고유 자산을 한 트랜잭션에 여러 개.", {{"체육관", "회원번호 50개"}, {"공연", "좌석 A1~A30"}}},
      {"qualifier",
       "주소에 붙이는 도장. 이것만으로는 아무 일도 안 합니다.",
       {{"규제 지분", "#KYC"}, {"지역 한정", "#KR"}}},
      {"restricted",
       "자격 있는 주소만 가질 수 있습니다. 공개 장부가 막습니다.",
       {{"회사 지분", "$ZULTOSHARE"}, {"회원 전용", "$MEMBERONLY"}}},
  };
  // Kinds are looked up by id, so the order of these rows is free. The order of the examples
  // inside a row is not, because they are compared by index.
  for (const auto& row : rows) {
    const Json k = kind_of(kinds, row.id);
    EXPECT_EQ(k["one_line"], row.one_line) << row.id;
    ASSERT_EQ(k["examples"].size(), row.examples.size()) << row.id;
    for (std::size_t i = 0; i < row.examples.size(); ++i) {
      const auto& e = k["examples"][i];
      // Pins the three keys of an example but leaves the text of "why" alone, which the help text
      // tests below read.
      EXPECT_EQ(keys_in_order(e), (Keys{"case", "name", "why"})) << row.id;
      EXPECT_EQ(e["case"], row.examples[i].first) << row.id;
      EXPECT_EQ(e["name"], row.examples[i].second) << row.id;
    }
  }
}

TEST(AssetKinds, the_three_help_texts_given_in_full) {
  const Json kinds = issue2::asset_kinds();
  struct Help {
    const char* id;
    Keys when;
    Keys whys;
    const char* not_for;
  };
  // The entries in whys line up with the kind's examples by position: the first reason belongs to
  // the first example, and so on.
  const Help helps[] = {
      {"song",
       {"곡을 한정 수량으로 팔 때", "산 사람에게 나중에 소식을 보내고 싶을 때"},
       {"달빛항구 100장. 산 사람 지갑이 소식 채널을 자동 구독합니다",
        "한글은 자산 이름에 못 씁니다. 전체 30자가 한계입니다"},
       "아직 안 만든 곡. 표지를 안 붙이면 영원히 못 붙입니다."},
      {"root",
       {"가게·브랜드 이름을 공개 장부에 잡을 때", "앞으로 하위·고유를 만들 계획이 있을 때"},
       {"회원권·수업권이 전부 이 아래로 들어갑니다", "쿠폰·굿즈를 하위로 붙입니다",
        "앨범마다 하위 자산을 냅니다"},
       "한 번 쓰고 말 것. 500 RVN은 이름값이지 물건값이 아닙니다."},
      {"restricted",
       {"법적으로 보유자를 가려야 할 때 (지분·증권형)", "아무나 되팔면 안 되는 것"},
       {"#KYC 있는 주소만 보유. 앱이 아니라 합의 규칙이 강제합니다",
        "회원 자격이 없으면 받을 수조차 없습니다"},
       "일반 상품·쿠폰. 1,500 RVN이고, 자격 증명(1,000)도 따로 있어야 하며, 손님이 자격을 못 받으면 아예 못 "
       "삽니다."},
  };
  for (const auto& h : helps) {
    const Json k = kind_of(kinds, h.id);
    // Turning the list into a JSON array makes one comparison cover the number of entries, their
    // order and their text.
    EXPECT_EQ(k["when"], Json(h.when)) << h.id;
    // Gathers the reasons of all the examples first, so a missing or extra example shows up as a
    // difference between the two lists.
    Keys whys;
    for (const auto& e : k["examples"])
      whys.push_back(e["why"]);
    EXPECT_EQ(whys, h.whys) << h.id;
    EXPECT_EQ(k["not_for"], h.not_for) << h.id;
  }
}

// The other eight kinds' help texts are free wording of the documented
// length (in characters) and facts; each stays within a few characters of it.
TEST(AssetKinds, the_other_help_texts_have_about_the_documented_lengths) {
  const Json kinds = issue2::asset_kinds();
  struct Lengths {
    const char* id;
    std::vector<long> when;
    std::vector<long> whys;
    long not_for;
  };
  // The numbers are character counts in the order of the texts. For sub, {18, 9, 6} means three
  // examples whose reasons have about 18, 9 and 6 characters.
  const Lengths table[] = {
      {"game_item", {16, 18}, {25, 23}, 49}, {"book", {14}, {14, 31}, 31},
      {"ticket", {14}, {21, 12}, 37},        {"sub", {19, 12}, {18, 9, 6}, 34},
      {"unique", {14, 12}, {17, 10, 6}, 31}, {"reissue", {10, 23}, {13, 10}, 32},
      {"bulk", {23}, {20, 4}, 33},           {"qualifier", {19, 28}, {19, 22}, 50},
  };
  // The tolerance includes both ends: a documented length of 49 accepts 45 to 53 characters.
  // Counting bytes instead would make Korean text look about three times as long and fail.
  const auto near = [](const std::string& s, long length) { return std::labs(chars(s) - length) <= 4; };
  for (const auto& row : table) {
    const Json k = kind_of(kinds, row.id);
    // The sizes must agree before the loop, because row.when sets how far k["when"] is indexed.
    // The same holds for the examples below.
    ASSERT_EQ(k["when"].size(), row.when.size()) << row.id;
    for (std::size_t i = 0; i < row.when.size(); ++i)
      EXPECT_TRUE(near(k["when"][i], row.when[i])) << row.id << ": " << k["when"][i];
    ASSERT_EQ(k["examples"].size(), row.whys.size()) << row.id;
    for (std::size_t i = 0; i < row.whys.size(); ++i)
      EXPECT_TRUE(near(k["examples"][i]["why"], row.whys[i])) << row.id << ": " << k["examples"][i]["why"];
    EXPECT_TRUE(near(k["not_for"], row.not_for)) << row.id << ": " << k["not_for"];
  }
  // Book's second reason is song's, word for word.
  EXPECT_EQ(kind_of(kinds, "book")["examples"][1]["why"], kind_of(kinds, "song")["examples"][1]["why"]);
  // The wording of this entry is free apart from this phrase, which it has to contain somewhere.
  EXPECT_NE(kind_of(kinds, "reissue")["when"][1].get<std::string>().find("재발행 가능"), std::string::npos);
}

TEST(AssetKinds, the_command_answers_the_table_and_ignores_arguments) {
  lib::Table table;
  issue2::register_kinds_commands(table);
  // The second set of arguments names an existing kind, so a command that filtered by "kind" would
  // answer only root and differ from the full table.
  for (const Json& args : {Json::object(), Json{{"kind", "root"}, {"x", 1}}}) {
    const auto answer = testing_support::command(table, "asset_kinds", args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), issue2::asset_kinds().dump());
  }
}

}  // namespace
}  // namespace asset_kinds_test
