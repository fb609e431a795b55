// The stand-in answers asset questions as the node does: a name the chain lacks
// is a null result, the asset index answers only when switched on, issues and
// reissues send the ownership token they spend to the change address, the
// wallet's lists type each asset row by what its output does, and the chain's
// own names cannot be issued.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/standin.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// Gives each test a node of its own with a short chain and 3000 RVN in the wallet. GoogleTest
// builds a new fixture for every test, so a name issued in one is free again in the next, and
// balances start equal.
class StandinAssetsIntegration : public ::testing::Test {
 protected:
  // Takes the node's options so that a derived fixture can start the same setup with a different
  // switch.
  explicit StandinAssetsIntegration(Node::Options options = {}) : node(options) {}
  void SetUp() override {
    node.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node.rpc("getnewaddress", {"till"});
    node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  }
  // The address holding the wallet's one coin of `asset`, read from the chain.
  std::string holder(const std::string& asset) {
    // The verbose form lists the coins as outpoints, and gettxout then tells which address the
    // coin sits at. The early return matters: indexing a const Json by an absent key is undefined,
    // and EXPECT does not stop the function.
    const Json listed = node.rpc("listmyassets", Json::array({asset, true}));
    EXPECT_TRUE(listed.contains(asset)) << asset << " is not in the wallet";
    if (!listed.contains(asset)) return "";
    const Json outpoints = listed[asset]["outpoints"];
    EXPECT_EQ(outpoints.size(), 1u) << asset;
    const Json out = node.rpc("gettxout", Json::array({outpoints[0]["txid"], outpoints[0]["vout"]}));
    return out["scriptPubKey"]["addresses"][0];
  }
  // Wallet paths use branch 1 under the account for change and branch 0 for addresses handed out,
  // so "'/1/" marks a change address. An address without a key path gives an empty string and so
  // false.
  bool change_address(const std::string& address) {
    const Json v = node.rpc("validateaddress", {address});
    const std::string path = v.value("hdkeypath", "");
    return v["ismine"] == true && path.find("'/1/") != std::string::npos;
  }
  Node node;
};

TEST_F(StandinAssetsIntegration, getassetdata_answers_null_for_a_name_the_chain_lacks) {
  node.rpc("issue", Json::array({"SHOP", 10}));
  EXPECT_TRUE(node.rpc("getassetdata", {"SHOP"}).is_null()) << "the issue still waits in the mempool";
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(node.rpc("getassetdata", {"SHOP"})["name"], "SHOP");
  // Names are matched in full and by letter case: "shop" is not SHOP, and a sub asset is not found
  // through its parent.
  for (const std::string name : {"NOPE", "shop", "SHOP/NONE", ""}) {
    // A refusal would throw here: the node says "no such asset" with a null result.
    EXPECT_TRUE(node.rpc("getassetdata", {name}).is_null()) << name;
  }
}

TEST_F(StandinAssetsIntegration, the_asset_index_switched_off_answers_the_nodes_text_as_its_result) {
  node.rpc("issue", Json::array({"SHOP", 10}));
  for (const Json& params : {Json::array({"SHOP"}), Json::array({"SHOP", true})}) {
    // The text arrives as an ordinary result, not as an error, so a caller that checks only for
    // errors would take it for the list of holders.
    const Json answer = node.rpc("listaddressesbyasset", params);
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    EXPECT_TRUE(answer.get<std::string>().starts_with("_This rpc call is not functional")) << answer;
  }
}

// The same chain and wallet with the asset index switched on, which the base fixture's default
// options leave off.
class StandinAssetIndexIntegration : public StandinAssetsIntegration {
 protected:
  StandinAssetIndexIntegration() : StandinAssetsIntegration(Node::Options{.assetindex = true}) {}
};

TEST_F(StandinAssetIndexIntegration, lists_the_holders_or_only_their_number) {
  // A second node with a wallet of its own, so its address is foreign to the first and the
  // transfer really leaves that wallet.
  Node other;
  const std::string outside = other.rpc("getnewaddress");
  node.rpc("issue", Json::array({"SHOP", 10}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  // 4 of the 10 go out and the rest stays in the wallet, which makes the two holders counted
  // below.
  node.rpc("transfer", Json::array({"SHOP", 4, outside}));
  node.rpc("standin_mine", {{{"blocks", 1}}});

  const Json holders = node.rpc("listaddressesbyasset", {"SHOP"});
  ASSERT_TRUE(holders.is_object()) << holders.dump();
  EXPECT_EQ(holders.size(), 2u) << holders.dump();
  EXPECT_EQ(holders[outside], 4.0);
  EXPECT_EQ(node.rpc("listaddressesbyasset", Json::array({"SHOP", true})), 2);
  // The ownership token is an asset of its own with one holder. A name the chain lacks counts 0
  // holders and is not refused.
  EXPECT_EQ(node.rpc("listaddressesbyasset", Json::array({"SHOP!", true})), 1);
  EXPECT_EQ(node.rpc("listaddressesbyasset", Json::array({"NOPE", true})), 0);
}

// Each call spends an ownership token; the node's wallet sends it back with the
// RVN change: to the change address given, else to a new change address.
TEST_F(StandinAssetsIntegration, issue_and_reissue_send_the_spent_token_to_the_change_address) {
  node.rpc("issue", Json::array({"SHOP", 100}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  struct Case {
    std::string what;
    std::string method;
    std::string name;   // what is issued or reissued
    std::string token;  // the token the call spends
    bool change_given;
  };
  // The rows run in order on one chain: SHOP/BREAD#A1 spends the token SHOP/BREAD!, which exists
  // only after the third row has issued SHOP/BREAD.
  const std::vector<Case> cases{
      {"reissue, change given", "reissue", "SHOP", "SHOP!", true},
      {"reissue, no change", "reissue", "SHOP", "SHOP!", false},
      {"sub asset, change given", "issue", "SHOP/BREAD", "SHOP!", true},
      {"sub asset, no change", "issue", "SHOP/CAKE", "SHOP!", false},
      {"unique asset, change given", "issue", "SHOP#7", "SHOP!", true},
      {"unique under a sub asset, no change", "issue", "SHOP/BREAD#A1", "SHOP/BREAD!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read before the call, since the call spends this coin and the token then sits in a new one.
    const std::string before = holder(c.token);
    const std::string to = node.rpc("getnewaddress");
    const std::string change = c.change_given ? node.rpc("getnewaddress").get<std::string>() : "";
    Json params;
    // The calls take different arguments after the change address. For a reissue, -1 keeps the
    // units as they are and the empty text sets no new IPFS hash; a unique asset is a single
    // indivisible piece that cannot be reissued.
    if (c.method == "reissue") {
      params = Json::array({c.name, 5, to, change, true, -1, ""});
    } else if (c.name.find('#') != std::string::npos) {
      params = Json::array({c.name, 1, to, change, 0, false});
    } else {
      params = Json::array({c.name, 50, to, change});
    }
    const Json answer = node.rpc(c.method, params);
    ASSERT_TRUE(answer.is_array());
    // The block confirms the token's new coin before it is looked up here and spent by a later
    // row.
    node.rpc("standin_mine", {{{"blocks", 1}}});

    const std::string after = holder(c.token);
    if (c.change_given) {
      EXPECT_EQ(after, change);
    } else {
      // With no change address given, three things must hold: the token has moved, it did not go
      // to the receiver of the asset, and it is on the wallet's change branch.
      EXPECT_NE(after, before);
      EXPECT_NE(after, to);
      EXPECT_TRUE(change_address(after)) << after;
    }
    // Unique assets are left out because they get no ownership token.
    if (c.method == "issue" && c.name.find('#') == std::string::npos) {
      EXPECT_EQ(holder(c.name + "!"), to) << "the new asset's own token goes with the asset";
    }
  }
  EXPECT_FALSE(node.rpc("listmyassets", {"SHOP#7!"}).contains("SHOP#7!")) << "a unique asset has no token";
  // 100 issued and two reissues of 5 give 110; the sub and unique assets do not add to the
  // parent's amount.
  EXPECT_EQ(node.rpc("getassetdata", {"SHOP"})["amount"], 110.0);
}

TEST_F(StandinAssetsIntegration, a_sub_asset_needs_the_parent_token_and_burns_100) {
  const auto missing = refusal(node, "issue", Json::array({"SHOP/BREAD", 5}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, -32600);
  EXPECT_EQ(missing->message, "Wallet doesn't have asset: SHOP!");

  node.rpc("issue", Json::array({"SHOP", 100}));
  const double before = node.rpc("getbalance");
  const Json answer = node.rpc("issue", Json::array({"SHOP/BREAD", 5}));
  // The node reports the fee of a send as a negative number, so adding it to the expected balance
  // takes it off.
  const double fee = node.rpc("gettransaction", {answer[0]})["fee"];
  EXPECT_NEAR(node.rpc("getbalance").get<double>(), before - 100 + fee, 1e-8);
}

// The rows "asset_type" as the node's wallet writes them: "new_asset" for what an
// issue makes (the ownership token included), "reissue_asset" for what a
// reissue adds, "transfer_asset" for a move.
TEST_F(StandinAssetsIntegration, listsinceblock_types_asset_rows_by_what_the_output_does) {
  Node other;
  const std::string outside = other.rpc("getnewaddress");
  node.rpc("issue", Json::array({"SHOP", 100}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("reissue", Json::array({"SHOP", 5, node.rpc("getnewaddress"), ""}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("transfer", Json::array({"SHOP", 3, outside}));

  const Json listed = node.rpc("listsinceblock");
  // A set, because one pair can occur in several rows, for instance when a transfer also returns
  // asset change. The reissue spends SHOP! and sends it back, yet no transfer row for SHOP! is
  // expected.
  std::set<std::pair<std::string, std::string>> rows;
  for (const auto& row : listed["asset_transactions"])
    rows.emplace(row["asset_name"], row["asset_type"]);
  const std::set<std::pair<std::string, std::string>> wanted{
      {"SHOP", "new_asset"},
      {"SHOP!", "new_asset"},
      {"SHOP", "reissue_asset"},
      {"SHOP", "transfer_asset"},
  };
  EXPECT_EQ(rows, wanted);

  // The first asset row belongs to the issue, the oldest of the three transactions, so each of its
  // details must be typed as new.
  const std::string issued = listed["asset_transactions"][0]["txid"];
  const Json details = node.rpc("gettransaction", {issued})["asset_details"];
  ASSERT_FALSE(details.empty());
  for (const auto& detail : details)
    EXPECT_EQ(detail["asset_type"], "new_asset") << detail.dump();
}

TEST_F(StandinAssetsIntegration, the_chains_own_names_cannot_be_issued) {
  for (const std::string name : {"RVN", "DIRAD", "RAVENCOIN"}) {
    const auto refused = refusal(node, "issue", Json::array({name, 1}));
    ASSERT_TRUE(refused) << name;
    EXPECT_EQ(refused->code, -8) << name;
    EXPECT_EQ(refused->message, "Invalid asset name: " + name);
  }
  // Only the whole root name is the chain's: longer names that contain one are free.
  for (const std::string name : {"DIRADS", "RVN.SHOP", "MY_RAVENCOIN"})
    EXPECT_TRUE(node.rpc("issue", Json::array({name, 1})).is_array()) << name;
}

}  // namespace

namespace {

// The chain's registry lists an issued asset without a block while its issue
// waits, and with the block that took it afterwards; getblock names that block.
TEST_F(StandinAssetsIntegration, listassets_gives_an_asset_its_block_once_the_issue_is_mined) {
  node.rpc("issue", Json::array({"SW.S.CAFE", 10, "", "", 0, true, true, "QmCafe"}));
  // Here the waiting issue is already listed, while getassetdata answers null at the same stage.
  // Code that looks for a mined asset must therefore check for the block fields and not for the
  // name alone.
  Json listed = node.rpc("listassets", Json::array({"SW.S.*", true}));
  ASSERT_TRUE(listed.contains("SW.S.CAFE")) << listed.dump();
  EXPECT_FALSE(listed["SW.S.CAFE"].contains("block_height")) << listed.dump();
  EXPECT_FALSE(listed["SW.S.CAFE"].contains("blockhash")) << listed.dump();

  // Two blocks, so that the issue's block is not the tip: it was taken by the first of them, at
  // getblockcount - 1. An answer that simply named the newest block would fail.
  node.rpc("standin_mine", {{{"blocks", 2}}});
  const std::int64_t mined = node.rpc("getblockcount").get<std::int64_t>() - 1;
  const std::string hash = node.rpc("getblockhash", {mined});
  listed = node.rpc("listassets", Json::array({"SW.S.CAFE", true, 1, 0}));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const Json& cafe = listed["SW.S.CAFE"];
  EXPECT_EQ(cafe["name"], "SW.S.CAFE");
  EXPECT_EQ(cafe["amount"], 10.0);
  EXPECT_EQ(cafe["units"], 0);
  // The flags come back as the number 1, though the issue was called with true.
  EXPECT_EQ(cafe["reissuable"], 1);
  EXPECT_EQ(cafe["has_ipfs"], 1);
  EXPECT_EQ(cafe["ipfs_hash"], "QmCafe");
  EXPECT_EQ(cafe["block_height"], mined);
  EXPECT_EQ(cafe["blockhash"], hash);

  const Json block = node.rpc("getblock", {hash, 1});
  EXPECT_EQ(block["height"], mined);
  EXPECT_EQ(block["time"], node.rpc("getblockheader", {hash})["time"]);
  bool has_issue = false;
  // Looks for the issue among the block's transactions by its asset details, and stops asking the
  // node once one is found.
  for (const auto& t : block["tx"])
    has_issue = has_issue || node.rpc("gettransaction", {t}).contains("asset_details");
  EXPECT_TRUE(has_issue) << block.dump();
}

TEST_F(StandinAssetsIntegration, listassets_without_details_names_the_page_of_matches) {
  // No block is mined here, so the names come from issues still waiting. Four issues at 500 RVN
  // use 2000 of the 3000 in the wallet.
  for (const char* name : {"SW.S.A", "SW.S.B", "SW.S.C", "OTHER"})
    node.rpc("issue", Json::array({name, 1}));
  // The third argument is the page size and the fourth the number of matches to skip: 2 and 1 pass
  // over SW.S.A and give B and C. A size of 0 is a valid, empty page, but a negative one is
  // refused.
  const struct {
    Json params;
    Json want;
  } cases[] = {
      {Json::array({"SW.S.*"}), Json::array({"SW.S.A", "SW.S.B", "SW.S.C"})},
      {Json::array({"SW.S.*", false, 2, 1}), Json::array({"SW.S.B", "SW.S.C"})},
      {Json::array({"SW.S.*", false, 0, 0}), Json::array()},
      {Json::array({"OTHER"}), Json::array({"OTHER"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(node.rpc("listassets", c.params), c.want);
  }
  EXPECT_TRUE(refusal(node, "listassets", Json::array({"*", false, -1})));
}

}  // namespace

namespace {

// What one asset-making call burns (its fee aside), read from the wallet's balance.
double burned(Node& node, const std::string& method, const Json& params) {
  // The balance falls by burn and fee together, and the node reports the fee as negative. If 3000
  // drops to 2899.99 with a fee of -0.01, then 3000 - 2899.99 - 0.01 = 100 was burned.
  const double before = node.rpc("getbalance");
  const Json answer = node.rpc(method, params);
  const double fee = node.rpc("gettransaction", {answer[0]})["fee"];
  return before - node.rpc("getbalance").get<double>() + fee;
}

TEST_F(StandinAssetsIntegration, issueunique_makes_every_tag_in_one_send_and_keeps_the_root_token_put) {
  const auto missing = refusal(node, "issueunique", Json::array({"SHOP", {"A"}}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message, "Wallet doesn't have asset: SHOP!");
  node.rpc("issue", Json::array({"SHOP", 100}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  // Passed below as the change address, so the spent token must come back to the address it left.
  const std::string keeper = holder("SHOP!");
  // Two tags at 5 RVN each, in a single transaction.
  EXPECT_NEAR(burned(node, "issueunique", Json::array({"SHOP", {"A", "b-2"}, nullptr, "", keeper})), 10,
              1e-8);
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(holder("SHOP!"), keeper);
  EXPECT_EQ(node.rpc("getassetdata", {"SHOP#A"})["amount"], 1);
  EXPECT_EQ(node.rpc("getassetdata", {"SHOP#b-2"})["units"], 0);
  // C is still free and would be accepted once; it is naming it twice in one call that is refused.
  for (const Json& tags :
       {Json::array({"A"}), Json::array({"a b"}), Json::array({"C", "C"}), Json::array()}) {
    const auto r = refusal(node, "issueunique", Json::array({"SHOP", tags}));
    EXPECT_TRUE(r) << tags.dump() << ": taken, badly formed, doubled or none";
  }
}

TEST_F(StandinAssetsIntegration, qualifiers_burn_1000_and_a_sub_qualifier_100_spending_its_parent) {
  EXPECT_NEAR(burned(node, "issuequalifierasset", Json::array({"#KYC", 1})), 1000, 1e-8);
  const auto orphan = refusal(node, "issuequalifierasset", Json::array({"#NONE/#ADULT", 1}));
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->message, "Wallet doesn't have asset: #NONE");
  node.rpc("standin_mine", {{{"blocks", 1}}});
  // The parent qualifier is itself the coin that a sub-qualifier spends, there being no separate
  // token, so it too has to be sent back.
  const std::string keeper = holder("#KYC");
  EXPECT_NEAR(burned(node, "issuequalifierasset", Json::array({"#KYC/#ADULT", 2, "", keeper})), 100, 1e-8);
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(holder("#KYC"), keeper);
  EXPECT_FALSE(node.rpc("listmyassets", {"#KYC!"}).contains("#KYC!")) << "a qualifier has no token";
  // Eleven is over the quantity allowed for a qualifier, and KYC2 lacks the leading #. The wallet
  // still has about 1900 RVN, so neither refusal is for want of money.
  EXPECT_TRUE(refusal(node, "issuequalifierasset", Json::array({"#MANY", 11})));
  EXPECT_TRUE(refusal(node, "issuequalifierasset", Json::array({"KYC2", 1})));
}

TEST_F(StandinAssetsIntegration,
       a_restricted_asset_needs_the_root_token_a_known_verifier_and_a_receiver_meeting_it) {
  const std::string to = node.rpc("getnewaddress");
  // The issues below burn 500, 1000 and 1500 RVN, which is the whole 3000 of the setup before any
  // fee.
  node.rpc("standin_pay", {{{"address", to}, {"amount", 2000}, {"confirmations", 1}}});
  node.rpc("issue", Json::array({"SHARE", 100}));
  node.rpc("issuequalifierasset", Json::array({"#KYC", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const std::string keeper = holder("SHARE!");
  // Each refusal has one cause. #NOPE was never issued; KYC exists, but the receiver does not
  // carry the tag; and "true" accepts any receiver, which leaves the absent token OTHER! as the
  // only reason.
  const auto unknown = refusal(node, "issuerestrictedasset", Json::array({"$SHARE", 10, "#NOPE", to}));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->message.starts_with("Invalid verifier string")) << unknown->message;
  const auto unmet = refusal(node, "issuerestrictedasset", Json::array({"$SHARE", 10, "KYC", to}));
  ASSERT_TRUE(unmet);
  EXPECT_TRUE(unmet->message.starts_with("To address does not meet")) << unmet->message;
  const auto no_root = refusal(node, "issuerestrictedasset", Json::array({"$OTHER", 10, "true", to}));
  ASSERT_TRUE(no_root);
  EXPECT_EQ(no_root->message, "Wallet doesn't have asset: OTHER!");
  // "!KYC" is met by an address without the tag, so the receiver refused a moment ago is accepted
  // here.
  EXPECT_NEAR(burned(node, "issuerestrictedasset", Json::array({"$SHARE", 10, "!KYC & true", to, keeper})),
              1500, 1e-8);
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(holder("SHARE!"), keeper);
  EXPECT_EQ(holder("$SHARE"), to);
  // What the record of open issues looks for once a restricted issue is open.
  const Json listed = node.rpc("listsinceblock");
  std::set<std::string> types;
  for (const auto& row : listed["asset_transactions"])
    if (row["asset_name"] == "$SHARE") types.insert(row["asset_type"].get<std::string>());
  EXPECT_EQ(types, std::set<std::string>{"new_asset"});
}

// What a restriction change paid besides its fee; the node answers its id as a text.
double burned_by_text(Node& node, const std::string& method, const Json& params) {
  // The same sum as in burned(), but the answer is the id itself and not an array, so it is
  // wrapped to form the parameter list.
  const double before = node.rpc("getbalance");
  const Json answer = node.rpc(method, params);
  EXPECT_TRUE(answer.is_string()) << answer.dump();
  const double fee = node.rpc("gettransaction", Json::array({answer}))["fee"];
  return before - node.rpc("getbalance").get<double>() + fee;
}

TEST_F(StandinAssetsIntegration, a_tag_burns_a_tenth_keeps_the_qualifier_put_and_meets_a_verifier) {
  const std::string to = node.rpc("getnewaddress");
  node.rpc("standin_pay", {{{"address", to}, {"amount", 2000}, {"confirmations", 1}}});
  node.rpc("issue", Json::array({"SHARE", 100}));
  node.rpc("issuequalifierasset", Json::array({"#KYC", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const std::string keeper = holder("#KYC");
  // The tagging wallet must hold the qualifier, and #VIP was never issued.
  const auto lacking = refusal(node, "addtagtoaddress", Json::array({"#VIP", to}));
  ASSERT_TRUE(lacking);
  EXPECT_EQ(lacking->message, "Wallet doesn't have asset: #VIP");
  EXPECT_TRUE(refusal(node, "addtagtoaddress", Json::array({"KYC", to}))) << "a tag is a qualifier";
  EXPECT_TRUE(refusal(node, "removetagfromaddress", Json::array({"#KYC", to}))) << "not tagged yet";
  EXPECT_TRUE(refusal(node, "issuerestrictedasset", Json::array({"$SHARE", 10, "KYC", to})));

  EXPECT_NEAR(burned_by_text(node, "addtagtoaddress", Json::array({"#KYC", to, keeper})), 0.1, 1e-8);
  // No block has been mined since the tag was set: a tag still waiting in the mempool already
  // counts.
  EXPECT_TRUE(refusal(node, "addtagtoaddress", Json::array({"#KYC", to}))) << "tagged already";
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(holder("#KYC"), keeper);
  EXPECT_EQ(node.rpc("listtagsforaddress", {to}), Json::array({"#KYC"}));
  EXPECT_EQ(node.rpc("listaddressesfortag", {"#KYC"}), Json::array({to}));
  // The same call was refused above; the tag set in between is what makes the receiver meet the
  // verifier.
  node.rpc("issuerestrictedasset", Json::array({"$SHARE", 10, "KYC", to}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(holder("$SHARE"), to);

  node.restart();
  EXPECT_EQ(node.rpc("listtagsforaddress", {to}), Json::array({"#KYC"})) << "kept across a restart";
  // Taking a tag away costs the same 0.1 RVN as setting it.
  EXPECT_NEAR(burned_by_text(node, "removetagfromaddress", Json::array({"#KYC", to})), 0.1, 1e-8);
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(node.rpc("listtagsforaddress", {to}), Json::array());
  EXPECT_EQ(node.rpc("listaddressesfortag", {"#KYC"}), Json::array());
}

TEST_F(StandinAssetsIntegration, a_freeze_spends_the_owner_token_back_and_counts_while_its_send_stands) {
  const std::string to = node.rpc("getnewaddress");
  node.rpc("issue", Json::array({"SHARE", 100}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("issuerestrictedasset", Json::array({"$SHARE", 10, "true", to}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const std::string keeper = holder("SHARE!");
  EXPECT_TRUE(refusal(node, "freezeaddress", Json::array({"SHARE", to}))) << "only a restricted asset";
  EXPECT_TRUE(refusal(node, "freezeaddress", Json::array({"$NONE", to})));
  EXPECT_TRUE(refusal(node, "unfreezeaddress", Json::array({"$SHARE", to}))) << "not frozen";
  EXPECT_EQ(node.rpc("checkaddressrestriction", {to, "$SHARE"}), false);

  // A freeze burns nothing, so the balance may fall by the fee alone.
  const double before = node.rpc("getbalance");
  EXPECT_TRUE(node.rpc("freezeaddress", Json::array({"$SHARE", to, keeper})).is_string());
  EXPECT_LT(before - node.rpc("getbalance").get<double>(), 0.01) << "a fee, no burn";
  // Asked before a block is mined: the freeze takes effect as soon as its send is in the mempool,
  // and so does the unfreeze further down.
  EXPECT_EQ(node.rpc("checkaddressrestriction", {to, "$SHARE"}), true);
  EXPECT_EQ(node.rpc("listaddressrestrictions", {to}), Json::array({"$SHARE"}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(holder("SHARE!"), keeper);
  node.rpc("unfreezeaddress", Json::array({"$SHARE", to}));
  EXPECT_EQ(node.rpc("checkaddressrestriction", {to, "$SHARE"}), false);
  node.rpc("standin_mine", {{{"blocks", 1}}});

  // A send that fell out of the mempool changed nothing.
  const std::string whole = node.rpc("freezerestrictedasset", Json::array({"$SHARE"}));
  // Dropping takes the send out of the mempool, and abandoning it lets the wallet spend its inputs
  // again. Without the second step the token SHARE! would stay tied up and the next freeze would
  // have nothing to spend.
  node.rpc("standin_drop", {{{"txid", whole}}});
  node.rpc("abandontransaction", {whole});
  EXPECT_TRUE(refusal(node, "unfreezerestrictedasset", Json::array({"$SHARE"}))) << "not frozen any more";
  // Succeeds, which shows that the abandoned freeze left neither the asset frozen nor the token
  // spent.
  node.rpc("freezerestrictedasset", Json::array({"$SHARE", keeper}));
  EXPECT_TRUE(refusal(node, "freezerestrictedasset", Json::array({"$SHARE"}))) << "frozen already";
  // A freeze of the whole asset is kept apart from freezes of single addresses, so this call
  // answers false although the asset is frozen.
  EXPECT_EQ(node.rpc("checkaddressrestriction", {to, "$SHARE"}), false) << "the check is of the address";
}

}  // namespace
