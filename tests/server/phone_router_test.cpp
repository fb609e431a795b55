// The phone router over in-memory requests: which route answers, the router's
// own refusals (404, 405, 413, 415, 400) after both gates, HEAD, the relay's
// upgrade head, and the plain-request gate in front of every route.
#include "server/phone_router.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "server/phone_http.h"
#include "server/phone_routes.h"
#include "server/plain_member_gate.h"
#include "server/seal_gate.h"
#include "server/server_state.h"
#include "support/testing.h"

namespace phone_router_test {
namespace {

using server::Header;
using server::Request;
using server::Response;

// Three distinct tokens of 64 characters. Tests that need an unknown token use 64 times '9', which
// has the same length but matches none of these.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');
constexpr std::string_view kNotReady = R"({"error":"이 기능은 아직 준비 중입니다.","code":"NOT_READY"})";
constexpr std::string_view kSealText =
    "암호화된 연결이 필요합니다. Sablewick 폰 앱에서 이 컴퓨터의 새 연결 QR을 찍어 주세요. 브라우저에서는 "
    "HTTPS 또는 "
    "이 컴퓨터의 127.0.0.1 주소를 사용하세요.";

// A shared state with live tokens and a small shop.
server::ServerState live_state() {
  // The expiry is the largest 64-bit value, so no clock reading gets past it. A test that needs
  // expired tokens lowers it afterwards, as the last gate test does.
  server::ServerState state;
  **state.owner_token->lock() = kOwner;
  **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
  **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
  **state.shop->lock() = Json{{"name", "카페"}};
  return state;
}

// A request from a phone on the shop network.
Request inside(std::string method, std::string target, std::vector<Header> headers = {},
               std::string body = {}) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  // The Host goes behind the caller's headers, and first_header returns the first match. A test
  // that needs another Host replaces the whole list instead of passing one in.
  request.headers.push_back({"Host", "192.168.0.5:8790"});
  request.body = std::move(body);
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

// Sets the content type that JSON routes demand; without it they answer 415 and the body is not
// judged at all.
Request json_post(std::string target, std::string body) {
  return inside("POST", std::move(target), {{"Content-Type", "application/json"}}, std::move(body));
}

// The placeholder makes an absent header fail a comparison with readable text instead of
// dereferencing an empty optional.
std::string header_of(const Response& response, std::string_view name) {
  const auto value = server::first_header(response.headers, name);
  return value ? std::string(*value) : std::string("(none)");
}

class PhoneRouter : public testing::Test {
 protected:
  // Blocks until the router's answer is complete. The request carries its whole body here, unlike
  // admit(), which decides from the head alone.
  Response run(Request request) { return rt::block(router->run(std::move(request))); }

  // Routes that read the data folder read an empty one.
  testing_support::TempDir data;
  // Member order matters: the folder must exist before its path goes into the environment, and
  // both the variable and the state must be in place before the router is built. Destruction runs
  // the other way, so the folder outlives the guard that names it.
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", data.path().string()};
  server::ServerState state = live_state();
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(PhoneRouter, routes_methods_and_paths_to_their_handlers) {
  struct Case {
    const char* what;
    Request request;
    unsigned status;
    std::string body;  // nullopt-like "*" = not checked
  };
  // 209999 letters and two quotes make 210001 bytes of valid JSON, one over the companion limit of
  // 210000 and far below the 2 MiB of the order route. The same body can thus show both limits.
  const std::string big_json = "\"" + std::string(210001 - 2, 'x') + "\"";
  ASSERT_EQ(big_json.size(), 210001u);
  // An empty body column demands an empty answer, while "*" demands some text without a "code"
  // member. The statuses tell who answered: 422 comes from a route that received the body, 400,
  // 413 and 415 on the order route from the router before it. 2097153 is 2 MiB plus one byte.
  const std::vector<Case> cases = {
      {"GET /api/wait reaches the waiting state", inside("GET", "/api/wait?id=1"), 404,
       R"({"error":"그런 대기 신청이 없어요."})"},
      {"POST /api/wait reaches the waiting add, whose body reader refuses", json_post("/api/wait", "{}"), 422,
       "*"},
      // No node here: the directory cannot list the shops.
      {"GET /api/shops", inside("GET", "/api/shops"), 502, "*"},
      {"GET /api/chain/shops", inside("GET", "/api/chain/shops"), 502, "*"},
      {"GET /api/notices of a shop without an asset", inside("GET", "/api/notices"), 200,
       R"({"notices":[]})"},
      {"POST /api/ask while the shop has no assistant", json_post("/api/ask", R"({"question":"?"})"), 503,
       R"({"error":"이 가게는 자동 응대를 켜지 않았습니다."})"},
      {"unknown path", inside("GET", "/no/such/page"), 404, ""},
      {"unknown api path", inside("POST", "/api/nothing", {}, "x"), 404, ""},
      // Read whole by the order route, which finds no order in a bare string.
      {"order body over the companion limit", json_post("/api/order", big_json), 422, "*"},
      {"the same body to the companion", json_post("/api/chain/send", big_json), 413, "*"},
      {"order body over 2 MiB", json_post("/api/order", std::string(2097153, ' ')), 413, "*"},
      {"JSON route with a form body", inside("POST", "/api/order", {{"content-type", "text/plain"}}, "{}"),
       415, "*"},
      {"JSON route without a content type", inside("POST", "/api/order", {}, "{}"), 415, "*"},
      {"invalid JSON", json_post("/api/order", "{\"menu\":"), 400, "*"},
      {"JSON that is not UTF-8", json_post("/api/order", "\"\xff\""), 400, "*"},
      {"any JSON value reaches the route, which judges its shape", json_post("/api/order", "[1,2]"), 422,
       "*"},
      {"malformed query", inside("GET", "/api/qr?text=%zz"), 400, "*"},
      {"malformed query on a page route", inside("GET", "/buy?o=%e"), 400, "*"},
      {"the shop", inside("GET", "/api/shop"), 200, "*"},
      {"HEAD of the shop", inside("HEAD", "/api/shop"), 200, ""},
      {"HEAD of an unknown path", inside("HEAD", "/no/such"), 404, ""},
      {"a single segment no face has", inside("GET", "/nothing"), 404, ""},
  };
  for (const Case& c : cases) {
    const Response answer = run(c.request);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.body != "*") {
      EXPECT_EQ(answer.body, c.body) << c.what;
    } else {
      // The router's own refusals are short text, never the JSON of a route.
      EXPECT_EQ(answer.body.find("\"code\""), std::string::npos) << c.what;
      EXPECT_FALSE(answer.body.empty()) << c.what;
    }
  }
}

TEST_F(PhoneRouter, a_wrong_method_gets_405_with_the_allowed_ones) {
  // The Allow value is compared as exact text, so order and the missing spaces count. A path with
  // a GET route lists HEAD too, whereas the POST-only order path lists just POST.
  const Response put = run(inside("PUT", "/api/wait"));
  EXPECT_EQ(put.status, 405u);
  EXPECT_EQ(header_of(put, "allow"), "GET,HEAD,POST");
  const Response get = run(inside("GET", "/api/order"));
  EXPECT_EQ(get.status, 405u);
  EXPECT_EQ(header_of(get, "allow"), "POST");
}

TEST_F(PhoneRouter, head_answers_as_get_without_a_body) {
  const Response get = run(inside("GET", "/api/shop"));
  const Response head = run(inside("HEAD", "/api/shop"));
  EXPECT_EQ(head.status, get.status);
  // The sizes must agree before the loop indexes both lists, hence the assertion that stops the
  // test. Comparing by index also pins the order of the headers.
  ASSERT_EQ(head.headers.size(), get.headers.size());
  for (std::size_t i = 0; i < get.headers.size(); ++i) {
    EXPECT_EQ(head.headers[i].name, get.headers[i].name);
    EXPECT_EQ(head.headers[i].value, get.headers[i].value);
  }
  // Without this check an empty GET answer would let the HEAD comparison pass while proving
  // nothing.
  EXPECT_FALSE(get.body.empty());
  EXPECT_TRUE(head.body.empty());
}

TEST_F(PhoneRouter, unknown_paths_meet_both_gates_before_the_404) {
  // The inner gate refuses a role token header on any path, served or not.
  const Response token = run(inside("GET", "/no/such/page", {{"x-zulto-token", std::string(64, '9')}}));
  // A 401 instead of 404 for a path that does not exist shows that the gate ran before the route
  // lookup was answered.
  EXPECT_EQ(token.status, 401u);
  EXPECT_EQ(Json::parse(token.body), Json({{"error", kSealText}, {"code", "BAD_TOKEN"}}));

  // From outside with remote administration off, the outer gate answers.
  Request outside = inside("GET", "/api/nothing");
  // Replaces the list that inside() filled, so that its shop-network Host is gone. The expected
  // body differs from the inner gate's seal text, which shows which of the two gates refused.
  outside.headers = {{"Host", "shop.example.com"}};
  outside.peer = server::Peer{"203.0.113.7", 40000};
  const Response refused = run(outside);
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, R"({"error":"권한 없음","code":"REMOTE_OFF"})");
}

TEST_F(PhoneRouter, only_the_tolerant_route_takes_a_malformed_query) {
  // Staff paths refuse plain requests, so these are marked as having come through the seal. The
  // staff token then passes the inner gate, and no peer address is set; what remains to be seen is
  // the handling of the query.
  const auto sealed = [](std::string target) {
    Request request;
    request.method = "GET";
    request.target = std::move(target);
    request.headers = {{"x-zulto-token", kStaff}, {"host", "192.168.0.5:8790"}};
    request.sealed_inner = true;
    request.outer_outside = false;
    return request;
  };
  // The search itself hears of the malformed query and words it; the card's
  // route is refused by the router before it runs.
  const Response search = run(sealed("/api/scan/member-search?q=%zz"));
  EXPECT_EQ(search.status, 400u);
  EXPECT_EQ(search.body, R"({"error":"검색 조건을 확인해 주세요.","code":"QUERY_INVALID"})");
  const Response card = run(sealed("/api/scan/member-info?q=%zz"));
  EXPECT_EQ(card.status, 400u);
  EXPECT_EQ(card.body, "Invalid query string");
  // This query decodes cleanly to UTF-8 text, so the router hands it on. The 400 now comes from
  // the route itself, which finds no member number in it.
  const Response no_code = run(sealed("/api/scan/member-info?q=%EA%B9%80"));
  EXPECT_EQ(no_code.status, 400u);
  EXPECT_EQ(no_code.body, R"({"error":"회원 번호를 확인해 주세요.","code":"CODE_INVALID"})");
}

// The rows whose subsystem has not landed yet, by their place in the table
// (counted from 1) and path; none now. The issue that binds one takes it off
// this list.
const std::map<std::size_t, std::string_view> kNotLandedRows = {};

// A row the router does not reach answers "not ready" however whole its
// subsystem is; a route that reached it unseen would stay listed here.
TEST_F(PhoneRouter, every_route_row_is_bound_but_those_not_landed_yet) {
  const auto table = server::phone_route_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const server::RouteRow& row = table[i];
    // The list counts rows from 1 and the table from 0. Inserting a row into the table shifts the
    // numbers behind it, which the pattern check below catches for listed rows.
    const std::size_t number = i + 1;
    SCOPED_TRACE(std::to_string(number) + " " + std::string(row.method) + " " + std::string(row.pattern));
    const auto listed = kNotLandedRows.find(number);
    // A row missing from the list must have a handler and needs nothing more. With the list empty,
    // each row ends here; the checks below apply once a row is listed.
    if (listed == kNotLandedRows.end()) {
      EXPECT_TRUE(server::route_bound(row)) << "no handler";
      continue;
    }
    EXPECT_EQ(row.pattern, listed->second) << "the list names another row";
    EXPECT_FALSE(server::route_bound(row)) << "bound now: take it off the list";
    // LAN rows are not mounted while their slot is unarmed, and a plain
    // request to a staff or owner path meets the seal gate first.
    const std::string path(row.pattern);
    if (row.group == server::RouteGroup::Lan || server::protected_path(path)) continue;
    // A JSON row needs the content type and a body that parses, or the router would answer 415 or
    // 400 before the expected 503 could appear.
    const Response answer =
        run(row.body == server::RouteBody::Json ? json_post(path, "{}") : inside(std::string(row.method), path));
    EXPECT_EQ(answer.status, 503u);
    EXPECT_EQ(answer.body, kNotReady);
  }
}

TEST_F(PhoneRouter, lan_routes_are_absent_while_the_slot_is_unarmed) {
  // Content type and body are well formed, so the 404 can only mean that the path is not mounted.
  Request hello = inside("POST", "/lan/hello", {{"content-type", "application/json"}}, "{}");
  EXPECT_EQ(run(hello).status, 404u);
}

TEST_F(PhoneRouter, admit_decides_the_body_limit_from_the_head) {
  struct Case {
    const char* what;
    Request head;
    std::optional<std::size_t> limit;  // none: answered at once
    unsigned status;
  };
  // Either a limit or a refusal status is expected; the 0 beside a limit is not compared. Limits
  // are inclusive: a declared 210000 is admitted and 210001 gets 413. Without a declared length
  // the route's own limit is handed back for use while the body is read. Lengths that cannot be
  // parsed or that contradict each other give 400.
  const std::vector<Case> cases = {
      {"companion", inside("POST", "/api/chain/send", {{"content-type", "application/json"}}), 210000, 0},
      {"public", inside("POST", "/api/order", {{"content-type", "application/json"}}), 2097152, 0},
      {"staff", inside("POST", "/api/scan/sealed"), 2097152, 0},
      {"declared over the companion limit",
       inside("POST", "/api/chain/send",
              {{"content-type", "application/json"}, {"Content-Length", "210001"}}),
       std::nullopt, 413},
      {"declared at the companion limit",
       inside("POST", "/api/chain/send",
              {{"content-type", "application/json"}, {"Content-Length", "210000"}}),
       210000, 0},
      {"declared over 2 MiB", inside("POST", "/api/scan/sealed", {{"Content-Length", "2097153"}}),
       std::nullopt, 413},
      {"a broken length", inside("POST", "/api/scan/sealed", {{"Content-Length", "12a"}}), std::nullopt, 400},
      {"two different lengths",
       inside("POST", "/api/scan/sealed", {{"Content-Length", "1"}, {"content-length", "2"}}), std::nullopt,
       400},
      {"wrong content type, before the body is read",
       inside("POST", "/api/order", {{"content-type", "text/html"}}), std::nullopt, 415},
      {"malformed query", inside("GET", "/api/offer?id=%"), std::nullopt, 400},
  };
  // A copy per case, because admit() may write to the request it is given, as the publish test
  // shows, and the table is const.
  for (Case c : cases) {
    const auto admitted = router->admit(c.head);
    if (c.limit) {
      // Stops the test on the wrong alternative, since std::get would otherwise throw and hide
      // which case failed.
      ASSERT_TRUE(std::holds_alternative<server::Admitted>(admitted)) << c.what;
      EXPECT_EQ(std::get<server::Admitted>(admitted).body_limit, *c.limit) << c.what;
      EXPECT_FALSE(std::get<server::Admitted>(admitted).websocket) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<Response>(admitted)) << c.what;
      EXPECT_EQ(std::get<Response>(admitted).status, c.status) << c.what;
    }
  }
}

TEST_F(PhoneRouter, the_relay_takes_only_a_websocket_upgrade) {
  // The headers of a complete WebSocket opening handshake. The version must stay at index 2,
  // because the bad-version case below changes it by position.
  const std::vector<Header> upgrade = {{"Connection", "Upgrade"},
                                       {"Upgrade", "websocket"},
                                       {"Sec-WebSocket-Version", "13"},
                                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  Request head = inside("GET", "/api/relay", upgrade);
  const auto admitted = router->admit(head);
  // Admission only marks the request as a WebSocket; the takeover itself needs the connection,
  // which admit() does not have.
  ASSERT_TRUE(std::holds_alternative<server::Admitted>(admitted));
  EXPECT_TRUE(std::get<server::Admitted>(admitted).websocket);

  // A whole request cannot be taken over: run() answers 426.
  const Response whole = run(inside("GET", "/api/relay", upgrade));
  EXPECT_EQ(whole.status, 426u);
  EXPECT_EQ(header_of(whole, "upgrade"), "websocket");

  // Without the upgrade headers the answer is the same 426, and its Upgrade header names the
  // protocol to switch to.
  const Response plain = run(inside("GET", "/api/relay"));
  EXPECT_EQ(plain.status, 426u);
  EXPECT_EQ(header_of(plain, "upgrade"), "websocket");

  // 13 is the version of the WebSocket standard. A handshake with another one is refused from the
  // head with 400, not with the 426 that a missing upgrade gets.
  auto bad_version = upgrade;
  bad_version[2].value = "8";
  Request bad = inside("GET", "/api/relay", bad_version);
  const auto refused = router->admit(bad);
  ASSERT_TRUE(std::holds_alternative<Response>(refused));
  EXPECT_EQ(std::get<Response>(refused).status, 400u);

  // The method is judged before the handshake: complete upgrade headers on a POST still give 405.
  EXPECT_EQ(run(inside("POST", "/api/relay", upgrade)).status, 405u);
}

TEST_F(PhoneRouter, admit_marks_the_desk_views_own_publish) {
  // Peer, Host and Origin all name the loopback address, and Host and Origin share one port. The
  // mark is read from the request after the call, so admit() has to set it on the caller's object
  // and not on a copy.
  Request publish;
  publish.method = "POST";
  publish.target = "/api/nostr/publish";
  publish.headers = {{"Host", "127.0.0.1:8790"}, {"Origin", "http://127.0.0.1:8790"}};
  publish.peer = server::Peer{"127.0.0.1", 50000};
  const auto admitted = router->admit(publish);
  ASSERT_TRUE(std::holds_alternative<server::Admitted>(admitted));
  EXPECT_TRUE(publish.local_wallet_publish);
}

// Bodies and queries are outside input: whatever bytes arrive, the router
// answers its own 400 or hands a decoded value on, and never fails.
RC_GTEST_PROP(PhoneRouterInput, any_json_body_is_refused_with_400_or_handed_on, (const std::string& body)) {
  // Static, so one router serves all generated bodies instead of being built again for each. What
  // earlier bodies leave behind in its state is therefore present for later ones.
  static const auto router = server::build_phone_router(live_state());
  const Response answer = rt::block(router->run(json_post("/api/order", body)));
  // With exceptions off, the parser returns a discarded value for bad input. The assertion works
  // both ways: a body such as "[1,2]" must not get the plain 400, and one such as "{" must get it
  // with exactly that text.
  const bool json = !Json::parse(body, nullptr, false).is_discarded();
  // The order route answers what it is handed; only the router's own
  // refusal is the plain 400 below.
  RC_ASSERT((answer.status == 400u && answer.body == "Invalid JSON body") == !json);
}

RC_GTEST_PROP(PhoneRouterInput, any_query_is_refused_with_400_or_handed_on, (const std::string& query)) {
  static const auto router = server::build_phone_router(live_state());
  // The loop below turns each 't' into 'u' and each control byte, space, '#' or byte from 0x7f up
  // into '%'. The last rule also makes broken escapes frequent: a space followed by "zz" becomes
  // "%zz", which must be refused.
  std::string target = "/api/offer?";
  // Bytes a request target cannot carry are left to the HTTP reader, and a
  // piece named "t" is the plain gate's to refuse.
  for (const char c : query)
    target += c == 't' ? 'u' : (c > ' ' && c < 0x7f && c != '#') ? c : '%';
  const Response answer = rt::block(router->run(inside("GET", target)));
  // Handed on, the offer route answers that no such offer is sold.
  RC_ASSERT(answer.status == 404u || answer.status == 400u);
  // "/api/offer?" is 11 characters long, so substr(11) is the bare query. The decoder serves as
  // the yardstick: a query it accepts must reach the route and give 404, and one it rejects must
  // give 400.
  RC_ASSERT((answer.status == 404u) == server::decode_query(target.substr(11)).has_value());
}

// The plain-request gate on its own, with the clock given.
class PlainGate : public testing::Test {
 protected:
  // The result of one gate call: a missing status means the request may go on, and marked tells
  // whether the gate took it for the desk's own publish.
  struct Outcome {
    std::optional<unsigned> status;  // none: passed
    std::string code;
    bool marked = false;
  };

  // Takes the request by value, so a mark the gate sets lands on this copy and is reported from
  // it, leaving the table's request unchanged. Each refusal is also checked for its shape: JSON
  // with exactly two members, the common text and a code.
  Outcome gate(Request request) {
    const auto refused = server::plain_member_gate(state, request, kNow);
    if (!refused) return {std::nullopt, "", request.local_wallet_publish};
    const Json body = Json::parse(refused->body);
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body.value("error", ""), kSealText);
    EXPECT_EQ(server::first_header(refused->headers, "content-type").value_or(""), "application/json");
    return {refused->status, body.value("code", ""), false};
  }

  // First the number of counted refusals, second the clock value of the latest one; both start at
  // 0.
  std::pair<std::uint64_t, std::int64_t> counter() { return **state.plain_requests->lock(); }

  // The one plain request allowed onto a path that otherwise needs the seal: a POST from loopback
  // whose Host and Origin name the same loopback address.
  static Request desk_publish(std::string target) {
    Request request;
    request.method = "POST";
    request.target = std::move(target);
    request.headers = {{"Host", "127.0.0.1:8790"}, {"Origin", "http://127.0.0.1:8790"}};
    request.peer = server::Peer{"127.0.0.1", 50000};
    return request;
  }

  // The gate gets its clock as an argument, so the stored time can be compared exactly.
  static constexpr std::int64_t kNow = 1700000000;
  server::ServerState state = live_state();
};

TEST_F(PlainGate, decides_by_path_token_signals_and_seal) {
  struct Case {
    const char* what;
    Request request;
    std::optional<unsigned> status;
    const char* code;
    bool marked;
  };
  // The owner token on an owner path would be refused in a plain request; sealed_inner is what
  // lets it through. Peer is cleared, so the gate must cope without an address.
  Request sealed = inside("POST", "/api/admin/publish", {{"x-zulto-token", kOwner}});
  sealed.sealed_inner = true;
  sealed.peer.reset();
  sealed.outer_outside = false;
  Request absolute = inside("GET", "http://192.168.0.5:8790/api/admin/status");
  // Differs from the desk's publish in the method alone, which is enough to lose the exception and
  // get 401.
  Request desk_get = desk_publish("/api/nostr/publish");
  desk_get.method = "GET";
  // A piece named t in the query gives 403 even on public routes and beats the desk's exception.
  // It is matched as written, so a bare "t" counts and "%74" does not. A token header counts by
  // its presence: an empty one still closes the sealed door. Prefixes include their slash, so
  // "/api/admin" passes while "/api/scan/" is refused.
  const std::vector<Case> cases = {
      {"the desk's own publish", desk_publish("/api/nostr/publish"), std::nullopt, "", true},
      {"the same with t", desk_publish("/api/nostr/publish?t=1"), 403, "SEAL_REQUIRED", false},
      {"the same as GET", desk_get, 401, "BAD_TOKEN", false},
      {"a phone's publish", inside("POST", "/api/nostr/publish"), 401, "BAD_TOKEN", false},
      {"customer route", inside("GET", "/api/shop"), std::nullopt, "", false},
      {"sealed door without signals", inside("POST", "/api/scan/sealed"), std::nullopt, "", false},
      {"sealed door with a token header", inside("POST", "/api/scan/sealed", {{"x-zulto-token", ""}}), 401,
       "BAD_TOKEN", false},
      {"scan root", inside("GET", "/api/scan/"), 401, "BAD_TOKEN", false},
      {"admin without its slash", inside("GET", "/api/admin"), std::nullopt, "", false},
      {"staff path", inside("GET", "/api/staff/refund/limits"), 401, "BAD_TOKEN", false},
      {"owner ask", inside("POST", "/api/owner-ask"), 401, "BAD_TOKEN", false},
      {"keep photo", inside("POST", "/api/keepphoto"), 401, "BAD_TOKEN", false},
      {"a bare t as the last piece", inside("GET", "/api/shop?a=1&t"), 403, "SEAL_REQUIRED", false},
      {"an encoded t", inside("GET", "/api/shop?%74=1"), std::nullopt, "", false},
      {"unknown token", inside("GET", "/api/shop", {{"x-zulto-token", std::string(64, '9')}}), 401,
       "BAD_TOKEN", false},
      {"sealed inner request", sealed, std::nullopt, "", false},
      {"an absolute target names its path", absolute, 401, "BAD_TOKEN", false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = gate(c.request);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.code, c.code) << c.what;
    EXPECT_EQ(outcome.marked, c.marked) << c.what;
  }
  // The sealed request held a live token but passed, and no refused one carried a live token, so
  // neither count nor time has moved.
  EXPECT_EQ(counter(), std::make_pair(std::uint64_t{0}, std::int64_t{0}));
}

TEST_F(PlainGate, counts_only_refusals_that_carried_a_live_role_token) {
  struct Case {
    const char* what;
    Request request;
    unsigned status;
    const char* code;
    std::uint64_t count_after;
  };
  // The cases share one state, so the counts add up and their order matters: 1, 1, 1, 2. A live
  // token in t does not count, because only the header is looked at for this. The last case counts
  // through its header although its t is "x", and the header name is found despite its different
  // case.
  const std::vector<Case> cases = {
      {"live staff token on a public route", inside("GET", "/api/shop", {{"x-zulto-token", kStaff}}), 403,
       "SEAL_REQUIRED", 1},
      {"unknown token", inside("GET", "/api/shop", {{"x-zulto-token", std::string(64, '9')}}), 401,
       "BAD_TOKEN", 1},
      {"t without a header", inside("GET", "/api/admin/status?t=" + kOwner), 403, "SEAL_REQUIRED", 1},
      {"t with a live owner header", inside("GET", "/api/admin/status?t=x", {{"X-Zulto-Token", kOwner}}), 403,
       "SEAL_REQUIRED", 2},
  };
  for (const Case& c : cases) {
    const Outcome outcome = gate(c.request);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.code, c.code) << c.what;
    EXPECT_EQ(counter().first, c.count_after) << c.what;
  }
  // The time stored is the clock value passed to the gate, not the machine's own.
  EXPECT_EQ(counter().second, kNow);

  // Once the tokens have expired, the same token is no longer counted.
  **state.tokens_expire_at->lock() = 1;
  // Expiry at 1 lies far before kNow, so the staff token is treated like an unknown one: 401 where
  // the first case gave 403, and the count stays at 2.
  const Outcome expired = gate(inside("GET", "/api/shop", {{"x-zulto-token", kStaff}}));
  EXPECT_EQ(expired.status, 401u);
  EXPECT_EQ(counter().first, 2u);
}

}  // namespace
}  // namespace phone_router_test
