// The customer's waiting-list, parcel and booking-slot routes, each reached
// through the phone router so the gates, the body and query readers and the
// shop-wide intake limit all take part.
#include "server/wait_routes.h"

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "community/booking.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace wait_routes_test {
namespace {

using server::Request;
using server::Response;

constexpr const char* kBusy = "신청이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.";

// A phone on the shop's network.
Request phone(std::string method, std::string target, std::string body = {},
              const std::string& address = "192.168.0.20") {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers.push_back({"Host", "192.168.0.5:8790"});
  if (request.method == "POST") request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.peer = server::Peer{address, 50000};
  return request;
}

// 딸기 is a group buy still open; 포도 closed long ago; 커피 and 커트 are no group buy.
Json menu() {
  return Json::parse(R"([
    {"name": "딸기", "price": 20000, "stock": 0, "group": {"pickup": "2999-12-31", "deadline": "2999-12-31"}},
    {"name": "포도", "price": 20000, "stock": 0, "group": {"pickup": "2001-01-02", "deadline": "2001-01-01"}},
    {"name": "커피", "price": 3000},
    {"name": "커트", "price": 15000, "minutes": 30},
    {"name": "손질", "price": 5000, "minutes": 10}
  ])");
}

template <class T>
void poison(server::Shared<T>& field) {
  try {
    auto held = field->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
}

std::int64_t clock_now() { return static_cast<std::int64_t>(server::now_unix()); }

class CustomerRoutes : public testing::Test {
 protected:
  CustomerRoutes() {
    **state.owner_token->lock() = std::string(64, 'a');
    **state.shop->lock() = Json{{"name", "과일가게"}, {"menu", menu()}};
  }

  Response run(Request request) { return rt::block(router->run(std::move(request))); }
  Response post(const std::string& path, const std::string& body, const std::string& address = "192.168.0.20") {
    return run(phone("POST", path, body, address));
  }
  Response get(const std::string& target) { return run(phone("GET", target)); }
  Json json_of(const Response& r) { return Json::parse(r.body); }
  std::vector<server::IntakeMark>& intake() { return **state.intake_times->lock(); }
  Json join(std::int64_t qty = 1) {
    const Response r = post("/api/wait", Json{{"item", "딸기"}, {"qty", qty}, {"contact", "010-1234-5678"}}.dump());
    EXPECT_EQ(r.status, 200u) << r.body;
    return json_of(r);
  }
  void put_store(const Json& s) { testing_support::write_file(data / "groupbuy.json", s.dump()); }

  testing_support::TempDir data;
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", data.path().string()};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(CustomerRoutes, joining_answers_the_id_and_key_and_the_entry_can_be_read_back) {
  const Response r = post("/api/wait", R"({"item": " 딸기 ", "contact": " 010-1234-5678 "})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const Json joined = json_of(r);
  EXPECT_EQ(testing_support::keys_in_order(joined), (std::vector<std::string>{"id", "key"}));
  EXPECT_EQ(joined["id"], 1);
  const std::string key = joined["key"];
  EXPECT_EQ(key.size(), 32u);

  // Without "qty" the customer wants one; the id may carry a plus sign.
  const Response state_answer = get("/api/wait?id=%2B1&k=" + key);
  EXPECT_EQ(state_answer.status, 200u);
  EXPECT_EQ(state_answer.body, R"({"item":"딸기","qty":1,"state":"waiting","until":null,"position":1})");

  struct Case {
    const char* what;
    std::string target;
  };
  const Case misses[] = {
      {"a wrong key", "/api/wait?id=1&k=" + std::string(32, '0')},
      {"an id that is no number", "/api/wait?id=one&k=" + key},
      {"an id with blanks", "/api/wait?id=%201&k=" + key},
      {"no id", "/api/wait?k=" + key},
      {"no key", "/api/wait?id=1"},
      {"an id beyond 64 bits", "/api/wait?id=18446744073709551617&k=" + key},
  };
  for (const Case& c : misses) {
    const Response miss = get(c.target);
    EXPECT_EQ(miss.status, 404u) << c.what;
    EXPECT_EQ(miss.body, R"({"error":"그런 대기 신청이 없어요."})") << c.what;
  }
}

TEST_F(CustomerRoutes, the_deadline_is_judged_on_the_computers_local_date) {
  // Fourteen hours east of UTC the local date runs ahead of the UTC date from
  // 10:00 UTC on; a group buy closing on the UTC date is then over locally.
  struct ZoneReread {
    ~ZoneReread() { tzset(); }
  } reread;  // once the zone below is restored
  testing_support::EnvGuard zone{"TZ", "UTC-14"};
  tzset();
  const std::int64_t before = clock_now();
  const std::time_t t = static_cast<std::time_t>(before);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &utc);
  Json menu_today = menu();
  menu_today[0]["group"] = Json{{"pickup", today}, {"deadline", today}};
  **state.shop->lock() = Json{{"menu", menu_today}};
  const Response r = post("/api/wait", R"({"item": "딸기", "contact": "010-1234-5678"})");
  const bool local_is_later = (before % 86'400) >= 10 * 3'600;
  const std::int64_t after = clock_now();
  if ((after % 86'400 >= 10 * 3'600) != local_is_later || after / 86'400 != before / 86'400)
    GTEST_SKIP() << "the request crossed 10:00 or midnight UTC";
  EXPECT_EQ(r.status, local_is_later ? 400u : 200u) << r.body;
  if (local_is_later) {
    EXPECT_EQ(json_of(r), (Json{{"error", "마감된 공동구매예요."}}));
  }
}

TEST_F(CustomerRoutes, bodies_the_reader_cannot_take_are_refused_before_any_intake) {
  struct Case {
    const char* what;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"no contact", "/api/wait", R"({"item": "딸기"})"},
      {"no item", "/api/wait", R"({"contact": "010-1234-5678"})"},
      {"qty with a fraction", "/api/wait", R"({"item": "딸기", "qty": 2.5, "contact": "010-1234-5678"})"},
      {"qty as text", "/api/wait", R"({"item": "딸기", "qty": "2", "contact": "010-1234-5678"})"},
      {"a name that is a number", "/api/wait", R"({"item": "딸기", "name": 7, "contact": "010-1234-5678"})"},
      {"a list", "/api/wait", R"([])"},
      {"a cancel without key", "/api/wait/cancel", R"({"id": 1})"},
      {"a cancel with a text id", "/api/wait/cancel", R"({"id": "1", "k": "x"})"},
      {"slots without items", "/api/slots", R"({"tz_offset_min": 540})"},
      {"slots with a fractional offset", "/api/slots", R"({"items": [], "tz_offset_min": 1.5})"},
  };
  for (const Case& c : cases) {
    const Response r = post(c.path, c.body);
    EXPECT_EQ(r.status, 422u) << c.what;
    EXPECT_EQ(server::first_header(r.headers, "content-type").value_or(""), "text/plain; charset=utf-8") << c.what;
  }
  EXPECT_TRUE(intake().empty());
}

TEST_F(CustomerRoutes, the_group_buy_services_refusals_are_answered_with_400) {
  struct Case {
    const char* what;
    Json body;
    const char* sentence;
  };
  const Case cases[] = {
      {"no group buy", {{"item", "커피"}, {"contact", "010-1234-5678"}}, "공동구매 품목이 아니에요."},
      {"closed", {{"item", "포도"}, {"contact", "010-1234-5678"}}, "마감된 공동구매예요."},
      {"qty 0", {{"item", "딸기"}, {"qty", 0}, {"contact", "010-1234-5678"}}, "수량을 1~99 사이로 적어 주세요."},
      {"qty 100", {{"item", "딸기"}, {"qty", 100}, {"contact", "010-1234-5678"}}, "수량을 1~99 사이로 적어 주세요."},
      {"qty -1", {{"item", "딸기"}, {"qty", -1}, {"contact", "010-1234-5678"}}, "수량을 1~99 사이로 적어 주세요."},
      {"two characters", {{"item", "딸기"}, {"contact", "가나"}}, "결제 차례를 알려 드릴 연락처를 적어 주세요."},
      {"61 characters", {{"item", "딸기"}, {"contact", std::string(61, '1')}},
       "결제 차례를 알려 드릴 연락처를 적어 주세요."},
  };
  int phone_number = 30;  // one phone a case: a phone's own share of the intake is not the point here
  for (const Case& c : cases) {
    const Response r = post("/api/wait", c.body.dump(), "192.168.0." + std::to_string(phone_number++));
    EXPECT_EQ(r.status, 400u) << c.what;
    EXPECT_EQ(json_of(r), (Json{{"error", c.sentence}})) << c.what;
  }
  // Refused by the service, each still used a place of the intake limit.
  EXPECT_EQ(intake().size(), std::size(cases));
}

TEST_F(CustomerRoutes, twenty_intakes_a_minute_then_busy_until_the_minute_has_passed) {
  // Four other phones take 19 (five, five, five and four), the phone that joins the twentieth.
  for (int i = 0; i < 19; ++i)
    ASSERT_EQ(post("/api/wait", R"({"item": "커피", "contact": "010"})", "192.168.0." + std::to_string(21 + i % 4))
                  .status,
              400u);
  EXPECT_EQ(join()["id"], 1);  // the twentieth
  const Response busy = post("/api/wait", R"({"item": "딸기", "contact": "010-1234-5678"})");
  EXPECT_EQ(busy.status, 429u);
  EXPECT_EQ(busy.body, std::string(R"({"error":")") + kBusy + R"(","busy":true})");
  EXPECT_EQ(intake().size(), 20u);

  for (server::IntakeMark& mark : intake())
    mark.at -= 61;  // a minute later
  EXPECT_EQ(join()["id"], 2);
}

TEST_F(CustomerRoutes, two_thousand_intakes_a_day_then_busy_until_the_oldest_are_a_day_old) {
  const std::int64_t now = clock_now();
  intake().assign(2'000, server::IntakeMark{.at = now - 3'600});
  const Response busy = post("/api/wait", R"({"item": "딸기", "contact": "010-1234-5678"})");
  EXPECT_EQ(busy.status, 429u);
  EXPECT_EQ(json_of(busy)["busy"], true);

  std::vector<server::IntakeMark>& marks = intake();
  std::fill(marks.begin(), marks.begin() + 1'000, server::IntakeMark{.at = now - 86'400 - 5});
  join();
  EXPECT_EQ(intake().size(), 1'001u);  // the day-old ones were let go, the new one counted
}

TEST_F(CustomerRoutes, a_broken_intake_list_answers_500_and_a_broken_shop_reads_as_no_menu) {
  poison(state.shop);
  const Response no_menu = post("/api/wait", R"({"item": "딸기", "contact": "010-1234-5678"})");
  EXPECT_EQ(no_menu.status, 400u);
  EXPECT_EQ(json_of(no_menu), (Json{{"error", "공동구매 품목이 아니에요."}}));
  EXPECT_EQ(post("/api/slots", R"({"items": [{"name": "커트", "qty": 2}]})").body, R"({"needed":false})");

  poison(state.intake_times);
  const Response broken = post("/api/wait", R"({"item": "딸기", "contact": "010-1234-5678"})");
  EXPECT_EQ(broken.status, 500u);
  EXPECT_EQ(broken.body, R"({"error":"잠금 실패"})");
}

TEST_F(CustomerRoutes, cancelling_twice_is_fine_and_a_paid_entry_cannot_be_cancelled) {
  const Json joined = join();
  const std::string body = Json{{"id", joined["id"]}, {"k", joined["key"]}}.dump();
  for (int i = 0; i < 2; ++i) {
    const Response r = post("/api/wait/cancel", body);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
  put_store(Json::parse(R"({"wait": [{"id": 7, "key": "k7", "item": "딸기", "qty": 1, "state": "paid"}]})"));
  struct Case {
    const char* body;
    const char* sentence;
  };
  const Case cases[] = {
      {R"({"id": 7, "k": "k7"})", "결제한 예약은 취소할 수 없어요. 못 가시면 다른 분께 넘길 수 있어요."},
      {R"({"id": 7, "k": "k8"})", "그런 대기 신청이 없어요."},
      {R"({"id": 8, "k": "k7"})", "그런 대기 신청이 없어요."},
  };
  for (const Case& c : cases) {
    const Response r = post("/api/wait/cancel", c.body);
    EXPECT_EQ(r.status, 400u) << c.body;
    EXPECT_EQ(json_of(r), (Json{{"error", c.sentence}})) << c.body;
  }
  EXPECT_EQ(intake().size(), 1u);  // only joining counts
}

TEST_F(CustomerRoutes, the_parcel_is_found_by_the_trimmed_order_address) {
  put_store(Json::parse(R"({"ship": {"RAddr1": {"carrier": "우체국", "number": "1234567890123", "at": 5, "url": null}}})"));
  const Response found = get("/api/ship?a=%20RAddr1%20");
  EXPECT_EQ(found.status, 200u);
  EXPECT_EQ(found.body, R"({"carrier":"우체국","number":"1234567890123","at":5,"url":null})");
  for (const char* target : {"/api/ship", "/api/ship?a=RAddr2", "/api/ship?a="}) {
    const Response none = get(target);
    EXPECT_EQ(none.status, 404u) << target;
    EXPECT_EQ(none.body, R"({"error":"아직 발송 전이에요."})") << target;
  }
}

TEST_F(CustomerRoutes, slots_are_asked_only_for_carts_that_take_time) {
  for (const char* body : {R"({"items": [{"name": "커피", "qty": 2}]})", R"({"items": {"name": "커트", "qty": 1}})",
                           R"({"items": null})", R"({"items": [{"name": "커트", "qty": 0}]})"}) {
    const Response r = post("/api/slots", body);
    EXPECT_EQ(r.status, 200u) << body;
    EXPECT_EQ(r.body, R"({"needed":false})") << body;
  }
}

TEST_F(CustomerRoutes, slots_list_free_quarter_hours_of_the_week_in_the_phones_time) {
  const std::int64_t before = clock_now();
  // A paid booking tomorrow at noon UTC takes an hour.
  const std::int64_t noon = (before / 86'400 + 1) * 86'400 + 12 * 3'600;
  ASSERT_TRUE(booking::hold("RPaid", noon, 60, before, before + 300));
  ASSERT_TRUE(booking::confirm("RPaid", before));

  for (std::int64_t offset : {std::int64_t{0}, std::int64_t{540}}) {
    Json body{{"items", Json::parse(R"([{"name": "커트", "qty": 2}])")}};
    if (offset != 0) body["tz_offset_min"] = offset;
    const Response r = post("/api/slots", body.dump());
    ASSERT_EQ(r.status, 200u);
    const Json answer = json_of(r);
    EXPECT_EQ(testing_support::keys_in_order(answer), (std::vector<std::string>{"needed", "minutes", "days"}));
    EXPECT_EQ(answer["needed"], true);
    EXPECT_EQ(answer["minutes"], 60);
    ASSERT_GE(answer["days"].size(), 6u);
    std::vector<std::int64_t> all;
    for (const Json& day : answer["days"]) {
      const std::int64_t midnight = day["day"];
      EXPECT_EQ((midnight + offset * 60) % 86'400, 0) << offset;
      for (const Json& s : day["slots"]) {
        const std::int64_t t = s;
        EXPECT_EQ((t - midnight) % 900, 0);
        EXPECT_GE(t, before + 300);
        all.push_back(t);
      }
    }
    for (std::int64_t t = noon - 2'700; t <= noon + 2'700; t += 900)
      EXPECT_EQ(std::count(all.begin(), all.end(), t), 0) << t;
    EXPECT_EQ(std::count(all.begin(), all.end(), noon + 3'600), 1);
  }

  // The length is the menu's, not rounded up; a closed shop has no days.
  **state.shop->lock() = Json{{"menu", menu()}, {"closed_now", true}};
  EXPECT_EQ(post("/api/slots", R"({"items": [{"name": "손질", "qty": 1}]})").body,
            R"({"needed":true,"minutes":10,"days":[]})");
}

}  // namespace
}  // namespace wait_routes_test
