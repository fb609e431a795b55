// The any-address look-up and the signed-transaction relay when the node
// cannot serve them: the local ElectrumX server and the public explorer, as
// doubles on loopback, take over in their fixed order.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/https_double.h"
#include "node/chain_info.h"
#include "node/electrum.h"
#include "node/publicbook.h"
#include "node/vezav.h"
#include "shell/zibo_lifecycle.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::ElectrumDouble;
using doubles::ElectrumReply;
using doubles::ExplorerDouble;
using doubles::HttpReply;
using testing_support::EnvGuard;
using testing_support::TempDir;

std::string sep() {
  return std::string(electrum::kSeparator);
}

// The address comes from the oracle script, not from the program's own encoder. The static keeps
// it, so the script runs once, on first use.
const std::string& valid_address() {
  static const std::string a =
      oracle::run("address.mjs", {{"encode", {"3c8f1e2d3c4b5a69788796a5b4c3d2e1f00112233a"}}})["encode"][0];
  return a;
}

// No node: an app folder whose node data folder holds neither cookie nor configuration.
class NodeDownIntegration : public ::testing::Test {
 protected:
  // The explorer timeout and the quitting flag belong to the process, not to the fixture. TearDown
  // resets both, since one test below turns quitting on and the next would otherwise have its
  // calls refused.
  void SetUp() override { publicbook::set_timeout_for_tests(5s); }
  void TearDown() override {
    publicbook::set_timeout_for_tests(12s);
    zibo_lifecycle::set_quitting(false);
  }

  static Result<Json> look_up(const std::string& address) {
    return rt::block(electrum::chain_address(address));
  }
  static Result<Json> send(const std::string& hex) { return rt::block(electrum::wallet_send_signed(hex)); }
  // Asks the node directly and returns its failure text, so a test can expect the real wording
  // without spelling it out. Should a node answer after all, the fixed phrase makes the later
  // comparison fail.
  static std::string node_text(const std::string& method, const Json& params) {
    const auto r = rt::block(vezav::call_rpc(method, params));
    return r ? std::string("(the node answered)") : r.error();
  }

  // The guards read from members above them, app for the folders and explorer for its certificate
  // file and address, so those must stay declared first.
  TempDir app;
  EnvGuard home{"HOME", (app / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.path().string()};
  ExplorerDouble explorer;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", explorer.ca_file().string()};
  EnvGuard url{"SABLEWICK_EXPLORER_URL", explorer.base_url()};
  // Points at a port where nothing listens, so the ElectrumX step fails unless a test sets up its
  // own server.
  EnvGuard no_electrum{"SABLEWICK_ELECTRUM_PORT", std::to_string(doubles::unused_port())};
};

TEST_F(NodeDownIntegration, the_local_electrum_server_answers_before_the_explorer) {
  ElectrumDouble electrum_server;
  // Overrides the fixture's dead port for this test only.
  EnvGuard port("SABLEWICK_ELECTRUM_PORT", std::to_string(electrum_server.port()));
  // The value is in units of 1e-8 RVN: 250,000,000 becomes the 2.5 expected below.
  const Json unspent = Json::array({{{"tx_hash", "aa"}, {"tx_pos", 0}, {"height", 5}, {"value", 250000000}}});
  electrum_server.on("blockchain.scripthash.listunspent", ElectrumReply::result(unspent));

  const auto got = look_up(valid_address());
  ASSERT_TRUE(got) << got.error();
  const Json want = {{"address", valid_address()},
                     {"rvn", 2.5},
                     {"utxo", unspent},
                     {"source", "127.0.0.1:" + std::to_string(electrum_server.port())},
                     {"trusted", true}};
  EXPECT_EQ(got->dump(), want.dump());
  // The explorer is up and reachable here, so an empty request list proves that it was not asked,
  // not merely that its answer was ignored.
  EXPECT_TRUE(explorer.requests().empty());
}

TEST_F(NodeDownIntegration, without_electrum_the_explorer_answers_untrusted) {
  // 50,000,000 units make the 0.5 RVN below.
  explorer.holds(valid_address(), 50000000,
                 Json::array({{{"txid", "cd"}, {"vout", 0}, {"value", "50000000"}}}));
  const auto got = look_up(valid_address());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["rvn"], 0.5);
  EXPECT_EQ((*got)["assets"], Json::object());
  // Set beside the empty `assets` object, so that a reader can tell "not known" from "holds none".
  EXPECT_EQ((*got)["assets_unknown"], true);
  EXPECT_EQ((*got)["trusted"], false);
  EXPECT_EQ((*got)["source"], "공개 조회처 (127.0.0.1)");
}

TEST_F(NodeDownIntegration, with_every_source_down_the_last_two_failures_are_joined) {
  EnvGuard no_ca("SABLEWICK_EXTRA_CA", std::nullopt);  // the explorer's TLS fails
  const auto got = look_up(valid_address());
  ASSERT_FALSE(got);
  // The ElectrumX failure comes first and the explorer's second, the order in which they were
  // tried. Only the start is compared, because the explorer's text may go on with details of the
  // TLS failure.
  const std::string head = std::string(electrum::kNoServer) + sep() + std::string(publicbook::kUnreachable);
  EXPECT_TRUE(got.error().starts_with(head)) << got.error();
}

TEST_F(NodeDownIntegration, a_character_outside_base58_fails_at_every_source) {
  // Base58 has no lower-case "l". Swapping it in as the second character keeps the length, so the
  // character alone is at fault. Both sources reject it themselves, and no request goes out.
  const auto got = look_up("Rl" + valid_address().substr(2));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), std::string(electrum::kBadCharacter) + sep() + std::string(publicbook::kBadAddress));
  EXPECT_TRUE(explorer.requests().empty());
}

TEST_F(NodeDownIntegration, a_send_the_node_cannot_take_goes_through_the_explorer) {
  explorer.sendtx(HttpReply::json({{"result", "f00d"}}));
  const auto got = send("0200beef");
  ASSERT_TRUE(got) << got.error();
  const Json want = {{"txid", "f00d"}, {"note", electrum::kPublicSentNote}, {"via_public", true}};
  EXPECT_EQ(got->dump(), want.dump());
  // The body is the bare transaction hex, without a JSON wrapper.
  EXPECT_EQ(explorer.requests().at(0).body, "0200beef");
  // Zero means that nothing is still registered as in progress once the send is over; the failure
  // tests check the same, as a leftover count would outlast the call.
  EXPECT_EQ(zibo_lifecycle::active(), 0u);
}

TEST_F(NodeDownIntegration, when_the_explorer_fails_too_both_reasons_are_shown) {
  // Taken with the same method and parameters that the send will use, so the first half of the
  // joined error can be compared word for word.
  const std::string node = node_text("sendrawtransaction", Json::array({"0200beef"}));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string second;  // the start of the text after the separator
  } cases[] = {
      {"refused",
       [&] {
         // The explorer's own reason is appended to the refusal text, so the user sees why the
         // transaction was turned down.
         explorer.sendtx(HttpReply::json({{"error", "bad-txns-inputs-spent"}}, 400));
       },
       std::string(publicbook::kRefused) + "bad-txns-inputs-spent"},
      {"no id", [&] { explorer.sendtx(HttpReply::json(Json::object())); }, std::string(publicbook::kNoTxid)},
  };
  // The second case is a reply that reports success but carries no transaction id; it must count
  // as a failure too.
  for (const auto& c : cases) {
    c.arrange();
    const auto got = send("0200beef");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), node + sep() + c.second) << c.name;
    EXPECT_EQ(zibo_lifecycle::active(), 0u) << c.name;
  }
}

TEST_F(NodeDownIntegration, a_client_that_cannot_be_built_is_joined_and_the_guard_released) {
  const std::string node = node_text("sendrawtransaction", Json::array({"00"}));
  // The certificate path names a file that does not exist, so the failure comes while the client
  // is being built, before any request. This early way out must release the guard as well.
  EnvGuard bad_ca("SABLEWICK_EXTRA_CA", (app / "missing.pem").string());
  const auto got = send("00");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(node + sep() + std::string(publicbook::kClientFailed))) << got.error();
  EXPECT_EQ(zibo_lifecycle::active(), 0u);
}

TEST_F(NodeDownIntegration, the_overview_answers_the_node_status_failure_unchanged) {
  // The expected text is whatever node_status fails with at this moment; the overview must hand it
  // on with nothing added before or after.
  const auto status = rt::block(vezav::node_status());
  ASSERT_FALSE(status);
  const auto got = rt::block(chain_info::chain_overview());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), status.error());
}

TEST_F(NodeDownIntegration, while_quitting_a_failed_send_is_not_offered_to_the_explorer) {
  zibo_lifecycle::set_quitting(true);
  // The explorer is ready to accept the transaction, so the empty request list at the end is owed
  // to the quitting flag and not to a failed connection.
  explorer.sendtx(HttpReply::json({{"result", "f00d"}}));
  const auto got = send("0200beef");
  ASSERT_FALSE(got);
  // The node call itself is refused with the same sentence before anything is sent.
  EXPECT_EQ(got.error(), std::string(zibo_lifecycle::kQuitting) + sep() + zibo_lifecycle::kQuitting);
  EXPECT_TRUE(explorer.requests().empty());
}

}  // namespace
