/*
 * Decides by exact lookup in fixed tables which paths a role may use, and separately builds the
 * Korean descriptions of the roles. allowed reads the two path tables and nothing else, so editing
 * the catalogue changes no permission, and a new permission does not show up in the catalogue by
 * itself. Nothing is kept between calls.
 */
#include "community/roles.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "common/json.h"
#include "shell/lib.h"

namespace roles {

namespace {
namespace roles_detail {

// The size must match the list. One too large would leave an empty entry at the end, and an empty
// path would then be allowed. Three of the scan paths also stand in kScannerPaths, so a renamed
// route may need changing in both.
constexpr std::array<std::string_view, 17> kStaffPaths = {
    "/staff",
    "/zibo.js",
    "/api/owner-ask",
    "/api/ai-status",
    "/api/admin/shop",
    "/api/admin/state",
    "/api/admin/states",
    "/api/admin/orders",
    "/api/staff/refund",
    "/api/staff/refund/limits",
    "/api/scan/check",
    "/api/scan/member",
    "/api/scan/member-policy",
    "/api/scan/member-info",
    "/api/scan/member-memo",
    "/api/scan/member-groups",
    "/api/scan/member-search",
};

constexpr std::array<std::string_view, 5> kScannerPaths = {
    "/scan", "/api/scan/in", "/api/scan/check", "/api/scan/member", "/api/scan/member-policy",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& paths, std::string_view path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

Json texts(std::initializer_list<const char*> items) {
  Json out = Json::array();
  for (const char* item : items) out.push_back(item);
  return out;
}

Json entry(const char* id, const char* name, Json can, Json cannot, const char* where, bool danger) {
  Json e = Json::object();
  e["id"] = id;
  e["name"] = name;
  e["can"] = std::move(can);
  e["cannot"] = std::move(cannot);
  e["where"] = where;
  e["danger"] = danger;
  return e;
}

}  // namespace roles_detail
}  // namespace

// The owner is answered before the path is looked at. A role without a table, "customer" included,
// falls through to false.
bool allowed(std::string_view role, std::string_view path) {
  if (role == "owner") return true;
  if (role == "staff") return roles_detail::listed(roles_detail::kStaffPaths, path);
  if (role == "scanner") return roles_detail::listed(roles_detail::kScannerPaths, path);
  return false;
}

Json role_catalogue() {
  using roles_detail::entry;
  using roles_detail::texts;
  Json out = Json::array();
  out.push_back(entry("owner", "사장", texts({"주문·메뉴·회원 전부", "지갑과 송금", "자산 발행·판매", "설정"}),
                      Json::array(), "사장님 폰. 이 QR만 다른 사람에게 보이지 마세요.", true));
  out.push_back(entry("staff", "직원",
                      texts({"들어온 주문 처리", "메뉴 품절 표시", "회원 출입 확인", "회원 찾기·보기",
                             "회원으로 등록", "회원 메모·분류"}),
                      texts({"지갑·잔액", "송금·환불", "자산 발행", "설정 변경", "회원권 발급"}),
                      "직원 폰이나 주방 태블릿.", false));
  out.push_back(entry("scanner", "검표", texts({"티켓·회원권 확인", "입장 처리", "회원으로 등록"}),
                      texts({"주문 보기", "회원 명단", "그 밖의 모든 것"}),
                      "문 앞 태블릿. 하루 종일 켜 두는 화면입니다.", false));
  out.push_back(entry("customer", "손님", texts({"메뉴 보기", "주문·결제", "질문"}),
                      texts({"다른 사람 주문", "가게 정보 수정"}),
                      "카운터에 붙이는 QR. 아무나 찍어도 됩니다.", false));
  return out;
}

// The catalogue is built afresh and lives only for the loop, so the match is returned as a copy.
// "scanner" gives the third entry, while "Scanner" matches none and gives {}.
Json role_limits(std::string_view role) {
  for (const auto& e : role_catalogue()) {
    const auto id = e.find("id");
    if (id != e.end() && id->is_string() && id->get_ref<const std::string&>() == role) return e;
  }
  return Json::object();
}

void register_commands(lib::Table& table) {
  table.sync("role_catalogue", {}, [] { return role_catalogue(); });
  table.sync("role_limits", {"role"}, [](std::string role) { return role_limits(role); });
}

}  // namespace roles
