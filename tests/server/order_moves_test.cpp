// Staff and desk moves of the order book: the staff route's one-step rule
// through the router as the sealed channel hands it inner requests (and once
// with a real envelope), who may ask, the desk's free moves and its tickets,
// and the two lists with their sources.
#include "server/order_moves.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/app_lock.h"
#include "node/vezav.h"
#include "server/order_book.h"
#include "server/order_file.h"
#include "server/phone_router.h"
#include "shell/lib.h"
#include "shop/ledger.h"
#include "shop/shopseal.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace order_moves_test {
namespace {

using server::OrderLife;
using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The three role tokens have the same length and differ in letter alone, so a refusal in these
// tests turns on which token it is, not on its shape.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');

// The refusal of a call, or a note that it went through.
template <class T>
std::string error_of(const Result<T>& r) {
  // A call that wrongly succeeds yields the note instead of an error text, so the comparison fails
  // with a readable message and error() is not read from a success.
  return r ? std::string("(went through)") : r.error();
}

// A request as the sealed route hands it to the router: opened from an
// envelope, from inside the shop, with the phone's role token.
Request sealed(std::string method, std::string target, const std::string& token, std::string body = {}) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  // The token header is sent even when token is empty; it then carries an empty value.
  request.headers = {{"Host", "192.168.0.5:8790"}, {"x-zulto-token", token}};
  // The emptiness test has to come before body is moved from below. A GET built without a body
  // gets no content type.
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.sealed_inner = true;
  // Together these two flags stand for a request that came out of an envelope whose outer request
  // arrived from inside the shop. Tests that need another origin change them on the returned
  // object.
  request.outer_outside = false;
  return request;
}

// Drives the real router over an in-memory state, with a fresh home folder for each test. Tests
// seed the book directly with put, go through run or move, and read the result back with life, so
// the rules under test are exercised by the request alone.
class OrderMoves : public testing::Test {
 protected:
  // This body runs after the router member has been built, so the router has to look tokens up in
  // the shared state when a request comes in. The expiry is the largest 64-bit time, which keeps
  // the tokens from running out during a test.
  OrderMoves() {
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
  }

  // Waits for the router's answer, so a test can look at the state right after the call. Inside
  // this class std::move must stay qualified, because the plain name move is the helper below.
  Response run(Request request) { return rt::block(router->run(std::move(request))); }
  Response move(const Json& body, const std::string& token = kStaff) {
    return run(sealed("POST", "/api/admin/state", token, body.dump()));
  }
  // Writes past the routes: no step rule, no pruning and no save, and an entry already at that
  // address is replaced. The lock is held by a temporary and released at the end of the statement,
  // so a following request can take it.
  void put(const std::string& address, const std::string& st, std::int64_t at, std::uint32_t ticket) {
    (**state.orders->lock())[address] = OrderLife{st, at, ticket};
  }
  // Returns a copy, so the lock is not kept. An address missing from the book makes at() throw,
  // which fails the test.
  OrderLife life(const std::string& address) { return (**state.orders->lock()).at(address); }

  // Declaration order matters: env needs the path of home, and router is built from state.
  // Destruction runs the other way, so the router goes before the state and the variable is
  // restored before the folder object ends.
  TempDir home;
  EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

// With the four states numbered 0 to 3 in the order of kStates, a move passes when the numbers
// differ by at most one. From ready (2), making (1) and done (3) pass, while paid (0) is two steps
// away and is refused. An order that is waiting, short or expired is refused for every requested
// state.
TEST_F(OrderMoves, staff_move_one_step_forward_or_back_and_never_an_unpaid_order) {
  const char* kStates[] = {"paid", "making", "ready", "done"};
  struct Row {
    const char* current;
    // The position in this array is the position in kStates, so reordering one without the other
    // would test the wrong pairs.
    const char* answers[4];  // "ok", "SKIPPED_STATE" or "NOT_PAID", per requested state above
  };
  const Row kTable[] = {
      {"paid", {"ok", "ok", "SKIPPED_STATE", "SKIPPED_STATE"}},
      {"making", {"ok", "ok", "ok", "SKIPPED_STATE"}},
      {"ready", {"SKIPPED_STATE", "ok", "ok", "ok"}},
      {"done", {"SKIPPED_STATE", "SKIPPED_STATE", "ok", "ok"}},
      {"waiting", {"NOT_PAID", "NOT_PAID", "NOT_PAID", "NOT_PAID"}},
      {"short", {"NOT_PAID", "NOT_PAID", "NOT_PAID", "NOT_PAID"}},
      {"expired", {"NOT_PAID", "NOT_PAID", "NOT_PAID", "NOT_PAID"}},
  };
  for (const Row& row : kTable) {
    for (int i = 0; i < 4; ++i) {
      const std::string what = std::string(row.current) + " -> " + kStates[i];
      // The order is seeded again for each pair; otherwise a successful move would leave its new
      // state as the starting point of the next pair.
      put("Rorder", row.current, 1000, 42);
      const Response answer = move({{"address", "Rorder"}, {"state", kStates[i]}});
      const Json body = Json::parse(answer.body);
      const std::string expected = row.answers[i];
      if (expected == "ok") {
        EXPECT_EQ(answer.status, 200u) << what;
        EXPECT_EQ(body, Json({{"ok", true}, {"ticket", 42}})) << what;
        const auto [st, at, ticket] = life("Rorder");
        EXPECT_EQ(st, kStates[i]) << what;
        // The seeded time is 1000, far in the past, so a value within the last minute can only
        // come from the move. The minute of slack allows for a slow run.
        EXPECT_GE(at, server::now_unix() - 60) << what << ": a move, even to the same state, renews the time";
        EXPECT_EQ(ticket, 42u) << what;
      } else if (expected == "SKIPPED_STATE") {
        EXPECT_EQ(answer.status, 400u) << what;
        EXPECT_EQ(body, Json({{"error", "한 단계씩만 옮길 수 있습니다."}, {"code", "SKIPPED_STATE"}})) << what;
        // The whole entry is compared, so a refusal must leave the time and the ticket alone as
        // well as the state.
        EXPECT_EQ(life("Rorder"), (OrderLife{row.current, 1000, 42})) << what;
      } else {
        EXPECT_EQ(answer.status, 409u) << what;
        // This refusal also carries the state the book holds, unlike the one for a skipped step.
        EXPECT_EQ(body, Json({{"error", "결제가 확인된 주문만 처리할 수 있습니다."},
                              {"code", "NOT_PAID"},
                              {"state", row.current}}))
            << what;
        EXPECT_EQ(life("Rorder"), (OrderLife{row.current, 1000, 42})) << what;
      }
    }
  }
}

TEST_F(OrderMoves, a_phone_that_saw_an_older_state_is_told_the_current_one) {
  put("Rorder", "making", 1000, 7);
  // making to ready is a legal step, so the refusal can only come from "from" naming paid while
  // the book holds making.
  const Response stale = move({{"address", "Rorder"}, {"state", "ready"}, {"from", "paid"}});
  EXPECT_EQ(stale.status, 409u);
  EXPECT_EQ(Json::parse(stale.body), Json({{"code", "STALE"}, {"state", "making"}}));
  EXPECT_EQ(life("Rorder"), (OrderLife{"making", 1000, 7}));

  // A null "from" counts as not given, and the move to ready goes through. The next request
  // depends on that, since it names ready as the state it saw.
  const Response unsaid = move({{"address", "Rorder"}, {"state", "ready"}, {"from", nullptr}});
  EXPECT_EQ(unsaid.status, 200u) << unsaid.body;
  const Response matching = move({{"address", "Rorder"}, {"state", "done"}, {"from", "ready"}});
  EXPECT_EQ(matching.status, 200u) << matching.body;
  EXPECT_EQ(std::get<0>(life("Rorder")), "done");
}

TEST_F(OrderMoves, refusals_in_order_state_name_then_address) {
  put("Rorder", "paid", 1000, 3);
  struct Case {
    Json body;
    unsigned status;
    Json answer;
  };
  // State names are matched with their exact case, so "Paid" is unknown. "waiting" is a state an
  // order can hold, but it cannot be requested here. The last row pairs a good state with a
  // missing address, which is what it takes to reach the 404.
  const Case kCases[] = {
      // The state is judged before the address is looked up.
      {{{"address", "Rnobody"}, {"state", "Paid"}}, 400, {{"error", "알 수 없는 상태"}}},
      {{{"address", "Rorder"}, {"state", "waiting"}}, 400, {{"error", "알 수 없는 상태"}}},
      {{{"address", "Rnobody"}, {"state", "paid"}}, 404, {{"error", "그런 주문이 없습니다."}}},
  };
  for (const Case& c : kCases) {
    const Response answer = move(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(Json::parse(answer.body), c.answer) << c.body;
  }
  // The loop includes refused requests for this very order, so the seeded entry must come out
  // untouched.
  EXPECT_EQ(life("Rorder"), (OrderLife{"paid", 1000, 3}));
}

TEST_F(OrderMoves, a_malformed_body_is_refused_before_anyone_is_asked) {
  put("Rorder", "paid", 1000, 3);
  // No token at all: the shape is still judged first.
  for (const std::string body : {R"({"address":1,"state":"making"})", R"({"state":"making"})",
                                 R"({"address":"Rorder","state":"making","from":5})", R"(["Rorder"])"}) {
    const Response answer = run(sealed("POST", "/api/admin/state", "", body));
    // These bodies parse as JSON but have the wrong shape: a number as address, no state, a number
    // as "from", and an array at the top. They get 422 with a plain text answer, not the JSON
    // error object of the other refusals.
    EXPECT_EQ(answer.status, 422u) << body;
    EXPECT_EQ(server::first_header(answer.headers, "content-type").value_or(""), "text/plain; charset=utf-8");
  }
  // Text that does not parse as JSON is told apart from a wrong shape: 400 instead of 422.
  EXPECT_EQ(run(sealed("POST", "/api/admin/state", kStaff, "{not json")).status, 400u);
  EXPECT_EQ(life("Rorder"), (OrderLife{"paid", 1000, 3}));
}

TEST_F(OrderMoves, who_may_ask_on_each_route) {
  put("Rorder", "paid", 1000, 3);
  struct Case {
    std::string token;
    unsigned status;
    const char* code;
  };
  // A token that is known but has the wrong role and a token nobody holds both get 401; the code
  // tells them apart. A null code marks the rows that must succeed.
  const Case kCases[] = {
      {kOwner, 200, nullptr}, {kStaff, 200, nullptr}, {kScanner, 401, "FORBIDDEN_ROLE"},
      {std::string(64, 'f'), 401, "BAD_TOKEN"},
  };
  for (const Case& c : kCases) {
    const Response states = run(sealed("GET", "/api/admin/states", c.token));
    // Moving paid to paid is allowed and changes no state, so the same request can be repeated for
    // each token without depending on the rows before it.
    const Response moved = move({{"address", "Rorder"}, {"state", "paid"}}, c.token);
    // Both routes must give the same verdict for a token, so they share one set of checks.
    for (const Response* answer : {&states, &moved}) {
      EXPECT_EQ(answer->status, c.status) << answer->body;
      if (c.code) {
        EXPECT_EQ(Json::parse(answer->body), Json({{"error", "권한 없음"}, {"code", c.code}}));
      }
    }
  }
  // From outside the shop while remote access is off.
  Request outside = sealed("GET", "/api/admin/states", kOwner);
  // The owner's token was accepted in the loop above, so this flag alone brings about the refusal.
  outside.outer_outside = true;
  const Response remote = run(std::move(outside));
  EXPECT_EQ(remote.status, 401u);
  EXPECT_EQ(Json::parse(remote.body), Json({{"error", "권한 없음"}, {"code", "REMOTE_OFF"}}));

  // Not opened from an envelope: the inner gate turns it away before the route.
  Request plain = sealed("POST", "/api/admin/state", kStaff, R"({"address":"Rorder","state":"making"})");
  plain.sealed_inner = false;
  // A request that was not opened from an envelope has no outer request to describe, so the field
  // is cleared instead of set to false, and a peer address is given.
  plain.outer_outside.reset();
  plain.peer = server::Peer{"192.168.0.20", 50000};
  // The token and the step would both be accepted in an envelope. The status is 403, not the 401
  // of a token refusal.
  EXPECT_EQ(run(std::move(plain)).status, 403u);
  EXPECT_EQ(std::get<0>(life("Rorder")), "paid");
}

TEST_F(OrderMoves, a_staff_move_is_saved_and_the_book_pruned_keeping_the_moved_order) {
  // 500 handed-over orders, all newer than the one the staff moves.
  for (int i = 0; i < 500; ++i) put("Rdone" + std::to_string(1000 + i), "done", 2000 + i, 0);
  // The book now holds 501 orders, and this one, with time 5, is the oldest until the move renews
  // its time. Pruning by the old time would drop the order that staff just touched.
  put("Rmoved", "paid", 5, 9);
  ASSERT_EQ(move({{"address", "Rmoved"}, {"state", "making"}}).status, 200u);
  // Copies the book out, so the checks below run without holding the lock.
  const auto book = **state.orders->lock();
  EXPECT_EQ(book.size(), 500u);
  EXPECT_TRUE(book.contains("Rmoved"));
  // The filler times run from 2000 to 2499, so once Rmoved has been renewed the oldest entry is
  // Rdone1000, and dropping that one brings 501 down to 500.
  EXPECT_FALSE(book.contains("Rdone1000")) << "the longest-unchanged order goes";

  // Reads the file itself, because the checks above would pass even if the move had stayed in
  // memory.
  const auto saved = server::parse_order_state(testing_support::read_file(home.path() / "order-state.json"));
  ASSERT_TRUE(saved);
  const auto it = std::ranges::find(saved->orders, std::string("Rmoved"), &server::SavedOrder::address);
  ASSERT_NE(it, saved->orders.end());
  EXPECT_EQ(it->state, "making");
  EXPECT_EQ(it->ticket, 9u);
}

TEST_F(OrderMoves, a_staff_move_whose_book_cannot_be_written_is_made_and_printed) {
  put("Rmoved", "paid", 5, 9);
  // A folder where the file belongs: the write cannot replace it.
  std::filesystem::create_directories(home.path() / "order-state.json" / "in-the-way");
  // Capturing has to start before the request and end after it, or the message would go to the
  // test's own output.
  testing::internal::CaptureStderr();
  const Response answer = move({{"address", "Rmoved"}, {"state", "making"}});
  const std::string printed = testing::internal::GetCapturedStderr();
  // The phone gets a normal success although the save failed: the move stands in memory, and the
  // failure is reported on stderr.
  EXPECT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(std::get<0>(life("Rmoved")), "making");
  EXPECT_NE(printed.find("[phone] 주문 상태를 저장하지 못했습니다."), std::string::npos) << printed;
}

TEST_F(OrderMoves, a_broken_book_is_a_lock_failure_everywhere) {
  try {
    auto held = state.orders->lock();
    // The exception leaves the block while the lock is held, and that is what breaks the book:
    // later attempts to lock it fail. The catch below only lets the test go on.
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  const Response answer = move({{"address", "Rorder"}, {"state", "making"}});
  // Rorder was never put in the book, so getting 500 and not 404 shows that the lock failure is
  // reported before a lookup could happen.
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(Json::parse(answer.body), Json({{"error", "잠금 실패"}}));
  // The desk functions report the same text as an error result, without an HTTP status.
  EXPECT_EQ(error_of(server::set_order_state(state, "Rorder", "paid")), "잠금 실패");
  EXPECT_EQ(error_of(server::order_states(state)), "잠금 실패");
}

TEST_F(OrderMoves, the_desk_sets_any_state_and_brings_unknown_payments_in_with_the_next_ticket) {
  **state.next_ticket->lock() = 5;
  **state.ticket_day->lock() = 0;
  put("Rwaiting", "waiting", 100, 0);
  put("Rdone", "done", 100, 2);

  // A payment the book does not hold gets the day's next ticket, once.
  const auto first = server::set_order_state(state, "Rsell", "paid");
  ASSERT_TRUE(first) << first.error();
  const auto again = server::set_order_state(state, "Rsell", "making");
  ASSERT_TRUE(again) << again.error();
  // The second call finds the order in the book and keeps its ticket. The checks are relative to
  // the first ticket, so they hold whatever number the day's count gives; if it is 1, the counter
  // must stand at 2 after both calls.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(**state.next_ticket->lock(), *first + 1);
  EXPECT_EQ(std::get<0>(life("Rsell")), "making");

  // Open and finished orders move anywhere; the ticket stays, 0 included.
  EXPECT_EQ(server::set_order_state(state, "Rwaiting", "paid").value_or(99), 0u);
  // The fallback 99 stands for a failed call. It must differ from the expected tickets, above all
  // from 0, which is a valid result. done to paid is three steps back, a move the staff route
  // would refuse.
  EXPECT_EQ(server::set_order_state(state, "Rdone", "paid").value_or(99), 2u);
  EXPECT_EQ(std::get<0>(life("Rwaiting")), "paid");
  EXPECT_EQ(std::get<0>(life("Rdone")), "paid");

  EXPECT_EQ(error_of(server::set_order_state(state, "Rdone", "Paid")), "알 수 없는 상태입니다.");
  // The desk cannot set "short" either, though an order can hold that state. The address is new,
  // so the next check can show that a refused call does not add an order.
  EXPECT_EQ(error_of(server::set_order_state(state, "Rnew", "short")), "알 수 없는 상태입니다.");
  EXPECT_FALSE((**state.orders->lock()).contains("Rnew"));

  const auto saved = server::parse_order_state(testing_support::read_file(home.path() / "order-state.json"));
  ASSERT_TRUE(saved);
  // Rsell, Rwaiting and Rdone. Two of them were seeded straight into memory, so a desk move writes
  // the whole book and not just the order it touched.
  EXPECT_EQ(saved->orders.size(), 3u);
}

TEST_F(OrderMoves, the_desk_list_holds_every_order) {
  put("Ra", "waiting", 100, 0);
  put("Rb", "ready", 200, 4);
  const auto list = server::order_states(state);
  ASSERT_TRUE(list) << list.error();
  // Comparing JSON arrays is sensitive to order, so this also fixes Ra before Rb.
  EXPECT_EQ(*list, Json::parse(R"({"orders":[
    {"address":"Ra","state":"waiting","at":100,"ticket":0},
    {"address":"Rb","state":"ready","at":200,"ticket":4}]})"));
}

TEST_F(OrderMoves, the_states_list_takes_paid_orders_from_recent_sales_and_open_ones_from_pending) {
  // Read once, so the times written below and the times expected later come from the same instant.
  const std::int64_t now = server::now_unix();
  // A sale of today, and one 15 days old (outside the 14 days read).
  ASSERT_TRUE(ledger::append({{"kind", "sale"}, {"at", now - 60}, {"address", "Rpaid"}, {"txid", "t1"},
                              {"items", Json::array({{{"name", "라떼"}, {"qty", 2}}})}, {"amount", 9000},
                              {"currency", "KRW"}, {"quoted_at", now - 120}}));
  ASSERT_TRUE(ledger::append({{"kind", "sale"}, {"at", now - 15 * 86400}, {"address", "Rold"}, {"txid", "t2"},
                              {"items", Json::array({{{"name", "차"}, {"qty", 1}}})}, {"amount", 5000},
                              {"currency", "KRW"}, {"quoted_at", now - 15 * 86400}}));
  // The quote is consistent in itself: 1.5 rvn at a rate of 2000 gives the amount 3000.
  ASSERT_TRUE(ledger::open_order("Rwait", Json::array({{{"name", "빵"}, {"qty", 1}}}),
                                 {{"amount", 3000}, {"currency", "KRW"}, {"rvn", 1.5}, {"rate", 2000}}, now - 30,
                                 std::string("<b>3</b>")));
  // The book's times differ on purpose from the ledger's: Rpaid changed state at now - 10, was
  // sold at now - 60 and quoted at now - 120. A field filled from the wrong source therefore shows
  // up.
  put("Rpaid", "making", now - 10, 1);
  put("Rold", "done", now - 10, 2);
  put("Rwait", "waiting", now - 30, 0);
  **state.tables->lock() = {{"Rwait", "<b>3</b>"}};
  **state.unverified->lock() = {"Rold"};

  const Response answer = run(sealed("GET", "/api/admin/states", kStaff));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Keyed by address, so the test does not depend on the order in which the route lists them.
  std::map<std::string, Json> by_address;
  const Json listed = Json::parse(answer.body);
  for (const Json& entry : listed["orders"]) by_address[entry["address"]] = entry;
  ASSERT_EQ(by_address.size(), 3u);
  // "at" is the book's time of the last change, while "ordered_at" is the sale's quote time, now -
  // 120, and not the time of the sale, now - 60.
  EXPECT_EQ(by_address["Rpaid"], Json({{"address", "Rpaid"},
                                       {"state", "making"},
                                       {"at", now - 10},
                                       {"ticket", 1},
                                       {"unverified", false},
                                       {"table", nullptr},
                                       {"items", Json::array({{{"name", "라떼"}, {"qty", 2}}})},
                                       {"amount", 9000},
                                       {"currency", "KRW"},
                                       {"ordered_at", now - 120}}));
  // The order is still listed because the book holds it, but its sale is too old to be read. The
  // items come back as an empty array, and amount, currency and ordered_at as null. The unverified
  // flag comes from the set in the state, not from the ledger.
  EXPECT_EQ(by_address["Rold"], Json({{"address", "Rold"},
                                      {"state", "done"},
                                      {"at", now - 10},
                                      {"ticket", 2},
                                      {"unverified", true},
                                      {"table", nullptr},
                                      {"items", Json::array()},
                                      {"amount", nullptr},
                                      {"currency", nullptr},
                                      {"ordered_at", nullptr}}));
  EXPECT_EQ(by_address["Rwait"]["amount"], 3000) << "an open order shows its quote's amount";
  // The table text comes back exactly as stored, markup included; this route does not escape it.
  EXPECT_EQ(by_address["Rwait"]["table"], "<b>3</b>");
  EXPECT_EQ(by_address["Rwait"]["ordered_at"], now - 30);
}

// The whole road once: an envelope sealed as the staff phone seals it, opened
// by the program's sealed route, runs the move.
TEST_F(OrderMoves, a_sealed_envelope_moves_the_order) {
  const std::string desk_sk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  // The one-time key and n are fixed here because opening the reply needs the same two values that
  // sealed the request.
  const std::string eph_sk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  const std::string n = "1112131415161718191a1b1c1d1e1f202122232425262728";
  testing_support::write_file(home.path() / "shop-seal-key.json", R"({"v":1,"sk":")" + desk_sk + "\"}");
  // The public key is derived from the file just written, so the envelope is sealed for the key
  // kept in the program's home folder.
  const std::string desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();
  put("Rorder", "paid", 1000, 12);

  const Json inner = {{"v", 1},
                      {"m", "POST"},
                      {"path", "/api/admin/state"},
                      {"ts", shopseal::now()},
                      {"nonce", std::string(32, 'e')},
                      {"body", {{"address", "Rorder"}, {"state", "making"}}}};
  const Json asks = Json::array(
      {{{"desk_pk", desk_pk}, {"token", kStaff}, {"plaintext", inner.dump()}, {"eph_sk", eph_sk}, {"n", n}}});
  // The envelope is made by the separate script seal.mjs, so a mistake in the program's own
  // sealing code cannot cancel itself out.
  const std::string envelope =
      oracle::run("seal.mjs", {{"seal_request", asks}})["seal_request"][0]["envelope"].dump();

  // The outer request has no token header and leaves sealed_inner unset. The staff token is given
  // to the sealing step alone, and the sealed route has to produce the inner request itself.
  Request outer;
  outer.method = "POST";
  outer.target = "/api/scan/sealed";
  outer.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
  outer.body = envelope;
  outer.peer = server::Peer{"192.168.0.20", 50000};
  const Response answer = run(std::move(outer));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // The reply is tied to its request: opening it takes the same one-time key, token and n.
  const Json opened = oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk},
                                                                          {"eph_sk", eph_sk},
                                                                          {"token", kStaff},
                                                                          {"req_n", n},
                                                                          {"reply", Json::parse(answer.body)}}})}});
  // The move's own status travels inside the sealed reply, next to its body, apart from the status
  // of the outer answer.
  EXPECT_EQ(opened["open_reply"][0]["inner"],
            Json({{"v", 1}, {"status", 200}, {"body", {{"ok", true}, {"ticket", 12}}}}));
  EXPECT_EQ(std::get<0>(life("Rorder")), "making");
}

TEST(OrderMoveCommands, the_app_lock_refuses_both_desk_commands) {
  struct Unlock {
    // The lock flag outlives this test, so the destructor clears it even if the body is left
    // early; a flag left set would reach later tests.
    ~Unlock() { app_lock::set_locked(false); }
  } unlock;
  app_lock::set_locked(true);
  for (const char* name : {"set_order_state", "order_states"})
    EXPECT_EQ(lib::gate_refusal("main", name), lib::kLockRefusal) << name;
  // Asking again after unlocking shows that the refusal came from the lock and not from the
  // command names.
  app_lock::set_locked(false);
  for (const char* name : {"set_order_state", "order_states"})
    EXPECT_EQ(lib::gate_refusal("main", name), std::nullopt) << name;
}

// The wallet's order payments as the phones list them, from the stand-in's wallet.
class AdminOrders : public OrderMoves {
 protected:
  void SetUp() override {
    node.point_program_here(home.path());
    node.rpc("standin_mine", Json::array({20}));
  }
  standin::Node node;
};

TEST_F(AdminOrders, lists_order_payments_and_answers_502_when_the_wallet_cannot_be_read) {
  const std::string order = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
  // The two addresses are made alike except for their label, and both get a payment with one
  // confirmation, so the label is what decides which payment is listed.
  const std::string other = node.rpc("getnewaddress", Json::array({"savings"})).get<std::string>();
  const std::string txid =
      node.rpc("standin_pay", Json::array({{{"address", order}, {"amount", 12.5}, {"confirmations", 1}}}));
  node.rpc("standin_pay", Json::array({{{"address", other}, {"amount", 3}, {"confirmations", 1}}}));

  const Response answer = run(sealed("GET", "/api/admin/orders", kStaff));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json payments = Json::parse(answer.body)["payments"];
  ASSERT_EQ(payments.size(), 1u) << "only order addresses: " << answer.body;
  EXPECT_EQ(payments[0]["txid"], txid);
  EXPECT_EQ(payments[0]["address"], order);
  EXPECT_EQ(payments[0]["settled"], true);
  EXPECT_EQ(payments[0]["accept_now"], true);

  // The fault lasts for two calls: the direct call below uses up the first and the route the
  // second. With a count of one, the route would find a working wallet again.
  node.rpc("standin_fault", Json::array({{{"method", "listtransactions"}, {"mode", "error"}, {"times", 2}}}));
  const auto direct = rt::block(vezav::call_rpc("listtransactions", Json::array({"*", 100, 0, true})));
  ASSERT_FALSE(direct);
  const Response failed = run(sealed("GET", "/api/admin/orders", kStaff));
  EXPECT_EQ(failed.status, 502u);
  // The expected text is taken from the direct call, so the route must pass the wallet's error on
  // unchanged and the test need not spell it out.
  EXPECT_EQ(Json::parse(failed.body), Json({{"error", direct.error()}}));
}

}  // namespace
}  // namespace order_moves_test
