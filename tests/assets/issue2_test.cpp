// Asset transactions the wallet signs, called as the pages call them against
// the stand-in node: the one-operation unlock they share, the transaction id
// taken from the node's answer, the issue of one asset, the gated issuing
// commands and the reissue. The node's request record shows which calls were
// made, in which order.
#include "assets/issue2.h"

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/issue.h"
#include "assets/issue_unknown.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "shop/refund.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace issue2_test {
namespace {

using namespace std::chrono_literals;
using Methods = std::vector<std::string>;
using wallet_testing::error_of;
using wallet_testing::kPass;

// Whole sentences are compared in these tests, so a changed word in an answer fails them. This one
// is what a command says when getwalletinfo shows a locked wallet and no pass phrase came along.
const std::string kLockedText = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
const std::string kNoTxidText =
    "SENT_UNKNOWN: 노드가 거래 번호를 돌려주지 않았어요. 보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요. "
    "같은 것을 다시 보내지 마세요.";
const std::string kExistsText = "이미 존재하는 이름입니다. 자산 이름은 영구적이라 다시 쓸 수 없습니다.";
const std::string kCannotTellText =
    "확인 불가: 이 이름이 체인에 이미 있는지 노드에 묻지 못했어요. 노드가 다 따라잡았는지 확인한 뒤 「다시 "
    "조회」를 눌러 주세요.";

// The type is tested first because get<std::string>() throws on a value that is not text.
// regex_match has to cover the whole text, so 63 digits, 65 digits or an upper-case digit do not
// pass.
bool is_txid(const Json& v) {
  static const std::regex hex64("[0-9a-f]{64}");
  return v.is_string() && std::regex_match(v.get<std::string>(), hex64);
}

// Puts the commands of three modules into one table, so a test can record an open send through
// issue_unknown_mark and then see how the issuing commands of issue2 react to that record.
class IssueNode : public wallet_testing::WalletNode {
 protected:
  IssueNode() : WalletNode(wallet_testing::kRoomyLimits) {
    issue::register_commands(table_);
    issue2::register_commands(table_);
    issue_unknown::register_commands(table_);
  }
  // The base set-up runs first because fund() needs its node. By the burns that validate_name
  // answers, the test of the burning commands at the end spends 2 x 500 for roots, 1000 for a
  // qualifier, 1500 for a restricted asset and 2 x 5 for tags, which makes 3510 and fits into
  // 5000.
  void SetUp() override {
    WalletNode::SetUp();
    fund(5000);
  }
  lib::Answer command(const std::string& name, Json args) {
    return testing_support::command(table_, name, std::move(args));
  }
  // update() overwrites equal keys and adds the others, so a test names just what differs from a
  // plain issue. A null in extra stays in the arguments as a null and does not remove the key,
  // which the file hash test relies on.
  lib::Answer issue_root(const std::string& name, Json extra = Json::object()) {
    Json args = {{"name", name}, {"qty", 1000}, {"units", 0}, {"reissuable", true}};
    args.update(extra);
    return command("issue_asset", std::move(args));
  }
  // A sent asset is unknown to getassetdata until a block holds it, so tests mine before they use
  // an asset as a parent or expect its name to be taken.
  void mine() { node_.rpc("standin_mine", Json::array({{{"blocks", 1}}})); }
  // The parameters of the one call of `method` since the last clear.
  Json params_of(const std::string& method) {
    // Call it after clear_requests(), since an earlier call of the same method would be counted
    // too. The count is an EXPECT because ASSERT macros cannot be used in a function that returns
    // a value; with no matching call the test is marked failed and the caller gets null.
    Json found;
    int seen = 0;
    for (auto& [m, p] : calls())
      if (m == method) {
        found = p;
        ++seen;
      }
    EXPECT_EQ(seen, 1) << method;
    return found;
  }

  // Filled once in the constructor and shared by the calls of one test.
  lib::Table table_;
};

// ---------------------------------------------------------------------------
// The transaction id in the node's answer

TEST(IssueTxid, takes_a_text_or_the_first_text_of_an_array_and_remembers_it) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // An empty id stands for no usable answer. Just the first element of an array counts: [b, a]
  // gives b, and [5, a] gives nothing although a valid text follows. An object is not searched,
  // not even under the key txid.
  const struct {
    Json answer;
    std::string id;
  } cases[] = {
      {Json(a), a},
      {Json::array({b, a}), b},
      {Json::array(), ""},
      {Json::array({5, a}), ""},
      {Json{{"txid", a}}, ""},
      {Json(7), ""},
      {Json(true), ""},
      {Json(nullptr), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(issue2::first_txid(c.answer), c.id) << c.answer.dump();
    // The same answer goes through both functions: first_txid reports a missing id as an empty
    // text, while sent_txid turns it into the SENT_UNKNOWN error, because the transaction may have
    // gone out all the same.
    const auto sent = issue2::sent_txid(c.answer);
    if (c.id.empty()) {
      ASSERT_FALSE(sent) << c.answer.dump();
      EXPECT_EQ(sent.error(), kNoTxidText);
    } else {
      EXPECT_EQ(sent, Result<std::string>(c.id));
    }
  }
  // No node is involved here, so the two ids can have come into the refund module's set just
  // through the calls above. The empty text must stay out, or an answer without an id would count
  // as a transaction of ours.
  const auto ours = refund::ours_snapshot();
  EXPECT_TRUE(ours.contains(a));
  EXPECT_TRUE(ours.contains(b));
  EXPECT_FALSE(ours.contains(""));
}

// ---------------------------------------------------------------------------
// The one-operation unlock

class WithWallet : public IssueNode {
 protected:
  // Runs one harmless question under with_wallet and waits for its result. With fails set, the
  // operation asks for a method the node does not have, which gives a failure inside the unlocked
  // stretch.
  Result<Json> run(std::optional<std::string> pass, bool fails = false) {
    // The lambda is no coroutine itself: it hands on the task that call_rpc returns. It takes
    // fails by value, so it does not depend on the frame of run().
    sends::Operation op = [fails]() -> rt::Task<Result<Json>> {
      if (fails) return vezav::call_rpc("nosuchmethod", Json::array());
      return vezav::call_rpc("getblockcount", Json::array());
    };
    return rt::block(issue2::with_wallet(std::move(pass), std::move(op)));
  }
};

// with_wallet asks getwalletinfo first and then decides. When the wallet needs no opening, neither
// walletpassphrase nor walletlock may appear in the record.
TEST_F(WithWallet, an_unencrypted_or_open_wallet_is_used_as_it_is) {
  clear_requests();
  ASSERT_TRUE(run(std::nullopt));
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "getblockcount"}));
  encrypt();
  // 600 seconds keep the wallet open well past the run below. A walletlock after the operation
  // would cut short an unlock that with_wallet did not make.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  clear_requests();
  ASSERT_TRUE(run(std::nullopt));
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "getblockcount"}));
  EXPECT_FALSE(locked()) << "the owner's own unlock is left alone";
}

TEST_F(WithWallet, a_locked_wallet_opens_for_30_seconds_and_locks_again_also_after_a_failure) {
  encrypt();
  clear_requests();
  ASSERT_TRUE(run(kPass));
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "walletpassphrase", "getblockcount", "walletlock"}));
  // The 30 is a second guard: if the walletlock after the operation did not arrive, the node would
  // close the wallet by itself after that time.
  EXPECT_EQ(params_of("walletpassphrase"), Json::array({kPass, 30}));
  EXPECT_TRUE(locked());

  // The operation's error must not skip the relock, so walletlock still follows the refused call
  // and the wallet ends up locked.
  clear_requests();
  const auto failed = run(kPass, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "walletpassphrase", "nosuchmethod", "walletlock"}));
  EXPECT_TRUE(locked());
}

TEST_F(WithWallet, a_locked_wallet_without_or_with_a_wrong_pass_phrase_runs_nothing) {
  encrypt();
  clear_requests();
  // Without a pass phrase the state question is the last call: the operation is not tried on a
  // locked wallet.
  EXPECT_EQ(error_of(run(std::nullopt)), kLockedText);
  EXPECT_EQ(methods(), Methods{"getwalletinfo"});

  clear_requests();
  const auto wrong = run("wrong");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error(), sends::kWrongPass) << "the node's own refusal is the answer";
  EXPECT_NE(wrong.error().find("passphrase"), std::string::npos) << wrong.error();
  EXPECT_EQ(wrong.error().find("wrong"), std::string::npos) << "the pass phrase itself is never told";
  // No walletlock follows a refused unlock, since nothing was opened.
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "walletpassphrase"}));
}

TEST_F(WithWallet, a_failed_state_question_runs_the_operation_unopened) {
  // The fault holds for one call. With the state unknown, with_wallet neither refuses nor opens:
  // the pass phrase stays unused and the node itself decides whether the operation may run.
  fault({{"method", "getwalletinfo"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}, {"times", 1}});
  clear_requests();
  ASSERT_TRUE(run(kPass));
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "getblockcount"}));
}

// ---------------------------------------------------------------------------
// Issuing one asset

TEST_F(IssueNode, a_root_asset_is_sent_once_with_the_empty_change_and_answers_the_plain_report) {
  clear_requests();
  const auto r = issue_root("BREAD");
  ASSERT_TRUE(r) << r.error();
  // A root asset spends no parent token, so the two owner fields are null and owner_address and
  // owner_why are left out. The order is checked as well as the names.
  EXPECT_EQ(testing_support::keys_in_order(*r),
            (std::vector<std::string>{"owner_token", "owner_pinned", "txid"}));
  EXPECT_TRUE((*r)["owner_token"].is_null());
  EXPECT_TRUE((*r)["owner_pinned"].is_null());
  ASSERT_TRUE(is_txid((*r)["txid"])) << r->dump();
  EXPECT_TRUE(refund::ours_snapshot().contains((*r)["txid"].get<std::string>()));
  // The positions are name, quantity, receiving address, change address, units, reissuable, file
  // flag and file hash. Json compares 1000 and 1000.0 as equal, so this checks the values and not
  // how the numbers are written.
  EXPECT_EQ(params_of("issue"), Json::array({"BREAD", 1000.0, "", "", 0, true, false, ""}));
  // getblockchaininfo comes twice because the issue gate asks it once and the name look-up asks it
  // again before getassetdata. The wallet is looked at after the name has turned out to be free.
  EXPECT_EQ(methods(),
            (Methods{"getblockchaininfo", "getblockchaininfo", "getassetdata", "getwalletinfo", "issue"}));
}

TEST_F(IssueNode, a_file_hash_given_even_empty_is_flagged) {
  clear_requests();
  // The node judges the empty hash; what matters is what it was asked.
  (void)issue_root("FILED", {{"ipfsHash", ""}, {"toAddress", nullptr}});
  // The seventh value tells the node that a file is meant. It is true because a hash was given,
  // though an empty one; the null address becomes an empty text.
  EXPECT_EQ(params_of("issue"), Json::array({"FILED", 1000.0, "", "", 0, true, true, ""}));
  clear_requests();
  // A null hash counts as not given, so the flag is false again while the hash itself is the same
  // empty text as above.
  ASSERT_TRUE(issue_root("UNFILED", {{"ipfsHash", nullptr}}));
  EXPECT_EQ(params_of("issue"), Json::array({"UNFILED", 1000.0, "", "", 0, true, false, ""}));
}

TEST_F(IssueNode, names_the_rules_or_the_chain_refuse_are_never_sent) {
  ASSERT_TRUE(issue_root("TAKEN"));
  mine();
  // The methods column shows how far each name gets. The first four stop after the gate's one
  // question, because the name rules need no node; TAKEN passes the rules and is refused by the
  // look-up. In "ab/c d" the root is too short and lower-case and the sub part has a space, so
  // three problems are joined with commas.
  const struct {
    const char* name;
    std::string error;
    Methods methods;
  } cases[] = {
      {"bread",
       "이름 규칙에 맞지 않습니다: 루트 이름에는 영문 대문자·숫자·점·밑줄만 쓸 수 있습니다",
       {"getblockchaininfo"}},
      {"ab/c d",
       "이름 규칙에 맞지 않습니다: 루트 이름은 3글자 이상이어야 합니다, 루트 이름에는 영문 "
       "대문자·숫자·점·밑줄만 쓸 수 "
       "있습니다, 하위 이름에는 영문 대문자·숫자·점·밑줄만 쓸 수 있습니다",
       {"getblockchaininfo"}},
      {"#KYC",
       "자격 증명(#)은 여기서 만들 수 없습니다. 「자격 증명」으로 골라 주세요.",
       {"getblockchaininfo"}},
      {"$SHARE",
       "제한 자산($)은 여기서 만들 수 없습니다. 「제한 자산」으로 골라 주세요.",
       {"getblockchaininfo"}},
      {"TAKEN", kExistsText, {"getblockchaininfo", "getblockchaininfo", "getassetdata"}},
  };
  for (const auto& c : cases) {
    clear_requests();
    EXPECT_EQ(error_of(issue_root(c.name)), c.error) << c.name;
    EXPECT_EQ(methods(), c.methods) << c.name;
  }
  // A node behind the chain cannot vouch for any new name.
  const std::int64_t blocks = node_.rpc("getblockcount");
  set({{"headers", blocks + 1}});
  clear_requests();
  EXPECT_EQ(error_of(issue_root("FRESH")), kCannotTellText);
  EXPECT_EQ(count("issue"), 0u);
}

TEST_F(IssueNode, a_sub_asset_keeps_the_parent_token_where_it_is) {
  // The address belongs to the wallet, so the owner token SHOP! that comes with the asset can
  // still be spent by it below.
  const std::string holder = new_address();
  ASSERT_TRUE(issue_root("SHOP", {{"toAddress", holder}}));
  mine();
  clear_requests();
  const auto r = issue_root("SHOP/TICKET");
  ASSERT_TRUE(r) << r.error();
  // Issuing a sub-asset spends the parent's owner token and hands it back. With the change address
  // set to the present holder, the token returns there and does not move to another address of the
  // wallet.
  EXPECT_EQ(params_of("issue")[3], holder);
  EXPECT_EQ(testing_support::keys_in_order(*r),
            (std::vector<std::string>{"owner_token", "owner_pinned", "owner_address", "owner_why", "txid"}));
  EXPECT_EQ((*r)["owner_token"], "SHOP!");
  EXPECT_EQ((*r)["owner_pinned"], true);
  EXPECT_EQ((*r)["owner_address"], holder);
  mine();
  // Checks on the chain what the report claims: the token has a single outpoint after mining, and
  // the output it sits on pays the holder's address.
  const Json held = node_.rpc("listmyassets", Json::array({"SHOP!", true}));
  ASSERT_EQ(held["SHOP!"]["outpoints"].size(), 1u);
  const Json& out = held["SHOP!"]["outpoints"][0];
  const Json seen = node_.rpc("gettxout", Json::array({out["txid"], out["vout"]}));
  EXPECT_EQ(seen["scriptPubKey"]["addresses"], Json::array({holder}));
}

TEST_F(IssueNode, a_locked_wallet_issues_with_the_pass_phrase_and_is_locked_again) {
  encrypt();
  clear_requests();
  EXPECT_EQ(error_of(issue_root("LOCKED")), kLockedText);
  // A refusal for want of a pass phrase sends nothing and leaves the name usable: the same name
  // goes through right after.
  EXPECT_EQ(count("issue"), 0u);
  clear_requests();
  ASSERT_TRUE(issue_root("LOCKED", {{"passphrase", kPass}}));
  // The name is settled before the wallet is opened, so the wallet is open just for the issue call
  // itself.
  EXPECT_EQ(methods(), (Methods{"getblockchaininfo", "getblockchaininfo", "getassetdata", "getwalletinfo",
                                "walletpassphrase", "issue", "walletlock"}));
  EXPECT_TRUE(locked());
}

TEST_F(IssueNode, an_answer_without_an_id_is_an_open_outcome) {
  // The call succeeds but its result is null. Telling the owner that it failed would invite a
  // second burn, so the answer is the open outcome.
  fault({{"method", "issue"}, {"mode", "null_result"}, {"times", 1}});
  EXPECT_EQ(error_of(issue_root("NOID")), kNoTxidText);
}

TEST_F(IssueNode, an_open_record_stops_a_second_send_across_a_restart_until_the_first_lands) {
  // The node takes the transaction and then drops the connection without answering. The wallet
  // cannot tell this from a send that did not arrive, so the error starts with the SENT_UNKNOWN
  // mark.
  fault({{"method", "issue"}, {"mode", "commit_then_drop"}, {"times", 1}});
  const auto first = issue_root("ONCE");
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().starts_with(vezav::kSentUnknown)) << first.error();
  // What the issuing screen records on that answer.
  ASSERT_TRUE(command("issue_unknown_mark", {{"name", "ONCE"}, {"kind", "root"}, {"state", "unknown"}}));
  // The record that stops the second send is not in the node, so restarting the node does not lift
  // it. The transaction outlives the restart too, as the check after mining shows.
  node_.restart();

  clear_requests();
  const auto again = issue_root("ONCE");
  EXPECT_EQ(
      error_of(again),
      "SENT_UNKNOWN: 이 이름의 지난 발행이 체인에 올랐는지 아직 몰라요. 결과가 확인될 때까지 다시 보내지 "
      "않아요.");
  EXPECT_EQ(count("issue"), 0u) << "the node still calls the name free while the send waits";

  mine();
  const auto check = command("issue_unknown_check", {{"name", "ONCE"}, {"kind", "root"}});
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)["state"], "landed");
  // Once the first send has landed the reason changes: the open record no longer answers, and the
  // look-up now finds the asset on the chain.
  EXPECT_EQ(error_of(issue_root("ONCE")), kExistsText);
}

TEST_F(IssueNode, the_callers_own_sending_mark_lets_the_send_go) {
  // A caller may note "sending" before it calls the command. Were that state treated like
  // "unknown", the caller's own mark would block its own send.
  ASSERT_TRUE(command("issue_unknown_mark", {{"name", "MARKED"}, {"kind", "root"}, {"state", "sending"}}));
  const auto r = issue_root("MARKED");
  EXPECT_TRUE(r) << r.error();
  ASSERT_TRUE(command("issue_unknown_clear", {{"name", "MARKED"}}));
}

}  // namespace
}  // namespace issue2_test

namespace issue2_test {
namespace {

// ---------------------------------------------------------------------------
// Reissue

class ReissueNode : public IssueNode {
 protected:
  // Two parents for the tests: SHOP, whose token sits at the known address holder_, and FIXED,
  // which cannot be reissued. They are mined so that getassetdata finds them. A failed ASSERT here
  // makes gtest skip the test body.
  void SetUp() override {
    IssueNode::SetUp();
    holder_ = new_address();
    ASSERT_TRUE(issue_root("SHOP", {{"toAddress", holder_}}));
    ASSERT_TRUE(issue_root("FIXED", {{"reissuable", false}}));
    mine();
  }
  // toAddress is left out by default, in which case the command takes a new address from the
  // wallet.
  lib::Answer reissue(const std::string& asset, double qty, Json extra = Json::object()) {
    Json args = {{"asset", asset}, {"qty", qty}, {"keepReissuable", true}};
    args.update(extra);
    return command("reissue", std::move(args));
  }
  std::string holder_;
};

TEST_F(ReissueNode, refusals_before_the_chain_is_asked) {
  const std::string nothing =
      "수량 0 으로 재발행하려면 붙일 파일이 있어야 합니다. 둘 다 없으면 바뀌는 것이 없는데 100 RVN 이 "
      "탑니다.";
  // The quantity is judged before the name: "SHOP!" with 0 gets the nothing-to-change answer, and
  // with 5 the one about owner tokens. A file hash made of blanks counts as no file.
  const struct {
    const char* asset;
    double qty;
    Json extra;
    std::string error;
  } cases[] = {
      {"SHOP", -1, Json::object(), "수량은 0보다 작을 수 없습니다."},
      {"SHOP", 0, Json::object(), nothing},
      {"SHOP", 0, {{"newIpfs", "   "}}, nothing},
      {"SHOP!", 0, Json::object(), nothing},
      {"SHOP!", 5, Json::object(), "소유권 토큰은 재발행할 수 없습니다."},
  };
  for (const auto& c : cases) {
    clear_requests();
    EXPECT_EQ(error_of(reissue(c.asset, c.qty, c.extra)), c.error) << c.asset << " " << c.qty;
    EXPECT_EQ(methods(), Methods{"getblockchaininfo"});
  }
  clear_requests();
  // Whether an asset can be reissued is known to the chain alone, so this refusal costs one
  // getassetdata more than those above.
  EXPECT_EQ(error_of(reissue("FIXED", 5)), "이 자산은 재발행 불가로 발행되었습니다. 더 찍을 수 없습니다.");
  EXPECT_EQ(methods(), (Methods{"getblockchaininfo", "getassetdata"}));
}

TEST_F(ReissueNode, a_blank_address_takes_a_new_one_and_the_token_stays_at_its_holder) {
  clear_requests();
  const auto r = reissue("SHOP", 5, {{"toAddress", "  "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(params_of("getnewaddress"), Json::array({""}));
  // The positions are asset, quantity, receiving address, change address, reissuable, units and
  // file hash. Position 3 is the token's present holder, so the reissue leaves the token where it
  // was.
  const Json p = params_of("reissue");
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[0], "SHOP");
  EXPECT_EQ(p[1], 5.0);
  EXPECT_TRUE(p[2].is_string() && !p[2].get<std::string>().empty());
  EXPECT_EQ(p[3], holder_);
  EXPECT_EQ(p[4], true);
  EXPECT_EQ(p[5], -1);
  EXPECT_EQ(p[6], "");
  EXPECT_EQ(testing_support::keys_in_order(*r),
            (std::vector<std::string>{"owner_token", "owner_pinned", "owner_address", "owner_why", "txid"}));
  EXPECT_EQ((*r)["owner_token"], "SHOP!");
  EXPECT_EQ((*r)["owner_pinned"], true);
  ASSERT_TRUE(is_txid((*r)["txid"]));
  EXPECT_TRUE(refund::ours_snapshot().contains((*r)["txid"].get<std::string>()));
  mine();
  // 1000 from the set-up and 5 from this reissue make 1005.
  EXPECT_EQ(node_.rpc("getassetdata", Json::array({"SHOP"}))["amount"], 1005);
}

TEST_F(ReissueNode, a_new_file_alone_sends_quantity_0_and_a_given_address_goes_unchanged) {
  const std::string hash = "QmTzQ1JRkWErjk39mryYw2WVaphAZNAREyMchXzYQ7c15n";
  // The blanks around the address are there on purpose: a blank text asks for a new address, but a
  // text with something in it is passed on as typed. The node may refuse it, so the command's
  // result is ignored and just the request is checked.
  const std::string spaced = " " + new_address() + " ";
  clear_requests();
  (void)reissue("SHOP", 0, {{"newIpfs", hash}, {"toAddress", spaced}});
  EXPECT_EQ(count("getnewaddress"), 0u);
  const Json p = params_of("reissue");
  EXPECT_EQ(p[1], 0.0);
  EXPECT_EQ(p[2], spaced);
  EXPECT_EQ(p[6], hash);
}

TEST_F(ReissueNode, a_locked_wallet_without_pass_phrase_sends_nothing_and_a_time_out_relocks) {
  encrypt();
  clear_requests();
  // The parent, the receiving address and the token's holder are looked up before the wallet's
  // state, so these three questions are asked once each even when the command then stops at the
  // lock.
  EXPECT_EQ(error_of(reissue("SHOP", 5)), kLockedText);
  EXPECT_EQ(count("getassetdata"), 1u);
  EXPECT_EQ(count("getnewaddress"), 1u);
  EXPECT_EQ(count("listmyassets"), 1u);
  EXPECT_EQ(count("reissue"), 0u);

  fault({{"method", "reissue"}, {"mode", "commit_then_drop"}, {"times", 1}});
  clear_requests();
  const auto r = reissue("SHOP", 5, {{"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(vezav::kSentUnknown)) << r.error();
  // A send that ends without an answer must still close the wallet, so walletlock is the last call
  // even though the outcome is open.
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
  // Marked open by the screen: never sent again.
  ASSERT_TRUE(command("issue_unknown_mark", {{"name", "SHOP"}, {"kind", "reissue"}, {"state", "unknown"}}));
  clear_requests();
  // The pass phrase is right this time, so the refusal comes from the open record and not from the
  // wallet.
  EXPECT_TRUE(error_of(reissue("SHOP", 5, {{"passphrase", kPass}})).starts_with(vezav::kSentUnknown));
  EXPECT_EQ(count("reissue"), 0u);
  ASSERT_TRUE(command("issue_unknown_clear", {{"name", "SHOP"}}));
}

// Two gated commands that overlap share one unlock: the one that finishes
// first leaves the wallet open for the other, and the last one out locks.
TEST_F(ReissueNode, two_overlapping_commands_lock_the_wallet_once_after_both) {
  encrypt();
  node_.rpc("standin_hold", Json::array({{{"method", "issue"}}}));
  clear_requests();
  // launch::async forces a thread of its own. A deferred future would not start before get(), and
  // the loop below would wait in vain.
  auto first = std::async(std::launch::async, [this] {
    return issue_root("LATER", {{"passphrase", kPass}});
  });
  // Waits until the first send has reached the node, which means its unlock is done. Without this
  // the second command could run first and there would be no overlap. The 60 seconds keep a failed
  // start from hanging the test.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);

  // A command without the pass phrase does not ride on the other's unlock.
  EXPECT_EQ(error_of(reissue("SHOP", 1)), kLockedText);
  const auto second = reissue("SHOP", 1, {{"passphrase", kPass}});
  ASSERT_TRUE(second) << second.error();
  // The second command is done, yet its end must not lock: the held issue still needs the open
  // wallet, and a count of 0 shows that no walletlock was sent even for a moment.
  EXPECT_FALSE(locked()) << "the first command's send is still on its way";
  EXPECT_EQ(count("walletlock"), 0u);

  node_.rpc("standin_release", Json::array({{{"method", "issue"}}}));
  const auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  // One lock for two commands, sent by the one that finished last.
  EXPECT_EQ(count("walletlock"), 1u);
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
}

}  // namespace
}  // namespace issue2_test

namespace issue2_test {
namespace {

// ---------------------------------------------------------------------------
// Restricted assets, qualifiers and batches of unique assets

TEST_F(IssueNode, a_restricted_asset_is_refused_before_the_wallet_for_a_blank_verifier_or_a_bad_address) {
  const std::string to = new_address();
  // The verifier is judged before the address, so the first case does not reach validateaddress.
  // In both cases SHARE has not been issued, and the missing parent is not noticed because the
  // command stops earlier.
  const struct {
    Json args;
    std::string error;
    Methods methods;
  } cases[] = {
      {{{"verifier", "   "}, {"toAddress", to}},
       "자격 조건이 비어 있습니다. 아무도 가질 수 없는 자산이 됩니다.",
       {"getblockchaininfo"}},
      {{{"verifier", "true"}, {"toAddress", "nonsense"}},
       "받는 주소가 올바르지 않습니다.",
       {"getblockchaininfo", "validateaddress"}},
  };
  for (const auto& c : cases) {
    Json args = {{"name", "SHARE"}, {"qty", 10}, {"units", 0}, {"reissuable", true}};
    args.update(c.args);
    clear_requests();
    EXPECT_EQ(error_of(command("issue_restricted", std::move(args))), c.error);
    EXPECT_EQ(methods(), c.methods);
  }
}

TEST_F(IssueNode, a_restricted_asset_is_sent_under_its_mark_with_the_root_token_kept_put) {
  const std::string keeper = new_address();
  ASSERT_TRUE(issue_root("SHARE", {{"toAddress", keeper}}));
  mine();
  const std::string to = new_address();
  const std::string hash = "QmTzQ1JRkWErjk39mryYw2WVaphAZNAREyMchXzYQ7c15n";
  // The bare and the marked name must lead to the same request. In the second round $SHARE is
  // already mined, so the node may refuse it; the result is checked in the first round alone.
  for (const std::string name : {"SHARE", "$SHARE"}) {
    clear_requests();
    const auto r = command("issue_restricted", {{"name", name},
                                                {"qty", 10},
                                                {"verifier", " true "},
                                                {"toAddress", to},
                                                {"units", 2},
                                                {"reissuable", false},
                                                {"ipfsHash", hash}});
    if (name == "SHARE") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["owner_token"], "SHARE!");
      EXPECT_EQ((*r)["owner_pinned"], true);
      ASSERT_TRUE(is_txid((*r)["txid"]));
      mine();
    }
    // The blanks around the verifier are sent as typed; trimming serves just to find out whether
    // it is blank. The fifth value is the change address, which keeps SHARE! at its holder.
    EXPECT_EQ(params_of("issuerestrictedasset"),
              Json::array({"$SHARE", 10.0, " true ", to, keeper, 2, false, true, hash}))
        << "the mark is never doubled";
  }
  EXPECT_EQ(node_.rpc("getassetdata", Json::array({"$SHARE"}))["amount"], 10);
}

TEST_F(IssueNode, a_qualifier_is_sent_under_its_mark_and_needs_no_token) {
  for (const std::string name : {"KYC", "#KYC2"}) {
    clear_requests();
    const auto r = command("issue_qualifier", {{"name", name}, {"qty", 1}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testing_support::keys_in_order(*r),
              (std::vector<std::string>{"owner_token", "owner_pinned", "txid"}));
    // The mark is added when it is missing and kept when it is there: KYC is sent as #KYC, #KYC2
    // as it stands.
    const std::string sent = name.starts_with('#') ? name : "#" + name;
    EXPECT_EQ(params_of("issuequalifierasset"), Json::array({sent, 1.0, "", "", false, ""}));
  }
  mine();
  // A sub-qualifier spends its parent, which stays where it was.
  const Json held = node_.rpc("listmyassets", Json::array({"#KYC", true}));
  const Json& out = held["#KYC"]["outpoints"][0];
  // Reads where the parent sits now from the output itself, to compare it with the change address
  // of the next send.
  const std::string keeper =
      node_.rpc("gettxout", Json::array({out["txid"], out["vout"]}))["scriptPubKey"]["addresses"][0];
  clear_requests();
  const auto sub = command("issue_qualifier", {{"name", "#KYC/#ADULT"}, {"qty", 1}});
  ASSERT_TRUE(sub) << sub.error();
  // The parent qualifier is itself the token that gets spent, so the report names #KYC and not a
  // name ending in an exclamation mark.
  EXPECT_EQ((*sub)["owner_token"], "#KYC");
  EXPECT_EQ((*sub)["owner_address"], keeper);
  EXPECT_EQ(params_of("issuequalifierasset")[3], keeper);
}

TEST_F(IssueNode, a_batch_of_unique_assets_is_one_send_of_at_most_60_tags) {
  ASSERT_TRUE(issue_root("ART"));
  mine();
  // Makes the distinct tags T0 to T(n-1); with 60 the last one is T59.
  const auto tags = [](int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
      out.push_back("T" + std::to_string(i));
    return out;
  };
  // The values just outside the allowed range of 1 to 60. Both are refused after the gate's
  // question, before the parent or the wallet is looked at.
  const struct {
    int n;
    std::string error;
  } refused[] = {{0, "만들 태그가 없습니다."}, {61, "한 번에 60개까지만 만들 수 있습니다. 나눠서 하세요."}};
  for (const auto& c : refused) {
    clear_requests();
    EXPECT_EQ(error_of(command("issue_many_unique", {{"root", "ART"}, {"tags", tags(c.n)}})), c.error);
    EXPECT_EQ(methods(), Methods{"getblockchaininfo"});
  }
  clear_requests();
  const auto r = command("issue_many_unique", {{"root", "ART"}, {"tags", tags(60)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["owner_token"], "ART!");
  EXPECT_EQ((*r)["owner_pinned"], true);
  // params_of() also proves that the 60 tags went out in a single call. The file hashes are null,
  // the receiving address is empty, and the change address is the one reported as the token's
  // holder.
  const Json p = params_of("issueunique");
  EXPECT_EQ(p[0], "ART");
  EXPECT_EQ(p[1], tags(60));
  EXPECT_TRUE(p[2].is_null());
  EXPECT_EQ(p[3], "");
  EXPECT_EQ(p[4], (*r)["owner_address"]);
  mine();
  // The last tag is looked up, so a list cut short on the way would show.
  EXPECT_EQ(node_.rpc("getassetdata", Json::array({"ART#T59"}))["amount"], 1);
}

TEST_F(IssueNode, each_gated_command_refuses_a_name_whose_last_send_is_open) {
  // The record is kept under #KYC while the command below is given KYC, so the two spellings must
  // be matched as one name.
  ASSERT_TRUE(command("issue_unknown_mark", {{"name", "#KYC"}, {"kind", "qualifier"}, {"state", "unknown"}}));
  ASSERT_TRUE(command("issue_unknown_mark", {{"name", "ART"}, {"kind", "bulk"}, {"state", "unknown"}}));
  clear_requests();
  EXPECT_TRUE(
      error_of(command("issue_qualifier", {{"name", "KYC"}, {"qty", 1}})).starts_with(vezav::kSentUnknown));
  EXPECT_TRUE(error_of(command("issue_many_unique", {{"root", "ART"}, {"tags", {"A"}}}))
                  .starts_with(vezav::kSentUnknown));
  // The open record is found before the wallet is asked about, so a locked wallet is not opened
  // for a send that will not happen.
  EXPECT_EQ(count("getwalletinfo"), 0u);
  EXPECT_EQ(count("issuequalifierasset") + count("issueunique"), 0u);
}

}  // namespace
}  // namespace issue2_test

namespace issue2_test {
namespace {

// Every burning command whose send came back without an answer, across a
// restart of the node: the open record refuses a second send, and the first
// one is found landed once mined.
TEST_F(IssueNode, an_open_send_of_each_burning_command_is_never_repeated_and_lands_after_mining) {
  // The restricted asset and the tags spend the owner tokens of these two roots, so the roots must
  // be mined first. The qualifier needs no parent.
  ASSERT_TRUE(issue_root("SHARE"));
  ASSERT_TRUE(issue_root("ART"));
  mine();
  const std::string to = new_address();
  // name is what the record is kept under, probe the asset whose presence proves the landing. They
  // differ because SHARE and ART are on the chain from the start: asked by those names, the send
  // would look landed at once. For a batch one tag, ART#A, is enough, since its tags go out in one
  // transaction.
  const struct {
    const char* method;
    const char* command;
    Json args;
    const char* name;
    const char* kind;
    const char* probe;
  } cases[] = {
      {"issuequalifierasset", "issue_qualifier", {{"name", "KYC"}, {"qty", 1}}, "KYC", "qualifier", "#KYC"},
      {"issuerestrictedasset",
       "issue_restricted",
       {{"name", "SHARE"},
        {"qty", 5},
        {"verifier", "true"},
        {"toAddress", to},
        {"units", 0},
        {"reissuable", true}},
       "SHARE",
       "restricted",
       "$SHARE"},
      {"issueunique", "issue_many_unique", {{"root", "ART"}, {"tags", {"A", "B"}}}, "ART", "bulk", "ART#A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Lasts for one call, so a second send that slipped through would be answered normally and
    // show up in the count below.
    fault({{"method", c.method}, {"mode", "commit_then_drop"}, {"times", 1}});
    const auto first = command(c.command, c.args);
    ASSERT_FALSE(first);
    ASSERT_TRUE(first.error().starts_with(vezav::kSentUnknown)) << first.error();
    ASSERT_TRUE(command("issue_unknown_mark",
                        {{"name", c.name}, {"kind", c.kind}, {"probe", c.probe}, {"state", "unknown"}}));
    node_.restart();
    clear_requests();
    EXPECT_TRUE(error_of(command(c.command, c.args)).starts_with(vezav::kSentUnknown));
    EXPECT_EQ(count(c.method), 0u);
    mine();
    // The probe is not given again: the check has to use the one that was recorded with the mark.
    const auto check = command("issue_unknown_check", {{"name", c.name}, {"kind", c.kind}});
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ((*check)["state"], "landed");
    EXPECT_FALSE(node_.rpc("getassetdata", Json::array({c.probe})).is_null());
  }
}

}  // namespace
}  // namespace issue2_test
