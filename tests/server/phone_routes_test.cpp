// The route table as data and the pure steps on a request head: which route a
// path and method reach, the allowed methods, the query decoder (outside
// input: property tests too), the JSON content type and the WebSocket head.
#include "server/phone_routes.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/text.h"

namespace phone_routes_test {
namespace {

using server::RouteGroup;
using server::RouteIndex;
using server::RouteRow;

// The pointers refer to the table's own rows, so they rely on the table's storage outliving the
// call. RouteIndex takes such a list, which lets a test leave rows out before building it.
std::vector<const RouteRow*> all_rows() {
  std::vector<const RouteRow*> rows;
  for (const RouteRow& row : server::phone_route_table())
    rows.push_back(&row);
  return rows;
}

TEST(PhoneRouteTable, holds_the_groups_in_the_order_they_are_added) {
  // Stops the test on a wrong size, because the row checks below index the table up to number 92,
  // which is table[91].
  const auto table = server::phone_route_table();
  ASSERT_EQ(table.size(), 92u);
  std::map<RouteGroup, int> counts;
  for (const RouteRow& row : table)
    ++counts[row.group];
  // The four counts add up to the table: 9 + 51 + 27 + 5 = 92. A row in some further group would
  // therefore break one of these numbers or the size above.
  EXPECT_EQ(counts[RouteGroup::Companion], 9);
  EXPECT_EQ(counts[RouteGroup::Public], 51);
  EXPECT_EQ(counts[RouteGroup::Staff], 27);
  EXPECT_EQ(counts[RouteGroup::Lan], 5);
  // Groups follow each other without mixing.
  for (std::size_t i = 1; i < table.size(); ++i)
    EXPECT_LE(table[i - 1].group, table[i].group) << i;

  struct Row {
    std::size_t number;  // 1-based, as the table counts
    const char* method;
    const char* pattern;
  };
  // The listed numbers include the first and last row of each group: 1 and 9, 10 and 60, 61 and
  // 87, 88 and 92. A route inserted in the middle of the table shifts the later numbers, so the
  // counts and these rows have to be changed together.
  for (const Row& row :
       {Row{1, "GET", "/api/network"}, Row{9, "POST", "/api/chain/send"}, Row{10, "GET", "/"},
        Row{41, "GET", "/{name}"}, Row{55, "GET", "/api/wait"}, Row{56, "POST", "/api/wait"},
        Row{60, "GET", "/api/relay"}, Row{61, "GET", "/admin"}, Row{86, "POST", "/api/scan/sealed"},
        Row{87, "GET", "/move/{code}"}, Row{88, "POST", "/lan/push"}, Row{92, "POST", "/lan/grant"}}) {
    EXPECT_EQ(table[row.number - 1].method, row.method) << row.number;
    EXPECT_EQ(table[row.number - 1].pattern, row.pattern) << row.number;
  }
}

TEST(PhoneRouteTable, no_two_routes_share_a_path_and_method) {
  std::map<std::pair<std::string_view, std::string_view>, int> seen;
  for (const RouteRow& row : server::phone_route_table()) {
    // The key is the pattern text, not the paths it matches. "/{name}" and "/shops" may therefore
    // stand side by side, although both fit the path "/shops".
    const auto key = std::make_pair(row.method, row.pattern);
    EXPECT_EQ(++seen[key], 1) << row.pattern;
  }
  EXPECT_EQ(seen.size(), 92u);
}

TEST(PhoneRouteTable, body_limits_per_group) {
  // The exact byte counts are pinned: 131072 is 128 KiB and 2097152 is 2 MiB, while 210000 is a
  // plain decimal figure.
  EXPECT_EQ(server::group_body_limit(RouteGroup::Companion), 210000u);
  EXPECT_EQ(server::group_body_limit(RouteGroup::Lan), 131072u);
  EXPECT_EQ(server::group_body_limit(RouteGroup::Public), 2097152u);
  EXPECT_EQ(server::group_body_limit(RouteGroup::Staff), 2097152u);
}

// Three outcomes are told apart: no match at all, a match without a row (the path is known but not
// for this method), and a match with a row.
TEST(PhoneRouteMatch, finds_the_route_of_each_path_and_method) {
  const RouteIndex index(all_rows());
  struct Case {
    const char* method;
    const char* path;
    const char* handler;  // "" = path known, method not served; nullptr = no route
    const char* value;
  };
  // HEAD reaches the GET row. A path value may span slashes under "/ipfs/", as in "Qm1/a/b.png",
  // but not under "/move/", where "/move/a/b" matches nothing. "/ipfs" without a trailing slash is
  // a single segment and so falls to "/{name}" with the value "ipfs".
  const std::vector<Case> cases = {
      {"GET", "/api/wait", "server::api_wait_state", ""},
      {"POST", "/api/wait", "server::api_wait_add", ""},
      {"PUT", "/api/wait", "", ""},
      {"HEAD", "/api/wait", "server::api_wait_state", ""},
      {"GET", "/api/shops", "server::api_shops", ""},
      {"GET", "/api/chain/shops", "server::api_shops", ""},
      // A literal path wins over "/{name}".
      {"GET", "/zibo.js", "server::api_zibo_js", ""},
      {"GET", "/shops", "server::shops_page", ""},
      {"GET", "/admin", "server::admin_page", ""},
      {"GET", "/staff", "server::staff_page", ""},
      {"GET", "/scan", "server::scan_page", ""},
      {"GET", "/buy", "server::buy_page", ""},
      {"GET", "/wallet", "server::wallet_page", ""},
      {"GET", "/vezav-face.webp", "server::vezav_face", "vezav-face.webp"},
      {"GET", "/ipfs", "server::vezav_face", "ipfs"},
      {"GET", "/ipfs/Qm1/a/b.png", "server::ipfs_relay", "Qm1/a/b.png"},
      {"GET", "/move/AB12", "server::api_move", "AB12"},
      {"POST", "/move/AB12", "", "AB12"},
      {"GET", "/", "server::customer_page", ""},
      {"POST", "/api/scan/sealed", "server::api_scan_sealed", ""},
      {"GET", "/api/scan/sealed", "", ""},
      // Nothing serves these.
      {"GET", "/ipfs/", nullptr, ""},
      {"GET", "/move/a/b", nullptr, ""},
      {"GET", "/api/shop/", nullptr, ""},
      {"GET", "/a/b", nullptr, ""},
      {"GET", "//", nullptr, ""},
      {"GET", "/api/admin", nullptr, ""},
  };
  for (const Case& c : cases) {
    const auto match = index.match(c.method, c.path);
    // The null check has to come before the handler text is looked at, since the next test
    // dereferences the pointer.
    if (c.handler == nullptr) {
      EXPECT_FALSE(match) << c.method << ' ' << c.path;
      continue;
    }
    ASSERT_TRUE(match) << c.method << ' ' << c.path;
    if (*c.handler == '\0') {
      EXPECT_EQ(match->row, nullptr) << c.method << ' ' << c.path;
    } else {
      // An ASSERT, so that a missing row ends the test here instead of being dereferenced on the
      // next line.
      ASSERT_NE(match->row, nullptr) << c.method << ' ' << c.path;
      EXPECT_EQ(match->row->handler, c.handler) << c.method << ' ' << c.path;
    }
    // The path value is compared even when the method is not served: POST "/move/AB12" has no row
    // but still carries "AB12".
    EXPECT_EQ(match->path_value, c.value) << c.path;
  }
}

TEST(PhoneRouteMatch, names_the_methods_a_path_takes) {
  const RouteIndex index(all_rows());
  // These matches are dereferenced unchecked, which needs paths the table knows. The expected text
  // is in alphabetical order, and HEAD is listed along with GET.
  EXPECT_EQ(index.match("PUT", "/api/wait")->allow, "GET,HEAD,POST");
  EXPECT_EQ(index.match("DELETE", "/api/shop")->allow, "GET,HEAD");
  EXPECT_EQ(index.match("GET", "/api/order")->allow, "POST");
}

TEST(PhoneRouteMatch, lan_routes_exist_only_when_mounted) {
  std::vector<const RouteRow*> without_lan;
  for (const RouteRow* row : all_rows())
    if (row->group != RouteGroup::Lan) without_lan.push_back(row);
  // "/lan/hello" has two segments, so "/{name}" cannot pick it up once the LAN rows are left out.
  EXPECT_FALSE(RouteIndex(without_lan).match("POST", "/lan/hello"));
  // The index is a temporary that is gone after this statement, so the row read below has to point
  // into the table and not into the index.
  const auto mounted = RouteIndex(all_rows()).match("POST", "/lan/hello");
  ASSERT_TRUE(mounted && mounted->row);
  EXPECT_EQ(mounted->row->group, RouteGroup::Lan);
}

TEST(QueryDecoding, decodes_pieces_or_refuses_a_broken_one) {
  using Map = server::QueryMap;
  struct Case {
    const char* query;
    // nullopt means the whole query is refused, which differs from an empty map: "" decodes to a
    // map without entries.
    std::optional<Map> want;
  };
  // Of a repeated name the last value stays, an empty piece between two "&" is skipped, and a
  // piece splits at its first "=", so "a=b=c" gives "b=c". "%FF" and "%C3" are well-formed
  // escapes, but their bytes alone are not UTF-8, so they are refused like a cut-off "%2".
  const std::vector<Case> cases = {
      {"", Map{}},
      {"a=1&b=2", Map{{"a", "1"}, {"b", "2"}}},
      {"q=%EA%B9%80+%ea%b9%80", Map{{"q", "김 김"}}},
      {"a=1&a=2", Map{{"a", "2"}}},
      {"flag&&x=", Map{{"flag", ""}, {"x", ""}}},
      {"a=b=c", Map{{"a", "b=c"}}},
      {"%74=1", Map{{"t", "1"}}},
      {"a=%2", std::nullopt},
      {"a=%zz", std::nullopt},
      {"a=%", std::nullopt},
      {"a=%FF", std::nullopt},
      {"%C3=1", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(server::decode_query(c.query), c.want) << c.query;
}

RC_GTEST_PROP(QueryDecoding, random_bytes_never_crash_and_give_utf8_or_nothing, (const std::string& query)) {
  const auto map = server::decode_query(query);
  // A refusal is a valid result for random bytes; the property is about what an accepted query
  // contains.
  if (!map) return;
  for (const auto& [name, value] : *map) {
    RC_ASSERT(text::utf8_valid(name));
    RC_ASSERT(text::utf8_valid(value));
  }
}

RC_GTEST_PROP(QueryDecoding, an_encoded_map_decodes_back, (const std::map<std::string, std::string>& pairs)) {
  const auto encode = [](const std::string& raw) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: a negative char would index before the digits. For 0xEA the
    // high half is 14 and the low half 10, which gives "%EA".
    for (const unsigned char c : raw) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  std::string query;
  server::QueryMap want;
  for (const auto& [name, value] : pairs) {
    // Invalid UTF-8 cannot come back from the decoder, so such pairs are left out of both the
    // query and the expected map, as are pairs with an empty name.
    if (name.empty() || !text::utf8_valid(name) || !text::utf8_valid(value)) continue;
    // Looks at the query built so far and not at the loop position, because the first pairs may
    // have been skipped.
    if (!query.empty()) query += '&';
    query += encode(name) + "=" + encode(value);
    want[name] = value;
  }
  // If every pair was skipped, the query is empty and has to decode to an empty map, not to a
  // refusal.
  RC_ASSERT(server::decode_query(query) == std::optional(want));
}

TEST(JsonContentType, accepts_json_and_its_suffix_types_only) {
  struct Case {
    std::optional<std::string_view> value;
    bool json;
  };
  // Letter case, parameters after ";" and surrounding spaces do not matter. A "+json" suffix needs
  // something before the plus sign, so "application/+json" fails.
  for (const Case& c : {Case{"application/json", true}, Case{"Application/JSON; charset=utf-8", true},
                        Case{"application/ld+json", true}, Case{" application/json ", true},
                        Case{std::nullopt, false}, Case{"", false}, Case{"text/plain", false},
                        Case{"application/jsonx", false}, Case{"text/json", false},
                        Case{"application/+json", false}, Case{"application/x-www-form-urlencoded", false}})
    EXPECT_EQ(server::json_content_type(c.value), c.json) << c.value.value_or("(none)");
}

TEST(WebSocketHead, tells_an_upgrade_from_a_plain_or_broken_one) {
  using server::Header;
  using server::UpgradeHead;
  const std::vector<Header> good = {{"Connection", "keep-alive, Upgrade"},
                                    {"Upgrade", "websocket"},
                                    {"Sec-WebSocket-Version", "13"},
                                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(server::websocket_upgrade_head(good), UpgradeHead::Valid);
  // Compares names exactly, so callers have to spell a header as it is spelled in the list above.
  const auto without = [&](std::string_view name) {
    std::vector<Header> headers;
    for (const Header& h : good)
      if (h.name != name) headers.push_back(h);
    return headers;
  };
  // Replaces a header by removing it and appending the new one, so the changed header comes last.
  const auto with = [&](std::string_view name, std::string value) {
    auto headers = without(name);
    headers.push_back({std::string(name), std::move(value)});
    return headers;
  };
  // The Connection and Upgrade headers decide whether this is an upgrade at all. Only when both
  // ask for a websocket do a missing or wrong key or version turn the result from NotUpgrade into
  // Bad.
  EXPECT_EQ(server::websocket_upgrade_head({}), UpgradeHead::NotUpgrade);
  EXPECT_EQ(server::websocket_upgrade_head(without("Connection")), UpgradeHead::NotUpgrade);
  EXPECT_EQ(server::websocket_upgrade_head(with("Connection", "keep-alive")), UpgradeHead::NotUpgrade);
  EXPECT_EQ(server::websocket_upgrade_head(with("Upgrade", "h2c")), UpgradeHead::NotUpgrade);
  EXPECT_EQ(server::websocket_upgrade_head(without("Sec-WebSocket-Key")), UpgradeHead::Bad);
  EXPECT_EQ(server::websocket_upgrade_head(with("Sec-WebSocket-Key", "short")), UpgradeHead::Bad);
  EXPECT_EQ(server::websocket_upgrade_head(with("Sec-WebSocket-Version", "8")), UpgradeHead::Bad);
  EXPECT_EQ(server::websocket_upgrade_head(without("Sec-WebSocket-Version")), UpgradeHead::Bad);
}

}  // namespace
}  // namespace phone_routes_test
