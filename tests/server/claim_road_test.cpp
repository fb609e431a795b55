// The whole road of an asset offer's claim, over sockets: a customer's phone
// claims the offer through the phone server, pays the address it got, the
// node confirms the payment, and the desk's automatic cycle (its pending
// claims, the delivery, the sent marks) delivers the asset once. The node
// counts what left the wallet from its saved ledger, so a send whose answer
// was lost would still count. The sale box sees the paid claim and its
// delivery, and the sales ledger holds the sale once.
#include <cstdint>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/json.h"
#include "doubles/https_double.h"
#include "phone_client.h"
#include "server/offers.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "server/server_state.h"
#include "serving.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "shop/auto_fulfil.h"
#include "shop/autodeliver.h"
#include "shop/ledger.h"
#include "shop/shop_pay.h"
#include "shop/vending.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"
#include "wallet/words.h"

namespace claim_road_test {
namespace {

using doubles::HttpReply;
using doubles::MarketDouble;
using testing_support::EnvGuard;

// The desk's offer: one BREAD for 10 RVN (2 000 won at the market's 200 won).
const Json kOffer = {{"asset", "BREAD"},  {"qty", 1},         {"price", 2000},
                     {"currency", "KRW"}, {"rvn", 10},        {"symbol", "₩"},
                     {"shop", "빵집"},    {"image", nullptr}, {"gateway", "http://127.0.0.1:8790"},
                     {"daily_cap", 5}};

class ClaimRoadIntegration : public wallet_testing::WalletNode {
 protected:
  ClaimRoadIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  void SetUp() override {
    WalletNode::SetUp();
    autodeliver::auto_disable();
    autodeliver::forget_loaded();
    // The customer's payment look-up asks its own won rate; it is not what is proven here.
    shop::set_rate_lookup([](std::string) -> rt::Task<Result<Json>> { co_return fail("시세 없음"); });
    market_.upbit("KRW-RVN", HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", 200, 5e9)));
    market_.bithumb(HttpReply::json(MarketDouble::bithumb_ticker("200", "5000000000")));
    ca_.emplace("SABLEWICK_EXTRA_CA", market_.ca_file().string());
    upbit_.emplace("SABLEWICK_UPBIT_URL", market_.base_url());
    bithumb_.emplace("SABLEWICK_BITHUMB_URL", market_.base_url());

    fund(1050);
    node_.rpc("issue", Json::array({"BREAD", 1000}));
    node_.rpc("transfer", Json::array({"BREAD!", 1, wallet_testing::foreign_address()}));

    server::register_offer_commands(table_, [shared = state_] { return shared; });
    autodeliver::register_delivery_commands(table_);
    vending::register_commands(table_);
    ledger::register_commands(table_);

    // The phone server's own serve task and routes on a free loopback port.
    port_ = served_.emplace(server::build_phone_router(state_)).port();
  }
  void TearDown() override {
    served_.reset();
    autodeliver::auto_disable();
    shop::set_rate_lookup({});
    WalletNode::TearDown();
  }

  lib::Answer desk(std::string name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<lib::Answer>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(table_.dispatch(
        lib::Call{"main", std::move(name), std::move(args),
                  lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })}));
    return answer.get();
  }

  // One cycle as the desk runs it: the open claims to the delivery, and the
  // ones it sent marked sent. Answers the delivery's report (null when there
  // were no claims to hand it).
  Json desk_cycle() {
    const auto pending = desk("pending_claims");
    EXPECT_TRUE(pending) << pending.error();
    if (!pending) return nullptr;
    const Json claims = (*pending)["claims"];
    if (claims.empty()) return nullptr;
    const auto done = desk("auto_fulfil", {{"offers", claims}, {"minConf", 1}, {"passphrase", nullptr}});
    EXPECT_TRUE(done) << done.error();
    if (!done) return nullptr;
    std::vector<std::string> sent;
    for (const Json& s : (*done)["sent"])
      sent.push_back(s["address"]);
    if (!sent.empty()) {
      const auto marked = desk("mark_sent", {{"addresses", sent}});
      EXPECT_TRUE(marked) << marked.error();
    }
    return *done;
  }

  phone_client::Answer post(const std::string& target, const std::string& body) {
    phone_client::Connection c("127.0.0.1", port_);
    c.send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
    auto answer = c.read_answer();
    EXPECT_TRUE(answer) << "no answer to " << target;
    return answer.value_or(phone_client::Answer{});
  }
  Json paid(const std::string& address) {
    const auto answer =
        phone_client::get(port_, "/api/paid?a=" + address, "127.0.0.1:" + std::to_string(port_));
    EXPECT_TRUE(answer && answer->status == 200u) << (answer ? answer->body : "no answer");
    return answer ? Json::parse(answer->body, nullptr, false) : Json();
  }
  int sends_to(const std::string& address) {
    return node_.rpc("standin_sends", Json::array({address})).get<int>();
  }

  MarketDouble market_;
  std::optional<EnvGuard> ca_, upbit_, bithumb_;
  static constexpr const char* kNowhere = "https://127.0.0.1:1";
  EnvGuard urls_[4] = {{"SABLEWICK_BINANCE_URL", kNowhere},
                       {"SABLEWICK_OKX_URL", kNowhere},
                       {"SABLEWICK_FRANKFURTER_URL", kNowhere},
                       {"SABLEWICK_FX_FALLBACK_URL", kNowhere}};
  server::ServerState state_;
  lib::Table table_;
  std::optional<serving::Serving> served_;
  std::uint16_t port_ = 0;
};

TEST_F(ClaimRoadIntegration, a_phone_claim_paid_and_confirmed_is_delivered_once_by_the_desks_cycle) {
  const auto published = desk("publish_offer", {{"id", "bread-10"}, {"offer", kOffer}});
  ASSERT_TRUE(published) << published.error();
  // A buyer nobody else pays.
  const auto hash = digest::sha256(app_.string() + "\nbuyer");
  const std::string buyer = words::base58check(60, std::span(hash.data(), 20));

  const auto claimed = post("/api/claim", Json{{"id", "bread-10"}, {"deliver_to", buyer}}.dump());
  ASSERT_EQ(claimed.status, 200u) << claimed.body;
  const std::string address = Json::parse(claimed.body)["address"];
  EXPECT_EQ(paid(address), Json({{"paid", false}, {"confirmations", 0}, {"sent", false}}));

  // Paid but not yet confirmed: the cycle waits and sends nothing.
  node_.rpc("standin_pay", Json::array({Json{{"address", address}, {"amount", 10}, {"confirmations", 0}}}));
  const Json waiting = desk_cycle();
  ASSERT_TRUE(waiting.is_object()) << waiting.dump();
  EXPECT_EQ(waiting["sent"], Json::array()) << waiting.dump();
  EXPECT_EQ(sends_to(buyer), 0);
  EXPECT_EQ(paid(address)["sent"], false);

  node_.rpc("standin_mine", Json::array({1}));
  const Json delivered = desk_cycle();
  ASSERT_EQ(delivered["sent"].size(), 1u) << delivered.dump();
  EXPECT_EQ(delivered["sent"][0]["address"], address);
  EXPECT_EQ(delivered["sent"][0]["asset"], "BREAD");
  EXPECT_EQ(delivered["sent"][0]["to"], buyer);
  EXPECT_EQ(delivered["skipped"], Json::array()) << delivered.dump();
  EXPECT_EQ(sends_to(buyer), 1);
  // Sent, as the desk and the customer's phone see it.
  EXPECT_EQ((*desk("pending_claims"))["claims"], Json::array());
  EXPECT_EQ(paid(address)["sent"], true);
  EXPECT_TRUE(Json::parse(testing_support::read_file(app_ / "fills.json")).contains(address));

  // The next cycle has nothing to hand over; and the claim handed over again
  // (a mark the desk lost) is not sent again.
  EXPECT_EQ(desk_cycle(), Json(nullptr));
  const auto repeat = desk("auto_fulfil", {{"offers", Json::array({Json{{"asset", "BREAD"},
                                                                        {"qty", 1},
                                                                        {"address", address},
                                                                        {"deliver_to", buyer},
                                                                        {"daily_cap", 5},
                                                                        {"rvn", 10}}})},
                                           {"minConf", 1},
                                           {"passphrase", nullptr}});
  ASSERT_TRUE(repeat) << repeat.error();
  EXPECT_EQ(repeat->dump(), R"({"sent":[],"skipped":[]})");
  EXPECT_EQ(sends_to(buyer), 1);
}

// The sale box's view of the claim, through each of its states, and the
// ledger's: one sale row and one CSV line however many readers saw the
// payment final; a hand delivery after the automatic one is refused.
TEST_F(ClaimRoadIntegration, a_paid_claim_shows_in_the_sale_box_and_is_one_sale_of_the_ledger) {
  ASSERT_TRUE(desk("publish_offer", {{"id", "bread-10"}, {"offer", kOffer}}));
  const auto hash = digest::sha256(app_.string() + "\nbuyer");
  const std::string buyer = words::base58check(60, std::span(hash.data(), 20));
  const auto claimed = post("/api/claim", Json{{"id", "bread-10"}, {"deliver_to", buyer}}.dump());
  ASSERT_EQ(claimed.status, 200u) << claimed.body;
  const std::string address = Json::parse(claimed.body)["address"];

  const auto box = [&](std::vector<std::string> ids = {"bread-10"}) {
    const auto answer = desk("claim_sales", {{"ids", ids}, {"minConf", 1}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? (*answer)["sales"] : Json();
  };
  EXPECT_EQ(box(), Json::array());

  node_.rpc("standin_pay", Json::array({Json{{"address", address}, {"amount", 10}, {"confirmations", 0}}}));
  Json rows = box();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["address"], address);
  EXPECT_EQ(rows[0]["id"], "bread-10");
  EXPECT_EQ(rows[0]["deliver_to"], buyer);
  EXPECT_EQ(rows[0]["asset"], "BREAD");
  EXPECT_EQ(rows[0]["paid"], 10);
  EXPECT_EQ(rows[0]["confirmations"], 0);
  EXPECT_EQ(rows[0]["settled"], false);
  EXPECT_EQ(rows[0]["sent"], false);
  // Claims of other offers are not this box's.
  EXPECT_EQ(box({"cake-3"}), Json::array());

  node_.rpc("standin_mine", Json::array({1}));
  rows = box();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["settled"], true);
  EXPECT_EQ(rows[0]["sent"], false);
  const std::string txid = rows[0]["txid"];

  // The buyer's page, the ledger's sweep and the box again: one sale.
  EXPECT_EQ(paid(address)["paid"], true);
  ASSERT_TRUE(desk("ledger_sweep", {{"minConf", 1}}));
  box();
  const std::int64_t today = ledger::date_of(static_cast<std::int64_t>(std::time(nullptr)));
  const Json days = {{"fromYmd", today}, {"toYmd", today}, {"tzOffsetMin", 0}};
  const auto range = desk("ledger_range", days);
  ASSERT_TRUE(range) << range.error();
  EXPECT_EQ((*range)["sales"], 1) << range->dump();
  ASSERT_EQ((*range)["rows"].size(), 1u);
  const Json& row = (*range)["rows"][0];
  EXPECT_EQ(row["address"], address);
  EXPECT_EQ(row["txid"], txid);
  EXPECT_EQ(row["items"], Json::parse(R"([{"name":"BREAD","qty":1.0,"price":2000.0}])"));
  EXPECT_EQ(row["amount"], 2000);
  EXPECT_EQ(row["currency"], "KRW");
  EXPECT_EQ(row["rvn"], 10);
  EXPECT_EQ(row["rate"], 200);
  const auto csv = desk("ledger_csv", days);
  ASSERT_TRUE(csv) << csv.error();
  const std::string text = csv->get<std::string>();
  std::size_t lines = 0;
  for (std::size_t at = text.find(txid); at != std::string::npos; at = text.find(txid, at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_NE(text.find(",판매,\"BREAD\",2000,KRW,10,200,"), std::string::npos) << text;

  // Delivered by the automatic road: the box says so, and a hand delivery
  // of the same payment is refused.
  ASSERT_EQ(desk_cycle()["sent"].size(), 1u);
  EXPECT_EQ(box()[0]["sent"], true);
  const auto again = desk("fulfil_sale", {{"asset", "BREAD"},
                                          {"qty", 1},
                                          {"toAddress", buyer},
                                          {"passphrase", nullptr},
                                          {"paidRvn", 10},
                                          {"orderAddr", address},
                                          {"paymentTxid", txid},
                                          {"paymentVout", rows[0]["vout"]}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), vending::kAlreadyDelivered);
  EXPECT_EQ(sends_to(buyer), 1);
  EXPECT_EQ((*desk("ledger_range", days))["sales"], 1);
}

// An open order is dropped once a newer one is quoted a day later; a claim
// paid after that is still one sale of the ledger, however often it is seen.
TEST_F(ClaimRoadIntegration, a_claim_paid_after_its_open_order_was_dropped_is_still_one_sale) {
  ASSERT_TRUE(desk("publish_offer", {{"id", "bread-10"}, {"offer", kOffer}}));
  const auto hash = digest::sha256(app_.string() + "\nlate buyer");
  const std::string buyer = words::base58check(60, std::span(hash.data(), 20));
  const auto claimed = post("/api/claim", Json{{"id", "bread-10"}, {"deliver_to", buyer}}.dump());
  ASSERT_EQ(claimed.status, 200u) << claimed.body;
  const std::string address = Json::parse(claimed.body)["address"];
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_TRUE(
      ledger::open_order("RLaterOrder", Json::array(), Json::object(), now + 2 * 86400, std::nullopt));
  ASSERT_FALSE(ledger::pending_index().contains(address));

  node_.rpc("standin_pay", Json::array({Json{{"address", address}, {"amount", 10}, {"confirmations", 1}}}));
  const Json days = {{"fromYmd", ledger::date_of(now)}, {"toYmd", ledger::date_of(now)}, {"tzOffsetMin", 0}};
  for (int look = 0; look < 3; ++look) {
    const auto seen = desk("claim_sales", {{"ids", {"bread-10"}}, {"minConf", 1}});
    ASSERT_TRUE(seen) << seen.error();
    ASSERT_EQ((*seen)["sales"].size(), 1u);
    EXPECT_EQ(paid(address)["paid"], true);
    ASSERT_TRUE(desk("ledger_sweep", {{"minConf", 1}}));
    const auto range = desk("ledger_range", days);
    ASSERT_TRUE(range) << range.error();
    ASSERT_EQ((*range)["sales"], 1) << range->dump();
    const Json& row = (*range)["rows"][0];
    EXPECT_EQ(row["address"], address);
    EXPECT_EQ(row["txid"], (*seen)["sales"][0]["txid"]);
    EXPECT_EQ(row["amount"], 2000);
    EXPECT_EQ(row["currency"], "KRW");
    EXPECT_EQ(row["rvn"], 10);
  }
}

}  // namespace
}  // namespace claim_road_test
