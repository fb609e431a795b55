// The seven chain routes through the phone router against the stand-in node:
// a wallet's coins, history and assets as the node holds them, transaction
// states, the network snapshot with its transports, and the deadline, which
// gives a stuck look-up's gateway slot back but lets a broadcast run on.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "server/companion.h"
#include "server/phone_router.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace routes_integration_test {
namespace {

using namespace std::chrono_literals;
using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

// A GET without a body, as the phone's page would send it. Origin names the same host and port as
// Host, and the snapshot test expects it back in the reply. The send tests change the method and
// add a body.
Request phone(std::string target) {
  Request r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = {{"Host", "192.168.0.5:8790"}, {"Origin", "http://192.168.0.5:8790"}};
  r.peer = server::Peer{"192.168.0.20", 50000};
  return r;
}

// With exceptions turned off, text that is not JSON gives a discarded value instead of throwing
// from the parser.
Json body_of(const Response& r) {
  return Json::parse(r.body, nullptr, false);
}

// Gives each test its own directory, node and router. The limits, the watcher and the deadline are
// shared by the whole process, so they are set per test and put back afterwards.
class CompanionRoutesIntegration : public testing::Test {
 protected:
  explicit CompanionRoutesIntegration(standin::Node::Options options = {.addressindex = true, .assetindex = true})
      : node(options) {}
  void SetUp() override {
    // 30 s is longer than the 300 ms deadline and the 20 s waits in the tests below, so neither
    // should run into these limits.
    vezav::set_limits_for_tests({.moving = 30s, .other = 30s});
    node.point_program_here(app);
  }
  void TearDown() override {
    // Without these resets a short deadline would carry over into the next test. The watcher must
    // go too, as it refers to local variables of the test that set it.
    vezav::set_limits_for_tests({});
    vezav::set_watcher_for_tests({});
    companion::set_deadline_for_tests(std::nullopt);
  }

  // Runs the route to its end on the calling thread, so tests that need several requests at once
  // start a thread for each.
  Response get(const std::string& target) { return rt::block(router->run(phone(target))); }
  // Counts from the node's own list of requests, so it shows what really arrived there and not
  // what the router meant to send.
  std::size_t asked(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : node.rpc("standin_requests"))
      if (r["method"] == method) ++n;
    return n;
  }

  // The order of these members matters. The directory comes first, the variable naming it is set
  // before the node and router are built, and the state stands above the router made from it. They
  // are torn down in reverse, so the directory goes last.
  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(CompanionRoutesIntegration, the_network_snapshot_counts_peers_by_transport) {
  // 2 inbound and 5 outbound make 7 peers. Three of them are given another transport, which leaves
  // the 4 counted as ipv4 below.
  node.rpc("standin_peers", {{{"in", 2}, {"out", 5}, {"ipv6", 1}, {"onion", 1}, {"i2p", 1}}});
  node.rpc("standin_set", {{{"networkhashps", 1.5e12}}});
  const Response r = get("/api/network?ignored=1");
  ASSERT_EQ(r.status, 200u) << r.body;
  const Json body = body_of(r);
  EXPECT_EQ(body["chain"], "main");
  EXPECT_EQ(body["height"], node.rpc("getblockcount"));
  EXPECT_EQ(body["bestBlockHash"], node.rpc("getbestblockhash"));
  EXPECT_EQ(body["hashrate"], 1.5e12);
  // Comparing the text pins the order as well as the numbers: the transports are sorted by name.
  EXPECT_EQ(body["peers"].dump(),
            R"({"total":7,"inbound":2,"outbound":5,"transports":[{"network":"i2p","count":1},)"
            R"({"network":"ipv4","count":4},{"network":"ipv6","count":1},{"network":"onion","count":1}]})");
  EXPECT_EQ(body["scope"], "local-node-peers");
  EXPECT_EQ(server::first_header(r.headers, "access-control-allow-origin"), "http://192.168.0.5:8790");

  const Response caps = get("/api/capabilities");
  EXPECT_EQ(caps.status, 200u);
  EXPECT_EQ(body_of(caps)["auctions"], false);
}

TEST_F(CompanionRoutesIntegration, an_address_shows_its_coins_with_their_proofs_and_its_history) {
  // The setup goes in steps: coins for the till, an asset issued and mined, then one payment and
  // one transfer to the phone, mined together. That shared block is why both coins show one
  // confirmation.
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  node.rpc("issue", Json::array({"SHOP", 10}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const std::string phone_address = node.rpc("getnewaddress", {"phone"});
  node.rpc("sendtoaddress", Json::array({phone_address, 2.5}));
  node.rpc("transfer", Json::array({"SHOP", 4, phone_address}));
  node.rpc("standin_mine", {{{"blocks", 1}}});

  const Response r = get("/api/chain/coins?address=" + phone_address);
  // On a failure the node's own balance and coin list are printed too, to tell a wrong route from
  // a wrong setup.
  ASSERT_EQ(r.status, 200u) << r.body << node.rpc("getaddressbalance", Json::array({{{"addresses", {phone_address}}}, true})).dump()
                            << node.rpc("getaddressutxos", Json::array({{{"addresses", {phone_address}}}})).dump();
  const Json coins = body_of(r)["coins"];
  // Stops the test unless both are there, since the lines below read them by index.
  ASSERT_EQ(coins.size(), 2u) << r.body;
  // 2.5 coins at 100'000'000 each. The plain coin is listed before the asset, and it has no asset
  // name at all rather than an empty one.
  EXPECT_EQ(coins[0]["satoshis"], 250'000'000);
  EXPECT_FALSE(coins[0].contains("assetName"));
  EXPECT_EQ(coins[1]["assetName"], "SHOP");
  EXPECT_EQ(coins[1]["assetAmount"], 4.0);
  Json raws = Json::array();
  for (const Json& c : coins) {
    EXPECT_EQ(c["address"], phone_address);
    EXPECT_EQ(c["confirmations"], 1);
    raws.push_back(c["rawTransaction"]);
  }
  // The oracle works out the ids from the raw transactions, which shows that each coin came with
  // the very transaction its id names.
  const Json ids = oracle::run("txid.mjs", {{"raw_transactions", raws}});
  EXPECT_EQ(coins[0]["txid"], ids["txids"][0]);
  EXPECT_EQ(coins[1]["txid"], ids["txids"][1]);

  // The one coin alone, then as spent or unknown.
  const std::string one = "/api/chain/coin?txid=" + coins[0]["txid"].get<std::string>() +
                          "&vout=" + std::to_string(coins[0]["vout"].get<int>());
  const Response single = get(one);
  ASSERT_EQ(single.status, 200u) << single.body;
  // The single look-up must give the same object as the list, field for field.
  EXPECT_EQ(body_of(single), coins[0]);
  // A coin the node does not know is an answer, null, and not an error.
  EXPECT_EQ(get("/api/chain/coin?txid=" + std::string(64, 'a') + "&vout=0").body, "null");

  EXPECT_EQ(body_of(get("/api/chain/history?address=" + phone_address))["used"], true);
  // A new address that was never paid: its history is unused and its coin list is an empty array.
  const std::string fresh = node.rpc("getnewaddress", {"fresh"});
  EXPECT_EQ(body_of(get("/api/chain/history?address=" + fresh))["used"], false);
  EXPECT_EQ(body_of(get("/api/chain/coins?address=" + fresh))["coins"], Json::array());

  // The asset's record, as the web wallet page reads it.
  const Response asset = get("/api/chain/asset?name=SHOP");
  ASSERT_EQ(asset.status, 200u) << asset.body;
  EXPECT_EQ(body_of(asset)["name"], "SHOP");
  EXPECT_EQ(body_of(asset)["ipfs_hash"], "");
  EXPECT_EQ(body_of(asset)["amount"], 10.0);
  // A well-formed name that nobody issued gives null, while a name that breaks the rules, here a
  // lone space, is a bad request.
  EXPECT_EQ(get("/api/chain/asset?name=NOPE").body, "null");
  EXPECT_EQ(get("/api/chain/asset?name=%20").status, 400u);
  EXPECT_EQ(get("/api/chain/coins?address=%zz").status, 400u) << "the router's query reader";
}

TEST_F(CompanionRoutesIntegration, a_transaction_is_unknown_waiting_or_confirmed) {
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 30}, {"confirmations", 1}}});
  // Sent but not yet mined, so the next look-up must find it waiting.
  const std::string sent = node.rpc("sendtoaddress", Json::array({node.rpc("getnewaddress"), 1}));
  EXPECT_EQ(body_of(get("/api/chain/transaction?txid=" + sent))["state"], "mempool");
  // The first block takes the transaction in and the second lies on top, which makes two
  // confirmations and puts its block one below the tip.
  node.rpc("standin_mine", {{{"blocks", 2}}});
  const Json confirmed = body_of(get("/api/chain/transaction?txid=" + sent));
  EXPECT_EQ(confirmed["state"], "confirmed");
  EXPECT_EQ(confirmed["confirmations"], 2);
  EXPECT_EQ(confirmed["blockhash"], node.rpc("getblockhash", {node.rpc("getblockcount").get<int>() - 1}));
  const Json unknown = body_of(get("/api/chain/transaction?txid=" + std::string(64, '7')));
  EXPECT_EQ(unknown["state"], "unknown");
  EXPECT_EQ(unknown["source"], "Sablewick Desktop");
}

// The same fixture over a node started with its transaction index off.
class CompanionRoutesWithoutTxindexIntegration : public CompanionRoutesIntegration {
 protected:
  CompanionRoutesWithoutTxindexIntegration()
      : CompanionRoutesIntegration(standin::Node::Options{.conf_extra = "txindex=0\n"}) {}
};

// Without its index the node cannot see a confirmed transaction at all, so
// "unknown" would tell the phone a payment that went through was lost.
TEST_F(CompanionRoutesWithoutTxindexIntegration, a_node_without_its_transaction_index_is_not_taken_at_its_word) {
  const Response r = get("/api/chain/transaction?txid=" + std::string(64, '7'));
  // The id is made up, just as in the test above that expects "unknown"; the missing index alone
  // turns the answer into a 503.
  EXPECT_EQ(r.status, 503u) << r.body;
  EXPECT_EQ(body_of(r)["error"], "Check the local node and transaction index, then retry.");
}

TEST_F(CompanionRoutesIntegration, a_look_up_past_the_deadline_gives_its_gateway_slot_back) {
  // Four held look-ups take every gateway slot until the deadline cuts them.
  node.rpc("standin_hold", Json::array({{{"method", "getblockchaininfo"}}}));
  // Shorter than the hold, which lasts until the release at the end, so the deadline has to be
  // what ends the four look-ups.
  companion::set_deadline_for_tests(300ms);
  std::vector<std::future<Response>> held;
  // Each look-up needs a thread of its own from the start. Deferred calls would run one after
  // another as their results are fetched and would never fill the slots together.
  for (int i = 0; i < 4; ++i)
    held.push_back(std::async(std::launch::async, [this] { return get("/api/chain/asset?name=SHOP"); }));
  for (auto& f : held) {
    const Response r = f.get();
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(body_of(r)["error"], "The local node took too long; let it finish synchronizing and retry.");
    // A reply cut off by the deadline must still carry the Origin headers.
    EXPECT_EQ(server::first_header(r.headers, "vary"), "Origin");
  }
  // The node still holds all four, yet the gateway takes another call.
  auto free_call = std::async(std::launch::async, [] { return vezav::call_rpc_detailed_blocking("getblockcount", Json::array()); });
  // The block count is not held, so this call waits for nothing but a free slot. The held calls
  // are released only afterwards, so their ending cannot be what let it through.
  ASSERT_EQ(free_call.wait_for(20s), std::future_status::ready) << "the gateway's slots are still taken";
  EXPECT_TRUE(free_call.get());
  node.rpc("standin_release", Json::array({Json::object()}));
}

// The send route's sync check is a reading call like any other.
TEST_F(CompanionRoutesIntegration, a_send_stuck_before_its_broadcast_gives_its_gateway_slot_back) {
  node.rpc("standin_hold", Json::array({{{"method", "getblockchaininfo"}}}));
  companion::set_deadline_for_tests(300ms);
  // The smallest useful transaction: one input with an empty script and one output of 0x05f5e100 =
  // 100'000'000 with a one-byte script. It has to be well formed to get as far as the sync check.
  const std::string raw = "01000000" "01" + std::string(64, 'c') + "00000000" "00" "ffffffff" "01" "00e1f50500000000"
                          "0151" "00000000";
  std::vector<std::future<Response>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(std::async(std::launch::async, [this, raw] {
      Request send = phone("/api/chain/send");
      send.method = "POST";
      send.headers.push_back({"Content-Type", "application/json"});
      send.body = Json({{"hex", raw}}).dump();
      return rt::block(router->run(std::move(send)));
    }));
  // All four must be answered before the free call is tried, or it could find slots still rightly
  // in use.
  for (auto& f : held) EXPECT_EQ(f.get().status, 503u);
  auto free_call = std::async(std::launch::async, [] { return vezav::call_rpc_detailed_blocking("getblockcount", Json::array()); });
  ASSERT_EQ(free_call.wait_for(20s), std::future_status::ready) << "the gateway's slots are still taken";
  EXPECT_TRUE(free_call.get());
  node.rpc("standin_release", Json::array({Json::object()}));
  // Counted after the release: a send given up before its broadcast must not reach the network
  // later, once the phone has been told it failed.
  EXPECT_EQ(asked("sendrawtransaction"), 0u);
}

// Unlike a look-up, a broadcast cannot be taken back once asked for, so the deadline ends the
// phone's wait but not the call itself.
TEST_F(CompanionRoutesIntegration, a_broadcast_past_the_deadline_runs_on_to_the_nodes_answer) {
  // The watcher can be called from another thread than the test's, so the list is touched only
  // under this lock.
  std::mutex m;
  std::vector<std::string> seen;
  vezav::set_watcher_for_tests([&](std::string_view method, bool answered) {
    std::lock_guard lock(m);
    if (method == "sendrawtransaction") seen.push_back(answered ? "answered" : "asked");
  });
  // Only the broadcast is held, so the checks before it pass and the deadline falls while the node
  // has the transaction.
  node.rpc("standin_hold", Json::array({{{"method", "sendrawtransaction"}}}));
  companion::set_deadline_for_tests(300ms);
  const std::string raw = "01000000" "01" + std::string(64, 'a') + "00000000" "00" "ffffffff" "01" "00e1f50500000000"
                          "0151" "00000000";
  Request send = phone("/api/chain/send");
  send.method = "POST";
  send.headers.push_back({"Content-Type", "application/json"});
  send.body = Json({{"hex", raw}}).dump();
  const Response cut = rt::block(router->run(std::move(send)));
  EXPECT_EQ(cut.status, 503u);
  EXPECT_EQ(body_of(cut)["error"], "The local node took too long; let it finish synchronizing and retry.");
  {
    std::lock_guard lock(m);
    // The phone has its 503 by now, yet the node has been asked and has not answered: the call is
    // still open.
    EXPECT_EQ(seen, std::vector<std::string>{"asked"}) << "the send was given up";
  }
  node.rpc("standin_release", Json::array({Json::object()}));
  // Waits up to 2000 times 10 ms, 20 s in all, for the second entry. The lock is let go before
  // each sleep, so that the watcher can add it.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(m);
      if (seen.size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"asked", "answered"}));
  // Asked once: the cut reply must not lead to a second broadcast.
  EXPECT_EQ(asked("sendrawtransaction"), 1u);
}

}  // namespace
}  // namespace routes_integration_test
