// The owner phone's remote routes through the router, as the sealed channel
// hands them inner requests: who may ask (every route, every refusal), the
// status, machine view, machine start, shop and assets answers against the
// stand-in node, the same with the node stopped, and one status request
// sealed by the Node sealer and opened by the program's sealed route.
#include "server/admin_routes.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "assistant/ai_budget.h"
#include "backup/backup.h"
#include "common/json.h"
#include "desktop/app_lock.h"
#include "phone_client.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "serving.h"
#include "shop/shopseal.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace admin_routes_test {
namespace {

using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Each token is 64 characters of one letter, so no two agree at any position. The refusal cases
// build their near misses from this one.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');

// Builds a request in the form the sealed route hands to the router after opening an envelope. A
// token of nullopt leaves the header out, while an empty string sends the header with nothing in
// it; both cases are tested.
Request inner(std::string method, std::string target, std::optional<std::string> token) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = {{"Host", "192.168.0.5:8790"}};
  if (token) request.headers.push_back({"x-zulto-token", *token});
  request.sealed_inner = true;
  // The sealed envelope counts as having come from the shop's own network. Tests of outside access
  // flip this on the finished request.
  request.outer_outside = false;
  return request;
}

struct RouteCall {
  const char* method;
  const char* path;
};
// The refusal tests loop over this table, so an owner route added to the program is covered by
// them once it has a row here.
constexpr RouteCall kRoutes[] = {{"GET", "/api/admin/status"},
                                 {"GET", "/api/admin/machine"},
                                 {"POST", "/api/admin/machine/start"},
                                 {"GET", "/api/admin/shop"},
                                 {"GET", "/api/admin/assets"},
                                 {"POST", "/api/admin/backup"}};

// Gives each test its own home folder, state and router, with no node set up. A test changes the
// one thing it is about and asks again, mostly through the same router.
class AdminRoutes : public testing::Test {
 protected:
  // The member initializers have run by now, so the router already exists when the tokens are
  // written. It has to read them through the shared holders at each request, which is also why
  // tests can change them midway. The expiry starts at the largest value, so no token runs out
  // unless a test says so.
  AdminRoutes() {
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    **state.remote_admin->lock() = false;
    state.budget = ai_budget::Budget::load(home.path() / "ai-usage.json");
  }
  // Waits for the router's answer, so the tests can stay plain sequential code.
  Response run(Request request) { return rt::block(router->run(std::move(request))); }
  // Leaving out the token means the owner's; passing nullopt means no header at all.
  Response ask(const char* method, const char* path, std::optional<std::string> token = kOwner) {
    return run(inner(method, path, std::move(token)));
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. Parsing does not
  // throw: a body that is not JSON becomes a discarded value, and the caller's comparisons fail
  // instead.
  Json get(const char* path) {
    const Response answer = ask("GET", path);
    EXPECT_EQ(answer.status, 200u) << path << " " << answer.body;
    return Json::parse(answer.body, nullptr, false);
  }
  // A node folder whose port nothing listens on.
  void point_at_no_node() {
    // The folder holds a complete configuration, so a call fails at the connection and not for
    // want of a user, password or port.
    const auto dir = home.path() / "no-node";
    testing_support::write_file(dir / "vezav.conf", "rpcuser=shop\nrpcpassword=none\nrpcport=" +
                                                        std::to_string(standin::free_port()) + "\n");
    // This file in the home folder carries the path of the node folder made above.
    testing_support::write_file(home.path() / "vezav-datadir.txt", dir.string());
  }

  // Declaration order matters here. The folder comes first because the guards below take their
  // values from its path, and it goes last because members are destroyed in reverse. The
  // environment is in place before the state and the router are built.
  TempDir home;
  EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  // Moving HOME also moves the Documents folder, so the backup tests write under the temporary
  // folder and not into that of whoever runs them.
  EnvGuard user_home{"HOME", home.path().string()};
  EnvGuard data_home{"XDG_DATA_HOME", (home.path() / "share").string()};
  // A port nothing listens on, so an IPFS service that happens to run on the test machine is not
  // found and its state reads as off.
  EnvGuard ipfs_port{"SABLEWICK_IPFS_API_PORT", std::to_string(standin::free_port())};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

// Sends 6 routes times 8 tokens, 48 requests in all. The status is 401 throughout; the code tells
// a known but lesser role (FORBIDDEN_ROLE) from a token that matches no role (BAD_TOKEN).
TEST_F(AdminRoutes, every_owner_route_refuses_anyone_but_the_owner) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    const char* code;
  };
  // The near misses each rule out one kind of loose comparison. One character longer (65) begins
  // with the whole owner token, and one shorter (63) is its tail. The last case keeps 62 letters
  // and adds two bytes, which makes 64 bytes again, so its length is right and the content has to
  // decide.
  const Case kCases[] = {
      {"staff", kStaff, "FORBIDDEN_ROLE"},
      {"scanner", kScanner, "FORBIDDEN_ROLE"},
      {"no header", std::nullopt, "BAD_TOKEN"},
      {"empty", std::string(), "BAD_TOKEN"},
      {"unknown", std::string(64, 'f'), "BAD_TOKEN"},
      {"owner one longer", kOwner + "a", "BAD_TOKEN"},
      {"owner one shorter", kOwner.substr(1), "BAD_TOKEN"},
      {"owner with a byte above ~", kOwner.substr(2) + "\xC3\xA4", "BAD_TOKEN"},
  };
  for (const RouteCall& route : kRoutes) {
    for (const Case& c : kCases) {
      const Response answer = ask(route.method, route.path, c.token);
      EXPECT_EQ(answer.status, 401u) << route.path << " " << c.what;
      // Compared as text, so the key order and the absence of further fields count too.
      EXPECT_EQ(answer.body, std::string(R"({"error":"권한 없음","code":")") + c.code + "\"}")
          << route.path << " " << c.what;
    }
  }
}

// Each request carries the right owner token, so a refusal here can come only from the check being
// tested: first the switch for remote administration, then the expiry.
TEST_F(AdminRoutes, expiry_and_remote_administration_come_before_the_token) {
  for (const RouteCall& route : kRoutes) {
    // The request is built as an inside one and then marked as outside, which is the sole
    // difference from a request that would be let in.
    Request outside = inner(route.method, route.path, kOwner);
    outside.outer_outside = true;
    Response answer = run(std::move(outside));
    EXPECT_EQ(answer.status, 401u) << route.path;
    EXPECT_EQ(Json::parse(answer.body)["code"], "REMOTE_OFF") << route.path;
  }
  **state.remote_admin->lock() = true;
  // The shop route suits this step because it answers from the state alone; this fixture has no
  // node that another route could ask.
  Request outside = inner("GET", "/api/admin/shop", kOwner);
  outside.outer_outside = true;
  EXPECT_EQ(run(std::move(outside)).status, 200u) << "remote administration on";

  // The outer gate turns outside requests away before any route; inside,
  // expired tokens refuse even the owner's.
  **state.tokens_expire_at->lock() = 1;
  // These requests come from inside and remote administration is still on, so REMOTE_OFF cannot be
  // the cause. What refuses them is the expiry, reported with the same code as an unknown token.
  for (const RouteCall& route : kRoutes) {
    const Response answer = ask(route.method, route.path, kOwner);
    EXPECT_EQ(answer.status, 401u) << route.path;
    EXPECT_EQ(Json::parse(answer.body)["code"], "BAD_TOKEN") << route.path;
  }
}

// With no owner token set, a plain comparison would find an empty header equal to it and let the
// caller in as owner. An empty token has to count as no match.
TEST_F(AdminRoutes, an_empty_owner_token_never_matches_an_empty_header) {
  **state.owner_token->lock() = "";
  // Both forms are needed: a missing header read as an empty string would run into the same
  // equality as a header sent empty.
  for (std::optional<std::string> token : {std::optional<std::string>(""), std::optional<std::string>()}) {
    const Response answer = ask("GET", "/api/admin/shop", token);
    EXPECT_EQ(answer.status, 401u);
    EXPECT_EQ(Json::parse(answer.body)["code"], "BAD_TOKEN");
  }
}

// The owner token is right and the peer is on the shop network; what the request lacks is the
// sealed_inner mark. A correct token sent in the clear must therefore not be enough.
TEST_F(AdminRoutes, a_plain_request_never_reaches_an_owner_route) {
  Request plain;
  plain.method = "GET";
  plain.target = "/api/admin/shop";
  plain.headers = {{"Host", "192.168.0.5:8790"}, {"x-zulto-token", kOwner}};
  plain.peer = server::Peer{"192.168.0.20", 50000};
  const Response answer = run(std::move(plain));
  // Any error status will do, since the test is about the shop data staying out of the answer and
  // not about which check turns the request down.
  EXPECT_GE(answer.status, 400u);
  EXPECT_EQ(answer.body.find("\"shop\""), std::string::npos) << answer.body;
}

// Follows the answer through three conditions: nothing set, values set in memory, and holders that
// can no longer be read.
TEST_F(AdminRoutes, the_shop_answer_is_what_the_server_serves) {
  // Unset values come out as an empty object and an empty string, so the phone finds both keys in
  // either case.
  EXPECT_EQ(get("/api/admin/shop"), Json::parse(R"({"shop":{},"ai":""})")) << "a shop never set up";

  // The file on disk gets a different name from the shop in memory. Had the route read the file,
  // the next answer would show this name.
  testing_support::write_file(home.path() / "shop.json", R"({"name":"디스크"})");
  **state.shop->lock() = Json::parse(R"({"name":"카페","menu":[{"name":"라떼"}],"photos":["a"]})");
  **state.ai_provider->lock() = "claude";
  // Text comparison also fixes the order of the keys: "name" stays ahead of "menu", as it was set,
  // and is not sorted.
  EXPECT_EQ(ask("GET", "/api/admin/shop").body,
            R"({"shop":{"name":"카페","menu":[{"name":"라떼"}],"photos":["a"]},"ai":"claude"})");

  // A holder that failed while holding a lock leaves that field unreadable.
  try {
    // The guard is still alive when the exception leaves the block, so it is destroyed during
    // unwinding, and that marks the holder as failed. The next answer falls back to an empty shop
    // while the provider is still served.
    auto held = state.shop->lock();
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ask("GET", "/api/admin/shop").body, R"({"shop":{},"ai":"claude"})");
  try {
    // The second holder fails the same way. The shop stays empty in the answer below, so a failed
    // holder does not recover by being asked again.
    auto held = state.ai_provider->lock();
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ask("GET", "/api/admin/shop").body, R"({"shop":{},"ai":""})");
}

// Calls the function directly, without router or node. The peer count is its sole input, and zero
// is what makes the shop offline.
TEST_F(AdminRoutes, the_network_object_for_a_peer_count) {
  // Kept in one variable because the same list must appear offline and online.
  const Json still_works =
      Json::array({"손님 폰 주문 — RVN으로 값을 매긴 가게는 가게 와이파이만 있으면 됩니다. 원화 같은 "
                   "돈으로 값을 매긴 가게는 RVN 시세를 받아 와야 주문을 받을 수 있어 인터넷이 "
                   "있어야 합니다",
                   "회원권 확인·출입 QR", "수업 신청과 대기자", "메뉴·사진 보여주기"});
  const Json offline = server::machine_network(0);
  // Both sides are dumped to text, so the order of the fields is part of what is checked.
  EXPECT_EQ(
      offline.dump(),
      Json({{"peers", 0},
            {"online", false},
            {"zero_conf_ok", false},
            {"headline", "인터넷이 끊겼습니다"},
            {"still_works", still_works},
            {"stopped", Json::array({"받은 돈 확인 — 새 블록이 오지 않습니다",
                                     "보내기 — 받아 두었다가 인터넷이 돌아오면 나갑니다"})},
            {"advice", "인터넷이 돌아올 때까지 큰 금액은 현금으로 받으세요. 소액도 확인이 안 된 상태입니다."},
            {"held_hours", 336}})
          .dump());
  // With peers, the headline carries the number, while the list of stopped services and the advice
  // are empty rather than left out.
  for (const auto& [peers, headline] : {std::pair{3, "3곳과 연결됨"}, std::pair{8, "8곳과 연결됨"}}) {
    const Json online = server::machine_network(peers);
    EXPECT_EQ(online["headline"], headline);
    EXPECT_EQ(online["online"], true);
    EXPECT_EQ(online["zero_conf_ok"], true);
    EXPECT_EQ(online["stopped"], Json::array());
    EXPECT_EQ(online["advice"], "");
    EXPECT_EQ(online["still_works"], still_works);
  }
}

// Several conditions can hold at once and one state is reported. The order is: node down, too far
// behind, phone connection off, IPFS off, and last the choice between "ok" and "local_only" by the
// tunnel.
TEST_F(AdminRoutes, readiness_takes_the_first_state_that_holds) {
  struct Case {
    bool node;
    std::int64_t behind;
    bool ipfs, phone, tunnel;
    const char* state;
    const char* why;
    const char* fix;
  };
  // The rows mark the borders. At 21 blocks behind the state is "catching_up" although all else is
  // on; at 20 the lag no longer counts and the phone decides. That same row has the tunnel off as
  // well, yet gives "no_orders" and not "local_only", because the phone is judged before the
  // tunnel.
  const Case kCases[] = {
      {false, 0, true, true, true, "down", "노드가 꺼져 있습니다. 주문도 결제 확인도 안 됩니다.",
       "레이븐 노드를 다시 켜세요. 그동안 들어온 돈은 사라지지 않고, 켜면 전부 보입니다."},
      {true, 21, true, true, true, "catching_up",
       "노드가 따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다.",
       "얼마나 걸리는지는 「이 컴퓨터 → RVN 노드」에서 남은 시간을 보실 수 있습니다. 처음이면 며칠 걸릴 수 "
       "있습니다 — "
       "그동안에도 메뉴·QR·가게 정보는 쓰실 수 있습니다."},
      {true, 20, true, false, false, "no_orders", "폰 연결이 꺼져 있어 손님이 주문할 곳이 없습니다.",
       "이 컴퓨터 → 폰 연결 켜기."},
      {true, 0, false, true, true, "no_photos",
       "IPFS 파일창고가 꺼져 있습니다. 메뉴 사진이 손님에게 안 보입니다.",
       "IPFS 파일창고를 켜세요. 주문 자체는 됩니다."},
      {true, 0, true, true, true, "ok", "주문 받을 수 있습니다.", ""},
      {true, 0, true, true, false, "local_only", "매장 안에서만 주문할 수 있습니다.",
       "밖에서도 받으려면 바깥 주소를 켜세요."},
  };
  for (const Case& c : kCases) {
    // The five inputs come back in the answer next to the verdict, so a reader can see what it was
    // based on.
    const Json health = server::machine_health(c.node, c.behind, c.ipfs, c.phone, c.tunnel);
    EXPECT_EQ(health.dump(), Json({{"state", c.state},
                                   {"why", c.why},
                                   {"fix", c.fix},
                                   {"node", c.node},
                                   {"behind", c.behind},
                                   {"ipfs", c.ipfs},
                                   {"phone", c.phone},
                                   {"tunnel", c.tunnel}})
                                 .dump());
  }
}

// A stopped node must cost the owner only the parts that come from it. Status, machine view and
// shop still answer 200; the asset list, which has nothing else to show, answers 502.
TEST_F(AdminRoutes, with_the_node_stopped_status_and_machine_still_answer) {
  point_at_no_node();
  // Integer division drops the time of day and leaves midnight UTC: 1700000000 becomes 19675 *
  // 86400 = 1699920000. The file needs today's value for its counts to be read as today's.
  const std::int64_t today = server::now_unix() / 86400 * 86400;
  testing_support::write_file(
      home.path() / "ai-usage.json",
      R"({"day":)" + std::to_string(today) + R"(,"customer":7,"owner":2,"last_customer":0})");
  // The budget made by the fixture was loaded before this file existed, so it is loaded again and
  // the router rebuilt from the changed state.
  state.budget = ai_budget::Budget::load(home.path() / "ai-usage.json");
  router = server::build_phone_router(state);

  // The stored "customer" count of 7 shows up as asked_today and "owner" 2 as
  // owner_attempts_today. The three parts read from the node are empty objects, not missing keys.
  EXPECT_EQ(
      ask("GET", "/api/admin/status").body,
      R"({"node":{},"balance":{},"lock":{},"ai":{"asked_today":7,"limit":200,"owner_attempts_today":2,"owner_limit":200}})");

  const Json machine = get("/api/admin/machine");
  // Iteration follows the order in the answer, so comparing the vector checks the order as well as
  // the set of keys.
  std::vector<std::string> keys;
  for (auto it = machine.begin(); it != machine.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"node_name", "services", "network", "disk", "backup"}));
  EXPECT_EQ(machine["node_name"], "");
  EXPECT_EQ(machine["network"]["peers"], 0);
  EXPECT_EQ(machine["network"]["headline"], "인터넷이 끊겼습니다");
  EXPECT_EQ(machine["services"]["node"]["running"], false);
  EXPECT_EQ(machine["services"]["ipfs"]["running"], false);
  // The value depends on the machine, so the test asks only that the key is there.
  EXPECT_TRUE(machine["disk"].contains("chain_gb"));
  EXPECT_EQ(machine["backup"]["items"].size(), 11u);

  const Response assets = ask("GET", "/api/admin/assets");
  EXPECT_EQ(assets.status, 502u);
  const Json error = Json::parse(assets.body);
  ASSERT_TRUE(error["error"].is_string());
  EXPECT_FALSE(error["error"].get<std::string>().empty());
  // The error text is the one field; unlike the role refusals, this answer carries no code.
  EXPECT_EQ(error.size(), 1u);
  EXPECT_EQ(ask("GET", "/api/admin/shop").status, 200u);
}

// The file is cut off after its first brace and cannot be parsed. Both counts then equal the
// limit, 200 of 200, so a store that cannot be read leaves no requests to spend instead of
// starting again from zero.
TEST_F(AdminRoutes, a_failed_usage_store_shows_the_allowance_spent) {
  point_at_no_node();
  testing_support::write_file(home.path() / "ai-usage.json", "{");
  state.budget = ai_budget::Budget::load(home.path() / "ai-usage.json");
  router = server::build_phone_router(state);
  EXPECT_EQ(get("/api/admin/status")["ai"],
            Json::parse(R"({"asked_today":200,"limit":200,"owner_attempts_today":200,"owner_limit":200})"));
}

// The route answers 200 even though the node stays down: the failure is told in the health part,
// judged after a pause that gives started services time to come up.
TEST_F(AdminRoutes, starting_with_the_node_down_reports_down_after_the_pause) {
  point_at_no_node();
  testing_support::write_file(home.path() / "mode.json", R"({"mode":"wallet"})");
  // The steady clock is used because a correction of the system time during the pause would spoil
  // the measurement.
  const auto started = std::chrono::steady_clock::now();
  const Response answer = ask("POST", "/api/admin/machine/start");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  // What could be started depends on the machine, so both lists are checked for presence and,
  // further down, for not naming IPFS.
  EXPECT_TRUE(body["services"].contains("started"));
  EXPECT_TRUE(body["services"].contains("skipped"));
  EXPECT_EQ(body["health"]["state"], "down");
  EXPECT_EQ(body["health"]["node"], false);
  EXPECT_EQ(body["health"]["ipfs"], false);
  // The test drives the router directly and starts neither a phone server nor a tunnel, so both
  // read as off.
  EXPECT_EQ(body["health"]["phone"], false);
  EXPECT_EQ(body["health"]["tunnel"], false);
  for (const Json& part : body["services"]["started"])
    EXPECT_NE(part["what"], "IPFS") << "the wallet mode leaves IPFS off";
  for (const Json& part : body["services"]["skipped"])
    EXPECT_NE(part["what"], "IPFS") << "the wallet mode leaves IPFS off";
}

// Sets up the three refusals so that their order shows: the app lock (423) comes before the gate
// for running backups (400), and that before the failure to read the wallet (400).
TEST_F(AdminRoutes, a_backup_refused_says_why_the_lock_first) {
  // The lock belongs to the whole process and not to this fixture's state. The destructor releases
  // it even when an ASSERT leaves the test early; otherwise later tests in the same run would find
  // it set.
  struct Unlock {
    ~Unlock() { app_lock::set_locked(false); }
  } unlock;
  const std::string locked =
      R"({"error":"PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요."})";
  {
    // Holding the permit stands for another backup in progress. It has to live through both
    // requests below, and the closing brace gives it back before the last one.
    auto running = backup::GatePermit::try_take();
    ASSERT_TRUE(running);
    app_lock::set_locked(true);
    Response answer = ask("POST", "/api/admin/backup");
    EXPECT_EQ(answer.status, 423u);
    EXPECT_EQ(answer.body, locked) << "judged before the gate another backup holds";
    app_lock::set_locked(false);
    answer = ask("POST", "/api/admin/backup");
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, R"({"error":"다른 백업이 진행 중입니다. 끝난 뒤 다시 눌러 주세요."})");
  }
  point_at_no_node();
  const Response answer = ask("POST", "/api/admin/backup");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body,
            R"({"error":"지갑을 백업하지 못했습니다. 노드가 켜져 있고 연결되는지 확인한 뒤 다시 백업하세요. 기존 백업은 교체하지 않았습니다."})");
  // The folder is not even created, so a backup that fails at the wallet leaves no trace in
  // Documents.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Documents" / "Sablewick-Backup"));
}

// The same routes against the stand-in node.
class AdminRoutesIntegration : public AdminRoutes {
 protected:
  AdminRoutesIntegration() { node.point_program_here(home.path()); }
  standin::Node node;
};

// First reads a healthy node, then makes single calls fail to show which parts of the answer
// depend on which call.
TEST_F(AdminRoutesIntegration, status_reads_the_node_the_balance_and_the_lock) {
  node.rpc("standin_set",
           Json::array({Json{{"blocks", 120}, {"headers", 120}, {"balance", 12.5}, {"unconfirmed", 0.25}}}));
  Json status = get("/api/admin/status");
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"node", "balance", "lock", "ai"}));
  EXPECT_EQ(status["node"]["blocks"], 120);
  EXPECT_EQ(status["node"]["headers"], 120);
  // These values are not set by the test, so only their presence is checked.
  for (const char* key : {"peers", "progress", "behind", "behind_honest", "tip_time", "synced"})
    EXPECT_TRUE(status["node"].contains(key)) << key;
  EXPECT_EQ(status["balance"], Json::parse(R"({"confirmed":12.5,"unconfirmed":0.25})"));
  // A wallet without encryption reports unlocked with a null time; once it is encrypted and
  // locked, the time becomes 0.
  EXPECT_EQ(status["lock"], Json::parse(R"({"encrypted":false,"unlocked":true,"unlocked_until":null})"));
  EXPECT_EQ(status["ai"],
            Json::parse(R"({"asked_today":0,"limit":200,"owner_attempts_today":0,"owner_limit":200})"));

  node.rpc("standin_set", Json::array({Json{{"encrypted", true}}}));
  // Losing the unconfirmed amount is tolerated: it reads 0.0 and the confirmed 12.5 stays.
  node.rpc("standin_fault",
           Json::array({Json{
               {"method", "getunconfirmedbalance"}, {"mode", "error"}, {"code", -1}, {"message", "no"}}}));
  status = get("/api/admin/status");
  EXPECT_EQ(status["lock"], Json::parse(R"({"encrypted":true,"unlocked":false,"unlocked_until":0})"));
  EXPECT_EQ(status["balance"], Json::parse(R"({"confirmed":12.5,"unconfirmed":0.0})"));

  node.rpc("standin_fault",
           Json::array({Json{{"method", "getbalance"}, {"mode", "error"}, {"code", -1}, {"message", "no"}}}));
  status = get("/api/admin/status");
  EXPECT_EQ(status["balance"], Json::object()) << "only a failed getbalance empties the balance";
  EXPECT_FALSE(status["node"].empty());
}

// The owner's phone can ask for a backup but not shape it: folder, name and the wallet's inclusion
// are fixed by the program.
TEST_F(AdminRoutesIntegration, the_owner_backup_is_the_locked_wallet_backup_in_the_documents_folder) {
  testing_support::write_file(home.path() / "shop.json", R"({"name":"카페"})");
  Request request = inner("POST", "/api/admin/backup", kOwner);
  // Were the body used, the folder would be /tmp and the wallet left out. The fields checked below
  // show neither happened, and the missing closing brace raises no error.
  request.body = R"({"destFolder":"/tmp","label":"x","includeWallet":false)";  // not read: not even JSON
  Response answer = run(std::move(request));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json made = Json::parse(answer.body);
  std::vector<std::string> keys;
  for (auto it = made.begin(); it != made.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "folder", "pretty", "name", "size", "size_text", "inside",
                                            "wallet_included", "wallet_encrypted", "locked", "verified",
                                            "warning"}));
  const auto folder = home.path() / "Documents" / "Sablewick-Backup";
  EXPECT_EQ(made["name"], "Sablewick.zip.ztlock");
  EXPECT_EQ(made["folder"], folder.string());
  EXPECT_EQ(made["pretty"], "내 서류함/Sablewick-Backup");
  // Compared with the finished file on disk, so the reported size has to be that of the locked
  // archive itself.
  EXPECT_EQ(made["size"], std::filesystem::file_size(folder / "Sablewick.zip.ztlock"));
  // The wallet comes first, followed by the shop.json written at the top of the test.
  ASSERT_EQ(made["inside"].size(), 2u);
  EXPECT_EQ(made["inside"][0]["name"], "wallet.dat");
  EXPECT_EQ(made["inside"][0]["what"], "지갑 열쇠");
  EXPECT_EQ(made["inside"][1]["name"], "shop.json");
  EXPECT_EQ(made["wallet_included"], true);
  EXPECT_EQ(made["wallet_encrypted"], false);
  EXPECT_EQ(made["locked"], true);
  EXPECT_EQ(made["verified"], true);
  EXPECT_EQ(made["warning"], "");

  // An encrypted wallet counts as encrypted whether it is unlocked or not.
  node.rpc("standin_set", Json::array({Json{{"encrypted", true}}}));
  answer = ask("POST", "/api/admin/backup");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["wallet_encrypted"], true);
  // The second run keeps the first archive under this name, so one older copy outlasts a new
  // backup.
  EXPECT_TRUE(std::filesystem::exists(folder / "Sablewick-previous.zip.ztlock"));

  // A shop file that cannot be parsed refuses the whole backup and is named in the error, instead
  // of being packed or skipped silently.
  testing_support::write_file(home.path() / "tickets.json", "not json");
  answer = ask("POST", "/api/admin/backup");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, R"({"error":"tickets.json의 내용을 읽지 못했습니다. 원본을 확인한 뒤 다시 백업하세요."})");
}

// The staff token is a valid one of the wrong role. The role must be judged before a route does
// any work, or the status and machine routes would leave calls in the node's log.
TEST_F(AdminRoutesIntegration, a_refusal_asks_the_node_nothing) {
  // Cleared first, so that whatever setup asked of the node is not counted.
  node.rpc("standin_requests_clear");
  for (const RouteCall& route : kRoutes)
    EXPECT_EQ(ask(route.method, route.path, kStaff).status, 401u);
  EXPECT_EQ(node.rpc("standin_requests"), Json::array());
}

TEST_F(AdminRoutesIntegration, the_machine_view_names_the_computer_and_counts_peers) {
  testing_support::write_file(home.path() / "node.json", R"({"id":"0123456789ab","name":"계산대 컴퓨터"})");
  // The two numbers are added: 2 and 3 give the 5 peers expected below.
  node.rpc("standin_peers", Json::array({2, 3}));
  Json machine = get("/api/admin/machine");
  EXPECT_EQ(machine["node_name"], "계산대 컴퓨터");
  EXPECT_EQ(machine["network"]["peers"], 5);
  EXPECT_EQ(machine["network"]["headline"], "5곳과 연결됨");
  EXPECT_EQ(machine["network"]["stopped"], Json::array());
  EXPECT_EQ(machine["services"]["node"]["running"], true);

  node.rpc("standin_peers", Json::array({0, 0}));
  // A file without a name gives the same empty string as no file at all.
  testing_support::write_file(home.path() / "node.json", R"({"id":"0123456789ab"})");
  machine = get("/api/admin/machine");
  EXPECT_EQ(machine["node_name"], "");
  EXPECT_EQ(machine["network"]["headline"], "인터넷이 끊겼습니다");

  // An unreadable count is taken as 0 peers, so the machine view still answers and shows the shop
  // as offline.
  node.rpc("standin_fault", Json::array({Json{{"method", "getconnectioncount"}, {"mode", "not_json"}}}));
  EXPECT_EQ(get("/api/admin/machine")["network"]["peers"], 0);
}

// The lag is headers minus blocks. 121 - 100 = 21 is too far behind; 120 - 100 = 20 is not, so the
// verdict moves on to the phone connection, which is off here.
TEST_F(AdminRoutesIntegration, the_start_judges_how_far_behind_the_node_is) {
  testing_support::write_file(home.path() / "mode.json", R"({"mode":"wallet"})");
  struct Case {
    std::int64_t blocks, headers, behind;
    const char* state;
  };
  // In the last row the blocks are ahead of the headers. The lag must come out as 0 and not as 130
  // - 120 below zero.
  const Case kCases[] = {
      {100, 121, 21, "catching_up"}, {100, 120, 20, "no_orders"}, {130, 120, 0, "no_orders"}};
  for (const Case& c : kCases) {
    node.rpc("standin_set", Json::array({Json{{"blocks", c.blocks}, {"headers", c.headers}}}));
    const Response answer = ask("POST", "/api/admin/machine/start");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(body["health"]["state"], c.state) << c.headers;
    EXPECT_EQ(body["health"]["behind"], c.behind) << c.headers;
    EXPECT_EQ(body["health"]["node"], true);
    EXPECT_EQ(body["services"]["started"], Json::array()) << "the node already answers";
    // The wallet mode leaves IPFS out, so the node, which is skipped because it already answers,
    // is the one entry.
    ASSERT_EQ(body["services"]["skipped"].size(), 1u) << body.dump();
    EXPECT_EQ(body["services"]["skipped"][0]["what"], "노드");
  }
}

TEST_F(AdminRoutesIntegration, assets_are_the_nodes_list_in_name_order) {
  EXPECT_EQ(get("/api/admin/assets"), Json::parse(R"({"assets":[]})"));
  // ZEBRA is handed over first, so the order in the answer shows the sorting.
  node.rpc("standin_set",
           Json::array({Json{{"assets", Json{{"ZEBRA", Json{{"amount", 3}}},
                                             {"APPLE", Json{{"amount", 1}, {"units", 0}}}}}}}));
  const Json assets = get("/api/admin/assets")["assets"];
  ASSERT_EQ(assets.size(), 2u) << assets.dump();
  EXPECT_EQ(assets[0]["name"], "APPLE");
  EXPECT_EQ(assets[1]["name"], "ZEBRA");
  // The test gave APPLE just an amount and units; the remaining keys must be filled in, so the
  // phone can rely on all seven.
  for (const char* key : {"name", "amount", "ipfs_hash", "mine", "root", "units", "reissuable"})
    EXPECT_TRUE(assets[0].contains(key)) << key;
}

// The owner's phone seals its request as the Node sealer does; the program's
// sealed route opens it, runs the owner route and seals the answer.
class AdminRoutesSealedIntegration : public AdminRoutesIntegration {
 protected:
  // The key file has to exist before its public half is read on the next line. The program opens
  // envelopes with the key in this same file, so both sides belong together.
  AdminRoutesSealedIntegration() {
    testing_support::write_file(home.path() / "shop-seal-key.json",
                                std::string(R"({"v":1,"sk":")") + kDeskSk + "\"}");
    desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();
  }
  // Makes one envelope for a GET without a body. The token goes into the sealing and not into a
  // header, so open_reply needs the same token to read the answer.
  std::string seal(const std::string& token, const std::string& path) {
    const Json plain = {{"v", 1},
                        {"m", "GET"},
                        {"path", path},
                        {"ts", shopseal::now()},
                        {"nonce", std::string(31, 'e') + std::to_string(nonce++)},
                        {"body", nullptr}};
    const Json asks = Json::array({{{"desk_pk", desk_pk},
                                    {"token", token},
                                    {"plaintext", plain.dump()},
                                    {"eph_sk", kEphSk},
                                    {"n", kN}}});
    return oracle::run("seal.mjs", {{"seal_request", asks}})["seal_request"][0]["envelope"].dump();
  }
  // Opens the answer with the key and number that seal used. Both are constants of the class, so
  // nothing has to be carried over from the request. What comes back is the inner answer with its
  // own status and body.
  Json open_reply(const std::string& token, const std::string& reply) {
    const Json opened = oracle::run(
        "seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk},
                                                  {"eph_sk", kEphSk},
                                                  {"token", token},
                                                  {"req_n", kN},
                                                  {"reply", Json::parse(reply, nullptr, false)}}})}});
    return opened["open_reply"][0]["inner"];
  }
  // There are two statuses to tell apart. The outer one says the envelope was opened and answered,
  // and is 200 even when the owner route refuses; the route's own status is in the returned value.
  Json sealed_call(const std::string& token, const std::string& path) {
    Request outer;
    outer.method = "POST";
    outer.target = "/api/scan/sealed";
    outer.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
    outer.body = seal(token, path);
    outer.peer = server::Peer{"192.168.0.20", 50000};
    const Response answer = run(std::move(outer));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return open_reply(token, answer.body);
  }

  static constexpr const char* kDeskSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  static constexpr const char* kEphSk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  static constexpr const char* kN = "1112131415161718191a1b1c1d1e1f202122232425262728";
  std::string desk_pk;
  int nonce = 0;
};

TEST_F(AdminRoutesSealedIntegration, a_sealed_status_request_is_answered_sealed) {
  node.rpc("standin_set", Json::array({Json{{"balance", 4}}}));
  const Json owner = sealed_call(kOwner, "/api/admin/status");
  ASSERT_EQ(owner["status"], 200) << owner.dump();
  EXPECT_EQ(owner["body"]["balance"]["confirmed"], 4.0);
  EXPECT_EQ(owner["body"]["ai"]["limit"], 200);

  // The staff envelope opens as well as the owner's; the refusal happens inside and travels back
  // sealed.
  const Json staff = sealed_call(kStaff, "/api/admin/status");
  EXPECT_EQ(staff["status"], 401) << staff.dump();
  EXPECT_EQ(staff["body"], Json::parse(R"({"error":"권한 없음","code":"FORBIDDEN_ROLE"})"));
}

// The same over a real socket to the serve task, as a phone on the shop
// network would send it: the machine view and the asset list.
TEST_F(AdminRoutesSealedIntegration, owner_routes_answer_over_the_phone_servers_socket) {
  // Declared before the connections, so the server outlives them.
  const serving::Serving served(router, {});
  const std::uint16_t port = served.port();

  node.rpc("standin_set", Json::array({Json{{"assets", Json{{"CAFE", Json{{"amount", 2}}}}}}}));
  for (const char* path : {"/api/admin/machine", "/api/admin/assets"}) {
    const std::string envelope = seal(kOwner, path);
    // A new connection for each path, since the request asks for the old one to be closed after
    // the answer.
    phone_client::Connection connection("127.0.0.1", port);
    connection.send("POST /api/scan/sealed HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(envelope.size()) + "\r\nConnection: close\r\n\r\n" + envelope);
    const auto answer = connection.read_answer();
    ASSERT_TRUE(answer.has_value()) << path;
    ASSERT_EQ(answer->status, 200u) << path << " " << answer->body;
    const Json inner_answer = open_reply(kOwner, answer->body);
    ASSERT_EQ(inner_answer["status"], 200) << path << " " << inner_answer.dump();
    // The path is a C string; without the conversion, == would compare pointers and not text.
    if (std::string(path) == "/api/admin/assets") {
      EXPECT_EQ(inner_answer["body"]["assets"][0]["name"], "CAFE");
    } else {
      EXPECT_EQ(inner_answer["body"]["services"]["node"]["running"], true);
      EXPECT_EQ(inner_answer["body"]["backup"]["items"].size(), 11u);
    }
  }
}

}  // namespace
}  // namespace admin_routes_test
