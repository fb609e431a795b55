// The door and member routes of the shop's phones over the phone server's
// real socket: plain requests stopped by the plain-request gate, and the same
// requests sealed as the phone seals them (tests/oracle/seal.mjs), opened by
// the sealed route and run through the one router. The ticket store, the
// member book, the policy and the group catalogue are files in a temporary
// data folder; the routes' clock is fixed at 2026-05-28 20:26:40 UTC.
#include "server/member_routes.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "common/text.h"
#include "community/pass.h"
#include "community/ticket.h"
#include "phone_client.h"
#include "server/order_routes.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "serving.h"
#include "shop/shopseal.h"
#include "support/file_calls.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace member_routes_test {
namespace {

namespace fs = std::filesystem;
using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The desk's secret key as hex. The fixture writes it to the seal key file and reads the public
// half back through shopseal, so the sealer and the server work with one key pair.
const std::string kDeskSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');
// Well formed like the others but given to no role, so it must end in BAD_TOKEN.
const std::string kNobody = std::string(64, 'f');
// The one visit in kTickets, 1779999940, lies 60 seconds before this moment, so it counts as a
// visit of today.
constexpr std::int64_t kNow = 1'780'000'000;  // 2026-05-28 20:26:40 UTC

// One ticket per state: usable, past its dates, not yet begun, used once today, and promoted to a
// member. Dates are whole numbers of the form year, month, day. Tests reach into this array by
// position, so the order matters. The first ticket carries the buyer's name, which registration
// has to remove.
constexpr const char* kTickets = R"({"tickets": [
  {"code": "K7M2QX9A", "item": "한달권", "from": 20260501, "until": 20260531, "visits": [], "name": "손님",
   "order": "Ra", "issued": 1},
  {"code": "OLD22222", "item": "하루권", "from": 20260101, "until": 20260101, "visits": [], "order": "Rb",
   "issued": 2},
  {"code": "SOON3333", "item": "다음달권", "from": 20260601, "until": 20260630, "visits": [], "order": "Rc",
   "issued": 3},
  {"code": "USED4444", "item": "한달권", "from": 20260501, "until": 20260531, "visits": [1779999940],
   "order": "Rd", "issued": 4},
  {"code": "PROMO555", "item": "한달권", "from": 20260501, "until": 20260630, "visits": [], "promoted": true,
   "order": "Re", "issued": 5}]})";

// PROMO555 is the pass of the promoted ticket above, KIM2 has expired and GONE is redacted. The
// `updated` values decide the order of search results, and GONE has the highest, so it would come
// first if a search let it through. Tests also index this array: position 1 is GYM/M#GM7C.
constexpr const char* kPasses = R"({"passes": [
  {"asset": "PROMO555", "name": "박민수", "phone": "5678", "kind": "period", "expires": 20260630, "updated": 300},
  {"asset": "GYM/M#GM7C", "name": "김하늘", "phone": "1234", "kind": "punch", "visits_total": 10,
   "visits_used": 3, "expires": 20261231, "updated": 200, "groups": ["PT"], "memos": []},
  {"asset": "GYM/M#KIM2", "name": "김민지", "phone": "9999", "kind": "period", "expires": 20260101,
   "updated": 100},
  {"asset": "GYM/M#GONE", "name": "", "redacted": true, "kind": "period", "expires": 20250101, "updated": 400}]})";

// One request a phone sends inside an envelope.
struct Ask {
  std::string token;
  std::string method;
  std::string path;  // with its query
  // Null stands for a GET without a body. Inside an envelope it travels as JSON null; the role
  // test turns it into empty text for the router.
  Json body = nullptr;
};

// What came back, opened as the phone opens it.
struct Got {
  unsigned status = 0;
  Json body;
};

// Requests go out in three ways: exchange() sends plain HTTP over the socket, sealed() wraps
// requests in envelopes and uses exchange(), and inner() skips both socket and envelope and calls
// the router. What the routes stored is then read back from the files in `home`.
class MemberRoutes : public testing::Test {
 protected:
  MemberRoutes() {
    // The router member already exists at this point, and tests rewrite these files while the
    // server runs. Both work because the routes' answers follow the files as they are at each
    // request.
    write_file(home.path() / "shop-seal-key.json", R"({"v":1,"sk":")" + kDeskSk + "\"}");
    // Needs the key file written on the line before; the public half is derived from it and later
    // handed to the sealer.
    desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();
    write_file(home.path() / "tickets.json", kTickets);
    write_file(home.path() / "passes.json", kPasses);
    // Six names, one more than a member may hold, so the limit of five can be tested with names
    // that are all in the catalogue.
    write_file(home.path() / "member_groups.json",
               R"({"groups": ["PT", "요가", "아침", "저녁", "주말", "평일"]})");
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    // Visits and memos are dated by this clock, which lets tests compare stored times with kNow
    // exactly.
    order_routes::set_clock_for_tests([] { return kNow; });

    // The server starts last, when files, tokens and clock are in place, and reports the port it
    // listens on.
    port = served.emplace(router).port();
  }
  ~MemberRoutes() override {
    // The server stops first, so no request is being served while the clock is put back and the
    // router and state are destroyed.
    served.reset();
    order_routes::set_clock_for_tests(nullptr);
  }

  // One HTTP exchange on its own connection.
  phone_client::Answer exchange(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body) {
    phone_client::Connection c("127.0.0.1", port);
    std::string bytes =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers)
      bytes += name + ": " + value + "\r\n";
    // Content-Length counts bytes, which is what size() gives, also for Korean text. "Connection:
    // close" fits the helper's one exchange per connection.
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    c.send(bytes);
    auto answer = c.read_answer();
    // Throws instead of returning an empty answer, so a dropped connection stops the test where it
    // happened.
    if (!answer) throw std::runtime_error("the server closed without answering");
    return *answer;
  }

  // Every ask sealed in one call of the sealer, sent one after the other over
  // the socket, and every answer opened in one call.
  std::vector<Got> sealed(const std::vector<Ask>& asks) {
    Json seal = Json::array();
    for (const Ask& a : asks) {
      char nonce[40];
      // The counter is raised before use and printed as 32 hex digits, so the first nonce ends in
      // 1 and no two envelopes of a test share one. The buffer of 40 has room for the digits and
      // the terminator.
      std::snprintf(nonce, sizeof nonce, "%032llx", static_cast<unsigned long long>(++nonces));
      // `ts` comes from shopseal::now(), apart from the clock the fixture fixes at kNow. The path
      // carries its query string.
      const Json inner = {{"v", 1},         {"m", a.method}, {"path", a.path}, {"ts", shopseal::now()},
                          {"nonce", nonce}, {"body", a.body}};
      seal.push_back({{"desk_pk", desk_pk}, {"token", a.token}, {"plaintext", inner.dump()}});
    }
    // All envelopes come from one run of the oracle, and its results are matched to the asks by
    // index.
    const Json made = oracle::run("seal.mjs", {{"seal_request", seal}})["seal_request"];
    Json open = Json::array();
    // Asks go out strictly in order, each answered before the next is sent. Tests rely on it: a
    // registration early in a batch is seen by a check later in the same batch.
    for (std::size_t i = 0; i < asks.size(); ++i) {
      const Json& envelope = made[i]["envelope"];
      const auto answer =
          exchange("POST", "/api/scan/sealed", {{"Content-Type", "application/json"}}, envelope.dump());
      // The envelope's own answer is 200 even when the route refuses; the route's status is inside
      // the sealed reply.
      EXPECT_EQ(answer.status, 200u) << answer.body;
      // A reply opens with values of its own request: the ephemeral secret the sealer made, the
      // token and the envelope's `n`. That is why they are collected per index here.
      open.push_back({{"desk_pk", desk_pk},
                      {"eph_sk", made[i]["eph_sk"]},
                      {"token", asks[i].token},
                      {"req_n", envelope["n"]},
                      {"reply", Json::parse(answer.body, nullptr, false)}});
    }
    const Json opened = oracle::run("seal.mjs", {{"open_reply", open}})["open_reply"];
    std::vector<Got> out;
    // The sealed reply carries the route's status and body, and these are what the tests compare.
    for (const Json& o : opened) {
      const Json inner = o.value("inner", Json());
      out.push_back({inner.value("status", 0u), inner.value("body", Json())});
    }
    return out;
  }
  Got one(const Ask& ask) { return sealed({ask}).at(0); }

  // An inner request handed straight to the router, as the sealed route
  // hands it: for bodies an envelope cannot carry (bytes that are not JSON).
  Response inner(const std::string& method, const std::string& target, const std::string& token,
                 const std::string& body, bool outside = false) {
    Request r;
    r.method = method;
    r.target = target;
    r.headers = {
        {"Host", "192.168.0.5:8790"}, {"x-zulto-token", token}, {"Content-Type", "application/json"}};
    r.body = body;
    // Set by hand because no envelope was opened. Without it the request would count as plain and
    // stop at the gate with SEAL_REQUIRED.
    r.sealed_inner = true;
    r.outer_outside = outside;
    return rt::block(router->run(std::move(r)));
  }

  // These helpers parse the file anew on each call, so they show what is on disk and not what the
  // server may hold in memory.
  Json passes() const { return Json::parse(read_file(home.path() / "passes.json"))["passes"]; }
  Json tickets() const { return Json::parse(read_file(home.path() / "tickets.json"))["tickets"]; }
  Json pass_of(const std::string& asset) const {
    for (const Json& p : passes())
      if (p.value("asset", "") == asset) return p;
    // Null means that no pass has this code; the failed registration test compares with it.
    return nullptr;
  }
  // Without this file the default level applies, which keeps the last four digits of a phone. The
  // months are fixed at 6 and come back in the policy answer.
  void policy(const std::string& level) const {
    write_file(home.path() / "member_privacy.json", R"({"level":")" + level + R"(","retention_months":6})");
  }

  // `error` comes before `code`: some tests compare dumped text, where the order of keys counts.
  static Json error(const std::string& code, const std::string& text) {
    return {{"error", text}, {"code", code}};
  }
  static Json denied(const std::string& code) { return error(code, "권한 없음"); }

  TempDir home;
  // Stands after `home`, whose path it needs, and before `state` and `router`, so the variable is
  // set while those are built and stays set until they are gone.
  EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
  std::string desk_pk;
  // Optional so that the constructor can start the server after everything else and the destructor
  // can stop it before everything else.
  std::optional<serving::Serving> served;
  std::uint16_t port = 0;
  unsigned long long nonces = 0;
};

// --- the gates --------------------------------------------------------------

TEST_F(MemberRoutes, plain_requests_are_stopped_before_any_route_runs) {
  // The raw bytes are kept, so even a rewrite with equal content would be noticed.
  const std::string before_tickets = read_file(home.path() / "tickets.json");
  const std::string before_passes = read_file(home.path() / "passes.json");
  const struct {
    const char* method;
    const char* target;
    const char* body;
  } kPlain[] = {
      {"POST", "/api/scan/check", R"({"query":"K7M2QX9A"})"},
      {"POST", "/api/scan/in", R"({"asset":"K7M2QX9A"})"},
      {"POST", "/api/scan/member",
       R"({"code":"K7M2QX9A","name":"김","consent":true,"consent_version":"member-privacy-v4"})"},
      {"GET", "/api/scan/member-info?code=GYM%2FM%23GM7C", ""},
      {"POST", "/api/scan/member-memo", R"({"code":"GYM/M#GM7C","text":"메모"})"},
      {"POST", "/api/scan/member-groups", R"({"code":"GYM/M#GM7C","groups":[]})"},
      {"GET", "/api/scan/member-search?q=%EA%B9%80%ED%95%98", ""},
      {"GET", "/api/scan/member-policy", ""},
  };
  for (const auto& p : kPlain) {
    SCOPED_TRACE(p.target);
    // The owner's token is sent, so a refusal cannot be blamed on the role; what is lacking is the
    // seal.
    const auto answer = exchange(p.method, p.target,
                                 {{"Content-Type", "application/json"}, {"x-zulto-token", kOwner}}, p.body);
    EXPECT_EQ(answer.status, 403u) << answer.body;
    EXPECT_EQ(Json::parse(answer.body)["code"], "SEAL_REQUIRED") << answer.body;
  }
  EXPECT_EQ(read_file(home.path() / "tickets.json"), before_tickets);
  EXPECT_EQ(read_file(home.path() / "passes.json"), before_passes);
}

TEST_F(MemberRoutes, who_may_use_which_route) {
  // The code belongs to no ticket. A role that is let through reaches the route but registers
  // nobody, so all roles can share one batch. The other asks name unknown people and codes for the
  // same reason.
  const Json member = {
      {"code", "NOSUCH22"}, {"name", "김"}, {"consent", true}, {"consent_version", "member-privacy-v4"}};
  const std::vector<Ask> routes = {
      {"", "POST", "/api/scan/check", {{"query", "없는사람"}}},
      {"", "POST", "/api/scan/in", {{"asset", "NOBODY"}}},
      {"", "POST", "/api/scan/member", member},
      {"", "GET", "/api/scan/member-info?code=NOPE", nullptr},
      {"", "POST", "/api/scan/member-memo", {{"code", "NOPE"}, {"text", "메모"}}},
      {"", "POST", "/api/scan/member-groups", {{"code", "NOPE"}, {"groups", Json::array()}}},
      {"", "GET", "/api/scan/member-search?q=%EC%97%86%EC%9D%8C", nullptr},
      {"", "GET", "/api/scan/member-policy", nullptr},
  };
  // Per route, in the order above: what the owner, staff and scanner hear
  // (0: the route itself answered, whatever it said).
  const struct {
    // One flag per entry of `routes`, true where the role must be refused. Staff are kept from
    // /api/scan/in alone; the scanner is kept from member info, memos, groups and search.
    const std::string* token;
    std::vector<bool> refused;
  } kRoles[] = {
      {&kOwner, {false, false, false, false, false, false, false, false}},
      {&kStaff, {false, true, false, false, false, false, false, false}},
      {&kScanner, {false, false, false, true, true, true, true, false}},
  };
  std::vector<Ask> asks;
  for (const auto& role : kRoles)
    for (Ask a : routes) {
      // The token in `routes` is an empty placeholder, filled in on a copy, so the list serves all
      // roles.
      a.token = *role.token;
      asks.push_back(a);
    }
  const std::vector<Got> got = sealed(asks);
  for (std::size_t r = 0; r < std::size(kRoles); ++r)
    for (std::size_t i = 0; i < routes.size(); ++i) {
      // Answers lie role after role, eight to a role. The scanner (2) on member-info (3) is number
      // 2 * 8 + 3 = 19.
      const Got& g = got[r * routes.size() + i];
      SCOPED_TRACE(routes[i].path + " as " + std::to_string(r));
      if (kRoles[r].refused[i]) {
        EXPECT_EQ(g.status, 401u);
        EXPECT_EQ(g.body, denied("FORBIDDEN_ROLE"));
      } else {
        // A 400 or 404 from the route itself counts as let in; 401 is the refusal of a role.
        EXPECT_NE(g.status, 401u) << g.body;
      }
    }

  // A token that names no role, and a request from outside while remote
  // admin is off, are refused on every route.
  for (const Ask& a : routes) {
    // Dumping a null would send the text "null", so a GET gets an empty body instead.
    const std::string body = a.body.is_null() ? "" : a.body.dump();
    const Response bad = inner(a.method, a.path, kNobody, body);
    EXPECT_EQ(bad.status, 401u) << a.path;
    EXPECT_EQ(Json::parse(bad.body), denied("BAD_TOKEN")) << a.path;
    // Even the owner's token is refused when the envelope came from outside.
    const Response remote = inner(a.method, a.path, kOwner, body, true);
    EXPECT_EQ(remote.status, 401u) << a.path;
    EXPECT_EQ(Json::parse(remote.body), denied("REMOTE_OFF")) << a.path;
  }
}

TEST_F(MemberRoutes, door_bodies_without_their_field_never_reach_the_route) {
  // The field is absent, is a number, or the body is an array. The empty token would give 401 if
  // it were looked at first, so 422 shows that the shape is judged before it.
  for (const char* body : {R"({})", R"({"query":5})", R"(["K7M2QX9A"])"}) {
    // Refused as the body's shape even without a token.
    EXPECT_EQ(inner("POST", "/api/scan/check", "", body).status, 422u) << body;
  }
  // The first body has the other route's field, the second has the right field as null.
  for (const char* body : {R"({"query":"K7M2QX9A"})", R"({"asset":null})"})
    EXPECT_EQ(inner("POST", "/api/scan/in", kOwner, body).status, 422u) << body;
  EXPECT_EQ(tickets(), Json::parse(kTickets)["tickets"]);
}

// --- the door -----------------------------------------------------------------

TEST_F(MemberRoutes, a_check_finds_a_ticket_then_a_member_and_changes_nothing) {
  // Both files are joined into one text, so a single comparison at the end shows that a check
  // wrote to neither.
  const std::string before = read_file(home.path() / "tickets.json") + read_file(home.path() / "passes.json");
  const auto check = [](const char* query) {
    return Ask{kStaff, "POST", "/api/scan/check", {{"query", query}}};
  };
  // The queries cover a ticket code with spaces and small letters, a past ticket, one used today,
  // a single character of a name, a promoted code, empty text, an unknown name and the end of a
  // phone number. A single character is enough here, while member-search refuses one.
  const std::vector<Got> got = sealed({check(" k7m2qx9a "), check("OLD22222"), check("USED4444"), check("김"),
                                       check("promo555"), check(""), check("아무도"), check("5678")});
  for (const Got& g : got)
    EXPECT_EQ(g.status, 200u) << g.body;

  // `left` is in days and counts both ends: with today 28 May and `until` 31 May it covers the
  // 28th, 29th, 30th and 31st, so 4.
  const Json ticket =
      Json::parse(R"({"found": true, "kind": "pass", "name": "한달권", "valid": true, "why": "",
      "left": 4, "asset": "K7M2QX9A", "used_today": 0, "until": 20260531})");
  EXPECT_EQ(got[0].body.dump(), ticket.dump()) << "keys in order";
  // A past ticket is still found, with the reason in `why`, so the door can tell it from an
  // unknown code.
  EXPECT_EQ(got[1].body["valid"], false);
  EXPECT_EQ(got[1].body["why"], "기간이 지난 표입니다");
  EXPECT_EQ(got[1].body["left"], 0);
  // The earlier visit today is reported but does not make the ticket invalid.
  EXPECT_EQ(got[2].body["used_today"], 1);
  EXPECT_EQ(got[2].body["valid"], true);

  // Two members hold "김"; the first in the book's order answers.
  std::vector<std::string> keys;
  // A member's answer has keys of its own: no `until` and no `used_today`, and `kind` comes last.
  // The loop collects the names in the order they were sent.
  for (const auto& [key, value] : got[3].body.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"found", "name", "valid", "why", "left", "asset", "kind"}));
  EXPECT_EQ(got[3].body["name"], "김하늘");
  EXPECT_EQ(got[3].body["asset"], "GYM/M#GM7C");
  EXPECT_EQ(got[3].body["kind"], "punch");
  EXPECT_EQ(got[3].body["valid"], true);

  // A ticket turned into a member pass answers as the member.
  EXPECT_EQ(got[4].body["name"], "박민수");
  EXPECT_EQ(got[4].body["kind"], "period");
  EXPECT_EQ(got[4].body["asset"], "PROMO555");

  // Empty text and an unknown name get the same answer, with status 200 and no error text.
  EXPECT_EQ(got[5].body, Json({{"found", false}}));
  EXPECT_EQ(got[6].body, Json({{"found", false}}));
  EXPECT_EQ(got[7].body["name"], "박민수") << "the end of a phone number";
  EXPECT_EQ(read_file(home.path() / "tickets.json") + read_file(home.path() / "passes.json"), before);
}

TEST_F(MemberRoutes, entries_use_tickets_and_check_members_in) {
  const auto in = [](const char* asset) { return Ask{kScanner, "POST", "/api/scan/in", {{"asset", asset}}}; };
  // The calls run in this order on one set of files. Refusals come first, then the two entries
  // that are let in, then a pass code in small letters.
  const std::vector<Got> got = sealed({in("OLD22222"), in("SOON3333"), in("GYM/M#KIM2"), in("NOBODY"),
                                       in(" used4444 "), in("PROMO555"), in("gym/m#gm7c")});
  EXPECT_EQ(got[0].status, 400u);
  // An entry refusal has an `error` text but no `code` key, unlike the member routes.
  EXPECT_EQ(got[0].body, Json({{"error", "기간이 지난 표입니다"}}));
  EXPECT_EQ(got[1].body, Json({{"error", "아직 시작 안 한 표입니다"}}));
  EXPECT_EQ(got[2].status, 400u);
  EXPECT_EQ(got[2].body, Json({{"error", "기한이 지났습니다"}}));
  EXPECT_EQ(got[3].status, 400u);
  EXPECT_EQ(got[3].body, Json({{"error", "등록되지 않은 회원입니다."}}));

  // A second entry today on a ticket used once already.
  ASSERT_EQ(got[4].status, 200u) << got[4].body;
  // The spaces and small letters of " used4444 " do not matter for a ticket code; the answer uses
  // the stored spelling.
  EXPECT_EQ(got[4].body["code"], "USED4444");
  // One visit was stored before and this entry adds the second, so being used once today does not
  // bar a period ticket.
  EXPECT_EQ(got[4].body["used_today"], 2);
  EXPECT_EQ(tickets()[3]["visits"], Json::array({1779999940, kNow}));

  // The promoted ticket is let in as its member pass, not as a ticket.
  ASSERT_EQ(got[5].status, 200u) << got[5].body;
  EXPECT_EQ(got[5].body["asset"], "PROMO555");
  // The visit must land on the pass alone; recording it on both would count one entry twice.
  EXPECT_EQ(tickets()[4]["visits"], Json::array());
  EXPECT_EQ(pass_of("PROMO555")["visits"], Json::array({kNow}));

  // A punch pass spends a visit; its "left" is what the scanner shows. Pass
  // codes are looked up as stored, so the lower-case one is no member.
  EXPECT_EQ(got[6].status, 400u);
  // Sent again with the code exactly as stored, which shows that the spelling was the reason for
  // the refusal.
  const Got punch = one(in("GYM/M#GM7C"));
  ASSERT_EQ(punch.status, 200u) << punch.body;
  // The pass started with 3 of 10 visits used, so one entry makes it 4.
  EXPECT_EQ(pass_of("GYM/M#GM7C")["visits_used"], 4);

  // The refused entries recorded nothing.
  const Json stored = tickets();
  for (int i : {0, 1})
    EXPECT_EQ(stored[i]["visits"], Json::array());
  EXPECT_FALSE(pass_of("GYM/M#KIM2").contains("visits"));
}

// --- registration -------------------------------------------------------------

Json registration(Json changes = Json::object()) {
  // The unchanged body is a complete registration that the shop accepts, so a test's change is
  // what decides the outcome.
  Json body = {{"code", "K7M2QX9A"},
               {"name", "김하늘"},
               {"phone", "010-1234-5678"},
               {"consent", true},
               {"consent_version", "member-privacy-v4"}};
  for (const auto& [key, value] : changes.items()) {
    // A discarded value removes the key, while null is stored as null. The two must differ,
    // because a missing field and a null field are separate cases below.
    if (value.is_discarded())
      body.erase(key);
    else
      body[key] = value;
  }
  return body;
}

TEST_F(MemberRoutes, registration_refusals_in_their_order_change_nothing) {
  // Passed to registration() to leave a field out.
  const Json gone(Json::value_t::discarded);
  // A row changes one field of an otherwise good body, so the expected code and text belong to
  // that field. Lengths sit one past their limits: 21 characters of phone, 301 of memo, six
  // groups. The blank name includes the wide space U+3000, which has to count as blank too.
  const struct {
    const char* what;
    Json body;
    unsigned status;
    const char* code;
    std::string error;
  } kCases[] = {
      {"no consent", registration({{"consent", gone}}), 400, "CONSENT_REQUIRED",
       "손님의 동의를 확인해 주세요."},
      {"consent as text", registration({{"consent", "true"}}), 400, "CONSENT_REQUIRED",
       "손님의 동의를 확인해 주세요."},
      {"an older consent text", registration({{"consent_version", "member-privacy-v3"}}), 400,
       "CONSENT_VERSION_STALE", "동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요."},
      {"no consent version", registration({{"consent_version", gone}}), 400, "CONSENT_VERSION_STALE",
       "동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요."},
      {"groups as one text", registration({{"groups", "PT"}}), 400, "GROUP_INVALID",
       "분류는 문자열 배열로 보내 주세요."},
      {"groups as null", registration({{"groups", nullptr}}), 400, "GROUP_INVALID",
       "분류는 문자열 배열로 보내 주세요."},
      {"six groups", registration({{"groups", {"PT", "요가", "아침", "저녁", "주말", "평일"}}}), 400,
       "GROUP_INVALID", "회원 분류는 5개까지 지정할 수 있습니다."},
      {"a group outside the catalogue", registration({{"groups", {"수영"}}}), 400, "GROUP_INVALID",
       "가게 목록에 있는 분류를 골라 주세요."},
      {"a phone of 21 characters", registration({{"phone", "010-1234-5678-0000-11"}}), 400,
       "MEMBER_REGISTRATION_FAILED", "전화번호를 확인해 주세요."},
      {"a control character in the name", registration({{"name", "김\t하늘"}}), 400,
       "MEMBER_REGISTRATION_FAILED", "이름에는 제어문자를 넣을 수 없습니다."},
      {"a phone without digits", registration({{"phone", "없음"}}), 400, "MEMBER_REGISTRATION_FAILED",
       "전화번호의 숫자를 적어 주세요."},
      {"a blank name", registration({{"name", " \u3000 "}}), 400, "MEMBER_REGISTRATION_FAILED",
       "이름을 적어 주세요."},
      {"a memo with a tab", registration({{"memo", "아침\t반"}}), 400, "MEMO_INVALID",
       "메모에는 제어문자를 넣을 수 없습니다."},
      {"a memo past 300 characters", registration({{"memo", std::string(301, 'x')}}), 400, "MEMO_INVALID",
       "메모는 1~300자 한 줄로 적어 주세요."},
      {"no such ticket", registration({{"code", "NOSUCH22"}}), 400, "MEMBER_REGISTRATION_FAILED",
       "그런 표가 없습니다."},
      {"a promoted ticket", registration({{"code", "PROMO555"}}), 400, "MEMBER_REGISTRATION_FAILED",
       "이미 회원으로 등록된 표입니다."},
      {"no code", registration({{"code", gone}}), 400, "MEMBER_REGISTRATION_FAILED",
       "회원 등록 정보를 확인해 주세요."},
      {"a name that is a number", registration({{"name", 7}}), 400, "MEMBER_REGISTRATION_FAILED",
       "회원 등록 정보를 확인해 주세요."},
      {"a phone that is a number", registration({{"phone", 1012345678}}), 400, "MEMBER_REGISTRATION_FAILED",
       "회원 등록 정보를 확인해 주세요."},
      {"a memo that is null", registration({{"memo", nullptr}}), 400, "MEMBER_REGISTRATION_FAILED",
       "회원 등록 정보를 확인해 주세요."},
  };
  // All rows go in one batch. If one of them were accepted, its ticket would be promoted and later
  // rows with the same code would fail with another message.
  std::vector<Ask> asks;
  for (const auto& c : kCases)
    asks.push_back({kStaff, "POST", "/api/scan/member", c.body});
  const std::vector<Got> got = sealed(asks);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    EXPECT_EQ(got[i].status, kCases[i].status);
    // Comparing dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(got[i].body.dump(), error(kCases[i].code, kCases[i].error).dump());
  }
  // Bodies an envelope cannot carry: not JSON, and JSON that is no object.
  for (const std::string& body : {std::string("{\"code\":"), Json::array({registration()}).dump()}) {
    // One body breaks off in the middle and the other wraps a good registration in an array; both
    // get the general registration refusal, not a consent error.
    const Response answer = inner("POST", "/api/scan/member", kStaff, body);
    EXPECT_EQ(answer.status, 400u) << body;
    EXPECT_EQ(Json::parse(answer.body),
              error("MEMBER_REGISTRATION_FAILED", "회원 등록 정보를 확인해 주세요."));
  }
  EXPECT_EQ(tickets(), Json::parse(kTickets)["tickets"]);
  EXPECT_EQ(passes(), Json::parse(kPasses)["passes"]);
}

TEST_F(MemberRoutes, a_shop_that_keeps_no_member_data_refuses_registration_after_consent) {
  policy("none");
  const std::vector<Got> got =
      sealed({{kScanner, "POST", "/api/scan/member", registration({{"consent", false}})},
              {kScanner, "POST", "/api/scan/member", registration()}});
  // Consent is judged before the shop's policy: without it the answer is CONSENT_REQUIRED even
  // though this shop would refuse in any case.
  EXPECT_EQ(got[0].body, error("CONSENT_REQUIRED", "손님의 동의를 확인해 주세요."));
  EXPECT_EQ(got[1].status, 403u);
  EXPECT_EQ(got[1].body, error("MEMBER_INFO_OFF", "이 가게는 회원 정보를 받지 않습니다."));
  // A lone brace is not JSON. Registration answers 400 for it, while the member-info and policy
  // routes answer 500 for the same damage.
  write_file(home.path() / "member_privacy.json", "{");
  const Got damaged = one({kScanner, "POST", "/api/scan/member", registration()});
  EXPECT_EQ(damaged.status, 400u);
  EXPECT_EQ(damaged.body, error("MEMBER_REGISTRATION_FAILED", "회원 정보 설정이 손상되었습니다."));
  EXPECT_EQ(passes(), Json::parse(kPasses)["passes"]);
}

TEST_F(MemberRoutes, a_scanned_ticket_becomes_a_member_once_and_is_found_as_one) {
  // Ten syllables of 3 bytes each, five times over: 50 characters in 150 bytes, more than a name
  // may keep.
  std::string fifty;
  for (int i = 0; i < 5; ++i)
    fifty += "가나다라마바사아자차";
  ASSERT_EQ(fifty.size(), 150u);
  // Each field needs tidying: spaces and small letters in the code, a line break in the memo, a
  // repeated group with a leading space, and a key the route does not know.
  const Json body = registration({{"code", " k7m2qx9a "},
                                  {"name", fifty},
                                  {"memo", "아침반\r\n희망"},
                                  {"groups", {"PT", " PT", "요가"}},
                                  {"extra", "ignored"}});
  // The order carries the test: the first call registers, the second meets the promoted ticket,
  // and the check and the card then look for the member.
  const std::vector<Got> got =
      sealed({{kScanner, "POST", "/api/scan/member", body},
              {kStaff, "POST", "/api/scan/member", body},
              {kStaff, "POST", "/api/scan/check", {{"query", "K7M2QX9A"}}},
              {kStaff, "GET", "/api/scan/member-info?code=%20k7m2qx9a%20", nullptr}});
  ASSERT_EQ(got[0].status, 200u) << got[0].body;
  // The name is cut to 40 characters and not to a number of bytes: 40 * 3 = 120. A cut elsewhere
  // could split a syllable.
  const std::string forty = fifty.substr(0, 120);
  // `until` is not in the request; it is taken over from the ticket.
  EXPECT_EQ(got[0].body.dump(), Json({{"code", "K7M2QX9A"}, {"name", forty}, {"until", 20260531}}).dump());
  EXPECT_EQ(got[1].status, 400u);
  EXPECT_EQ(got[1].body, error("MEMBER_REGISTRATION_FAILED", "이미 회원으로 등록된 표입니다."));

  const Json made = pass_of("K7M2QX9A");
  EXPECT_EQ(made["name"], forty);
  EXPECT_EQ(made["phone"], "5678") << "the default level keeps the last four digits";
  // Groups are trimmed before they are compared, so " PT" counts as a repeat of "PT", and the
  // first occurrence keeps its place.
  EXPECT_EQ(made["groups"], Json({"PT", "요가"}));
  ASSERT_EQ(made["memos"].size(), 1u);
  // Carriage return and line feed together become one space, while a tab in a memo is refused.
  EXPECT_EQ(made["memos"][0]["text"], "아침반 희망");
  // The author is the role of the token that registered, here the scanner, not a name from the
  // body.
  EXPECT_EQ(made["memos"][0]["by"], "scanner");
  EXPECT_EQ(tickets()[0]["promoted"], true);
  // Once the pass holds the member's name, the buyer's name is removed from the ticket, so
  // personal data is kept in one place.
  EXPECT_FALSE(tickets()[0].contains("name"));

  EXPECT_EQ(got[2].body["name"], forty) << "checked as the member now";
  EXPECT_EQ(got[2].body["kind"], "period");
  // The code arrives with encoded spaces and small letters and still finds the pass.
  ASSERT_EQ(got[3].status, 200u) << got[3].body;
  EXPECT_EQ(got[3].body["code"], "K7M2QX9A");
  EXPECT_EQ(got[3].body["until"], 20260531);
}

TEST_F(MemberRoutes, registration_levels_keep_the_phone_as_allowed) {
  // At level "name" any phone text passes and an empty one is stored. At "name_phone" the spaces
  // around the number go and the hyphens stay, while letters or an empty phone are refused.
  const struct {
    const char* level;
    const char* phone;
    unsigned status;
    Json kept;  // the stored phone, or the error
  } kCases[] = {
      {"name", "아무거나", 200, ""},
      {"name_phone", " 010-1234-5678 ", 200, "010-1234-5678"},
      {"name_phone", "010-CALL-ME", 400, "전화번호를 확인해 주세요."},
      {"name_phone", "", 400, "전화번호를 확인해 주세요."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.phone);
    // Both files are put back for each case, because a successful registration promotes the ticket
    // and the next case uses the same code.
    write_file(home.path() / "tickets.json", kTickets);
    write_file(home.path() / "passes.json", kPasses);
    policy(c.level);
    const Got got = one({kOwner, "POST", "/api/scan/member", registration({{"phone", c.phone}})});
    EXPECT_EQ(got.status, c.status) << got.body;
    if (c.status == 200)
      EXPECT_EQ(pass_of("K7M2QX9A")["phone"], c.kept);
    else
      EXPECT_EQ(got.body, error("MEMBER_REGISTRATION_FAILED", c.kept.get<std::string>()));
  }
}

// The pass is stored but the ticket cannot be marked: left so, the code would
// be a member pass and at once a usable ticket keeping the buyer's name. The
// phone hears of it, the pass goes again, and a retry registers the member.
TEST_F(MemberRoutes, a_ticket_that_cannot_be_marked_leaves_no_member_behind) {
  // The hook fails one operation, the rename onto tickets.json, with a negative errno. All other
  // operations get nullopt, so the pass can be stored before the ticket fails.
  testing_support::LoggingOps failing([](long, const std::string& op, const fs::path& path, std::string_view,
                                         int) {
    return op == "rename" && path.filename() == "tickets.json" ? std::optional<long>(-ENOSPC) : std::nullopt;
  });
  // The ticket store now points at a local object, so the pointer must be cleared before `failing`
  // goes out of scope.
  ticket::use_file_ops(&failing);
  const Got refused = one({kStaff, "POST", "/api/scan/member", registration()});
  ticket::use_file_ops(nullptr);
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body,
            error("MEMBER_REGISTRATION_FAILED", "표를 저장하지 못했습니다: " + file_ops::describe(ENOSPC)));
  // Two writes are involved and the second failed, so the first has to be undone: no pass remains
  // and the ticket keeps its name.
  EXPECT_EQ(pass_of("K7M2QX9A"), nullptr);
  EXPECT_EQ(tickets()[0]["name"], "손님");

  // The file hook is off again. The check must find a plain ticket, and the same registration must
  // now pass, which a pass left behind would prevent.
  const std::vector<Got> after = sealed({{kStaff, "POST", "/api/scan/check", {{"query", "K7M2QX9A"}}},
                                         {kStaff, "POST", "/api/scan/member", registration()}});
  EXPECT_EQ(after[0].body["kind"], "pass") << "still only a ticket";
  EXPECT_EQ(after[1].status, 200u) << after[1].body;
  EXPECT_EQ(pass_of("K7M2QX9A")["name"], "김하늘");
  EXPECT_EQ(tickets()[0]["promoted"], true);
}

// --- member codes ---------------------------------------------------------------

TEST(MemberCode, reads_codes_as_the_phones_upper_casing_does) {
  // Upper-casing can change the length: "ß" becomes two letters, so "ß" with 62 letters is 63
  // characters before and 64 after. Next to the texts of 64 and 65 letters this shows on which
  // side of the conversion the limit applies. Wide, no-break and control spaces test the trimming.
  const std::vector<std::string> kTexts = {
      " gym/m#gm7c ",
      "\u3000k7m2qx9a\u00a0",
      "straße",
      "ß",
      "ﬁsh",
      "ﬆore",
      "ıd",
      "ſun",
      "회원",
      "GYM/M#가",
      "ǆ",
      "K",
      "ŉ",
      "İ",
      "a b",
      "",
      " \t\u3000",
      "\u0085A\u0085",
      "A?B",
      "a-b_c.d/e#1",
      std::string(64, 'a'),
      std::string(65, 'a'),
      "\u00df" + std::string(62, 'a'),
      std::string(32, '\xc3') /* not UTF-8 */,
  };
  Json texts = Json::array();
  for (const std::string& t : kTexts)
    texts.push_back(Json(t));
  // Overwritten and not removed, so the indexes still match kTexts; the loop below stops one short
  // to pass over it.
  texts.back() = "";  // the broken bytes have no JSON form; checked below
  // The expected codes come from the oracle script and not from a table here; `sweep` also asks it
  // for the code points used further down.
  const Json expected = oracle::run("member_code.mjs", {{"codes", texts}, {"sweep", true}});
  for (std::size_t i = 0; i + 1 < kTexts.size(); ++i) {
    SCOPED_TRACE(kTexts[i]);
    const auto code = server::member_code(kTexts[i]);
    const Json& want = expected["codes"][i];
    // Null from the oracle means that the text makes no code.
    if (want.is_null())
      EXPECT_FALSE(code) << *code;
    else
      EXPECT_EQ(code.value_or("(none)"), want.get<std::string>());
  }
  EXPECT_FALSE(server::member_code(kTexts.back()));

  // Every code point beyond ASCII after a letter: the oracle lists those that
  // make a code; every other one must make none.
  const Json& sweep = expected["sweep"];
  std::size_t made = 0;
  // Goes through all of Unicode past ASCII, because a few characters upper-case into plain letters
  // and would slip into a code unnoticed.
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no UTF-8 form, so they cannot be appended.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The leading letter is a valid code by itself, so the added character decides the result.
    std::string text = "A";
    text::append_utf8(text, c);
    const auto code = server::member_code(text);
    char hex[16];
    // Small hex digits without padding are the keys the oracle uses; U+00DF is looked up as "df".
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
    const auto want = sweep.find(hex);
    if (want == sweep.end()) {
      EXPECT_FALSE(code) << hex;
    } else {
      ++made;
      EXPECT_EQ(code.value_or("(none)"), want->get<std::string>()) << hex;
    }
  }
  // The counts must agree, so an entry in the oracle's list that the loop never matched is noticed
  // too.
  EXPECT_EQ(made, sweep.size());
}

// --- member information -----------------------------------------------------------

TEST_F(MemberRoutes, member_cards_by_code) {
  // Codes contain "/" and "#", so the queries write them as %2F and %23; a bare "#" would begin a
  // fragment.
  const auto info = [](const std::string& query) {
    return Ask{kStaff, "GET", "/api/scan/member-info" + query, nullptr};
  };
  // The first query has small letters and spaces and still finds its pass, unlike /api/scan/in,
  // which wants a pass code as stored.
  const std::vector<Got> got =
      sealed({info("?code=%20gym%2Fm%23gm7c%20"), info("?code=PROMO555"), info("?code=GYM%2FM%23GONE"),
              info("?code=NOPE"), info(""), info("?code=GYM%20M"), info("?code=" + std::string(65, 'A')),
              info("?code=%ED%9A%8C%EC%9B%90"), info("?code=x&code=PROMO555")});
  ASSERT_EQ(got[0].status, 200u) << got[0].body;
  // `visits_left` is worked out from the pass: 10 in total less 3 used is 7.
  EXPECT_EQ(got[0].body.dump(), Json::parse(R"({"code": "GYM/M#GM7C", "name": "김하늘", "until": 20261231,
      "kind": "punch", "visits_left": 7, "memos": [], "groups": ["PT"], "redacted": false})")
                                    .dump());
  // A period pass has no visits to count, which the card shows as null and not as 0.
  EXPECT_EQ(got[1].body["visits_left"], nullptr);
  EXPECT_EQ(got[1].body["kind"], "period");
  // A redacted member still has a card; the flag tells it from a member whose name is merely
  // empty.
  EXPECT_EQ(got[2].body,
            Json::parse(R"({"code": "GYM/M#GONE", "name": "", "until": 20250101, "kind": "period",
      "visits_left": null, "memos": [], "groups": [], "redacted": true})"));
  EXPECT_EQ(got[3].status, 404u);
  EXPECT_EQ(got[3].body, error("NOT_MEMBER", "회원이 아닌 표입니다."));
  // No code at all, a space inside, 65 characters, and Korean text. These cannot be codes and get
  // 400, while NOPE could be one and gets 404.
  for (std::size_t i : {4u, 5u, 6u, 7u}) {
    EXPECT_EQ(got[i].status, 400u) << i;
    EXPECT_EQ(got[i].body, error("CODE_INVALID", "회원 번호를 확인해 주세요.")) << i;
  }
  EXPECT_EQ(got[8].body["code"], "PROMO555") << "a later duplicate key wins";
}

TEST_F(MemberRoutes, a_shop_without_member_data_answers_only_the_policy) {
  policy("none");
  // The first four ask for or change member data. The policy route has to go on answering, since
  // it is where a phone learns that the level is "none".
  const std::vector<Got> got = sealed({
      {kStaff, "GET", "/api/scan/member-info?code=PROMO555", nullptr},
      {kStaff, "POST", "/api/scan/member-memo", {{"code", "PROMO555"}, {"text", "메모"}}},
      {kStaff, "POST", "/api/scan/member-groups", {{"code", "PROMO555"}, {"groups", Json::array()}}},
      {kStaff, "GET", "/api/scan/member-search?q=%EB%B0%95%EB%AF%BC", nullptr},
      {kScanner, "GET", "/api/scan/member-policy", nullptr},
  });
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].status, 403u) << i;
    EXPECT_EQ(got[i].body, error("MEMBER_INFO_OFF", "이 가게는 회원 정보를 받지 않습니다.")) << i;
  }
  ASSERT_EQ(got[4].status, 200u) << got[4].body;
  EXPECT_EQ(got[4].body["level"], "none");

  // A memo body that is not JSON is the memo's refusal even here; the groups
  // route asks the policy first.
  const Response memo = inner("POST", "/api/scan/member-memo", kStaff, "not json");
  EXPECT_EQ(memo.status, 400u);
  EXPECT_EQ(Json::parse(memo.body), error("MEMO_INVALID", "메모는 1~300자 한 줄로 적어 주세요."));
  const Response groups = inner("POST", "/api/scan/member-groups", kStaff, "not json");
  EXPECT_EQ(groups.status, 403u);
  EXPECT_EQ(Json::parse(groups.body)["code"], "MEMBER_INFO_OFF");

  // With the policy unreadable the member card is refused as well, instead of being shown under
  // some assumed level.
  write_file(home.path() / "member_privacy.json", "{");
  const std::vector<Got> damaged = sealed({{kStaff, "GET", "/api/scan/member-info?code=PROMO555", nullptr},
                                           {kStaff, "GET", "/api/scan/member-policy", nullptr}});
  for (const Got& g : damaged) {
    EXPECT_EQ(g.status, 500u);
    EXPECT_EQ(g.body, error("MEMBER_POLICY_UNAVAILABLE", "회원 정보 설정을 읽지 못했습니다."));
  }
  EXPECT_EQ(passes(), Json::parse(kPasses)["passes"]);
}

TEST_F(MemberRoutes, the_policy_answer_carries_the_consent_text_of_the_level) {
  policy("name_phone");
  const Got got = one({kScanner, "GET", "/api/scan/member-policy", nullptr});
  ASSERT_EQ(got.status, 200u) << got.body;
  // Collects the keys as sent, so the check covers their order too.
  std::vector<std::string> keys;
  for (const auto& [key, value] : got.body.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"groups", "level", "retention_months", "consent_version",
                                            "consent_text"}));
  EXPECT_EQ(got.body["groups"], Json({"PT", "요가", "아침", "저녁", "주말", "평일"}));
  EXPECT_EQ(got.body["level"], "name_phone");
  EXPECT_EQ(got.body["retention_months"], 6);
  EXPECT_EQ(got.body["consent_version"], "member-privacy-v4");
  for (const char* language : {"ko", "en", "ja", "zh"})
    EXPECT_TRUE(got.body["consent_text"][language].is_string()) << language;

  // Valid JSON, but the list is a text. The policy file is still good, so a damaged catalogue
  // alone is enough to fail this answer.
  write_file(home.path() / "member_groups.json", R"({"groups": "PT"})");
  const Got broken = one({kScanner, "GET", "/api/scan/member-policy", nullptr});
  EXPECT_EQ(broken.status, 500u);
  EXPECT_EQ(broken.body, error("MEMBER_POLICY_UNAVAILABLE", "회원 정보 설정을 읽지 못했습니다."));
}

TEST_F(MemberRoutes, staff_memos_are_added_and_refused_by_the_book) {
  // Takes Json and not strings, so that numbers can be sent as code or text.
  const auto memo = [](Json code, Json text) {
    return Ask{
        kStaff, "POST", "/api/scan/member-memo", {{"code", std::move(code)}, {"text", std::move(text)}}};
  };
  // After one good memo come a text that is too long, a tab, an unknown code, a redacted member, a
  // malformed code and two values of the wrong type.
  const std::vector<Got> got = sealed({
      memo(" gym/m#gm7c ", "첫 방문\r\n친절하게"),
      memo("GYM/M#GM7C", std::string(301, 'x')),
      memo("GYM/M#GM7C", "탭\t문자"),
      memo("NOPE", "메모"),
      memo("GYM/M#GONE", "메모"),
      memo("GYM M", "메모"),
      memo(7, "메모"),
      memo("GYM/M#GM7C", 7),
  });
  ASSERT_EQ(got[0].status, 200u) << got[0].body;
  // The answer lists the memos now stored. The time is the fixed clock's, the author is the
  // token's role, and the line break has become a space.
  EXPECT_EQ(got[0].body,
            Json({{"code", "GYM/M#GM7C"},
                  {"memos", Json::array({{{"at", kNow}, {"by", "staff"}, {"text", "첫 방문 친절하게"}}})}}));
  EXPECT_EQ(got[1].body, error("MEMO_INVALID", "메모는 1~300자 한 줄로 적어 주세요."));
  EXPECT_EQ(got[2].body, error("MEMO_INVALID", "메모에는 제어문자를 넣을 수 없습니다."));
  EXPECT_EQ(got[3].status, 404u);
  EXPECT_EQ(got[3].body, error("NOT_MEMBER", "회원이 아닌 표입니다."));
  // A redacted member is known but closed to new text, hence 409 and not the 404 of an unknown
  // code.
  EXPECT_EQ(got[4].status, 409u);
  EXPECT_EQ(got[4].body, error("MEMBER_REDACTED", "이미 정보가 지워진 회원입니다."));
  // A malformed code is reported as MEMO_INVALID here too, although the member card route calls it
  // CODE_INVALID.
  for (std::size_t i : {5u, 6u, 7u})
    EXPECT_EQ(got[i].body, error("MEMO_INVALID", "메모는 1~300자 한 줄로 적어 주세요.")) << i;
  EXPECT_EQ(pass_of("GYM/M#GM7C")["memos"].size(), 1u);

  // The 51st memo is refused; a book that cannot be written says so.
  Json book = Json::parse(kPasses);
  // Position 1 in kPasses is GYM/M#GM7C. It is filled with exactly 50 memos, so the next one is
  // the first over the limit.
  book["passes"][1]["memos"] = Json::array();
  for (int i = 0; i < 50; ++i)
    book["passes"][1]["memos"].push_back({{"at", i}, {"by", "owner"}, {"text", "m"}});
  write_file(home.path() / "passes.json", book.dump());
  const Got full = one(memo("GYM/M#GM7C", "하나 더"));
  EXPECT_EQ(full.status, 400u);
  EXPECT_EQ(full.body, error("MEMO_LIMIT", "메모는 한 회원에 50개까지 적을 수 있습니다."));
  // Fails the rename onto passes.json alone, so the new book is never put in place of the old one.
  testing_support::LoggingOps failing([](long, const std::string& op, const fs::path& path, std::string_view,
                                         int) {
    return op == "rename" && path.filename() == "passes.json" ? std::optional<long>(-ENOSPC) : std::nullopt;
  });
  pass::use_file_ops(&failing);
  // Another member is used because GYM/M#GM7C is full and would be refused with MEMO_LIMIT before
  // anything is saved.
  const Got unsaved = one(memo("PROMO555", "저장 실패"));
  pass::use_file_ops(nullptr);
  // A failed save is 500, whereas refusals of the memo itself are in the 400 range.
  EXPECT_EQ(unsaved.status, 500u);
  EXPECT_EQ(unsaved.body, error("MEMO_SAVE_FAILED", "저장하지 못했습니다: " + file_ops::describe(ENOSPC)));
  EXPECT_FALSE(pass_of("PROMO555").contains("memos"));
}

TEST_F(MemberRoutes, member_groups_are_set_from_the_catalogue) {
  const auto groups = [](Json body) {
    return Ask{kOwner, "POST", "/api/scan/member-groups", std::move(body)};
  };
  // The first and last calls change the same member, so the final file shows the last one. The
  // calls between them must leave PROMO555 untouched.
  const std::vector<Got> got = sealed({
      groups({{"code", " gym/m#gm7c "}, {"groups", {"요가", " 아침", "요가"}}}),
      groups({{"code", "PROMO555"}, {"groups", {"PT", "요가", "아침", "저녁", "주말", "평일"}}}),
      groups({{"code", "PROMO555"}, {"groups", {"수영"}}}),
      groups({{"code", "GYM M"}, {"groups", "PT"}}),
      groups({{"code", "GYM M"}, {"groups", Json::array()}}),
      groups({{"code", "PROMO555"}}),
      groups({{"code", "NOPE"}, {"groups", Json::array()}}),
      groups({{"code", "GYM/M#GONE"}, {"groups", Json::array()}}),
      groups({{"code", "GYM/M#GM7C"}, {"groups", Json::array()}}),
  });
  ASSERT_EQ(got[0].status, 200u) << got[0].body;
  // " 아침" is trimmed and the second "요가" dropped. The new list replaces the old one, so PT is
  // gone.
  EXPECT_EQ(got[0].body, Json({{"code", "GYM/M#GM7C"}, {"groups", {"요가", "아침"}}}));
  // All six names are in the catalogue, so their number is the only fault.
  EXPECT_EQ(got[1].body, error("GROUP_INVALID", "회원 분류는 5개까지 지정할 수 있습니다."));
  EXPECT_EQ(got[2].body, error("GROUP_INVALID", "가게 목록에 있는 분류를 골라 주세요."));
  EXPECT_EQ(got[3].body, error("GROUP_INVALID", "분류 입력을 확인해 주세요.")) << "not CODE_INVALID";
  // With a well-formed list the same bad code is now what gets reported, which fixes the order:
  // groups first, then code.
  EXPECT_EQ(got[4].body, error("CODE_INVALID", "회원 번호를 확인해 주세요."));
  EXPECT_EQ(got[5].body, error("GROUP_INVALID", "분류 입력을 확인해 주세요."));
  EXPECT_EQ(got[6].status, 404u);
  EXPECT_EQ(got[6].body, error("NOT_MEMBER", "회원이 아닌 표입니다."));
  EXPECT_EQ(got[7].status, 409u);
  // An empty list is a valid request, while a missing `groups` key is refused above.
  EXPECT_EQ(got[8].body, Json({{"code", "GYM/M#GM7C"}, {"groups", Json::array()}})) << "an empty list clears";
  EXPECT_EQ(pass_of("GYM/M#GM7C")["groups"], Json::array());
  EXPECT_FALSE(pass_of("PROMO555").contains("groups"));

  // The catalogue is needed to judge the names, so a broken one stops the change with 500. The
  // policy route reports the same file under a different code.
  write_file(home.path() / "member_groups.json", "[");
  const Got damaged = one(groups({{"code", "PROMO555"}, {"groups", {"PT"}}}));
  EXPECT_EQ(damaged.status, 500u);
  EXPECT_EQ(damaged.body, error("GROUP_SAVE_FAILED", "회원 분류 설정이 손상되었습니다."));
}

TEST_F(MemberRoutes, member_search_by_name_code_phone_group_and_status) {
  const auto search = [](const std::string& query) {
    return Ask{kStaff, "GET", "/api/scan/member-search" + query, nullptr};
  };
  const std::vector<Got> got = sealed({
      search("?q=%EA%B9%80"),                    // "김": one character
      search(""),                                // nothing asked
      search("?status="),                        // an empty status
      search("?group="),                         // an empty group
      search("?q=%EA%B9%80%ED%95%98"),           // "김하"
      search("?q=5678"),                         // phone ending
      search("?q=gym%2Fm"),                      // part of a code
      search("?status=over"),                    // the redacted one never shows
      search("?group=PT&q=%EA%B9%80%EB%AF%BC"),  // "김민" in PT: nobody
  });
  // A single character is too little for a search, and an empty status or group counts as no
  // condition.
  for (std::size_t i : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(got[i].status, 400u) << i;
    EXPECT_EQ(got[i].body, error("QUERY_INVALID", "검색어와 분류·상태 조건을 확인해 주세요.")) << i;
  }
  ASSERT_EQ(got[4].status, 200u) << got[4].body;
  // A result has no memos and no `redacted` flag, unlike the member card, but adds `status`.
  EXPECT_EQ(got[4].body.dump(), Json::parse(R"({"results": [{"code": "GYM/M#GM7C", "name": "김하늘",
      "until": 20261231, "kind": "punch", "visits_left": 7, "groups": ["PT"], "status": "active"}],
      "more": false})")
                                    .dump());
  EXPECT_EQ(got[5].body["results"].size(), 1u);
  EXPECT_EQ(got[5].body["results"][0]["code"], "PROMO555");
  // Three stored codes contain this text. The redacted one is left out, so two remain, in the
  // order of `updated`: 200 before 100.
  ASSERT_EQ(got[6].body["results"].size(), 2u);
  EXPECT_EQ(got[6].body["results"][0]["code"], "GYM/M#GM7C") << "newest updated first";
  // KIM2 and the redacted pass are both past their dates, yet only KIM2 is listed.
  EXPECT_EQ(got[7].body["results"].size(), 1u);
  EXPECT_EQ(got[7].body["results"][0]["code"], "GYM/M#KIM2");
  // Conditions are combined: someone is in PT and someone matches the name, but nobody does both.
  // An empty result is a normal answer and not a 404.
  EXPECT_EQ(got[8].body, Json({{"results", Json::array()}, {"more", false}}));

  // "%zz" is not a valid escape. Such a query gets its own text, though the code is the same as
  // for a missing condition.
  const Response broken = inner("GET", "/api/scan/member-search?q=%zz", kStaff, "");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(Json::parse(broken.body), error("QUERY_INVALID", "검색 조건을 확인해 주세요."));
}

TEST_F(MemberRoutes, member_search_stops_at_thirty) {
  // 30 is the last count that fits and 31 the first that does not; both return 30 results, so
  // `more` is what tells them apart.
  for (const int count : {30, 31}) {
    Json book = Json::object({{"passes", Json::array()}});
    // `updated` rises with `i`, so the pass added last is the newest.
    for (int i = 0; i < count; ++i)
      book["passes"].push_back({{"asset", "GYM/M#" + std::to_string(1000 + i)},
                                {"name", "회원"},
                                {"kind", "period"},
                                {"expires", 20261231},
                                {"updated", i}});
    write_file(home.path() / "passes.json", book.dump());
    const Got got = one({kOwner, "GET", "/api/scan/member-search?q=%ED%9A%8C%EC%9B%90", nullptr});
    ASSERT_EQ(got.status, 200u) << got.body;
    EXPECT_EQ(got.body["results"].size(), 30u) << count;
    EXPECT_EQ(got.body["more"], count == 31) << count;
    // Newest first: with 31 members the first result is number 1000 + 31 - 1 = 1030, and the one
    // cut off is the oldest, 1000.
    EXPECT_EQ(got.body["results"][0]["code"], "GYM/M#" + std::to_string(1000 + count - 1));
  }
}

}  // namespace
}  // namespace member_routes_test
