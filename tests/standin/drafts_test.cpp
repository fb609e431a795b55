// The stand-in's raw drafts with record outputs and asset transfers: what
// createrawtransaction writes, how the node decodes it, and what it refuses.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/standin.h"

namespace {

// GoogleTest builds a new fixture object for each test, so every test in this class starts with
// its own node.
class StandinDraftOutputsIntegration : public ::testing::Test {
 protected:
  standin::Node node_;
};

// Three entries become four outputs, because a transfer object yields one output per asset it
// names. The expected positions follow the order in which the entries are written.
TEST_F(StandinDraftOutputsIntegration, record_and_transfer_outputs_decode_as_the_node_writes_them) {
  const std::string to = node_.rpc("getnewaddress");
  const std::string other = node_.rpc("getnewaddress");
  const std::string draft =
      node_.rpc("createrawtransaction",
                Json::array({Json::array(),
                             {{to, "1.25000000"},
                              {"data", "deadbeef"},
                              {other, {{"transfer", {{"SW.M.CANDLE", "2.5"}, {"SW.M.WICK", 3}}}}}}}));
  const Json decoded = node_.rpc("decoderawtransaction", Json::array({draft}));
  const Json& vout = decoded["vout"];
  // The count is asserted before indexing, since reading past the end of a const array is
  // undefined.
  ASSERT_EQ(vout.size(), 4u) << decoded.dump();
  EXPECT_EQ(vout[0]["value"], 1.25);
  EXPECT_EQ(vout[0]["scriptPubKey"]["type"], "pubkeyhash");
  EXPECT_EQ(vout[1]["value"], 0.0);
  EXPECT_EQ(vout[1]["scriptPubKey"]["type"], "nulldata");
  // 6a is OP_RETURN and 04 the push length, followed by the four data bytes.
  EXPECT_EQ(vout[1]["scriptPubKey"]["hex"], "6a04deadbeef");
  EXPECT_EQ(vout[1]["scriptPubKey"]["asm"], "OP_RETURN deadbeef");
  EXPECT_FALSE(vout[1]["scriptPubKey"].contains("addresses"));
  // Both assets were written under one address, so both outputs have to name it.
  for (const auto& [i, name, qty] : {std::tuple{2, "SW.M.CANDLE", 2.5}, std::tuple{3, "SW.M.WICK", 3.0}}) {
    const Json& spk = vout[i]["scriptPubKey"];
    EXPECT_EQ(spk["type"], "transfer_asset") << i;
    EXPECT_EQ(spk["asset"]["name"], name) << i;
    EXPECT_EQ(spk["asset"]["amount"], qty) << i;
    EXPECT_EQ(spk["addresses"], Json::array({other})) << i;
  }

  // Two codes separate the faults: -8 for data or a structure that cannot be read, such as an
  // odd-length non-hex string or an unknown action, and -3 for an amount out of range. Zero is
  // refused, and 0.000000001 has nine decimals where the smallest unit is 0.00000001.
  for (const auto& [outputs, code] : std::vector<std::pair<Json, int>>{
           {{{"data", "xyz"}}, -8},
           {{{"data", std::string(162, 'a')}}, -8},  // 81 bytes
           {{{to, {{"give", {{"SW.M.CANDLE", 1}}}}}}, -8},
           {{{to, {{"transfer", {{"SW.M.CANDLE", 0}}}}}}, -3},
           {{{to, {{"transfer", {{"SW.M.CANDLE", "0.000000001"}}}}}}, -3},
       }) {
    const auto r =
        standin_calls::refusal(node_, "createrawtransaction", Json::array({Json::array(), outputs}));
    ASSERT_TRUE(r) << outputs.dump();
    EXPECT_EQ(r->code, code) << outputs.dump() << " " << r->message;
  }
}

}  // namespace
