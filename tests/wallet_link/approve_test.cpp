#include "wallet_link/approve.h"

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/app_lock.h"
#include "pay_fixture.h"
#include "support/file_calls.h"
#include "wallet/send.h"
#include "wallet_link/link_sign.h"

namespace approve_test {

using namespace pay_test;

// The answers are compared with these texts literally, so changed wording fails the tests.
// kUnknown is also matched as a prefix, because the node's reason may follow it in brackets.
constexpr const char* kChanged =
    "확인한 거래가 바뀌었어요(동전이 이미 쓰였거나 내용이 달라졌어요). 다시 확인한 뒤 승인해 주세요.";
constexpr const char* kAppLocked = "앱이 잠겨 보내지 않았어요. 잠금을 푼 뒤 다시 확인하고 승인해 주세요.";
constexpr const char* kWalletLocked = "지갑이 잠겨 있어요. 암호를 넣어 주세요.";
constexpr const char* kUnlockFailed = "암호가 맞지 않거나 지갑을 열지 못했어요.";
constexpr const char* kNotSigned = "서명하지 못했어요. 지갑 잠금과 노드 상태를 확인해 주세요.";
constexpr const char* kUnknown = "보냈는지 확인하지 못했어요. 다시 보내지 말고 거래 내역을 확인해 주세요.";
constexpr const char* kNotPending = "이미 처리했거나 없는 요청이에요.";
constexpr const char* kUnconfirmed =
    "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";

// A backward search starting at position 0 can match only there, so the rest of the text is never
// scanned. An empty head matches any text.
static bool starts_with(const std::string& text, std::string_view head) {
  return text.rfind(head, 0) == 0;
}

// Counts code points.
static std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  // In UTF-8 every byte after a character's first has the form 10xxxxxx, so masking with 0xC0
  // gives 0x80 and the byte is not counted. "가" is three bytes, of which one counts.
  for (const char c : text)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class ApproveIntegration : public PayFixture {
 protected:
  void TearDown() override {
    // A test may end with the app still locked, and the lock would then stop the approvals of the
    // next test in the same process.
    app_lock::set_locked(false);
    PayFixture::TearDown();
  }

  // Reads the state file again on each call, so checks see what was saved. The returned reference
  // points into held_, which the next call replaces: copy any value that must outlive it. An id
  // that is not in the file makes at() throw.
  const wallet_link::Req& req(const std::string& id) {
    held_ = state();
    return held_.requests.at(id);
  }
  // The approval on a thread of its own, for tests that act while the node holds a call.
  std::future<Result<Json>> approve_later(const std::string& id, const std::string& fingerprint,
                                          std::string passphrase = kPass) {
    // With a deferred launch the approval would start only at get(), and a test waiting for the
    // node to hold a call would wait for one never made. The arguments are captured by copy, so
    // the caller's strings may go away.
    return std::async(std::launch::async,
                      [this, id, fingerprint, passphrase] { return approve(id, fingerprint, passphrase); });
  }
  // Fails the `nth` replacement of the state file from now on (1 = the next).
  void fail_state_write(int nth) {
    // The lambda keeps its own copy of the counter, so each installation counts from zero. With
    // nth = 2 the first rename onto state.json passes, the second fails with -EIO and the third
    // passes again; other file calls go through uncounted.
    int seen = 0;
    ops_ = std::make_unique<testing_support::LoggingOps>(
        [seen, nth](long, const std::string& op, const std::filesystem::path& path, std::string_view,
                    int) mutable -> std::optional<long> {
          if (op != "rename" || path.filename() != "state.json") return std::nullopt;
          if (++seen == nth) return -EIO;
          return std::nullopt;
        });
    // The hook is a plain pointer to an object owned by ops_. Tests set it back to null straight
    // after the approval, before any assertion could end them early and leave the pointer behind.
    payout_guard::use_file_ops(ops_.get());
  }
  // Means the request can be approved again: pending, no txid, no open payout. The broadcast count
  // covers every call since the log was last cleared, so this fits only tests in which nothing has
  // been broadcast yet.
  void expect_put_back(const std::string& id) {
    const auto& r = req(id);
    EXPECT_EQ(r.status, "pending");
    EXPECT_FALSE(r.txid);
    EXPECT_FALSE(journal_open());
    EXPECT_EQ(count("sendrawtransaction"), 0);
  }
  std::string fingerprint_of(const std::string& id) {
    auto r = review(id);
    EXPECT_TRUE(r) << r.error();
    // EXPECT_TRUE does not stop the test, so a failed review has to give an empty string here
    // instead of reading a value that is not there.
    return r ? (*r)["fingerprint"].get<std::string>() : std::string();
  }

  // The snapshot taken by the last req() call. Tests that read held_.spends directly get data only
  // as fresh as that call.
  wallet_link::State held_;
  std::unique_ptr<testing_support::LoggingOps> ops_;
};

TEST_F(ApproveIntegration, an_approval_sends_once_records_and_tells_the_phone) {
  const auto reviewed = review("r1");
  ASSERT_TRUE(reviewed) << reviewed.error();
  const std::string fingerprint = (*reviewed)["fingerprint"];
  const auto fee = std::stoull((*reviewed)["feeSats"].get<std::string>());
  // The journal hands out its receipt for this exact text: link id, payee, amount without the fee,
  // and fingerprint.
  const std::string intent = "link|" + std::string(64, 'a') + "|" + kPayee + "|150000000|" + fingerprint;
  // Drops the calls made by the review, so the counts and calls_of(...)[0] below see only the
  // approval.
  node_.rpc("standin_requests_clear");

  const auto r = approve("r1", fingerprint);
  ASSERT_TRUE(r) << r.error();
  // A single field means the plain answer: neither "warning" nor "again" came with the txid.
  ASSERT_EQ(r->size(), 1u);
  const std::string txid = (*r)["txid"];
  EXPECT_EQ(count("sendrawtransaction"), 1);
  EXPECT_EQ(calls_of("walletpassphrase")[0], Json::array({kPass, 30}));
  EXPECT_TRUE(wallet_locked());
  EXPECT_EQ(node_.rpc("gettransaction", Json::array({txid}))["txid"], txid);

  const auto& done = req("r1");
  EXPECT_EQ(done.status, "sent");
  EXPECT_EQ(done.txid, txid);
  EXPECT_EQ(done.fee, fee);
  ASSERT_TRUE(done.result);
  EXPECT_EQ((*done.result)["body"]["txid"], txid);
  EXPECT_TRUE(wallet_link::verify_body("result", *done.result, *wallet_link::pubkey_of(desk_secret_)));
  EXPECT_TRUE(done.result_published);
  // The spend includes the fee while the intent does not. With a fee of 2,000 the spend would be
  // 150,002,000 and the intent would still say 150000000.
  EXPECT_EQ(held_.spends.at("r1").sats, 150'000'000 + fee);
  EXPECT_EQ(net_.events().size(), 1u);
  EXPECT_FALSE(wallet_link::kept_review(folder_, "r1"));
  EXPECT_EQ(*payout_guard::receipt(journal_, "wallet-link", "r1", intent), txid);
  EXPECT_FALSE(journal_open());

  // Again: the result once more, nothing signed, whatever is given.
  const auto again = approve("r1", "whatever", "not the pass phrase");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (Json{{"txid", txid}, {"again", true}}));
  EXPECT_EQ(count("sendrawtransaction"), 1);
  EXPECT_EQ(count("signrawtransaction"), 1);
  // Repeating an approval publishes once more, taking the events from 1 to 2, although signing and
  // broadcasting stay at one each.
  EXPECT_EQ(net_.events().size(), 2u);
}

TEST_F(ApproveIntegration, a_review_serves_for_just_under_five_minutes_and_only_its_latest_fingerprint) {
  const std::string first = fingerprint_of("r1");
  // More money in the wallet makes the next review come out with a different fingerprint, which
  // replaces the first.
  pay_wallet(20.0);
  const std::string second = fingerprint_of("r1");
  ASSERT_NE(first, second);
  // Three ways to fail: a replaced fingerprint in good time, the latest one exactly 300,000 ms
  // after the review, and an empty one.
  for (const auto& [fingerprint, now] : std::vector<std::pair<std::string, std::int64_t>>{
           {first, kNow}, {second, kNow + 300'000}, {"", kNow}}) {
    const auto r = approve("r1", fingerprint, kPass, now);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kChanged);
  }
  EXPECT_TRUE(wallet_link::kept_review(folder_, "r1"));
  EXPECT_EQ(count("signrawtransaction"), 0);
  // The fee is the first thing an approval writes to the state file, so zero shows that these
  // tries stopped before any write.
  EXPECT_EQ(req("r1").fee, 0u);
  // 299,999 ms is the last moment that still passes. It also shows that the failed tries above did
  // not use up the review.
  const auto r = approve("r1", second, kPass, kNow + 299'999);
  ASSERT_TRUE(r) << r.error();
}

TEST_F(ApproveIntegration, a_wallet_the_owner_opened_is_used_and_left_open) {
  const std::string fingerprint = fingerprint_of("r1");
  // The owner's own unlock, made directly at the node. The log is cleared after it so that the
  // zero counts below speak only of the approval, which needs no pass phrase here.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  node_.rpc("standin_requests_clear");
  const auto r = approve("r1", fingerprint, "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(wallet_locked());
  EXPECT_EQ(count("walletpassphrase"), 0);
  EXPECT_EQ(count("walletlock"), 0);
}

TEST_F(ApproveIntegration, another_operations_unlock_is_neither_ridden_nor_locked_under_it) {
  const std::string fingerprint = fingerprint_of("r1");
  // Another operation of the program holds the wallet open meanwhile.
  std::promise<void> finish_other;
  auto other_done = finish_other.get_future().share();
  std::promise<void> inside;
  auto other = std::async(std::launch::async, [&] {
    return rt::block(sends::with_unlocked_as(
        std::string(kPass),
        [&inside, other_done]() -> rt::Task<Result<Json>> {
          // Runs only once the wallet has been unlocked, so the test thread cannot go on before
          // the wallet is really open.
          inside.set_value();
          auto wait = [other_done] { other_done.wait(); };
          co_await rt::blocking(std::move(wait));
          co_return Json(nullptr);
        },
        sends::UnlockPolicy{}));
  });
  inside.get_future().wait();
  // Lets the other operation end however this test ends.
  struct Release {
    // If an assertion ends the test early, the future in "other" waits in its destructor for a
    // task that itself waits on this promise. This object is declared later and so destroyed
    // first, which frees the task; without it the test would hang.
    std::promise<void>& p;
    bool done = false;
    ~Release() {
      // Setting a promise twice throws, and a throw from a destructor ends the program, so the
      // flag is set before the normal release below.
      if (!done) p.set_value();
    }
  } release{finish_other};
  ASSERT_FALSE(wallet_locked());

  // The node reports the wallet as open, yet an empty pass phrase is refused: an unlock made by
  // another operation does not count as the owner's.
  auto r = approve("r1", fingerprint, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kWalletLocked);
  r = approve("r1", fingerprint, kPass);
  ASSERT_TRUE(r) << r.error();
  // The other operation is still inside: the wallet stays open for it.
  EXPECT_FALSE(wallet_locked());
  release.done = true;
  finish_other.set_value();
  ASSERT_TRUE(other.get());
  EXPECT_TRUE(wallet_locked());
}

TEST_F(ApproveIntegration, a_locked_wallet_needs_the_right_pass_phrase) {
  const std::string fingerprint = fingerprint_of("r1");
  for (const auto& [pass, error] : std::vector<std::pair<std::string, std::string>>{
           {"", kWalletLocked}, {"not the pass phrase", kUnlockFailed}}) {
    const auto r = approve("r1", fingerprint, pass);
    ASSERT_FALSE(r) << pass;
    EXPECT_EQ(r.error(), error);
    EXPECT_EQ(req("r1").status, "pending");
    // The fee is saved before the unlock is tried, so a wrong pass phrase leaves it on a request
    // that is otherwise still pending.
    EXPECT_GT(req("r1").fee, 0u);
    EXPECT_FALSE(journal_open());
    EXPECT_TRUE(wallet_locked());
    // The review survives, so the owner can try another pass phrase without reviewing again.
    EXPECT_TRUE(wallet_link::kept_review(folder_, "r1"));
  }
  EXPECT_EQ(count("signrawtransaction"), 0);
}

TEST_F(ApproveIntegration, a_locked_app_stops_the_approval_at_each_of_its_three_checks) {
  // At the start: nothing changes.
  std::string fingerprint = fingerprint_of("r1");
  app_lock::set_locked(true);
  auto r = approve("r1", fingerprint);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kAppLocked);
  EXPECT_EQ(req("r1").fee, 0u);
  app_lock::set_locked(false);

  // Locked and unlocked again while the wallet was being looked at: stopped
  // right after the request was marked, before signing.
  node_.rpc("standin_hold", Json::array({"getwalletinfo"}));
  auto later = approve_later("r1", fingerprint);
  wait_held();
  app_lock::set_locked(true);
  // The app is unlocked again by the time the approval goes on, so looking only at the present
  // lock flag would let it through. The refusal shows that a lock in between counts too.
  app_lock::set_locked(false);
  node_.rpc("standin_release", Json::array({"getwalletinfo"}));
  r = later.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kAppLocked);
  EXPECT_EQ(count("signrawtransaction"), 0);
  expect_put_back("r1");
  EXPECT_TRUE(wallet_locked());

  // Locked while the node signs: stopped before the broadcast.
  node_.rpc("standin_hold", Json::array({"signrawtransaction"}));
  later = approve_later("r1", fingerprint);
  wait_held();
  app_lock::set_locked(true);
  node_.rpc("standin_release", Json::array({"signrawtransaction"}));
  r = later.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kAppLocked);
  // The one signature belongs to this try, as the earlier ones stopped before signing. The app
  // stays locked from here until TearDown.
  EXPECT_EQ(count("signrawtransaction"), 1);
  expect_put_back("r1");
  EXPECT_TRUE(wallet_locked());
}

TEST_F(ApproveIntegration, an_incomplete_signature_puts_the_request_back) {
  const std::string fingerprint = fingerprint_of("r1");
  // A signature marked incomplete, one marked complete but without a transaction, and an answer
  // that is not an object. The same fingerprint serves all three rounds, because each failure puts
  // the request back.
  for (const Json& answer :
       {Json{{"hex", "00"}, {"complete", false}}, Json{{"complete", true}}, Json("00")}) {
    doctor("signrawtransaction", answer);
    const auto r = approve("r1", fingerprint);
    ASSERT_FALSE(r) << answer.dump();
    EXPECT_EQ(r.error(), kNotSigned);
    expect_put_back("r1");
  }
  EXPECT_TRUE(wallet_locked());
}

TEST_F(ApproveIntegration, a_definite_refusal_puts_the_request_back_and_anything_else_stays_unknown) {
  struct Case {
    int code;
    std::string message;
    bool definite;
  };
  // The code alone does not decide. Code -26 with "txn-mempool-conflict" is definite, but -26 with
  // "already" in the message, in upper or lower case, is not, since the transaction may be known
  // from an earlier send.
  const std::vector<Case> cases = {
      {-26, "258: txn-mempool-conflict", true},           {-25, "Missing inputs", true},
      {-27, "transaction already in block chain", false}, {-26, "txn-already-known", false},
      {-26, "Transaction ALREADY in mempool", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a request of its own, because one left "unknown" cannot be approved again.
    const std::string id = "q" + std::to_string(n++);
    add_request(id, kPayee, kRvn);
    const std::string fingerprint = fingerprint_of(id);
    fault({{"method", "sendrawtransaction"}, {"mode", "error"}, {"code", c.code}, {"message", c.message}});
    const auto r = approve(id, fingerprint);
    ASSERT_FALSE(r) << c.message;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
    if (c.definite) {
      EXPECT_TRUE(starts_with(r.error(), "노드가 거래를 받지 않아 보내지 않았어요.")) << r.error();
      EXPECT_EQ(req(id).status, "pending") << c.message;
      EXPECT_FALSE(req(id).txid);
      EXPECT_FALSE(journal_open()) << c.message;
    } else {
      EXPECT_TRUE(starts_with(r.error(), kUnknown)) << r.error();
      EXPECT_EQ(req(id).status, "unknown") << c.message;
      ASSERT_TRUE(req(id).txid);
      EXPECT_TRUE(journal_open()) << c.message;
      // Nothing proves it either way: it stays as it is.
      ASSERT_TRUE(rt::block(wallet_link::settle_paid(folder_, desk_secret_, kNow, rpc_, net_)));
      EXPECT_EQ(req(id).status, "unknown");
      // Every other wallet-link payout waits for the owner.
      add_request("other" + id, kPayee, kRvn);
      const auto blocked = approve("other" + id, fingerprint_of("other" + id));
      ASSERT_FALSE(blocked);
      EXPECT_EQ(blocked.error(), kUnconfirmed);
      // The owner looked and cleared it.
      std::filesystem::remove(journal_ / "wallet-link.pending");
    }
  }
}

TEST_F(ApproveIntegration, a_refused_request_can_be_approved_after_a_new_review) {
  std::string fingerprint = fingerprint_of("r1");
  fault({{"method", "sendrawtransaction"},
         {"mode", "error"},
         {"code", -26},
         {"message", "258: txn-mempool-conflict"}});
  ASSERT_FALSE(approve("r1", fingerprint));
  const auto r = approve("r1", fingerprint_of("r1"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(req("r1").status, "sent");
}

TEST_F(ApproveIntegration, a_dropped_answer_is_settled_by_the_wallet_as_sent) {
  const std::string fingerprint = fingerprint_of("r1");
  fault({{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}});
  const auto r = approve("r1", fingerprint);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("sendrawtransaction"), 1);
  // The node took the transaction but its answer was lost. One question to the wallet finds it, so
  // the approval succeeds without a second broadcast.
  EXPECT_EQ(count("gettransaction"), 1);
  EXPECT_EQ(req("r1").status, "sent");
  EXPECT_FALSE(journal_open());
}

TEST_F(ApproveIntegration, a_closed_connection_leaves_the_outcome_unknown_with_a_short_reason) {
  const std::string fingerprint = fingerprint_of("r1");
  fault({{"method", "sendrawtransaction"}, {"mode", "close"}});
  const auto r = approve("r1", fingerprint);
  ASSERT_FALSE(r);
  ASSERT_TRUE(starts_with(r.error(), std::string(kUnknown) + " (")) << r.error();
  // The allowance is 2 for " (", at most 120 quoted characters and 1 for ")". It counts
  // characters, as the texts are Korean and take several bytes for each.
  EXPECT_LE(chars(r.error()), chars(kUnknown) + 2 + 120 + 1);
  EXPECT_EQ(r.error().back(), ')');
  EXPECT_EQ(req("r1").status, "unknown");
  EXPECT_TRUE(journal_open());
  EXPECT_TRUE(wallet_locked());
}

TEST_F(ApproveIntegration, the_answer_quotes_the_first_120_characters_of_the_nodes_reason) {
  std::string hangul;
  for (int i = 0; i < 100; ++i)
    hangul += "가";
  // "sendrawtransaction: " and these 57 characters, then 43 of the Hangul.
  const std::string head = std::string(50, 'a') + "already";
  // The prefix has 20 characters, the head 57 and the Hangul 43, together 120. Cutting by bytes
  // would stop much earlier, since 43 Hangul alone take 129 bytes. The word "already" in the head
  // keeps a -26 error from counting as a definite refusal, which has another text.
  std::string quoted = "sendrawtransaction: " + head;
  for (int i = 0; i < 43; ++i)
    quoted += "가";
  const std::string fingerprint = fingerprint_of("r1");
  fault({{"method", "sendrawtransaction"}, {"mode", "error"}, {"code", -26}, {"message", head + hangul}});
  const auto r = approve("r1", fingerprint);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(kUnknown) + " (" + quoted + ")");
}

TEST_F(ApproveIntegration, a_hung_broadcast_ends_unknown) {
  // The approval below runs on the test's own thread while the node holds its broadcast, so only
  // this 2 second limit brings it back.
  vezav::set_limits_for_tests({.moving = 2s, .other = 60s});
  const std::string fingerprint = fingerprint_of("r1");
  node_.rpc("standin_hold", Json::array({"sendrawtransaction"}));
  const auto r = approve("r1", fingerprint);
  node_.rpc("standin_release", Json::array({"sendrawtransaction"}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), kUnknown)) << r.error();
  EXPECT_EQ(req("r1").status, "unknown");
  EXPECT_TRUE(journal_open());
}

TEST_F(ApproveIntegration, an_unknown_send_the_wallet_later_shows_is_settled_once) {
  const std::string fingerprint = fingerprint_of("r1");
  fault({{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}});
  // Both ways of learning the outcome fail: the broadcast is taken but its answer lost, and the
  // question to the wallet is cut off. What remains is the kept txid, which settling later looks
  // up.
  fault({{"method", "gettransaction"}, {"mode", "close"}});
  const auto r = approve("r1", fingerprint);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), kUnknown)) << r.error();
  // A copy, not a reference, because the req() calls below replace held_.
  const auto kept = req("r1").txid;
  ASSERT_TRUE(kept);
  EXPECT_EQ(req("r1").status, "unknown");

  ASSERT_TRUE(rt::block(wallet_link::settle_paid(folder_, desk_secret_, kNow, rpc_, net_)));
  const auto& settled = req("r1");
  EXPECT_EQ(settled.status, "sent");
  EXPECT_EQ(settled.txid, kept);
  EXPECT_FALSE(journal_open());
  EXPECT_EQ(net_.events().size(), 1u);
  EXPECT_EQ(held_.spends.count("r1"), 1u);
  // Settled is settled: a second run changes nothing, and approval answers again.
  ASSERT_TRUE(rt::block(wallet_link::settle_paid(folder_, desk_secret_, kNow, rpc_, net_)));
  EXPECT_EQ(net_.events().size(), 1u);
  const auto again = approve("r1", fingerprint);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (Json{{"txid", *kept}, {"again", true}}));
  EXPECT_EQ(count("sendrawtransaction"), 1);
}

TEST_F(ApproveIntegration, a_sending_mark_that_cannot_be_saved_leaves_no_open_payout) {
  const std::string fingerprint = fingerprint_of("r1");
  // The first replacement writes the fee, the second would mark "sending".
  fail_state_write(2);
  const auto r = approve("r1", fingerprint);
  payout_guard::use_file_ops(nullptr);
  ASSERT_FALSE(r);
  EXPECT_FALSE(journal_open());
  // The payout was to be opened for a request that never got its "sending" mark, so both records
  // must show nothing under way; an open payout would block later ones.
  EXPECT_EQ(req("r1").status, "pending");
  EXPECT_EQ(count("signrawtransaction"), 0);
  // Nothing blocks the next try.
  EXPECT_TRUE(approve("r1", fingerprint));
}

TEST_F(ApproveIntegration, a_send_whose_record_fails_answers_its_txid_and_is_settled_later) {
  const std::string fingerprint = fingerprint_of("r1");
  // Fee, "sending", the kept txid; then the recording of the payment fails.
  fail_state_write(4);
  const auto r = approve("r1", fingerprint);
  payout_guard::use_file_ops(nullptr);
  // The money has gone out, so the answer is a success with a warning. An error here could lead
  // the owner to pay again.
  ASSERT_TRUE(r) << r.error();
  const std::string txid = (*r)["txid"];
  EXPECT_TRUE((*r)["warning"].is_string());
  EXPECT_EQ(req("r1").status, "sending");
  // The txid was saved before the broadcast was recorded, and it lets settle_paid find the payment
  // and finish the record without sending anything.
  EXPECT_EQ(req("r1").txid, txid);
  EXPECT_EQ(net_.events().size(), 0u);

  ASSERT_TRUE(rt::block(wallet_link::settle_paid(folder_, desk_secret_, kNow, rpc_, net_)));
  EXPECT_EQ(req("r1").status, "sent");
  EXPECT_EQ(net_.events().size(), 1u);
  EXPECT_EQ(count("sendrawtransaction"), 1);
}

TEST_F(ApproveIntegration, a_journal_that_cannot_be_closed_answers_the_txid_and_settles_later) {
  const std::string fingerprint = fingerprint_of("r1");
  ops_ = std::make_unique<testing_support::LoggingOps>([](long, const std::string& op,
                                                          const std::filesystem::path& path, std::string_view,
                                                          int) -> std::optional<long> {
    // Only the rename that closes the payout fails; writes to state.json still work.
    if (op == "rename" && path.filename() == "wallet-link-r1.done") return -EIO;
    return std::nullopt;
  });
  payout_guard::use_file_ops(ops_.get());
  const auto r = approve("r1", fingerprint);
  payout_guard::use_file_ops(nullptr);
  ASSERT_TRUE(r) << r.error();
  const std::string txid = (*r)["txid"];
  EXPECT_TRUE((*r)["warning"].is_string());
  // The request is not marked "sent" while its payout is still open, even though the state file
  // could be written.
  EXPECT_EQ(req("r1").status, "sending");
  EXPECT_TRUE(journal_open());

  // The node shows the transaction: the journal is closed and the payment recorded.
  ASSERT_TRUE(rt::block(wallet_link::settle_paid(folder_, desk_secret_, kNow, rpc_, net_)));
  EXPECT_EQ(req("r1").status, "sent");
  EXPECT_EQ(req("r1").txid, txid);
  EXPECT_FALSE(journal_open());
  EXPECT_EQ(net_.events().size(), 1u);
  EXPECT_EQ(count("sendrawtransaction"), 1);
}

TEST_F(ApproveIntegration, an_unreadable_state_or_wallet_stops_before_anything_is_signed) {
  const std::string fingerprint = fingerprint_of("r1");
  fault({{"method", "getwalletinfo"}, {"mode", "error"}, {"code", -1}, {"message", "wallet busy"}});
  auto r = approve("r1", fingerprint);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "getwalletinfo: wallet busy");
  EXPECT_GT(req("r1").fee, 0u);
  EXPECT_FALSE(journal_open());

  { std::ofstream(folder_ / "state.json") << "{\"requests\": {"; }
  // The stream above is a temporary, closed at the end of its statement, so the cut-off JSON is on
  // disk by now. From here on req() cannot be used, and the checks rely on the call counts and the
  // journal.
  r = approve("r1", fingerprint);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.");
  EXPECT_EQ(count("signrawtransaction"), 0);
  EXPECT_FALSE(journal_open());
}

TEST_F(ApproveIntegration, a_refusal_is_signed_stored_and_delivered_once) {
  (void)review("r1");
  const auto r = refuse("r1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  const auto& refused = req("r1");
  EXPECT_EQ(refused.status, "refused");
  EXPECT_EQ(refused.refused, "refused");
  ASSERT_TRUE(refused.result);
  EXPECT_EQ((*refused.result)["body"],
            (Json{{"v", 1}, {"linkId", std::string(64, 'a')}, {"id", "r1"}, {"refused", "refused"}}));
  EXPECT_TRUE(wallet_link::verify_body("result", *refused.result, *wallet_link::pubkey_of(desk_secret_)));
  EXPECT_TRUE(refused.result_published);
  EXPECT_EQ(net_.events().size(), 1u);
  // The review at the start exists for this check: refusing also removes the kept review.
  EXPECT_FALSE(wallet_link::kept_review(folder_, "r1"));

  const auto twice = refuse("r1");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), kNotPending);
  // Unlike a repeated approval, a repeated refusal is an error and publishes nothing more.
  EXPECT_EQ(net_.events().size(), 1u);
}

TEST_F(ApproveIntegration, a_refusal_without_a_link_is_kept_unpublished) {
  state_ = state();
  // The request now names a link id other than the fixture's, which is 64 times "a". With no link
  // to deliver to, the refusal is still saved and answered as a success, but result_published
  // stays false.
  state_.requests["r1"].link_id = std::string(64, 'b');
  save_state();
  const auto r = refuse("r1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(req("r1").status, "refused");
  EXPECT_FALSE(req("r1").result_published);
  EXPECT_TRUE(net_.events().empty());
}

}  // namespace approve_test
