// The chain views and the any-address commands with a node that answers: the
// stand-in node, with the ElectrumX and explorer doubles beside it.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/https_double.h"
#include "node/chain_info.h"
#include "node/electrum.h"
#include "node/publicbook.h"
#include "node/vezav.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::ElectrumDouble;
using doubles::ElectrumReply;
using doubles::ExplorerDouble;
using doubles::HttpReply;
using testing_support::EnvGuard;
using testing_support::TempDir;

// 21 bytes in hex: the address version byte, then the 20-byte key hash. The whole is encoded as an
// address, while only the hash goes into the script.
constexpr const char* kKeyHash = "3c8f1e2d3c4b5a69788796a5b4c3d2e1f00112233a";

// Both members derive from the same key hash, so a look-up by address can be checked against the
// script hash it must ask for.
struct Outside {
  std::string address;  // a main-net key-hash address nobody's wallet holds
  std::string script_hash;
};

// Computed once per process and then shared, since the values never change. They come from a
// separate script, not from the C++ code under test, so an encoding error there cannot cancel
// itself out.
const Outside& outside() {
  static const Outside o = [] {
    const std::string payload = kKeyHash;
    // Each list in the request gets a list of results back, hence the index 0 below. The script is
    // the standard pay-to-key-hash form wrapped around the 20-byte hash.
    const Json a = oracle::run(
        "address.mjs", {{"encode", {payload}}, {"scripthash", {"76a914" + payload.substr(2) + "88ac"}}});
    return Outside{a["encode"][0], a["scripthash"][0]};
  }();
  return o;
}

// Gives each test its own node, ElectrumX double and explorer double, with the program's settings
// pointed at them. Tests script the doubles first, then call the command, then look at what each
// one was asked.
class ChainNodeIntegration : public ::testing::Test {
 protected:
  explicit ChainNodeIntegration(standin::Node::Options options = {}) : node(options) {}

  // The limits and timeouts are shortened so that a call left unanswered fails within seconds.
  // They are global, which is why TearDown has to set them again.
  void SetUp() override {
    vezav::set_limits_for_tests({.moving = 2s, .other = 2s});
    publicbook::set_timeout_for_tests(5s);
    node.point_program_here(app);
  }
  // Runs even after a failed ASSERT, so one test's limits or fixed clock do not carry over into
  // the next.
  void TearDown() override {
    vezav::set_limits_for_tests({});
    publicbook::set_timeout_for_tests(12s);
    chain_info::set_clock_for_tests(nullptr);
  }

  // RPC parameters are positional, so the state object travels as the only element of an array.
  void set(Json state) { node.rpc("standin_set", Json::array({std::move(state)})); }
  // The fault has to outlast one call: the asset failure test needs validateaddress to fail twice
  // in a row.
  void fault(const std::string& method, const std::string& mode) {
    node.rpc("standin_fault", Json::array({{{"method", method}, {"mode", mode}, {"times", 0}}}));
  }
  // Keeps the whole request, not just a count, so callers can check params as well. It asks the
  // node anew each time, which lets a test poll it.
  Json requests_for(const std::string& method) {
    Json out = Json::array();
    for (const auto& r : node.rpc("standin_requests")) {
      if (r["method"] == method) out.push_back(r);
    }
    return out;
  }

  // Declaration order matters from here on, as members are built top to bottom: app needs tmp, the
  // home variable is set before the node is built, and each port, CA or URL guard reads the double
  // declared above it.
  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  ElectrumDouble electrum_server;
  EnvGuard electrum_port{"SABLEWICK_ELECTRUM_PORT", std::to_string(electrum_server.port())};
  ExplorerDouble explorer;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", explorer.ca_file().string()};
  EnvGuard url{"SABLEWICK_EXPLORER_URL", explorer.base_url()};
};

// The same set-up with the node's address index switched on, so the node itself can answer for an
// address outside the wallet.
class ChainIndexedNodeIntegration : public ChainNodeIntegration {
 protected:
  ChainIndexedNodeIntegration() : ChainNodeIntegration(standin::Node::Options{.addressindex = true}) {}
};

// ---------------------------------------------------------------------------
// Overview

TEST_F(ChainNodeIntegration, the_overview_gathers_the_node_status_and_network_figures) {
  set({{"blocks", 1200},
       {"headers", 1200},
       {"networkhashps", 1.5e12},
       {"difficulty", 12345.5},
       {"mempool", {{"size", 7}, {"bytes", 2048}}},
       {"peers", {{"in", 2}, {"out", 6}}}});
  // A fixed clock makes as_of exact.
  chain_info::set_clock_for_tests([] { return std::int64_t{1709300000}; });
  // Asked separately so that tip_time and behind_honest can be compared with the node's own status
  // instead of with fixed numbers.
  const auto status = rt::block(vezav::node_status());
  ASSERT_TRUE(status) << status.error();
  const auto got = rt::block(chain_info::chain_overview());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["blocks"], 1200);
  EXPECT_EQ((*got)["headers"], 1200);
  EXPECT_EQ((*got)["synced"], true);
  // 2 incoming and 6 outgoing peers.
  EXPECT_EQ((*got)["peers"], 8);
  EXPECT_EQ((*got)["tip_time"], (*status)["tip_time"]);
  EXPECT_EQ((*got)["behind_honest"], (*status)["behind_honest"]);
  EXPECT_EQ((*got)["hashrate_hs"], 1.5e12);
  EXPECT_EQ((*got)["difficulty"], 12345.5);
  EXPECT_EQ((*got)["mempool_count"], 7);
  EXPECT_EQ((*got)["mempool_bytes"], 2048);
  EXPECT_EQ((*got)["as_of"], 1709300000);
}

// The node has 1000 of 1200 blocks. Its own height is still shown, but the rate and difficulty it
// offers are withheld.
TEST_F(ChainNodeIntegration, a_node_that_is_not_synced_shows_no_network_figures) {
  set({{"blocks", 1000}, {"headers", 1200}, {"networkhashps", 1.5e12}, {"difficulty", 12345.5}});
  const auto got = rt::block(chain_info::chain_overview());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["synced"], false);
  EXPECT_TRUE((*got)["hashrate_hs"].is_null());
  EXPECT_TRUE((*got)["difficulty"].is_null());
  EXPECT_EQ((*got)["blocks"], 1000);
}

TEST_F(ChainNodeIntegration, a_failed_extra_call_only_nulls_its_own_fields) {
  set({{"blocks", 1200},
       {"headers", 1200},
       {"networkhashps", 1.5e12},
       {"difficulty", 3.0},
       {"mempool", {{"size", 1}, {"bytes", 300}}}});
  // Two kinds of failure, an error reply and a closed connection, must have the same effect: null
  // in the fields of that call, while the overview as a whole succeeds.
  fault("getdifficulty", "error");
  fault("getmempoolinfo", "close");
  const auto got = rt::block(chain_info::chain_overview());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE((*got)["difficulty"].is_null());
  EXPECT_TRUE((*got)["mempool_count"].is_null());
  EXPECT_TRUE((*got)["mempool_bytes"].is_null());
  EXPECT_EQ((*got)["hashrate_hs"], 1.5e12);
}

TEST_F(ChainNodeIntegration, the_three_extra_calls_are_asked_together) {
  set({{"blocks", 10}, {"headers", 10}, {"networkhashps", 5.0}});
  // The limit must exceed the polling below, which sleeps for up to 400 x 10 ms = 4 s; at the
  // fixture's 2 s the held call could time out first.
  vezav::set_limits_for_tests({.moving = 10s, .other = 10s});
  node.rpc("standin_hold", Json::array({{{"method", "getnetworkhashps"}}}));
  // Runs on its own thread because the call cannot finish until this one releases the held
  // request.
  auto pending = std::async(std::launch::async, [] { return rt::block(chain_info::chain_overview()); });
  // While the hash-rate question is held, the other two must already have arrived.
  bool both = false;
  for (int i = 0; i < 400 && !both; ++i) {
    both = !requests_for("getdifficulty").empty() && !requests_for("getmempoolinfo").empty();
    if (!both) std::this_thread::sleep_for(10ms);
  }
  // An EXPECT, so the release below still happens on failure. Returning early would leave the
  // destructor of pending waiting for the held call.
  EXPECT_TRUE(both);
  node.rpc("standin_release");
  const auto got = pending.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["hashrate_hs"], 5.0);
}

// ---------------------------------------------------------------------------
// Any-address look-up

TEST_F(ChainIndexedNodeIntegration, the_node_index_answers_with_coins_and_assets) {
  set({{"assets", {{"SHOP/TICKET", {{"amount", 0}}}}}});
  node.rpc("standin_mine", Json::array({{{"blocks", 3}}}));
  const auto& a = outside().address;
  node.rpc("standin_pay", Json::array({{{"address", a}, {"amount", 1}, {"confirmations", 1}}}));
  node.rpc("standin_pay", Json::array({{{"address", a}, {"amount", 0.5}, {"confirmations", 1}}}));
  for (int i = 0; i < 2; ++i) {
    node.rpc("standin_pay",
             Json::array({{{"address", a}, {"amount", 2}, {"asset", "SHOP/TICKET"}, {"confirmations", 1}}}));
  }
  const auto got = rt::block(electrum::chain_address(a));
  ASSERT_TRUE(got) << got.error();
  // 1 + 0.5 = 1.5 RVN and 2 + 2 = 4 tickets, from four separate outputs.
  EXPECT_EQ((*got)["rvn"], 1.5);
  EXPECT_EQ((*got)["assets"], Json({{"SHOP/TICKET", 4.0}}));
  EXPECT_EQ((*got)["utxo"].size(), 4u);
  EXPECT_EQ((*got)["source"], "이 가게 서버");
  EXPECT_EQ((*got)["trusted"], true);
  const Json asked = requests_for("getaddressutxos");
  // One request with the asset name "*" covers coins and assets together, and neither of the other
  // two sources is asked.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["params"], Json::array({{{"addresses", {a}}, {"assetName", "*"}}}));
  EXPECT_TRUE(electrum_server.lines().empty());
  EXPECT_TRUE(explorer.requests().empty());
}

// Finding nothing is an answer, not a failure: the source is still the node, and the lists come
// back empty rather than null.
TEST_F(ChainIndexedNodeIntegration, an_address_without_outputs_is_an_empty_node_answer) {
  const auto got = rt::block(electrum::chain_address(outside().address));
  ASSERT_TRUE(got) << got.error();
  const Json want = {{"address", outside().address}, {"rvn", 0.0},
                     {"assets", Json::object()},     {"utxo", Json::array()},
                     {"source", "이 가게 서버"},     {"trusted", true}};
  EXPECT_EQ(got->dump(), want.dump());
}

TEST_F(ChainNodeIntegration, without_the_address_index_the_local_electrum_server_answers) {
  electrum_server.on("blockchain.scripthash.listunspent",
                     ElectrumReply::result(Json::array({{{"tx_hash", "aa"}, {"tx_pos", 0}, {"value", 7}}})));
  const auto got = rt::block(electrum::chain_address(outside().address));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["source"], "127.0.0.1:" + std::to_string(electrum_server.port()));
  // The node was tried once first; its refusal is what sends the look-up on to the ElectrumX
  // server.
  EXPECT_EQ(requests_for("getaddressutxos").size(), 1u);
}

// ---------------------------------------------------------------------------
// Asset balances through the node's script

TEST_F(ChainNodeIntegration, asset_balances_are_asked_by_the_script_the_node_names) {
  const Json balances = {{"confirmed", {{"SHOP/TICKET", 300000000}, {"SHOP/VIP", 0}}},
                         {"unconfirmed", {{"SHOP/PENDING", 100000000}}}};
  electrum_server.on("blockchain.scripthash.get_asset_balance", ElectrumReply::result(balances));
  const auto view = electrum::address_assets(outside().address);
  ASSERT_TRUE(view) << view.error();
  // The server's balances are passed on untouched, the unconfirmed part and zero entries included.
  EXPECT_EQ(view->dump(), Json({{"address", outside().address}, {"assets", balances}}).dump());
  // The double records raw request lines. The script hash in this one must equal the separately
  // computed value.
  const Json request = Json::parse(electrum_server.lines().at(0));
  EXPECT_EQ(request["params"], Json::array({outside().script_hash}));

  // Only the confirmed figure counts, so SHOP/PENDING gives 0, and a balance of 0 is not holding.
  // Names match case-sensitively. The amount is not scaled: 300000000 comes back as 300000000.0,
  // not as 3.
  struct Case {
    const char* asset;
    double amount;
    bool holds;
  } cases[] = {{"SHOP/TICKET", 300000000.0, true},
               {"SHOP/VIP", 0.0, false},
               {"SHOP/PENDING", 0.0, false},
               {"shop/ticket", 0.0, false}};
  for (const auto& c : cases) {
    const auto held = electrum::holds_asset(outside().address, c.asset);
    ASSERT_TRUE(held) << c.asset << ": " << held.error();
    const Json want = {{"address", outside().address},
                       {"asset", c.asset},
                       {"amount", c.amount},
                       {"holds", c.holds},
                       {"source", "chain"}};
    EXPECT_EQ(held->dump(), want.dump()) << c.asset;
  }
}

TEST_F(ChainNodeIntegration, asset_balance_failures_keep_their_own_words) {
  EXPECT_EQ(electrum::address_assets("RnotAnAddress").error(), electrum::kNodeInvalid);
  EXPECT_EQ(electrum::holds_asset("RnotAnAddress", "X").error(), electrum::kNodeInvalid);
  // A bad address is turned away before any line reaches the ElectrumX server.
  EXPECT_TRUE(electrum_server.lines().empty());

  electrum_server.on("blockchain.scripthash.get_asset_balance", ElectrumReply::error({{"code", 2}}));
  // A server error is reported as the method name followed by the error object in compact JSON.
  EXPECT_EQ(electrum::address_assets(outside().address).error(),
            R"(blockchain.scripthash.get_asset_balance: {"code":2})");

  fault("validateaddress", "error");
  // Fetches the node's own wording first, so the test does not depend on its exact text. The
  // ElectrumX double is still set to fail with code 2, so the match shows that the node's error is
  // the one reported.
  const auto node_text = rt::block(vezav::call_rpc("validateaddress", Json::array({outside().address})));
  ASSERT_FALSE(node_text);
  EXPECT_EQ(electrum::address_assets(outside().address).error(), node_text.error());
}

// ---------------------------------------------------------------------------
// Signed-transaction relay

TEST_F(ChainNodeIntegration, a_transaction_the_node_takes_is_not_offered_to_the_explorer) {
  set({{"balance", 10}});
  // The wallet makes and sends a real payment, so the hex relayed below belongs to a transaction
  // with a known txid.
  const std::string to = node.rpc("getnewaddress", Json::array({""}));
  const std::string txid = node.rpc("sendtoaddress", Json::array({to, 1}));
  const std::string hex = node.rpc("gettransaction", Json::array({txid}))["hex"];
  const auto got = rt::block(electrum::wallet_send_signed(hex));
  ASSERT_TRUE(got) << got.error();
  const Json want = {{"txid", txid}, {"note", electrum::kNodeSentNote}};
  EXPECT_EQ(got->dump(), want.dump());
  EXPECT_TRUE(explorer.requests().empty());
}

TEST_F(ChainNodeIntegration, a_node_refusal_is_offered_to_the_explorer) {
  explorer.sendtx(HttpReply::json({{"result", "f00d"}}));
  // "00" is valid hex but no transaction, so the node refuses to decode it.
  const auto got = rt::block(electrum::wallet_send_signed("00"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["via_public"], true);
  EXPECT_EQ((*got)["txid"], "f00d");
  EXPECT_EQ(requests_for("sendrawtransaction").size(), 1u);

  explorer.sendtx(HttpReply::json({{"error", "TX decode failed"}}, 400));
  const auto both = rt::block(electrum::wallet_send_signed("00"));
  ASSERT_FALSE(both);
  // When both refuse, both reasons are kept, the node's first and the explorer's after the slash.
  EXPECT_EQ(both.error(),
            "sendrawtransaction: TX decode failed / 공개 조회처가 거절했습니다: TX decode failed");
}

// The node gives no clear yes or no here, and the explorer is still asked, once. Signed bytes have
// the same txid wherever they are sent, so a second offer cannot pay twice.
TEST_F(ChainNodeIntegration, an_uncertain_node_send_is_still_offered_to_the_explorer) {
  fault("sendrawtransaction", "commit_then_drop");
  explorer.sendtx(HttpReply::json({{"result", "f00d"}}));
  const auto got = rt::block(electrum::wallet_send_signed("00"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["via_public"], true);
  EXPECT_EQ(explorer.count("/api/v2/sendtx/"), 1u);
}

}  // namespace
