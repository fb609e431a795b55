// The public shop routes through the phone router: the menu answer, the
// assistant's state, a profile's content kind, map links, and the desk's
// publishing of the settings; with the readiness call that concurrent
// customers share.
#include "server/shop_routes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "common/json.h"
#include "community/groupbuy.h"
#include "phone_client.h"
#include "server/joined_call.h"
#include "server/order_book.h"
#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "server/server_state.h"
#include "serving.h"
#include "shell/lib.h"
#include "shop/shop_hours.h"
#include "shop/shop_menu.h"
#include "shop/shop_theme.h"
#include "shop/stock.h"
#include "support/standin.h"
#include "support/testing.h"

namespace shop_routes_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// A plain customer request from a phone on the shop's own network. It carries a Host header and a
// peer address but no token, and the public routes answer it all the same.
server::Request phone_get(std::string target) {
  server::Request r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = {{"Host", "192.168.0.5:8790"}};
  r.peer = server::Peer{"192.168.0.20", 50000};
  return r;
}

// Breaks the lock of a shared field. The throw has to come while the guard is alive: the guard is
// then destroyed by unwinding, and later lockers get a failure instead of the value. The exception
// ends here so that the test goes on.
template <class T>
void poison(server::Shared<T>& field) {
  try {
    auto held = field->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
}

// Waits for a condition another thread makes true (a long limit only keeps a
// broken test from hanging).
bool eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    // The condition is tested before the time, so one that comes true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each test gets its own home folder, state and router. The router is built before a test
// publishes anything, so it has to answer from the live fields it shares with state, not from a
// copy taken at construction.
class ShopRoutes : public testing::Test {
 protected:
  void TearDown() override { server::set_readiness_for_tests(nullptr); }

  server::Response get(const std::string& target) { return rt::block(router->run(phone_get(target))); }
  // The checks are EXPECT, since ASSERT cannot be used in a function that returns a value. A body
  // that is not JSON makes parse throw, which fails the test.
  Json json_get(const std::string& target, unsigned status = 200) {
    const server::Response r = get(target);
    EXPECT_EQ(r.status, status) << target << " " << r.body;
    EXPECT_EQ(server::first_header(r.headers, "content-type").value_or(""), "application/json");
    return Json::parse(r.body);
  }
  static void node_ready() {
    server::set_readiness_for_tests([]() -> rt::Task<std::pair<bool, std::string>> {
      co_return std::pair{true, std::string()};
    });
  }

  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  // Members are built in the order declared, so the environment is already set when state and
  // router are constructed, and it is put back only after they are gone.
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  // Nothing listens here: every gateway request fails at once.
  EnvGuard gateway{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(standin::free_port())};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

// Five lines, three of them sellable: the free item and the one with a blank name must not be
// offered. The cookie has no stock figure, and the group-buy dates lie so far ahead that the
// deadline plays no part.
Json menu() {
  return Json::parse(R"([
    {"name": "라떼", "price": 4500, "stock": 5},
    {"name": "무료", "price": 0, "stock": 2},
    {"name": "딸기", "price": 20000, "stock": 10, "group": {"pickup": "2999-12-31", "deadline": "2999-12-31"}},
    {"name": "쿠키", "price": 1500},
    {"name": "  ", "price": 100}
  ])");
}

TEST_F(ShopRoutes, the_menu_answer_has_its_five_keys_sellable_items_and_pieces_left) {
  node_ready();
  std::filesystem::create_directories(app);
  testing_support::write_file(app / "shop.json",
                              Json{{"theme", {{"accent", "#102030"}, {"tint", "#fafafa"}}}}.dump());
  testing_support::write_file(
      app / "groupbuy.json",
      Json{{"paid", {{{"item", "딸기"}, {"qty", 3}}, {{"item", "딸기"}, {"qty", 4}, {"refunded", true}}}}}
          .dump());
  ASSERT_TRUE(server::publish_shop(state, Json{{"name", "카페"}, {"menu", menu()}}, ""));

  const Json answer = json_get("/api/shop");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items())
    keys.push_back(key);
  // The keys are compared in sequence, so this also holds their order of insertion; sorted keys
  // would begin with ai.
  EXPECT_EQ(keys, (std::vector<std::string>{"shop", "ai", "theme", "left", "open"}));
  EXPECT_EQ(answer["shop"]["name"], "카페");
  std::vector<std::string> names;
  for (const Json& item : answer["shop"]["menu"])
    names.push_back(item["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"라떼", "딸기", "쿠키"}));
  EXPECT_EQ(answer["ai"], false);
  // The theme is the saved file's, not the published settings'.
  EXPECT_EQ(answer["theme"].dump(), R"({"accent":"#102030","tint":"#fafafa"})");
  // Unsellable named items still count; paid group-buy pieces not refunded are gone.
  const Json& left = answer["left"];
  EXPECT_EQ(left["라떼"], 5);
  EXPECT_EQ(left["무료"], 2);
  // 10 in stock less the 3 paid pieces. Taking off the refunded 4 as well would leave 3.
  EXPECT_EQ(left["딸기"], 7);
  // No stock figure means uncounted, sent as null under a key that is present. A 0 would read as
  // sold out.
  EXPECT_EQ(left["쿠키"], nullptr);
  EXPECT_TRUE(left.contains("쿠키"));
  EXPECT_TRUE(answer["open"].is_object());
  EXPECT_TRUE(answer["open"].contains("why"));
}

TEST_F(ShopRoutes, a_shop_without_a_menu_gives_no_menu_key_and_nothing_left) {
  node_ready();
  ASSERT_TRUE(server::publish_shop(state, Json{{"name", "빈 가게"}}, "openai"));
  const Json answer = json_get("/api/shop");
  EXPECT_FALSE(answer["shop"].contains("menu"));
  EXPECT_EQ(answer["left"], Json::object());
  EXPECT_EQ(answer["ai"], true);
  EXPECT_EQ(json_get("/api/ai-status").dump(), R"({"awake":true})");
  ASSERT_TRUE(server::publish_shop(state, Json{{"name", "빈 가게"}}, ""));
  EXPECT_EQ(json_get("/api/ai-status").dump(), R"({"awake":false})");
}

TEST_F(ShopRoutes, a_node_that_cannot_take_orders_closes_the_shop_with_its_reason) {
  const Json shop = {{"name", "카페"}, {"hours", nullptr}};
  ASSERT_TRUE(server::publish_shop(state, shop, ""));
  node_ready();
  // Kept for comparison: the reason code that comes from the hours must be the same once the node
  // closes the shop.
  const Json open = json_get("/api/shop")["open"];

  // No node at all: the customer reads the node's sentence; the reason code stays.
  server::set_readiness_for_tests(nullptr);
  const Json closed = json_get("/api/shop")["open"];
  EXPECT_EQ(closed["open"], false);
  EXPECT_EQ(closed["say"], "가게 컴퓨터가 준비 중입니다. 잠시 뒤에 다시 열어 주세요.");
  EXPECT_EQ(closed["why"], open["why"]);

  standin::Node node;
  node.point_program_here(app);
  // A share of 0.4567 is shown as 45%: the percentage is cut, not rounded up to 46.
  node.rpc("standin_sync", Json::array({0.4567}));
  const Json syncing = json_get("/api/shop")["open"];
  EXPECT_EQ(syncing["open"], false);
  EXPECT_EQ(syncing["say"], "가게 컴퓨터가 정리 중입니다(45%). 조금 뒤에 다시 열어 주세요.");
}

TEST(JoinedCalls, callers_arriving_during_a_run_share_it_and_a_later_caller_runs_anew) {
  server::JoinedCall<int> call;
  std::atomic<int> starts{0};
  // Holds the first run open, so that the other callers arrive while it is still going.
  rt::detail::Wakeup gate;
  // This function object has to outlive the tasks made from it, since a coroutine lambda reaches
  // its captures through the closure.
  std::function<rt::Task<int>()> start = [&]() -> rt::Task<int> {
    ++starts;
    co_await gate.wait();
    co_return 7;
  };
  // The callers block on another thread, because this one has to open the gate for them.
  auto all = std::async(std::launch::async, [&] {
    std::vector<rt::Task<int>> tasks;
    for (int i = 0; i < 64; ++i)
      tasks.push_back(call.run(start));
    return rt::block(rt::when_all(std::move(tasks)));
  });
  // One caller starts the run and the other 63 join it. Opening the gate earlier could let the run
  // finish and a late caller start a second one.
  ASSERT_TRUE(eventually([&] { return call.joined() == 63; }));
  gate.wake();
  EXPECT_EQ(all.get(), std::vector<int>(64, 7));
  EXPECT_EQ(starts, 1);

  rt::detail::Wakeup again;
  again.wake();
  // The different result shows that a finished run is not remembered: a 7 here would be the old
  // answer.
  std::function<rt::Task<int>()> next = [&]() -> rt::Task<int> {
    ++starts;
    co_return 8;
  };
  EXPECT_EQ(rt::block(call.run(next)), 8);
  EXPECT_EQ(starts, 2);
}

TEST_F(ShopRoutes, concurrent_menu_requests_share_one_readiness_call) {
  std::atomic<int> asked{0};
  auto gate = std::make_shared<rt::detail::Wakeup>();
  server::set_readiness_for_tests([&asked, gate]() -> rt::Task<std::pair<bool, std::string>> {
    ++asked;
    co_await gate->wait();
    co_return std::pair{false, std::string("잠시만")};
  });
  auto all = std::async(std::launch::async, [&] {
    std::vector<rt::Task<server::Response>> tasks;
    for (int i = 0; i < 64; ++i)
      tasks.push_back(router->run(phone_get("/api/shop")));
    return rt::block(rt::when_all(std::move(tasks)));
  });
  ASSERT_TRUE(eventually([] { return server::readiness_joined_for_tests() == 63; }));
  gate->wake();
  for (const server::Response& r : all.get())
    EXPECT_EQ(Json::parse(r.body)["open"]["say"], "잠시만");
  EXPECT_EQ(asked, 1);
}

// The menu answer made afresh from the settings and both files, every piece
// computed anew: what every request answered before any piece was kept.
Json file_value(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return Json::object();
  // With exceptions off, bad text gives a discarded value, so a damaged file counts as empty
  // settings, just like a missing one.
  const Json value = Json::parse(testing_support::read_file(file), nullptr, false);
  return value.is_discarded() ? Json::object() : value;
}

std::string made_afresh(const server::ServerState& state, const std::filesystem::path& app,
                        const std::pair<bool, std::string>& ready) {
  // The first star opens the lock's result, the second the guarded value. The copy is made before
  // the temporary guard is released, so the changes below leave the live settings alone.
  Json shop = **state.shop->lock();
  const bool ai = !(**state.ai_provider->lock()).empty();
  // One reading of the route clock serves both the hours and the stock, so they cannot fall on
  // different seconds.
  const std::int64_t now = order_routes::now();
  Json open = shop::open_at(shop, now, server::local_tz_offset_min());
  // The node can close an open shop but not open a closed one: when ready, the verdict of the
  // hours stands; when not, open and say are overwritten and why is kept.
  if (!ready.first) {
    open["open"] = false;
    open["say"] = ready.second;
  }
  const bool has_menu = shop.is_object() && shop.contains("menu");
  // Taken before the filter on the next line, because the pieces left are counted for unsellable
  // named items too.
  const Json menu = has_menu ? shop["menu"] : Json::array();
  if (has_menu) shop["menu"] = shop::sellable(shop["menu"]);
  Json answer = Json::object();
  answer["shop"] = shop;
  answer["ai"] = ai;
  answer["theme"] = shop::theme_of(file_value(app / "shop.json"));
  // Paid group-buy pieces come off the stock first; stock_left then works on that reduced menu as
  // of the same second.
  answer["left"] = stock::stock_left(groupbuy::adjusted_menu_with(file_value(app / "groupbuy.json"), menu), now);
  answer["open"] = open;
  // Compact text, in which bytes that are not valid UTF-8 are replaced instead of making dump
  // throw. Answers are compared with this text byte for byte, so spacing and key order count.
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST_F(ShopRoutes, the_menu_answer_is_the_one_made_afresh_through_every_change) {
  // In a POSIX zone setting the sign is reversed, so KST-9 is nine hours ahead of UTC. Without it
  // the opening times would follow the machine's own zone.
  EnvGuard tz("TZ", "KST-9");
  // 2026-03-02 (a Monday) 09:59:30 in Seoul.
  std::int64_t clock = 1772413170;
  order_routes::set_clock_for_tests([&clock] { return clock; });
  std::pair<bool, std::string> ready{false, "잠시만"};
  server::set_readiness_for_tests([&ready]() -> rt::Task<std::pair<bool, std::string>> { co_return ready; });
  std::filesystem::create_directories(app);
  const auto shop_file = app / "shop.json";
  const auto groupbuy_file = app / "groupbuy.json";
  Json hours = Json::object();
  // The same hours on all seven days, so opening and closing depend on the time of day alone.
  for (int day = 0; day < 7; ++day)
    hours[std::to_string(day)] = {{"open", "10:00"}, {"close", "18:00"}};
  const Json lines = Json::array({Json{{"name", "라떼"}, {"qty", 2}}});

  // The steps run in order and each starts from what the earlier ones left behind, so moving one
  // changes the meaning of those after it. The clock begins 30 seconds before ten, and the step
  // that adds 30 lands exactly on opening time.
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"nothing published, no files, node not ready", [] {}},
      {"published with hours, before opening",
       [&] { ASSERT_TRUE(server::publish_shop(state, Json{{"name", "카페"}, {"hours", hours}, {"menu", menu()}}, "")); }},
      {"the node is ready", [&] { ready = {true, ""}; }},
      {"the shop opens at ten", [&] { clock += 30; }},
      // Files edited by hand show from the next second of the route clock;
      // the program's own writes at once.
      {"group-buy lines paid, the file written by hand",
       [&] {
         testing_support::write_file(groupbuy_file,
                                     Json{{"paid", {{{"item", "딸기"}, {"qty", 3}}}}}.dump(2));
         clock += 1;
       }},
      {"a paid quantity corrected by hand, same length",
       [&] {
         // The size stays the same, so a check of the file's size alone would miss this edit.
         // Strawberries left go from 10 - 3 = 7 to 10 - 9 = 1.
         testing_support::edit_in_place(groupbuy_file, R"("qty": 3)", R"("qty": 9)");
         clock += 1;
       }},
      {"an unpaid order holds two lattes",
       [&] { ASSERT_TRUE(stock::hold("order-a", (**state.shop->lock())["menu"], lines, clock)); }},
      {"a sale counts the live menu down to sold out",
       [&] { (**state.shop->lock())["menu"][0]["stock"] = 0; }},
      {"the hold lapses", [&] { clock += stock::kHoldSeconds + 1; }},
      {"the theme saved by the program", [&] { ASSERT_TRUE(shop::theme_save("#102030", "#fafafa")); }},
      {"the theme edited by hand, same length",
       [&] {
         testing_support::edit_in_place(shop_file, "#102030", "#203040");
         clock += 1;
       }},
      {"the settings file removed",
       [&] {
         // With the file gone the theme must become that of empty settings, not stay at the last
         // one read.
         std::filesystem::remove(shop_file);
         clock += 1;
       }},
      {"the assistant awake", [&] { **state.ai_provider->lock() = "openai"; }},
      {"published again without a menu",
       [&] { ASSERT_TRUE(server::publish_shop(state, Json{{"name", "빈 가게"}, {"hours", hours}}, "openai")); }},
      {"the node falls behind and three seconds pass",
       [&] {
         ready = {false, "가게 컴퓨터가 정리 중입니다(45%). 조금 뒤에 다시 열어 주세요."};
         // A ready answer is reused until it is three seconds old, so after a shorter wait the
         // shop could still show as open.
         clock += 3;
       }},
      {"the shop closes at six", [&] { clock += 8 * 3600; }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    const server::Response r = get("/api/shop");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, made_afresh(state, app, ready));
    // Asked twice, so a piece kept by the first answer is what the second serves.
    EXPECT_EQ(get("/api/shop").body, r.body);
  }
  order_routes::set_clock_for_tests(nullptr);
}

TEST_F(ShopRoutes, a_ready_node_is_asked_again_after_three_seconds_one_not_ready_every_time) {
  std::int64_t clock = 1772413170;
  order_routes::set_clock_for_tests([&clock] { return clock; });
  int asked = 0;
  bool ready = true;
  server::set_readiness_for_tests([&]() -> rt::Task<std::pair<bool, std::string>> {
    ++asked;
    co_return std::pair{ready, std::string(ready ? "" : "잠시만")};
  });
  // asked is the running total. Counting seconds from the first request, a ready answer is kept at
  // 0 and 2 and asked anew at 3. At -7 the kept answer lies in the future, so it is dropped (3).
  // At -2 the node is not ready (4), which is not kept even within the same second (5). The next
  // ready answer (6) is kept again at -1.
  const struct {
    const char* step;
    std::int64_t advance;
    bool ready;
    int asked;
  } steps[] = {
      {"first request", 0, true, 1},         {"same second", 0, true, 1},
      {"two seconds on", 2, true, 1},        {"three seconds on", 1, true, 2},
      {"clock set back", -10, true, 3},      {"not ready", 5, false, 4},
      {"not ready, same second", 0, false, 5}, {"ready again", 0, true, 6},
      {"kept again", 1, true, 6},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    clock += s.advance;
    ready = s.ready;
    const Json open = json_get("/api/shop")["open"];
    EXPECT_EQ(asked, s.asked);
    EXPECT_EQ(open["say"], s.ready ? "" : "잠시만");
  }
  order_routes::set_clock_for_tests(nullptr);
}

TEST_F(ShopRoutes, publishing_keeps_stock_sold_since_the_editor_loaded_and_takes_edited_figures) {
  ASSERT_TRUE(server::publish_shop(state, Json{{"menu", menu()}}, ""));
  (**state.shop->lock())["menu"][0]["stock"] = 3;  // two sold meanwhile
  // The editor's copy, loaded when 5 were in stock; the live figure has since gone down to 3.
  Json edited = menu();
  // stock and stock_seen are both 5, so the owner changed nothing and the live 3 stands. Taking
  // the 5 would put two sold pieces back on sale.
  edited[0]["stock_seen"] = 5;  // untouched by the owner
  edited[2]["stock"] = 12;
  // Here the 12 differs from the 10 seen, so the owner's figure wins.
  edited[2]["stock_seen"] = 10;  // raised by the owner
  ASSERT_TRUE(server::publish_shop(state, Json{{"menu", edited}}, "x"));
  const Json live = (**state.shop->lock())["menu"];
  EXPECT_EQ(live[0]["stock"], 3);
  EXPECT_EQ(live[2]["stock"], 12);
  // stock_seen only serves this comparison and must not stay in the settings that phones are sent.
  for (const Json& item : live)
    EXPECT_FALSE(item.contains("stock_seen")) << item.dump();
  EXPECT_EQ(**state.ai_provider->lock(), "x");
}

TEST_F(ShopRoutes, publishing_refuses_when_a_lock_is_broken) {
  ASSERT_TRUE(server::publish_shop(state, Json{{"name", "전"}}, "before"));
  poison(state.ai_provider);
  const auto provider_broken = server::publish_shop(state, Json{{"name", "후"}}, "after");
  // error() may be read only on a failed result, so the test stops here if the publishing went
  // through.
  ASSERT_FALSE(provider_broken);
  EXPECT_EQ(provider_broken.error(), "잠금 실패");
  EXPECT_EQ((**state.shop->lock())["name"], "후");  // the shop settings were already in place

  poison(state.shop);
  const auto shop_broken = server::publish_shop(state, Json{{"name", "또"}}, "after");
  ASSERT_FALSE(shop_broken);
  EXPECT_EQ(shop_broken.error(), "잠금 실패");
}

TEST(PublishedCopy, adds_the_menu_document_the_gateway_and_the_english_name_fallback) {
  const Json stored = Json{{"menu_cid", "QmStoredMenu"}};
  struct Case {
    Json sent;
    Json name;
    Json menu_cid;
  };
  // An empty or blank name gives way to the English one, and stays empty when both are. A menu_cid
  // that was sent wins over the stored one, but a null counts as not sent.
  for (const Case& c : std::vector<Case>{
           {Json{{"name", "소나무"}, {"name_en", "Pine"}}, "소나무", "QmStoredMenu"},
           {Json{{"name", ""}, {"name_en", "Pine"}}, "Pine", "QmStoredMenu"},
           {Json{{"name", "  "}, {"name_en", "Pine"}}, "Pine", "QmStoredMenu"},
           {Json{{"name_en", "Pine"}, {"menu_cid", "QmSent"}}, "Pine", "QmSent"},
           {Json{{"name", ""}, {"name_en", ""}, {"menu_cid", nullptr}}, "", "QmStoredMenu"},
       }) {
    const Json copy = server::published_copy(c.sent, stored, "192.168.0.7", 8790);
    EXPECT_EQ(copy["name"], c.name) << c.sent.dump();
    EXPECT_EQ(copy["menu_cid"], c.menu_cid) << c.sent.dump();
    EXPECT_EQ(copy["gateway"], "http://192.168.0.7:8790");
    // The rate starts as a key holding null; a look-up may fill it in later.
    EXPECT_TRUE(copy.contains("rate") && copy["rate"].is_null());
    EXPECT_EQ(copy["name_en"], c.sent["name_en"]);
  }
  // No menu document anywhere: the key is there, null.
  const Json bare = server::published_copy(Json{{"name", "가"}}, Json::object(), "10.0.0.2", 8790);
  EXPECT_TRUE(bare.contains("menu_cid") && bare["menu_cid"].is_null());
}

// The desk command can answer before its rate look-up has finished, so these tests follow the
// look-ups by a count of finished ones.
class DeskPublishing : public ShopRoutes {
 protected:
  void TearDown() override {
    server::set_publish_rate_for_tests(nullptr);
    server::set_publish_rate_limit_for_tests(std::chrono::seconds(6));
    ShopRoutes::TearDown();
  }
  Json served() { return **state.shop->lock(); }
  // Publishes through the desk command and waits for its rate look-up, if any.
  void publish(const Json& shop, bool rate_asked = true, std::optional<std::string> ai = "openai") {
    // Read before the command is sent. Read afterwards, it could already include a quick look-up,
    // and the wait below would run into its time limit.
    const std::size_t done = server::publish_rates_done_for_tests();
    lib::Table table;
    server::register_shop_commands(table, [this] { return state; });
    // A std::promise cannot be copied. The shared pointer lets the callback be copied and keeps
    // the promise alive until it has been answered.
    auto promise = std::make_shared<std::promise<lib::Answer>>();
    auto answer = promise->get_future();
    // Without ai the aiProvider key is left out altogether, which is not the same as sending an
    // empty text.
    ASSERT_TRUE(table.dispatch(lib::Call{
        "main", "publish_shop", ai ? Json{{"shop", shop}, {"aiProvider", *ai}} : Json{{"shop", shop}},
        lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })}));
    const lib::Answer got = answer.get();
    ASSERT_TRUE(got) << got.error();
    if (rate_asked) {
      // The count also rises for look-ups that fail or come too late, so the wait ends for them
      // too.
      ASSERT_TRUE(eventually([&] { return server::publish_rates_done_for_tests() > done; }));
    }
  }
  std::vector<std::string> asked;
  std::mutex asked_lock;
  // The answer is captured by value, so a caller may pass a temporary. The inner block releases
  // the lock before the coroutine returns.
  void rate_answers(Result<Json> answer) {
    server::set_publish_rate_for_tests([this, answer](std::string currency) -> rt::Task<Result<Json>> {
      {
        std::lock_guard lock(asked_lock);
        asked.push_back(currency);
      }
      co_return answer;
    });
  }
};

TEST_F(DeskPublishing, a_desk_publication_that_names_no_provider_keeps_the_phones_choice) {
  if (auto held = state.ai_provider->lock()) **held = "claude";
  publish(Json{{"name", "솔"}, {"currency", "RVN"}}, false, std::nullopt);
  EXPECT_EQ(**state.ai_provider->lock(), "claude");
  // An empty text is a choice and clears the provider, whereas the missing key above kept it. RVN
  // needs no rate, so neither call waits for a look-up.
  publish(Json{{"name", "솔"}, {"currency", "RVN"}}, false, "");
  EXPECT_EQ(**state.ai_provider->lock(), "");
}

TEST_F(DeskPublishing, the_desk_command_serves_the_rate_of_the_shop_currency) {
  std::filesystem::create_directories(app);
  // The desk does not send a menu_cid below, so it has to come from this saved file.
  testing_support::write_file(app / "shop.json", Json{{"menu_cid", "QmSaved"}}.dump());
  if (auto held = state.printed_ip->lock()) **held = "192.168.0.9";
  rate_answers(Json{{"currency", "KRW"}, {"rate", 41.5}});
  // The currency is sent in small letters and must be asked for as KRW.
  publish(Json{{"name", ""}, {"name_en", "Pine"}, {"currency", "krw"}, {"menu", menu()}});
  const Json shop = served();
  EXPECT_EQ(shop["rate"], 41.5);
  EXPECT_EQ(shop["name"], "Pine");
  EXPECT_EQ(shop["menu_cid"], "QmSaved");
  EXPECT_EQ(shop["gateway"], "http://192.168.0.9:8790");
  EXPECT_EQ(asked, std::vector<std::string>{"KRW"});
  EXPECT_EQ(**state.ai_provider->lock(), "openai");
  // And the phones see it.
  node_ready();
  EXPECT_EQ(json_get("/api/shop")["shop"]["rate"], 41.5);

  // Without a currency the shop prices in won.
  asked.clear();
  publish(Json{{"name", "가"}});
  EXPECT_EQ(asked, std::vector<std::string>{"KRW"});
}

TEST_F(DeskPublishing, the_rate_stays_null_for_rvn_a_failed_or_late_answer) {
  rate_answers(Json{{"rate", 41.5}});
  publish(Json{{"currency", "RVN"}}, false);
  EXPECT_TRUE(served()["rate"].is_null());
  EXPECT_TRUE(asked.empty());

  // A failure, a zero and a number sent as text: none of them is a usable rate. The look-up still
  // finishes each time, so publish can wait for it before the rate is read.
  for (const Result<Json>& answer :
       std::vector<Result<Json>>{std::unexpected(std::string("시세를 읽지 못했습니다.")), Json{{"rate", 0}},
                                 Json{{"rate", "41"}}}) {
    rate_answers(answer);
    publish(Json{{"currency", "USD"}});
    EXPECT_TRUE(served()["rate"].is_null()) << served().dump();
  }

  // An answer later than the publication's limit is not used.
  rate_answers(Json{{"rate", 41.5}});
  // A negative limit has run out before the look-up begins, so even an immediate answer is too
  // late and the test need not wait.
  server::set_publish_rate_limit_for_tests(std::chrono::milliseconds(-1));
  publish(Json{{"currency", "USD"}});
  EXPECT_TRUE(served()["rate"].is_null());
}

TEST_F(DeskPublishing, a_rate_that_comes_after_a_newer_publication_is_dropped) {
  auto gate = std::make_shared<rt::detail::Wakeup>();
  server::set_publish_rate_for_tests([gate](std::string) -> rt::Task<Result<Json>> {
    co_await gate->wait();
    co_return Json{{"rate", 99.0}};
  });
  const std::size_t done = server::publish_rates_done_for_tests();
  // No waiting here, since this look-up hangs on the gate.
  publish(Json{{"name", "첫"}, {"currency", "USD"}}, false);
  rate_answers(Json{{"rate", 1.25}});
  publish(Json{{"name", "둘"}, {"currency", "USD"}}, false);
  // The first to finish must be the look-up of the second publication, as the other is still held.
  ASSERT_TRUE(eventually([&] { return server::publish_rates_done_for_tests() >= done + 1; }));
  gate->wake();
  // The late answer counts as finished though its 99 is dropped, so after this wait it has had its
  // chance to overwrite the 1.25.
  ASSERT_TRUE(eventually([&] { return server::publish_rates_done_for_tests() >= done + 2; }));
  EXPECT_EQ(served()["name"], "둘");
  EXPECT_EQ(served()["rate"], 1.25);
}

TEST_F(ShopRoutes, a_profile_identifier_must_be_1_to_80_letters_and_digits) {
  // The longest identifier that is accepted; the 81 characters in the list below are one too many.
  const std::string eighty(80, 'Q');
  for (const std::string& query :
       std::vector<std::string>{"", "?cid=", "?cid=" + std::string(81, 'Q'), "?cid=Qm%2F..%2Fx",
                                "?cid=Qm%3Fa=1", "?cid=Qm%0D%0AX", "?cid=%ED%95%9C", "?other=Qm"}) {
    const Json answer = json_get("/api/shop-profile" + query, 400);
    EXPECT_EQ(answer.dump(), R"({"error":"cid 없음"})") << query;
  }
  // A good identifier reaches the gateway, which is not running here.
  const Json failed = json_get("/api/shop-profile?cid=" + eighty, 502);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("Could not reach the local gateway: "))
      << failed;
  EXPECT_EQ(get("/api/shop-profile?cid=%zz").status, 400u);  // an unreadable query
}

TEST_F(ShopRoutes, directions_give_six_links_unless_the_point_is_zero_zero) {
  const Json links = json_get("/api/directions?lat=37.5665&lon=126.978&label=%EC%B9%B4%ED%8E%98");
  std::vector<std::string> ids;
  for (const Json& link : links)
    ids.push_back(link["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"default", "naver", "kakao", "tmap", "google", "apple"}));
  EXPECT_NE(links.dump().find("%EC%B9%B4%ED%8E%98"), std::string::npos) << links;
  EXPECT_EQ(links.dump().find("카페"), std::string::npos) << "the label is percent-encoded";

  // One coordinate is enough: the absent longitude counts as 0, and only 0,0 together is refused.
  EXPECT_EQ(json_get("/api/directions?lat=37.5").size(), 6u);
  // Text that is no number, -0 and the overflowing 1e999 all count as 0, so each of these means
  // the point 0,0 and gets an empty list with status 400.
  for (const char* zero : {"", "?lat=0&lon=0", "?lat=abc&lon=-0", "?label=x&lat=1e999&lon=0"})
    EXPECT_EQ(json_get(std::string("/api/directions") + zero, 400), Json::array()) << zero;
}

TEST_F(ShopRoutes, pins_answer_200_with_the_nodes_failure_and_no_items_when_the_node_is_down) {
  const Json answer = json_get("/api/pins");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items())
    keys.push_back(key);
  // The status stays 200, so a page learns of the failure only from the error key.
  EXPECT_EQ(keys, (std::vector<std::string>{"error", "items"})) << answer;
  EXPECT_TRUE(answer["error"].is_string() && !answer["error"].get<std::string>().empty()) << answer;
  EXPECT_EQ(answer["items"], Json::array());
}

TEST_F(ShopRoutes, the_routes_answer_over_a_real_connection) {
  node_ready();
  ASSERT_TRUE(server::publish_shop(state, Json{{"name", "카페"}, {"menu", menu()}}, ""));
  // Serves the same router on a local port, so the reading and writing of HTTP that get() passes
  // by is run as well.
  const serving::Serving served(router);
  const std::uint16_t port = served.port();

  const auto shop = phone_client::get(port, "/api/shop");
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->status, 200u);
  EXPECT_EQ(shop->header("content-type").value_or(""), "application/json");
  EXPECT_EQ(Json::parse(shop->body)["left"]["라떼"], 5);
  const auto links = phone_client::get(port, "/api/directions?lat=37.5&lon=127&label=%EC%B9%B4%ED%8E%98");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->status, 200u);
  EXPECT_EQ(Json::parse(links->body).size(), 6u);
  const auto broken = phone_client::get(port, "/api/directions?lat=%zz");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400u);
}

TEST(TimeZone, the_offset_comes_from_the_time_zone_setting) {
  // A zone setting counts hours west of Greenwich, so the sign turns over: +3:30 is 210 minutes
  // behind UTC and -5:30 is 330 ahead.
  const struct {
    const char* tz;
    std::int64_t minutes;
  } cases[] = {{"UTC0", 0}, {"KST-9", 540}, {"NST+3:30", -210}, {"IST-5:30", 330}};
  for (const auto& c : cases) {
    // The zone changes within one process, so the offset has to be worked out from TZ at each
    // call.
    EnvGuard tz("TZ", c.tz);
    EXPECT_EQ(server::local_tz_offset_min(), c.minutes) << c.tz;
  }
}

}  // namespace
}  // namespace shop_routes_test
