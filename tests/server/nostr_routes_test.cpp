// The web wallet's Nostr routes through the phone router, against relays on
// loopback sockets: the program's own relay double, the Node relay as the
// first public relay, a hostile relay double that sends forgeries and events
// nobody asked for, and one more double. Events are signed by nostr-tools.
#include "common/phone_port.h"
#include "server/nostr_routes.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/node_relay.h"
#include "doubles/relay_double.h"
#include "server/phone_router.h"
#include "shop/shopseal.h"
#include "support/nostr_oracle.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/nostrpub.h"
#include "wallet/server_files.h"

namespace nostr_routes_test {
namespace {

using doubles::RelayDouble;
using doubles::RelayJson;
using server::Request;
using server::Response;
using testing_support::EnvGuard;

// The fixture plants these three tokens in the server state. Their letters differ, so a mixed-up
// role shows, and the token of 'f's used further down matches none of them.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');
// Sixty-two zeros and two hex digits make the 64 digits of a 32-byte secret key. The two keys
// differ, so they stand for two different authors.
const std::string kSkA = std::string(62, '0') + "a1";
const std::string kSkB = std::string(62, '0') + "b2";

// The error sentence of a query whose filter leaves no usable author or "#p" key; it comes with a
// 502.
constexpr const char* kNobody = "누구 글인지 알려 주세요.";

// Whole seconds since the epoch, the unit Nostr uses for created_at. This is the real clock, not
// the one the fixture sets for the publish budget.
std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What an event holds before it is signed. The id, public key and signature are missing because
// the signing step works them out from these fields.
struct Unsigned {
  std::string sk;
  int kind;
  Json tags;
  std::string content;
  std::int64_t created_at;
};

// Events signed by nostr-tools, in the order asked.
std::vector<Json> sign(const std::vector<Unsigned>& events) {
  // All events go to the oracle in one run, and callers pick the results by position, so the order
  // of this array has to be kept.
  Json ask = Json::object();
  ask["finalize"] = Json::array();
  for (const Unsigned& e : events)
    ask["finalize"].push_back({{"sk", e.sk},
                               {"kind", e.kind},
                               {"tags", e.tags},
                               {"content", e.content},
                               {"created_at", e.created_at}});
  const Json signed_events = oracle::run("nostr.mjs", ask);
  std::vector<Json> out;
  for (const Json& e : signed_events["finalize"])
    out.push_back(e);
  return out;
}

// Goes through text to turn the program's Json into the doubles' own type. The tests come back the
// same way, with Json::parse over the dump of a stored event.
RelayJson ordered(const Json& event) {
  return RelayJson::parse(event.dump());
}

// A script that changes just the reaction to a published event. The refusal text matters to
// OnEvent::Refuse; the other reactions in these tests leave it out.
doubles::RelayScript on_event(doubles::OnEvent what, std::string refusal = "") {
  doubles::RelayScript s;
  s.on_event = what;
  s.refusal = std::move(refusal);
  return s;
}

// Passing std::nullopt as `type` leaves the Content-Type header out altogether, which is a
// different case from sending a wrong one; the query test expects 415 for both.
Request phone_post(std::string target, std::string body,
                   std::optional<std::string> type = "application/json") {
  Request request;
  request.method = "POST";
  request.target = std::move(target);
  request.headers = {{"Host", "192.168.0.5:8790"}};
  if (type) request.headers.push_back({"Content-Type", *type});
  request.body = std::move(body);
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

// Stands for a request that has already been taken out of its sealed envelope, so most publish
// tests need no encryption. The whole path with a real envelope is covered by the last test of
// this file.
Request sealed_publish(const std::string& token, std::string body) {
  Request request;
  request.method = "POST";
  request.target = "/api/nostr/publish";
  request.headers = {{"Host", "192.168.0.5:8790"}, {"x-zulto-token", token}};
  request.body = std::move(body);
  // This flag makes the difference to a plain request: the same owner token sent with phone_post
  // is answered with 403.
  request.sealed_inner = true;
  request.outer_outside = false;
  return request;
}

// What the desk's own web view sends: same-origin, from loopback, no token.
Request desk_publish(std::string body) {
  Request request;
  request.method = "POST";
  request.target = "/api/nostr/publish";
  // The desk's own view is the page at the phone server's configured port.
  const std::string host = "127.0.0.1:" + std::to_string(phone_port::configured());
  // Keep Origin in second place: the publish test replaces headers[1] to turn this into a request
  // from a foreign page.
  request.headers = {{"Host", host},
                     {"Origin", "http://" + host},
                     {"Sec-Fetch-Site", "same-origin"},
                     {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.peer = server::Peer{"127.0.0.1", 50000};
  return request;
}

// The requests (as sent) a relay double received.
std::vector<std::string> requests_of(const RelayDouble& relay) {
  // A double also records the EVENT frames it gets, so the requests are picked by their first
  // characters. The match relies on the client writing its JSON without spaces.
  std::vector<std::string> out;
  for (const auto& text : relay.received())
    if (text.starts_with("[\"REQ\"")) out.push_back(text);
  return out;
}

// Four relay doubles, a temporary home and a router over a fresh state for each test. The client
// finds own_ through SABLEWICK_PHONE_PORT and the others through SABLEWICK_NOSTR_RELAYS, so a test
// has to call relays() or plain_relays() before it expects traffic on those. Members are built in
// the order declared, and several depend on an earlier one.
class NostrRoutes : public testing::Test {
 protected:
  // The router already exists when this body runs. It still sees the tokens, because the state's
  // fields are shared handles and not values copied into the router.
  NostrRoutes() {
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    // The publish budget is the program's: each test starts a minute past the last one's entries.
    static std::int64_t budget_clock = wall_now();
    // The static outlives each fixture, so within one process the first test runs at start + 1000,
    // the second at start + 2000 and so on. The budget looks back 60 seconds, so entries of
    // earlier tests no longer count.
    budget_clock += 1000;
    const std::int64_t at = budget_clock;
    // The clock stands still during a test because the closure holds one fixed value. A test that
    // needs time to pass sets a later clock itself.
    order_routes::set_clock_for_tests([at] { return at; });
  }
  // The clock hook is global to the program, so it must not stay behind for whatever test runs
  // next.
  ~NostrRoutes() override { order_routes::set_clock_for_tests(nullptr); }

  // Points the client at the own relay, `first` and two more doubles.
  void relays(const std::string& first, const std::string& ca) {
    // The order of this list shows in the answers: publish reports own_ first and then the relays
    // as they are named here.
    relays_ =
        std::make_unique<EnvGuard>("SABLEWICK_NOSTR_RELAYS", first + "," + hostile_.url() + "," + d_.url());
    ca_ = std::make_unique<EnvGuard>("SABLEWICK_EXTRA_CA", ca);
  }
  // Puts the in-process double c_ in the place where the first test has the Node relay, so the
  // other tests need no Node relay and no certificate file.
  void plain_relays() { relays(c_.url(), ""); }

  // Blocks until the router's task has finished. A test that wants several requests under way at
  // once has to call this from several threads.
  Response run(Request request) { return rt::block(router->run(std::move(request))); }
  Response query(const std::string& body) { return run(phone_post("/api/nostr/query", body)); }
  Response publish(const Json& event, const std::string& token = kOwner) {
    return run(sealed_publish(token, event.dump()));
  }

  // Declared ahead of the state and the router so that the home directory is set before they are
  // built and stays set until they are gone.
  testing_support::TempDir home;
  EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  RelayDouble own_;
  RelayDouble hostile_;
  RelayDouble c_;
  RelayDouble d_;
  // Reads the port of own_, so own_ must be declared above it.
  EnvGuard port_{"SABLEWICK_PHONE_PORT", std::to_string(own_.port())};
  std::unique_ptr<EnvGuard> relays_;
  std::unique_ptr<EnvGuard> ca_;
  server::ServerState state;
  // Built from `state`, which therefore has to come before it.
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(NostrRoutes, a_query_answers_only_signed_events_that_match_once_each_newest_first) {
  const std::int64_t now = wall_now();
  // The two events that must not come back are also the newest, so either would head the answer if
  // it slipped through. "pay me instead" has the right kind and even the same "d" tag as a real
  // listing, and just its author is wrong; the profile has the right author and the wrong kind.
  const auto made = sign({
      {kSkA, 30402, Json::array({Json::array({"d", "coffee"})}), "coffee", now - 50},
      {kSkA, 30402, Json::array({Json::array({"d", "tea"})}), "tea", now - 10},
      {kSkB, 30402, Json::array({Json::array({"d", "coffee"})}), "pay me instead", now - 5},
      {kSkA, 0, Json::array(), R"({"name":"A"})", now - 1},
  });
  const Json& coffee = made[0];
  const Json& tea = made[1];
  const Json& other_author = made[2];
  const Json& profile = made[3];
  const std::string a = coffee["pubkey"];

  own_.store(ordered(coffee));
  // The Node relay sends a copy of the tea listing with a broken signature first.
  doubles::NodeRelay node(doubles::NodeRelay::Json::array({{{"event", ordered(tea)}, {"forge", "sig"}},
                                                           {{"event", ordered(tea)}},
                                                           {{"event", ordered(coffee)}}}));
  // The relay has to be running by now, since its address and its CA file go into the environment
  // that the query reads.
  relays(node.url(), node.ca_file().string());
  // The hostile relay sends a genuine event by someone else, one of a kind not
  // asked for, and forged copies (other content under the old id, or a right
  // id under the old signature) before each stored one.
  RelayJson before_other = RelayJson::array({"EVENT", "q1", ordered(other_author)});
  // Both strays carry "q1", the subscription id the client itself uses, so the id alone cannot
  // give them away and the client has to check each event against the filter.
  RelayJson before_profile = RelayJson::array({"EVENT", "q1", ordered(profile)});
  doubles::RelayScript hostile;
  hostile.before_answer = {before_other.dump(), before_profile.dump()};
  hostile.forge = doubles::Forge::BadId;
  hostile_.script(hostile);
  hostile_.store(ordered(tea));
  doubles::RelayScript resigned;
  resigned.forge = doubles::Forge::BadSig;
  d_.script(resigned);
  d_.store(ordered(coffee));

  // Tea now waits at two relays and coffee at three, with forged copies in between.
  const Response answer = query(R"({"filter":{"kinds":[30402],"authors":[")" + a + R"("]}})");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json events = Json::parse(answer.body)["events"];
  // Whole events are compared, so a forged copy with the right id would fail here too. Tea, made
  // at now - 10, comes before coffee from now - 50, and each appears once however many relays sent
  // it.
  ASSERT_EQ(events, Json::array({tea, coffee})) << answer.body;
  for (const Json& event : events)
    EXPECT_TRUE(nostr_oracle::verified(event));
  // The exact text matters: the route adds a limit of 200 that the caller did not give and writes
  // the members in a fixed order.
  EXPECT_EQ(
      requests_of(own_),
      std::vector<std::string>{R"(["REQ","q1",{"kinds":[30402],"limit":200,"authors":[")" + a + R"("]}])"});
  EXPECT_EQ(node.logged("REQ").size(), 1u);
}

TEST_F(NostrRoutes, a_query_keeps_the_first_well_formed_keys_and_asks_for_listings_by_default) {
  plain_relays();
  std::vector<std::string> keys;
  // Twelve different keys of 64 digits: 62 equal letters and a number from 10 to 21. Key 0 is all
  // 'b' and then "10", key 1 all 'A' and then "11", so capital hex digits are covered as well.
  for (int i = 0; i < 12; ++i)
    keys.push_back(std::string(62, i % 2 ? 'A' : 'b') + std::to_string(10 + i));
  const std::string short_key(63, 'c');
  const std::string long_key(65, 'c');
  const std::string not_hex = std::string(63, 'c') + "g";
  // Three malformed keys sit among the first four entries. The limit of ten has to count
  // well-formed keys: the first ten raw entries hold just seven of them, keys 0 to 6, while the
  // expected filter holds keys 0 to 9.
  Json authors = Json::array({short_key, keys[0], long_key, not_hex});
  for (std::size_t i = 1; i < keys.size(); ++i)
    authors.push_back(keys[i]);
  Json first_ten = Json::array();
  for (std::size_t i = 0; i < 10; ++i)
    first_ten.push_back(keys[i]);

  struct Case {
    Json filter;
    std::string asked;  // the filter the relays got, or "" when refused
  };
  // An empty list of kinds turns into 30402, the listing kind. "#p" keeps three keys, so of 0, a
  // short one, 1, 2 and 3 the relays see 0, 1 and 2. An unknown member such as "ids" is dropped.
  // The last three filters name no usable key and are refused, even the one with valid kinds,
  // because a query must say whose events it wants.
  const std::vector<Case> cases = {
      {{{"kinds", Json::array()}, {"authors", authors}},
       R"({"kinds":[30402],"limit":200,"authors":)" + first_ten.dump() + "}"},
      {{{"#p", Json::array({keys[0], short_key, keys[1], keys[2], keys[3]})}, {"kinds", {0, 40}}},
       R"({"kinds":[0,40],"limit":200,"#p":[")" + keys[0] + R"(",")" + keys[1] + R"(",")" + keys[2] +
           R"("]})"},
      {{{"authors", Json::array({keys[1]})}, {"#p", Json::array({keys[2]})}, {"ids", Json::array({"x"})}},
       R"({"kinds":[30402],"limit":200,"authors":[")" + keys[1] + R"("],"#p":[")" + keys[2] + R"("]})"},
      {Json::object(), ""},
      {{{"kinds", {1, 40}}}, ""},
      {{{"authors", Json::array({short_key, long_key, not_hex})}}, ""},
  };
  for (const Case& c : cases) {
    // The double keeps its log across the cases, so each case compares with the count from before
    // it.
    const std::size_t before = requests_of(own_).size();
    // The stray member "extra" beside the filter must not disturb the query.
    const Response answer = query(Json{{"filter", c.filter}, {"extra", 1}}.dump());
    if (c.asked.empty()) {
      EXPECT_EQ(answer.status, 502u) << c.filter.dump();
      EXPECT_EQ(Json::parse(answer.body), Json({{"error", kNobody}})) << c.filter.dump();
      // An unchanged count shows that the refusal came before any request to the own relay.
      EXPECT_EQ(requests_of(own_).size(), before);
      continue;
    }
    EXPECT_EQ(answer.status, 200u) << c.filter.dump() << answer.body;
    EXPECT_EQ(Json::parse(answer.body), Json({{"events", Json::array()}}));
    const auto asked = requests_of(own_);
    ASSERT_EQ(asked.size(), before + 1) << c.filter.dump();
    EXPECT_EQ(asked.back(), R"(["REQ","q1",)" + c.asked + "]") << c.filter.dump();
  }
}

TEST_F(NostrRoutes, query_bodies_of_the_wrong_shape_are_refused_before_any_relay_is_asked) {
  plain_relays();
  const std::string key(64, 'e');
  // Builds the two sides of the limit: the kinds 0 to 19 are allowed, and one more is too many.
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i)
    twenty.push_back(i);
  Json twenty_one = twenty;
  twenty_one.push_back(20);
  struct Case {
    std::string body;
    std::optional<std::string> type;
    unsigned status;
  };
  // The status tells the kinds of refusal apart: 422 for JSON of the wrong shape, 400 for text
  // that is not JSON or for too many kinds, 415 for a missing or wrong content type. Numbers are
  // not converted, so 1.5 and "1" fail as kinds, and null is not the same as leaving a member out.
  // A member given twice is refused even when its last value would be fine.
  const std::vector<Case> cases = {
      {R"({"filer":{}})", "application/json", 422},
      {R"({"filter":null})", "application/json", 422},
      {R"({"filter":[]})", "application/json", 422},
      {R"([{"filter":{}}])", "application/json", 422},
      {R"({"filter":{"kinds":[1.5],"authors":[")" + key + R"("]}})", "application/json", 422},
      {R"({"filter":{"kinds":["1"],"authors":[")" + key + R"("]}})", "application/json", 422},
      {R"({"filter":{"kinds":null,"authors":[")" + key + R"("]}})", "application/json", 422},
      {R"({"filter":{"authors":null}})", "application/json", 422},
      {R"({"filter":{"authors":[1]}})", "application/json", 422},
      {R"({"filter":{"#p":[")" + key + R"(",null]}})", "application/json", 422},
      {R"({"filter":{"authors":[")" + key + R"("]},"filter":{"authors":[")" + key + R"("]}})",
       "application/json", 422},
      {R"({"filter":{"authors":["x"],"authors":[")" + key + R"("]}})", "application/json", 422},
      {R"({"filter":{"authors":[")" + key + R"("]})", "application/json", 400},
      {R"({"filter":{"authors":[")" + key + R"("]}})", std::nullopt, 415},
      {R"({"filter":{"authors":[")" + key + R"("]}})", "text/plain", 415},
      {Json{{"filter", {{"kinds", twenty_one}, {"authors", {key}}}}}.dump(), "application/json", 400},
  };
  for (const Case& c : cases) {
    const Response answer = run(phone_post("/api/nostr/query", c.body, c.type));
    EXPECT_EQ(answer.status, c.status) << c.body;
  }
  EXPECT_TRUE(requests_of(own_).empty());
  const Response many = query(Json{{"filter", {{"kinds", twenty_one}, {"authors", {key}}}}}.dump());
  EXPECT_EQ(Json::parse(many.body), Json({{"error", "종류는 20개까지 물을 수 있습니다."}}));

  // Exactly twenty pass. The single request logged afterwards is this one, so the refused query
  // with twenty-one sent nothing either.
  const Response enough = query(Json{{"filter", {{"kinds", twenty}, {"authors", {key}}}}}.dump());
  EXPECT_EQ(enough.status, 200u) << enough.body;
  EXPECT_EQ(requests_of(own_).size(), 1u);
}

TEST_F(NostrRoutes, a_query_with_every_relay_down_answers_no_events) {
  // These guards cover the fixture's values for this test. The addresses use ports where no relay
  // is expected to listen, including one on IPv6.
  EnvGuard port{"SABLEWICK_PHONE_PORT", "1"};
  EnvGuard down{"SABLEWICK_NOSTR_RELAYS", "ws://127.0.0.1:1/,ws://127.0.0.1:2/,ws://[::1]:3/"};
  const Response answer = query(R"({"filter":{"authors":[")" + std::string(64, 'e') + R"("]}})");
  // Unreachable relays are no error to the caller: the answer is an empty list with 200, unlike
  // the 502 for a filter without keys.
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(Json::parse(answer.body), Json({{"events", Json::array()}}));
}

TEST_F(NostrRoutes, queries_beyond_the_bound_are_refused_while_the_others_wait_on_their_relays) {
  plain_relays();
  // A relay that never says its stored events are over keeps each query waiting and so keeps its
  // slot taken. The script must be in place before the threads start.
  doubles::RelayScript silent;
  silent.on_req = doubles::OnReq::NoEose;
  own_.script(silent);
  const std::string body = R"({"filter":{"authors":[")" + std::string(64, 'e') + R"("]}})";
  // Sized in advance so that each thread writes to an element of its own; nothing moves and no
  // lock is needed.
  std::vector<std::optional<Response>> answers(server::kQueriesAtOnce);
  std::vector<std::thread> phones;
  for (std::size_t i = 0; i < server::kQueriesAtOnce; ++i)
    phones.emplace_back([&, i] { answers[i] = query(body); });
  // Waits until each query has reached the own relay, since starting a thread does not yet mean
  // its slot is taken. The deadline keeps a broken client from hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (requests_of(own_).size() < server::kQueriesAtOnce && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(requests_of(own_).size(), server::kQueriesAtOnce);

  // One query above the bound. It is turned away while the others still wait, and the unchanged
  // request count shows that it reached no relay first.
  const Response refused = query(body);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(Json::parse(refused.body), Json({{"error", "조회 요청이 많습니다. 잠시 뒤 다시 해 주세요."}}));
  EXPECT_EQ(requests_of(own_).size(), server::kQueriesAtOnce);

  // The answers may be read once the threads have ended. The waiting queries still answer 200
  // although their relay never finished.
  for (auto& phone : phones)
    phone.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
  }
  // Back to the default behaviour, so the last query can end in the normal way and shows just
  // whether a slot is free.
  own_.script({});
  EXPECT_EQ(query(body).status, 200u) << "the slots are given back";
}

TEST_F(NostrRoutes, publish_is_for_the_owner_and_the_desks_own_page) {
  plain_relays();
  const auto made = sign({{kSkA, 40, Json::array({Json::array({"t", "ravencoin"})}),
                           R"({"name":"방","about":"","asset":"CAFE"})", wall_now()}});
  const std::string body = made[0].dump();
  // A known token of the wrong role and a token nobody holds, the empty one included, share the
  // status and the sentence; the code tells them apart.
  const Json forbidden = {{"error", "권한 없음"}, {"code", "FORBIDDEN_ROLE"}};
  const Json bad_token = {{"error", "권한 없음"}, {"code", "BAD_TOKEN"}};

  struct Case {
    Request request;
    unsigned status;
    std::optional<Json> body;
  };
  // For the cases without a body just the status counts. The owner's token on a plain phone
  // request changes the answer from 401 to 403 but does not let it through, and a foreign Origin
  // spoils a request that is otherwise the desk's own.
  const std::vector<Case> cases = {
      {sealed_publish(kStaff, body), 401, forbidden},
      {sealed_publish(kScanner, body), 401, forbidden},
      {sealed_publish(std::string(64, 'f'), body), 401, bad_token},
      {sealed_publish("", body), 401, bad_token},
      // Plain requests from a phone are the gate's.
      {phone_post("/api/nostr/publish", body), 401, std::nullopt},
      {[&] {
         Request r = phone_post("/api/nostr/publish", body);
         r.headers.push_back({"x-zulto-token", kOwner});
         return r;
       }(),
       403, std::nullopt},
      {[&] {
         Request r = desk_publish(body);
         r.headers[1].value = "http://evil.example";
         return r;
       }(),
       401, std::nullopt},
  };
  for (const Case& c : cases) {
    const Response answer = run(c.request);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.body) {
      EXPECT_EQ(Json::parse(answer.body), *c.body);
    }
  }
  EXPECT_TRUE(own_.stored().empty()) << "nothing refused reached a relay";

  // The owner and the desk publish the same event in turn, and both get 200; sending an event
  // again is no error.
  const Response owner = run(sealed_publish(kOwner, body));
  ASSERT_EQ(owner.status, 200u) << owner.body;
  const Response desk = run(desk_publish(body));
  ASSERT_EQ(desk.status, 200u) << desk.body;
  // The list follows the order in which relays() sets the addresses up, with the own relay at the
  // front.
  const Json expected = {{"ok", {own_.url(), c_.url(), hostile_.url(), d_.url()}}, {"failed", Json::array()}};
  EXPECT_EQ(Json::parse(desk.body), expected);
  // The relay holds the event as it was signed; any change on the way would break the signature.
  EXPECT_EQ(Json::parse(own_.stored().at(0).dump()), made[0]);
}

TEST_F(NostrRoutes, publish_refuses_large_unreadable_and_invalid_events_before_sending) {
  plain_relays();
  const auto made = sign({{kSkA, 40, Json::array({Json::array({"t", "ravencoin"})}),
                           R"({"name":"방","about":"","asset":"CAFE"})", wall_now()}});
  // Keeps the id and the signature of the genuine event while the content changes, so they no
  // longer fit.
  Json tampered = made[0];
  tampered["content"] = R"({"name":"남의 방","about":"","asset":"CAFE"})";
  const std::string not_json = "{";

  // One brace and kPublishBodyMax - 1 spaces make exactly kPublishBodyMax bytes. That passes the
  // size check and then fails as JSON, while one more space is answered with 413. The size is
  // therefore checked before the text is parsed.
  const Response at_limit =
      run(sealed_publish(kOwner, not_json + std::string(server::kPublishBodyMax - 1, ' ')));
  EXPECT_EQ(at_limit.status, 400u) << "32 768 bytes pass the size check";
  EXPECT_EQ(Json::parse(at_limit.body), Json({{"error", "이벤트 JSON을 확인해 주세요."}}));
  const Response over = run(sealed_publish(kOwner, not_json + std::string(server::kPublishBodyMax, ' ')));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(Json::parse(over.body), Json({{"error", "이벤트는 32 KB까지 올릴 수 있습니다."}}));
  // The byte 0xff never occurs in UTF-8, so this quoted string is unreadable although its quotes
  // are in order.
  const Response bad_utf8 = run(sealed_publish(kOwner, "\"\xff\""));
  EXPECT_EQ(bad_utf8.status, 400u);

  for (const Json& event : {tampered, Json::object(), Json::array({made[0]})}) {
    const Response answer = publish(event);
    EXPECT_EQ(answer.status, 400u) << event.dump();
    // The expected sentence comes from the validator itself, so the route has to pass its words on
    // unchanged.
    const auto why = nostrpub::validate_publish_event(event);
    ASSERT_FALSE(why);
    EXPECT_EQ(Json::parse(answer.body), Json({{"error", std::string(why.error())}}));
  }
  // Looks at everything received and not just at what was stored, so even an event that a relay
  // turned down would show.
  EXPECT_TRUE(own_.received().empty());
}

TEST_F(NostrRoutes, the_publish_budget_holds_twenty_a_minute_and_four_per_key) {
  plain_relays();
  const std::int64_t now = wall_now();
  // Six authors with five events each: one more event per key than the limit of four, and one more
  // key than twenty publishes need.
  std::vector<Unsigned> asked;
  for (int key = 1; key <= 6; ++key)
    for (int i = 0; i < 5; ++i)
      asked.push_back({std::string(62, '0') + "c" + std::to_string(key), 1, Json::array(),
                       "글 " + std::to_string(i), now - i});
  const auto made = sign(asked);
  // The events lie key by key, five at a time, so event(2, 3) is made[8].
  const auto event = [&](int key, int i) { return made[static_cast<std::size_t>((key - 1) * 5 + i)]; };
  const Json spent = {{"error", "릴레이 중계 요청이 많습니다. 1분 뒤 다시 올려 주세요."}};

  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(publish(event(1, i)).status, 200u) << i;
  Response fifth = publish(event(1, 4));
  EXPECT_EQ(fifth.status, 429u);
  EXPECT_EQ(Json::parse(fifth.body), spent);
  // The refusal was not counted: sixteen more by other keys fill the twenty.
  for (int key = 2; key <= 5; ++key)
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(publish(event(key, i)).status, 200u) << key << " " << i;
  // Four by the first key and four by each of the next four keys make 4 + 16 = 20. Had the refused
  // fifth event counted, the last of these would have been turned away.
  const std::size_t sent = own_.stored().size();
  EXPECT_EQ(sent, 20u);
  // The sixth key has published nothing yet, so just the limit shared by all keys can refuse it.
  const Response twenty_first = publish(event(6, 0));
  EXPECT_EQ(twenty_first.status, 429u);
  EXPECT_EQ(Json::parse(twenty_first.body), spent);
  EXPECT_EQ(own_.stored().size(), sent);

  // order_routes::now() reads the frozen clock, so this is exactly 60 seconds after the entries
  // above; at that age they no longer count.
  const std::int64_t later = order_routes::now() + 60;
  order_routes::set_clock_for_tests([later] { return later; });
  EXPECT_EQ(publish(event(6, 0)).status, 200u) << "a minute on, the budget is whole again";
}

TEST_F(NostrRoutes, publish_reports_each_relay_and_fails_only_when_none_accepted) {
  plain_relays();
  const auto made =
      sign({{kSkA, 1, Json::array(), "하나", wall_now()}, {kSkA, 1, Json::array(), "둘", wall_now()}});
  // Three ways to fail: a refusal with a reason, a refusal without one, and a connection closed in
  // place of an answer. own_ keeps its default and accepts.
  hostile_.script(on_event(doubles::OnEvent::Refuse, "blocked: spam"));
  c_.script(on_event(doubles::OnEvent::RefuseBare));
  d_.script(on_event(doubles::OnEvent::CloseFrame));

  const Response partial = publish(made[0]);
  ASSERT_EQ(partial.status, 200u) << partial.body;
  // A relay's own reason is passed on as it is. Where there is none, the program puts in a
  // sentence of its own, one for a bare refusal and another for a lost connection.
  const Json failed = Json::array({{{"relay", c_.url()}, {"why", "거절됨"}},
                                   {{"relay", hostile_.url()}, {"why", "blocked: spam"}},
                                   {{"relay", d_.url()}, {"why", "연결이 끊겼습니다"}}});
  EXPECT_EQ(Json::parse(partial.body), Json({{"ok", {own_.url()}}, {"failed", failed}}));

  // c_ and hostile_ keep their refusals, so now no relay accepts. The answer quotes the reason of
  // d_, the last in the list, and its count of 3 matches the relays named in
  // SABLEWICK_NOSTR_RELAYS.
  own_.script(on_event(doubles::OnEvent::Refuse, "blocked: own"));
  d_.script(on_event(doubles::OnEvent::Refuse, "blocked: last"));
  const Response none = publish(made[1]);
  EXPECT_EQ(none.status, 502u);
  EXPECT_EQ(Json::parse(none.body),
            Json({{"error",
                   "3곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: blocked: last"}}));
}

// The owner's and a staff phone's publish as they send it: sealed in an
// envelope to "/api/scan/sealed" by the phone's sealer, opened by the desk.
TEST_F(NostrRoutes, a_sealed_publish_passes_for_the_owner_and_is_forbidden_to_staff) {
  plain_relays();
  const std::string desk_sk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const std::string eph_sk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  const std::string n = "1112131415161718191a1b1c1d1e1f202122232425262728";
  // The desk's key has to be on disk in the home directory before the public key is read from it
  // and before the router opens an envelope.
  testing_support::write_file(home.path() / "shop-seal-key.json", R"({"v":1,"sk":")" + desk_sk + "\"}");
  const std::string desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();
  const auto made = sign({{kSkA, 0, Json::array(), R"({"name":"사장"})", wall_now()}});

  // Takes one publish through the whole exchange and answers the decrypted inner reply. Each call
  // brings its own inner nonce, while the ephemeral key and `n` are fixed.
  const auto sealed_run = [&](const std::string& token, const std::string& nonce) {
    const Json inner = {
        {"v", 1},         {"m", "POST"},    {"path", "/api/nostr/publish"}, {"ts", shopseal::now()},
        {"nonce", nonce}, {"body", made[0]}};
    const Json asks = Json::array({{{"desk_pk", desk_pk},
                                    {"token", token},
                                    {"plaintext", inner.dump()},
                                    {"eph_sk", eph_sk},
                                    {"n", n}}});
    const Json sealed = oracle::run("seal.mjs", {{"seal_request", asks}});
    Request outer = phone_post("/api/scan/sealed", sealed["seal_request"][0]["envelope"].dump());
    const Response answer = run(std::move(outer));
    // The outer status is 200 even for the refused staff request; the real status travels inside
    // the sealed reply.
    EXPECT_EQ(answer.status, 200u) << answer.body;
    // Opening the reply takes the ephemeral key, token and `n` of the request it belongs to.
    const Json opened =
        oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk},
                                                              {"eph_sk", eph_sk},
                                                              {"token", token},
                                                              {"req_n", n},
                                                              {"reply", Json::parse(answer.body)}}})}});
    // A reply that could not be opened becomes null here, so the comparison in the test fails with
    // a readable difference.
    return opened["open_reply"][0].value("inner", Json());
  };

  const Json staff = sealed_run(kStaff, std::string(32, 'a'));
  EXPECT_EQ(
      staff,
      Json({{"v", 1}, {"status", 401}, {"body", {{"error", "권한 없음"}, {"code", "FORBIDDEN_ROLE"}}}}));
  EXPECT_TRUE(own_.stored().empty());

  const Json owner = sealed_run(kOwner, std::string(32, 'b'));
  EXPECT_EQ(owner["status"], 200) << owner.dump();
  EXPECT_EQ(owner["body"]["ok"].size(), 4u) << owner.dump();
  ASSERT_EQ(own_.stored().size(), 1u);
  // The event went through sealing, opening and sending, and its signature still holds.
  EXPECT_TRUE(nostr_oracle::verified(Json::parse(own_.stored()[0].dump())));
}

}  // namespace
}  // namespace nostr_routes_test
