/*
 * Builds the fixed list of issuance kinds as JSON and serves it through one command. asset_kinds()
 * calls kind() for the fields the whole list shares, and passes four of the results through
 * templated(), which adds the owner token and the preset values. The array keeps the order of the
 * push_back calls, label templates first and general kinds after them. No state is held: each call
 * builds a new array, so a caller may change its copy freely.
 */
#include "assets/asset_kinds.h"

#include <initializer_list>
#include <string_view>

#include "common/json.h"
#include "shell/lib.h"

namespace issue2 {
namespace {

// One worked example of a kind. The views point at literals in asset_kinds(), and kind() copies
// their text into the JSON. The member is `case_` because `case` is a C++ keyword; the JSON key is
// plain "case".
struct Example {
  std::string_view case_;
  std::string_view name;
  std::string_view why;
};

// Both lists are copied in the order given, and an empty one would still appear as an empty array,
// not as a missing key. `form` is display text, not a pattern to parse: "reissue" puts a Korean
// phrase there instead of a name shape.
Json kind(std::string_view id, std::string_view name, double burn, std::string_view form,
          std::string_view one_line, std::initializer_list<std::string_view> when,
          std::initializer_list<Example> examples, std::string_view not_for) {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["burn"] = burn;
  out["form"] = form;
  out["one_line"] = one_line;
  out["when"] = Json::array();
  for (const auto w : when)
    out["when"].push_back(w);
  out["examples"] = Json::array();
  for (const auto& e : examples) {
    Json ex = Json::object();
    ex["case"] = e.case_;
    ex["name"] = e.name;
    ex["why"] = e.why;
    out["examples"].push_back(std::move(ex));
  }
  out["not_for"] = not_for;
  return out;
}

// A label template: issued under the label's sub-asset, open only to the
// wallet holding that sub-asset's owner token.
Json templated(Json base, std::string_view label, std::string_view issue_kind, int qty) {
  const std::string owner = std::string(label) + "!";
  // A unique name hangs off its parent with "#", another kind with "/": "ZULTO/GAME" as "unique"
  // gives "ZULTO/GAME#", "ZULTO/SONG" as "sub" gives "ZULTO/SONG/".
  const std::string prefix = std::string(label) + (issue_kind == "unique" ? "#" : "/");
  // Kinds that do not pass through here have neither "needs_owner" nor "preset", so a reader has
  // to test for the keys.
  base["needs_owner"] = owner;
  Json preset = Json::object();
  preset["kind"] = issue_kind;
  preset["name_prefix"] = prefix;
  preset["qty"] = qty;
  // Units are an asset's decimal places, so 0 means whole copies only. With reissuable off as
  // well, the quantity issued is final.
  preset["units"] = 0;
  preset["reissuable"] = false;
  preset["cover_required"] = true;
  base["preset"] = std::move(preset);
  return base;
}

}  // namespace

Json asset_kinds() {
  Json out = Json::array();
  // The 19-letter limit in the help text follows from the prefix: "ZULTO/SONG/" takes 11 of the 30
  // characters and leaves 19. A label of another length would make that sentence wrong.
  out.push_back(templated(
      kind("song", "노래", 100.0, "ZULTO/SONG/제목", "한 곡을 한정판으로 냅니다. 산 사람이 팬이 됩니다.",
           {"곡을 한정 수량으로 팔 때", "산 사람에게 나중에 소식을 보내고 싶을 때"},
           {{"낱곡", "ZULTO/SONG/MOONHARBOR", "달빛항구 100장. 산 사람 지갑이 소식 채널을 자동 구독합니다"},
            {"제목", "제목은 로마자 19자까지", "한글은 자산 이름에 못 씁니다. 전체 30자가 한계입니다"}},
           "아직 안 만든 곡. 표지를 안 붙이면 영원히 못 붙입니다."),
      "ZULTO/SONG", "sub", 100));
  out.push_back(
      templated(kind("game_item", "게임 아이템", 5.0, "ZULTO/GAME#이름",
                     "모스데일에서 쓰는 물건 한 점. 세상에 하나뿐입니다.",
                     {"게임 안에서 쓰는 물건을 팔 때", "번호 하나하나가 값어치가 되는 물건"},
                     {{"장식", "ZULTO/GAME#LAMP001", "별빛 책상 장식 1번. 산 사람의 방에 놓입니다"},
                      {"번호", "#LAMP002 · #LAMP003", "같은 물건도 번호가 다르면 다른 물건입니다"}},
                     "여럿이 똑같이 가진 물건. 그런 건 아무도 안 삽니다. 수량 있는 하위 자산으로 내세요."),
                "ZULTO/GAME", "unique", 1));
  out.push_back(templated(
      kind("book", "책", 100.0, "ZULTO/BOOK/제목", "한 권을 한정판으로. 산 사람이 독자가 됩니다.",
           {"책을 한정 수량으로 팔 때"},
           {{"책", "ZULTO/BOOK/PILATES1", "표지와 본문을 붙여서 냅니다"},
            {"제목", "제목은 로마자 19자까지", "한글은 자산 이름에 못 씁니다. 전체 30자가 한계입니다"}},
           "아직 안 쓴 책. 표지를 안 붙이면 영원히 못 붙입니다."),
      "ZULTO/BOOK", "sub", 100));
  out.push_back(templated(kind("ticket", "티켓", 100.0, "ZULTO/TICKET/날짜",
                               "공연·행사 입장권. 좌석 수만큼 냅니다.", {"행사 입장권을 미리 팔 때"},
                               {{"공연", "ZULTO/TICKET/20261024", "그날 입장권. 수량이 곧 좌석 수입니다"},
                                {"확인", "입구에서 지갑을 봅니다", "가진 사람만 들어옵니다"}},
                               "좌석마다 번호가 다 다른 공연. 그건 고유 자산 여러 개로 냅니다."),
                          "ZULTO/TICKET", "sub", 100));
  // Burn figures are repeated in the prose here and in later entries (500, 5, 1,000 and 1,500
  // RVN), so a changed number has to be changed in the help texts too.
  out.push_back(kind("root", "루트 자산", 500.0, "ZULTO", "새 이름 하나. 이 아래로 모든 것이 갈라집니다.",
                     {"가게·브랜드 이름을 공개 장부에 잡을 때", "앞으로 하위·고유를 만들 계획이 있을 때"},
                     {{"체육관", "ZULTOGYM", "회원권·수업권이 전부 이 아래로 들어갑니다"},
                      {"카페", "GANGNAMCAFE", "쿠폰·굿즈를 하위로 붙입니다"},
                      {"음악", "ZULTO", "앨범마다 하위 자산을 냅니다"}},
                     "한 번 쓰고 말 것. 500 RVN은 이름값이지 물건값이 아닙니다."));
  out.push_back(kind("sub", "하위 자산", 100.0, "ZULTO/MUSIC",
                     "내 루트 아래 갈래. 루트를 가진 사람만 만듭니다.",
                     {"상품 갈래·지점·앨범을 나눠 둘 때", "이름이 계속 늘어날 때"},
                     {{"체육관", "ZULTOGYM/PT", "PT 수업권을 회원권과 따로 셉니다"},
                      {"카페", "GANGNAMCAFE/COFFEE10", "커피 10잔 쿠폰"},
                      {"음악", "ZULTO/ALBUM1", "앨범 한 장"}},
                     "세상에 하나뿐인 물건. 5 RVN인 고유 자산이 훨씬 쌉니다."));
  out.push_back(kind("unique", "고유 자산", 5.0, "ZULTO#001", "세상에 한 장뿐. 수량이 언제나 1입니다.",
                     {"사람마다·물건마다 다른 것", "번호가 붙어야 하는 것"},
                     {{"체육관", "ZULTOGYM/M#A7K2", "회원 한 명의 번호, 17원꼴"},
                      {"공연", "ZULTO/SHOW#B12", "좌석 하나의 입장권"},
                      {"작가", "ART/PIECE#0007", "그림 한 점"}},
                     "10회권처럼 수량이 있는 것. 고유 자산은 늘 1입니다."));
  out.push_back(
      kind("reissue", "더 찍기 (재발행)", 100.0, "이미 있는 자산", "다 팔렸을 때 다음 배치를 만듭니다.",
           {"재고가 바닥났을 때", "처음 낼 때 「재발행 가능」을 켜 둔 자산"},
           {{"음악", "ZULTO/ALBUM1", "50장 팔린 뒤 50장 더"}, {"카페", "CAFE/COUPON", "바닥난 쿠폰 채우기"}},
           "재발행 불가로 낸 자산. 그건 영원히 다시 못 찍습니다."));
  out.push_back(kind(
      "bulk", "고유 여러 개", 5.0, "ROOT#a, ROOT#b …", "고유 자산을 한 트랜잭션에 여러 개.",
      {"회원번호·좌석·일련번호를 한꺼번에 만들 때"},
      {{"체육관", "회원번호 50개", "하나씩 내면 수수료를 50번 냅니다"}, {"공연", "좌석 A1~A30", "한 번에"}},
      "이름 60개 넘게. 트랜잭션이 너무 커지면 통째로 거절됩니다."));
  out.push_back(kind("qualifier", "자격 증명", 1000.0, "#KYC",
                     "주소에 붙이는 도장. 이것만으로는 아무 일도 안 합니다.",
                     {"제한 자산을 낼 계획이 있을 때만", "신원이 확인된 사람을 공개 장부에 표시해야 할 때"},
                     {{"규제 지분", "#KYC", "본인 확인을 마친 주소에만 붙입니다"},
                      {"지역 한정", "#KR", "이 나라에 사는 사람만 살 수 있게 할 때"}},
                     "회원 관리. 회원권은 5 RVN인 고유 자산이면 되고, 자격 증명은 1,000 RVN입니다."));
  // The burn covers this asset alone. With a new qualifier beside it, the two figures in this list
  // add up to 1,500 + 1,000 = 2,500 RVN.
  out.push_back(
      kind("restricted", "제한 자산", 1500.0, "$SHARES",
           "자격 있는 주소만 가질 수 있습니다. 공개 장부가 막습니다.",
           {"법적으로 보유자를 가려야 할 때 (지분·증권형)", "아무나 되팔면 안 되는 것"},
           {{"회사 지분", "$ZULTOSHARE", "#KYC 있는 주소만 보유. 앱이 아니라 합의 규칙이 강제합니다"},
            {"회원 전용", "$MEMBERONLY", "회원 자격이 없으면 받을 수조차 없습니다"}},
           "일반 상품·쿠폰. 1,500 RVN이고, 자격 증명(1,000)도 따로 있어야 하며, 손님이 자격을 못 받으면 "
           "아예 못 삽니다."));
  return out;
}

void register_kinds_commands(lib::Table& table) {
  // The array converts to a successful Result; this command has no failure path of its own.
  table.sync("asset_kinds", {}, []() -> Result<Json> { return asset_kinds(); });
}

}  // namespace issue2
