// Reward snapshots and distributions against the stand-in node: the node calls
// each command makes (read back from the node's own record), the answers built
// from them, the wallet unlock of a real distribution, and what happens when
// the node's answer to a distribution never comes.
#include "community/rewards.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/send.h"

namespace rewards_test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::TempDir;

const std::string kPass = "reward pass";

// The advice texts as the owner reads them.
const std::string kIndexOffSentence =
    "자산 색인이 꺼져 있어 배당을 쓸 수 없습니다. 「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 노드를 다시 "
    "시작하세요. 이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 켜세요.";
// reward_ready splits the advice into a reason and a remedy, while the failing commands answer the
// whole of kIndexOffSentence as their error.
const std::string kWhy = "자산 색인이 꺼져 있습니다";
// The gap between the two sentences is fourteen spaces, where kIndexOffSentence has a single one.
// The tests compare every byte, so neither constant can be cut out of the other.
const std::string kFix = "「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 노드를 다시 시작하세요." +
                         std::string(14, ' ') +
                         "이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 켜세요.";
const std::string kNeedAsset = "자산 이름이 필요합니다.";
const std::string kNeedAmount = "나눠 줄 양이 0보다 커야 합니다.";
const std::string kLocked = "지갑이 잠겨 있습니다. 암호가 필요합니다.";

Json one(Json object) {
  return Json::array({std::move(object)});
}

// GoogleTest builds a new fixture object for each test, so the chain, the wallet, the faults and
// the call record of one test do not reach the next through node_.
class Rewards : public ::testing::Test {
 protected:
  // The index setting has to be known when node_ is built. The default argument keeps the class
  // default constructible, as TEST_F needs, and a derived fixture passes the other value.
  explicit Rewards(bool assetindex = true) : node_(standin::Node::Options{.assetindex = assetindex}) {}

  void SetUp() override {
    node_.point_program_here(app_.path());
    rewards::register_commands(table_);
  }

  // ABC held by three of the wallet's addresses (50, 10 and 30) and XYZ by
  // one, in blocks below the tip; 1000 RVN to pay with.
  void holders() {
    node_.rpc("standin_mine", one({{"blocks", 5}}));
    node_.rpc("standin_set",
              one({{"balance", 1000}, {"assets", {{"ABC", {{"amount", 50}}}, {"XYZ", {{"amount", 5}}}}}}));
    a1_ = node_.rpc("getnewaddress").get<std::string>();
    a2_ = node_.rpc("getnewaddress").get<std::string>();
    node_.rpc("standin_pay", one({{"address", a1_}, {"asset", "ABC"}, {"amount", 10}, {"confirmations", 1}}));
    node_.rpc("standin_pay", one({{"address", a2_}, {"asset", "ABC"}, {"amount", 30}, {"confirmations", 1}}));
  }

  // A snapshot of ABC taken at the next block.
  std::int64_t snapshot() {
    // The order matters: holdings first, then the height, then the booking, then the blocks. With
    // the tip at 20 after holders(), the booking is for 21 and mining two blocks leaves the tip at
    // 22, so the booked block is already buried when the test begins.
    holders();
    const auto at = node_.rpc("getblockcount").get<std::int64_t>() + 1;
    node_.rpc("requestsnapshot", Json::array({"ABC", at}));
    node_.rpc("standin_mine", one({{"blocks", 2}}));
    return at;
  }

  // Call this after holders() or snapshot(). From here on a real distribution needs kPass, until
  // something opens the wallet.
  void encrypt() { node_.rpc("standin_set", one({{"encrypted", true}, {"passphrase", kPass}})); }

  // Set-up uses ordinary node calls such as getblockcount and requestsnapshot, so a test that
  // compares the exact list of methods clears the record just before the command.
  void clear() { node_.rpc("standin_requests_clear"); }

  // The node calls since the last clear(), each as [method, params].
  std::vector<Json> calls() {
    // Reading the record leaves no entry in it: the listing test calls params_of() first and still
    // finds the exact list of methods afterwards.
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests"))
      out.push_back(Json::array({r["method"], r["params"]}));
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& c : calls())
      out.push_back(c[0].get<std::string>());
    return out;
  }
  // Gives the parameters of the first matching call since clear(). A method that was not called
  // gives null, which differs from the empty array of a call without parameters, so comparing with
  // Json::array() also proves that the call was made.
  Json params_of(const std::string& method) {
    for (const auto& c : calls())
      if (c[0] == method) return c[1];
    return nullptr;
  }

  // The spec comes by value because the method name is written into it before it is sent. The mode
  // picks the behaviour: an error answer, a null result, a hang, an answer dropped after the work
  // is done, or "none" to take the fault away.
  void fault(const std::string& method, Json spec) {
    spec["method"] = method;
    node_.rpc("standin_fault", one(std::move(spec)));
  }

  int held() { return node_.rpc("standin_held").get<int>(); }
  // Polls every 10 ms for up to 300 seconds, so a slow machine does not fail the test. The final
  // check asks for exactly n, so more held calls than expected fail too. ASSERT needs a void
  // function, and its failure leaves only this helper, not the calling test.
  void wait_held(int n) {
    for (auto deadline = std::chrono::steady_clock::now() + 300s;
         held() < n && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(held(), n);
  }

  // Arguments as the front end names them, with lower-case names so that each use also exercises
  // the upper-casing. Entries of extra replace a default or add a key: {"amount", 1} overwrites
  // the 4, while {"passphrase", ...} appears only when a test gives it.
  Json distribution(std::int64_t height, bool dry, Json extra = Json::object()) {
    Json args = {{"asset", "abc"}, {"height", height},      {"payWith", "rvn"},
                 {"amount", 4},    {"skip", Json::array()}, {"dry", dry}};
    for (auto& [k, v] : extra.items())
      args[k] = v;
    return args;
  }

  // Members are built in this order and destroyed in reverse. home_ reads app_.path() in its
  // initialiser, so app_ must stay above it, and the environment variable is set before node_ is
  // built and restored after node_ is gone.
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  standin::Node node_;
  lib::Table table_;
  std::string a1_, a2_;
};

// TEST_F chooses the node's options through the fixture class, so a node without the index needs a
// class of its own.
class RewardsWithoutIndex : public Rewards {
 protected:
  RewardsWithoutIndex() : Rewards(false) {}
};

// ---------------------------------------------------------------------------
// Names, the index check, readiness and the height.

TEST(RewardNames, trims_unicode_space_and_upper_cases_by_unicode_rules) {
  EXPECT_EQ(rewards::asset_name(" abc "), "ABC");
  // Ideographic space, no-break space and em space: a trim that knows only ASCII would leave all
  // three in place. The slash of a sub-asset name is kept.
  EXPECT_EQ(rewards::asset_name("\u3000\u00a0gym/m\u2003"), "GYM/M");
  // Full case mapping may change the number of letters: ß becomes SS, so six letters turn into
  // seven.
  EXPECT_EQ(rewards::asset_name("straße"), "STRASSE");
  // A name of nothing but space becomes empty, which booking and distributing then refuse as a
  // missing name.
  EXPECT_EQ(rewards::asset_name(" \t "), "");
}

TEST(RewardIndexCheck, takes_the_node_texts_for_an_index_that_is_off_and_nothing_else) {
  struct Case {
    Json answer;
    bool off;
  };
  // Only a plain string can say that the index is off. The word assetindex inside an array or an
  // object does not count, nor does a looser phrase such as "this is not functional", and an
  // ordinary answer like "Added" must pass as a success.
  const Case cases[] = {
      {Json("_This rpc call is not functional unless -assetindex is enabled."), true},
      {Json("_This rpc call is not functional"), true},  // names no index at all
      {Json("needs assetindex=1"), true},
      {Json("this is not functional"), false},
      {Json("Added"), false},
      {Json::array(), false},
      {Json::array({"assetindex"}), false},
      {Json::object({{"error", "assetindex"}}), false},
      {Json(nullptr), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rewards::says_index_off(c.answer), c.off) << c.answer.dump();
}

TEST_F(Rewards, is_ready_when_the_node_lists_its_bookings) {
  // Readiness is worked out by listing the bookings, a call that changes nothing. Comparing dump()
  // also fixes the key order and the two empty strings.
  const auto got = command(table_, "reward_ready");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"({"ready":true,"why":"","fix":""})");
  EXPECT_EQ(params_of("listsnapshotrequests"), Json::array());
}

TEST_F(Rewards, is_not_ready_when_the_listing_fails_and_says_so_without_failing) {
  // Even an error that has nothing to do with the index gives the index advice, and the command
  // itself succeeds with ready set to false. A caller has to look at ready, not at whether the
  // command failed.
  fault("listsnapshotrequests", {{"mode", "error"}, {"code", -1}, {"message", "down"}});
  const auto got = command(table_, "reward_ready");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["ready"], false);
  EXPECT_EQ((*got)["why"], kWhy);
  EXPECT_EQ((*got)["fix"], kFix);
}

TEST_F(RewardsWithoutIndex, is_not_ready_when_the_node_answers_its_index_off_text) {
  const auto got = command(table_, "reward_ready");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"ready", false}, {"why", kWhy}, {"fix", kFix}}));
}

TEST_F(RewardsWithoutIndex, booking_and_listing_fail_with_the_index_advice) {
  node_.rpc("standin_mine", one({{"blocks", 3}}));
  // The booking gets past the check for heights already gone and reaches the node, whose index
  // text is then turned into an error. Without that step the text would pass for a successful
  // booking.
  const auto booked = command(table_, "reward_request", {{"asset", "abc"}, {"height", 10}});
  ASSERT_FALSE(booked);
  EXPECT_EQ(booked.error(), kIndexOffSentence);
  const auto listed = command(table_, "reward_requests", {{"asset", ""}});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), kIndexOffSentence);
  // A dry run meets the same check, so a preview cannot show the index text as if it were a
  // result.
  const auto paid = command(table_, "reward_distribute",
                            {{"asset", "abc"},
                             {"height", 2},
                             {"payWith", "rvn"},
                             {"amount", 1},
                             {"skip", Json::array()},
                             {"dry", true}});
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error(), kIndexOffSentence);
}

TEST_F(Rewards, reads_the_height_with_a_suggestion_ten_blocks_on) {
  node_.rpc("standin_mine", one({{"blocks", 7}}));
  const auto h = node_.rpc("getblockcount").get<std::int64_t>();
  const auto got = command(table_, "reward_now");
  ASSERT_TRUE(got) << got.error();
  // With the tip at 7 the answer is height 7, suggest 17 and 60 seconds per block.
  EXPECT_EQ(got->dump(), (Json{{"height", h}, {"suggest", h + 10}, {"seconds_per_block", 60}}).dump());
}

TEST_F(Rewards, a_block_count_that_is_no_integer_reads_as_zero) {
  // A null result is an answer without a number and counts as height 0, so the suggestion is 0 +
  // 10. An error from the node, tested next, fails the command instead.
  fault("getblockcount", {{"mode", "null_result"}});
  const auto got = command(table_, "reward_now");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["height"], 0);
  EXPECT_EQ((*got)["suggest"], 10);
}

TEST_F(Rewards, the_height_fails_with_the_node) {
  fault("getblockcount", {{"mode", "error"}, {"code", -1}, {"message", "down"}});
  const auto got = command(table_, "reward_now");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), HasSubstr("down"));
}

// ---------------------------------------------------------------------------
// Booking, listing, cancelling and reading snapshots.

TEST_F(Rewards, books_the_trimmed_upper_cased_name_one_block_ahead) {
  holders();
  const auto tip = node_.rpc("getblockcount").get<std::int64_t>();
  clear();
  // One block ahead is the nearest height that can be booked, since the tip itself is refused. The
  // command reads the tip first because that check and blocks_away both depend on it.
  const auto got = command(table_, "reward_request", {{"asset", " abc "}, {"height", tip + 1}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(),
            (Json{{"asset", "ABC"}, {"height", tip + 1}, {"now", tip}, {"blocks_away", 1}}).dump());
  EXPECT_EQ(methods(), (std::vector<std::string>{"getblockcount", "requestsnapshot"}));
  EXPECT_EQ(params_of("requestsnapshot"), Json::array({"ABC", tip + 1}));
  EXPECT_EQ(node_.rpc("listsnapshotrequests"),
            Json::array({{{"asset_name", "ABC"}, {"block_height", tip + 1}}}));
}

TEST_F(Rewards, refuses_the_current_block_naming_both_numbers) {
  holders();
  const auto tip = node_.rpc("getblockcount").get<std::int64_t>();
  clear();
  // The height must be strictly above the tip. Here the refused height and the current one are
  // equal, so the message carries the same number twice, and requestsnapshot is not reached.
  const auto got = command(table_, "reward_request", {{"asset", "ABC"}, {"height", tip}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "지나간 블록(" + std::to_string(tip) + ")으로는 예약할 수 없습니다. 지금이 " +
                             std::to_string(tip) + " 번이니 그보다 뒤를 고르세요.");
  EXPECT_EQ(methods(), (std::vector<std::string>{"getblockcount"}));
}

TEST_F(Rewards, refuses_a_blank_name_before_any_node_call) {
  clear();
  // The last blank is an ideographic space, which a check for plain spaces would take for a name.
  // The empty record shows that the refusal comes even before the tip is read.
  for (const char* blank : {"", "   ", "\u3000"}) {
    const auto got = command(table_, "reward_request", {{"asset", blank}, {"height", 100}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kNeedAsset);
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(Rewards, lists_every_booking_or_one_assets_through_the_name_filter) {
  holders();
  const auto tip = node_.rpc("getblockcount").get<std::int64_t>();
  node_.rpc("requestsnapshot", Json::array({"ABC", tip + 5}));
  node_.rpc("requestsnapshot", Json::array({"XYZ", tip + 6}));
  clear();
  // In a listing a blank name means all assets, not an error as it does in booking. It is sent as
  // no parameter at all rather than as a filter holding an empty name.
  const auto all = command(table_, "reward_requests", {{"asset", "  "}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(params_of("listsnapshotrequests"), Json::array());
  EXPECT_EQ((*all)["requests"].size(), 2u);
  EXPECT_EQ((*all)["now"], tip);

  clear();
  const auto mine = command(table_, "reward_requests", {{"asset", "abc"}});
  ASSERT_TRUE(mine) << mine.error();
  // The node takes its filter as a list of names, so the single name is an array inside the
  // parameter array.
  EXPECT_EQ(params_of("listsnapshotrequests"), Json::array({Json::array({"ABC"})}));
  EXPECT_EQ((*mine)["requests"], Json::array({{{"asset_name", "ABC"}, {"block_height", tip + 5}}}));
  EXPECT_EQ(methods(), (std::vector<std::string>{"listsnapshotrequests", "getblockcount"}));
}

TEST_F(Rewards, a_listing_fails_when_the_height_cannot_be_read_after_it) {
  // The listing itself works here and only the height read after it breaks. The command then fails
  // as a whole instead of answering bookings without a current height.
  fault("getblockcount", {{"mode", "error"}, {"code", -1}, {"message", "down"}});
  const auto got = command(table_, "reward_requests", {{"asset", ""}});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), HasSubstr("down"));
}

TEST_F(Rewards, cancels_a_booking_and_passes_the_nodes_refusal_on) {
  holders();
  const auto tip = node_.rpc("getblockcount").get<std::int64_t>();
  node_.rpc("requestsnapshot", Json::array({"ABC", tip + 5}));
  const auto got = command(table_, "reward_cancel", {{"asset", " abc"}, {"height", tip + 5}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"cancelled", true}}));
  EXPECT_EQ(node_.rpc("listsnapshotrequests"), Json::array());

  clear();
  // Cancelling, unlike booking, does not refuse a blank name: it is trimmed and passed on, and the
  // error is the node's own.
  const auto again = command(table_, "reward_cancel", {{"asset", ""}, {"height", tip + 5}});
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), HasSubstr("Snapshot request not found"));
  EXPECT_EQ(params_of("cancelsnapshotrequest"), Json::array({"", tip + 5}));
}

TEST_F(Rewards, reads_the_holders_as_they_were_at_the_booked_block) {
  const auto at = snapshot();
  // Moves after the block do not change the snapshot.
  node_.rpc("standin_pay", one({{"address", a1_}, {"asset", "ABC"}, {"amount", 500}, {"confirmations", 1}}));
  const auto got = command(table_, "reward_snapshot", {{"asset", "abc"}, {"height", at}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["asset"], "ABC");
  EXPECT_EQ((*got)["height"], at);
  EXPECT_EQ((*got)["holders"], 3);
  EXPECT_DOUBLE_EQ((*got)["total_owned"].get<double>(), 90.0);
  // Collected by address because the order of the owners is not part of the check. An address
  // missing from the answer would read as 0 from the map and fail the comparison.
  std::map<std::string, double> owned;
  for (const auto& o : (*got)["owners"])
    owned[o["address"]] = o["amount_owned"].get<double>();
  EXPECT_EQ(owned[a1_], 10.0);
  EXPECT_EQ(owned[a2_], 30.0);
  EXPECT_EQ(params_of("getsnapshot"), Json::array({"ABC", at}));
}

TEST_F(Rewards, a_snapshot_answer_without_owners_is_an_empty_one) {
  // A null result counts as a snapshot without holders, not as a failure. Comparing dump() also
  // pins the number types: total_owned is written 0.0 while holders is written 0, a difference
  // that == on the values would let through.
  fault("getsnapshot", {{"mode", "null_result"}});
  const auto got = command(table_, "reward_snapshot", {{"asset", "abc"}, {"height", 4}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(
      got->dump(),
      (Json{{"asset", "ABC"}, {"height", 4}, {"holders", 0}, {"total_owned", 0.0}, {"owners", Json::array()}})
          .dump());
}

TEST_F(Rewards, a_snapshot_not_taken_yet_fails_with_the_nodes_text) {
  // An error from the node stays an error. Only an answer lacking owners becomes an empty
  // snapshot, so "not taken yet" cannot be mistaken for "nobody holds it".
  const auto got = command(table_, "reward_snapshot", {{"asset", "abc"}, {"height", 4000}});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), HasSubstr("snapshot"));
}

// ---------------------------------------------------------------------------
// Distribution: the checks before any node call, the dry run and the unlock.

TEST_F(Rewards, checks_the_names_then_the_amount_before_any_node_call) {
  struct Case {
    const char* asset;
    const char* pay;
    double amount;
    std::string error;
  };
  // The third row is wrong in two ways, with no name and an amount of 0, and must report the name:
  // this fixes the order of the checks. Each row runs both as a dry run and for real, since both
  // share these checks.
  const Case cases[] = {
      {" ", "RVN", 1, kNeedAsset},    {"ABC", "  ", 1, kNeedAsset},    {"", "RVN", 0, kNeedAsset},
      {"ABC", "RVN", 0, kNeedAmount}, {"ABC", "RVN", -2, kNeedAmount},
  };
  clear();
  for (const auto& c : cases) {
    for (bool dry : {true, false}) {
      const auto got =
          command(table_, "reward_distribute",
                  distribution(5, dry, {{"asset", c.asset}, {"payWith", c.pay}, {"amount", c.amount}}));
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error) << c.asset << "/" << c.pay << "/" << c.amount;
    }
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(Rewards, a_dry_run_on_a_locked_wallet_asks_only_the_node_what_it_would_send) {
  const auto at = snapshot();
  encrypt();
  clear();
  // No getwalletinfo and no walletpassphrase: a dry run leaves the wallet's lock alone, so it
  // needs no pass phrase. The skipped addresses go out as one comma-separated string, and null
  // holds the sixth position so that the dry flag lands in the seventh.
  const auto got = command(table_, "reward_distribute",
                           distribution(at, true, {{"skip", Json::array({a1_, a2_})}, {"payWith", " rvn "}}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(methods(), (std::vector<std::string>{"distributereward"}));
  EXPECT_EQ(params_of("distributereward"),
            Json::array({"ABC", at, "RVN", 4, a1_ + "," + a2_, nullptr, true}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : got->items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"asset", "pay_with", "height", "amount", "dry", "result"}));
  EXPECT_EQ((*got)["pay_with"], "RVN");
  EXPECT_EQ((*got)["dry"], true);
  // Only the one holder left pays: all 4 RVN to it.
  ASSERT_EQ((*got)["result"]["payments"].size(), 1u);
  // Leaving out a1_ and a2_ removes 10 and 30 of the 90 ABC. The address with 50 then owns the
  // whole of what is left, so its share is 4 × 50 / 50 = 4.
  EXPECT_EQ((*got)["result"]["payments"][0]["amount"], 4.0);
}

TEST_F(Rewards, a_real_distribution_opens_a_locked_wallet_for_sixty_seconds_and_locks_it_after) {
  const auto at = snapshot();
  encrypt();
  clear();
  const auto got = command(table_, "reward_distribute", distribution(at, false, {{"passphrase", kPass}}));
  ASSERT_TRUE(got) << got.error();
  // The sequence is the contract: look whether the wallet is locked, open it, pay, lock it. The
  // lock comes after the distribution has answered, because locking earlier could shut the wallet
  // while the node is still paying.
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "walletpassphrase", "distributereward",
                                                 "walletlock"}));
  EXPECT_EQ(params_of("walletpassphrase"), Json::array({kPass, 60}));
  // An empty skip list is sent as an empty string, not as null.
  EXPECT_EQ(params_of("distributereward"), Json::array({"ABC", at, "RVN", 4, "", nullptr, false}));
  EXPECT_EQ(params_of("walletlock"), Json::array());
  EXPECT_EQ((*got)["dry"], false);
  const auto& batch = (*got)["result"]["batch_results"];
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["actual_count"], 3);
  EXPECT_EQ(node_.rpc("getwalletinfo")["unlocked_until"], 0);
  // The count of running unlocks is kept in the wallet's send code and shared with other
  // operations. Were it to stay above zero, a later operation would believe someone still needs
  // the wallet open and would not lock it.
  EXPECT_EQ(sends::unlock_holders(), 0);
}

TEST_F(Rewards, a_wallet_not_locked_is_used_as_it_is) {
  const auto at = snapshot();
  // Without encryption, and opened by the owner beforehand.
  struct Case {
    const char* what;
    bool encrypted;
  };
  // The unencrypted case has to come first, since encrypt() only switches encryption on. The
  // amounts differ, 1 and then 2, because the node refuses to make the same distribution twice.
  for (const Case c : {Case{"unencrypted", false}, Case{"opened by the owner", true}}) {
    if (c.encrypted) {
      encrypt();
      node_.rpc("walletpassphrase", Json::array({kPass, 600}));
    }
    clear();
    const auto got =
        command(table_, "reward_distribute",
                distribution(at, false, {{"amount", c.encrypted ? 2 : 1}, {"passphrase", kPass}}));
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "distributereward"})) << c.what;
  }
  // The command locks only what it opened itself. The owner's own 600-second unlock is still
  // running, although a pass phrase was passed along.
  EXPECT_GT(node_.rpc("getwalletinfo")["unlocked_until"].get<std::int64_t>(), 0);
}

TEST_F(Rewards, a_locked_wallet_without_a_pass_phrase_is_refused_before_the_distribution) {
  const auto at = snapshot();
  encrypt();
  clear();
  // distribution() adds no passphrase key, so the command learns from getwalletinfo that it cannot
  // go on and stops there.
  const auto got = command(table_, "reward_distribute", distribution(at, false));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kLocked);
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo"}));
}

TEST_F(Rewards, a_wrong_pass_phrase_answers_the_nodes_refusal_and_sends_nothing_more) {
  const auto at = snapshot();
  encrypt();
  clear();
  const auto got = command(table_, "reward_distribute", distribution(at, false, {{"passphrase", "wrong"}}));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), HasSubstr("passphrase entered was incorrect"));
  // Nothing was opened, so there is no walletlock either.
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "walletpassphrase"}));
}

TEST_F(Rewards, a_refused_distribution_still_locks_the_wallet_it_opened) {
  const auto at = snapshot();
  encrypt();
  fault("distributereward",
        {{"mode", "error"}, {"code", -8}, {"message", "Invalid gross_distribution_amount"}});
  clear();
  const auto got = command(table_, "reward_distribute", distribution(at, false, {{"passphrase", kPass}}));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), HasSubstr("Invalid gross_distribution_amount"));
  // An error the node did answer means the distribution was refused, not that its outcome is in
  // doubt. It must not carry the prefix that blocks a repeat, which the second attempt below
  // relies on.
  EXPECT_THAT(got.error(), testing::Not(StartsWith(std::string(rewards::kOutcomeUnknown))));
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "walletpassphrase", "distributereward",
                                                 "walletlock"}));
  // A refusal is certain: the same distribution may be sent again.
  fault("distributereward", {{"mode", "none"}});
  EXPECT_TRUE(command(table_, "reward_distribute", distribution(at, false, {{"passphrase", kPass}})));
}

// ---------------------------------------------------------------------------
// An answer that never came, one distribution at a time, and other unlocks.

TEST_F(Rewards, a_dropped_answer_is_an_unknown_outcome_that_is_not_sent_again_until_the_status_is_read) {
  const auto at = snapshot();
  encrypt();
  fault("distributereward", {{"mode", "commit_then_drop"}});
  clear();
  // Kept in one variable because the block on repeats applies to this distribution: the same
  // arguments are refused, while a different amount goes through.
  const auto args = distribution(at, false, {{"passphrase", kPass}, {"skip", Json::array({a1_})}});
  const auto first = command(table_, "reward_distribute", args);
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error(), StartsWith(std::string(rewards::kOutcomeUnknown)));
  EXPECT_THAT(first.error(), HasSubstr(std::string(rewards::kUnknownAdvice)));
  // Our unlock was locked again, after the call.
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "walletpassphrase", "distributereward",
                                                 "walletlock"}));

  // The node did pay; the desk does not ask it to pay again, not even after a restart of the flow.
  clear();
  // The second round shows that being refused does not lift the block. Both refusals come without
  // any node call, not even getwalletinfo.
  for (int i = 0; i < 2; ++i) {
    const auto again = command(table_, "reward_distribute", args);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::string(rewards::kOutcomeUnknown) + std::string(rewards::kUnknownRepeat));
  }
  EXPECT_TRUE(calls().empty());

  // Another distribution is not held up by it.
  EXPECT_TRUE(
      command(table_, "reward_distribute", distribution(at, false, {{"passphrase", kPass}, {"amount", 1}})));

  // Reading the status frees it; the node itself then refuses to pay twice.
  Json status_args = args;
  // The status is asked for the distribution itself, that is asset, height, paying asset, amount
  // and skip list. The dry flag and the pass phrase are no part of that.
  status_args.erase("dry");
  status_args.erase("passphrase");
  clear();
  const auto status = command(table_, "reward_status", status_args);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(params_of("getdistributestatus"), Json::array({"ABC", at, "RVN", 4, a1_}));
  EXPECT_EQ((*status)["status"], "Complete");
  const auto after = command(table_, "reward_distribute", args);
  ASSERT_FALSE(after);
  EXPECT_THAT(after.error(), HasSubstr("already been made"));
  std::size_t sent = 0;
  for (const auto& m : methods())
    sent += m == "distributereward";
  // Counted from the clear() before the status call, so the one distributereward is the attempt
  // made after it. It proves that the block was lifted and that this refusal came from the node.
  EXPECT_EQ(sent, 1u);
}

TEST_F(Rewards, a_time_out_is_an_unknown_outcome_too) {
  const auto at = snapshot();
  // Cuts the wait for the hanging call to one second. The limits are shared by the whole process,
  // so they are put back before the first ASSERT: a failing ASSERT leaves the test at once and
  // later tests would keep the short limit.
  vezav::set_limits_for_tests({.moving = 180'000ms, .other = 1'000ms});
  fault("distributereward", {{"mode", "hang"}});
  const auto got = command(table_, "reward_distribute", distribution(at, false));
  vezav::set_limits_for_tests({});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith(std::string(rewards::kOutcomeUnknown)));
  // The node client's own wording for an unanswered call must not show through; the owner gets the
  // text written for distributions instead.
  EXPECT_THAT(got.error(), testing::Not(HasSubstr(std::string(vezav::kSentUnknown))));
  const auto again = command(table_, "reward_distribute", distribution(at, false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::string(rewards::kOutcomeUnknown) + std::string(rewards::kUnknownRepeat));

  // The node hung before it paid: once its status is read, the distribution goes out.
  Json status_args = distribution(at, false);
  status_args.erase("dry");
  const auto status = command(table_, "reward_status", status_args);
  ASSERT_TRUE(status) << status.error();
  // After the dropped answer the status was "Complete"; here it is "Not Found", because nothing
  // was paid. Either answer lifts the block, and the node decides whether the next attempt goes
  // through.
  EXPECT_EQ((*status)["status"], "Not Found");
  const auto sent = command(table_, "reward_distribute", distribution(at, false));
  EXPECT_TRUE(sent) << sent.error();
}

TEST_F(Rewards, one_real_distribution_at_a_time_while_dry_runs_go_on) {
  const auto at = snapshot();
  node_.rpc("standin_hold", one({{"method", "distributereward"}}));
  auto first = std::async(std::launch::async,
                          [&] { return command(table_, "reward_distribute", distribution(at, false)); });
  // Makes sure that the first distribution has reached the node before the second starts. Without
  // the wait the two could arrive in either order.
  wait_held(1);
  // The amount differs from the first, so the refusal comes from the rule of one real distribution
  // at a time and not from the block on repeats.
  const auto second = command(table_, "reward_distribute", distribution(at, false, {{"amount", 1}}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), rewards::kBusy);

  auto dry = std::async(std::launch::async,
                        [&] { return command(table_, "reward_distribute", distribution(at, true)); });
  // Two held calls prove that the dry run got through to the node while the real one was still
  // waiting there.
  wait_held(2);
  node_.rpc("standin_release", one({{"method", "distributereward"}}));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(dry.get());
  // The same arguments that were answered with kBusy now succeed, so the place is given up once
  // the first distribution ends.
  EXPECT_TRUE(command(table_, "reward_distribute", distribution(at, false, {{"amount", 1}})));
}

TEST_F(Rewards, never_locks_the_wallet_under_another_operations_unlock) {
  const auto at = snapshot();
  encrypt();
  node_.rpc("standin_hold", one({{"method", "getbalance"}}));
  clear();
  // A second user of the wallet: with_unlocked opens it and then sticks in the held getbalance, so
  // its unlock lasts until the release below. rt::block runs the operation to its end on this
  // extra thread.
  auto other = std::async(std::launch::async, [] {
    sends::Operation op = [] { return vezav::call_rpc("getbalance", Json::array()); };
    return rt::block(sends::with_unlocked(kPass, std::move(op)));
  });
  wait_held(1);

  const auto got = command(table_, "reward_distribute", distribution(at, false, {{"passphrase", kPass}}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_GT(node_.rpc("getwalletinfo")["unlocked_until"].get<std::int64_t>(), 0);
  // Stored first because each call of methods() returns a new vector, and begin() and end() must
  // come from the same one.
  auto before_release = methods();
  EXPECT_EQ(std::count(before_release.begin(), before_release.end(), "walletlock"), 0);

  node_.rpc("standin_release", one({{"method", "getbalance"}}));
  ASSERT_TRUE(other.get());
  const auto all = methods();
  // Exactly one lock for two overlapping unlocks, made by whichever ends last. Had the
  // distribution locked the wallet on its way out, the other operation would have lost it in the
  // middle of its work.
  EXPECT_EQ(std::count(all.begin(), all.end(), "walletlock"), 1);
  EXPECT_EQ(all.back(), "walletlock");
  EXPECT_EQ(node_.rpc("getwalletinfo")["unlocked_until"], 0);
}

// ---------------------------------------------------------------------------
// Status and the command bindings.

TEST_F(Rewards, the_status_sends_what_it_is_given_and_answers_the_node_unchanged) {
  clear();
  // Here a blank name and an amount of 0 are let through, unlike in a distribution: asking for a
  // status moves nothing. The names are still trimmed and upper-cased, " " to "" and "x" to "X",
  // and the skip list is joined with commas.
  const auto got = command(
      table_, "reward_status",
      {{"asset", " "}, {"height", 3}, {"payWith", "x"}, {"amount", 0}, {"skip", Json::array({"A", "B"})}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(params_of("getdistributestatus"), Json::array({"", 3, "X", 0, "A,B"}));
  EXPECT_EQ((*got)["status"], "Not Found");
}

TEST_F(Rewards, binds_the_arguments_as_the_front_end_sends_them) {
  const auto at = snapshot();
  clear();
  // No pass phrase key at all: the distribution runs with none.
  const auto without_pass = command(table_, "reward_distribute", distribution(at, false));
  ASSERT_TRUE(without_pass) << without_pass.error();

  // An integer amount is the same number.
  const auto status =
      command(table_, "reward_status",
              {{"asset", "abc"}, {"height", at}, {"payWith", "rvn"}, {"amount", 4}, {"skip", Json::array()}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["status"], "Complete");

  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  // A missing dry flag is an error and not a default, so a caller that forgets it cannot start a
  // real payment.
  Json no_dry = distribution(at, false);
  no_dry.erase("dry");
  // The digits "7" are text, and text is not converted to a height.
  Json text_height = {
      {"asset", "abc"}, {"height", "7"}, {"payWith", "rvn"}, {"amount", 1}, {"skip", Json::array()}};
  // A single entry that is not a string spoils the whole skip list. Dropping it silently would pay
  // an address the caller meant to leave out.
  Json bad_skip = distribution(at, true, {{"skip", Json::array({"A", 1})}});
  // A fraction is refused rather than cut to 7, which would name a block nobody asked for.
  Json fraction = {{"asset", "abc"}, {"height", 7.5}};
  // The pass phrase may be absent, but once given it has to be a string.
  Json bad_pass = distribution(at, false, {{"passphrase", 5}});
  const Case cases[] = {
      {"reward_distribute", no_dry, "dry"},          {"reward_status", text_height, "height"},
      {"reward_distribute", bad_skip, "skip"},       {"reward_request", fraction, "height"},
      {"reward_distribute", bad_pass, "passphrase"}, {"reward_requests", Json::object(), "asset"},
  };
  clear();
  for (const auto& c : cases) {
    const auto got = command(table_, c.command, c.args);
    ASSERT_FALSE(got) << c.command;
    EXPECT_THAT(got.error(), HasSubstr(c.command));
    EXPECT_THAT(got.error(), HasSubstr(c.key)) << c.command;
  }
  // Arguments are bound before the command body runs, so none of these cases reaches the node.
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace rewards_test
