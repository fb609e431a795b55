// The node, network and wallet views against the stand-in node.
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

class VezavViewsIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node_.point_program_here(app_); }

  void set(Json state) { node_.rpc("standin_set", Json::array({std::move(state)})); }
  // The method name is written into the fault itself, so faults for different methods can stand
  // side by side. A fault stays in force for the rest of the test unless it is replaced or carries
  // a "times" count.
  void fault(const std::string& method, Json f) {
    f["method"] = method;
    node_.rpc("standin_fault", Json::array({f}));
  }
  // The params of every request of that method the node received.
  std::vector<Json> params_of(const std::string& method) {
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == method) out.push_back(r["params"]);
    return out;
  }
  static lib::Answer command(const std::string& name, Json args = Json::object()) {
    // The promise is shared because the responder may still be inside set_value when get() returns
    // here. Its own handle keeps the promise alive until it is finished.
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto fut = done->get_future();
    lib::deliver(lib::Call{"main", name, std::move(args),
                           lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
    return fut.get();
  }

  // Members are built in this order and destroyed in reverse. The directory must exist before its
  // path is taken, and the environment variable must be set before the node and the program's
  // calls use it.
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(VezavViewsIntegration, node_status_judges_sync_from_blocks_headers_and_progress) {
  // Blocks behind is headers minus blocks, never below zero: 100 of 90 gives 0. The rows put the
  // limit for "synced" between 2 and 3 blocks, whatever the progress. The count is honest unless
  // progress lags far behind blocks/headers: 1000/1500 is about 0.67, so 0.5 makes it dishonest
  // and 0.95 does not, while 1000/2000 agrees with 0.5.
  const struct {
    int blocks, headers;
    double progress;
    int behind;
    bool honest, synced;
  } cases[] = {
      {100, 90, 0.99, 0, true, true},       {1000, 1500, 0.5, 500, false, false},
      {1000, 2000, 0.5, 1000, true, false}, {1000, 1500, 0.95, 500, true, false},
      {1000, 1002, 0.5, 2, false, true},    {1000, 1003, 0.99, 3, true, false},
  };
  set({{"peers", {{"in", 2}, {"out", 6}}}, {"tip_time", 1765000000}});
  // Each round replaces just these three values. The peers and tip time set before the loop stay,
  // which the checks after it rely on.
  for (const auto& c : cases) {
    set({{"blocks", c.blocks}, {"headers", c.headers}, {"verificationprogress", c.progress}});
    const auto s = rt::block(vezav::node_status());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ((*s)["behind"], c.behind) << c.blocks << "/" << c.headers;
    EXPECT_EQ((*s)["behind_honest"], c.honest) << c.blocks << "/" << c.headers << " " << c.progress;
    EXPECT_EQ((*s)["synced"], c.synced) << c.blocks << "/" << c.headers;
  }
  const auto s = rt::block(vezav::node_status());
  // The JSON object keeps its insertion order, so this comparison fixes the order of the keys as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : s->items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"peers", "blocks", "headers", "progress", "behind",
                                            "behind_honest", "tip_time", "synced"}));
  EXPECT_EQ((*s)["peers"], 8);
  EXPECT_EQ((*s)["tip_time"], 1765000000);
}

TEST_F(VezavViewsIntegration, node_status_survives_its_side_questions_failing) {
  set({{"mediantime", 1764990000}, {"tip_time", 1765000000}});
  // The peer count and the best block's hash are extras to the status. Losing both must leave a
  // usable answer.
  fault("getconnectioncount", {{"mode", "error"}, {"code", -1}, {"message", "busy"}});
  fault("getbestblockhash", {{"mode", "error"}, {"code", -1}, {"message", "busy"}});
  const auto s = rt::block(vezav::node_status());
  ASSERT_TRUE(s) << s.error();
  // Null means the count is unknown, which a reader must be able to tell from zero peers.
  EXPECT_TRUE((*s)["peers"].is_null());
  EXPECT_EQ((*s)["tip_time"], 1764990000);  // the median time stands in for the header time

  // Without this answer there is no status at all, so its failure becomes the failure of the whole
  // call, with the method's name in front of the node's message.
  fault("getblockchaininfo", {{"mode", "error"}, {"code", -28}, {"message", "Loading block index..."}});
  EXPECT_EQ(rt::block(vezav::node_status()).error(), "getblockchaininfo: Loading block index...");
}

TEST_F(VezavViewsIntegration, network_views_from_the_peer_counts) {
  set({{"peers", {{"in", 1}, {"out", 7}}}});
  // The peer total is inbound plus outbound, 1 + 7 = 8, and the headline is built from the same
  // number.
  const auto n = command("network_state").value();
  EXPECT_EQ(n["peers"], 8);
  EXPECT_EQ(n["online"], true);
  EXPECT_EQ(n["headline"], "8곳과 연결됨");
  EXPECT_EQ(n["stopped"], Json::array());
  EXPECT_EQ(n["advice"], "");
  // The same figure is expected with the node down, so it does not depend on the connection.
  EXPECT_EQ(n["held_hours"], 336);
  // One inbound peer is enough for "receiving". Outbound peers prove nothing about being
  // reachable, so 0 in and 3 out gives "not_seen".
  EXPECT_EQ(command("node_reachability").value(),
            Json({{"state", "receiving"}, {"inbound", 1}, {"total", 8}}));
  set({{"peers", {{"in", 0}, {"out", 3}}}});
  EXPECT_EQ(command("node_reachability").value(),
            Json({{"state", "not_seen"}, {"inbound", 0}, {"total", 3}}));
}

TEST_F(VezavViewsIntegration, an_exact_call_gives_the_nodes_amounts_as_the_text_it_wrote) {
  set({{"balance", 12.5}});
  // The exact call hands the amount over as a string, so it never passes through a binary
  // floating-point number. The plain call below gives the same amount as a JSON number.
  const auto exact = rt::block(vezav::call_rpc_exact("getbalance", Json::array()));
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_TRUE(exact->is_string()) << exact->dump();
  EXPECT_EQ(*exact, "12.5");  // the stand-in writes its amounts in their shortest form
  const auto plain = rt::block(vezav::call_rpc("getbalance", Json::array()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, 12.5);
}

TEST(VezavViewsNoNodeIntegration, with_the_node_down_status_fails_and_the_others_answer) {
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  std::filesystem::create_directories(tmp / "node");
  // The program finds its node through this chain: the file in the app directory names the data
  // directory, and that directory holds the login cookie and the port.
  testing_support::write_file(tmp / "app" / "vezav-datadir.txt", (tmp / "node").string());
  testing_support::write_file(tmp / "node" / ".cookie", "__cookie__:abc");
  // Nothing listens on a port that was just found free, so connecting fails while the
  // configuration itself is complete.
  testing_support::write_file(tmp / "node" / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()));
  auto call = [](const char* name) {
    std::promise<lib::Answer> p;
    lib::deliver(
        lib::Call{"main", name, Json::object(), lib::Responder([&](lib::Answer a) { p.set_value(a); })});
    return p.get_future().get();
  };
  // Only the start is compared, because the port that follows differs from run to run.
  EXPECT_TRUE(call("node_status").error().starts_with("노드에 닿지 못했습니다 (http://127.0.0.1:"));
  const Json offline = call("network_state").value();
  // Comparing the dumped text makes the order of the keys count too. Parsing the literal first
  // removes its line breaks and indentation.
  EXPECT_EQ(
      offline.dump(),
      Json::parse(R"json({"peers":0,"online":false,"zero_conf_ok":false,"headline":"인터넷이 끊겼습니다",
              "still_works":["손님 폰 주문 — RVN으로 값을 매긴 가게는 가게 와이파이만 있으면 됩니다. 원화 같은 돈으로 값을 매긴 가게는 RVN 시세를 받아 와야 주문을 받을 수 있어 인터넷이 있어야 합니다","회원권 확인·출입 QR","수업 신청과 대기자","메뉴·사진 보여주기"],
              "stopped":["받은 돈 확인 — 새 블록이 오지 않습니다","보내기 — 받아 두었다가 인터넷이 돌아오면 나갑니다"],
              "advice":"인터넷이 돌아올 때까지 큰 금액은 현금으로 받으세요. 소액도 확인이 안 된 상태입니다.","held_hours":336})json")
          .dump());
  // No counts are given here, since zero inbound peers would read as a finding and not as a
  // missing answer.
  EXPECT_EQ(call("node_reachability").value(), Json({{"state", "unknown"}}));
}

TEST_F(VezavViewsIntegration, asset_list_marks_ownership_by_root_and_sorts_without_case) {
  set({{"assets",
        {{"SHOP", {{"amount", 5}, {"units", 0}, {"reissuable", 1}, {"ipfs_hash", "QmShop"}}},
         {"SHOP!", {{"amount", 1}}},
         {"SHOP/TICKET", {{"amount", 2.5}, {"units", 1}, {"reissuable", 0}}},
         {"SHOP#GOLD", {{"amount", 1}, {"units", 0}, {"reissuable", 0}}},
         {"OTHER/SUB!", {{"amount", 1}}},
         {"OTHER/SUB", {{"amount", 3}, {"units", 0}, {"reissuable", 1}}},
         {"OTHER/SUB#TAG", {{"amount", 1}, {"units", 0}, {"reissuable", 0}}},
         {"#QUAL", {{"amount", 1}, {"units", 0}, {"reissuable", 0}}}}}});
  const auto answer = command("list_assets");
  ASSERT_TRUE(answer) << answer.error();
  std::map<std::string, Json> by_name;
  std::vector<std::string> order;
  for (const auto& e : *answer) {
    by_name[e["name"]] = e;
    order.push_back(e["name"]);
  }
  // The two ownership tokens have no rows of their own. A name comes before the longer names that
  // start with it, and '#' sorts before '/', so SHOP#GOLD precedes SHOP/TICKET.
  EXPECT_EQ(order, (std::vector<std::string>{"#QUAL", "OTHER/SUB", "OTHER/SUB#TAG", "SHOP", "SHOP#GOLD",
                                             "SHOP/TICKET"}));
  // The dump fixes the types as well: the amount 5 comes out as the floating-point 5.0 and the
  // node's reissuable 1 as true.
  EXPECT_EQ(
      by_name["SHOP"].dump(),
      R"({"name":"SHOP","amount":5.0,"ipfs_hash":"QmShop","mine":true,"root":"SHOP","units":0,"reissuable":true})");
  EXPECT_TRUE(by_name["SHOP/TICKET"]["mine"]);
  EXPECT_TRUE(by_name["SHOP#GOLD"]["mine"]);
  EXPECT_TRUE(by_name["SHOP/TICKET"]["ipfs_hash"].is_null());
  EXPECT_EQ(by_name["SHOP/TICKET"]["reissuable"], false);
  // Holding OTHER/SUB! makes OTHER/SUB itself count as owned. It does not reach the tag below,
  // whose root is the part before the first separator.
  EXPECT_TRUE(by_name["OTHER/SUB"]["mine"]);
  EXPECT_FALSE(by_name["OTHER/SUB#TAG"]["mine"]);  // its root OTHER has no token
  EXPECT_FALSE(by_name["#QUAL"]["mine"]);
  EXPECT_EQ(by_name["#QUAL"]["root"], "");
  // Ownership tokens cost no detail question.
  for (const auto& p : params_of("getassetdata"))
    EXPECT_FALSE(p[0].get<std::string>().ends_with("!")) << p;
}

TEST_F(VezavViewsIntegration, a_failed_detail_keeps_the_asset_without_its_details) {
  set({{"assets",
        {{"A", {{"amount", 1}, {"units", 2}, {"reissuable", 1}, {"ipfs_hash", "QmA"}}},
         {"B", {{"amount", 1}, {"units", 2}, {"reissuable", 1}, {"ipfs_hash", "QmB"}}}}}});
  // The fault strikes one of the two detail questions. The test does not fix which one, so the
  // entries below are counted and not looked up by name.
  fault("getassetdata", {{"mode", "error"}, {"code", -8}, {"message", "busy"}, {"times", 1}});
  const auto list = rt::block(vezav::list_assets());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  int without = 0;
  for (const auto& e : *list)
    without += !e.ipfs_hash && !e.units && !e.reissuable;
  // The failed asset stays in the list with all three details empty, and the other one keeps its
  // own.
  EXPECT_EQ(without, 1);

  // The record is emptied so that the last check sees only the requests of the listing that
  // follows.
  node_.rpc("standin_requests_clear");
  set({{"assets", Json::object()}});
  EXPECT_TRUE(rt::block(vezav::list_assets())->empty());
  EXPECT_TRUE(params_of("getassetdata").empty());
}

TEST_F(VezavViewsIntegration, lock_state_follows_unlocked_until) {
  // A wallet without encryption is open with no end time, so unlocked_until is null. Zero is kept
  // for an encrypted wallet that is locked.
  EXPECT_EQ(rt::block(vezav::wallet_lock_state()).value(),
            Json({{"encrypted", false}, {"unlocked", true}, {"unlocked_until", nullptr}}));
  set({{"encrypted", true}, {"unlocked_until", 0}});
  EXPECT_EQ(rt::block(vezav::wallet_lock_state()).value(),
            Json({{"encrypted", true}, {"unlocked", false}, {"unlocked_until", 0}}));
  set({{"unlocked_until", 4102444800}});
  EXPECT_EQ(rt::block(vezav::wallet_lock_state()).value(),
            Json({{"encrypted", true}, {"unlocked", true}, {"unlocked_until", 4102444800}}));
}

TEST_F(VezavViewsIntegration, balance_and_addresses) {
  set({{"blocks", 100}, {"headers", 100}, {"balance", 12.5}, {"unconfirmed", 0.25}});
  EXPECT_EQ(command("wallet_balance").value(), Json({{"confirmed", 12.5}, {"unconfirmed", 0.25}}));
  fault("getunconfirmedbalance", {{"mode", "error"}, {"code", -1}, {"message", "busy"}});
  // A failed unconfirmed balance is shown as 0.0 and the confirmed amount survives. The confirmed
  // balance has no such fallback: its failure fails the command.
  EXPECT_EQ(command("wallet_balance").value(), Json({{"confirmed", 12.5}, {"unconfirmed", 0.0}}));
  fault("getbalance", {{"mode", "error"}, {"code", -1}, {"message", "busy"}});
  EXPECT_EQ(command("wallet_balance").error(), "getbalance: busy");

  const auto addr = command("new_address", {{"label", "store"}});
  ASSERT_TRUE(addr && addr->is_string());
  EXPECT_EQ(params_of("getnewaddress").back(), Json::array({"store"}));
  // Here the request itself succeeds but carries null. That must become an error, or the caller
  // would be handed a null as an address.
  fault("getnewaddress", {{"mode", "null_result"}});
  EXPECT_EQ(command("new_address", {{"label", ""}}).error(), "getnewaddress did not return an address");

  node_.rpc("standin_pay",
            Json::array({{{"address", addr->get<std::string>()}, {"amount", 1.5}, {"confirmations", 2}}}));
  // The payment has 2 confirmations and so passes a minimum of 1.
  EXPECT_EQ(command("received_by_address", {{"address", *addr}, {"minConf", 1}}).value(), 1.5);
  EXPECT_TRUE(command("received_by_address", {{"address", *addr}, {"minConf", -1}})
                  .error()
                  .starts_with("invalid args `minConf` for command `received_by_address`"));
}

TEST_F(VezavViewsIntegration, transaction_lists_ask_with_the_right_parameters) {
  // A missing block, a null and an empty text all mean "from the beginning" and must reach the
  // node as no parameters at all.
  for (const Json& args : {Json::object(), Json({{"block", nullptr}}), Json({{"block", ""}})}) {
    ASSERT_TRUE(command("wallet_since", args)) << args;
    EXPECT_EQ(params_of("listsinceblock").back(), Json::array()) << args;
  }
  const std::string tip = node_.rpc("getbestblockhash").get<std::string>();
  ASSERT_TRUE(command("wallet_since", {{"block", tip}}));
  EXPECT_EQ(params_of("listsinceblock").back(), Json::array({tip, 1, true}));

  // A count of 0 is a valid request and is passed on as 0, not replaced by a default.
  ASSERT_TRUE(command("recent_transactions", {{"count", 0}}));
  EXPECT_EQ(params_of("listtransactions").back(), Json::array({"*", 0, 0, true}));
  node_.rpc("standin_requests_clear");
  EXPECT_FALSE(command("recent_transactions", {{"count", 2.5}}));
  EXPECT_TRUE(params_of("listtransactions").empty());  // refused before the node was asked

  const auto txs = rt::block(vezav::wallet_asset_txs());
  ASSERT_TRUE(txs) << txs.error();
  EXPECT_TRUE(txs->is_array());
}

}  // namespace
