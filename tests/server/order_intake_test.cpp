// Order intake: the shop-wide intake rule, the order body's shape, and POST
// "/api/order" through the phone router against the stand-in node and the
// market double: what a taken order leaves behind, every refusal with its
// sentence, and that a refused order spends no address and records nothing.
#include "server/order_intake.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "community/booking.h"
#include "community/pass.h"
#include "community/ticket.h"
#include "community/ticket_member.h"
#include "doubles/https_double.h"
#include "netns.h"
#include "phone_client.h"
#include "server/order_file.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "serving.h"
#include "shell/lib.h"
#include "shell/zibo_companion.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "shop/stock.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace order_intake_test {
namespace {

using doubles::HttpReply;
using doubles::MarketDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;

// ---------------------------------------------------------------------------
// The intake rule.

TEST(IntakeLimit, admits_twenty_a_minute_and_two_thousand_a_day) {
  // A fixed time is passed to `admit_intake` along with the list, so the rule reads no clock here
  // and the ages in the cases below are exact to the second, which the 59/60 s and 86399/86400 s
  // edges need.
  constexpr std::int64_t now = 1'700'000'000;
  // The first field says the request comes from the shop's network, the second names the client.
  // That client appears in none of the marks built below, so its own share is untouched and the
  // shop-wide numbers alone decide each case.
  const server::IntakeFrom inside{true, "192.168.0.99"};
  // `n` marks at `at` from phones of the shop's network, none of them the one asking.
  auto many = [](std::size_t n, std::int64_t at) {
    // `i / 250` and `i % 250` give every mark its own client: mark 0 ends in 0.0, mark 251 in 1.1,
    // mark 1999 in 7.249. If they shared one client, the share of a single phone (five a minute,
    // 500 a day) could come into play. `inside` is left at its default, which the cases rely on to
    // mean the shop's network.
    std::vector<server::IntakeMark> made;
    for (std::size_t i = 0; i < n; ++i)
      made.push_back(server::IntakeMark{.at = at, .client = "10.0." + std::to_string(i / 250) + "." +
                                                            std::to_string(i % 250)});
    return made;
  };
  struct Case {
    const char* what;
    std::vector<server::IntakeMark> before;
    server::Admission expected;
    // The list's length after the call checks two effects at once. Marks a day old or older are
    // dropped and an admitted intake adds one, so 2000 old marks end as 1, while a refusal adds
    // nothing and 2000 live marks stay 2000.
    std::size_t size_after;
  };
  // 1980 marks an hour old plus 20 that are exactly 60 s old make 2000 for the day and none for
  // the minute, so a refusal can come from the day's limit alone.
  std::vector<server::IntakeMark> day_full = many(1980, now - 3600);
  const auto last_minute = many(20, now - 60);
  day_full.insert(day_full.end(), last_minute.begin(), last_minute.end());
  const std::vector<Case> cases = {
      {"an empty list admits", {}, server::Admission::Admitted, 1},
      {"19 in the last 59 s admit the 20th", many(19, now - 59), server::Admission::Admitted, 20},
      {"20 in the last 59 s refuse the 21st", many(20, now - 59), server::Admission::Busy, 20},
      {"an intake exactly 60 s old no longer counts", many(20, now - 60), server::Admission::Admitted, 21},
      {"2000 in the day refuse even when none is recent", day_full, server::Admission::Busy, 2000},
      {"times a day old are dropped, then the rest judged", many(2000, now - 86400), server::Admission::Admitted, 1},
      {"86399 s old still counts toward the day", many(2000, now - 86399), server::Admission::Busy, 2000},
  };
  for (const Case& c : cases) {
    // `admit_intake` edits the list it is given, so each case works on a copy that is not const.
    std::vector<server::IntakeMark> marks = c.before;
    EXPECT_EQ(server::admit_intake(marks, inside, now), c.expected) << c.what;
    EXPECT_EQ(marks.size(), c.size_after) << c.what;
    // An admitted intake goes to the end of the list with the time passed in and the client that
    // asked. Later calls count these marks, so a wrong time or client here would give the next
    // request a wrong answer.
    if (c.expected == server::Admission::Admitted) {
      EXPECT_EQ(marks.back(), (server::IntakeMark{.at = now, .client = inside.client})) << c.what;
    }
  }
}

// The numbers follow by division. Of 20 a minute, outside clients together get 10, and one of them
// 10 / 4 = 2, the fraction dropped. Of 2000 a day they get 1000 together and 250 each. The shop's
// network may use whatever outside leaves, up to the full 20 and 2000.
TEST(IntakeLimit, the_shop_network_keeps_half_and_one_outside_client_a_quarter_of_the_rest) {
  constexpr std::int64_t now = 1'700'000'000;
  using server::Admission;
  using server::IntakeFrom;
  using server::IntakeMark;
  const IntakeFrom inside{true, "192.168.0.99"};
  const auto outside = [](const std::string& client) { return IntakeFrom{false, client}; };
  // `n` marks at `at`, of other phones inside or of `client`; several clients share them out in turn.
  const auto marks = [](std::size_t n, std::int64_t at, std::vector<std::string> clients = {}) {
    std::vector<IntakeMark> made;
    for (std::size_t i = 0; i < n; ++i) {
      // Without clients the marks come from distinct phones inside, so no phone's own share fills
      // up. With clients the marks are from outside and dealt in turn: 10 marks over five clients
      // give each of them 2, and 1000 over four give each 250.
      if (clients.empty())
        made.push_back(IntakeMark{.at = at, .client = "10.1." + std::to_string(i / 250) + "." +
                                                      std::to_string(i % 250)});
      else
        made.push_back(IntakeMark{.at = at, .inside = false, .client = clients[i % clients.size()]});
    }
    return made;
  };
  // The first list is taken by value and the second is added behind it. The order matters because
  // the check at the end compares whole lists, element by element.
  const auto both = [](std::vector<IntakeMark> a, const std::vector<IntakeMark>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Five clients at two marks each reach the outside limit of 10 with nobody above the share of 2.
  // The client asking in those cases has no marks of its own, so it is the sum over all outside
  // clients that refuses it.
  const std::vector<std::string> five = {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4",
                                         "198.51.100.5"};
  // Four clients at 250 marks each fill the outside day of 1000 without one of them going past its
  // own 250.
  const std::vector<std::string> four(five.begin(), five.begin() + 4);
  struct Case {
    const char* what;
    std::vector<IntakeMark> before;
    IntakeFrom from;
    Admission expected;
  };
  const Case cases[] = {
      {"an outside client's second within a minute", marks(1, now - 10, {"203.0.113.9"}),
       outside("203.0.113.9"), Admission::Admitted},
      {"its third within the minute", marks(2, now - 10, {"203.0.113.9"}), outside("203.0.113.9"),
       Admission::Busy},
      {"another outside client meanwhile", marks(2, now - 10, {"203.0.113.9"}), outside("203.0.113.8"),
       Admission::Admitted},
      {"the shop network meanwhile", marks(2, now - 10, {"203.0.113.9"}), inside, Admission::Admitted},
      {"its own a minute old no longer count", marks(2, now - 60, {"203.0.113.9"}), outside("203.0.113.9"),
       Admission::Admitted},
      {"ten from outside close the minute to outside", marks(10, now - 10, five), outside("203.0.113.7"),
       Admission::Busy},
      {"but not to the shop network", marks(10, now - 10, five), inside, Admission::Admitted},
      {"the shop network fills what outside leaves", both(marks(10, now - 10, five), marks(9, now - 10)),
       inside, Admission::Admitted},
      {"twenty in the minute close it to the shop too", both(marks(10, now - 10, five), marks(10, now - 10)),
       inside, Admission::Busy},
      {"the shop network's own twenty close it to outside", marks(20, now - 10), outside("203.0.113.9"),
       Admission::Busy},
      {"one outside client's 250 in a day", marks(250, now - 3600, {"203.0.113.9"}), outside("203.0.113.9"),
       Admission::Busy},
      {"another outside client that day", marks(250, now - 3600, {"203.0.113.9"}), outside("203.0.113.8"),
       Admission::Admitted},
      {"a thousand from outside close the day to outside", marks(1000, now - 3600, four),
       outside("203.0.113.9"), Admission::Busy},
      {"but not to the shop network", marks(1000, now - 3600, four), inside, Admission::Admitted},
      {"outside marks a day old no longer count", marks(1000, now - 86400, four), outside("203.0.113.9"),
       Admission::Admitted},
      {"the shop network's day still ends at 2000",
       both(marks(1000, now - 3600, four), marks(1000, now - 3600)), inside, Admission::Busy},
  };
  for (const Case& c : cases) {
    std::vector<IntakeMark> list = c.before;
    EXPECT_EQ(server::admit_intake(list, c.from, now), c.expected) << c.what;
    // The expected list is built from the same start: drop marks of 86400 s or more, then add the
    // new one if the case admits. Comparing it whole shows that a refusal adds nothing and that
    // the surviving marks keep their order and content.
    std::vector<IntakeMark> kept = c.before;  // a day old no longer kept
    std::erase_if(kept, [](const IntakeMark& mark) { return now - mark.at >= 86400; });
    if (c.expected == Admission::Admitted)
      kept.push_back(IntakeMark{.at = now, .inside = c.from.inside, .client = c.from.client});
    EXPECT_EQ(list, kept) << c.what;
  }
}

// A quarter of the shop-wide limits is 20 / 4 = 5 a minute and 2000 / 4 = 500 a day for one phone
// inside. The share is counted by network and client together, so marks from outside under the
// same client text do not use it up.
TEST(IntakeLimit, one_phone_of_the_shop_network_takes_at_most_a_quarter_of_the_minute_and_the_day) {
  constexpr std::int64_t now = 1'700'000'000;
  using server::Admission;
  using server::IntakeFrom;
  using server::IntakeMark;
  const IntakeFrom phone{true, "192.168.0.20"};
  // All `n` marks carry one client, unlike the helpers of the two tests above, because here it is
  // the count of a single client that has to reach its limit.
  const auto of = [](std::size_t n, std::int64_t at, bool inside, const std::string& client) {
    return std::vector<IntakeMark>(n, IntakeMark{.at = at, .inside = inside, .client = client});
  };
  struct Case {
    const char* what;
    std::vector<IntakeMark> before;
    IntakeFrom from;
    Admission expected;
  };
  const Case cases[] = {
      {"a phone's fifth within a minute", of(4, now - 10, true, "192.168.0.20"), phone, Admission::Admitted},
      {"its sixth", of(5, now - 10, true, "192.168.0.20"), phone, Admission::Busy},
      {"another phone meanwhile", of(5, now - 10, true, "192.168.0.20"), IntakeFrom{true, "192.168.0.21"},
       Admission::Admitted},
      {"an outside client meanwhile", of(5, now - 10, true, "192.168.0.20"), IntakeFrom{false, "203.0.113.9"},
       Admission::Admitted},
      {"its own a minute old no longer count", of(5, now - 60, true, "192.168.0.20"), phone, Admission::Admitted},
      {"outside marks under the same address are not the phone's", of(5, now - 10, false, "192.168.0.20"),
       phone, Admission::Admitted},
      {"a phone's 500 in a day", of(500, now - 3600, true, "192.168.0.20"), phone, Admission::Busy},
      {"another phone that day", of(500, now - 3600, true, "192.168.0.20"), IntakeFrom{true, "192.168.0.21"},
       Admission::Admitted},
      {"its day a day old no longer counts", of(500, now - 86400, true, "192.168.0.20"), phone,
       Admission::Admitted},
  };
  for (const Case& c : cases) {
    std::vector<IntakeMark> list = c.before;
    EXPECT_EQ(server::admit_intake(list, c.from, now), c.expected) << c.what;
  }

  // The flood itself: one phone asks 20 times within the minute; the second
  // phone and outside still get their own.
  std::vector<IntakeMark> list;
  // The list is captured by reference, so the three runs below build on each other. Each admission
  // is a bool added as 0 or 1, and refused requests leave no mark, so asking 20 times costs the
  // others nothing.
  const auto taken = [&](const IntakeFrom& from, int asked) {
    int admitted = 0;
    for (int i = 0; i < asked; ++i) admitted += server::admit_intake(list, from, now) == Admission::Admitted;
    return admitted;
  };
  // The first phone stops at 5 and the second adds 5 more. Outside then finds 10 marks, none of
  // them from outside, and gets its 2. The list ends at 12, below the 20 of the whole shop, so
  // each run is stopped by the client's own share.
  EXPECT_EQ(taken(phone, 20), 5);
  EXPECT_EQ(taken(IntakeFrom{true, "192.168.0.21"}, 20), 5);
  EXPECT_EQ(taken(IntakeFrom{false, "203.0.113.9"}, 20), 2);
}

// The client text is the key the shares are counted by, so two spellings of one client must come
// out equal. An IPv4 address mapped into IPv6 is cut back to plain IPv4, and an IPv6 address is
// cut to its /64, so that moving about within one network opens no new share.
TEST(IntakeLimit, an_intake_counts_under_the_client_the_gate_sees) {
  struct Case {
    const char* what;
    std::string host;
    std::string peer;
    // Without a value the request carries no such header. The cases expect the header to count
    // when a tunnel host name comes with a loopback peer. From any other peer it is ignored, or a
    // client could pick a new name for each order.
    std::optional<std::string> visitor;  // "cf-connecting-ip"
    bool inside;
    std::string client;
  };
  // Tunnel visitors get the prefix "tunnel ", which keeps their marks apart from those of a direct
  // client at the same address. Where the header is absent, or holds a list instead of one
  // address, the visitors share the single client "tunnel" and therefore one outside share.
  const Case cases[] = {
      {"a phone on the shop network", "192.168.0.5:8790", "192.168.0.20", std::nullopt, true, "192.168.0.20"},
      {"the desk's own view", "127.0.0.1:8790", "127.0.0.1", std::nullopt, true, "127.0.0.1"},
      {"a phone on a dual-stack socket", "192.168.0.5:8790", "::ffff:192.168.0.21", std::nullopt, true,
       "192.168.0.21"},
      {"an IPv6 phone by its /64", "[fd00:1:2:3::5]:8790", "fd00:1:2:3:aaaa::1", std::nullopt, true,
       "fd00:1:2:3::/64"},
      {"a header from a phone is not believed", "192.168.0.5:8790", "192.168.0.20", "10.0.0.1", true,
       "192.168.0.20"},
      {"a public address naming the shop's", "192.168.0.5:8790", "203.0.113.9", std::nullopt, false,
       "203.0.113.9"},
      {"an IPv4 client on a dual-stack socket", "192.168.0.5:8790", "::ffff:203.0.113.9", std::nullopt, false,
       "203.0.113.9"},
      {"an IPv6 client by its /64", "192.168.0.5:8790", "2001:db8:1:2:aaaa::1", std::nullopt, false,
       "2001:db8:1:2::/64"},
      {"another host of the same /64", "192.168.0.5:8790", "2001:db8:1:2:bbbb:cccc:dddd:7", std::nullopt,
       false, "2001:db8:1:2::/64"},
      {"a header from a public peer is not believed", "192.168.0.5:8790", "203.0.113.9", "10.0.0.1", false,
       "203.0.113.9"},
      {"the tunnel names the visitor", "shop-x.trycloudflare.com", "127.0.0.1", "198.51.100.7", false,
       "tunnel 198.51.100.7"},
      {"a tunnel visitor over IPv6", "shop-x.trycloudflare.com", "127.0.0.1", "2001:db8:9:9::5", false,
       "tunnel 2001:db8:9:9::/64"},
      {"the tunnel naming no visitor", "shop-x.trycloudflare.com", "127.0.0.1", std::nullopt, false,
       "tunnel"},
      {"the tunnel naming no address", "shop-x.trycloudflare.com", "127.0.0.1", "1.2.3.4, 5.6.7.8", false,
       "tunnel"},
  };
  for (const Case& c : cases) {
    server::Request request;
    request.method = "POST";
    request.target = "/api/order";
    request.headers = {{"Host", c.host}};
    if (c.visitor) request.headers.push_back({"cf-connecting-ip", *c.visitor});
    request.peer = server::Peer{c.peer, 50000};
    const server::IntakeFrom from = server::intake_from(request);
    EXPECT_EQ(from.inside, c.inside) << c.what;
    EXPECT_EQ(from.client, c.client) << c.what;
  }
}

// The exception unwinds through `held`, so the guard is released while an exception is in flight.
// The lock remembers this and the next caller is told that it is broken. Admission must then
// answer `LockBroken`, as a list that may be half changed can neither admit nor count as busy.
TEST(IntakeLimit, a_broken_list_lock_is_reported_not_passed) {
  server::ServerState state;
  try {
    auto held = state.intake_times->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(server::admit_intake(state, server::IntakeFrom{}, 1'700'000'000), server::Admission::LockBroken);
}

// ---------------------------------------------------------------------------
// The body.

TEST(OrderBody, reads_what_fits_and_refuses_the_rest) {
  struct Case {
    const char* what;
    std::string raw;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"the least body", R"({"items":[],"total":1,"currency":"KRW"})", true},
      {"every key", R"({"items":[],"total":1.5,"at":1700000000,"currency":"KRW","note":"n","table":"3","wait":{"id":4,"key":"k"}})", true},
      {"nulls for the optional keys", R"({"items":null,"total":0,"at":null,"currency":"x","note":null,"table":null,"wait":null})", true},
      {"items of any kind", R"({"items":"soup","total":1,"currency":"KRW"})", true},
      {"a repeated key inside an item is the item's business", R"({"items":[{"qty":1,"qty":2}],"total":1,"currency":"KRW"})", true},
      {"not an object", R"([1])", false},
      {"no items", R"({"total":1,"currency":"KRW"})", false},
      {"no total", R"({"items":[],"currency":"KRW"})", false},
      {"no currency", R"({"items":[],"total":1})", false},
      {"a total as text", R"({"items":[],"total":"1","currency":"KRW"})", false},
      {"a fractional booking start", R"({"items":[],"total":1,"at":1.5,"currency":"KRW"})", false},
      {"a table that is a number", R"({"items":[],"total":1,"currency":"KRW","table":3})", false},
      {"a wait reference without a key", R"({"items":[],"total":1,"currency":"KRW","wait":{"id":4}})", false},
      {"a wait id as text", R"({"items":[],"total":1,"currency":"KRW","wait":{"id":"4","key":"k"}})", false},
      {"total given twice", R"({"items":[],"total":1,"total":900,"currency":"KRW"})", false},
      {"a wait key given twice", R"({"items":[],"total":1,"currency":"KRW","wait":{"id":4,"key":"a","key":"b"}})", false},
  };
  for (const Case& c : cases) {
    // Both the parsed value and the raw text are handed over. A parsed object holds one value for
    // each key, so a total given twice can be noticed only in the raw text.
    const Json parsed = Json::parse(c.raw);
    EXPECT_EQ(server::read_order_body(parsed, c.raw).has_value(), c.fits) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The route.

const std::vector<std::string> kAnswerKeys = {"address", "quote", "fee", "items", "note", "shop", "table", "created", "key"};

// Orders go through the real router in this process, with the node and the markets replaced by
// doubles and the shop's folder by a temporary one. A test sets the shop with `use_shop`, sends
// with `post`, and then compares the answer with what is left in memory, on disk and in the node's
// request log.
class OrderIntakeIntegration : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    // The price clock returns `price_now`, which stands still until a test moves it. The callback
    // holds `this`, as the notifier below does, so both have to be taken out again in `TearDown`.
    price::set_clock_for_tests([this] { return price_now; });
    zibo_companion::set_notifier([this](std::string_view kind) {
      std::lock_guard lock(notices_lock);
      notices.emplace_back(kind);
    });
    // 1 RVN = 30 won on both won markets.
    market.upbit("KRW-RVN", HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", 30, 5e9)));
    // Both won markets give the same price, so the rate is 30 whichever way they are combined. The
    // default latte at 4500 won then comes to 4500 / 30 = 150 RVN.
    market.bithumb(HttpReply::json(MarketDouble::bithumb_ticker("30", "5000000000")));
    use_shop(shop_settings("KRW", Json::array({latte(4500)})));
  }
  // The two callbacks and the stock holds are global to the process. A callback left in place
  // would point into a fixture that no longer exists, and a hold left in the list would take stock
  // away from the next test.
  void TearDown() override {
    zibo_companion::set_notifier(nullptr);
    price::set_clock_for_tests(nullptr);
    std::lock_guard lock(stock::HOLDS.mutex);
    stock::HOLDS.list.clear();
  }

  static Json latte(double price) { return Json{{"name", "라떼"}, {"price", price}}; }
  static Json shop_settings(const std::string& currency, Json menu) {
    return Json{{"name", "카페 모래"}, {"currency", currency}, {"menu", std::move(menu)}};
  }
  // The settings both in "shop.json" (the currency is read from there) and
  // in the server's memory (the menu and hours are read from there).
  void use_shop(const Json& settings) {
    // Every test that changes the shop goes through here, so that the file and the memory agree.
    // With only one of them changed, an order could be priced from the new menu in the old
    // currency.
    testing_support::write_file(app / "shop.json", settings.dump());
    **state.shop->lock() = settings;
  }

  // The default phone is inside the shop's network and may place five orders a minute. A test that
  // needs more has to pass other phones, or it gets 429 instead of the answer it is after.
  static server::Request order_request(const Json& body, const std::string& phone = "192.168.0.20") {
    server::Request request;
    request.method = "POST";
    request.target = "/api/order";
    request.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.peer = server::Peer{phone, 50000};
    return request;
  }
  server::Response post(const Json& body, const std::string& phone = "192.168.0.20") {
    // The request skips the sockets and goes straight to the router. `rt::block` waits until the
    // answer is complete, so the records can be checked on the next line.
    return rt::block(router->run(order_request(body, phone)));
  }
  // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
  // comparison in the test fails with its own message instead of the test ending in a parse error.
  static Json body_of(const server::Response& response) { return Json::parse(response.body, nullptr, false); }

  static Json cart(Json items, double total) {
    // The currency posted is KRW even in the tests whose shop sells in RVN, USD or EUR. Those
    // orders are still quoted in the shop's own currency, so the page's word on it does not set
    // the price.
    return Json{{"items", std::move(items)}, {"total", total}, {"currency", "KRW"}};
  }
  static Json one_latte() { return cart(Json::array({{{"name", "라떼"}, {"qty", 1}, {"price", 4500}}}), 4500); }

  std::size_t addresses_taken() {
    // The node's log covers the whole test, so this is a running total and not a count since the
    // last order. Tests that take one order first and then expect a refusal compare with 1, not 0.
    std::size_t n = 0;
    for (const Json& r : node.rpc("standin_requests"))
      if (r.value("method", "") == "getnewaddress") ++n;
    return n;
  }
  // `lock()` gives a result that can fail: the first `*` unwraps it and `->` reaches the map
  // behind the guard. The guard is a temporary, so the lock is free again at the end of the
  // statement and the next request cannot be blocked by it.
  std::size_t orders_held() { return (*state.orders->lock())->size(); }
  std::vector<std::string> notices_seen() {
    std::lock_guard lock(notices_lock);
    return notices;
  }
  std::size_t stock_holds() {
    std::lock_guard lock(stock::HOLDS.mutex);
    return stock::HOLDS.list.size();
  }

  // Members are built in the order written here and destroyed in reverse, and several need an
  // earlier one: `app` needs `tmp`, `home` needs `app`, the certificate and address settings need
  // `market`, and `router` needs `state`. Moving one above what it uses would read an object not
  // yet built.
  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  MarketDouble market;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", market.ca_file().string()};
  // All six rate sources point to the one double, so the number and kind of requests it saw tell
  // whether an order asked for a rate at all. A source a test has not programmed still goes to the
  // double and not to the network.
  EnvGuard urls[6] = {{"SABLEWICK_UPBIT_URL", market.base_url()},   {"SABLEWICK_BITHUMB_URL", market.base_url()},
                      {"SABLEWICK_BINANCE_URL", market.base_url()}, {"SABLEWICK_OKX_URL", market.base_url()},
                      {"SABLEWICK_FRANKFURTER_URL", market.base_url()},
                      {"SABLEWICK_FX_FALLBACK_URL", market.base_url()}};
  // It starts at the real time and changes only when a test adds to it. That is how a rate can
  // reach the end of its life without waiting.
  std::int64_t price_now = static_cast<std::int64_t>(server::now_unix());
  std::mutex notices_lock;
  std::vector<std::string> notices;
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(OrderIntakeIntegration, a_taken_order_answers_its_address_and_quote_and_leaves_every_record) {
  // The cart mixes what has to be kept with what has to be cut: an item that is not on the menu, a
  // fractional quantity, and a table label with spaces around it and too many letters.
  Json body = one_latte();
  body["items"].push_back({{"name", "없는 메뉴"}, {"qty", 1}});
  body["items"][0]["qty"] = 2.7;
  body["total"] = 9000;
  body["note"] = "얼음 적게";
  // The limit counts characters after the outer spaces are gone. The two leading spaces are
  // removed first, then "창가 자리 일번 테이블" fills exactly 12, with its three inner spaces counted.
  // Cutting first would have lost two more letters.
  body["table"] = "  창가 자리 일번 테이블입니다  ";
  // The route reads its own clock, so `created` can only be bounded from below by a time taken
  // before the request. The later checks use the `created` of the answer itself.
  const std::int64_t before = static_cast<std::int64_t>(server::now_unix());
  const server::Response answer = post(body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json got = body_of(answer);

  // The keys are collected in the order they are iterated and compared as a list, so a missing
  // key, an extra one or a changed order all fail here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  EXPECT_EQ(keys, kAnswerKeys);
  const std::string address = got["address"];
  EXPECT_FALSE(address.empty());
  // Two lattes at 4500 won, 30 won per RVN; the unknown item is dropped and
  // 2.7 counts 2.
  EXPECT_EQ(got["items"], Json::parse(R"([{"name":"라떼","qty":2,"price":4500}])"));
  EXPECT_DOUBLE_EQ(got["quote"]["rvn"].get<double>(), 300.0);
  EXPECT_EQ(got["quote"]["amount"], 9000.0);
  const std::int64_t created = got["created"];
  EXPECT_GE(created, before);
  // The quote stands for 300 s from the order's creation. The same moment must be in `until`
  // further down, or the phone would show a different end than the one the server keeps.
  EXPECT_EQ(got["quote"]["expires_at"], created + 300);
  EXPECT_EQ(got["fee"]["total"], 300.0);
  EXPECT_EQ(got["note"], "얼음 적게");
  EXPECT_EQ(got["shop"], "카페 모래");
  EXPECT_EQ(got["table"], "창가 자리 일번 테이블");  // the first 12 characters, trimmed

  // The node was asked once, under the label the sweep looks for.
  std::vector<Json> asked;
  for (const Json& r : node.rpc("standin_requests"))
    if (r.value("method", "") == "getnewaddress") asked.push_back(r["params"]);
  EXPECT_EQ(asked, std::vector<Json>{Json::array({"order"})});

  // The tuple is copied out, so the orders lock is released before the other maps are locked one
  // by one below. `at` throws when the address is unknown, so a missing record fails the test and
  // is not added by the lookup.
  const auto life = (*state.orders->lock())->at(address);
  EXPECT_EQ(std::get<0>(life), "waiting");
  EXPECT_EQ(std::get<1>(life), created);
  EXPECT_EQ(std::get<2>(life), 0u);
  EXPECT_EQ((*state.until->lock())->at(address), created + 300);
  EXPECT_EQ((*state.tables->lock())->at(address), "창가 자리 일번 테이블");
  EXPECT_DOUBLE_EQ((*state.fee->lock())->at(address), got["fee"]["fee"].get<double>());
  EXPECT_DOUBLE_EQ((*state.expect->lock())->at(address), got["fee"]["shop_gets"].get<double>());
  EXPECT_EQ((*state.intake_times->lock())->size(), 1u);

  // The same order is checked again on disk. `krw` holds the amount at menu prices, 2 × 4500 =
  // 9000, and the line carries its unit price.
  const Json pending = Json::parse(testing_support::read_file(app / "pending.json"));
  ASSERT_TRUE(pending.contains(address));
  EXPECT_EQ(pending[address]["krw"], 9000.0);
  EXPECT_EQ(pending[address]["table"], "창가 자리 일번 테이블");
  EXPECT_EQ(pending[address]["items"][0]["price"], 4500.0);
  const std::string order_state = testing_support::read_file(app / "order-state.json");
  EXPECT_NE(order_state.find(address), std::string::npos);

  EXPECT_EQ(notices_seen(), std::vector<std::string>{"order"});
}

TEST_F(OrderIntakeIntegration, the_menu_price_is_charged_whatever_total_the_page_posts) {
  // Within one won of the menu price and far from it alike.
  for (const double posted : {4500.5, 4502.0, 0.0, 1.0}) {
    Json body = one_latte();
    body["total"] = posted;
    const server::Response answer = post(body);
    ASSERT_EQ(answer.status, 200u) << posted << answer.body;
    EXPECT_EQ(body_of(answer)["quote"]["amount"], 4500.0) << posted;
    EXPECT_DOUBLE_EQ(body_of(answer)["quote"]["rvn"].get<double>(), 150.0) << posted;
  }
}

TEST_F(OrderIntakeIntegration, an_rvn_shop_quotes_the_menu_total_without_asking_a_market) {
  use_shop(shop_settings("RVN", Json::array({latte(12.5)})));
  const server::Response answer = post(one_latte());
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json got = body_of(answer);
  // The whole object is compared, so the quote may hold no `amount` key here: in an RVN shop the
  // price and the payment are the same number, 12.5. The price the cart posted, 4500, is ignored.
  EXPECT_EQ(got["quote"], (Json{{"rvn", 12.5}, {"currency", "RVN"}, {"expires_at", got["created"].get<std::int64_t>() + 300}}));
  EXPECT_TRUE(market.requests().empty());
}

TEST_F(OrderIntakeIntegration, a_menu_priced_in_dollars_is_converted_line_by_line) {
  // 1 RVN = 0.02 USD on the dollar markets.
  market.binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
  market.okx(HttpReply::json(MarketDouble::okx_ticker("0.02", "500000")));
  market.upbit("USDT-RVN", HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.02, 500000)));
  // The item carries a currency of its own, different from the shop's and in small letters, and it
  // still has to be recognised as dollars.
  Json cake = Json{{"name", "케이크"}, {"price", 1.5}, {"currency", "usd"}};
  use_shop(shop_settings("KRW", Json::array({latte(4500), cake})));
  Json body = one_latte();
  body["items"].push_back({{"name", "케이크"}, {"qty", 2}});
  const server::Response answer = post(body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // One won is quoted 0.03333334 RVN (1/30 rounded up to 8 decimals) and one
  // dollar 50 RVN: 4500 × 0.03333334 + 2 × 1.5 × 50.
  const Json got = body_of(answer);
  // 4500 × 0.03333334 is 150.00003 and three dollars at 50 RVN are 150, together 300.00003. The
  // 0.00003 comes from rounding the won rate up before multiplying, so a total converted in one
  // step would not match.
  EXPECT_DOUBLE_EQ(got["quote"]["rvn"].get<double>(), 300.00003);
  EXPECT_EQ(got["quote"]["currency"], "RVN");

  // Without a dollar rate the order is refused and nothing is recorded.
  market.binance(HttpReply::json(Json::object(), 500));
  market.okx(HttpReply::json(Json::object(), 500));
  market.upbit("USDT-RVN", HttpReply::json(Json::object(), 500));
  // The price clock has not moved since the first order, yet the dollar rate of that order is not
  // used again: with the three dollar markets failing, the same cart is refused.
  const server::Response refused = post(body);
  EXPECT_EQ(refused.status, 502u);
  EXPECT_EQ(body_of(refused)["error"], std::string(price::kNoUsd));
  EXPECT_EQ(orders_held(), 1u);
}

TEST_F(OrderIntakeIntegration, refusals_answer_their_sentence_and_record_nothing) {
  struct Case {
    const char* what;
    Json settings;
    Json body;
    unsigned status;
    Json answer;
  };
  // 0.005 RVN is half of the 0.01 named in the expected sentence. An RVN shop needs no rate, so
  // nothing but the size of the amount can refuse this order.
  const Json cheap_rvn = shop_settings("RVN", Json::array({latte(0.005)}));
  const Json sold_out = shop_settings("KRW", Json::array({{{"name", "라떼"}, {"price", 4500}, {"stock", 0}}}));
  const Json two_left = shop_settings("KRW", Json::array({{{"name", "라떼"}, {"price", 4500}, {"stock", 2}}}));
  Json closed = shop_settings("KRW", Json::array({latte(4500)}));
  closed["closed_now"] = true;
  closed["closed_note"] = "오늘은 쉽니다";
  Json free_menu = shop_settings("KRW", Json::array({latte(0)}));
  // The deadline lies years in the past, so the case does not depend on the day the test runs.
  const Json group_closed = shop_settings(
      "KRW", Json::array({{{"name", "라떼"}, {"price", 4500}, {"group", {{"pickup", "2020-01-10"}, {"deadline", "2020-01-05"}}}}}));
  Json three = one_latte();
  three["items"][0]["qty"] = 3;
  // 101 lines are one more than a cart may hold. Each line is valid by itself, so it is their
  // number that refuses the order.
  Json many_lines = cart(Json::array(), 4500);
  for (int i = 0; i < 101; ++i) many_lines["items"].push_back({{"name", "라떼"}, {"qty", 1}});
  Json long_note = one_latte();
  // 200 letters plus one Hangul syllable make 201 characters. The syllable takes three bytes in
  // UTF-8, so this note and the one of exactly 200 characters in the next test together show that
  // characters are counted and not bytes.
  long_note["note"] = std::string(200, 'a') + "덜";
  // In the quantity case every line drops out for its own reason: 0.5 is cut to 0, "2" is text,
  // one line has no quantity and 7 is not an object. What is left is an empty cart, which gets the
  // same sentence as a cart of unknown items.
  const std::vector<Case> cases = {
      {"no item on the menu", shop_settings("KRW", Json::array({latte(4500)})),
       cart(Json::array({{{"name", "없는 메뉴"}, {"qty", 1}}}), 4500), 400,
       {{"error", "주문할 것을 골라 주세요."}}},
      {"no whole quantity", shop_settings("KRW", Json::array({latte(4500)})),
       cart(Json::array({{{"name", "라떼"}, {"qty", 0.5}}, {{"name", "라떼"}, {"qty", "2"}}, {{"name", "라떼"}}, 7}),
            4500),
       400, {{"error", "주문할 것을 골라 주세요."}}},
      {"a menu that costs nothing", free_menu, one_latte(), 400, {{"error", "금액이 올바르지 않습니다."}}},
      {"the shop is closed", closed, one_latte(), 409,
       {{"error", "지금은 주문을 받지 않습니다. 오늘은 쉽니다"}, {"closed", true}}},
      {"a group buy past its deadline", group_closed, one_latte(), 409,
       {{"error", "「라떼」 공동구매는 마감됐어요."}}},
      {"nothing left", sold_out, one_latte(), 409,
       {{"error", "「라떼」이 방금 다 나갔습니다. 다른 것을 골라 주세요."}}},
      {"fewer left than asked", two_left, three, 409, {{"error", "「라떼」은 2개까지 됩니다."}}},
      {"more lines than a cart holds", shop_settings("KRW", Json::array({latte(4500)})), many_lines, 400,
       {{"error", "한 번에 주문할 수 있는 줄은 100줄까지입니다."}}},
      {"a note past 200 characters", shop_settings("KRW", Json::array({latte(4500)})), long_note, 400,
       {{"error", "요청 사항은 200자까지 쓸 수 있습니다."}}},
      {"below the least RVN a payment can carry", cheap_rvn, one_latte(), 400,
       {{"error",
         "이 금액(0.005 RVN)은 너무 작아 보낼 수 없습니다. 레이븐이 나를 수 있는 제일 작은 값은 0.01 RVN 입니다. 가게에 "
         "말씀해 주세요 — 값이 잘못 적혀 있습니다."}}},
  };
  for (const Case& c : cases) {
    use_shop(c.settings);
    const server::Response answer = post(c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(body_of(answer), c.answer) << c.what;
    // These counts run over all cases so far, so a case that spent an address or kept an order or
    // a stock hold fails at its own name and at those after it. The first name reported is the one
    // to look at.
    EXPECT_EQ(addresses_taken(), 0u) << c.what;
    EXPECT_EQ(orders_held(), 0u) << c.what;
    EXPECT_EQ(stock_holds(), 0u) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(app / "pending.json"));
  EXPECT_TRUE(notices_seen().empty());
}

TEST_F(OrderIntakeIntegration, a_cart_line_keeps_only_what_is_read_of_it) {
  // A page that sends a large key of its own on every line, and a hundred
  // lines with a note of exactly 200 letters: both at the edge of what is taken.
  Json body = cart(Json::array(), 4500);
  // A million bytes on one line make it plain if an unread key is copied along: the answer and the
  // stored file must each stay under 3000 bytes further down.
  const std::string padding(1'000'000, 'x');
  body["items"].push_back({{"name", "라떼"}, {"qty", 1}, {"price", 4500}, {"extra", padding}, {"note", {{"a", 1}}}});
  body["items"].push_back({{"name", "라떼"}, {"qty", 2}, {"price", "공짜"}, {"image", "Qm..."}});
  // The two lattes and these 98 make exactly 100 lines, the most a cart may hold. The unknown
  // items are dropped, but they are part of the count of lines sent.
  for (int i = 0; i < 98; ++i) body["items"].push_back({{"name", "없는 메뉴"}, {"qty", 1}});
  body["note"] = std::string(199, 'a') + "덜";
  const server::Response answer = post(body);
  ASSERT_EQ(answer.status, 200u) << answer.body.substr(0, 200);
  const Json got = body_of(answer);
  // The second line posted its price as text, so the answer leaves the price out. The stored order
  // below has 4500 on both lines, because what is recorded is the menu's price and not the page's.
  const Json kept = Json::parse(R"([{"name":"라떼","qty":1,"price":4500},{"name":"라떼","qty":2}])");
  EXPECT_EQ(got["items"], kept);
  EXPECT_EQ(got["note"], std::string(199, 'a') + "덜");
  EXPECT_LT(answer.body.size(), 3000u);

  const std::string stored = testing_support::read_file(app / "pending.json");
  EXPECT_LT(stored.size(), 3000u);
  EXPECT_EQ(Json::parse(stored)[got["address"].get<std::string>()]["items"],
            Json::parse(R"([{"name":"라떼","qty":1,"price":4500},{"name":"라떼","qty":2,"price":4500}])"));
}

TEST_F(OrderIntakeIntegration, table_labels_are_trimmed_and_pruned_against_the_order_book) {
  // 501 labels, one of an order the book still holds.
  (**state.orders->lock())["Rkept"] = server::OrderLife{"paid", 1, 7};
  {
    // The guard lives in a block of its own. It has to be released before `post`, since the route
    // locks the same map to store the new label and would otherwise wait for this test.
    auto tables = state.tables->lock();
    for (int i = 0; i < 500; ++i) (**tables)["Rgone" + std::to_string(i)] = "오래된 자리";
    (**tables)["Rkept"] = "2번";
  }
  Json body = one_latte();
  body["table"] = " 7 ";
  server::Response answer = post(body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string address = body_of(answer)["address"];
  EXPECT_EQ(body_of(answer)["table"], "7");
  // The map is compared whole. The 500 labels without an order are gone, the label of the order
  // still in the book has stayed, and the new one is stored without its spaces.
  EXPECT_EQ(**state.tables->lock(), (std::map<std::string, std::string>{{"Rkept", "2번"}, {address, "7"}}));

  body["table"] = "   ";
  answer = post(body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // A label of spaces is empty once trimmed. The answer then says null and the map gets no entry,
  // so no order is listed under a blank table.
  EXPECT_EQ(body_of(answer)["table"], nullptr);
  EXPECT_FALSE((*state.tables->lock())->contains(body_of(answer)["address"].get<std::string>()));
}

TEST_F(OrderIntakeIntegration, an_order_paying_a_waiting_turn_is_tied_to_its_entry_once_taken) {
  const std::string key(32, 'a');
  // `until` is the largest value the type can hold, so the offer cannot run out while the test
  // runs. The key here and the one in the order's `wait` must match, as must the id.
  const Json offered = {{"id", 3},       {"key", key},  {"item", "라떼"},  {"qty", 1},
                        {"name", "민지"}, {"contact", "010-1234-5678"}, {"at", 0}, {"state", "offered"},
                        {"until", std::numeric_limits<std::int64_t>::max()}};
  testing_support::write_file(app / "groupbuy.json",
                              Json{{"wait", Json::array({offered})}, {"next_id", 4}, {"paid", Json::array()},
                                   {"ship", Json::object()}}
                                  .dump());
  Json body = one_latte();
  body["wait"] = {{"id", 3}, {"key", key}};
  // A refused order ties nothing.
  Json closed = shop_settings("KRW", Json::array({latte(4500)}));
  closed["closed_now"] = true;
  use_shop(closed);
  ASSERT_EQ(post(body).status, 409u);
  // The same body is refused first and accepted later, with only the shop's closing in between. A
  // link written before the order was taken would show here, and the turn would be tied to an
  // order that does not exist.
  EXPECT_FALSE(Json::parse(testing_support::read_file(app / "groupbuy.json")).contains("links"));

  use_shop(shop_settings("KRW", Json::array({latte(4500)})));
  const server::Response answer = post(body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json store = Json::parse(testing_support::read_file(app / "groupbuy.json"));
  EXPECT_EQ(store["links"], (Json{{body_of(answer)["address"].get<std::string>(), 3}}));
}

TEST_F(OrderIntakeIntegration, a_taken_order_is_settled_by_the_status_poll_once_paid) {
  use_shop(shop_settings("RVN", Json::array({latte(2)})));
  const server::Response answer = post(one_latte());
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string address = body_of(answer)["address"];
  // The payment is exactly the quoted 2 RVN with one confirmation. Nothing reaches the order's
  // records at this point: it is the poll below that makes the server look and settle the order.
  node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", 2}, {"confirmations", 1}}}));

  server::Request poll;
  poll.method = "GET";
  poll.target = "/api/order-state?a=" + address;
  poll.headers.push_back({"Host", "192.168.0.5:8790"});
  poll.peer = server::Peer{"192.168.0.20", 50000};
  const server::Response polled = rt::block(router->run(std::move(poll)));
  ASSERT_EQ(polled.status, 200u) << polled.body;
  EXPECT_EQ(body_of(polled)["state"], "paid");
  EXPECT_EQ(body_of(polled)["ticket"], 1);
  // The open order has become a sale.
  EXPECT_FALSE(Json::parse(testing_support::read_file(app / "pending.json")).contains(address));
}

TEST_F(OrderIntakeIntegration, a_paid_order_is_booked_report_and_csv_in_the_shops_own_currency) {
  // 1 RVN = 30 won (set up above) and 0.02 dollars.
  market.binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
  market.okx(HttpReply::json(MarketDouble::okx_ticker("0.02", "500000")));
  market.upbit("USDT-RVN", HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.02, 500000)));
  const Json cake = Json{{"name", "케이크"}, {"price", 1.5}, {"currency", "usd"}};
  // The sweep runs at most once in four seconds: each case polls ten seconds later.
  std::atomic<std::int64_t> clock{static_cast<std::int64_t>(server::now_unix())};
  order_routes::set_clock_for_tests([&clock] { return clock.load(); });
  // The clock callback refers to the local variable `clock`, and a failed ASSERT leaves the test
  // at once. The destructor takes the callback out on every way out, and as this object is
  // declared after `clock` it is destroyed before it.
  struct ClockBack {
    ~ClockBack() { order_routes::set_clock_for_tests(nullptr); }
  } clock_back;
  const struct {
    const char* currency;
    Json menu;
    Json cart;
    double amount;
    const char* rate;  // 1 RVN in the shop's currency, as the CSV writes it
  } cases[] = {
      {"KRW", Json::array({latte(4500)}), one_latte(), 4500, "30"},
      {"USD", Json::array({latte(2)}), one_latte(), 2, "0.02"},
      {"RVN", Json::array({latte(6)}), one_latte(), 6, "1"},
      // A won shop with a dollar-priced cake: 4500 won + 2 × 1.5 dollars
      // (150 RVN, 4500 won).
      {"KRW", Json::array({latte(4500), cake}),
       cart(Json::array({{{"name", "라떼"}, {"qty", 1}}, {{"name", "케이크"}, {"qty", 2}}}), 9000), 9000, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.currency) + " " + c.menu.dump());
    // The ledger is emptied before every case, so the report has exactly one row and its totals
    // belong to this order alone.
    std::filesystem::remove_all(app / "ledger");
    clock += 10;
    use_shop(shop_settings(c.currency, c.menu));
    const server::Response answer = post(c.cart);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const std::string address = body_of(answer)["address"];
    // The customer pays what was quoted and not a number worked out here, so the rounding of the
    // rate cannot leave the payment short.
    const double rvn = body_of(answer)["quote"]["rvn"];
    node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", rvn}, {"confirmations", 1}}}));
    server::Request poll;
    poll.method = "GET";
    poll.target = "/api/order-state?a=" + address;
    poll.headers.push_back({"Host", "192.168.0.5:8790"});
    poll.peer = server::Peer{"192.168.0.20", 50000};
    ASSERT_EQ(body_of(rt::block(router->run(std::move(poll))))["state"], "paid");

    const std::int64_t now = clock.load();
    // One day on either side covers the sale whatever date the ledger files it under, also when
    // the test runs across midnight.
    const std::int64_t from = ledger::date_of(now - 86400);
    const std::int64_t to = ledger::date_of(now + 86400);
    const Json report = ledger::ledger_range(from, to, 0, std::nullopt);
    ASSERT_EQ(report["rows"].size(), 1u) << report.dump();
    const Json& row = report["rows"][0];
    // The tolerance decides more than it seems. In the last case the customer pays 300.00003 RVN,
    // and at 30 won each that would be 9000.0009, far outside 1e-9. The booked amount therefore
    // has to come from the priced lines and not from the RVN received.
    EXPECT_NEAR(row["amount"].get<double>(), c.amount, 1e-9);
    EXPECT_EQ(row["currency"], c.currency);
    EXPECT_NEAR(report["total"].get<double>(), c.amount, 1e-9);
    EXPECT_EQ(report["currency"], c.currency);
    EXPECT_DOUBLE_EQ(report["total_rvn"].get<double>(), rvn);
    EXPECT_NEAR(report["by_day"][0]["amount"].get<double>(), c.amount, 1e-9);

    // 금액, 통화, RVN and 1RVN당가격 of the line the tax accountant is given.
    const std::string csv = ledger::ledger_csv(from, to, 0);
    // The commas at both ends make the search match whole cells. Without them a rate of 30 would
    // also be found in a cell that begins with 30, such as 300.
    const std::string cells = "," + ledger::plain_number(c.amount) + "," + c.currency + "," +
                              ledger::plain_number(rvn) + "," + c.rate + ",";
    EXPECT_NE(csv.find(cells), std::string::npos) << csv;
  }
}

TEST_F(OrderIntakeIntegration, exactly_one_hundredth_of_an_rvn_is_enough) {
  // This is the lower edge itself: 0.01 is accepted, while the 0.005 of the refusal cases is not.
  // The comparison must let equality through.
  use_shop(shop_settings("RVN", Json::array({latte(0.01)})));
  EXPECT_EQ(post(one_latte()).status, 200u);
}

TEST_F(OrderIntakeIntegration, the_twenty_first_order_within_a_minute_is_refused_as_busy) {
  use_shop(shop_settings("RVN", Json::array({latte(1)})));
  // Four phones at their five each.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(post(one_latte(), "192.168.0." + std::to_string(20 + i % 4)).status, 200u) << i;
  // The fifth phone has no mark of its own, and with five each the four others have used 20
  // together. The refusal therefore comes from the limit of the whole shop.
  const server::Response answer = post(one_latte(), "192.168.0.30");
  EXPECT_EQ(answer.status, 429u);
  EXPECT_EQ(body_of(answer),
            (Json{{"error", "주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요."}, {"busy", true}}));
  // The count stays at 20 after 21 requests: the busy answer is given before the node is asked for
  // an address.
  EXPECT_EQ(addresses_taken(), 20u);
  EXPECT_EQ(orders_held(), 20u);
}

TEST_F(OrderIntakeIntegration, an_order_refused_as_closed_still_uses_an_intake_place) {
  Json closed = shop_settings("KRW", Json::array({latte(4500)}));
  closed["closed_now"] = true;
  use_shop(closed);
  EXPECT_EQ(post(one_latte()).status, 409u);
  // The mark is made before the shop's hours are looked at. A phone that keeps asking a closed
  // shop thus runs into the limit like any other.
  EXPECT_EQ((*state.intake_times->lock())->size(), 1u);
}

TEST_F(OrderIntakeIntegration, a_node_still_catching_up_refuses_with_its_progress) {
  // The node reports half of its work done, and the sentence has to show that as 50%. The order
  // stops here without asking for an address.
  node.rpc("standin_sync", Json::array({{{"progress", 0.5}}}));
  const server::Response answer = post(one_latte());
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(body_of(answer), (Json{{"error", "가게 컴퓨터가 정리 중입니다(50%). 조금 뒤에 다시 열어 주세요."}}));
  EXPECT_EQ(addresses_taken(), 0u);
  EXPECT_EQ(orders_held(), 0u);
}

TEST_F(OrderIntakeIntegration, a_node_that_gives_no_address_is_a_gateway_failure) {
  node.rpc("standin_fault",
           Json::array({{{"method", "getnewaddress"}, {"mode", "error"}, {"code", -12}, {"message", "Keypool ran out"}}}));
  const server::Response answer = post(one_latte());
  EXPECT_EQ(answer.status, 502u);
  // The node's own message is looked for inside the answer, so the wording around it may change
  // while the cause still reaches the reader.
  EXPECT_NE(body_of(answer)["error"].get<std::string>().find("Keypool ran out"), std::string::npos) << answer.body;
  EXPECT_EQ(orders_held(), 0u);
  EXPECT_EQ(stock_holds(), 0u);
}

TEST_F(OrderIntakeIntegration, no_rate_or_an_expired_rate_refuses_before_an_address_is_taken) {
  // No won market answers and no dollar market either: the rate service's
  // own sentence is passed on.
  market.upbit("KRW-RVN", HttpReply::json(Json::object(), 500));
  market.bithumb(HttpReply::json(Json::object(), 500));
  server::Response answer = post(one_latte());
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(body_of(answer)["error"], std::string(price::kNoRvn));

  // A euro rate serves six hours; once it is older and cannot be fetched
  // again, the order is refused rather than priced by the stale rate.
  market.binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
  market.okx(HttpReply::json(MarketDouble::okx_ticker("0.02", "500000")));
  market.upbit("USDT-RVN", HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.02, 500000)));
  market.frankfurter("EUR", HttpReply::json(MarketDouble::frankfurter_rate("EUR", 0.9, "2026-12-18")));
  use_shop(shop_settings("EUR", Json::array({latte(9)})));
  ASSERT_EQ(post(one_latte()).status, 200u);
  market.frankfurter("EUR", HttpReply::json(Json::object(), 500));
  market.fallback(HttpReply::json(Json::object(), 500));
  // The clock moves by exactly the rate's lifetime, not a second more, so at that age the rate
  // must already count as expired. The fallback source fails as well, or the order would be priced
  // by a newly fetched rate.
  price_now += price::kFxLifetime;
  answer = post(one_latte());
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(body_of(answer)["error"], "EUR" + std::string(price::kNoFiat));
  // The one address belongs to the order taken in between. The refusals before and after it added
  // none, since the price is settled before the node is asked.
  EXPECT_EQ(addresses_taken(), 1u);
  EXPECT_EQ(orders_held(), 1u);
}

TEST_F(OrderIntakeIntegration, a_taken_booking_slot_is_refused) {
  const std::int64_t start = static_cast<std::int64_t>(server::now_unix()) + 86400;
  use_shop(shop_settings("KRW", Json::array({{{"name", "라떼"}, {"price", 4500}, {"minutes", 30}}})));
  Json body = one_latte();
  body["at"] = start;
  // This order is taken but not paid. The refusal that follows shows that an unpaid hold is enough
  // to keep the time from others.
  ASSERT_EQ(post(body).status, 200u);
  body["at"] = start + 15 * 60;  // overlaps the first half hour
  const server::Response answer = post(body);
  EXPECT_EQ(answer.status, 409u);
  EXPECT_EQ(body_of(answer), (Json{{"error", "방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요."}}));
  EXPECT_EQ(addresses_taken(), 1u);
  EXPECT_EQ(orders_held(), 1u);
  // The next free half hour is taken.
  body["at"] = start + 30 * 60;
  // The slot starts at the very second the first one ends. It has to be accepted, so the end of a
  // booking does not belong to it: 30 minutes from `start` cover up to, but not including, `start
  // + 1800`.
  EXPECT_EQ(post(body).status, 200u);
}

TEST_F(OrderIntakeIntegration, an_order_whose_booking_hold_cannot_be_stored_is_refused) {
  // The item has both a length and a stock of one, so the order makes a stock hold as well as a
  // booking. When the booking fails, the stock has to be given back too.
  use_shop(shop_settings("KRW",
                         Json::array({{{"name", "라떼"}, {"price", 4500}, {"minutes", 30}, {"stock", 1}}})));
  Json body = one_latte();
  body["at"] = static_cast<std::int64_t>(server::now_unix()) + 86400;
  // A folder where the booking file's temporary belongs: the hold cannot be written.
  std::filesystem::create_directories(app / "bookings.json.tmp" / "in-the-way");
  const server::Response answer = post(body);
  EXPECT_EQ(answer.status, 500u);
  // Only the beginning is fixed. What follows the colon is the cause and may read differently from
  // one system to another.
  EXPECT_TRUE(body_of(answer).value("error", "").starts_with("예약을 저장하지 못했습니다: ")) << answer.body;
  EXPECT_EQ(orders_held(), 0u);
  EXPECT_EQ(stock_holds(), 0u);
  EXPECT_FALSE(std::filesystem::exists(app / "pending.json"));
  std::filesystem::remove_all(app / "bookings.json.tmp");
  // With one piece in stock and the same start time, this succeeds only if the refused order kept
  // neither the piece nor the slot.
  EXPECT_EQ(post(body).status, 200u);
}

TEST_F(OrderIntakeIntegration, an_order_refused_after_its_hold_gives_its_time_back) {
  use_shop(shop_settings("KRW", Json::array({{{"name", "라떼"}, {"price", 4500}, {"minutes", 30}}})));
  Json body = one_latte();
  body["at"] = static_cast<std::int64_t>(server::now_unix()) + 86400;
  // A folder that is not empty cannot be replaced by a file, so writing the order state fails. By
  // then the booking is already on file and has to be undone.
  std::filesystem::create_directories(app / "order-state.json" / "in-the-way");
  ASSERT_EQ(post(body).status, 500u);
  const Json records = Json::parse(testing_support::read_file(app / "bookings.json"))["bookings"];
  // The record is not removed from the file but marked as cancelled, and the order at the end of
  // the test takes the same time again. Whatever checks for free slots must skip cancelled
  // records.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["state"], "cancelled");
  std::filesystem::remove_all(app / "order-state.json");
  EXPECT_EQ(post(body).status, 200u);
}

TEST_F(OrderIntakeIntegration, a_paid_timed_order_shows_its_booking_paid_once_the_mark_is_stored) {
  use_shop(shop_settings("RVN", Json::array({{{"name", "라떼"}, {"price", 2}, {"minutes", 30}}})));
  Json body = one_latte();
  const std::int64_t start = static_cast<std::int64_t>(server::now_unix()) + 86400;
  body["at"] = start;
  const server::Response answer = post(body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string address = body_of(answer)["address"];
  node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", 2}, {"confirmations", 1}}}));
  // A new request is built for each look because the router takes it over by move. The status is
  // checked with EXPECT, since ASSERT returns without a value and cannot be used in a function
  // that returns one.
  const auto poll = [&] {
    server::Request request;
    request.method = "GET";
    request.target = "/api/order-state?a=" + address;
    request.headers.push_back({"Host", "192.168.0.5:8790"});
    request.peer = server::Peer{"192.168.0.20", 50000};
    const server::Response polled = rt::block(router->run(std::move(request)));
    EXPECT_EQ(polled.status, 200u) << polled.body;
    return body_of(polled);
  };
  // The disk is full when the payment is seen: the order is paid, its booking
  // still a hold on file.
  testing_support::LoggingOps full([](long, const std::string& op, const std::filesystem::path&, std::string_view,
                                      int) -> std::optional<long> {
    // Every write fails with "no space left", given as a negative errno. An empty result lets the
    // other file operations go through to the real files.
    if (op == "write") return -ENOSPC;
    return std::nullopt;
  });
  // The booking code keeps a pointer to this local object, so it is reset right after the poll and
  // before any check that could leave the test.
  booking::use_file_ops(&full);
  const Json first = poll();
  booking::use_file_ops(nullptr);
  EXPECT_EQ(first["state"], "paid");
  // The answer shows the booking as it is on file and not as it should become. The payment itself
  // is not lost: the order is already paid, and a later poll tries the mark again.
  EXPECT_EQ(first["booking"]["state"], "hold");
  // The next look stores the mark.
  const Json booking = poll()["booking"];
  EXPECT_EQ(booking["addr"], address);
  EXPECT_EQ(booking["at"], start);
  EXPECT_EQ(booking["minutes"], 30);
  EXPECT_EQ(booking["state"], "paid");
  EXPECT_EQ(Json::parse(testing_support::read_file(app / "bookings.json"))["bookings"][0]["state"], "paid");
}

TEST_F(OrderIntakeIntegration, a_failed_order_state_write_refuses_the_order_and_gives_back_its_hold) {
  use_shop(shop_settings("KRW", Json::array({{{"name", "라떼"}, {"price", 4500}, {"stock", 1}}})));
  // A folder where the file belongs: the write cannot replace it.
  std::filesystem::create_directories(app / "order-state.json" / "in-the-way");
  const server::Response answer = post(one_latte());
  EXPECT_EQ(answer.status, 500u);
  EXPECT_FALSE(body_of(answer).value("error", "").empty()) << answer.body;
  EXPECT_EQ(orders_held(), 0u);
  EXPECT_EQ(stock_holds(), 0u);
  // No notice may go out for an order whose records could not be written, or the shop would be
  // alerted to an order that does not exist.
  EXPECT_TRUE(notices_seen().empty());
  // The refused order leaves no open order behind in the pending ledger.
  EXPECT_EQ(ledger::pending_load(), Json::object());
  // The one latte is still there for the next customer.
  std::filesystem::remove_all(app / "order-state.json");
  EXPECT_EQ(post(one_latte()).status, 200u);
}

TEST_F(OrderIntakeIntegration, a_failed_pending_ledger_entry_refuses_the_order_and_gives_back_its_hold) {
  use_shop(shop_settings("KRW", Json::array({{{"name", "라떼"}, {"price", 4500}, {"stock", 1}}})));
  // The folder blocks the pending ledger this time, the other of the two files written for an
  // order. The last check shows that no order-state file is left when that entry fails.
  std::filesystem::create_directories(app / "pending.json" / "in-the-way");
  const server::Response answer = post(one_latte());
  EXPECT_EQ(answer.status, 500u);
  EXPECT_FALSE(body_of(answer).value("error", "").empty()) << answer.body;
  EXPECT_EQ(orders_held(), 0u);
  EXPECT_EQ(stock_holds(), 0u);
  EXPECT_FALSE(std::filesystem::exists(app / "order-state.json"));
}

TEST_F(OrderIntakeIntegration, a_body_that_does_not_fit_is_refused_before_the_route_counts_it) {
  const server::Response answer = post(Json{{"items", Json::array()}, {"total", 1}});
  EXPECT_EQ(answer.status, 422u);
  // The body lacks a currency and stops at its shape with 422. Unlike the order sent to the closed
  // shop, it leaves no mark, so a malformed request costs the phone none of its five places.
  EXPECT_TRUE((*state.intake_times->lock())->empty());
}

// ---------------------------------------------------------------------------
// Pass tickets, from the phone's order to the door.

// The phone's look at its order; `more` is the rest of the query ("&k=" and
// the order's key, for the phone that placed it).
server::Request state_poll(const std::string& address, const std::string& more = "") {
  // Every poll comes from the same peer address, so nothing but the key in `more` can tell the
  // ordering phone from another one.
  server::Request poll;
  poll.method = "GET";
  poll.target = "/api/order-state?a=" + address + more;
  poll.headers.push_back({"Host", "192.168.0.5:8790"});
  poll.peer = server::Peer{"192.168.0.20", 50000};
  return poll;
}

Json month_pass_shop() {
  return Json{{"name", "카페 모래"},
              {"currency", "RVN"},
              {"menu", Json::array({{{"name", "한달권"}, {"price", 2}, {"pass_months", 1}}})}};
}

// One line with a quantity of two costs 2 × 2 = 4 RVN and has to give two separate tickets, each
// with its own code.
Json two_month_passes() {
  return Json{{"items", Json::array({{{"name", "한달권"}, {"qty", 2}, {"price", 2}}})},
              {"total", 4},
              {"currency", "RVN"}};
}

TEST_F(OrderIntakeIntegration,
       a_paid_pass_order_shows_its_tickets_and_the_door_finds_uses_and_promotes_them) {
  use_shop(month_pass_shop());
  const server::Response taken = post(two_month_passes());
  ASSERT_EQ(taken.status, 200u) << taken.body;
  const std::string address = body_of(taken)["address"];
  const std::string own = "&k=" + body_of(taken)["key"].get<std::string>();
  node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", 4}, {"confirmations", 1}}}));

  const Json polled = body_of(rt::block(router->run(state_poll(address, own))));
  // One poll does three things in a row: it sees the payment, issues the tickets and moves the
  // order on to "ready". If the tickets cannot be stored it stays at "paid", as the next test
  // shows.
  EXPECT_EQ(polled["state"], "ready") << polled.dump();
  ASSERT_EQ(polled["passes"].size(), 2u) << polled.dump();
  const std::int64_t now = static_cast<std::int64_t>(server::now_unix());
  for (const Json& t : polled["passes"]) {
    EXPECT_EQ(t["item"], "한달권");
    EXPECT_EQ(t["order"], address);
    EXPECT_EQ(t["valid"], true);
    EXPECT_EQ(t["from"], ticket::date_of(now));
    // The pass lasts a month, and the shortest month has 28 days, so this bound holds whatever the
    // date of the run.
    EXPECT_GE(t["left_days"].get<std::int64_t>(), 28);
  }
  const std::string code = polled["passes"][0]["code"];
  EXPECT_NE(code, polled["passes"][1]["code"]);

  // At the door: the code is found, then used.
  std::string typed = code;
  // The code is typed in small letters to show that the lookup ignores case. The cast to `unsigned
  // char` is needed because `tolower` is undefined for negative values, which a plain `char` may
  // hold.
  for (char& c : typed)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Finding a ticket must not count as using it: `used_today` is still 0 here and becomes 1 with
  // `ticket_use`. The value is read straight from the result, so a refusal would throw and end the
  // test.
  EXPECT_EQ(ticket::ticket_find(typed, now).value()["used_today"], 0);
  EXPECT_EQ(ticket::ticket_use(code, now).value()["used_today"], 1);

  // Registered as a member: the code is a member pass from then on.
  lib::Table table;
  ticket::register_member_commands(table);
  const auto promoted = testing_support::command(table, "ticket_to_member",
                                                 {{"code", code},
                                                  {"name", "김하늘"},
                                                  {"phone", "010-1234-5678"},
                                                  {"consent", true},
                                                  {"consentVersion", "member-privacy-v4"},
                                                  {"memo", ""},
                                                  {"by", "staff"},
                                                  {"nowUnix", now}});
  ASSERT_TRUE(promoted) << promoted.error();
  EXPECT_EQ((*promoted)["code"], code);
  EXPECT_EQ((*promoted)["until"], polled["passes"][0]["until"]);
  // The code now lives in one place at the door: the ticket lookup refuses it and the list of
  // member passes holds it under `asset`. Were both to answer, one pass could be used twice.
  EXPECT_EQ(ticket::ticket_find(code, now).error(), "그런 표가 없습니다.");
  const Json passes = pass::load();
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0]["asset"], code);
  // The full number was given, but the pass keeps the last four digits.
  EXPECT_EQ(passes[0]["phone"], "5678");

  // The customer's page still lists both tickets, the first one used.
  const Json again = body_of(rt::block(router->run(state_poll(address, own))));
  ASSERT_EQ(again["passes"].size(), 2u);
  EXPECT_EQ(again["passes"][0]["code"], code);
  EXPECT_EQ(again["passes"][0]["used_today"], 1);
  EXPECT_EQ(again["passes"][0]["promoted"], true);
}

TEST_F(OrderIntakeIntegration,
       tickets_that_could_not_be_stored_are_not_shown_and_are_issued_on_the_next_poll) {
  use_shop(month_pass_shop());
  const server::Response taken = post(two_month_passes());
  ASSERT_EQ(taken.status, 200u) << taken.body;
  const std::string address = body_of(taken)["address"];
  const std::string own = "&k=" + body_of(taken)["key"].get<std::string>();
  node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", 4}, {"confirmations", 1}}}));

  // The failure hits the rename that would put the new `tickets.json` in place, and only for that
  // name. The old state of the folder, with no tickets file, must then remain.
  testing_support::LoggingOps full([](long, const std::string& op, const std::filesystem::path& path,
                                      std::string_view, int) {
    return op == "rename" && path.filename() == "tickets.json" ? std::optional<long>(-ENOSPC) : std::nullopt;
  });
  ticket::use_file_ops(&full);
  // What is printed is captured from here until just after the poll. Both the capture and the file
  // operations are undone before the first check, so a failing check prints normally.
  testing::internal::CaptureStderr();
  const Json first = body_of(rt::block(router->run(state_poll(address, own))));
  const std::string printed = testing::internal::GetCapturedStderr();
  ticket::use_file_ops(nullptr);
  EXPECT_EQ(first["state"], "paid");
  // The list is empty and not null, since the phone did prove itself with its key. Showing the
  // codes now would hand out tickets that no file knows.
  EXPECT_EQ(first["passes"], Json::array());
  // The line names the order by the first eight characters of its address, so the log does not
  // carry the full one.
  EXPECT_NE(printed.find("[phone] 주문 " + address.substr(0, 8) + "… 표를 저장하지 못했습니다: "),
            std::string::npos)
      << printed;
  EXPECT_FALSE(std::filesystem::exists(app / "tickets.json"));

  const Json second = body_of(rt::block(router->run(state_poll(address, own))));
  EXPECT_EQ(second["state"], "ready");
  ASSERT_EQ(second["passes"].size(), 2u);
  // Two rows and not four: the failed attempt left nothing behind that the second one would add
  // to. The third poll then returns the same codes, so tickets are issued once.
  EXPECT_EQ(ticket::read_rows().size(), 2u);
  // The route saved the order book with the new state.
  EXPECT_NE(testing_support::read_file(app / "order-state.json").find("\"ready\""), std::string::npos);
  const Json third = body_of(rt::block(router->run(state_poll(address, own))));
  EXPECT_EQ(third["passes"], second["passes"]);
}

TEST_F(OrderIntakeIntegration, only_the_ordering_phone_sees_its_pass_codes_also_after_a_restart) {
  use_shop(month_pass_shop());
  const Json taken = body_of(post(two_month_passes()));
  const std::string address = taken["address"];
  const std::string key = taken["key"];
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, body_of(post(two_month_passes()))["key"]);  // each order its own
  node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", 4}, {"confirmations", 1}}}));

  const Json own = body_of(rt::block(router->run(state_poll(address, "&k=" + key))));
  ASSERT_EQ(own["passes"].size(), 2u) << own.dump();
  EXPECT_EQ(own["pass_count"], 2);
  const std::string code = own["passes"][0]["code"];

  // Anyone else who knows the address (it is on the chain) learns only that
  // there are passes.
  std::string wrong = key;
  // Changing the last character to one that is certain to differ gives a wrong key of the right
  // length, so the value has to be compared to the end.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // The four tries are no key, an empty one, a wrong one of full length and the right one short by
  // a character. The last would pass if a matching beginning were enough.
  for (const std::string& more : std::vector<std::string>{"", "&k=", "&k=" + wrong, "&k=" + key.substr(0, 63)}) {
    SCOPED_TRACE(more);
    const Json other = body_of(rt::block(router->run(state_poll(address, more))));
    EXPECT_EQ(other["state"], "ready");
    EXPECT_TRUE(other["passes"].is_null());
    EXPECT_EQ(other["pass_count"], 2);
    // The whole answer is searched for the code, so it may not slip out under some other key
    // either.
    EXPECT_EQ(other.dump().find(code), std::string::npos);
  }

  // The key outlives a restart; the file holds only its hash.
  EXPECT_EQ(testing_support::read_file(app / "order-state.json").find(key), std::string::npos);
  // This state starts empty and gets what it knows from the file alone, as after a restart. The
  // key still has to open the passes, which means the key sent is hashed and compared with the
  // stored hash.
  server::ServerState restarted;
  server::restore_order_state(restarted, app, static_cast<std::int64_t>(server::now_unix()));
  const auto again = server::build_phone_router(restarted);
  EXPECT_EQ(body_of(rt::block(again->run(state_poll(address, "&k=" + key))))["passes"][0]["code"], code);
  EXPECT_TRUE(body_of(rt::block(again->run(state_poll(address))))["passes"].is_null());
}

// ---------------------------------------------------------------------------
// The intake limit over real sockets, from client addresses of their own.

TEST(OrderIntakeShareIntegration, an_outside_flood_leaves_the_shop_network_its_share) {
  // The test is chosen by its name as text, so renaming it further down means changing it here
  // too, as the compiler will not notice. The list gives the namespace its addresses: the first is
  // the shop's, the other the outside client's.
  netns::run("OrderIntakeInNamespaceIntegration.an_outside_flood_then_an_inside_order",
                          {"192.168.7.1/24", "203.0.113.9/32"});
}

TEST(OrderIntakeShareIntegration, one_phone_flooding_leaves_the_other_phones_and_outside_their_share) {
  netns::run("OrderIntakeInNamespaceIntegration.one_phone_floods_then_a_second_phone_and_outside_order",
             {"192.168.7.1/24", "192.168.7.20/32", "192.168.7.21/32", "203.0.113.9/32"});
}

// It adds real sockets to the order fixture. The tests below run only when started through
// `netns::run`, because the client addresses they bind to exist nowhere else.
class OrderIntakeInNamespaceIntegration : public OrderIntakeIntegration {
 protected:
  // The orders `source` gets taken, asking until the first refusal (at most
  // 400 times), and that refusal.
  struct Run {
    int taken = 0;
    // It stays empty when all 400 requests were taken or an answer did not arrive, so callers must
    // check it before reading the status.
    std::optional<phone_client::Answer> refused;
  };
  static Run order_until_refused(std::uint16_t port, const std::string& source, const std::string& body) {
    // Every client names the shop's own address as Host: only the client address tells them apart.
    const std::string head = "POST /api/order HTTP/1.1\r\nHost: 192.168.7.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    // One connection bound to `source` carries all the requests. The server therefore sees the
    // same client address each time, and the count goes to one share.
    phone_client::Connection connection("192.168.7.1", port, source);
    Run run;
    for (int sent = 0; sent < 400 && !run.refused; ++sent) {
      connection.send(head + body);
      auto answer = connection.read_answer();
      if (!answer) {
        // ASSERT cannot be used here because the function returns a value. The failure is
        // recorded, the loop ends, and the caller still gets the orders counted so far.
        ADD_FAILURE() << source << ": no answer to request " << sent;
        break;
      }
      if (answer->status == 200u)
        ++run.taken;
      else
        run.refused = std::move(answer);
    }
    return run;
  }
};

TEST_F(OrderIntakeInNamespaceIntegration, one_phone_floods_then_a_second_phone_and_outside_order) {
  if (!netns::inside()) GTEST_SKIP() << "runs only in its own network namespace";
  // An RVN shop is quoted without asking a market, so the flood depends on no rate.
  use_shop(shop_settings("RVN", Json::array({latte(12.5)})));
  // Listening on all addresses is needed because the clients connect to the shop's address in the
  // namespace and not to loopback.
  serving::Serving served(router, server::ServeLimits{}, "0.0.0.0");
  const std::string body = one_latte().dump();
  const Json busy = {{"error", "주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요."}, {"busy", true}};

  struct Step {
    const char* who;
    std::string source;
    int taken;
  };
  // The steps run in this order against one list. They add up to 5 + 5 + 2 = 12, below the shop's
  // 20 and with only 2 of the 10 for outside used, so each client is stopped by its own share.
  const Step steps[] = {
      {"the flooding phone", "192.168.7.20", 5},
      {"a second phone", "192.168.7.21", 5},
      {"an outside customer", "203.0.113.9", 2},
  };
  for (const Step& step : steps) {
    const Run run = order_until_refused(served.port(), step.source, body);
    EXPECT_EQ(run.taken, step.taken) << step.who;
    ASSERT_TRUE(run.refused) << step.who;
    EXPECT_EQ(run.refused->status, 429u) << step.who;
    EXPECT_EQ(Json::parse(run.refused->body, nullptr, false), busy) << step.who;
  }
  EXPECT_EQ(orders_held(), 12u);
}

TEST_F(OrderIntakeInNamespaceIntegration, an_outside_flood_then_an_inside_order) {
  if (!netns::inside()) GTEST_SKIP() << "runs only in its own network namespace";
  use_shop(shop_settings("RVN", Json::array({latte(12.5)})));
  serving::Serving served(router, server::ServeLimits{}, "0.0.0.0");
  const std::string body = one_latte().dump();
  // Both name the shop's own address as Host: only the client address tells them apart.
  const std::string head =
      "POST /api/order HTTP/1.1\r\nHost: 192.168.7.1:" + std::to_string(served.port()) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The caller passes the connection, so the same request text serves the flooding client and the
  // later customer.
  const auto order = [&](phone_client::Connection& connection) {
    connection.send(head + body);
    return connection.read_answer();
  };

  phone_client::Connection flood("192.168.7.1", served.port(), std::string("203.0.113.9"));
  std::optional<phone_client::Answer> refused;
  // The loop ends at the first answer that is not 200. With a share of two a minute that is the
  // third request; the bound of 400 keeps a missing limit from running on without end.
  for (int sent = 0; sent < 400 && !refused; ++sent) {
    auto answer = order(flood);
    ASSERT_TRUE(answer) << "request " << sent;
    if (answer->status != 200u) refused = std::move(answer);
  }
  ASSERT_TRUE(refused) << "400 orders from one outside address were all taken";
  EXPECT_EQ(refused->status, 429u);
  EXPECT_EQ(Json::parse(refused->body, nullptr, false),
            (Json{{"error", "주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요."}, {"busy", true}}));

  // The customer connects from the shop's own address, which counts as inside. It gets its order
  // at once, although the outside client was refused on the request just before.
  phone_client::Connection customer("192.168.7.1", served.port(), std::string("192.168.7.1"));
  const auto taken = order(customer);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200u) << taken->body;
  EXPECT_TRUE(Json::parse(taken->body, nullptr, false).contains("address"));
}

}  // namespace
}  // namespace order_intake_test
