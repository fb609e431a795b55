// The staff phone's refund routes through the router, as the sealed channel
// hands them inner requests: the limits answer and how it counts the day, who
// may ask, the app lock, and the refusals passed on from the refund. The
// market addresses point at a closed loopback port, so there is no rate and
// the won limits are the fixed 30 000 and 100 000.
#include "server/staff_refund_routes.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/app_lock.h"
#include "doubles/https_double.h"
#include "server/phone_router.h"
#include "shop/ledger.h"
#include "shop/refund_staff.h"
#include "shop/shopseal.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace staff_refund_routes_test {
namespace {

using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');
constexpr const char* kNoMarket = "https://127.0.0.1:9";

// Builds a request as it stands after the sealed channel has opened it. Content-Type is added only
// with a body, while the token header is sent even when the token is empty.
Request sealed(std::string method, std::string target, const std::string& token, std::string body = {}) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = {{"Host", "192.168.0.5:8790"}, {"x-zulto-token", token}};
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.sealed_inner = true;
  // The outer request counts as coming from inside the shop's network; who_may_ask sets this to
  // true to see the refusal.
  request.outer_outside = false;
  return request;
}

// The app lock is global to the program. A destructor clears it even when an ASSERT leaves the
// test early; a plain call at the end would be skipped.
struct Unlock {
  ~Unlock() { app_lock::set_locked(false); }
};

class StaffRefundRoutes : public testing::Test {
 protected:
  // The tokens go into fields that the already built router shares. The largest possible expiry
  // time keeps them from running out, and with the won as currency the shop's own figures equal
  // the won figures.
  StaffRefundRoutes() {
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    testing_support::write_file(home.path() / "shop.json", R"({"name":"카페","currency":"KRW"})");
  }

  Response run(Request request) { return rt::block(router->run(std::move(request))); }
  Response limits(const std::string& token = kStaff) {
    return run(sealed("GET", "/api/staff/refund/limits", token));
  }
  Response refund(const std::string& body, const std::string& token = kStaff) {
    return run(sealed("POST", "/api/staff/refund", token, body));
  }
  // Adds one refund to those already saved, through the journal's own type, so the file has the
  // form that the limits route reads. usd is the amount counted against the day.
  void reserve(const std::string& id, double usd, const char* state_text, std::int64_t day) {
    refund::FileJournal store(refund::journal_path());
    // The first call finds no file and has to get an empty journal; value() throws if loading
    // failed.
    auto journal = store.load().value();
    journal.reservations.push_back(
        {id, std::string(64, 'f'), "Rorder", "Rback", day, usd, 1000, "KRW", 1, state_text, std::nullopt, 140, ""});
    ASSERT_TRUE(store.save(journal));
  }

  // Built first and removed last, because the guards below and the constructor need the folder.
  TempDir home;
  EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  EnvGuard upbit{"SABLEWICK_UPBIT_URL", kNoMarket};
  EnvGuard bithumb{"SABLEWICK_BITHUMB_URL", kNoMarket};
  EnvGuard binance{"SABLEWICK_BINANCE_URL", kNoMarket};
  EnvGuard okx{"SABLEWICK_OKX_URL", kNoMarket};
  EnvGuard frankfurter{"SABLEWICK_FRANKFURTER_URL", kNoMarket};
  EnvGuard fallback{"SABLEWICK_FX_FALLBACK_URL", kNoMarket};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
  // The start of the day in UTC. Taking off the remainder of 86400 seconds turns 1772413170, for
  // example, into 1772409600.
  const std::int64_t today = server::now_unix() - server::now_unix() % 86400;
};

TEST_F(StaffRefundRoutes, limits_without_a_journal_leave_the_whole_day) {
  const Response answer = limits();
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Compared as text, which also holds the key order and the .0 on whole amounts.
  EXPECT_EQ(answer.body, R"({"once":30000.0,"day":100000.0,"used":0.0,"left":100000.0,"currency":"KRW",)"
                         R"("once_krw":30000.0,"day_krw":100000.0,"used_krw":0.0,"left_krw":100000.0})");
}

TEST_F(StaffRefundRoutes, limits_count_todays_refunds_that_were_not_cancelled) {
  reserve("a", 40, "complete", today);
  reserve("b", 50, "cancelled", today);
  reserve("c", 30, "complete", today - 86400);  // yesterday in UTC
  // With no rate, 80 dollars stand for the day's 100000 won, so the 40 of the first refund count
  // as 50000. The cancelled 50 and yesterday's 30 are left out.
  Json body = Json::parse(limits().body);
  EXPECT_EQ(body["used"], 50000.0);
  EXPECT_EQ(body["left"], 50000.0);

  // A refund still on its way counts as well: 40 + 40 dollars fill the day.
  reserve("d", 40, "dispatching", today);
  body = Json::parse(limits().body);
  EXPECT_EQ(body["used"], 100000.0);
  EXPECT_EQ(body["left"], 0.0);
  // 90 dollars against a day of 80 would make the difference negative.
  reserve("e", 10, "reserved", today);
  EXPECT_EQ(Json::parse(limits().body)["left"], 0.0) << "never below zero";
}

TEST_F(StaffRefundRoutes, a_damaged_journal_stops_refunds_with_its_sentence) {
  // An unfinished object. Reading it as an empty journal would hand out a whole new day's
  // allowance.
  testing_support::write_file(refund::journal_path(), "{");
  const Response answer = limits();
  ASSERT_EQ(answer.status, 200u);
  // The status is 200 all the same, with every limit at 0, so the answer leaves no room for a
  // refund.
  EXPECT_EQ(Json::parse(answer.body),
            Json({{"error", "환불 기록이 손상되었습니다. 사장님이 기록을 확인하기 전에는 다시 보내지 마세요."},
                  {"once", 0},
                  {"day", 0},
                  {"left", 0},
                  {"currency", "KRW"}}));
}

TEST_F(StaffRefundRoutes, who_may_ask) {
  const std::string body =
      R"({"order_address":"Rnone","request_id":"0123456789abcdef0123456789abcdef","to":"Rback","krw":1000,"reason":"변심"})";
  struct Case {
    std::string token;
    unsigned status;
    // Null means that the token is let through and the refund itself answers.
    const char* code;
  };
  const Case kCases[] = {{kOwner, 0, nullptr},
                         {kStaff, 0, nullptr},
                         {kScanner, 401, "FORBIDDEN_ROLE"},
                         {std::string(64, 'f'), 401, "BAD_TOKEN"}};
  for (const Case& c : kCases) {
    const Response l = limits(c.token);
    const Response r = refund(body, c.token);
    if (c.code) {
      for (const Response* answer : {&l, &r}) {
        EXPECT_EQ(answer->status, 401u);
        EXPECT_EQ(Json::parse(answer->body), Json({{"error", "권한 없음"}, {"code", c.code}}));
      }
    } else {
      EXPECT_EQ(l.status, 200u);
      // Let through: the refund itself answers (there is no such payment).
      EXPECT_EQ(r.status, 400u);
      EXPECT_EQ(Json::parse(r.body),
                Json({{"error", "이 주문의 결제 기록이 없습니다. 주문의 결제 주소를 넣거나 사장님께 부탁하세요."},
                      {"refund_outcome", "unresolved"}}));
    }
  }
  // The owner's token passed above, so only the outside origin can be the cause of this refusal.
  Request outside = sealed("GET", "/api/staff/refund/limits", kOwner);
  outside.outer_outside = true;
  const Response remote = run(std::move(outside));
  EXPECT_EQ(remote.status, 401u);
  EXPECT_EQ(Json::parse(remote.body)["code"], "REMOTE_OFF");
}

TEST_F(StaffRefundRoutes, the_app_lock_stops_refunds_but_not_the_limits) {
  Unlock unlock;
  app_lock::set_locked(true);
  // A body the refund itself would refuse (nothing to refund) still gets the lock's answer.
  const Response answer = refund(R"({"order_address":"R","request_id":"x","to":"R","krw":0,"reason":""})");
  EXPECT_EQ(answer.status, 423u);
  EXPECT_EQ(Json::parse(answer.body),
            Json({{"error", "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요."}}));
  EXPECT_EQ(limits().status, 200u);
  // The lock is judged before anything is reserved, so a refusal leaves nothing behind to count
  // against the day.
  EXPECT_FALSE(std::filesystem::exists(refund::journal_path()));
}

TEST_F(StaffRefundRoutes, the_body_shape_is_judged_before_who_asks) {
  const std::string kBodies[] = {
      R"({"order_address":"R","request_id":"x","to":"R","krw":"1000","reason":""})",
      R"({"order_address":"R","request_id":"x","to":"R","reason":""})",
      R"({"order_address":"R","request_id":"x","to":"R","krw":1000,"reason":"","passphrase":3})",
  };
  // An amount sent as text, no amount, and a number as pass phrase. The token is empty, so a route
  // that looked at the token first would answer 401 here.
  for (const std::string& body : kBodies) EXPECT_EQ(refund(body, "").status, 422u) << body;
  // No pass phrase, or null, is the staff page's usual body.
  for (const std::string& tail : {std::string(""), std::string(R"(,"passphrase":null)")}) {
    // The 400 comes from the refund, which finds no payment for the order, so the shape of the
    // body was accepted.
    const Response answer =
        refund(R"({"order_address":"Rnone","request_id":"ab12","to":"Rback","krw":1000,"reason":"")" + tail + "}");
    EXPECT_EQ(answer.status, 400u) << answer.body;
  }
}

// A staff phone's refund of a paid order, end to end: the rates from the
// market double, the payment from an outside payer on the stand-in node, the
// verification and the send over the node's socket.
TEST_F(StaffRefundRoutes, a_staff_phone_refunds_a_paid_order_to_its_payer_once) {
  using doubles::HttpReply;
  using doubles::MarketDouble;
  MarketDouble market;
  // The sources agree on 0.02 dollars for one RVN, so a refund of 2 dollars comes to 100 RVN.
  market.binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
  market.okx(HttpReply::json(MarketDouble::okx_ticker("0.02", "500000")));
  market.upbit("USDT-RVN", HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.02, 500000)));
  // The double serves HTTPS under its own certificate authority, which the program has to accept
  // during this test.
  EnvGuard ca{"SABLEWICK_EXTRA_CA", market.ca_file().string()};
  // These replace the closed addresses set by the fixture, and each guard puts the old value back
  // when the test ends.
  EnvGuard urls[4] = {{"SABLEWICK_UPBIT_URL", market.base_url()},
                      {"SABLEWICK_BITHUMB_URL", market.base_url()},
                      {"SABLEWICK_BINANCE_URL", market.base_url()},
                      {"SABLEWICK_OKX_URL", market.base_url()}};
  testing_support::write_file(home.path() / "shop.json", R"({"name":"카페","currency":"USD"})");
  standin::Node node;
  node.point_program_here(home.path());
  node.rpc("standin_mine", Json::array({20}));
  const std::string mine = node.rpc("getnewaddress", Json::array({""})).get<std::string>();
  // Coins for the shop's own wallet, from which a refund can be paid.
  node.rpc("standin_pay", Json::array({Json{{"address", mine}, {"amount", 1000}, {"confirmations", 1}}}));
  const std::string payer = "RAqS1bAuWqW2f6ufsU5H4XpKfy5Pqj2oHz";
  const std::string order = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
  const std::string payment =
      node.rpc("standin_pay", Json::array({Json{{"address", order}, {"amount", 500}, {"confirmations", 2},
                                                {"from", Json::array({payer})}}}))
          .get<std::string>();
  // Ties the order's address to the payment. Without such a record the refund is turned away, as
  // who_may_ask shows. 10 dollars for 500 RVN is the same rate of 0.02.
  ASSERT_TRUE(ledger::append({{"kind", "sale"}, {"at", server::now_unix() - 600}, {"address", order},
                              {"txid", payment}, {"items", Json::array()}, {"amount", 10}, {"currency", "USD"},
                              {"rvn", 500}}));

  // The amount is in the shop's currency although its key is krw: 2 means two dollars here.
  const std::string body = R"({"order_address":")" + order + R"(","request_id":"00112233445566778899aabbccddeeff",)" +
                           R"("to":")" + payer + R"(","krw":2,"reason":"손님 변심"})";

  // Sealed as the staff phone seals it, opened by the program's sealed route.
  const std::string desk_sk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const std::string eph_sk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  const std::string n = "1112131415161718191a1b1c1d1e1f202122232425262728";
  testing_support::write_file(home.path() / "shop-seal-key.json", R"({"v":1,"sk":")" + desk_sk + "\"}");
  const std::string desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();
  // The method and path of the real request travel inside the envelope; the outer request names
  // only the sealed route.
  const Json inner = {{"v", 1},           {"m", "POST"},
                      {"path", "/api/staff/refund"}, {"ts", shopseal::now()},
                      {"nonce", std::string(32, 'e')}, {"body", Json::parse(body)}};
  const Json asks = Json::array(
      {{{"desk_pk", desk_pk}, {"token", kStaff}, {"plaintext", inner.dump()}, {"eph_sk", eph_sk}, {"n", n}}});
  Request outer;
  outer.method = "POST";
  outer.target = "/api/scan/sealed";
  outer.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
  outer.body = oracle::run("seal.mjs", {{"seal_request", asks}})["seal_request"][0]["envelope"].dump();
  outer.peer = server::Peer{"192.168.0.20", 50000};
  const Response sealed_answer = run(std::move(outer));
  ASSERT_EQ(sealed_answer.status, 200u) << sealed_answer.body;
  // The reply is opened with the ephemeral key and nonce that sealed the request, so both are kept
  // until here.
  const Json opened = oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk},
                                                                          {"eph_sk", eph_sk},
                                                                          {"token", kStaff},
                                                                          {"req_n", n},
                                                                          {"reply", Json::parse(sealed_answer.body)}}})}});
  const Json reply = opened["open_reply"][0]["inner"];
  // The outer 200 says only that the envelope was handled; the refund's own status is inside.
  ASSERT_EQ(reply["status"], 200) << reply.dump();
  const Json done = reply["body"];
  const auto sent = node.rpc("standin_sends", Json::array({Json{{"address", payer}, {"txids", true}}}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(done["result"]["txid"], sent[0]);
  EXPECT_EQ(done["rvn"], 100.0);
  EXPECT_EQ(done["currency"], "USD");
  // The day's 80 dollars less the 2 just refunded.
  EXPECT_EQ(done["left"], 78.0);
  EXPECT_EQ(done["notify_owner"], true);

  // The same order and request id once more, now straight to the inner route. It must be refused
  // without a second send, or the customer would be paid twice.
  const Response again = refund(body);
  EXPECT_EQ(again.status, 400u);
  EXPECT_EQ(Json::parse(again.body)["refund_outcome"], "unresolved");
  EXPECT_EQ(node.rpc("standin_sends", Json::array({Json{{"address", payer}, {"txids", true}}})).size(), 1u);
  // Read back from the journal: the refused repeat has added nothing to the day.
  const Json left = Json::parse(limits().body);
  EXPECT_EQ(left["used"], 2.0);
  EXPECT_EQ(left["left"], 78.0);
}

}  // namespace
}  // namespace staff_refund_routes_test
