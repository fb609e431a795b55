// Pass tickets issued when an order of pass items is paid, and the order's
// tickets as its page shows them.
#include "community/ticket.h"

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/testing.h"

namespace ticket_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

std::int64_t utc(int y, unsigned m, unsigned d, int hour = 12) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 86'400 + hour * 3600;
}

const Json kMenu = Json::parse(R"([
  {"name": "한달권", "price": 50000, "pass_months": 1},
  {"name": "하루권", "price": 5000, "pass_days": 1},
  {"name": "반달권", "price": 30000, "pass_months": 1.5},
  {"name": "글자권", "price": 30000, "pass_months": "1"},
  {"name": "커피", "price": 3000}
])");

class Tickets : public testing::Test {
 protected:
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
};

TEST_F(Tickets, a_pass_item_gives_one_ticket_per_unit_with_its_period) {
  const std::int64_t now = utc(2026, 1, 31);
  const Json items = Json::parse(R"([{"name": "한달권", "qty": 2.7}, {"name": "커피", "qty": 1},
                                     {"name": "하루권", "qty": 0.5}])");
  const Json issued = ticket::issue_for_order("addrA", items, kMenu, now);
  ASSERT_EQ(issued.size(), 2u);
  std::set<std::string> codes;
  for (const Json& t : issued) {
    EXPECT_EQ(t["item"], "한달권");
    EXPECT_EQ(t["order"], "addrA");
    EXPECT_EQ(t["from"], 20260131);
    EXPECT_EQ(t["until"], 20260227);  // the 31st clamped to February's 28th, less a day
    const std::string code = t["code"];
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(code.find_first_not_of("23456789ABCDEFGHJKMNPQRSTUVWXYZ"), std::string::npos) << code;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 2u);
}

TEST_F(Tickets, paying_twice_gives_the_same_tickets) {
  const Json items = Json::parse(R"([{"name": "하루권", "qty": 1}])");
  const Json first = ticket::issue_for_order("addrA", items, kMenu, utc(2026, 5, 5));
  const Json again = ticket::issue_for_order("addrA", items, kMenu, utc(2026, 5, 6));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first[0]["until"], 20260505);
  EXPECT_EQ(ticket::for_order("addrA", utc(2026, 5, 5))["tickets"].size(), 1u);
}

TEST_F(Tickets, items_that_are_no_pass_give_nothing) {
  struct Case {
    const char* what;
    Json items;
    Json menu;
  };
  const Case cases[] = {
      {"a plain item", Json::parse(R"([{"name": "커피", "qty": 3}])"), kMenu},
      {"months with a fraction", Json::parse(R"([{"name": "반달권", "qty": 1}])"), kMenu},
      {"months written as text", Json::parse(R"([{"name": "글자권", "qty": 1}])"), kMenu},
      {"a name that differs by a blank", Json::parse(R"([{"name": "한달권 ", "qty": 1}])"), kMenu},
      {"no menu", Json::parse(R"([{"name": "한달권", "qty": 1}])"), Json()},
      {"no items", Json(), kMenu},
  };
  for (const Case& c : cases) EXPECT_EQ(ticket::issue_for_order("addrX", c.items, c.menu, utc(2026, 1, 1)), Json::array()) << c.what;
  EXPECT_FALSE(std::filesystem::exists(dir / "tickets.json"));
}

TEST_F(Tickets, the_orders_tickets_are_judged_on_the_day_asked) {
  ASSERT_EQ(ticket::issue_for_order("addrA", Json::parse(R"([{"name": "한달권", "qty": 1}])"), kMenu,
                                    utc(2026, 1, 15, 23))
                .size(),
            1u);
  struct Case {
    std::int64_t at;
    bool valid;
    const char* why;
    std::int64_t left;
  };
  const Case cases[] = {
      {utc(2026, 1, 15, 1), true, "", 31},
      {utc(2026, 2, 14, 23), true, "", 1},
      {utc(2026, 2, 15, 0), false, "기간이 지난 표입니다", 0},
      {utc(2026, 1, 14, 23), false, "아직 시작 안 한 표입니다", 32},
  };
  for (const Case& c : cases) {
    const Json mine = ticket::for_order("addrA", c.at);
    ASSERT_EQ(mine["tickets"].size(), 1u);
    const Json& t = mine["tickets"][0];
    EXPECT_EQ(t["item"], "한달권");
    EXPECT_EQ(t["valid"], c.valid) << c.at;
    EXPECT_EQ(t["why"], c.why) << c.at;
    EXPECT_EQ(t["left_days"], c.left) << c.at;
  }
  EXPECT_EQ(ticket::for_order("addrB", utc(2026, 1, 20)), Json::parse(R"({"tickets": []})"));
}

}  // namespace
}  // namespace ticket_test
