/*
 * Checks which paths each kind of phone visitor may use, and the catalogue that describes those
 * visitors. roles::allowed is asked with a role and a path: first for the pairs in a grant table,
 * then for near misses of both that must be refused. The owner is let through everywhere, even on
 * paths that do not exist. The catalogue is compared with its full JSON text, and role_limits is
 * checked as a lookup of one entry by role.
 */
#include "community/roles.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"

namespace {

// Every path the table names, with who besides the owner may use it.
struct PathGrant {
  const char* path;
  bool staff;
  bool scanner;
};

// Staff and scanner overlap without one containing the other: /api/scan/in is for the scanner
// alone, /api/scan/member-info for staff alone, /api/scan/check for both. The test loops over
// these rows, so a new grant is checked only once it has a row here.
constexpr PathGrant kPathGrants[] = {
    {"/staff", true, false},
    {"/scan", false, true},
    {"/zibo.js", true, false},
    {"/api/owner-ask", true, false},
    {"/api/ai-status", true, false},
    {"/api/admin/shop", true, false},
    {"/api/admin/state", true, false},
    {"/api/admin/states", true, false},
    {"/api/admin/orders", true, false},
    {"/api/staff/refund", true, false},
    {"/api/staff/refund/limits", true, false},
    {"/api/scan/in", false, true},
    {"/api/scan/check", true, true},
    {"/api/scan/member", true, true},
    {"/api/scan/member-policy", true, true},
    {"/api/scan/member-info", true, false},
    {"/api/scan/member-memo", true, false},
    {"/api/scan/member-groups", true, false},
    {"/api/scan/member-search", true, false},
};

TEST(PhoneRoles, staff_and_scanner_get_exactly_their_listed_paths_and_the_owner_all) {
  for (const auto& g : kPathGrants) {
    EXPECT_TRUE(roles::allowed("owner", g.path)) << g.path;
    EXPECT_EQ(roles::allowed("staff", g.path), g.staff) << g.path;
    EXPECT_EQ(roles::allowed("scanner", g.path), g.scanner) << g.path;
    EXPECT_FALSE(roles::allowed("customer", g.path)) << g.path;
  }
}

TEST(PhoneRoles, paths_match_byte_for_byte_only) {
  // Each is close to a real path: a slash or a query added, capitals, one letter short. Matching
  // by prefix or ignoring case would let some through. A query therefore has to be cut off before
  // the path is asked about.
  for (const char* path : {"/api/scan/member/", "/api/scan/member?code=1", "/API/scan/member", "/api/scan/membe",
                           "/api/scan/member-", "/api/admin/status", "/api/admin/assets", "/admin", "", "/"}) {
    EXPECT_FALSE(roles::allowed("staff", path)) << path;
    EXPECT_FALSE(roles::allowed("scanner", path)) << path;
  }
  // The owner's routes exist or not: the owner is never refused.
  EXPECT_TRUE(roles::allowed("owner", "/no/such/route"));
  EXPECT_TRUE(roles::allowed("owner", ""));
}

TEST(PhoneRoles, roles_are_recognised_only_in_their_exact_spelling) {
  for (const char* role : {"Owner", "OWNER", "STAFF", "staff ", " scanner", "Scanner", "customer", "", "admin"}) {
    EXPECT_FALSE(roles::allowed(role, "/staff")) << role;
    EXPECT_FALSE(roles::allowed(role, "/scan")) << role;
    EXPECT_FALSE(roles::allowed(role, "/api/scan/check")) << role;
    // The owner is allowed this path, so a refusal shows that "Owner" or "OWNER" is not taken for
    // the owner.
    EXPECT_FALSE(roles::allowed(role, "/no/such/route")) << role;
  }
}

TEST(PhoneRoles, the_catalogue_describes_the_four_kinds_of_visitor_in_order) {
  const Json catalogue = roles::role_catalogue();
  ASSERT_TRUE(catalogue.is_array());
  ASSERT_EQ(catalogue.size(), 4u);
  const Json expected = Json::parse(R"([
    {"id":"owner","name":"사장","can":["주문·메뉴·회원 전부","지갑과 송금","자산 발행·판매","설정"],"cannot":[],
     "where":"사장님 폰. 이 QR만 다른 사람에게 보이지 마세요.","danger":true},
    {"id":"staff","name":"직원","can":["들어온 주문 처리","메뉴 품절 표시","회원 출입 확인","회원 찾기·보기","회원으로 등록","회원 메모·분류"],
     "cannot":["지갑·잔액","송금·환불","자산 발행","설정 변경","회원권 발급"],"where":"직원 폰이나 주방 태블릿.","danger":false},
    {"id":"scanner","name":"검표","can":["티켓·회원권 확인","입장 처리","회원으로 등록"],"cannot":["주문 보기","회원 명단","그 밖의 모든 것"],
     "where":"문 앞 태블릿. 하루 종일 켜 두는 화면입니다.","danger":false},
    {"id":"customer","name":"손님","can":["메뉴 보기","주문·결제","질문"],"cannot":["다른 사람 주문","가게 정보 수정"],
     "where":"카운터에 붙이는 QR. 아무나 찍어도 됩니다.","danger":false}
  ])");
  // dump() compares key order as well as values.
  EXPECT_EQ(catalogue.dump(), expected.dump());
  for (const auto& e : catalogue)
    EXPECT_EQ(testing_support::keys_in_order(e),
              (std::vector<std::string>{"id", "name", "can", "cannot", "where", "danger"}));
}

TEST(PhoneRoles, limits_answer_one_entry_or_an_empty_object) {
  EXPECT_EQ(roles::role_limits("customer")["name"], "손님");
  EXPECT_EQ(roles::role_limits("scanner")["name"], "검표");
  // The owner's list of limits is present but empty, which tells a role without limits from an
  // unknown role, whose whole answer is an empty object.
  EXPECT_TRUE(roles::role_limits("owner")["cannot"].is_array());
  EXPECT_TRUE(roles::role_limits("owner")["cannot"].empty());
  for (const char* role : {"", "admin", "Owner"}) {
    const Json none = roles::role_limits(role);
    EXPECT_TRUE(none.is_object() && none.empty()) << role;
  }
}

}  // namespace
