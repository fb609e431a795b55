// The shop directory, a shop's age and this shop's notices, through the phone
// router against the stand-in node and an IPFS gateway double.
#include "server/shop_chain_routes.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/ipfs_api_double.h"
#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "server/shop_routes.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace shop_chain_routes_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// Both ids serve as `ipfs_hash` values. Nothing is found under them until a test scripts a
// document, since the fixture's gateway double is built with 404 as its answer.
const std::string kCidA = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
const std::string kCidB = "QmPZ9gcCEpqKTo6aq61g2nXGUhM4iCL3ewB6LDXZCtioEB";

// Builds the request in memory, so a test hands it straight to the router and no listener or
// socket to the phone server is involved. The target goes in as written, so callers must
// percent-encode it themselves.
server::Request phone_get(std::string target) {
  server::Request r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = {{"Host", "192.168.0.5:8790"}};
  r.peer = server::Peer{"192.168.0.20", 50000};
  return r;
}

// Polls every 5 ms for up to 30 seconds. The condition is tried before the deadline is looked at,
// so one that already holds returns at once, and one that turns true during the last sleep still
// counts.
bool eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

doubles::IpfsApiDouble::Answer reply(int status, std::string body) {
  doubles::IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// Each test gets its own app folder, node, gateway double, server state and router, so a directory
// kept by one test's state is not carried into the next. Requests go through `get`, and `asked`
// then reads back from the node what the handlers sent it.
class ShopChain : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    order_routes::set_clock_for_tests([this] { return clock.load(); });
  }
  // The installed clock captures `this`, so it has to be taken out before the fixture is
  // destroyed.
  void TearDown() override { order_routes::set_clock_for_tests(nullptr); }

  server::Response get(const std::string& target) { return rt::block(router->run(phone_get(target))); }
  // A wrong status is recorded without ending the test, and the body is parsed either way, so
  // error answers must be JSON too.
  Json json_get(const std::string& target, unsigned status = 200) {
    const server::Response r = get(target);
    EXPECT_EQ(r.status, status) << target << " " << r.body;
    return Json::parse(r.body);
  }
  // Returns the params of every recorded call to one method, in the order the node lists them.
  // Tests count them to prove that a kept answer was used, or take `back()` for the latest call.
  std::vector<Json> asked(const std::string& method) {
    std::vector<Json> params;
    for (const Json& r : node.rpc("standin_requests"))
      if (r["method"] == method) params.push_back(r["params"]);
    return params;
  }
  void assets(const Json& assets) { node.rpc("standin_set", Json::array({{{"assets", assets}}})); }

  // The order of these members matters: `app` is made from `tmp`, `home` from `app`, `gateway`
  // from the double's port and `router` from `state`. Destruction runs the other way, so the
  // router goes before the state it was built on.
  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  doubles::IpfsApiDouble gateway_double{404};
  EnvGuard gateway{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway_double.port())};
  standin::Node node;
  // Starts ten days (864,000 seconds) ahead of real time and moves only when a test sets it. It is
  // atomic because handlers may read it from a thread other than the test's.
  std::atomic<std::int64_t> clock{static_cast<std::int64_t>(server::now_unix()) + 10 * 86'400};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

// Keeps the answer's own order, so comparisons check sorting as well as content.
std::vector<std::string> row_assets(const Json& answer) {
  std::vector<std::string> names;
  for (const Json& row : answer["shops"])
    names.push_back(row["asset"]);
  return names;
}

// Of the six assets only two are shops: names with `!`, `/` or `#` after the root and the `SW.M.`
// name are left out. `SHOP.OLD` comes first in the answer although `SW.S.*` is asked first, so
// rows do not follow listing order.
TEST_F(ShopChain, the_directory_lists_root_shops_and_is_kept_for_sixty_seconds) {
  assets({{"SW.S.CAFE", {{"amount", 1}}},
          {"SW.S.CAFE!", {{"amount", 1}}},
          {"SW.S.CAFE/SUB", {{"amount", 1}}},
          {"SW.S.CAFE#ONE", {{"amount", 1}}},
          {"SHOP.OLD", {{"amount", 1}, {"ipfs_hash", kCidA}}},
          {"SW.M.OTHER", {{"amount", 1}}}});
  const std::int64_t t = clock;
  const Json first = json_get("/api/shops");
  EXPECT_EQ(row_assets(first), (std::vector<std::string>{"SHOP.OLD", "SW.S.CAFE"}));
  EXPECT_EQ(first["count"], 2);
  for (const Json& row : first["shops"])
    EXPECT_EQ(row["offline"], true) << row;  // no profile document could be read
  EXPECT_EQ(asked("listassets"), (std::vector<Json>{Json::array({"SW.S.*", true, 200, 0}),
                                                    Json::array({"SHOP.*", true, 200, 0})}));

  assets({{"SW.S.CAFE", {{"amount", 1}}}, {"SW.S.NEW", {{"amount", 1}}}, {"SHOP.OLD", {{"amount", 1}}}});
  // At an age of 59 seconds both paths still give the first answer, and the listing count stays at
  // the two calls of the first build. At exactly 60 the directory is already stale and the new
  // shop appears.
  clock = t + 59;
  EXPECT_EQ(json_get("/api/shops").dump(), first.dump());
  EXPECT_EQ(json_get("/api/chain/shops").dump(), first.dump());
  EXPECT_EQ(asked("listassets").size(), 2u);
  clock = t + 60;
  EXPECT_EQ(row_assets(json_get("/api/shops")),
            (std::vector<std::string>{"SHOP.OLD", "SW.S.CAFE", "SW.S.NEW"}));
}

TEST_F(ShopChain, a_node_that_fails_the_listing_answers_502_and_nothing_failed_is_kept) {
  assets({{"SW.S.CAFE", {{"amount", 1}}}});
  // Skipping one call lets the `SW.S.*` listing through and fails the `SHOP.*` one, so the build
  // breaks halfway. Half a directory must not be served: the whole answer is a 502 carrying the
  // node's message.
  node.rpc("standin_fault", Json::array({{{"method", "listassets"},
                                          {"mode", "error"},
                                          {"skip", 1},
                                          {"code", -4},
                                          {"message", "노드가 바쁩니다"}}}));
  const Json failed = json_get("/api/shops", 502);
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_NE(failed["error"].get<std::string>().find("노드가 바쁩니다"), std::string::npos) << failed;
  // The clock has not moved, so a kept failure would show up again here.
  EXPECT_EQ(row_assets(json_get("/api/shops")), (std::vector<std::string>{"SW.S.CAFE"}));
}

TEST_F(ShopChain, sixty_four_requests_on_an_expired_directory_make_one_rebuild) {
  assets({{"SW.S.CAFE", {{"amount", 1}}}});
  const std::int64_t t = clock;
  json_get("/api/shops");
  clock = t + 61;
  // Clearing the log drops the two listings of the first build, so the count at the end belongs to
  // the rebuild alone.
  node.rpc("standin_requests_clear");
  node.rpc("standin_hold", Json::array({"listassets"}));
  // Runs on another thread because `rt::block` cannot return while the listing is held, and this
  // thread has to release it.
  auto all = std::async(std::launch::async, [&] {
    std::vector<rt::Task<server::Response>> tasks;
    for (int i = 0; i < 64; ++i)
      tasks.push_back(router->run(phone_get("/api/shops")));
    return rt::block(rt::when_all(std::move(tasks)));
  });
  // One request sits in the held listing and 63 have joined it, which accounts for all 64.
  // Releasing sooner would let late requests find a fresh directory, and the test would pass
  // without any joining.
  ASSERT_TRUE(eventually([&] {
    return node.rpc("standin_held").get<int>() == 1 && server::directory_joined_for_tests() == 63;
  }));
  node.rpc("standin_release");
  for (const server::Response& r : all.get()) {
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(row_assets(Json::parse(r.body)), std::vector<std::string>{"SW.S.CAFE"});
  }
  // One rebuild is two listings, one for each name pattern.
  EXPECT_EQ(asked("listassets").size(), 2u);
}

TEST_F(ShopChain, a_shops_history_names_its_block_and_time_or_that_it_waits) {
  assets({{"SW.S.CAFE", {{"amount", 1}}},
          {"SHOP.CAFE", {{"amount", 1}}},
          {"SW.S.WAIT", {{"amount", 1}, {"block_height", -1}}}});
  // The name arrives as " cafe" and is trimmed, upper-cased and prefixed to `SW.S.CAFE`, even
  // though `SHOP.CAFE` exists as well.
  const Json cafe = json_get("/api/shop-history?a=%20cafe");
  EXPECT_EQ(asked("listassets").back(), Json::array({"SW.S.CAFE", true, 1, 0}));
  // Takes the block hash from the handler's own last `getblock` call and asks for that block
  // again, so the expected height and time come from the node, not from fixed numbers.
  const Json block = node.rpc("getblock", Json::array({asked("getblock").back()[0], 1}));
  Json want = Json::object();
  want["asset"] = "SW.S.CAFE";
  want["block_height"] = block["height"];
  want["since"] = block["time"];
  want["pending"] = false;
  EXPECT_EQ(cafe.dump(), want.dump());
  EXPECT_GT(cafe["since"].get<std::int64_t>(), 0);

  // A name that already carries a shop prefix is looked up as it is.
  EXPECT_EQ(json_get("/api/shop-history?a=SHOP.CAFE")["asset"], "SHOP.CAFE");
  EXPECT_EQ(asked("listassets").back(), Json::array({"SHOP.CAFE", true, 1, 0}));
  // A height of -1 means no block yet, so the answer leaves out `block_height` and `since` instead
  // of giving placeholders.
  EXPECT_EQ(json_get("/api/shop-history?a=wait").dump(), R"({"asset":"SW.S.WAIT","pending":true})");

  EXPECT_EQ(json_get("/api/shop-history?a=NOPE", 502).dump(),
            R"({"error":"공개 장부에서 이 가게를 찾지 못했습니다."})");
  for (const std::string& bad : std::vector<std::string>{"", "?a=", "?a=" + std::string(41, 'A')})
    EXPECT_EQ(json_get("/api/shop-history" + bad, 400).dump(), R"({"error":"가게 이름이 없습니다."})") << bad;
  EXPECT_EQ(json_get("/api/shop-history?a=" + std::string(35, 'A'), 502)["error"],
            "공개 장부에서 이 가게를 찾지 못했습니다.");  // 40 bytes once prefixed, still asked
}

class ShopNotices : public ShopChain {
 protected:
  // Subscribes to two foreign channels as well, so leaving them out is the route's work and not
  // the subscription's. The shop asset is stored as " gyms!! " to show that spaces, case and
  // trailing `!` marks are cleaned off before channels are matched.
  void SetUp() override {
    ShopChain::SetUp();
    for (const char* channel : {"GYMS!", "GYMS~NEWS", "GYMS/CLASS!", "GYMSX!", "SW.S.GYMS!"})
      node.rpc("subscribetochannel", Json::array({channel}));
    **state.shop->lock() = Json{{"asset", " gyms!! "}};
  }
  void message(const std::string& channel, const std::string& hash, std::int64_t time = 1700000000) {
    Json m = {{"channel", channel}, {"time", time}};
    // An empty hash leaves the key out altogether, giving a message that points to no document.
    if (!hash.empty()) m["ipfs_hash"] = hash;
    node.rpc("standin_message", Json::array({m}));
  }
};

TEST_F(ShopNotices, the_shops_own_channels_give_notices_read_from_the_nodes_message_key) {
  // The two documents cover both accepted shapes: fields nested under `zulto_notice`, and fields
  // at the top level. An `image` that is not a string becomes an empty one without costing the
  // notice.
  gateway_double.script(
      "/ipfs/" + kCidA,
      reply(200, R"({"zulto_notice":{"version":1,"title":"휴무","body":"월요일 휴무","image":")" + kCidB +
                     R"("}})"));
  gateway_double.script("/ipfs/" + kCidB, reply(200, R"({"title":"위","body":"아래","image":5})"));
  message("GYMS!", kCidA);
  message("GYMS~NEWS", kCidB, 1700000001);
  message("GYMS/CLASS!", kCidA, 1700000002);
  message("GYMSX!", kCidA);
  message("SW.S.GYMS!", kCidA);
  message("GYMS!", "../api/v0/shutdown");
  message("GYMS!", "");

  const Json answer = json_get("/api/notices");
  const Json want = Json::parse(R"({"notices":[
    {"title":"휴무","body":"월요일 휴무","image":")" +
                                kCidB + R"(","time":"2023-11-14 22:13:20"},
    {"title":"위","body":"아래","image":"","time":"2023-11-14 22:13:21"},
    {"title":"휴무","body":"월요일 휴무","image":")" +
                                kCidB + R"(","time":"2023-11-14 22:13:22"}]})");
  EXPECT_EQ(answer.dump(), want.dump());
  // Three fetches for seven messages: foreign channels, the path posing as a hash and the missing
  // hash are dropped before the gateway is asked. `kCidA` is fetched twice, once for each message
  // naming it.
  EXPECT_EQ(gateway_double.requests(),
            (std::vector<std::string>{"GET /ipfs/" + kCidA, "GET /ipfs/" + kCidB, "GET /ipfs/" + kCidA}));
}

TEST_F(ShopNotices, at_most_ten_notices_and_unreadable_documents_give_none) {
  // The wrapping adds 12 bytes, so this document is `kNoticeBytes` + 12 long.
  const std::string big = R"({"title":")" + std::string(server::kNoticeBytes, 'x') + R"("})";
  gateway_double.script("/ipfs/" + kCidA, reply(200, R"({"title":"하나"})"));
  gateway_double.script("/ipfs/" + kCidB, reply(200, big));
  const std::string not_json = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
  gateway_double.script("/ipfs/" + not_json, reply(200, "not json"));
  message("GYMS!", kCidB);
  message("GYMS!", not_json);
  for (int i = 0; i < 15; ++i)
    message("GYMS!", kCidA, 1700000100 + i);
  const Json notices = json_get("/api/notices")["notices"];
  ASSERT_EQ(notices.size(), 10u) << notices;
  // The ten are the first in message order, seconds 100 to 109 after 1700000000, and not the
  // latest.
  EXPECT_EQ(notices[0]["time"], "2023-11-14 22:15:00");
  EXPECT_EQ(notices[9]["time"], "2023-11-14 22:15:09");
  // Two unreadable documents plus ten good ones make 12. Unreadable ones do not use up the limit
  // of ten, and reading stops at the tenth notice with five messages left.
  EXPECT_EQ(gateway_double.requests().size(), 12u);
}

TEST_F(ShopNotices, documents_that_never_arrive_stop_the_reading_at_the_requests_budget) {
  doubles::IpfsApiDouble silent(200, true);
  // Takes effect although the router is already built, so the port is read while a request is
  // handled.
  EnvGuard port("SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(silent.port()));
  server::set_notices_budget_for_tests(2);
  for (int i = 0; i < 15; ++i)
    message("GYMS!", kCidA, 1700000100 + i);
  const Json answer = json_get("/api/notices");
  // The budget is not part of the fixture, so it is set back here to keep the 2 from reaching
  // later tests in the same process.
  server::set_notices_budget_for_tests(0);
  EXPECT_EQ(answer.dump(), R"({"notices":[]})");
  // The first read gets what is left of the budget; nothing is left for a second.
  EXPECT_EQ(silent.requests(), std::vector<std::string>{"GET /ipfs/" + kCidA});
}

TEST_F(ShopNotices, no_shop_asset_or_no_node_gives_an_empty_list) {
  message("GYMS!", kCidA);
  **state.shop->lock() = Json{{"asset", "!"}};
  // With the `!` stripped nothing is left of the name, and the cleared log then shows that the
  // node was not asked for messages at all.
  node.rpc("standin_requests_clear");
  EXPECT_EQ(json_get("/api/notices").dump(), R"({"notices":[]})");
  EXPECT_TRUE(asked("viewallmessages").empty());

  **state.shop->lock() = Json{{"asset", "GYMS"}};
  // A failing node gives an empty list with status 200 here, unlike the directory, which answers
  // 502.
  node.rpc("standin_fault",
           Json::array({{{"method", "viewallmessages"}, {"mode", "error"}, {"code", -1}, {"message", "x"}}}));
  EXPECT_EQ(json_get("/api/notices").dump(), R"({"notices":[]})");
}

}  // namespace
}  // namespace shop_chain_routes_test
