// The owner's sends, ownership-token moves and address look-ups, called as the
// pages call them, against the stand-in node. The request record shows which
// node calls were made and in which order; the payout journal's folder shows
// what stays open.
#include "wallet/send.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/zibo_quit.h"
#include "backup/words_restore.h"
#include "common/json.h"
#include "journal_files.h"
#include "node/vezav.h"
#include "shell/zibo_lifecycle.h"
#include "shop/refund.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet/wallet_node.h"
#include "wallet/walletx.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;

using Methods = std::vector<std::string>;
using wallet_testing::Calls;
using wallet_testing::foreign_address;
using wallet_testing::kPass;

// An owned std::string, so the tests can compare it with a whole error and also search for it
// inside one.
const std::string kSendUnconfirmed(payout_guard::kUnconfirmed);

// The roomy limits are this fixture's resting state. The test of unknown outcomes swaps in other
// limits for its hanging case and puts these back before it sends again.
class SendIntegration : public wallet_testing::WalletNode {
 protected:
  SendIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // Builds the page's arguments for a coin send. Keys in extra are merged last, so they add to the
  // base arguments or replace one of the same name. No pass phrase is included by default, so a
  // test on a locked wallet has to pass one in extra.
  lib::Answer send_rvn(const std::string& id, double amount, Json extra = Json::object()) {
    Json args = {{"toAddress", foreign_address()}, {"amount", amount}, {"requestId", id}};
    args.update(extra);
    return command("send_rvn", std::move(args));
  }
  // The open payout is one file per kind ("send", "owner-move", "send-from"), not one per request.
  // That is why a payout left open under one request id blocks a different id of the same kind.
  bool pending(const std::string& kind) {
    return std::filesystem::exists(app_ / "payouts" / (kind + ".pending"));
  }
};

// ---------------------------------------------------------------------------
// Coin sends.

TEST_F(SendIntegration, refusals_come_before_any_unlock_or_journal_change) {
  // The wallet has to be encrypted and locked for the last two cases to arise; the cases before
  // them are refused before its state is read.
  encrypt();
  const struct {
    Json args;
    const char* error;
    // The exact calls expected, in order. A check that ran one step too late would show up here as
    // an extra call even if its message were right.
    Methods methods;
  } cases[] = {
      {{{"toAddress", foreign_address()}, {"amount", 0}, {"requestId", "a"}},
       "금액은 0보다 커야 합니다.",
       {}},
      {{{"toAddress", foreign_address()}, {"amount", -1}, {"requestId", "a"}},
       "금액은 0보다 커야 합니다.",
       {}},
      {{{"toAddress", "nonsense"}, {"amount", 1}, {"requestId", "a"}},
       "받는 주소가 올바르지 않습니다.",
       {"validateaddress"}},
      {{{"toAddress", foreign_address()}, {"amount", 1}, {"passphrase", kPass}},
       "지급 식별자가 없습니다. 앱을 새로 열어 주세요.",
       {"validateaddress"}},
      {{{"toAddress", foreign_address()}, {"amount", 1}, {"requestId", "a"}},
       "지갑이 잠겨 있습니다. 암호가 필요합니다.",
       {"validateaddress", "getwalletinfo"}},
      {{{"toAddress", foreign_address()}, {"amount", 1}, {"requestId", "a"}, {"passphrase", "wrong"}},
       "암호가 맞지 않습니다.",
       {"validateaddress", "getwalletinfo", "walletpassphrase"}},
  };
  // The cases run from the earliest check to the latest: amount, address, request id, missing pass
  // phrase, wrong pass phrase. The last gets as far as walletpassphrase, and even then no
  // send.pending may exist, because the payout is opened after the unlock.
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("send_rvn", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(methods(), c.methods) << c.error;
    EXPECT_FALSE(std::filesystem::exists(app_ / "payouts" / "send.pending")) << c.error;
  }
  // Infinite amounts never reach a command's JSON; the operation refuses them itself.
  clear_requests();
  const auto r = rt::block(sends::send_rvn(foreign_address(), std::numeric_limits<double>::infinity(),
                                           std::nullopt, std::nullopt, std::string("a")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "금액은 0보다 커야 합니다.");
  // No call at all shows that the amount is checked before the address goes to validateaddress.
  EXPECT_TRUE(calls().empty());
}

TEST_F(SendIntegration,
       an_empty_request_id_is_refused_by_the_journal_after_the_unlock_and_the_wallet_is_locked_again) {
  fund(10);
  encrypt();
  clear_requests();
  // The empty id is present, so it passes the check that refuses a missing one and is turned down
  // when the payout is to be opened. The wallet is open by then, so this error path needs its own
  // walletlock; without it the wallet would stay open until its 30 seconds ran out.
  const auto r = send_rvn("", 1, {{"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "지급 식별자가 올바르지 않습니다.");
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getwalletinfo", "walletpassphrase", "walletlock"}));
  EXPECT_TRUE(locked());
}

TEST_F(SendIntegration, a_locked_wallet_is_opened_for_30_seconds_for_the_one_send_and_locked_again) {
  fund(10);
  encrypt();
  clear_requests();
  const auto r = send_rvn("req-1", 2, {{"passphrase", kPass}, {"comment", "bread"}});
  ASSERT_TRUE(r) << r.error();
  // Parameters are compared as well as names: 30 is the unlock time in seconds, and the comment
  // takes the third place of sendtoaddress. The lock comes right after the send instead of being
  // left to the timeout.
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({foreign_address()})},
                            {"getwalletinfo", Json::array()},
                            {"walletpassphrase", Json::array({kPass, 30})},
                            {"sendtoaddress", Json::array({foreign_address(), 2.0, "bread", "", false})},
                            {"walletlock", Json::array()}}));
  EXPECT_TRUE(locked());
  // A successful send also puts its txid into the set that refund::ours_snapshot returns.
  EXPECT_TRUE(refund::ours_snapshot().contains(r->get<std::string>()));
  // The amount goes to the node in the same form as in the journal's intent.
  EXPECT_EQ(sends::rvn_intent(foreign_address(), 2, std::string("bread")).value(),
            "[\"rvn\",\"" + foreign_address() + "\",2.0,\"bread\"]");
}

// The state is read through getwalletinfo in both halves, but walletpassphrase and walletlock are
// left out when there is nothing to open.
TEST_F(SendIntegration, an_open_wallet_and_an_unencrypted_one_are_used_as_they_are) {
  fund(10);
  clear_requests();
  ASSERT_TRUE(send_rvn("plain", 1));
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getwalletinfo", "sendtoaddress"}));
  ASSERT_TRUE(command("send_ack", {{"requestId", "plain"}}));

  encrypt();
  // Opened directly at the node, as the owner would do it, and not through with_unlocked. The send
  // below has no pass phrase and still goes, because the wallet is already open.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  clear_requests();
  ASSERT_TRUE(send_rvn("owner-opened", 1));
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getwalletinfo", "sendtoaddress"}));
  // A send locks what it opened itself. Locking here would cut off the owner's own 600 seconds.
  EXPECT_FALSE(locked());
}

TEST_F(SendIntegration, a_repeated_send_pays_once_and_an_unacknowledged_one_holds_up_nothing) {
  fund(10);
  const auto first = send_rvn("req-a", 1.5);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->is_string());
  // A txid is 32 bytes written as 64 hexadecimal digits.
  EXPECT_EQ(first->get<std::string>().size(), 64u);

  // The same id with the same contents answers from the record, without paying. The same id with
  // another amount or another comment is refused, since the comment is part of the recorded intent
  // too.
  EXPECT_EQ(send_rvn("req-a", 1.5).value(), *first);
  EXPECT_EQ(send_rvn("req-a", 2).error(), "기존 지급 내용과 다릅니다. 대표 확인이 필요합니다.");
  EXPECT_EQ(send_rvn("req-a", 1.5, {{"comment", "x"}}).error(),
            "기존 지급 내용과 다릅니다. 대표 확인이 필요합니다.");

  // The page never acknowledged req-a (its window went away, or the
  // acknowledgement failed): the recorded payout does not block the next send.
  const auto second = send_rvn("req-b", 1.5);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(count("sendtoaddress"), 2u);

  // An acknowledgement answers null and may be repeated: the second one for req-b succeeds as
  // well, so a page can safely send it again.
  const auto ack = command("send_ack", {{"requestId", "req-b"}});
  ASSERT_TRUE(ack) << ack.error();
  EXPECT_TRUE(ack->is_null());
  EXPECT_TRUE(command("send_ack", {{"requestId", "req-b"}}));
  // A late acknowledgement of the first finds nothing left to close.
  EXPECT_TRUE(command("send_ack", {{"requestId", "req-a"}}));
  // The records outlive their acknowledgement, so both ids still answer with their first txid.
  // Seven sends were asked for in this test, and two reached the node.
  EXPECT_EQ(send_rvn("req-a", 1.5).value(), *first);
  EXPECT_EQ(send_rvn("req-b", 1.5).value(), *second);
  EXPECT_EQ(count("sendtoaddress"), 2u);
  EXPECT_FALSE(pending("send"));
}

TEST_F(SendIntegration, a_definite_node_refusal_closes_the_payout_as_unsent) {
  fund(10);
  // An empty error means that the wording is left open for that case. The loop still demands that
  // the text does not call the payout unconfirmed and that nothing stays pending.
  const struct {
    Json fault;
    std::string error;
  } cases[] = {
      {{{"method", "sendtoaddress"}, {"mode", "error"}, {"code", -6}, {"message", "Insufficient funds"}},
       "sendtoaddress: Insufficient funds"},
      {{{"method", "sendtoaddress"}, {"mode", "error"}, {"code", -13}, {"message", "locked"}}, ""},
      {{{"method", "sendtoaddress"}, {"mode", "no_message"}, {"code", -4}}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    fault(c.fault);
    // A new id for each case, so that each opens a payout of its own and none can be taken for a
    // repeat of another.
    const std::string id = "refused-" + std::to_string(n++);
    const auto r = send_rvn(id, 1);
    ASSERT_FALSE(r) << c.fault.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(r.error().find(kSendUnconfirmed), std::string::npos) << r.error();
    EXPECT_FALSE(pending("send")) << c.fault.dump();
  }
  // Nothing stays open: the next send goes through, once.
  clear_requests();
  ASSERT_TRUE(send_rvn("after", 1));
  EXPECT_EQ(count("sendtoaddress"), 1u);
}

// Sets the restore's rescan flag as the send's payout opens: the gateway then
// refuses the node call without sending it.
class RescanAtOpening : public journal_test::Tap {
 protected:
  // Returning nullopt lets the journal's own call go ahead. The flag is set at the creation of
  // send.pending, which is after the address check and the reading of the wallet's state; set
  // earlier, it could stop the send before there was a payout to close.
  std::optional<long> before(const journal_test::Call& call, long) override {
    if (call.op == journal_test::Op::create && call.path.filename() == "send.pending") words_restore::RESCAN = true;
    return std::nullopt;
  }
};

TEST_F(SendIntegration, a_send_that_never_reached_the_node_closes_the_payout_as_unsent) {
  fund(10);
  const struct {
    const char* id;
    bool rescan;  // else the node turns the credentials away
    std::string starts;
  } cases[] = {
      {"refused-login", false, "Node returned something that is not JSON: "},
      {"rescanning", true, "지갑을 되살리는 중입니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The two cases fail in different places: here the request goes out and its login is rejected,
    // while in the other case the flag stops the call before it leaves. Either way no money can
    // have moved.
    if (!c.rescan) fault({{"method", "sendtoaddress"}, {"mode", "http401"}});
    RescanAtOpening rescan;
    Result<Json> r;
    {
      // The optional installs the tap for the rescan case alone, and the end of the block removes
      // it before the results are looked at.
      std::optional<journal_test::Installed> installed;
      if (c.rescan) installed.emplace(rescan);
      r = send_rvn(c.id, 1);
    }
    // The flag belongs to the whole process. It is cleared before the first assertion, because an
    // ASSERT that fails returns at once and would leave it set for the tests that follow.
    words_restore::RESCAN = false;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    // The advice for an unknown outcome must be absent, since here it is certain that nothing was
    // sent.
    EXPECT_EQ(r.error().find(sends::kUnknownAdvice), std::string::npos) << r.error();
    EXPECT_FALSE(pending("send"));
  }
  clear_requests();
  ASSERT_TRUE(send_rvn("after", 1));
  EXPECT_EQ(count("sendtoaddress"), 1u);
}

// Fails the writing of the send's done record, and looks at the quit guard
// where the journal is touched.
class RecordTap : public journal_test::Tap {
 public:
  // When set, creating the done record's temporary file fails with EIO, which happens after the
  // node has already paid.
  bool fail_record = false;
  std::vector<std::string> quit_could_begin;  // the files at whose creation quitting could have begun

 protected:
  // Looks at file creations alone. A done record is known by the prefix "send-" together with
  // ".tmp-" in its name: "send.pending" lacks the dash, and a name such as "send-from.pending"
  // lacks the ".tmp-" part, so neither is taken for a record.
  std::optional<long> before(const journal_test::Call& call, long) override {
    if (call.op != journal_test::Op::create) return std::nullopt;
    const std::string name = call.path.filename().string();
    const bool record = name.starts_with("send-") && name.find(".tmp-") != std::string::npos;
    if (name == "send.pending" || record) {
      // The probe really tries to begin quitting. Success means that the guard was not held at
      // this moment, so the place is noted and the flag is put back at once; otherwise the send
      // under test would go on in a quitting program.
      if (zibo_lifecycle::start_quitting()) {
        quit_could_begin.push_back(record ? "done record" : name);
        zibo_lifecycle::set_quitting(false);
      }
    }
    if (record && fail_record) return -EIO;
    return std::nullopt;
  }
};

TEST_F(SendIntegration, the_quit_guard_is_held_from_the_opening_of_the_payout_to_its_record) {
  fund(10);
  RecordTap tap;
  // Declared outside the block so that the tap is gone before the result is examined.
  Result<Json> r;
  {
    journal_test::Installed installed(tap);
    r = send_rvn("guarded", 1);
  }
  ASSERT_TRUE(r) << r.error();
  // The streamed text is evaluated only when the expectation fails, so front() is never called on
  // an empty vector.
  EXPECT_TRUE(tap.quit_could_begin.empty()) << tap.quit_could_begin.front();
  // The guard must also be let go afterwards; a count left above zero would keep the program from
  // quitting.
  EXPECT_EQ(zibo_lifecycle::active(), 0u);
}

TEST_F(SendIntegration, a_send_whose_record_cannot_be_written_says_the_money_left_and_names_it) {
  fund(10);
  RecordTap tap;
  tap.fail_record = true;
  Result<Json> r;
  {
    journal_test::Installed installed(tap);
    r = send_rvn("unrecorded", 1);
  }
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().starts_with(sends::kSentNotRecorded)) << r.error();
  const std::string txid = r.error().substr(sends::kSentNotRecorded.size(), 64);
  const auto paid = node_.rpc("standin_sends", Json::array({foreign_address(), true}));
  EXPECT_EQ(paid, Json::array({txid}));
  EXPECT_TRUE(refund::ours_snapshot().contains(txid));
  // Not recorded, so not settled: the kind stays blocked for the owner to look.
  EXPECT_TRUE(pending("send"));
  // Repeating the very same request does not pay again either: without a done record the journal
  // cannot answer with the txid, so it reports the payout as unconfirmed and the count stays at
  // one.
  EXPECT_EQ(send_rvn("unrecorded", 1).error(), kSendUnconfirmed);
  EXPECT_EQ(count("sendtoaddress"), 1u);
}

TEST_F(SendIntegration, an_unknown_outcome_keeps_the_payout_open_and_blocks_every_later_send) {
  // Four ways of not learning whether the money left. The null answer has a text of its own
  // instead of the SENT_UNKNOWN prefix, but it is treated alike: advice to the owner, and the
  // payout stays open.
  const struct {
    const char* mode;
    const char* starts;
  } cases[] = {
      {"commit_then_drop", "SENT_UNKNOWN: "},
      {"hang", "SENT_UNKNOWN: "},
      {"not_json", "SENT_UNKNOWN: "},
      {"null_result", "sendtoaddress did not return a txid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case leaves send.pending behind. Without removing the folder, the next case's send
    // would be blocked by it and never reach its fault.
    std::filesystem::remove_all(app_ / "payouts");
    fund(10);
    fault({{"method", "sendtoaddress"}, {"mode", c.mode}});
    clear_requests();
    // Only the hanging call runs under the silence limits. The roomy ones return straight after
    // it, so the later sends are not judged by them.
    vezav::set_limits_for_tests(std::string_view(c.mode) == "hang" ? wallet_testing::kSilenceLimits
                                                                   : wallet_testing::kRoomyLimits);
    const auto r = send_rvn("unknown", 1);
    vezav::set_limits_for_tests(wallet_testing::kRoomyLimits);
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
    // The sentence tells the owner what to do next.
    EXPECT_NE(r.error().find(sends::kUnknownAdvice), std::string::npos) << r.error();
    EXPECT_TRUE(pending("send"));
    // With the fault taken away the node would accept a send again, so the refusals that follow
    // come from the open payout and not from the node.
    node_.rpc("standin_fault", Json::array({{{"method", "sendtoaddress"}, {"mode", "none"}}}));

    // The same id, a new id and an acknowledgement are all turned away. An acknowledgement closes
    // a finished payout but cannot settle one whose outcome is unknown.
    EXPECT_EQ(send_rvn("unknown", 1).error(), kSendUnconfirmed);
    EXPECT_EQ(send_rvn("next", 1).error(), kSendUnconfirmed);
    EXPECT_EQ(command("send_ack", {{"requestId", "unknown"}}).error(), kSendUnconfirmed);
    EXPECT_EQ(count("sendtoaddress"), 1u);
  }
}

TEST_F(SendIntegration, a_send_cut_short_still_locks_the_wallet_again) {
  fund(10);
  encrypt();
  // The answer is lost after the node has taken the send, so the operation ends in an error.
  // walletlock must still be the last call.
  fault({{"method", "sendtoaddress"}, {"mode", "commit_then_drop"}});
  clear_requests();
  ASSERT_FALSE(send_rvn("cut", 1, {{"passphrase", kPass}}));
  EXPECT_EQ(methods(),
            (Methods{"validateaddress", "getwalletinfo", "walletpassphrase", "sendtoaddress", "walletlock"}));
  EXPECT_TRUE(locked());
}

// ---------------------------------------------------------------------------
// Asset sends and ownership-token moves.

TEST_F(SendIntegration, asset_send_checks_come_in_order) {
  // The nonsense address in the second case shows that the token rule comes before the address
  // check. "BR!EAD" gets past that rule and reaches validateaddress: an exclamation mark counts
  // only at the end of the name.
  const struct {
    Json args;
    const char* error;
    Methods methods;
  } cases[] = {
      {{{"asset", "BREAD"}, {"qty", 0}, {"toAddress", foreign_address()}, {"requestId", "a"}},
       "수량은 0보다 커야 합니다.",
       {}},
      {{{"asset", "BREAD!"}, {"qty", 1}, {"toAddress", "nonsense"}, {"requestId", "a"}},
       "소유권 토큰은 이 화면에서 보낼 수 없습니다. 넘기면 그 자산의 발행권이 영구히 넘어갑니다.",
       {}},
      {{{"asset", "BR!EAD"}, {"qty", 1}, {"toAddress", "nonsense"}, {"requestId", "a"}},
       "받는 주소가 올바르지 않습니다.",
       {"validateaddress"}},
      {{{"asset", "BREAD"}, {"qty", 1}, {"toAddress", foreign_address()}},
       "지급 식별자가 없습니다. 앱을 새로 열어 주세요.",
       {"validateaddress"}},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command("send_asset", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(methods(), c.methods) << c.error;
  }
}

TEST_F(SendIntegration, an_asset_send_without_a_txid_stays_open_and_a_refusal_closes) {
  // One request id serves for both halves. That works because the refusal closes the payout as
  // unsent, which leaves "as-1" free to be tried again.
  const Json args = {{"asset", "BREAD"}, {"qty", 2}, {"toAddress", foreign_address()}, {"requestId", "as-1"}};
  fault({{"method", "transfer"}, {"mode", "error"}, {"code", -8}, {"message", "Invalid amount"}});
  clear_requests();
  auto r = command("send_asset", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "transfer: Invalid amount");
  EXPECT_FALSE(pending("send"));
  // The transfer is the last call because this wallet is not encrypted, so no walletlock comes
  // after it.
  EXPECT_EQ(calls().back(), (std::pair<std::string, Json>{
                                "transfer", Json::array({"BREAD", 2.0, foreign_address(), "", 0, "", ""})}));

  fault({{"method", "transfer"}, {"mode", "null_result"}});
  r = command("send_asset", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSendUnconfirmed);
  EXPECT_TRUE(pending("send"));
  EXPECT_EQ(command("send_asset", args).error(), kSendUnconfirmed);
  // Coins and assets share the kind "send", so an asset payout left open stops coin sends as well.
  EXPECT_EQ(send_rvn("coin", 1).error(), kSendUnconfirmed);
}

TEST_F(SendIntegration, ownership_move_checks_come_before_any_unlock) {
  set({{"assets", {{"BREAD!", {{"amount", 1}}}}}});
  const std::string mine = new_address();
  // The two commands read their input differently. move_owner_token trims the asset name (" BREAD!
  // " is confirmed against "BREAD!"), minds upper and lower case, and asks listmyassets before it
  // checks the address. transfer_ownership takes the asset as it stands, so "BREAD! " with its
  // trailing space does not end in an exclamation mark, and it goes straight to validateaddress,
  // where it refuses the wallet's own address.
  const struct {
    const char* command;
    Json args;
    std::string error;
    Methods methods;
  } cases[] = {
      {"move_owner_token",
       {{"asset", " BREAD "}, {"confirmName", "BREAD"}, {"toAddress", foreign_address()}},
       "주인 자격이 아닙니다. 보통 자산은 「보내기」로 보내세요.",
       {}},
      {"move_owner_token",
       {{"asset", " BREAD! "}, {"confirmName", "bread!"}, {"toAddress", foreign_address()}},
       "확인이 맞지 않습니다. 옮기려면 「BREAD!」 를 글자 그대로 적어 주세요.",
       {}},
      {"move_owner_token",
       {{"asset", "CAKE!"}, {"confirmName", "CAKE!"}, {"toAddress", foreign_address()}},
       "이 컴퓨터 지갑에 「CAKE!」 가 없습니다.",
       {"listmyassets"}},
      {"move_owner_token",
       {{"asset", "BREAD!"}, {"confirmName", "BREAD!"}, {"toAddress", "nonsense"}},
       "받는 주소가 올바르지 않습니다.",
       {"listmyassets", "validateaddress"}},
      {"transfer_ownership",
       {{"asset", "BREAD! "}, {"typed", "BREAD!"}, {"toAddress", foreign_address()}},
       "소유권 토큰(느낌표로 끝나는 것)만 여기서 넘깁니다.",
       {}},
      {"transfer_ownership",
       {{"asset", "BREAD!"}, {"typed", " BREAD "}, {"toAddress", foreign_address()}},
       "확인을 위해 BREAD! 를 그대로 입력하세요.",
       {}},
      {"transfer_ownership",
       {{"asset", "BREAD!"}, {"typed", "BREAD!"}, {"toAddress", mine}},
       "이 지갑의 주소입니다. 다른 지갑(코어 지갑이나 개인 지갑)의 주소를 넣으세요.",
       {"validateaddress"}},
  };
  for (const auto& c : cases) {
    clear_requests();
    const auto r = command(c.command, c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(methods(), c.methods) << c.error;
  }
}

TEST_F(SendIntegration, ownership_moves_are_journaled_and_an_answer_without_txid_blocks_the_next) {
  set({{"assets", {{"BREAD!", {{"amount", 1}}}}}});
  const std::string mine = new_address();
  encrypt();
  // A refusal by the node closes the move; the parameters are the move's own.
  fault({{"method", "transfer"}, {"mode", "error"}, {"code", -4}, {"message", "no funds"}});
  clear_requests();
  // The target is the wallet's own address, which this command accepts while transfer_ownership
  // refuses it.
  auto r =
      command("move_owner_token",
              {{"asset", " BREAD! "}, {"confirmName", "BREAD!"}, {"toAddress", mine}, {"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "transfer: no funds");
  EXPECT_EQ(methods(), (Methods{"listmyassets", "validateaddress", "getwalletinfo", "walletpassphrase",
                                "transfer", "walletlock"}));
  // Index 4 is the transfer in the list above. The quantity is always sent as 1.0; neither command
  // takes one from the page.
  EXPECT_EQ(calls()[4].second, Json::array({"BREAD!", 1.0, mine, "", 0, "", ""}));
  EXPECT_FALSE(pending("owner-move"));
  EXPECT_TRUE(locked());

  // No txid in the answer: not a success, and the kind stays blocked for both moves.
  fault({{"method", "transfer"}, {"mode", "null_result"}});
  clear_requests();
  r = command(
      "transfer_ownership",
      {{"asset", "BREAD!"}, {"typed", "BREAD!"}, {"toAddress", foreign_address()}, {"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSendUnconfirmed);
  // This command does not ask listmyassets, so its transfer is one place earlier, at index 3. It
  // also passes six parameters where move_owner_token passes seven.
  EXPECT_EQ(calls()[3].second, Json::array({"BREAD!", 1.0, foreign_address(), "", 0, ""}));
  EXPECT_TRUE(pending("owner-move"));
  EXPECT_TRUE(locked());

  clear_requests();
  // The payout left open by transfer_ownership blocks move_owner_token too, since both use the
  // kind "owner-move". The count of zero shows that it is stopped before the node is asked.
  r = command("move_owner_token",
              {{"asset", "BREAD!"}, {"confirmName", "BREAD!"}, {"toAddress", mine}, {"passphrase", kPass}});
  EXPECT_EQ(r.error(), kSendUnconfirmed);
  EXPECT_EQ(count("transfer"), 0u);
  // Coin sends keep their own kind.
  fund(5);
  EXPECT_TRUE(send_rvn("coins", 1, {{"passphrase", kPass}}));
}

// ---------------------------------------------------------------------------
// The one-operation unlock shared by the whole process.

// Opens the wallet for an operation whose node call ("getblockcount", held by
// the test) waits; answers once the stand-in holds the call.
std::future<Result<Json>> unlock_around_a_held_call(standin::Node& node) {
  // std::launch::async gives the operation a thread of its own; a deferred one would not start
  // before get(), and the held call would never be seen. The future's destructor waits for that
  // thread, so a caller releases the held call before letting the future go.
  auto first = std::async(std::launch::async, [] {
    sends::Operation op = [] { return vezav::call_rpc("getblockcount", Json::array()); };
    return rt::block(sends::with_unlocked(std::string(kPass), std::move(op)));
  });
  // Asks every 10 ms for up to 60 s. Running out of time ends the loop just as a held call does,
  // so callers check standin_held themselves afterwards.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  return first;
}

TEST_F(SendIntegration, overlapping_unlocks_lock_only_when_the_last_one_is_done) {
  fund(10);
  encrypt();
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  clear_requests();
  // The first operation holds the wallet open while its node call waits.
  auto first = unlock_around_a_held_call(node_);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);

  // The second one comes and goes meanwhile (through the other module's road),
  // and must not lock the wallet under the first.
  auto second = rt::block(walletx::sign_message(new_address(), "hello", std::string(kPass)));
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(locked());
  EXPECT_EQ(sends::unlock_holders(), 1);

  // A newcomer without the pass phrase does not ride on the first one's unlock.
  sends::Operation free_ride = [] { return vezav::call_rpc("getbalance", Json::array()); };
  // The wallet is open at this moment, so the node would have answered. The refusal comes from
  // with_unlocked, which wants the pass phrase from each newcomer while the opening is one of its
  // own.
  auto ride = rt::block(sends::with_unlocked(std::nullopt, std::move(free_ride)));
  ASSERT_FALSE(ride);
  EXPECT_EQ(ride.error(), sends::kLocked);

  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(locked());
  // Two openings, one lock: the signing left it to the first operation, which finished last.
  EXPECT_EQ(count("walletlock"), 1u);
  EXPECT_EQ(sends::unlock_holders(), 0);
}

// When the wallet's state cannot be read, an operation is tried as it is only
// where the node itself would stop it: never on an opening of ours, nor where
// the pass phrase is checked even on an open wallet.
TEST_F(SendIntegration, an_unreadable_wallet_state_never_skips_the_pass_phrase) {
  encrypt();
  // The fault holds for one getwalletinfo call, so it has to be set again before each part.
  const auto unreadable = [&] {
    node_.rpc("standin_fault",
              Json::array({{{"method", "getwalletinfo"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}, {"times", 1}}}));
  };
  // An error alone does not tell whether the operation was refused before or after it began, so
  // the operation leaves this mark. It is never reset: it has to stay false through the first two
  // parts and turn true in the third.
  bool ran = false;
  const auto op = [&ran] {
    return sends::Operation([&ran] {
      ran = true;
      return vezav::call_rpc("getbalance", Json::array());
    });
  };

  // Opened by the owner: an operation that checks the pass phrase anyway.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  unreadable();
  sends::UnlockPolicy checked;
  // With this policy an open wallet is not enough. The state cannot be read and no pass phrase was
  // given, so the operation must not start.
  checked.check_when_open = true;
  auto r = rt::block(sends::with_unlocked_as(std::nullopt, op(), checked));
  ASSERT_FALSE(r);
  EXPECT_FALSE(ran);
  // Ends the owner's opening, so that the next part has an opening made by an operation and no
  // other.
  node_.rpc("walletlock", Json::array());

  // Opened by an operation of ours: a newcomer without the pass phrase.
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  auto first = unlock_around_a_held_call(node_);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);
  // Set after the first operation has opened the wallet; set earlier, its own reading of the state
  // could use up the single fault.
  unreadable();
  auto ride = rt::block(sends::with_unlocked(std::nullopt, op()));
  ASSERT_FALSE(ride);
  EXPECT_FALSE(ran);
  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  ASSERT_TRUE(first.get());
  EXPECT_TRUE(locked());

  // Locked, with nobody's opening to ride on: tried as it is, for the node
  // to refuse whatever needs the wallet open.
  unreadable();
  // getbalance does not need the wallet open, so the node answers it even though the wallet is
  // locked.
  auto tried = rt::block(sends::with_unlocked(std::nullopt, op()));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(tried) << tried.error();
}

// The first operation's node calls: one the test holds, then one that needs the
// wallet open.
rt::Task<Result<Json>> held_then_signed(std::string address) {
  // The address is taken by value, so the coroutine keeps its own copy while it is suspended on
  // the held call.
  auto held = co_await vezav::call_rpc("getblockcount", Json::array());
  if (!held) co_return held;
  // Signing needs the private key, which a locked wallet does not give. If the window had been cut
  // short in the meantime, this call would fail and the error would become the operation's result.
  auto job = vezav::call_rpc("signmessage", vezav::array_of(address, "still open"));
  auto signed_ = co_await std::move(job);
  co_return signed_;
}

TEST_F(SendIntegration, a_short_opening_never_cuts_the_window_another_operation_holds) {
  const std::string address = new_address();
  encrypt();
  constexpr std::int64_t kT0 = 1'800'000'000;
  node_.rpc("standin_clock", {{{"unix", kT0}}});
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  clear_requests();
  // A 60 s operation holds the wallet open while its node call waits.
  auto first = std::async(std::launch::async, [address] {
    sends::Operation op = [address] { return held_then_signed(address); };
    sends::UnlockPolicy policy;
    policy.seconds = 60;
    return rt::block(sends::with_unlocked_as(std::string(kPass), std::move(op), std::move(policy)));
  });
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);

  // A 2 s check comes and goes meanwhile.
  sends::Operation check = [] { return vezav::call_rpc("getbalance", Json::array()); };
  sends::UnlockPolicy brief;
  brief.seconds = 2;
  auto checked = rt::block(sends::with_unlocked_as(std::string(kPass), std::move(check), std::move(brief)));
  ASSERT_TRUE(checked) << checked.error();

  // The node is asked for what the first window has left, not for the check's 2 s.
  std::vector<std::int64_t> asked;
  for (const auto& [method, params] : calls()) {
    if (method == "walletpassphrase") asked.push_back(params.at(1).get<std::int64_t>());
  }
  // Exactly two requests: the first operation's 60 s and the one made for the check. If 3 s have
  // passed by then, the second asks for about 57. The lower bound of 45 leaves room for a slow
  // machine and is still far from the check's own 2.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], 60);
  EXPECT_GE(asked[1], 45);
  EXPECT_LE(asked[1], 60);

  // Ten seconds on, long past the check's own window, the first operation's
  // later call still finds the wallet open.
  node_.rpc("standin_clock", {{{"unix", kT0 + 10}}});
  EXPECT_FALSE(locked());
  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(locked());
  EXPECT_EQ(sends::unlock_holders(), 0);
}

TEST_F(SendIntegration, quitting_waits_for_an_opened_wallet_and_no_opening_starts_while_quitting) {
  fund(10);
  encrypt();
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  auto first = unlock_around_a_held_call(node_);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);

  // The quit flow would lock the wallet under the operation.
  const auto quit = rt::block(zibo_lifecycle::prepare_quit());
  ASSERT_FALSE(quit) << quit->dump();
  EXPECT_EQ(quit.error(), "진행 중인 전송이 끝난 뒤 종료해 주세요.");
  EXPECT_FALSE(zibo_lifecycle::quitting());
  EXPECT_FALSE(locked());
  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  ASSERT_TRUE(first.get());
  EXPECT_TRUE(locked());
  EXPECT_EQ(zibo_lifecycle::active(), 0u);

  // Once quitting has begun, a send does not open the wallet at all.
  zibo_lifecycle::set_quitting(true);
  clear_requests();
  const auto r = send_rvn("late", 1, {{"passphrase", kPass}});
  // Put back before the assertions, so that a failure here cannot leave later tests in a quitting
  // program.
  zibo_lifecycle::set_quitting(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "프로그램 종료를 준비하고 있어요.");
  // The address check and the reading of the state still happen. The stop comes before
  // walletpassphrase, so there is nothing to lock again and no payout to close.
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getwalletinfo"}));
  EXPECT_FALSE(pending("send"));
  EXPECT_TRUE(locked());
}

// ---------------------------------------------------------------------------
// The payment from one address goes through the journal too.

TEST_F(SendIntegration, payment_from_one_address_blocks_after_an_unknown_outcome_only) {
  const std::string from = new_address();
  pay(from, 10, 1, "", 3);
  // There is no request id here, so the journal cannot recognise a repeat. That is why the same
  // arguments pay a second time below, and why only an open payout holds the next one back.
  const Json args = {{"from", from}, {"to", foreign_address()}, {"amount", 1}};

  fault({{"method", "sendfromaddress"}, {"mode", "error"}, {"code", -6}, {"message", "Insufficient funds"}});
  ASSERT_FALSE(command("send_from", args));
  EXPECT_FALSE(pending("send-from"));

  auto r = command("send_from", args);
  ASSERT_TRUE(r) << r.error();
  // This command answers with an object that holds the txid, where send_rvn answers with the bare
  // string.
  EXPECT_TRUE(refund::ours_snapshot().contains((*r)["txid"].get<std::string>()));
  EXPECT_FALSE(pending("send-from"));
  // No acknowledgement step: the same payment again is a new payment.
  ASSERT_TRUE(command("send_from", args));

  fault({{"method", "sendfromaddress"}, {"mode", "commit_then_drop"}});
  r = command("send_from", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(vezav::kSentUnknown, 0), 0u) << r.error();
  clear_requests();
  EXPECT_EQ(command("send_from", args).error(), kSendUnconfirmed);
  // The second attempt is stopped by the open payout before the node is asked, although the fault
  // itself played out on the call before.
  EXPECT_EQ(count("sendfromaddress"), 0u);
  // The owner's coin sends are another kind and still go.
  fund(5);
  EXPECT_TRUE(send_rvn("coins", 1));
}

// ---------------------------------------------------------------------------
// Address check, history and preview.

TEST(SendHistory, counts_sends_to_the_address_and_keeps_the_first_newest) {
  const std::string a = "RAddr";
  const Json rows = Json::parse(R"([
    {"address":"RAddr","category":"receive","time":900,"amount":5,"label":"in"},
    {"address":"Other","category":"send","time":950,"amount":-9},
    {"address":"RAddr","category":"send","time":100,"amount":-1},
    {"address":"RAddr","category":"send","amount":-7,"label":"bakery"},
    {"address":"RAddr","category":"send","time":300,"amount":-2,"label":"later"},
    {"address":"RAddr","category":"send","time":300,"amount":-3},
    {"address":"RAddr","category":"send","time":400.5,"amount":-4},
    {"address":"RAddr","category":"send","time":"500","amount":-5},
    {"address":"RAddr","category":"send","time":1e19,"amount":-6},
    {"address":"raddr","category":"send","time":999,"amount":-8}
  ])");
  // Seven rows are sends to exactly "RAddr"; the receipt, the other address and the lower-case
  // "raddr" drop out. Times that are missing, fractional, text or too large still count as sends
  // but cannot be the newest. That leaves 100, 300 and 300, and the earlier row of the two wins,
  // so -2 is shown as 2.0. The label is the first one found among the sends, "bakery", even though
  // its row has no time.
  EXPECT_EQ(sends::history_from(rows, a).dump(),
            R"({"known":true,"count":7,"last_time":300,"last_amount":2.0,"label":"bakery"})");

  // A receipt alone does not make an address known, and something that is not a list counts as an
  // empty history. A send without an amount is still counted, and an empty label is reported as
  // null.
  const struct {
    Json listing;
    const char* answer;
  } cases[] = {
      {Json::parse(R"([{"address":"RAddr","category":"receive","time":5,"amount":1,"label":"x"}])"),
       R"({"known":false,"count":0,"last_time":null,"last_amount":null,"label":null})"},
      {Json::parse(R"({"not":"a list"})"),
       R"({"known":false,"count":0,"last_time":null,"last_amount":null,"label":null})"},
      {Json::parse(R"([{"address":"RAddr","category":"send","time":7,"label":""}])"),
       R"({"known":true,"count":1,"last_time":7,"last_amount":null,"label":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sends::history_from(c.listing, a).dump(), c.answer) << c.listing.dump();
}

TEST_F(SendIntegration, check_address_answers_the_nodes_two_flags_and_no_error_for_nonsense) {
  const std::string mine = new_address();
  // The address is passed on as it stands: with a space in front, even the wallet's own address is
  // invalid. A null answer from the node, tried after the loop, also reads as two false flags and
  // not as an error.
  const struct {
    std::string address;
    const char* answer;
  } cases[] = {
      {mine, R"({"valid":true,"is_mine":true})"},
      {foreign_address(), R"({"valid":true,"is_mine":false})"},
      {"nonsense", R"({"valid":false,"is_mine":false})"},
      {" " + mine, R"({"valid":false,"is_mine":false})"},
  };
  for (const auto& c : cases) {
    const auto r = command("check_address", {{"address", c.address}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), c.answer) << c.address;
  }
  fault({{"method", "validateaddress"}, {"mode", "null_result"}});
  EXPECT_EQ(command("check_address", {{"address", mine}})->dump(), R"({"valid":false,"is_mine":false})");
}

TEST_F(SendIntegration, preview_joins_check_history_and_balance_in_that_order) {
  fund(10);
  clear_requests();
  auto r = command("preview_send", {{"address", foreign_address()}, {"asset", nullptr}, {"amount", 4}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(methods(), (Methods{"validateaddress", "listtransactions", "getbalance"}));
  // The history is drawn from the latest 200 entries of all labels, with none skipped and
  // watch-only ones included. Older sends therefore do not show in it.
  EXPECT_EQ(calls()[1].second, Json::array({"*", 200, 0, true}));
  EXPECT_EQ((*r)["held"], 10.0);
  // The coin balance is 10 and the amount 4, so it is enough. A null asset means the coin itself,
  // for which the separate fee warning stays off.
  EXPECT_EQ((*r)["enough"], true);
  EXPECT_EQ((*r)["needs_rvn_for_fee"], false);
  EXPECT_EQ((*r)["history"]["known"], false);

  // An asset the wallet does not hold; a failed history is hidden.
  fault({{"method", "listtransactions"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  clear_requests();
  // Neither the bad address nor the failed history makes the preview fail: the first shows as
  // valid false, the second as an empty object. Nothing is held against an amount of 1, so enough
  // is false.
  r = command("preview_send", {{"address", "nonsense"}, {"asset", "CAKE"}, {"amount", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"address":"nonsense","asset":"CAKE","amount":1.0,"valid":false,"is_mine":false,)"
                       R"("history":{},"held":0.0,"enough":false,"needs_rvn_for_fee":true})");
  EXPECT_EQ(calls()[2], (std::pair<std::string, Json>{"listmyassets", Json::array({"CAKE"})}));
  r = command("preview_send", {{"address", "nonsense"}, {"asset", "CAKE"}, {"amount", 0}});
  // The comparison includes equality: 0 held covers an amount of 0.
  EXPECT_EQ((*r)["enough"], true);

  // A failed check fails the preview before anything else is asked.
  fault({{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "down"}});
  clear_requests();
  r = command("preview_send", {{"address", foreign_address()}, {"amount", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "validateaddress: down");
  EXPECT_EQ(methods(), (Methods{"validateaddress"}));
}

TEST_F(SendIntegration, history_reads_the_wallets_own_sends) {
  fund(10);
  ASSERT_TRUE(send_rvn("h1", 1.25));
  const auto r = command("address_history", {{"address", foreign_address()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["known"], true);
  EXPECT_EQ((*r)["count"], 1);
  // The node lists a send with a negative amount, and the history gives it back as a positive one.
  // The funding does not raise the count, since only sends to the address are counted.
  EXPECT_EQ((*r)["last_amount"], 1.25);
}

}  // namespace
