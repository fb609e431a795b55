// Asset offers and their claims through the phone router against the
// stand-in node: the customer routes' answers and refusals, a claim paid and
// marked sent, the desk's commands, the claims file across a restart, and the
// claim limits.
#include "server/offers.h"

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "server/offer_file.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "shell/zibo_companion.h"
#include "shop/shop_pay.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace offers_test {
namespace {

namespace fs = std::filesystem;
using server::Header;
using server::Request;
using server::Response;
using testing_support::read_file;
using testing_support::write_file;

// A request from a phone on the shop network at `ip`.
Request inside(std::string method, std::string target, std::string body = {},
               std::string ip = "192.168.0.20") {
  // The port in the peer is arbitrary; what the claim limits tell clients apart by is `ip`.
  // Without a body there is no Content-Type header, as in the GET requests.
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers.push_back({"Host", "192.168.0.5:8790"});
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.peer = server::Peer{std::move(ip), 50000};
  return request;
}

// A request the quick tunnel passed on for a customer at `customer`.
Request through_tunnel(std::string body, std::string customer) {
  // The connection itself comes from loopback, as the tunnel's end runs on the desk's machine.
  // Just the cf-connecting-ip header says which customer it is.
  Request request;
  request.method = "POST";
  request.target = "/api/claim";
  request.headers = {{"Host", "shop-words.example.com"},
                     {"Content-Type", "application/json"},
                     {"cf-connecting-ip", std::move(customer)}};
  request.body = std::move(body);
  request.peer = server::Peer{"127.0.0.1", 50001};
  return request;
}

std::string claim_body(const std::string& id, const std::string& to) {
  return Json{{"id", id}, {"deliver_to", to}}.dump();
}

Json body_of(const Response& r) {
  // Parsing without exceptions: a body that is not JSON becomes a discarded value, which differs
  // from what the tests expect, so the mismatch is reported and nothing is thrown.
  return Json::parse(r.body, nullptr, false);
}

lib::Answer desk(const lib::Table& table, std::string name, Json args = Json::object()) {
  // The responder and this function share the promise, so it lives until the command has answered,
  // on whichever thread that happens.
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto answer = promise->get_future();
  EXPECT_TRUE(table.dispatch(
      lib::Call{"main", std::move(name), std::move(args),
                lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })}));
  // Waits for the command, so the tests can treat a desk command like a plain function call.
  return answer.get();
}

// Breaks a field's lock the way a failed holder does.
template <class T>
void break_lock(server::Shared<T>& field) {
  try {
    // The guard must still be held when the exception leaves the block. The unwinding releases it,
    // and from then on the field counts as broken.
    auto held = field->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// An offer with the awkward values on purpose: a slash in the asset name, a null image, and text
// outside ASCII. 12.5 has an exact binary form, so amounts can be compared for equality.
const Json kOffer = {{"asset", "CAFE/COUPON"}, {"qty", 2},         {"price", 5000},
                     {"currency", "KRW"},      {"rvn", 12.5},      {"symbol", "₩"},
                     {"shop", "카페"},         {"image", nullptr}, {"gateway", "http://192.168.0.5:8790"},
                     {"daily_cap", 20}};

class OffersIntegration : public wallet_testing::WalletNode {
 protected:
  OffersIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}
  void SetUp() override {
    WalletNode::SetUp();
    // The payment look-up asks for a won rate; no test here reaches a market.
    shop::set_rate_lookup([](std::string) -> rt::Task<Result<Json>> { co_return fail("시세 없음"); });
    // Hands out a copy of the state, but its fields are shared handles, so commands and routes
    // work on the same maps.
    server::register_offer_commands(table_, [shared = state_] { return shared; });
    // The closure owns a share of the list and does not point into the fixture, so a late notice
    // has somewhere to go. The mutex is needed as a notice may come from another thread.
    zibo_companion::set_notifier([notices = notices_](std::string_view kind) {
      std::lock_guard lock(notices->first);
      notices->second.emplace_back(kind);
    });
  }
  // Both hooks are global to the program and are taken away before the node goes down, so they do
  // not reach into the next test.
  void TearDown() override {
    zibo_companion::set_notifier({});
    shop::set_rate_lookup({});
    WalletNode::TearDown();
  }

  Response run(Request request) { return rt::block(router_->run(std::move(request))); }
  // Claims from one address share one limit of three a minute. A test that claims more often has
  // to pass another `ip`, or it gets a 429 in place of what it wants to see.
  Response claim(const std::string& id, const std::string& to, const std::string& ip = "192.168.0.20") {
    return run(inside("POST", "/api/claim", claim_body(id, to), ip));
  }
  Response paid(const std::string& address) { return run(inside("GET", "/api/paid?a=" + address)); }
  // ASSERT_TRUE returns from this helper alone: the failure is recorded, and the calling test goes
  // on.
  void publish(const std::string& id, const Json& offer = kOffer) {
    const auto answer = desk(table_, "publish_offer", {{"id", id}, {"offer", offer}});
    ASSERT_TRUE(answer) << answer.error();
  }
  // The labels the node was asked to give new addresses, in order.
  std::vector<Json> address_labels() {
    // Reads the log of node calls since the last clear_requests(), so a test clears it first when
    // it wants to see its own addresses.
    std::vector<Json> out;
    for (const auto& [method, params] : calls())
      if (method == "getnewaddress") out.push_back(params);
    return out;
  }
  fs::path orders_file() const { return app_ / "orders.json"; }
  // Finds files by the start of the name, since the ending differs from one damaged file to the
  // next.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(app_))
      if (entry.path().filename().string().starts_with("orders.json.damaged-")) out.push_back(entry.path());
    return out;
  }

  // Copies the list under the lock, so the caller can compare it while further notices arrive.
  std::vector<std::string> notices() {
    std::lock_guard lock(notices_->first);
    return notices_->second;
  }

  // Has to stand before the router, which is built from it.
  server::ServerState state_;
  std::shared_ptr<const server::PhoneRouter> router_ = server::build_phone_router(state_);
  lib::Table table_;
  std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> notices_ =
      std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
};

// ---------------------------------------------------------------------------
// The customer routes' refusals, each with its sentence.

TEST_F(OffersIntegration, refusals_answer_their_status_and_sentence) {
  publish("coupon-5000-1");
  // An address of this same wallet, but given out for a menu order and not for a claim. The
  // payment route must not answer for it.
  const std::string menu_order = node_.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
  struct Case {
    const char* what;
    Request request;
    unsigned status;
    Json body;
  };
  // Each claim is wrong in one respect: the first names a published offer and a bad address, the
  // second a good address and an unknown offer. The sentence therefore shows which check refused
  // it. A missing id gets the same answer as an unknown one, and an empty address the same as a
  // missing one.
  const std::vector<Case> cases = {
      {"no offer of that id",
       inside("GET", "/api/offer?id=nothing"),
       404,
       {{"error", "지금은 팔지 않는 물건입니다."}}},
      {"no id at all", inside("GET", "/api/offer"), 404, {{"error", "지금은 팔지 않는 물건입니다."}}},
      {"paid without an address", inside("GET", "/api/paid"), 400, {{"error", "주소 없음"}}},
      {"paid with an empty address", inside("GET", "/api/paid?a="), 400, {{"error", "주소 없음"}}},
      {"paid for a menu order", inside("GET", "/api/paid?a=" + menu_order), 404, {{"error", "모르는 주문"}}},
      {"claim to an address the node refuses",
       inside("POST", "/api/claim", claim_body("coupon-5000-1", "Rnope")),
       400,
       {{"error", "받을 주소가 올바르지 않습니다."}}},
      {"claim of an offer nobody publishes",
       inside("POST", "/api/claim", claim_body("gone-1", wallet_testing::foreign_address()), "192.168.0.21"),
       404,
       {{"error", "지금은 팔지 않는 물건입니다."}}},
  };
  // The menu order above took an address itself, so the log is cleared before the claims are
  // judged by it.
  clear_requests();
  for (const Case& c : cases) {
    const Response answer = run(c.request);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(body_of(answer), c.body) << c.what;
  }
  // Neither refused claim took an address, wrote anything or told the desk.
  EXPECT_TRUE(address_labels().empty());
  EXPECT_FALSE(fs::exists(orders_file()));
  EXPECT_TRUE(notices().empty());
}

TEST_F(OffersIntegration, claim_bodies_without_both_texts_are_refused_before_anything_runs) {
  publish("coupon-5000-1");
  clear_requests();
  // A missing receiver, a missing id, an id that is a number, and a body that is no object.
  for (const std::string body :
       {R"({"id":"coupon-5000-1"})", R"({"deliver_to":"x"})", R"({"id":1,"deliver_to":"x"})", R"([1,2])"}) {
    const Response answer = run(inside("POST", "/api/claim", body));
    EXPECT_EQ(answer.status, 422u) << body;
  }
  // Not one call of any kind reached the node, so the body is judged before the address check.
  EXPECT_TRUE(calls().empty());
}

TEST_F(OffersIntegration, node_failures_are_passed_on_as_bad_gateway) {
  publish("coupon-5000-1");
  // The node does answer here, but with null where an address belongs. The fault hits one call:
  // the next claim in this test gets its address.
  fault({{"method", "getnewaddress"}, {"mode", "null_result"}});
  const Response claimed = claim("coupon-5000-1", wallet_testing::foreign_address());
  EXPECT_EQ(claimed.status, 502u);
  EXPECT_EQ(body_of(claimed), Json({{"error", "getnewaddress did not return an address"}}));
  // The claim enters the map after its address is known, so a failure at the node leaves nothing
  // behind.
  EXPECT_TRUE(state_.claims->lock().value()->empty());

  const std::string address = body_of(claim("coupon-5000-1", wallet_testing::foreign_address()))["address"];
  // The payment look-up goes through listtransactions, so this fault hits the paid route and not
  // the claim before it.
  fault({{"method", "listtransactions"}, {"mode", "error"}, {"code", -1}, {"message", "tired"}});
  const Response look = paid(address);
  EXPECT_EQ(look.status, 502u);
  EXPECT_NE(body_of(look)["error"].get<std::string>().find("tired"), std::string::npos) << look.body;
}

TEST_F(OffersIntegration, the_address_check_asks_the_node_only_about_texts_of_address_length) {
  const std::string mine = new_address();
  struct Case {
    const char* what;
    std::string text;
    Json body;
  };
  // 19 and 81 bytes lie just outside the allowed 20 to 80. Those answers have no "is_mine",
  // because the node was never asked; 20 bytes of nonsense do go to the node and come back with
  // it.
  const std::vector<Case> cases = {
      {"19 bytes", std::string(19, 'R'), {{"valid", false}}},
      {"81 bytes", std::string(81, 'R'), {{"valid", false}}},
      {"nothing", "", {{"valid", false}}},
      {"this wallet's address", mine, {{"valid", true}, {"is_mine", true}}},
      {"someone else's", wallet_testing::foreign_address(), {{"valid", true}, {"is_mine", false}}},
      {"20 bytes of nonsense", std::string(20, 'R'), {{"valid", false}, {"is_mine", false}}},
  };
  // The log is cleared for each case, so the count below is that of a single request: one call
  // inside the range, none outside.
  for (const Case& c : cases) {
    clear_requests();
    const Response answer = run(inside("GET", "/api/check-address?a=" + c.text));
    EXPECT_EQ(answer.status, 200u) << c.what;
    EXPECT_EQ(body_of(answer), c.body) << c.what;
    EXPECT_EQ(count("validateaddress"), c.text.size() >= 20 && c.text.size() <= 80 ? 1u : 0u) << c.what;
  }
  // When the node drops the connection, the route answers as for a text it did not ask about: not
  // valid, and no word about whose address it is.
  fault({{"method", "validateaddress"}, {"mode", "close"}});
  EXPECT_EQ(body_of(run(inside("GET", "/api/check-address?a=" + mine))), Json({{"valid", false}}));
}

// ---------------------------------------------------------------------------
// A claim from its answer to its delivery mark.

TEST_F(OffersIntegration, a_claim_is_paid_confirmed_and_marked_sent) {
  publish("coupon-5000-1");
  // The offer comes back exactly as the desk published it, the null image included.
  EXPECT_EQ(body_of(run(inside("GET", "/api/offer?id=coupon-5000-1"))), kOffer);

  const std::string to = wallet_testing::foreign_address();
  clear_requests();
  const Response claimed = claim("coupon-5000-1", to);
  ASSERT_EQ(claimed.status, 200u) << claimed.body;
  const Json answer = body_of(claimed);
  const std::string address = answer["address"];
  // The customer's page gets these two members and no others, in this order.
  EXPECT_EQ(testing_support::keys_in_order(answer), (std::vector<std::string>{"address", "fee"}));
  EXPECT_EQ(answer["fee"]["total"], 12.5);
  // The wallet label is the desk's offer id, nothing the customer typed.
  EXPECT_EQ(address_labels(), (std::vector<Json>{Json::array({"sell:coupon-5000-1"})}));
  EXPECT_EQ(node_.rpc("validateaddress", Json::array({address}))["ismine"], true);

  // An address that has seen no payment is a normal answer with zero confirmations, not an error.
  EXPECT_EQ(body_of(paid(address)), Json({{"paid", false}, {"confirmations", 0}, {"sent", false}}));
  // Paid without a block: the payment counts as seen at once, and `confirmations` tells the caller
  // how settled it is. Two mined blocks then raise it from 0 to 2.
  pay(address, 12.5, 0);
  EXPECT_EQ(body_of(paid(address)), Json({{"paid", true}, {"confirmations", 0}, {"sent", false}}));
  node_.rpc("standin_mine", Json::array({2}));
  EXPECT_EQ(body_of(paid(address)), Json({{"paid", true}, {"confirmations", 2}, {"sent", false}}));

  // Each entry joins two sources: the address and receiver come from the claim, the asset,
  // quantity, cap and price from the offer. Payment is no condition for being listed; the
  // withdrawal test further down sees an unpaid claim here.
  const auto pending = desk(table_, "pending_claims");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(*pending, Json({{"claims", Json::array({Json{{"asset", "CAFE/COUPON"},
                                                         {"qty", 2},
                                                         {"address", address},
                                                         {"deliver_to", to},
                                                         {"daily_cap", 20},
                                                         {"rvn", 12.5}}})}}));

  const auto marked = desk(table_, "mark_sent", {{"addresses", {address}}});
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(*marked, Json(nullptr));
  // The mark takes the claim off the desk's list, yet the customer's page can still ask about it
  // and now learns that the goods are on their way.
  EXPECT_EQ(body_of(paid(address)), Json({{"paid", true}, {"confirmations", 2}, {"sent", true}}));
  EXPECT_EQ((*desk(table_, "pending_claims"))["claims"], Json::array());
  // Automatic delivery keeps the mark across restarts.
  EXPECT_TRUE(Json::parse(read_file(app_ / "fills.json")).contains(address));
}

TEST_F(OffersIntegration, two_customers_of_one_offer_get_two_addresses_and_the_file_holds_both) {
  publish("coupon-5000-1");
  // Both claims name the same offer and the same receiver, so a separate address is the one thing
  // that tells the two payments apart.
  const std::string first = body_of(claim("coupon-5000-1", wallet_testing::foreign_address()))["address"];
  const std::string second =
      body_of(claim("coupon-5000-1", wallet_testing::foreign_address(), "192.168.0.30"))["address"];
  EXPECT_NE(first, second);
  // The desk is told once for each claim.
  EXPECT_EQ(notices(), (std::vector<std::string>{"order", "order"}));
  const Json file = Json::parse(read_file(orders_file()));
  ASSERT_EQ(file["orders"].size(), 2u);
  // Each entry carries the asset besides the offer's id, so the file still says what was sold when
  // the offer is gone.
  for (const Json& entry : file["orders"]) {
    EXPECT_EQ(testing_support::keys_in_order(entry),
              (std::vector<std::string>{"address", "id", "deliver_to", "asset"}));
    EXPECT_EQ(entry["asset"], "CAFE/COUPON");
  }
  // Two-space indentation and no newline at the end.
  const std::string text = read_file(orders_file());
  // The 15 characters are the brace, the newline, two spaces, "orders" with its quotes, the colon,
  // a space and the bracket.
  EXPECT_EQ(text.substr(0, 15), "{\n  \"orders\": [");
  EXPECT_NE(text.back(), '\n');
}

TEST_F(OffersIntegration, routes_read_a_broken_map_as_empty) {
  publish("coupon-5000-1");
  const std::string address = body_of(claim("coupon-5000-1", wallet_testing::foreign_address()))["address"];
  ASSERT_TRUE(desk(table_, "mark_sent", {{"addresses", {address}}}));

  // The locks are broken one after another and stay broken, so the order counts. The claims map
  // comes last because the payment question before it still needs to find the claim.
  break_lock(state_.sent_claims);
  // The claim was marked sent above, but with that map unreadable the route answers false and does
  // not fail.
  EXPECT_EQ(body_of(paid(address)), Json({{"paid", false}, {"confirmations", 0}, {"sent", false}}));
  break_lock(state_.offers);
  EXPECT_EQ(run(inside("GET", "/api/offer?id=coupon-5000-1")).status, 404u);
  // Without readable offers a claim is refused like one for an unknown offer.
  EXPECT_EQ(claim("coupon-5000-1", wallet_testing::foreign_address()).status, 404u);
  break_lock(state_.claims);
  EXPECT_EQ(body_of(paid(address)), Json({{"error", "모르는 주문"}}));
}

// ---------------------------------------------------------------------------
// The desk's commands.

TEST_F(OffersIntegration, publishing_replaces_withdrawing_hides_and_marks_need_no_claim) {
  publish("a-1", {{"asset", "FIRST"}});
  // The second offer replaces the first as a whole; nothing of "FIRST" is left over.
  publish("a-1", kOffer);
  EXPECT_EQ(body_of(run(inside("GET", "/api/offer?id=a-1"))), kOffer);
  // Withdrawing an id that was never published is no error, so the desk may send it twice.
  const auto never = desk(table_, "withdraw_offer", {{"id", "never-published"}});
  ASSERT_TRUE(never) << never.error();
  EXPECT_EQ(*never, Json(nullptr));

  const std::string address = body_of(claim("a-1", wallet_testing::foreign_address()))["address"];
  ASSERT_TRUE(desk(table_, "withdraw_offer", {{"id", "a-1"}}));
  EXPECT_EQ(run(inside("GET", "/api/offer?id=a-1")).status, 404u);
  // The claim is still held, but with its offer gone there is nothing to join it to, and it drops
  // out of the list.
  EXPECT_EQ((*desk(table_, "pending_claims"))["claims"], Json::array());
  // The claim itself stays: published again, the offer lists it again.
  EXPECT_EQ(paid(address).status, 200u);
  // An offer with almost nothing usable: a missing quantity is listed as null, a missing price as
  // 0, and a cap that is text as 0. A poor offer must not keep its claims off the list.
  publish("a-1", {{"asset", "X"}, {"daily_cap", "many"}});
  EXPECT_EQ((*desk(table_, "pending_claims"))["claims"][0],
            Json({{"asset", "X"},
                  {"qty", nullptr},
                  {"address", address},
                  {"deliver_to", wallet_testing::foreign_address()},
                  {"daily_cap", 0},
                  {"rvn", 0}}));

  // No claim has this address. The mark is kept all the same, both in memory and in "fills.json".
  const std::string stranger = wallet_testing::foreign_address();
  ASSERT_TRUE(desk(table_, "mark_sent", {{"addresses", {stranger}}}));
  EXPECT_TRUE(state_.sent_claims->lock().value()->contains(stranger));
  EXPECT_TRUE(Json::parse(read_file(app_ / "fills.json")).contains(stranger));
}

TEST_F(OffersIntegration, every_desk_command_answers_a_broken_lock_and_changes_nothing) {
  struct Case {
    const char* name;
    Json args;
    void (*breaks)(server::ServerState&);
  };
  // The list of pending claims reads three maps, so it appears once for each; any one of them
  // being broken has to fail the command. This is stricter than the customer routes, which go on
  // as if a broken map were empty.
  const std::vector<Case> cases = {
      {"publish_offer", {{"id", "a"}, {"offer", 1}}, [](server::ServerState& s) { break_lock(s.offers); }},
      {"withdraw_offer", {{"id", "a"}}, [](server::ServerState& s) { break_lock(s.offers); }},
      {"pending_claims", Json::object(), [](server::ServerState& s) { break_lock(s.claims); }},
      {"pending_claims", Json::object(), [](server::ServerState& s) { break_lock(s.offers); }},
      {"pending_claims", Json::object(), [](server::ServerState& s) { break_lock(s.sent_claims); }},
      {"mark_sent", {{"addresses", {"Raddr"}}}, [](server::ServerState& s) { break_lock(s.sent_claims); }},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so the lock broken by one does not also fail the next.
    server::ServerState broken;
    c.breaks(broken);
    lib::Table table;
    server::register_offer_commands(table, [broken] { return broken; });
    const auto answer = desk(table, c.name, c.args);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), "잠금 실패") << c.name;
  }
  // A mark that could not be kept in memory must not reach the disk either.
  EXPECT_FALSE(fs::exists(app_ / "fills.json"));
}

// ---------------------------------------------------------------------------
// The claims file.

TEST_F(OffersIntegration, claims_come_back_after_a_restart_and_a_damaged_file_is_set_aside) {
  publish("coupon-5000-1");
  const std::string to = wallet_testing::foreign_address();
  const std::string address = body_of(claim("coupon-5000-1", to))["address"];
  // Kept from before the restart: it is compared with what is read back, and then cut to make the
  // damaged file.
  const std::string saved = read_file(orders_file());

  // A restart: a fresh state reads the file back.
  server::ServerState restarted;
  // The answer is the content of the file, while the claims themselves go into the state passed
  // in.
  const Json restored = server::restore_orders(restarted);
  EXPECT_EQ(restored, Json::parse(saved));
  // The new router knows this claim just from the file; without it the address would be answered
  // with 404.
  const auto router = server::build_phone_router(restarted);
  EXPECT_EQ(rt::block(router->run(inside("GET", "/api/paid?a=" + address))).status, 200u);

  // The file is cut off mid-write by something else: on the next start it
  // goes aside whole, nothing is restored and nothing is lost.
  const std::string cut = saved.substr(0, saved.size() / 2);
  write_file(orders_file(), cut);
  server::ServerState after_damage;
  EXPECT_EQ(server::restore_orders(after_damage), Json({{"orders", Json::array()}}));
  EXPECT_TRUE(after_damage.claims->lock().value()->empty());
  // One file set aside, holding the same bytes, and nothing left under the old name: the damaged
  // file was moved and not copied or rewritten.
  ASSERT_EQ(set_aside().size(), 1u);
  EXPECT_EQ(read_file(set_aside()[0]), cut);
  EXPECT_FALSE(fs::exists(orders_file()));
}

TEST_F(OffersIntegration, a_claim_never_writes_over_a_file_it_cannot_read_as_claims) {
  publish("coupon-5000-1");
  // The first text is not JSON at all; the second is valid JSON but no object with orders. Both
  // have to be saved from being overwritten.
  for (const std::string& damaged :
       {std::string(R"({"orders": [{"address": "Ra", "id")"), std::string("[1,2]")}) {
    // Clears away the good file and the copy set aside by the previous round, so that each round
    // finds exactly one.
    fs::remove(orders_file());
    for (const auto& old : set_aside())
      fs::remove(old);
    write_file(orders_file(), damaged);
    // The length of the text serves as the last part of the address, 34 and then 5, so each round
    // claims as a client of its own.
    const Response claimed = claim("coupon-5000-1", wallet_testing::foreign_address(),
                                   "192.168.1." + std::to_string(damaged.size()));
    ASSERT_EQ(claimed.status, 200u) << claimed.body;
    ASSERT_EQ(set_aside().size(), 1u) << damaged;
    EXPECT_EQ(read_file(set_aside()[0]), damaged);
    // The file is written from memory, not added to. The claim of the first round is still held,
    // so the sizes are 1 and then 2.
    EXPECT_EQ(Json::parse(read_file(orders_file()))["orders"].size(), state_.claims->lock().value()->size());
  }
}

TEST_F(OffersIntegration, a_claim_that_cannot_be_saved_is_refused_and_forgotten) {
  publish("coupon-5000-1");
  // A directory under the file's name makes the write fail without touching any permissions.
  fs::create_directories(orders_file());  // nothing can be written at that name
  const Response claimed = claim("coupon-5000-1", wallet_testing::foreign_address());
  EXPECT_EQ(claimed.status, 500u);
  EXPECT_EQ(body_of(claimed), Json({{"error", "주문을 저장하지 못했습니다. 잠시 뒤에 다시 눌러 주세요."}}));
  // The claim must leave the memory too. The customer is told it failed, so it may not turn up
  // later as an open order.
  EXPECT_TRUE(state_.claims->lock().value()->empty());
  // What stood in the way is still there and was not set aside like a damaged file.
  EXPECT_TRUE(fs::is_directory(orders_file()));
}

TEST_F(OffersIntegration, reading_the_file_keeps_what_it_cannot_use_out_of_the_claims) {
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    std::size_t claims;
  };
  // The asset may be null or missing, as in the first and third entries of the last case, but
  // without a receiver an entry cannot be delivered and is left out. An object in place of the
  // list yields no claims and is no error.
  const std::vector<Case> cases = {
      {"no file", "", 0},
      {"a list that is an object", R"({"orders": {}})", 0},
      {"three entries, one without its receiver",
       R"({"orders": [{"address": "Ra", "id": "o", "deliver_to": "Rx", "asset": null},
                      {"address": "Rb", "id": "o"},
                      {"address": "Rc", "id": "o", "deliver_to": "Ry"}]})",
       2},
  };
  for (const Case& c : cases) {
    // Removing a file that is not there does no harm, so this also works for the first case.
    fs::remove(orders_file());
    if (!c.content.empty()) write_file(orders_file(), c.content);
    server::ServerState fresh;
    lib::Table table;
    // A table of its own over the fresh state, so that what is counted below comes from this file
    // alone.
    server::register_offer_commands(table, [fresh] { return fresh; });
    const auto answer = desk(table, "load_orders");
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    // The list is answered as the file has it, also the entries left out.
    EXPECT_EQ(*answer, c.content.empty() ? Json({{"orders", Json::array()}}) : Json::parse(c.content))
        << c.what;
    EXPECT_EQ(fresh.claims->lock().value()->size(), c.claims) << c.what;
  }
  // An entry removed from the file stays in memory, and the next claim writes it back.
  write_file(orders_file(), R"({"orders": [{"address": "Ra", "id": "o", "deliver_to": "Rx"}]})");
  ASSERT_TRUE(desk(table_, "load_orders"));
  // The file now lists nothing, but loading adds to the claims and takes none away. "Ra" therefore
  // stays, and with the claim that follows the file holds two entries.
  write_file(orders_file(), R"({"orders": []})");
  ASSERT_TRUE(desk(table_, "load_orders"));
  EXPECT_TRUE(state_.claims->lock().value()->contains("Ra"));
  publish("coupon-5000-1");
  ASSERT_EQ(claim("coupon-5000-1", wallet_testing::foreign_address()).status, 200u);
  EXPECT_EQ(Json::parse(read_file(orders_file()))["orders"].size(), 2u);
}

// ---------------------------------------------------------------------------
// The claim limits.

TEST(ClaimLimits, each_bound_holds_for_its_window_and_no_longer) {
  using Times = std::vector<std::pair<std::string, std::int64_t>>;
  // A fixed moment, so the results do not depend on the real clock; just the distances between
  // times matter.
  const std::int64_t t = 1'800'000'000;
  // Makes `n` entries of different clients at one moment, so spread("c", 20, t) holds c0 to c19.
  // None of them is "a", so these lists can reach the shop's limits but not the client's.
  auto spread = [](const std::string& prefix, std::size_t n, std::int64_t at) {
    Times out;
    for (std::size_t i = 0; i < n; ++i)
      out.emplace_back(prefix + std::to_string(i), at);
    return out;
  };
  struct Case {
    const char* what;
    Times before;
    std::int64_t now;
    server::ClaimAdmission want;
  };
  const Times three_now = {{"a", t}, {"a", t}, {"a", t}};
  // Ten entries an hour apart, from t - 3600 back to t - 36000. No two share a minute, so just the
  // daily limit of ten can refuse the next one.
  Times ten_today;
  for (int i = 0; i < 10; ++i)
    ten_today.emplace_back("a", t - 3600 * (i + 1));
  // An entry counts for less than 60 seconds or less than 86400, and exactly at the edge it no
  // longer does: 59 refuses, 60 admits. At t + 86400 - 3600 the newest of the ten, from t - 3600,
  // is exactly a day old, so all ten have lapsed. The two hundred entries are ten minutes old,
  // past the minute window, so there it is the daily limit of the shop that refuses.
  const std::vector<Case> cases = {
      {"a first claim", {}, t, server::ClaimAdmission::Admitted},
      {"a fourth claim within a minute", three_now, t + 59, server::ClaimAdmission::ClientLimit},
      {"a fourth claim a minute later", three_now, t + 60, server::ClaimAdmission::Admitted},
      {"an eleventh claim within a day", ten_today, t, server::ClaimAdmission::ClientLimit},
      {"an eleventh claim once the first is a day old", ten_today, t + 86400 - 3600,
       server::ClaimAdmission::Admitted},
      {"twenty other clients within a minute", spread("c", 20, t), t + 59, server::ClaimAdmission::ShopLimit},
      {"twenty other clients a minute ago", spread("c", 20, t), t + 60, server::ClaimAdmission::Admitted},
      {"two hundred other clients today", spread("d", 200, t - 600), t, server::ClaimAdmission::ShopLimit},
      {"two hundred other clients yesterday", spread("d", 200, t - 86400), t,
       server::ClaimAdmission::Admitted},
  };
  for (const Case& c : cases) {
    // The check changes the list it is given, so it works on a copy and the table stays as
    // written.
    Times times = c.before;
    EXPECT_EQ(server::admit_claim(times, "a", c.now), c.want) << c.what;
    // No list starts out with an entry of "a" at `now`, so finding one at the end means it was
    // added by this call. A refused attempt must not count, or a client who keeps trying would
    // lock itself out for longer.
    const bool recorded =
        times.size() > 0 && times.back() == std::pair<std::string, std::int64_t>{"a", c.now};
    EXPECT_EQ(recorded, c.want == server::ClaimAdmission::Admitted) << c.what;
    // Entries that have lapsed for the day are dropped from the list on the way, which keeps it
    // from growing without end.
    for (const auto& [who, at] : times)
      EXPECT_LT(c.now - at, 86400) << c.what;
  }
}

TEST_F(OffersIntegration, one_client_is_held_back_while_others_still_claim) {
  publish("coupon-5000-1");
  const std::string to = wallet_testing::foreign_address();
  // Three claims use up the client's minute. They run on the real clock, so the fourth has to
  // follow within 60 seconds.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(claim("coupon-5000-1", to).status, 200u) << i;
  clear_requests();
  const Response fourth = claim("coupon-5000-1", to);
  EXPECT_EQ(fourth.status, 429u);
  // The answer carries "busy" besides the sentence, so a page can tell waiting from a real
  // refusal.
  EXPECT_EQ(body_of(fourth),
            Json({{"error", "주문을 너무 자주 보냈습니다. 잠시 뒤에 다시 눌러 주세요."}, {"busy", true}}));
  EXPECT_TRUE(calls().empty());  // no address check, no new address
  // The limit belongs to the address, so a neighbour on the same network is still served.
  EXPECT_EQ(claim("coupon-5000-1", to, "192.168.0.99").status, 200u);

  // Customers behind the tunnel all arrive from loopback; each is counted on its own.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(run(through_tunnel(claim_body("coupon-5000-1", to), "203.0.113.7")).status, 200u);
  EXPECT_EQ(run(through_tunnel(claim_body("coupon-5000-1", to), "203.0.113.7")).status, 429u);
  // This request comes from the same loopback peer as the refused one; the different header value
  // alone makes it another client.
  EXPECT_EQ(run(through_tunnel(claim_body("coupon-5000-1", to), "198.51.100.4")).status, 200u);
}

TEST_F(OffersIntegration, a_full_claims_book_refuses_before_taking_an_address) {
  publish("coupon-5000-1");
  {
    // The guard lives in this block and is released at its end; held any longer, it would keep the
    // route from reading the claims.
    auto claims = state_.claims->lock();
    for (std::size_t i = 0; i < server::kClaimsMost; ++i)
      (**claims)["R" + std::to_string(i)] = {"o", "Rx"};
  }
  clear_requests();
  // The claim itself is in order, so the full book is the one reason to refuse it. This is a 503
  // and not the 429 of the limits, because waiting a minute does not help.
  const Response refused = claim("coupon-5000-1", wallet_testing::foreign_address());
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(body_of(refused),
            Json({{"error", "지금은 주문을 더 받을 수 없습니다. 가게에 직접 물어봐 주세요."}}));
  // Addresses already given out by the wallet stay in it, so a refused claim must not use one up.
  EXPECT_TRUE(address_labels().empty());
}

}  // namespace
}  // namespace offers_test
