// The pairing and latest routes, run the way the slot's router runs them, on
// a LanServerState built here over a log in a temporary folder with a clock
// the test sets. Devices sign their latest requests as a device program does:
// the signature body built by hand from the request's fields, signed with the
// device's own key.
#include "lan/lan_router.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "lan/lan_keys.h"
#include "lan/lan_pair.h"
#include "lan/lan_rotate.h"
#include "lan/lan_store.h"
#include "lan/plan_fixture.h"
#include <unistd.h>

namespace {

using namespace plan_fixture;
using lan_handler::LanResponse;

// Hello and grant have to quote the nonce of the offer that open_offer puts in the book. Another
// nonce of the same 32 hex digits is answered bad-offer.
constexpr std::string_view kOfferNonce = "0123456789abcdef0123456789abcdef";
// The address run sends unless a test passes another. Requests are counted per peer, so those that
// name no address share one budget for the minute.
constexpr std::string_view kPeer = "192.168.0.20";

// Holds requests inside the route (the clock is read once each request is in
// flight) until the test lets them go.
struct Gate {
  // Guards closed and waiting. Held requests and the test sleep on the same condition variable,
  // the requests until closed turns false and the test until enough of them have arrived.
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    // A gate nobody closed lets the clock be read at once, which is how the tests that never touch
    // it run.
    if (!closed) return;
    ++waiting;
    // Wakes everyone, because held requests sleep here too. Waking a single sleeper could pick one
    // of those and leave wait_for asleep.
    changed.notify_all();
    changed.wait(lock, [&] { return !closed; });
    --waiting;
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex);
    // The count is looked at before sleeping, so requests that arrived earlier are not missed.
    changed.wait(lock, [&] { return waiting >= count; });
  }
  void open() {
    std::lock_guard lock(mutex);
    closed = false;
    changed.notify_all();
  }
};

// Holds the desk's side (store key, list, key record, running state) and two devices. The tablet
// is approved in SetUp, while the phone starts unknown. approve changes only history and keys here
// in the fixture; the running state learns of them through install.
struct LanRoutes : ::testing::Test {
  TestStore store;
  TestKey phone{"router phone"};
  TestKey tablet{"router tablet"};
  std::filesystem::path dir;
  // Atomic because requests on other threads read it through the state's clock. Counted in
  // milliseconds.
  std::atomic<std::int64_t> clock{kNow};
  std::atomic<bool> clock_throws{false};
  Gate gate;
  Json list;
  // Certificates in the order of approval: history[0] is the tablet's from SetUp, and history[1]
  // is the phone's once a test has approved it.
  std::vector<Json> history;
  // Empty until the first approval, so approve must have run before anything dereferences it.
  std::optional<lan_keys::LanKeyRecord> keys;
  std::shared_ptr<lan_handler::LanServerState> state;

  void SetUp() override {
    // The process id and the test's name keep the logs of test programs running side by side
    // apart.
    dir = std::filesystem::temp_directory_path() /
          ("lan-router-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left under the same name would bring its old log, and the nonces in it, into this
    // test.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Revokes nobody. It has to exist before the approval below, which takes it as input.
    list = store.list(3, {}, kNow - 1000);
    // Comes before the state is made, because LanAuth::make needs the key record this call fills
    // in.
    approve(tablet);
    auto log = lan_store::LanStore::open(dir, kNow);
    ASSERT_TRUE(log);
    state = lan_handler::LanServerState::make(
        lan_handler::LanAuth::make(store.key.pub, store.id, *keys, list), std::move(*log),
        [this]() -> std::uint64_t {
          // Throws from inside the route, since the clock is read while a request is being served.
          if (clock_throws.load()) throw std::runtime_error("clock");
          // Stands before the read, so a held request gets the time of its release and not that of
          // its arrival.
          gate.pass();
          return static_cast<std::uint64_t>(clock.load());
        });
    open_offer();
  }
  void TearDown() override {
    // The state was given the log, so the fixture lets go of it before the log's folder is
    // removed.
    state.reset();
    std::filesystem::remove_all(dir);
  }

  void open_offer() {
    auto book = state->lock_book();
    ASSERT_TRUE(book);
    (*book)->open_with(store.id, std::string(kOfferNonce), clock.load());
  }

  // The approval plan's result, as the approval command would install it.
  Json approve(const TestKey& device) {
    // Runs the plan on the fixture's records and feeds the results back, so a second approval
    // builds on the first. Failure is thrown, because the ASSERT macros need a function returning
    // void.
    lan_pair::ApprovalInput in;
    in.store_key = store.key.pub;
    in.store_id = store.id;
    in.list = list;
    in.known_certs = history;
    in.device_pub_key = device.pub;
    in.role = "remote";
    in.keys = keys;
    in.lifetime = kWeek;
    in.now = clock.load();
    auto got = lan_pair::approve_plan(in, store.key.signer());
    if (!got) throw std::runtime_error("approve: " + got.error());
    history.push_back(got->cert);
    keys = got->keys;
    return got->cert;
  }

  void install(std::optional<Json> revocation) {
    // Certificates, keys and list change together in one new LanAuth. No value for the revocation
    // means a desk without a list, which grant and latest treat differently.
    auto done = state->replace_auth(lan_handler::LanAuth::make(store.key.pub, store.id, *keys, std::move(revocation)));
    ASSERT_TRUE(done);
  }

  LanResponse run(int route, const Json& body, std::string_view peer = kPeer) {
    // dump throws on text that is not UTF-8, so bodies with arbitrary bytes must not come through
    // here.
    return lan_handler::router::run(*state, route, body.dump(), peer);
  }
  // For bodies no Json value could produce, such as a cut-off text or an object naming a key
  // twice.
  LanResponse run_raw(int route, std::string_view body) { return lan_handler::router::run(*state, route, body, kPeer); }

  Json hello_body(const TestKey& device, std::string_view name = "카운터 폰") const {
    // Hello takes exactly these four keys. Grant takes the same without deviceName, and an
    // additional key makes either of them a bad-offer.
    return Json{{"storeId", store.id}, {"nonce", kOfferNonce}, {"devicePubKey", device.pub}, {"deviceName", name}};
  }
  Json grant_body(const TestKey& device) const {
    return Json{{"storeId", store.id}, {"nonce", kOfferNonce}, {"devicePubKey", device.pub}};
  }

  // A signed latest request of the device holding `cert`.
  Json latest_body(const TestKey& device, const Json& cert, std::string nonce, std::int64_t ts,
                   std::uint64_t key_version = 0) const {
    // Twelve fields are signed but the request carries six. The store, certificate and device ids
    // come from the certificate, and dir and the four nulls are fixed for a latest request. A
    // field missing or different here would make the signature cover another text.
    Json sig_body = {
        {"v", 2},
        {"dir", "latest"},
        {"storeId", cert["storeId"]},
        {"certId", store.cert_id(cert)},
        {"deviceId", cert["deviceId"]},
        {"keyVersion", key_version},
        {"nonce", nonce},
        {"ts", ts},
        {"chunkId", nullptr},
        {"count", nullptr},
        {"cursor", nullptr},
        {"sealedHash", nullptr},
    };
    auto signed_body = lan_cert::sign_doc(lan_cert::kRequestTag, sig_body, device.pub, device.signer());
    if (!signed_body) throw std::runtime_error("request signature");
    // Just the signature is taken out of the signed document; the fields around it are sent in the
    // request's own form.
    return Json{{"v", 2},          {"cert", cert},   {"keyVersion", key_version},
                {"ts", ts},        {"nonce", nonce}, {"sig", (*signed_body)["sig"]}};
  }
};

// A refusal's whole body. Comparing with it also shows that nothing else was sent along.
Json reason(std::string_view code) { return Json{{"reason", code}}; }

std::vector<std::string> keys_of(const Json& object) {
  // Keeps the object's own order, so comparing with cert, revocationList, dataKey checks the order
  // of the fields as well as their names.
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// ---- running ----

TEST_F(LanRoutes, every_route_answers_off_once_the_state_is_switched_off) {
  state->live.store(false);
  // A hello body goes to every number, although grant would refuse its four keys. The answer is
  // off all the same, so the switch is looked at before the body.
  for (int route = 0; route <= 4; ++route) {
    auto answer = run(route, hello_body(phone));
    EXPECT_EQ(answer.status, 404) << route;
    EXPECT_EQ(answer.body, reason("off")) << route;
  }
}

TEST_F(LanRoutes, a_route_that_ends_abnormally_answers_internal) {
  // open_offer read the clock variable directly in SetUp, so the first read to throw is the one
  // inside this request.
  clock_throws.store(true);
  auto answer = run(lan_handler::kRouteHello, hello_body(phone));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, reason("internal"));
  // A place not returned after an exception would be lost for good, and four such requests would
  // leave the desk answering busy.
  EXPECT_EQ(state->in_flight.load(), 0u) << "its place is given back";
}

TEST_F(LanRoutes, a_fifth_request_is_busy_while_four_are_in_flight_and_the_next_is_served_after) {
  // Closed before any thread starts, so no request can slip past; that is also why it needs no
  // lock here.
  gate.closed = true;
  std::vector<std::thread> held;
  // Sized in advance, so each thread writes its own element and the vector never moves under the
  // others.
  std::vector<LanResponse> answers(4);
  std::vector<TestKey> devices;
  for (int i = 0; i < 4; ++i) devices.emplace_back("held device " + std::to_string(i));
  for (int i = 0; i < 4; ++i) {
    // Mixed routes: the limit is shared by all of them.
    const int route = i % 2 ? lan_handler::kRouteGrant : lan_handler::kRouteHello;
    Json body = i % 2 ? grant_body(devices[i]) : hello_body(devices[i]);
    // i, route and body are copied because they belong to one turn of the loop, which moves on
    // while the thread runs.
    held.emplace_back([&, i, route, body] { answers[i] = run(route, body); });
  }
  // Without this wait the next request could be let in and stop at the gate itself, and the gate
  // is opened by this very thread.
  gate.wait_for(4);
  // An empty object is no sound latest body, yet the answer is busy: the limit comes before any
  // look at the body.
  auto fifth = run(lan_handler::kRouteLatest, Json::object());
  EXPECT_EQ(fifth.status, 503);
  EXPECT_EQ(fifth.body, reason("busy"));
  // Has to come before the joins, as the held threads cannot end while the gate is closed.
  gate.open();
  for (auto& t : held) t.join();
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[1].body, reason("bad-offer")) << "a grant for a key that never said hello";
  EXPECT_EQ(state->in_flight.load(), 0u);
  EXPECT_EQ(run(lan_handler::kRouteHello, hello_body(phone)).status, 200);
}

// ---- pairing: hello, approval, grant ----

TEST_F(LanRoutes, a_device_says_hello_waits_is_approved_and_fetches_its_certificate_and_key) {
  auto hello = run(lan_handler::kRouteHello, hello_body(phone));
  ASSERT_EQ(hello.status, 200) << hello.body;
  // The code follows from the offer's nonce and the device's key alone, so the test can work it
  // out apart from the route.
  EXPECT_EQ(hello.body, (Json{{"code", lan_pair::confirmation_code(kOfferNonce, phone.pub)}}));

  auto waiting = run(lan_handler::kRouteGrant, grant_body(phone));
  EXPECT_EQ(waiting.status, 200);
  EXPECT_EQ(waiting.body, (Json{{"pending", true}}));

  // Approval takes three steps: the plan makes the certificate and a key record with the phone's
  // session, install hands both to the running state, and mark_approved lets grant give them out.
  // Marking first would open a moment in which the certificate is approved but its session is not
  // yet installed.
  Json cert = approve(phone);
  install(list);
  {
    // The braces end this hold on the book before the next request, which needs the same book on
    // the same thread.
    auto book = state->lock_book();
    ASSERT_TRUE(book);
    ASSERT_TRUE((*book)->mark_approved(phone.pub, cert));
  }
  auto granted = run(lan_handler::kRouteGrant, grant_body(phone));
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_EQ(keys_of(granted.body), (std::vector<std::string>{"cert", "revocationList", "dataKey"}));
  EXPECT_EQ(granted.body["cert"], cert);
  EXPECT_EQ(granted.body["revocationList"], list);
  // Opening takes the phone's secret and the store's public key, so this shows the key was sealed
  // for this device by this store.
  auto opened = lan_keys::open_data_key(granted.body["dataKey"], phone.secret, store.key.pub);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data_key, keys->data_key);
  // Grant changes nothing: it can be repeated.
  EXPECT_EQ(run(lan_handler::kRouteGrant, grant_body(phone)).body, granted.body);
}

TEST_F(LanRoutes, hello_refusals_carry_the_code_and_status_of_their_row) {
  Json fifth_key = hello_body(phone);
  fifth_key["extra"] = 1;
  Json other_store = hello_body(phone);
  other_store["storeId"] = hash_text("another shop");
  Json store_not_text = hello_body(phone);
  store_not_text["storeId"] = 7;
  Json stale_nonce = hello_body(phone);
  stale_nonce["nonce"] = "ffffffffffffffffffffffffffffffff";
  Json bad_key = hello_body(phone);
  // Has the prefix and length of a compressed point but names no point on the curve, so it gets
  // past a check of the form alone.
  bad_key["devicePubKey"] = "02" + std::string(64, 'f');
  Json key_not_text = hello_body(phone);
  key_not_text["devicePubKey"] = Json::array();
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string code;
  };
  // Text that is no JSON object gets 400, and an object with wrong contents gets 403. A key named
  // twice belongs to the first group: an ordinary parse would keep one of the two and hide the
  // other.
  const Case cases[] = {
      {"a fifth key", fifth_key.dump(), 403, "bad-offer"},
      {"another shop's store id", other_store.dump(), 403, "bad-offer"},
      {"a store id that is no text", store_not_text.dump(), 403, "bad-offer"},
      {"the nonce of no offer", stale_nonce.dump(), 403, "bad-offer"},
      {"a key off the curve", bad_key.dump(), 403, "bad-key"},
      {"a key that is no text", key_not_text.dump(), 403, "bad-key"},
      {"a name of spaces", hello_body(phone, "   ").dump(), 403, "bad-name"},
      {"not JSON", "{\"storeId\":", 400, "bad-json"},
      {"an array", "[]", 400, "bad-json"},
      {"a key twice", R"({"storeId":"a","storeId":"b","nonce":"","devicePubKey":""})", 400, "bad-json"},
  };
  for (const auto& c : cases) {
    auto answer = run_raw(lan_handler::kRouteHello, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, reason(c.code)) << c.what;
  }
  // Ten refusals came before this one and the offer has eight places, so had each taken a place
  // this hello would be answered pair-full.
  EXPECT_EQ(run(lan_handler::kRouteHello, hello_body(phone)).status, 200) << "none of them took a place";
}

TEST_F(LanRoutes, hello_to_a_full_offer_gets_pair_full) {
  // A place belongs to a device key, so eight different keys are needed to fill the offer.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(run(lan_handler::kRouteHello, hello_body(TestKey("filler " + std::to_string(i)))).status, 200);
  }
  auto answer = run(lan_handler::kRouteHello, hello_body(phone));
  EXPECT_EQ(answer.status, 429);
  EXPECT_EQ(answer.body, reason("pair-full"));
}

TEST_F(LanRoutes, the_offer_ends_after_ten_minutes_for_hello_and_grant) {
  ASSERT_EQ(run(lan_handler::kRouteHello, hello_body(phone)).status, 200);
  // One millisecond past the ten minutes counted from open_offer. The phone is already waiting in
  // the book, so without the time limit its grant would be answered pending.
  clock.store(kNow + 600'001);
  EXPECT_EQ(run(lan_handler::kRouteHello, hello_body(phone)).body, reason("bad-offer"));
  EXPECT_EQ(run(lan_handler::kRouteGrant, grant_body(phone)).body, reason("bad-offer"));
}

TEST_F(LanRoutes, grant_refusals_and_a_broken_offers_lock) {
  Json four_keys = grant_body(phone);
  four_keys["deviceName"] = "폰";
  EXPECT_EQ(run(lan_handler::kRouteGrant, four_keys).body, reason("bad-offer"));
  EXPECT_EQ(run(lan_handler::kRouteGrant, grant_body(phone)).body, reason("bad-offer")) << "never said hello";

  // A holder that failed inside the book leaves it broken for both routes.
  try {
    auto book = state->lock_book();
    // The exception has to leave the scope of book while the lock is held. It is this unwinding
    // that marks the book broken; an ordinary release does not.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (int route : {lan_handler::kRouteHello, lan_handler::kRouteGrant}) {
    Json body = route == lan_handler::kRouteHello ? hello_body(phone) : grant_body(phone);
    auto answer = run(route, body);
    EXPECT_EQ(answer.status, 500) << route;
    EXPECT_EQ(answer.body, reason("internal")) << route;
  }
}

TEST_F(LanRoutes, a_grant_whose_signature_is_not_the_sessions_comes_without_the_key) {
  ASSERT_EQ(run(lan_handler::kRouteHello, hello_body(phone)).status, 200);
  Json cert = approve(phone);
  install(list);
  // Another certificate of the same serial (so the same certificate id) for
  // the same device: its signature differs from the one the session holds.
  auto body = lan_issue::cert_body(store.id, phone.pub, "remote", kNow - 5, kWeek, cert["serial"].get<std::uint64_t>());
  ASSERT_TRUE(body);
  // Signed with the store's real key, so the twin is a sound certificate. What sets it apart is a
  // signature other than the one in the key record.
  auto twin = lan_cert::sign_doc(lan_cert::kCertTag, *body, store.key.pub, store.key.signer());
  ASSERT_TRUE(twin);
  // Checks the premise: with equal signatures the rest of the test would show nothing.
  ASSERT_NE((*twin)["sig"], cert["sig"]);
  {
    auto book = state->lock_book();
    ASSERT_TRUE((*book)->mark_approved(phone.pub, *twin));
  }
  auto answer = run(lan_handler::kRouteGrant, grant_body(phone));
  ASSERT_EQ(answer.status, 200);
  // The device still gets its certificate and the list; the missing dataKey is the only sign that
  // no session matched.
  EXPECT_EQ(keys_of(answer.body), (std::vector<std::string>{"cert", "revocationList"}));

  {
    auto book = state->lock_book();
    // Marks the same device again, replacing the twin. The fault now lies in the desk's own record
    // and not in the request, so the answer is 500 instead of a refusal.
    ASSERT_TRUE((*book)->mark_approved(phone.pub, Json{{"serial", 1}}));
  }
  auto broken = run(lan_handler::kRouteGrant, grant_body(phone));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, reason("internal")) << "an approved certificate of bad shape";
}

TEST_F(LanRoutes, without_a_list_the_grant_carries_null) {
  ASSERT_EQ(run(lan_handler::kRouteHello, hello_body(phone)).status, 200);
  Json cert = approve(phone);
  install(std::nullopt);
  {
    auto book = state->lock_book();
    ASSERT_TRUE((*book)->mark_approved(phone.pub, cert));
  }
  auto answer = run(lan_handler::kRouteGrant, grant_body(phone));
  ASSERT_EQ(answer.status, 200);
  // The field is present with null and not left out, so the shape of a grant stays the same.
  // Latest, in contrast, refuses altogether without a list.
  EXPECT_TRUE(answer.body["revocationList"].is_null());
  EXPECT_TRUE(answer.body.contains("dataKey"));
}

TEST_F(LanRoutes, every_route_waits_for_a_rotation_while_the_list_names_an_unrotated_device) {
  // Names the tablet's certificate while the key record is still the one the tablet holds a key
  // from. set_revocation changes the list alone, which is how the two come to disagree.
  Json cut_list = store.list(4, {store.cert_id(history[0])}, kNow - 500);
  state->set_revocation(cut_list);
  // The same hello body goes to all three routes, so the answer cannot depend on what the body
  // says.
  for (int route : {lan_handler::kRouteHello, lan_handler::kRouteGrant, lan_handler::kRouteLatest}) {
    auto answer = run(route, hello_body(phone));
    EXPECT_EQ(answer.status, 503) << route;
    EXPECT_EQ(answer.body, reason("rotation-required")) << route;
  }
}

TEST_F(LanRoutes, the_keyless_window_is_counted_per_peer) {
  // An empty object is refused for its missing keys but still counts, so 600 refusals use up the
  // minute and request 601 gets rate even with a good body.
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(run_raw(lan_handler::kRouteHello, "{}").body, reason("bad-offer")) << i;
  }
  auto limited = run(lan_handler::kRouteHello, hello_body(phone));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, reason("rate"));
  EXPECT_EQ(run(lan_handler::kRouteHello, hello_body(phone), "192.168.0.21").status, 200);
  // One minute on, the count starts again, and the offer with its ten minutes is still open.
  clock.store(kNow + 60'000);
  EXPECT_EQ(run(lan_handler::kRouteHello, hello_body(phone)).status, 200) << "a new minute";
}

// ---- latest ----

TEST_F(LanRoutes, latest_gives_a_sound_device_the_list_and_its_key_once_per_nonce) {
  // A reference into history, good only as long as no approval makes the vector grow.
  const Json& cert = history[0];
  Json body = latest_body(tablet, cert, std::string(32, 'a'), kNow);
  auto answer = run(lan_handler::kRouteLatest, body);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(keys_of(answer.body), (std::vector<std::string>{"revocationList", "dataKey"}));
  EXPECT_EQ(answer.body["revocationList"], list);
  auto opened = lan_keys::open_data_key(answer.body["dataKey"], tablet.secret, store.key.pub);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data_key, keys->data_key);

  // The very same bytes again: signature and time still hold, so the recorded nonce alone turns it
  // away.
  auto again = run(lan_handler::kRouteLatest, body);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, reason("replay"));
}

TEST_F(LanRoutes, latest_withholds_the_key_from_expired_revoked_and_sessionless_certificates) {
  // Carries the revoked ids from the rotation to the newer list in the last block. The three
  // blocks share one state, so their order matters.
  std::vector<std::string> plan_list_ids;
  // Sound, but no session in the key record.
  {
    // Signed by the store but never passed through approve, so the key record knows no session for
    // it.
    Json loose = store.cert(phone, 40, kNow - 100);
    auto answer = run(lan_handler::kRouteLatest, latest_body(phone, loose, std::string(32, 'c'), kNow));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(keys_of(answer.body), std::vector<std::string>{"revocationList"});
  }
  // Revoked by a rotation that moved the others to a new key.
  {
    // Gives the rotation a device that stays; without it nobody would be left to fetch the new
    // key.
    approve(phone);
    lan_rotate::RotationInput in;
    in.store_key = store.key.pub;
    in.store_id = store.id;
    in.list = list;
    in.history = history;
    in.device_id = device_id(tablet);
    in.keys = keys;
    in.now = kNow;
    auto plan = lan_rotate::rotate_plan(in, store.key.signer());
    ASSERT_TRUE(plan) << plan.error();
    // std::get throws if the plan took another form, so the test goes on only with a rotation that
    // made new keys.
    keys = std::get<lan_rotate::Full>(plan->form).keys;
    // The new keys and the list naming the tablet go in together. The list alone would leave every
    // route answering rotation-required.
    install(plan->list());
    plan_list_ids = plan->list()["revoked"].get<std::vector<std::string>>();
    auto answer = run(lan_handler::kRouteLatest, latest_body(tablet, history[0], std::string(32, 'd'), kNow));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The revoked tablet is still told of the list that names it. Comparing the whole body shows
    // that no dataKey came along.
    EXPECT_EQ(answer.body, (Json{{"revocationList", plan->list()}}));
    auto stays = run(lan_handler::kRouteLatest, latest_body(phone, history[1], std::string(32, 'e'), kNow));
    ASSERT_EQ(stays.status, 200) << stays.body;
    auto opened = lan_keys::open_data_key(stays.body["dataKey"], phone.secret, store.key.pub);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->data_key.key_version, 2u) << "the device that stays fetches the next key";
  }
  // Expired: the clock past the certificate's end, with a list still fresh
  // (last: the desk's clock never goes back behind its recorded nonces).
  {
    // The phone was approved at kNow for kWeek, so its certificate has run out at this moment.
    clock.store(kNow + kWeek);
    // Repeats the ids the rotation revoked and is dated ten milliseconds before the new clock, so
    // neither a dropped id nor an old list can be the cause of the answer.
    install(store.list(6, plan_list_ids, kNow + kWeek - 10));
    auto answer = run(lan_handler::kRouteLatest, latest_body(phone, history[1], std::string(32, 'b'), kNow + kWeek));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(keys_of(answer.body), std::vector<std::string>{"revocationList"});
  }
}

TEST_F(LanRoutes, latest_refuses_a_session_of_another_certificate_signature_and_a_missing_list) {
  auto body = lan_issue::cert_body(store.id, tablet.pub, "remote", kNow - 5, kWeek,
                                   history[0]["serial"].get<std::uint64_t>());
  ASSERT_TRUE(body);
  auto twin = lan_cert::sign_doc(lan_cert::kCertTag, *body, store.key.pub, store.key.signer());
  ASSERT_TRUE(twin);
  // Grant answers such a twin with 200 and no key, but latest refuses it: the certificate is the
  // caller's own claim here, not the desk's record.
  auto answer = run(lan_handler::kRouteLatest, latest_body(tablet, *twin, std::string(32, 'f'), kNow));
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, reason("bad-cert"));

  // The next request carries the tablet's real certificate, so the missing list is the one thing
  // left to refuse.
  install(std::nullopt);
  auto no_list = run(lan_handler::kRouteLatest, latest_body(tablet, history[0], std::string(32, '1'), kNow));
  EXPECT_EQ(no_list.status, 403);
  EXPECT_EQ(no_list.body, reason("bad-cert"));
}

TEST_F(LanRoutes, a_refused_latest_records_no_nonce) {
  const std::string nonce(32, '7');
  // One millisecond outside the five minutes a request's ts may lie from the clock.
  Json early = latest_body(tablet, history[0], nonce, kNow - 300'001);
  EXPECT_EQ(run(lan_handler::kRouteLatest, early).body, reason("request-time"));
  // Uses the nonce of the refused request. Had that been recorded, this would be answered replay.
  EXPECT_EQ(run(lan_handler::kRouteLatest, latest_body(tablet, history[0], nonce, kNow)).status, 200);
}

// A nonce only has to outlive the window its ts is accepted in; kept to the
// certificate's end, a busy device would fill its share of the book in hours.
TEST_F(LanRoutes, latest_keeps_its_nonce_ten_minutes_past_the_later_of_its_ts_and_the_clock) {
  struct Case {
    const char* what;
    std::string nonce;
    std::int64_t ts;
    std::int64_t until;
  };
  // The first ts is behind, so the clock counts: kNow + 600,000. The second is 100,000 ahead, so
  // the ts counts: 100,000 + 600,000 = 700,000. Both lie within the five minutes a ts may differ.
  const Case cases[] = {
      {"ts behind the clock", std::string(32, '2'), kNow - 200'000, kNow + 600'000},
      {"ts ahead of the clock", std::string(32, '3'), kNow + 100'000, kNow + 700'000},
  };
  for (const auto& c : cases) {
    auto answer = run(lan_handler::kRouteLatest, latest_body(tablet, history[0], c.nonce, c.ts));
    ASSERT_EQ(answer.status, 200) << c.what << " " << answer.body;
  }
  std::map<std::string, std::int64_t> kept;
  // Read from disk while the state still holds the log, so a nonce's row must be written out by
  // the time its answer is given.
  std::ifstream log(dir / lan_store::kLogName);
  for (std::string line; std::getline(log, line);) {
    Json row = Json::parse(line);
    // Rows of type n hold a nonce in n and the time it is kept until in x; rows of other types are
    // passed over.
    if (row.value("t", "") == "n") kept[row["n"].get<std::string>()] = row["x"].get<std::int64_t>();
  }
  for (const auto& c : cases) {
    // Asked first, because the [] below would add a missing nonce with the value 0.
    ASSERT_TRUE(kept.contains(c.nonce)) << c.what;
    EXPECT_EQ(kept[c.nonce], c.until) << c.what;
  }
}

// ---- outside bodies ----

// Any body at all gets one of the answers the routes may give, never a crash
// or a malformed refusal, and the offer never holds more than eight devices.
RC_GTEST_FIXTURE_PROP(LanRoutes, any_pairing_or_latest_body_gets_a_well_formed_answer, ()) {
  // The upper end is excluded, so the routes are 2, 3 and 4.
  const int route = *rc::gen::inRange(2, 5);
  const auto junk = *rc::gen::container<std::string>(rc::gen::character<char>());
  const auto name = *rc::gen::arbitrary<std::string>();
  const auto pick = *rc::gen::inRange(0, 4);
  std::string body;
  if (pick == 0) {
    body = junk;
  } else if (pick == 1) {
    // The key is made from the junk, so the device varies from case to case while the rest of the
    // body stays sound and reaches the later checks.
    Json j = hello_body(TestKey("rc device " + junk), name);
    if (route == lan_handler::kRouteGrant) j.erase("deviceName");
    // Junk may hold bytes that are not UTF-8. A plain dump would throw in the test before the
    // route saw anything.
    body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else if (pick == 2) {
    Json j = latest_body(tablet, history[0], std::string(32, 'a'), kNow);
    // Spoils one field after signing, or adds a seventh, so the request is right but for that one
    // place.
    j[*rc::gen::element<std::string>("v", "cert", "keyVersion", "ts", "nonce", "sig", "extra")] = junk;
    body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    // Puts the junk in as raw text after a correct store id and nonce, so quotes and braces in it
    // reach the parser unescaped.
    body = "{\"storeId\":\"" + store.id + "\",\"nonce\":\"" + std::string(kOfferNonce) + "\"," + junk + "}";
  }
  auto answer = lan_handler::router::run(*state, route, body, kPeer);
  RC_ASSERT(answer.body.is_object());
  if (answer.status != 200) {
    RC_ASSERT(answer.body.size() == 1u);
    RC_ASSERT(answer.body.contains("reason"));
    RC_ASSERT(answer.body["reason"].is_string());
    RC_ASSERT(answer.status >= 400 && answer.status < 600);
  } else if (route == lan_handler::kRouteHello) {
    RC_ASSERT(answer.body["code"].get<std::string>().size() == 6u);
  }
  auto book = state->lock_book();
  // A route that threw while holding the book would have left it broken, and this would find no
  // value.
  RC_ASSERT(book.has_value());
  RC_ASSERT((*book)->offer()->pending.size() <= lan_pair::kMaxPending);
}

}  // namespace
