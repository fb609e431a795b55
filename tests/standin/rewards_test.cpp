// The stand-in's reward calls: bookings, the snapshot frozen at the booked
// height, distributions paid in proportion to it (dry or real, once), their
// status, and the node's text in place of all of them without the asset index.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/standin.h"

namespace {

using standin::Node;

// Builds the positional parameter list for a call that takes one object, so {"blocks", 3} goes out
// as [{"blocks": 3}]. The array is spelled out because a bare brace list turns into an object or
// an array depending on what it holds.
Json one(Json object) {
  return Json::array({std::move(object)});
}

// The node's text for a switched-off asset index, as listaddressesbyasset gives it.
TEST(StandinRewardsWithoutIndex, every_reward_call_answers_the_same_text_as_listaddressesbyasset) {
  // No options are given here, unlike the fixture below, which switches the asset index on.
  Node node;
  node.rpc("standin_mine", one({{"blocks", 3}}));
  // The reference text is read from the node, and the reward calls are compared with it whole;
  // only its opening words are fixed here. It arrives as an ordinary string result, not as an
  // error.
  const Json text = node.rpc("listaddressesbyasset", {"SHOP"});
  ASSERT_TRUE(text.is_string());
  EXPECT_TRUE(text.get<std::string>().starts_with("_This rpc call is not functional")) << text;
  // This chain has no SHOP and no booking, so the text has to come before the node looks at the
  // arguments. The last argument of distributereward is the dry-run flag.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"requestsnapshot", Json::array({"SHOP", 10})},
      {"listsnapshotrequests", Json::array()},
      {"cancelsnapshotrequest", Json::array({"SHOP", 10})},
      {"getsnapshot", Json::array({"SHOP", 10})},
      {"distributereward", Json::array({"SHOP", 10, "RVN", 1, "", nullptr, true})},
      {"getdistributestatus", Json::array({"SHOP", 10, "RVN", 1, ""})},
  };
  for (const auto& [method, params] : calls)
    EXPECT_EQ(node.rpc(method, params), text) << method;
}

// Each test gets its own node with a snapshot booked one block above the tip. SetUp does not mine
// that block: a test that needs the snapshot mines it first.
class StandinRewards : public ::testing::Test {
 protected:
  StandinRewards() : node(Node::Options{.assetindex = true}) {}

  // SHOP (units 2) held 60 / 30 / 10 by three of the wallet's addresses, and
  // 100 COUP to pay with; a snapshot booked at the next block and taken.
  void SetUp() override {
    node.rpc("standin_mine", one({{"blocks", 5}}));
    // The 60 SHOP set here sit on an address the tests never learn; only the two paid below are
    // kept in holders.
    node.rpc("standin_set",
             one({{"balance", 1000},
                  {"assets", {{"SHOP", {{"amount", 60}, {"units", 2}}}, {"COUP", {{"amount", 100}}}}}}));
    for (int i = 0; i < 2; ++i)
      holders.push_back(node.rpc("getnewaddress").get<std::string>());
    node.rpc("standin_pay",
             one({{"address", holders[0]}, {"asset", "SHOP"}, {"amount", 30}, {"confirmations", 1}}));
    node.rpc("standin_pay",
             one({{"address", holders[1]}, {"asset", "SHOP"}, {"amount", 10}, {"confirmations", 1}}));
    // Read after the payments, so that blocks they add are counted. Tip plus one is the lowest
    // height that can be booked, since the tip itself is refused as past.
    at = node.rpc("getblockcount").get<std::int64_t>() + 1;
    EXPECT_EQ(node.rpc("requestsnapshot", Json::array({"SHOP", at})), (Json{{"request_status", "Added"}}));
  }

  // Keyed by address so that two readings compare equal whatever order the node lists the owners
  // in. The call throws while the snapshot has not been taken.
  std::map<std::string, double> owners() {
    std::map<std::string, double> out;
    const Json snapshot = node.rpc("getsnapshot", Json::array({"SHOP", at}));
    for (const auto& o : snapshot["owners"])
      out[o["address"]] = o["amount_owned"].get<double>();
    return out;
  }

  Node node;
  std::vector<std::string> holders;
  // The booked height, set by SetUp; with the asset name it identifies the snapshot in the calls.
  std::int64_t at = 0;
};

TEST_F(StandinRewards, books_lists_by_name_and_cancels) {
  // The second booking, next to the SHOP one from SetUp, gives the name filter something to leave
  // out.
  node.rpc("requestsnapshot", Json::array({"COUP", at + 3}));
  EXPECT_EQ(node.rpc("listsnapshotrequests").size(), 2u);
  const Json shop_only = Json::array({{{"asset_name", "SHOP"}, {"block_height", at}}});
  // The filter is accepted as a list of names and, in the next check, as a bare name; both must
  // give the same answer.
  EXPECT_EQ(node.rpc("listsnapshotrequests", Json::array({Json::array({"SHOP"})})), shop_only);
  EXPECT_EQ(node.rpc("listsnapshotrequests", Json::array({"SHOP"})), shop_only);
  EXPECT_EQ(node.rpc("cancelsnapshotrequest", Json::array({"COUP", at + 3})),
            (Json{{"request_status", "Removed"}}));
  EXPECT_EQ(node.rpc("listsnapshotrequests"), shop_only);
  // Cancelling the same booking again is an error, not a silent success.
  EXPECT_THROW(node.rpc("cancelsnapshotrequest", Json::array({"COUP", at + 3})), std::runtime_error);
  // The past, and a name the chain does not have, cannot be booked.
  EXPECT_THROW(node.rpc("requestsnapshot", Json::array({"SHOP", at - 1})), std::runtime_error);
  // The height lies ahead of the tip, so only the name can be the reason for the refusal.
  EXPECT_THROW(node.rpc("requestsnapshot", Json::array({"NOPE", at + 5})), std::runtime_error);
}

TEST_F(StandinRewards, the_snapshot_holds_what_was_held_at_the_booked_block_and_survives_a_restart) {
  EXPECT_THROW(node.rpc("getsnapshot", Json::array({"SHOP", at})), std::runtime_error) << "not reached yet";
  node.rpc("standin_mine", one({{"blocks", 1}}));
  const auto taken = owners();
  // Moves after the block change nothing.
  node.rpc("standin_pay",
           one({{"address", holders[1]}, {"asset", "SHOP"}, {"amount", 500}, {"confirmations", 0}}));
  // These blocks bring the 500 SHOP into the chain. A snapshot worked out from present holdings
  // would now show 510 for that holder instead of 10.
  node.rpc("standin_mine", one({{"blocks", 2}}));
  EXPECT_EQ(owners(), taken);
  // The two known holders and the address with the first 60.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken.at(holders[0]), 30.0);
  EXPECT_EQ(taken.at(holders[1]), 10.0);
  node.restart();
  EXPECT_EQ(owners(), taken);
}

TEST_F(StandinRewards, pays_each_holder_in_proportion_leaving_out_the_skipped_once) {
  node.rpc("standin_mine", one({{"blocks", 1}}));
  // 90 held outside the skipped address: shares of 4 RVN by 60 and 30, cut to whole satoshis.
  const Json params = Json::array({"SHOP", at, "RVN", 4, holders[1] + ",RSKIPPEDNOTHING", nullptr, true});
  // A dry run lists the payments without making them. The skip list also names an entry that holds
  // no SHOP, which must not upset the call.
  const Json dry = node.rpc("distributereward", params);
  ASSERT_EQ(dry["payments"].size(), 2u) << dry.dump();
  std::map<std::string, double> paid;
  for (const auto& p : dry["payments"])
    paid[p["address"]] = p["amount"].get<double>();
  // Two payments and two distinct addresses: nobody is listed twice.
  EXPECT_EQ(paid.size(), 2u);
  EXPECT_FALSE(paid.contains(holders[1]));
  // 4 * 30 / 90 is 1.333..., cut to 1.33333333, which is within one satoshi. Had the skipped 10
  // stayed in the divisor, the share would be 1.2.
  EXPECT_NEAR(paid.at(holders[0]), 4.0 * 30 / 90, 1e-8);
  EXPECT_EQ(node.rpc("standin_sends", one({{"address", holders[0]}})), 0) << "a dry run sends nothing";

  Json real = params;
  // Index 6 is the dry-run flag; all else stays equal, so the real run pays what the dry run
  // listed.
  real[6] = false;
  const Json sent = node.rpc("distributereward", real);
  ASSERT_EQ(sent["batch_results"].size(), 1u) << sent.dump();
  EXPECT_EQ(sent["batch_results"][0]["actual_count"], 2);
  EXPECT_GE(node.rpc("standin_sends", one({{"address", holders[0]}})).get<int>(), 1);
  // The dry run did not use up the distribution, but the real one did.
  EXPECT_THROW(node.rpc("distributereward", real), std::runtime_error) << "paid once";
  // Status is looked up with the same asset, height, paid asset, amount and skip list. With 5 in
  // place of 4, as below, it is another distribution and is not found.
  const Json status = node.rpc("getdistributestatus", Json::array({"SHOP", at, "RVN", 4, params[4]}));
  EXPECT_EQ(status["status"], "Complete");
  EXPECT_EQ(status["transaction_ids"][0], sent["batch_results"][0]["transaction_id"]);
  EXPECT_EQ(node.rpc("getdistributestatus", Json::array({"SHOP", at, "RVN", 5, params[4]}))["status"],
            "Not Found");
}

TEST_F(StandinRewards, an_asset_payout_is_cut_to_the_paid_assets_units) {
  node.rpc("standin_mine", one({{"blocks", 1}}));
  // COUP has units 0: 10 COUP over 60/30/10 is 6, 3 and 1 whole units.
  const Json dry = node.rpc("distributereward", Json::array({"SHOP", at, "COUP", 10, "", nullptr, true}));
  std::vector<double> amounts;
  for (const auto& p : dry["payments"])
    amounts.push_back(p["amount"].get<double>());
  // Sorted because the order of the payments is not part of what is tested.
  std::sort(amounts.begin(), amounts.end());
  EXPECT_EQ(amounts, (std::vector<double>{1, 3, 6}));
  // 7 COUP over 60/30/10 would be 4.2, 2.1 and 0.7, which cut down to 4, 2 and 0. The total may
  // therefore fall short of 7 but never exceed it.
  const Json uneven = node.rpc("distributereward", Json::array({"SHOP", at, "COUP", 7, "", nullptr, true}));
  double total = 0;
  for (const auto& p : uneven["payments"]) {
    const double a = p["amount"].get<double>();
    // The cast to long drops any fraction, so equality means there was none.
    EXPECT_EQ(a, static_cast<double>(static_cast<long>(a))) << "whole units only";
    total += a;
  }
  EXPECT_LE(total, 7.0);
}

TEST_F(StandinRewards, a_locked_wallet_pays_nothing_and_commit_then_drop_pays_and_keeps_it) {
  node.rpc("standin_mine", one({{"blocks", 1}}));
  const Json real = Json::array({"SHOP", at, "RVN", 2, "", nullptr, false});
  node.rpc("standin_set", one({{"encrypted", true}, {"passphrase", "pw"}}));
  // The wallet is locked once encrypted. This refused attempt must not count as the one payment,
  // or the later try could not complete.
  EXPECT_THROW(node.rpc("distributereward", real), std::runtime_error);
  node.rpc("walletpassphrase", Json::array({"pw", 60}));
  // The node carries out the payout and then drops the connection, so the caller sees a failure
  // although the money has gone.
  node.rpc("standin_fault", one({{"method", "distributereward"}, {"mode", "commit_then_drop"}}));
  EXPECT_THROW(node.rpc("distributereward", real), std::runtime_error) << "the answer is dropped";
  // After the restart the status can only come from what the node had stored, which is how a
  // caller learns that the lost answer was a success.
  node.restart();
  EXPECT_EQ(node.rpc("getdistributestatus", Json::array({"SHOP", at, "RVN", 2, ""}))["status"], "Complete");
}

}  // namespace
