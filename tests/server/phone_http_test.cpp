/*
 * Checks the HTTP helpers that need no router: header lookup, splitting a target into path and
 * query, and the response builders. Fixed tables pin the exact results, and a property then feeds
 * generated targets to the same two splitting functions.
 */
#include "server/phone_http.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

namespace {

using server::Header;

TEST(PhoneHttpHeaders, names_match_without_regard_to_case_and_the_first_value_wins) {
  // "Host" and "HOST" are one name to the lookup, so the first value "a" is returned while the
  // count is 2.
  const std::vector<Header> headers{{"Host", "a"}, {"x-ZULTO-token", "t"}, {"HOST", "b"}};
  EXPECT_EQ(server::first_header(headers, "host"), "a");
  EXPECT_EQ(server::first_header(headers, "X-Zulto-Token"), "t");
  EXPECT_EQ(server::first_header(headers, "origin"), std::nullopt);
  EXPECT_EQ(server::header_count(headers, "host"), 2U);
  EXPECT_EQ(server::header_count(headers, "via"), 0U);
  // A name that only differs past ASCII letters is another name.
  EXPECT_EQ(server::first_header(headers, "hos"), std::nullopt);
}

TEST(PhoneHttpTargets, path_and_query_are_split_at_the_first_question_mark) {
  struct Case {
    std::string_view target;
    std::string_view path;
    std::optional<std::string_view> query;
  };
  // No question mark gives no query, while "/api/qr?" gives an empty one. An empty path becomes
  // "/", and for an absolute target the scheme and host are dropped before the split.
  const Case cases[] = {
      {"/", "/", std::nullopt},
      {"", "/", std::nullopt},
      {"?t=1", "/", "t=1"},
      {"/api/order-state?addr=R1&x=2", "/api/order-state", "addr=R1&x=2"},
      {"/api/qr?", "/api/qr", ""},
      {"/a?b?c", "/a", "b?c"},
      {"/ipfs/Qm/x.png", "/ipfs/Qm/x.png", std::nullopt},
      // Absolute form: the router serves the path, so the gates must judge it too.
      {"http://127.0.0.1:8790/admin?x=1", "/admin", "x=1"},
      {"https://shop.example", "/", std::nullopt},
      {"http://shop.example?q", "/", "q"},
      // Not a scheme: the "://" sits inside the path or query.
      {"/x?u=http://a/b", "/x", "u=http://a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::request_path(c.target), c.path) << c.target;
    EXPECT_EQ(server::request_query(c.target), c.query) << c.target;
  }
}

TEST(PhoneHttpAnswers, builders_set_status_type_and_body) {
  const auto text = server::text_response(403, "이 주소는 가게 안에서만 열립니다.");
  EXPECT_EQ(text.status, 403U);
  EXPECT_EQ(server::first_header(text.headers, "content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.body, "이 주소는 가게 안에서만 열립니다.");

  const auto json = server::json_response(401, R"({"a":1})");
  EXPECT_EQ(json.status, 401U);
  EXPECT_EQ(server::first_header(json.headers, "content-type"), "application/json");
  EXPECT_EQ(json.body, R"({"a":1})");

  // An empty answer carries no content type either, since the header list must be empty.
  const auto empty = server::empty_response(404);
  EXPECT_EQ(empty.status, 404U);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_TRUE(empty.headers.empty());
}

RC_GTEST_PROP(PhoneHttpTargets, any_target_gives_a_path_that_is_a_piece_of_it, (const std::string& target)) {
  const auto path = server::request_path(target);
  RC_ASSERT(!path.empty());
  RC_ASSERT(path.find('?') == std::string_view::npos);
  // "/" is exempt because it may be supplied rather than found: the target "?t=1" contains no
  // slash.
  RC_ASSERT(path == "/" || target.find(path) != std::string::npos);
  if (const auto query = server::request_query(target)) {
    RC_ASSERT(target.find('?') != std::string::npos);
    // The query runs to the end of the target, later question marks included: "/a?b?c" gives
    // "b?c".
    RC_ASSERT(target.ends_with(*query));
  }
}

}  // namespace
