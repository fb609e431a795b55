// The sealed route on the phone router, end to end with envelopes sealed the
// way the phone seals them (tests/oracle/seal.mjs): the inner request runs
// once through the router the route is mounted on, a replay is refused, the
// inner request carries the outer request's inside/outside verdict, and a
// flooding phone fills only its own role's share of the replay memory.
#include "server/sealed_route.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/hex.h"
#include "common/json.h"
#include "server/phone_router.h"
#include "server/seal_replay.h"
#include "shell/lib.h"
#include "shop/shopseal.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace sealed_route_test {
namespace {

using server::Header;
using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

const std::string kDeskSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kEphSk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string kNonce = "1112131415161718191a1b1c1d1e1f202122232425262728";
const std::string kOwner = std::string(64, '1');
const std::string kStaff = std::string(64, '2');
const std::string kScanner = std::string(64, '3');
constexpr std::string_view kNotReady = R"({"error":"이 기능은 아직 준비 중입니다.","code":"NOT_READY"})";

// The replay memory's group of the role's token in these tests.
std::string share_of(const std::string& role) {
  return shopseal::share_key(role, role == "owner" ? kOwner : role == "staff" ? kStaff : kScanner);
}

// Whether the role's token's group of the replay memory holds the nonce.
bool remembers(const server::SealSeen& seen, const std::string& role, const std::string& nonce) {
  const auto group = seen.find(share_of(role));
  return group != seen.end() && group->second.contains(nonce);
}

// Seals an inner request under an envelope key the oracle derived, with the
// one-time key and nonce the oracle used: a flood of envelopes without a run
// of the oracle for each (the first is checked against the oracle's own).
std::string seal_here(const std::string& key_hex, const std::string& eph_hex, const std::string& desk_pk,
                      const std::string& plaintext) {
  const std::string label = "sw-shop-seal-v1/req";
  std::vector<std::uint8_t> ad(label.begin(), label.end());
  for (const std::string* part : {&eph_hex, &desk_pk}) {
    const auto bytes = hex::decode(*part).value();
    ad.insert(ad.end(), bytes.begin(), bytes.end());
  }
  const auto key = hex::decode(key_hex).value();
  const auto n = hex::decode(kNonce).value();
  std::vector<std::uint8_t> ct(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      ct.data(), &length, reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size(),
      ad.data(), ad.size(), nullptr, n.data(), key.data());
  return Json({{"v", 1}, {"eph", eph_hex}, {"n", kNonce}, {"ct", hex::encode(ct)}}).dump();
}

// The inner router a test hands the route: it records what reaches it.
class RecordingRouter : public server::PhoneRouter {
 public:
  std::variant<Response, server::Admitted> admit(Request&) const override { return server::Admitted{}; }
  rt::Task<Response> handle(Request request) const override {
    seen.push_back(std::move(request));
    co_return server::json_response(201, R"({"inner":true})");
  }
  mutable std::vector<Request> seen;
};

// A desk with its key in its own data folder and live role tokens.
class SealedRoute : public testing::Test {
 protected:
  SealedRoute() {
    testing_support::write_file(home.path() / "shop-seal-key.json", R"({"v":1,"sk":")" + kDeskSk + "\"}");
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();
  }

  // The oracle's sealing of a plaintext with `token`: the envelope and its key.
  Json oracle_seal(const std::string& token, const std::string& plaintext) {
    const Json asks = Json::array({{{"desk_pk", desk_pk},
                                    {"token", token},
                                    {"plaintext", plaintext},
                                    {"eph_sk", kEphSk},
                                    {"n", kNonce}}});
    return oracle::run("seal.mjs", {{"seal_request", asks}})["seal_request"][0];
  }

  // An envelope of one inner request, sealed with `token`.
  std::string envelope(const std::string& token, const std::string& m, const std::string& path, Json body,
                       const std::string& nonce) {
    const Json inner = {{"v", 1},         {"m", m},
                        {"path", path},   {"ts", shopseal::now()},
                        {"nonce", nonce}, {"body", std::move(body)}};
    return oracle_seal(token, inner.dump())["envelope"].dump();
  }

  // The inner reply as the phone reads it.
  Json phone_reads(const std::string& token, const Response& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const Json opened =
        oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk},
                                                              {"eph_sk", kEphSk},
                                                              {"token", token},
                                                              {"req_n", kNonce},
                                                              {"reply", Json::parse(answer.body)}}})}});
    return opened["open_reply"][0].value("inner", Json());
  }

  static Request outer(std::string body, std::string host, std::string peer) {
    Request request;
    request.method = "POST";
    request.target = "/api/scan/sealed";
    request.headers = {{"Host", std::move(host)}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.peer = server::Peer{std::move(peer), 50000};
    return request;
  }

  TempDir home;
  EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  server::ServerState state;
  std::string desk_pk;
};

TEST_F(SealedRoute, runs_the_inner_request_once_through_the_given_router) {
  const RecordingRouter inner_router;
  const std::string sealed =
      envelope(kStaff, "POST", "/api/scan/member-search?q=%EA%B9%80", {{"q", "김"}}, std::string(32, 'a'));
  const Request request = outer(sealed, "192.168.0.5:8790", "192.168.0.20");

  const Response first = rt::block(server::api_scan_sealed(state, request, inner_router));
  const Json reply = phone_reads(kStaff, first);
  EXPECT_EQ(reply, Json({{"v", 1}, {"status", 201}, {"body", {{"inner", true}}}}));
  ASSERT_EQ(inner_router.seen.size(), 1u);
  const Request& inner = inner_router.seen[0];
  EXPECT_EQ(inner.method, "POST");
  EXPECT_EQ(inner.target, "/api/scan/member-search?q=%EA%B9%80");
  EXPECT_EQ(inner.body, R"({"q":"김"})");
  ASSERT_EQ(inner.headers.size(), 3u);
  EXPECT_EQ(server::first_header(inner.headers, "x-zulto-token").value_or(""), kStaff);
  EXPECT_EQ(server::first_header(inner.headers, "content-type").value_or(""), "application/json");
  EXPECT_EQ(server::first_header(inner.headers, "host").value_or(""), "192.168.0.5:8790");
  EXPECT_TRUE(inner.sealed_inner);
  EXPECT_FALSE(inner.peer);
  EXPECT_EQ(inner.outer_outside, std::optional<bool>(false));

  // The same envelope again is a replay and does not run the inner request.
  const Response again = rt::block(server::api_scan_sealed(state, request, inner_router));
  EXPECT_EQ(phone_reads(kStaff, again),
            Json({{"v", 1}, {"status", 409}, {"body", {{"code", "SEAL_REPLAY"}}}}));
  EXPECT_EQ(inner_router.seen.size(), 1u);
  // The nonce was saved for a restart.
  EXPECT_TRUE(remembers(server::load_seal_seen(home.path(), shopseal::now()), "staff", std::string(32, 'a')));
}

// A replay file that cannot be written (here a folder stands in its place, so
// no rename can replace it, even for root) refuses the request instead of
// running it unrecorded; the nonce is spent all the same, and once the file
// can be written again the next request runs and is saved.
TEST_F(SealedRoute, an_unwritable_replay_file_refuses_and_runs_nothing) {
  const RecordingRouter inner_router;
  const auto replay_file = home.path() / std::string(server::kSealReplayFile);
  std::filesystem::create_directory(replay_file);
  std::filesystem::create_directory(replay_file / "inside");
  const Request request = outer(envelope(kOwner, "GET", "/api/admin/status", nullptr, std::string(32, '1')),
                                "192.168.0.5:8790", "192.168.0.20");

  const Response refused = rt::block(server::api_scan_sealed(state, request, inner_router));
  EXPECT_EQ(phone_reads(kOwner, refused),
            Json({{"v", 1}, {"status", 503}, {"body", {{"code", "SEAL_STORAGE"}}}}));
  EXPECT_TRUE(inner_router.seen.empty());
  EXPECT_TRUE(remembers(*state.seal_seen->lock().value(), "owner", std::string(32, '1')));
  EXPECT_TRUE(std::filesystem::is_directory(replay_file));

  // Sent again, the spent nonce is a replay, not a second try.
  EXPECT_EQ(phone_reads(kOwner, rt::block(server::api_scan_sealed(state, request, inner_router))),
            Json({{"v", 1}, {"status", 409}, {"body", {{"code", "SEAL_REPLAY"}}}}));
  EXPECT_TRUE(inner_router.seen.empty());

  std::filesystem::remove_all(replay_file);
  const Request next = outer(envelope(kOwner, "GET", "/api/admin/status", nullptr, std::string(32, '2')),
                             "192.168.0.5:8790", "192.168.0.20");
  EXPECT_EQ(
      phone_reads(kOwner, rt::block(server::api_scan_sealed(state, next, inner_router))).value("status", 0),
      201);
  EXPECT_EQ(inner_router.seen.size(), 1u);
  const auto saved = server::load_seal_seen(home.path(), shopseal::now());
  EXPECT_TRUE(remembers(saved, "owner", std::string(32, '1')));
  EXPECT_TRUE(remembers(saved, "owner", std::string(32, '2')));
}

TEST_F(SealedRoute, the_inner_request_takes_the_outer_requests_verdict) {
  const RecordingRouter inner_router;
  // A public client naming a private Host is outside, and so is its envelope.
  const Request request = outer(envelope(kOwner, "GET", "/api/admin/status", nullptr, std::string(32, 'b')),
                                "192.168.0.5:8790", "203.0.113.7");
  (void)rt::block(server::api_scan_sealed(state, request, inner_router));
  ASSERT_EQ(inner_router.seen.size(), 1u);
  EXPECT_EQ(inner_router.seen[0].outer_outside, std::optional<bool>(true));
  EXPECT_EQ(inner_router.seen[0].body, "");
}

TEST_F(SealedRoute, answers_plain_refusals_before_the_envelope_opens) {
  const RecordingRouter inner_router;
  struct Case {
    const char* what;
    std::string body;
    unsigned status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, R"({"code":"SEAL_BAD"})"},
      {"no live token opens it",
       envelope(std::string(64, '9'), "GET", "/api/admin/status", nullptr, std::string(32, 'c')), 401,
       R"({"error":"권한 없음","code":"BAD_TOKEN"})"},
  };
  for (const Case& c : cases) {
    const Response answer = rt::block(
        server::api_scan_sealed(state, outer(c.body, "192.168.0.5:8790", "192.168.0.20"), inner_router));
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.answer) << c.what;
  }
  EXPECT_TRUE(inner_router.seen.empty());
}

// Through the phone router itself: the route is mounted there and runs its
// inner requests through it.
TEST_F(SealedRoute, through_the_phone_router) {
  const auto router = server::build_phone_router(state);
  const auto run = [&](Request request) { return rt::block(router->run(std::move(request))); };

  // From the shop network the inner owner route is reached (the status
  // answers whatever the node does); the replay is refused.
  const std::string sealed = envelope(kOwner, "GET", "/api/admin/status", nullptr, std::string(32, 'd'));
  const Json reached = phone_reads(kOwner, run(outer(sealed, "192.168.0.5:8790", "192.168.0.20")));
  EXPECT_EQ(reached.value("status", 0), 200);
  EXPECT_EQ(reached["body"]["ai"]["limit"], 200);
  const Json replay = phone_reads(kOwner, run(outer(sealed, "192.168.0.5:8790", "192.168.0.20")));
  EXPECT_EQ(replay, Json({{"v", 1}, {"status", 409}, {"body", {{"code", "SEAL_REPLAY"}}}}));

  // A public client with a private Host is stopped at the outer gate, before
  // the envelope is opened: its nonce stays unspent.
  const std::string from_afar = envelope(kOwner, "GET", "/api/admin/status", nullptr, std::string(32, 'e'));
  const Response refused = run(outer(from_afar, "192.168.0.5:8790", "203.0.113.7"));
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, R"({"error":"권한 없음","code":"REMOTE_OFF"})");
  EXPECT_FALSE(remembers(*state.seal_seen->lock().value(), "owner", std::string(32, 'e')));

  // Reaching the route anyway (here by calling it directly), its inner
  // request is still judged outside and refused by the outer gate.
  const Json inner =
      phone_reads(kOwner, rt::block(server::api_scan_sealed(
                              state, outer(from_afar, "192.168.0.5:8790", "203.0.113.7"), *router)));
  EXPECT_EQ(inner,
            Json({{"v", 1}, {"status", 401}, {"body", {{"error", "권한 없음"}, {"code", "REMOTE_OFF"}}}}));
}

TEST_F(SealedRoute, a_token_header_on_the_outer_request_is_refused_by_the_plain_gate) {
  const auto router = server::build_phone_router(state);
  Request request = outer(envelope(kStaff, "GET", "/api/admin/status", nullptr, std::string(32, 'f')),
                          "192.168.0.5:8790", "192.168.0.20");
  request.headers.push_back({"x-zulto-token", kStaff});
  const Response answer = rt::block(router->run(std::move(request)));
  EXPECT_EQ(answer.status, 403u);
  EXPECT_EQ(Json::parse(answer.body).value("code", ""), "SEAL_REQUIRED");
  EXPECT_TRUE(state.seal_seen->lock().value()->empty());
}

// A scanner that floods the sealed route is refused once its own share is
// spent, long before the whole memory is; the owner's status and a staff
// refund, sealed the same way, still reach their routes.
TEST_F(SealedRoute, a_flooding_scanner_spends_only_its_own_share) {
  // No market is reachable: the refund answers from the shop alone.
  constexpr const char* kNoMarket = "https://127.0.0.1:9";
  EnvGuard upbit{"SABLEWICK_UPBIT_URL", kNoMarket};
  EnvGuard bithumb{"SABLEWICK_BITHUMB_URL", kNoMarket};
  EnvGuard binance{"SABLEWICK_BINANCE_URL", kNoMarket};
  EnvGuard okx{"SABLEWICK_OKX_URL", kNoMarket};
  EnvGuard frankfurter{"SABLEWICK_FRANKFURTER_URL", kNoMarket};
  EnvGuard fallback{"SABLEWICK_FX_FALLBACK_URL", kNoMarket};
  testing_support::write_file(home.path() / "shop.json", R"({"name":"카페","currency":"KRW"})");
  const auto router = server::build_phone_router(state);
  const auto run = [&](const std::string& body) {
    return rt::block(router->run(outer(body, "192.168.0.5:8790", "192.168.0.20")));
  };
  const auto nonce = [](const char* prefix, int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%030x", prefix, i);
    return std::string(buf);
  };
  const Json busy = {{"v", 1}, {"status", 429}, {"body", {{"code", "SEAL_BUSY"}}}};

  // The scanner's flood, sealed here under the key the oracle derived; the
  // first envelope is the oracle's own.
  const auto flood_inner = [&](int i) {
    return Json({{"v", 1},
                 {"m", "POST"},
                 {"path", "/api/scan/check"},
                 {"ts", shopseal::now()},
                 {"nonce", nonce("5c", i)},
                 {"body", {{"code", "T-1"}}}})
        .dump();
  };
  const std::string first_inner = flood_inner(0);
  const Json first = oracle_seal(kScanner, first_inner);
  const std::string key = first["key"];
  const std::string eph = first["envelope"]["eph"];
  ASSERT_EQ(Json::parse(seal_here(key, eph, desk_pk, first_inner)), first["envelope"]);

  // Until the scanner is refused, and never past the whole memory: each
  // admitted request leaves its nonce in the scanner's group.
  const auto scanner_nonces = [&] {
    auto held = state.seal_seen->lock();
    const auto group = (*held)->find(share_of("scanner"));
    return group == (*held)->end() ? std::size_t{0} : group->second.size();
  };
  std::size_t admitted = 0;
  std::optional<Response> refused;
  for (int i = 0; i <= 4096 && !refused; ++i) {
    Response answer = run(i == 0 ? first["envelope"].dump() : seal_here(key, eph, desk_pk, flood_inner(i)));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    if (scanner_nonces() == admitted)
      refused = std::move(answer);
    else
      ++admitted;
  }
  ASSERT_TRUE(refused) << "the scanner was never refused";
  EXPECT_EQ(phone_reads(kScanner, *refused), busy);
  EXPECT_LT(admitted, 4096u);

  // The owner's status answers from its route.
  const Json status =
      phone_reads(kOwner, run(envelope(kOwner, "GET", "/api/admin/status", nullptr, nonce("0a", 1))));
  EXPECT_EQ(status.value("status", 0), 200) << status.dump();
  EXPECT_EQ(status.value(Json::json_pointer("/body/ai/limit"), Json()), 200);

  // The staff refund reaches the refund itself, which finds no such payment.
  const Json refund = phone_reads(kStaff, run(envelope(kStaff, "POST", "/api/staff/refund",
                                                       {{"order_address", "Rnone"},
                                                        {"request_id", "0123456789abcdef0123456789abcdef"},
                                                        {"to", "Rback"},
                                                        {"krw", 1000},
                                                        {"reason", "변심"}},
                                                       nonce("0b", 1))));
  EXPECT_EQ(refund.value("status", 0), 400) << refund.dump();
  EXPECT_EQ(refund.value(Json::json_pointer("/body/refund_outcome"), Json()), "unresolved") << refund.dump();

  // The scanner itself is still refused, and the memory kept each role apart.
  EXPECT_EQ(phone_reads(kScanner, run(seal_here(key, eph, desk_pk, flood_inner(9999)))), busy);
  const auto saved = server::load_seal_seen(home.path(), shopseal::now());
  EXPECT_TRUE(remembers(saved, "owner", nonce("0a", 1)));
  EXPECT_TRUE(remembers(saved, "staff", nonce("0b", 1)));
  EXPECT_EQ(saved.at(share_of("scanner")).size(), admitted);
}

lib::Answer desk_command(const lib::Table& table, std::string name, Json args) {
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto answer = promise->get_future();
  EXPECT_TRUE(table.dispatch(
      lib::Call{"main", std::move(name), std::move(args),
                lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })}));
  return answer.get();
}

TEST_F(SealedRoute, desk_commands_show_the_counter_of_the_shared_state_and_keep_the_switch) {
  lib::Table table;
  server::register_seal_commands(table, [shared = state] { return shared; });
  const auto fresh = desk_command(table, "shop_seal_state", Json::object());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh,
            Json({{"ready", true}, {"plain_count", 0}, {"plain_last_at", 0}, {"block_plain", false}}));

  // An old phone sends its staff token in the clear.
  const auto router = server::build_phone_router(state);
  Request plain = outer("", "192.168.0.5:8790", "192.168.0.20");
  plain.method = "GET";
  plain.target = "/api/shop";
  plain.headers.push_back({"x-zulto-token", kStaff});
  const std::int64_t before = shopseal::now();
  EXPECT_EQ(rt::block(router->run(std::move(plain))).status, 403u);

  const auto counted = desk_command(table, "shop_seal_state", Json::object());
  ASSERT_TRUE(counted);
  EXPECT_EQ((*counted)["plain_count"], 1);
  EXPECT_GE((*counted)["plain_last_at"].get<std::int64_t>(), before);

  const auto set = desk_command(table, "shop_seal_block_set", Json{{"on", true}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, Json({{"block_plain", true}}));
  EXPECT_EQ((*desk_command(table, "shop_seal_state", Json::object()))["block_plain"], true);
}

}  // namespace
}  // namespace sealed_route_test
