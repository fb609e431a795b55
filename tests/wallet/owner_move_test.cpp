// Ownership-token moves that go through, against the stand-in node: the wallet
// issues a real asset, and the tests read back from the node that its
// ownership token left, where it went, and what the program recorded.
// (The checks that refuse before any node change are in send_test.cpp.)
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shop/refund.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using wallet_testing::Calls;
using wallet_testing::error_of;
using wallet_testing::foreign_address;
using wallet_testing::kPass;

using Methods = std::vector<std::string>;

// Both move commands go through this fixture: they take the same three facts, but one calls the
// retyped name confirmName and the other calls it typed. Results are then read back from two
// places, the node through node_ and the payouts folder under app_.
class OwnerMoveIntegration : public wallet_testing::WalletNode {
 protected:
  OwnerMoveIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // The wallet issues each asset and so holds its ownership token.
  void issue(std::initializer_list<const char*> names) {
    // The funding grows with the number of names, so two assets get 1020 before the first issue
    // call.
    fund(510.0 * static_cast<double>(names.size()));
    for (const char* name : names)
      node_.rpc("issue", Json::array({name, 1000}));
  }
  // The match is on the exact key: "BREAD" asks for the asset's units, "BREAD!" for its ownership
  // token.
  bool holds(const std::string& name) { return node_.rpc("listmyassets").contains(name); }
  int moved_to(const std::string& address) {
    return node_.rpc("standin_sends", Json::array({address})).get<int>();
  }
  lib::Answer move(const std::string& asset, const std::string& confirm, const std::string& to,
                   std::optional<std::string> passphrase = std::nullopt) {
    Json args = {{"asset", asset}, {"confirmName", confirm}, {"toAddress", to}};
    // Without a passphrase the key is left out altogether, so the command sees a missing field and
    // not an empty string.
    if (passphrase) args["passphrase"] = *passphrase;
    return command("move_owner_token", std::move(args));
  }
  lib::Answer hand_over(const std::string& asset, const std::string& typed, const std::string& to,
                        std::optional<std::string> passphrase = std::nullopt) {
    Json args = {{"asset", asset}, {"typed", typed}, {"toAddress", to}};
    if (passphrase) args["passphrase"] = *passphrase;
    return command("transfer_ownership", std::move(args));
  }
  // The pending record has one fixed name with no asset in it, so a move of any token leaves the
  // same file.
  bool pending() { return std::filesystem::exists(app_ / "payouts" / "owner-move.pending"); }
  // The transaction ids of the moves' done records.
  std::vector<std::string> done_txids() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code passed in, a payouts folder that does not exist gives an empty range
    // instead of an exception, so the result is simply an empty list.
    for (const auto& e : std::filesystem::directory_iterator(app_ / "payouts", ec)) {
      const auto name = e.path().filename().string();
      // The dash after "owner-move" matters: it keeps out owner-move.pending, which has a dot
      // there.
      if (!name.starts_with("owner-move-") || !name.ends_with(".done")) continue;
      const auto text = testing_support::read_file(e.path());
      // Only the first line is taken as the id; if there is no line break, find gives npos and the
      // whole text is used.
      out.push_back(text.substr(0, text.find('\n')));
    }
    return out;
  }
};

TEST_F(OwnerMoveIntegration, a_move_sends_the_token_away_once_under_a_one_time_unlock) {
  issue({"BREAD"});
  // Encryption comes after issuing, because issue() sends no passphrase to the node.
  encrypt();
  // Drops the set-up requests, so that calls() below holds those of the move alone.
  clear_requests();

  // The asset is padded with spaces on purpose; the transfer below must carry the bare "BREAD!".
  const auto r = move(" BREAD! ", "BREAD!", foreign_address(), std::string(kPass));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_string());
  const std::string txid = r->get<std::string>();
  EXPECT_EQ(txid.size(), 64u);
  // The order is part of the check: holding and address are looked up while the wallet is still
  // locked, and only the transfer stands between the unlock and walletlock. The unlock would lapse
  // by itself after 30 seconds, but the wallet must be locked again without waiting for that.
  EXPECT_EQ(calls(), (Calls{{"listmyassets", Json::array()},
                            {"validateaddress", Json::array({foreign_address()})},
                            {"getwalletinfo", Json::array()},
                            {"walletpassphrase", Json::array({kPass, 30})},
                            {"transfer", Json::array({"BREAD!", 1.0, foreign_address(), "", 0, "", ""})},
                            {"walletlock", Json::array()}}));
  EXPECT_TRUE(locked());

  // Only the token left; the asset's units stay.
  EXPECT_FALSE(holds("BREAD!"));
  EXPECT_EQ(node_.rpc("listmyassets")["BREAD"], 1000);
  EXPECT_EQ(moved_to(foreign_address()), 1);
  EXPECT_EQ(node_.rpc("gettransaction", Json::array({txid}))["txid"], txid);

  // A finished move leaves three traces that must agree: its id is in the refund snapshot, one
  // done record starts with that id, and the pending record is gone.
  EXPECT_TRUE(refund::ours_snapshot().contains(txid));
  EXPECT_EQ(done_txids(), std::vector<std::string>{txid});
  EXPECT_FALSE(pending());

  // The same move again finds nothing to move.
  clear_requests();
  const auto again = move("BREAD!", "BREAD!", foreign_address(), std::string(kPass));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "이 컴퓨터 지갑에 「BREAD!」 가 없습니다.");
  // The refusal comes from the first lookup, so the passphrase is never used although it was
  // given.
  EXPECT_EQ(methods(), Methods{"listmyassets"});
  EXPECT_EQ(moved_to(foreign_address()), 1);
}

TEST_F(OwnerMoveIntegration, handing_over_refuses_this_wallet_where_the_move_does_not) {
  issue({"BREAD"});
  const std::string mine = new_address();

  // The assets page's move goes to an address of this very wallet too.
  const auto home = move("BREAD!", "BREAD!", mine);
  ASSERT_TRUE(home) << home.error();
  EXPECT_TRUE(holds("BREAD!"));
  // Still holding the token would also be true if nothing had been sent. The token's outpoint must
  // therefore carry the id the move returned.
  EXPECT_EQ(node_.rpc("listmyassets", Json::array({"BREAD!", true}))["BREAD!"]["outpoints"][0]["txid"],
            home->get<std::string>());

  clear_requests();
  // Here the typed name is the padded one, which passes: the refusal is about the address, and it
  // comes before getwalletinfo.
  const auto refused = hand_over("BREAD!", " BREAD! ", mine);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "이 지갑의 주소입니다. 다른 지갑(코어 지갑이나 개인 지갑)의 주소를 넣으세요.");
  EXPECT_EQ(methods(), Methods{"validateaddress"});

  // Unencrypted: no unlock, and six parameters without the asset change address.
  clear_requests();
  const auto r = hand_over("BREAD!", " BREAD! ", foreign_address());
  ASSERT_TRUE(r) << r.error();
  const std::string txid = r->get<std::string>();
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({foreign_address()})},
                            {"getwalletinfo", Json::array()},
                            {"transfer", Json::array({"BREAD!", 1.0, foreign_address(), "", 0, ""})}}));
  EXPECT_FALSE(holds("BREAD!"));
  EXPECT_EQ(moved_to(foreign_address()), 1);
  EXPECT_TRUE(refund::ours_snapshot().contains(txid));
  const auto done = done_txids();
  // Two records, because the move to the wallet's own address wrote one as well. Directory order
  // is unspecified, so the new id is counted and not looked for at a fixed place.
  EXPECT_EQ(done.size(), 2u);
  EXPECT_EQ(std::count(done.begin(), done.end(), txid), 1);
  EXPECT_FALSE(pending());
}

TEST_F(OwnerMoveIntegration, a_refused_move_or_unlock_leaves_the_token_and_the_lock_as_they_were) {
  issue({"BREAD"});
  encrypt();
  // A copy of all recorded sends, not just those to one address, so the comparison at the end also
  // catches a token sent elsewhere.
  const Json before = node_.rpc("standin_sends");
  // The first three cases carry the right passphrase and fail on a name: wrong letter case, a
  // token not held, a missing "!". The last two have correct names and fail on the passphrase,
  // absent in one and wrong in the other.
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"move_owner_token",
       {{"asset", "BREAD!"},
        {"confirmName", "bread!"},
        {"toAddress", foreign_address()},
        {"passphrase", kPass}},
       "확인이 맞지 않습니다. 옮기려면 「BREAD!」 를 글자 그대로 적어 주세요."},
      {"move_owner_token",
       {{"asset", "CAKE!"},
        {"confirmName", "CAKE!"},
        {"toAddress", foreign_address()},
        {"passphrase", kPass}},
       "이 컴퓨터 지갑에 「CAKE!」 가 없습니다."},
      {"transfer_ownership",
       {{"asset", "BREAD!"}, {"typed", "BREAD"}, {"toAddress", foreign_address()}, {"passphrase", kPass}},
       "확인을 위해 BREAD! 를 그대로 입력하세요."},
      {"move_owner_token",
       {{"asset", "BREAD!"}, {"confirmName", "BREAD!"}, {"toAddress", foreign_address()}},
       std::string(sends::kLocked)},
      {"transfer_ownership",
       {{"asset", "BREAD!"}, {"typed", "BREAD!"}, {"toAddress", foreign_address()}, {"passphrase", "wrong"}},
       std::string(sends::kWrongPass)},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command(c.command, c.args);
    // Stops at the first case that goes through, since the later ones would run against a changed
    // wallet.
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
    // walletpassphrase is left out of this count, as the wrong passphrase case may have to try it.
    EXPECT_EQ(count("transfer") + count("walletlock"), 0u) << c.error;
    EXPECT_TRUE(locked()) << c.error;
  }
  EXPECT_TRUE(holds("BREAD!"));
  EXPECT_EQ(node_.rpc("standin_sends"), before);
  EXPECT_FALSE(std::filesystem::exists(app_ / "payouts" / "owner-move.pending"));
}

TEST_F(OwnerMoveIntegration, a_move_whose_answer_is_lost_is_not_a_success_and_is_never_sent_twice) {
  issue({"BREAD", "CAKE"});
  encrypt();
  // The node carries out the transfer and then drops the connection, so the wallet gets no
  // transaction id.
  fault({{"method", "transfer"}, {"mode", "commit_then_drop"}});
  clear_requests();
  const auto r = move("BREAD!", "BREAD!", foreign_address(), std::string(kPass));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(vezav::kSentUnknown)) << r.error();
  // Losing the answer must not skip the relock.
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
  // The pending record stays and no done record appears; this is the state that holds back the
  // moves below.
  EXPECT_TRUE(pending());
  EXPECT_TRUE(done_txids().empty());
  // It did go out.
  EXPECT_FALSE(holds("BREAD!"));
  EXPECT_EQ(moved_to(foreign_address()), 1);

  // Every later move waits for the owner to settle this one: the same token
  // by the other command, and another token alike.
  clear_requests();
  EXPECT_EQ(error_of(hand_over("BREAD!", "BREAD!", foreign_address(), std::string(kPass))),
            payout_guard::kUnconfirmed);
  // CAKE! is still held and its name and passphrase are right, so only the unsettled BREAD! move
  // can be the cause of this refusal.
  EXPECT_EQ(error_of(move("CAKE!", "CAKE!", foreign_address(), std::string(kPass))),
            payout_guard::kUnconfirmed);
  EXPECT_EQ(count("transfer"), 0u);
  EXPECT_TRUE(locked());
  EXPECT_TRUE(holds("CAKE!"));
  EXPECT_EQ(moved_to(foreign_address()), 1);
}

}  // namespace

namespace {

// The tokens that keep unattended sending off: listed until moved away, in
// the node's order; a node error is passed on, not taken for "none".
TEST_F(OwnerMoveIntegration, the_tokens_held_are_listed_until_moved_away) {
  // Runs the command afresh at each call, so every check sees the wallet as it is at that moment.
  const auto tokens = [] { return testing_support::command("owner_tokens", Json::object()); };
  ASSERT_TRUE(tokens());
  // Holding no tokens is a success with an empty array, which is what sets it apart from the
  // failed lookup at the end.
  EXPECT_EQ(*tokens(), Json::array());

  issue({"BREAD", "COFFEE"});
  ASSERT_TRUE(tokens());
  EXPECT_EQ(*tokens(), Json::array({"BREAD!", "COFFEE!"}));

  // The wallet was not encrypted in this test, so the move needs no passphrase.
  ASSERT_TRUE(move("COFFEE!", "COFFEE!", foreign_address()));
  EXPECT_EQ(*tokens(), Json::array({"BREAD!"}));

  fault({{"method", "listmyassets"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  const auto failed = tokens();
  ASSERT_FALSE(failed);
  // The text is the failing method's name plus the node's message; the code -1 does not show in
  // it.
  EXPECT_EQ(failed.error(), "listmyassets: busy");
}

}  // namespace
