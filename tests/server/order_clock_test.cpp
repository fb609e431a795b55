// The order routes' settable clock, through the phone router against the
// stand-in node: quotes, the intake minute, the sweep's 4 s gap, paid times
// and the day of a ticket all follow it, so a day of orders can be played in
// simulated seconds.
#include <atomic>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "server/order_book.h"
#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shop/shop_pay.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

class OrderClock : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    node.rpc("standin_set", Json::array({{{"peers", {{"in", 0}, {"out", 8}}}}}));
    shop::set_rate_lookup([](std::string) -> rt::Task<Result<Json>> { co_return Json{{"rate", 100.0}}; });
    const Json settings = {{"name", "카페 모래"},
                           {"currency", "RVN"},
                           {"menu", Json::array({{{"name", "라떼"}, {"price", 2}}})}};
    testing_support::write_file(app / "shop.json", settings.dump());
    **state.shop->lock() = settings;
    order_routes::set_clock_for_tests([this] { return clock.load(); });
  }
  void TearDown() override {
    order_routes::set_clock_for_tests(nullptr);
    shop::set_rate_lookup({});
  }

  static server::Request request(std::string method, std::string target, std::string body = {},
                                 const std::string& phone = "192.168.0.20") {
    server::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = {{"Host", "192.168.0.5:8790"}};
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    r.peer = server::Peer{phone, 50000};
    return r;
  }
  server::Response order(const std::string& phone = "192.168.0.20") {
    const Json cart = {{"items", Json::array({{{"name", "라떼"}, {"qty", 1}}})}, {"total", 2}, {"currency", "RVN"}};
    return rt::block(router->run(request("POST", "/api/order", cart.dump(), phone)));
  }
  std::string taken_order() {
    const server::Response answer = order();
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body).value("address", "");
  }
  Json poll(const std::string& address) {
    const server::Response answer = rt::block(router->run(request("GET", "/api/order-state?a=" + address)));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body);
  }
  void pay(const std::string& address) {
    node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", 2}, {"confirmations", 1}}}));
  }

  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  // Ten days ahead of the real time, so nothing can pass by reading the system clock.
  std::atomic<std::int64_t> clock{static_cast<std::int64_t>(server::now_unix()) + 10 * 86'400};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(OrderClock, a_quote_and_the_intake_minute_follow_the_set_clock) {
  const std::int64_t t = clock;
  const server::Response first = order();
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(Json::parse(first.body)["created"], t);
  EXPECT_EQ(Json::parse(first.body)["quote"]["expires_at"], t + 300);
  // Four phones at their five each fill the minute; a fifth phone waits for it.
  for (int i = 1; i < 20; ++i) ASSERT_EQ(order("192.168.0." + std::to_string(20 + i % 4)).status, 200u) << i;
  clock = t + 59;
  EXPECT_EQ(order("192.168.0.30").status, 429u);
  clock = t + 60;
  EXPECT_EQ(order("192.168.0.30").status, 200u);
}

TEST_F(OrderClock, the_sweep_gap_and_the_tickets_day_follow_the_set_clock) {
  // Two minutes before a local midnight.
  const std::int64_t offset = server::local_tz_offset_min() * 60;
  const std::int64_t midnight = (clock + offset) / 86'400 * 86'400 + 86'400 - offset;
  clock = midnight - 120;
  const std::string a = taken_order();
  const std::string b = taken_order();
  EXPECT_EQ(poll(a)["state"], "waiting");  // a sweep ran and found nothing
  pay(a);
  pay(b);
  clock = midnight - 117;
  EXPECT_EQ(poll(a)["state"], "waiting");  // within 4 s of the last sweep
  clock = midnight - 116;
  const Json paid_a = poll(a);
  EXPECT_EQ(paid_a["state"], "paid");
  EXPECT_EQ(paid_a["at"], midnight - 116);
  EXPECT_EQ(paid_a["ticket"], 1);
  EXPECT_EQ(poll(b)["ticket"], 2);  // the same sweep settled both

  // The first order paid after midnight opens the new day's tickets.
  clock = midnight + 10;
  const std::string c = taken_order();
  pay(c);
  const Json paid_c = poll(c);
  EXPECT_EQ(paid_c["state"], "paid");
  EXPECT_EQ(paid_c["ticket"], 1);
  EXPECT_EQ((**state.paid_at->lock()).at(c), midnight + 10);
}

}  // namespace
