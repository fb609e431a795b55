// Qualifier tags, freezes and the restriction look-ups, called as the pages
// call them against the stand-in node: the name marks, the refusals before
// the wallet is asked, the token spent back to where it was found, the
// one-operation unlock, open outcomes, and what the node then reports.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/issue.h"
#include "assets/issue2.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/refund.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace issue2_tags_test {
namespace {

using namespace std::chrono_literals;
using Methods = std::vector<std::string>;
using wallet_testing::error_of;
using wallet_testing::kPass;

// Compared as a whole string, so any change to the command's wording shows up as a failure here.
const std::string kLockedText = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
// The full message for a send that was answered without a transaction id. The dropped-answer test
// further down compares only the kSentUnknown prefix, because the rest of its text is not fixed
// here.
const std::string kNoTxidText =
    "SENT_UNKNOWN: 노드가 거래 번호를 돌려주지 않았어요. 보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요. "
    "같은 것을 다시 보내지 마세요.";

// A wallet that has issued the restricted asset $SHARE (its token SHARE! on
// one address) and the qualifier #KYC, both mined.
class TagsNode : public wallet_testing::WalletNode {
 protected:
  // Both modules register into the one table that command() runs from, so a test can issue an
  // asset and tag or freeze it through the same entry point.
  TagsNode() : WalletNode(wallet_testing::kRoomyLimits) {
    issue::register_commands(table_);
    issue2::register_commands(table_);
  }
  // A failed ASSERT in here ends the set-up, and GoogleTest then skips the test body, so no test
  // runs against a half-issued wallet.
  void SetUp() override {
    WalletNode::SetUp();
    fund(5000);
    // This has to come first: issuing SHARE also creates its owner token SHARE!, which the
    // restricted issue below and every freeze spend.
    ASSERT_TRUE(
        command("issue_asset", {{"name", "SHARE"}, {"qty", 1000}, {"units", 0}, {"reissuable", true}}));
    // Mined before the next issues, so that they build on a recorded SHARE and SHARE! rather than
    // on a pending transaction.
    mine();
    ASSERT_TRUE(command("issue_qualifier", {{"name", "KYC"}, {"qty", 1}}));
    // The name goes in without its mark, while the tests address the result as $SHARE. The
    // verifier "true" asks no tag of a receiver, so in these tests a freeze is what decides
    // whether an address may receive.
    ASSERT_TRUE(command("issue_restricted", {{"name", "SHARE"},
                                             {"qty", 10},
                                             {"verifier", "true"},
                                             {"toAddress", new_address()},
                                             {"units", 0},
                                             {"reissuable", true}}));
    mine();
    // Read only after the last issue is mined, since issuing can move an owner token. These two
    // addresses are what later calls must pass as the change address.
    share_keeper_ = holder("SHARE!");
    kyc_keeper_ = holder("#KYC");
    // Drops the calls made by the issues, so a test's counts and params_of() start from nothing.
    clear_requests();
  }
  lib::Answer command(const std::string& name, Json args) {
    return testing_support::command(table_, name, std::move(args));
  }
  void mine() { node_.rpc("standin_mine", Json::array({{{"blocks", 1}}})); }
  // The address holding the wallet's one output of `asset`.
  std::string holder(const std::string& asset) {
    // The second argument asks for the detailed form, which lists the outpoints holding the asset.
    // gettxout then turns the outpoint into its address.
    const Json held = node_.rpc("listmyassets", Json::array({asset, true}));
    // Only the first outpoint is read, so the result is meaningful only while the wallet holds the
    // asset in a single output, as it does for an owner token.
    const Json& out = held[asset]["outpoints"][0];
    return node_.rpc("gettxout", Json::array({out["txid"], out["vout"]}))["scriptPubKey"]["addresses"][0];
  }
  // The parameters of the one call of `method` since the last clear.
  Json params_of(const std::string& method) {
    // Stays null when the method was never called. The count check below does not stop the test,
    // so the caller's own comparison then fails as well.
    Json found;
    int seen = 0;
    // Goes through every recorded call instead of stopping at the first hit, so that a repeated
    // send is noticed. Call clear_requests() before using the same method a second time in one
    // test.
    for (auto& [m, p] : calls())
      if (m == method) {
        found = p;
        ++seen;
      }
    EXPECT_EQ(seen, 1) << method;
    return found;
  }
  Json rpc(const std::string& method, Json params) { return node_.rpc(method, std::move(params)); }

  lib::Table table_;
  std::string share_keeper_;
  std::string kyc_keeper_;
};

// ---------------------------------------------------------------------------
// Tags

TEST_F(TagsNode, a_tag_gets_one_leading_mark_and_the_qualifier_stays_where_it_was) {
  const std::string first = new_address();
  const std::string second = new_address();
  // One round gives the tag bare and the other with its mark. Both must reach the node as #KYC,
  // never as ##KYC.
  for (const auto& [tag, to] :
       {std::pair{std::string("KYC"), first}, std::pair{std::string("#KYC"), second}}) {
    clear_requests();
    const auto r = command("tag_address", {{"tag", tag}, {"address", to}});
    ASSERT_TRUE(r) << r.error();
    // The order of the keys is checked apart from their values: the facts about the owner token
    // come first and the transaction id last.
    EXPECT_EQ(
        testing_support::keys_in_order(*r),
        (std::vector<std::string>{"owner_token", "owner_pinned", "owner_address", "owner_why", "txid"}));
    EXPECT_EQ((*r)["owner_token"], "#KYC");
    EXPECT_EQ((*r)["owner_pinned"], true);
    EXPECT_EQ((*r)["owner_address"], kyc_keeper_);
    // A transaction id is 32 bytes written in hex, hence 64 characters.
    const std::string txid = (*r)["txid"];
    EXPECT_EQ(txid.size(), 64u);
    // The send must also be entered among the transactions the refund code counts as the wallet's
    // own.
    EXPECT_TRUE(refund::ours_snapshot().contains(txid));
    // The third parameter is the change address. Passing the keeper's address sends the qualifier
    // token back to where it was found.
    EXPECT_EQ(params_of("addtagtoaddress"), Json::array({"#KYC", to, kyc_keeper_}));
    // The address is checked before any other call, so a bad one costs no wallet work.
    EXPECT_EQ(calls().front(), (std::pair<std::string, Json>{"validateaddress", Json::array({to})}));
    // The tag must be in a block before the token's new output is looked up and before the next
    // round spends it again.
    mine();
    EXPECT_EQ(holder("#KYC"), kyc_keeper_);
  }
  // Comparing with a whole Result checks success and value in one step.
  EXPECT_EQ(command("tags_for_address", {{"address", first}}), Result<Json>(Json::array({"#KYC"})));
  const auto both = command("addresses_with_tag", {{"tag", "KYC"}});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(params_of("listaddressesfortag"), Json::array({"#KYC"}));
  // Only the size is compared, so the order in which the node lists the two addresses does not
  // matter.
  EXPECT_EQ(both->size(), 2u);

  clear_requests();
  const auto off = command("untag_address", {{"tag", "KYC"}, {"address", first}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(params_of("removetagfromaddress"), Json::array({"#KYC", first, kyc_keeper_}));
  // Rules out a check of this one address only; validateaddress for another address would not fail
  // the test.
  for (const auto& [m, p] : calls())
    EXPECT_FALSE(m == "validateaddress" && p == Json::array({first}))
        << "untagging does not check the address";
  mine();
  EXPECT_EQ(command("tags_for_address", {{"address", first}}), Result<Json>(Json::array()));
  // The second address keeps its tag, which shows that untagging touched only the address it was
  // given.
  EXPECT_EQ(command("addresses_with_tag", {{"tag", "#KYC"}}), Result<Json>(Json::array({second})));
}

TEST_F(TagsNode, only_the_leading_mark_is_added_and_the_node_judges_the_rest) {
  const std::string to = new_address();
  const struct {
    std::string tag;
    std::string sent;
  } cases[] = {{"", "#"}, {"CLUB/GOLD", "#CLUB/GOLD"}, {"kyc", "#kyc"}, {" KYC", "# KYC"}};
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("tag_address", {{"tag", c.tag}, {"address", to}});
    // The fixture issued only #KYC, so the node refuses each of these names. The call itself must
    // still have been made, as the next line checks.
    EXPECT_FALSE(r) << c.tag;
    EXPECT_EQ(params_of("addtagtoaddress")[0], c.sent);
  }
}

TEST_F(TagsNode, an_address_the_node_calls_invalid_stops_only_the_tag) {
  const auto r = command("tag_address", {{"tag", "KYC"}, {"address", "nonsense"}});
  EXPECT_EQ(error_of(r), "주소가 올바르지 않습니다.");
  // The single call shows that the refusal comes before the wallet's state or its tokens are
  // looked at.
  EXPECT_EQ(methods(), Methods{"validateaddress"});

  clear_requests();
  const auto off = command("untag_address", {{"tag", "KYC"}, {"address", "nonsense"}});
  ASSERT_FALSE(off);
  EXPECT_NE(off.error(), "주소가 올바르지 않습니다.");
  EXPECT_NE(off.error().find("nonsense"), std::string::npos) << "the node's own refusal: " << off.error();
  // Even for a bad address the owner token was looked up and its address passed on. The refusal
  // came from the node after that.
  EXPECT_EQ(params_of("removetagfromaddress"), Json::array({"#KYC", "nonsense", kyc_keeper_}));
}

// ---------------------------------------------------------------------------
// Freezes

TEST_F(TagsNode, freezes_need_the_restricted_mark_and_an_address_unless_whole) {
  // Unlike a tag, a freeze does not get its mark added: "SHARE" is refused, and so is " $SHARE",
  // whose first character is a space. A missing address and a null one count as the same.
  const std::string to = new_address();
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"freeze",
       {{"asset", "SHARE"}, {"address", to}, {"wholeAsset", false}},
       "제한 자산($로 시작하는 것)만 동결할 수 있습니다."},
      {"freeze",
       {{"asset", " $SHARE"}, {"wholeAsset", true}},
       "제한 자산($로 시작하는 것)만 동결할 수 있습니다."},
      {"freeze", {{"asset", ""}, {"wholeAsset", true}}, "제한 자산($로 시작하는 것)만 동결할 수 있습니다."},
      {"unfreeze",
       {{"asset", "SHARE"}, {"address", to}, {"wholeAsset", false}},
       "제한 자산($로 시작하는 것)만 해당됩니다."},
      {"freeze", {{"asset", "$SHARE"}, {"wholeAsset", false}}, "동결할 주소가 필요합니다."},
      {"freeze",
       {{"asset", "$SHARE"}, {"address", nullptr}, {"wholeAsset", false}},
       "동결할 주소가 필요합니다."},
      {"unfreeze", {{"asset", "$SHARE"}, {"wholeAsset", false}}, "해제할 주소가 필요합니다."},
  };
  for (const auto& c : cases) {
    clear_requests();
    // The arguments are printed on failure, because several cases share one message.
    EXPECT_EQ(error_of(command(c.command, c.args)), c.error) << c.args.dump();
    EXPECT_EQ(methods(), Methods{}) << "nothing asked, nothing unlocked";
  }
  // An empty address counts as given: the node judges it.
  for (const char* name : {"freeze", "unfreeze"}) {
    clear_requests();
    EXPECT_FALSE(command(name, {{"asset", "$SHARE"}, {"address", ""}, {"wholeAsset", false}}));
    // Gives freezeaddress or unfreezeaddress, the node's names for the one-address forms.
    const std::string method = std::string(name) + "address";
    EXPECT_EQ(params_of(method), Json::array({"$SHARE", "", share_keeper_}));
  }
}

TEST_F(TagsNode, a_freeze_for_one_address_spends_the_owner_token_back_and_shows_in_the_look_ups) {
  const std::string to = new_address();
  const auto r = command("freeze", {{"asset", "$SHARE"}, {"address", to}, {"wholeAsset", false}});
  ASSERT_TRUE(r) << r.error();
  // The owner token's name comes from the asset's: the leading $ goes and a ! is added, so $SHARE
  // gives SHARE!.
  EXPECT_EQ((*r)["owner_token"], "SHARE!");
  EXPECT_EQ((*r)["owner_pinned"], true);
  EXPECT_EQ((*r)["owner_address"], share_keeper_);
  EXPECT_EQ(params_of("freezeaddress"), Json::array({"$SHARE", to, share_keeper_}));
  mine();
  EXPECT_EQ(holder("SHARE!"), share_keeper_);

  clear_requests();
  // The look-up accepts the bare name and adds the $ itself, where freeze would refuse it.
  const auto no = command("can_receive", {{"address", to}, {"asset", "SHARE"}});
  ASSERT_TRUE(no) << no.error();
  EXPECT_EQ(*no, (Json{{"address", to},
                       {"asset", "$SHARE"},
                       {"can_receive", false},
                       {"tags", Json::array()},
                       {"why", "이 주소는 이 자산을 받을 수 없습니다 — 자격이 없거나 동결돼 있습니다."}}));
  EXPECT_EQ(testing_support::keys_in_order(*no),
            (std::vector<std::string>{"address", "asset", "can_receive", "tags", "why"}));
  // Tags are asked for even though the first answer already settles the verdict, and in this
  // order.
  EXPECT_EQ(calls(), (wallet_testing::Calls{{"checkaddressrestriction", Json::array({to, "$SHARE"})},
                                            {"listtagsforaddress", Json::array({to})}}));
  EXPECT_EQ(command("address_restrictions", {{"address", to}}), Result<Json>(Json::array({"$SHARE"})));

  clear_requests();
  ASSERT_TRUE(command("unfreeze", {{"asset", "$SHARE"}, {"address", to}, {"wholeAsset", false}}));
  EXPECT_EQ(params_of("unfreezeaddress"), Json::array({"$SHARE", to, share_keeper_}));
  // The unfreeze is mined before the tag is sent, so the look-up after both sees a recorded state.
  mine();
  ASSERT_TRUE(command("tag_address", {{"tag", "KYC"}, {"address", to}}));
  mine();
  const auto yes = command("can_receive", {{"address", to}, {"asset", "$SHARE"}});
  ASSERT_TRUE(yes) << yes.error();
  EXPECT_EQ((*yes)["can_receive"], true);
  EXPECT_EQ((*yes)["tags"], Json::array({"#KYC"}));
  EXPECT_EQ((*yes)["why"], "이 주소는 받을 수 있습니다.");
  EXPECT_EQ(command("address_restrictions", {{"address", to}}), Result<Json>(Json::array()));
}

TEST_F(TagsNode, a_whole_asset_freeze_drops_the_address_and_a_bare_mark_pins_nothing) {
  clear_requests();
  const auto r = command("freeze", {{"asset", "$SHARE"}, {"address", new_address()}, {"wholeAsset", true}});
  ASSERT_TRUE(r) << r.error();
  // With wholeAsset set, the address is ignored: the node gets just the asset and the change
  // address.
  EXPECT_EQ(params_of("freezerestrictedasset"), Json::array({"$SHARE", share_keeper_}));
  EXPECT_EQ(count("freezeaddress"), 0u);
  // The freeze has to be in a block before it can be lifted, and SHARE! is spent again by the
  // unfreeze.
  mine();
  clear_requests();
  ASSERT_TRUE(command("unfreeze", {{"asset", "$SHARE"}, {"wholeAsset", true}}));
  EXPECT_EQ(params_of("unfreezerestrictedasset"), Json::array({"$SHARE", share_keeper_}));

  clear_requests();
  EXPECT_FALSE(command("freeze", {{"asset", "$"}, {"wholeAsset", true}}));
  EXPECT_EQ(params_of("freezerestrictedasset"), Json::array({"$", ""})) << "no token, so no change address";
}

// ---------------------------------------------------------------------------
// The wallet and open outcomes

TEST_F(TagsNode, a_locked_wallet_is_opened_only_with_the_pass_phrase_and_locked_again) {
  encrypt();
  const std::string to = new_address();
  clear_requests();
  EXPECT_EQ(error_of(command("freeze", {{"asset", "$SHARE"}, {"address", to}, {"wholeAsset", false}})),
            kLockedText);
  // The wallet's state was asked once, and that was enough to refuse.
  EXPECT_EQ(count("getwalletinfo"), 1u);
  // Counts cannot be negative, so a sum of zero means neither call was made.
  EXPECT_EQ(count("freezeaddress") + count("walletpassphrase"), 0u);

  clear_requests();
  const auto r = command("tag_address", {{"tag", "KYC"}, {"address", to}, {"passphrase", kPass}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("addtagtoaddress"), 1u);
  // The lock is the very last call, so nothing was sent after the wallet was closed.
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
}

TEST_F(TagsNode, an_answer_without_an_id_is_an_open_outcome) {
  const std::string to = new_address();
  // The fault applies to one call, so the tag below needs a fault of its own.
  fault({{"method", "freezeaddress"}, {"mode", "null_result"}, {"times", 1}});
  EXPECT_EQ(error_of(command("freeze", {{"asset", "$SHARE"}, {"address", to}, {"wholeAsset", false}})),
            kNoTxidText);
  fault({{"method", "addtagtoaddress"}, {"mode", "null_result"}, {"times", 1}});
  EXPECT_EQ(error_of(command("tag_address", {{"tag", "KYC"}, {"address", to}})), kNoTxidText);
}

TEST_F(TagsNode, a_lost_answer_of_a_burning_tag_is_not_repeated_relocks_and_lands_after_mining) {
  encrypt();
  const std::string to = new_address();
  const double before = rpc("getbalance", Json::array());
  // The node carries out the call and then drops the connection, so the caller cannot tell whether
  // the tag was sent.
  fault({{"method", "addtagtoaddress"}, {"mode", "commit_then_drop"}, {"times", 1}});
  clear_requests();
  const auto r = command("tag_address", {{"tag", "KYC"}, {"address", to}, {"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(vezav::kSentUnknown)) << r.error();
  EXPECT_EQ(count("addtagtoaddress"), 1u) << "never retried";
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
  // Mining brings the tag on record, which proves that the send reported as unknown did go
  // through.
  mine();
  EXPECT_EQ(command("tags_for_address", {{"address", to}}), Result<Json>(Json::array({"#KYC"})));
  const double burnt = before - rpc("getbalance", Json::array()).get<double>();
  // The bounds tell one send from two: one burn of 0.1 plus a small fee stays under 0.2, while a
  // repeated send would burn at least 0.2 and fail.
  EXPECT_GE(burnt, 0.1);
  EXPECT_LT(burnt, 0.2) << "one burn of 0.1 and a fee";
}

// A tag and a freeze that overlap share one unlock: the last one out locks.
TEST_F(TagsNode, a_tag_and_a_freeze_that_overlap_lock_the_wallet_once_after_both) {
  encrypt();
  const std::string to = new_address();
  // The node keeps the tag's call waiting, which fixes the overlap instead of leaving it to thread
  // timing.
  node_.rpc("standin_hold", Json::array({{{"method", "addtagtoaddress"}}}));
  clear_requests();
  // Runs on its own thread, because the command does not return until the held call is released.
  auto first = std::async(std::launch::async, [this, to] {
    return command("tag_address", {{"tag", "KYC"}, {"address", to}, {"passphrase", kPass}});
  });
  // Waits until the node really holds the call, since starting the freeze earlier might not
  // overlap at all. The deadline keeps a failed send from hanging the loop.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);

  // Runs from start to end while the tag is held. It spends SHARE! and the tag spends #KYC, so the
  // two do not compete for a token.
  const auto second =
      command("freeze", {{"asset", "$SHARE"}, {"address", to}, {"wholeAsset", false}, {"passphrase", kPass}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(locked()) << "the tag's send is still on its way";
  EXPECT_EQ(count("walletlock"), 0u);

  node_.rpc("standin_release", Json::array({{{"method", "addtagtoaddress"}}}));
  // Joins the tag's thread first, so the counts below see every call of both commands.
  const auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  // Two commands were given the pass phrase but only one lock follows, made by the tag as the last
  // to finish.
  EXPECT_EQ(count("walletlock"), 1u);
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
}

// ---------------------------------------------------------------------------
// Look-ups

TEST_F(TagsNode, a_freeze_check_the_node_cannot_answer_leaves_the_verdict_open) {
  const std::string to = new_address();
  const std::string open = "확인하지 못했습니다. 보내 보면 공개 장부가 거절할 수 있습니다.";
  // A refused address: both calls still made, both failures dropped.
  clear_requests();
  const auto refused = command("can_receive", {{"address", "nonsense"}, {"asset", "$SHARE"}});
  ASSERT_TRUE(refused) << refused.error();
  // Null is a third verdict beside true and false: the command itself succeeds, but the question
  // stays open.
  EXPECT_TRUE((*refused)["can_receive"].is_null());
  EXPECT_EQ((*refused)["tags"], Json::array());
  EXPECT_EQ((*refused)["why"], open);
  EXPECT_EQ(methods(), (Methods{"checkaddressrestriction", "listtagsforaddress"}));

  // An answer that is not true or false.
  fault({{"method", "checkaddressrestriction"}, {"mode", "null_result"}, {"times", 1}});
  const auto odd = command("can_receive", {{"address", to}, {"asset", "$SHARE"}});
  ASSERT_TRUE(odd) << odd.error();
  // A null answer must not be read as false, which would tell the user that the address is barred.
  EXPECT_TRUE((*odd)["can_receive"].is_null());
  EXPECT_EQ((*odd)["why"], open);
}

TEST_F(TagsNode, the_plain_look_ups_answer_the_nodes_refusal_unchanged) {
  // Here a node error is the command's error, unlike can_receive, which turns it into an open
  // verdict.
  for (const char* name : {"tags_for_address", "address_restrictions"}) {
    const auto r = command(name, {{"address", "nonsense"}});
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("nonsense"), std::string::npos) << r.error();
  }
  clear_requests();
  EXPECT_FALSE(command("addresses_with_tag", {{"tag", ""}}));
  EXPECT_EQ(params_of("listaddressesfortag"), Json::array({"#"}));
}

}  // namespace
}  // namespace issue2_tags_test
