// A sold-out group buy from end to end, through the phone router against the
// stand-in node: a paid order takes the last unit, the next customer waits,
// the owner's refund frees the unit, the board offers it to the one waiting,
// nobody else may take it, and the waiting customer's order paid with
// standin_pay settles the offer and shows on the board.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "community/groupbuy.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shop/stock.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace groupbuy_road_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// Open for a very long time, so the real clock of the order route never closes it.
Json strawberries() {
  return Json::parse(R"({"name": "딸기", "price": 2, "stock": 1,
    "group": {"pickup": "2999-12-31", "deadline": "2999-12-30", "min": 1}})");
}

class GroupBuyRoad : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    const Json settings{{"name", "과일 가게"}, {"currency", "RVN"}, {"menu", Json::array({strawberries()})}};
    testing_support::write_file(app / "shop.json", settings.dump());
    **state.shop->lock() = settings;
  }
  void TearDown() override {
    std::lock_guard lock(stock::HOLDS.mutex);
    stock::HOLDS.list.clear();
  }

  // From the phone at `phone` on the shop network.
  server::Response ask(const std::string& method, const std::string& target, const Json& body = nullptr,
                       const std::string& phone = "192.168.0.20") {
    server::Request request;
    request.method = method;
    request.target = target;
    request.headers = {{"Host", "192.168.0.5:8790"}};
    if (method == "POST") {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = body.dump();
    }
    request.peer = server::Peer{phone, 50000};
    return rt::block(router->run(std::move(request)));
  }
  static Json body_of(const server::Response& r) { return Json::parse(r.body, nullptr, false); }

  static Json order_of_one(const Json& wait = nullptr) {
    Json body{{"items", Json::array({{{"name", "딸기"}, {"qty", 1}, {"price", 2}}})},
              {"total", 2},
              {"currency", "RVN"}};
    if (!wait.is_null()) body["wait"] = wait;
    return body;
  }
  // Pays the order at the stand-in node and lets the status poll settle it.
  std::string pay(const std::string& address) {
    node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", 2}, {"confirmations", 1}}}));
    // The sweep runs at most once per gap: let the clock of the record pass it.
    **state.last_sweep->lock() = 0;
    const server::Response polled = ask("GET", "/api/order-state?a=" + address);
    EXPECT_EQ(polled.status, 200u) << polled.body;
    return body_of(polled).value("state", "");
  }
  static std::int64_t today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  }
  Json store() const { return Json::parse(testing_support::read_file(app / "groupbuy.json")); }

  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(GroupBuyRoad, a_sold_out_group_buy_goes_through_waiting_offer_and_a_paid_order_onto_the_board) {
  // The first customer takes the only unit and pays.
  const server::Response first = ask("POST", "/api/order", order_of_one());
  ASSERT_EQ(first.status, 200u) << first.body;
  const std::string first_order = body_of(first)["address"];
  ASSERT_EQ(pay(first_order), "paid");
  ASSERT_EQ(store()["paid"].size(), 1u);
  EXPECT_EQ(store()["paid"][0]["order"], first_order);

  // Sold out: an order is refused, and the next customer asks to wait from
  // a phone of their own. The name carries a script, which is kept as plain
  // text.
  EXPECT_EQ(ask("POST", "/api/order", order_of_one()).status, 409u);
  const std::string name = "<img src=x onerror=alert(1)>";
  const std::string waiting_phone = "192.168.0.21";
  const server::Response waited = ask(
      "POST", "/api/wait", {{"item", "딸기"}, {"qty", 1}, {"name", name}, {"contact", "010-2222-3333"}}, waiting_phone);
  ASSERT_EQ(waited.status, 200u) << waited.body;
  const Json ticket = body_of(waited);
  const std::string key = ticket["key"];
  const std::int64_t id = ticket["id"];
  const std::string status_url = "/api/wait?id=" + std::to_string(id) + "&k=" + key;
  EXPECT_EQ(body_of(ask("GET", status_url))["state"], "waiting");
  EXPECT_EQ(body_of(ask("GET", status_url))["position"], 1);

  // The owner refunds the first order; the board offers the freed unit.
  ASSERT_TRUE(groupbuy::gb_refund_mark(first_order, "딸기"));
  const std::int64_t now = static_cast<std::int64_t>(server::now_unix());
  auto board = groupbuy::gb_overview(today(), now);
  ASSERT_TRUE(board) << board.error();
  ASSERT_EQ((*board)["newly_offered"].size(), 1u);
  EXPECT_EQ((*board)["newly_offered"][0]["id"], id);
  EXPECT_EQ((*board)["items"][0]["waiting"][0]["name"], name);
  EXPECT_EQ(body_of(ask("GET", status_url))["state"], "offered");

  // The offered unit is the waiting customer's: another order is refused,
  // also one that names the entry without its key.
  EXPECT_EQ(ask("POST", "/api/order", order_of_one()).status, 409u);
  EXPECT_EQ(ask("POST", "/api/order", order_of_one({{"id", id}, {"key", std::string(32, '0')}})).status,
            409u);

  // The waiting customer orders from the offer and pays.
  const server::Response second = ask("POST", "/api/order", order_of_one({{"id", id}, {"key", key}}), waiting_phone);
  ASSERT_EQ(second.status, 200u) << second.body;
  const std::string second_order = body_of(second)["address"];
  EXPECT_EQ(store()["links"][second_order], id);
  ASSERT_EQ(pay(second_order), "paid");
  EXPECT_EQ(body_of(ask("GET", status_url))["state"], "paid");

  board = groupbuy::gb_overview(today(), now + 1);
  ASSERT_TRUE(board) << board.error();
  const Json view = (*board)["items"][0];
  EXPECT_EQ(view["state"], "full");
  EXPECT_EQ(view["paid_qty"], 2);  // the refunded line still counts as paid
  EXPECT_TRUE(view["waiting"].empty());
  ASSERT_EQ(view["orders"].size(), 2u);
  EXPECT_EQ(view["orders"][1]["order"], second_order);
  EXPECT_EQ(view["orders"][1]["refunded"], false);
  EXPECT_EQ((*board)["to_ship"], 1);

  // The parcel the owner enters is what the customer's order page reads.
  ASSERT_TRUE(groupbuy::gb_ship_set(second_order, "우체국", "6000-1234-5678", now));
  const server::Response parcel = ask("GET", "/api/order-state?a=" + second_order);
  EXPECT_EQ(body_of(parcel)["ship"]["number"], "600012345678");
}

// A paid order whose group-buy lines cannot be written is not lost: the next
// order-state poll's sweep writes them once the file can be written.
TEST_F(GroupBuyRoad, lines_a_sweep_could_not_write_are_written_by_a_later_poll) {
  const server::Response taken = ask("POST", "/api/order", order_of_one());
  ASSERT_EQ(taken.status, 200u) << taken.body;
  const std::string order = body_of(taken)["address"];
  std::filesystem::create_directories(app / "groupbuy.json");  // cannot be read or replaced
  ASSERT_EQ(pay(order), "paid");
  EXPECT_TRUE(std::filesystem::is_directory(app / "groupbuy.json"));

  std::filesystem::remove(app / "groupbuy.json");
  **state.last_sweep->lock() = 0;
  ASSERT_EQ(ask("GET", "/api/order-state?a=" + order).status, 200u);
  ASSERT_EQ(store()["paid"].size(), 1u);
  EXPECT_EQ(store()["paid"][0]["order"], order);
  EXPECT_EQ(store()["paid"][0]["qty"], 1);
}

}  // namespace
}  // namespace groupbuy_road_test
