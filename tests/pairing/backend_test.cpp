// The desk's backend: its views built from what the node and the stores
// answer, and its payments against the stand-in node, alone and carried out
// by the desk for a paired phone. The node's request record proves how often
// the money was asked to move.
#include "pairing/backend.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desk_phone.h"
#include "desktop/app_lock.h"
#include "node/vezav.h"
#include "support/file_calls.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace backend_test {
namespace {

using namespace std::chrono_literals;
namespace net = pairing::net;
namespace desk = pairing::desk;
using desk_testing::DeskRig;
using desk_testing::Phone;
using testing_support::LoggingOps;
using wallet_testing::foreign_address;
using wallet_testing::kPass;

// ---- the views ----

TEST(BackendViews, the_wallet_view_leaves_out_ownership_tokens_and_sorts_by_name) {
  // The assets are a Result and not plain JSON, so a failed lookup can be a row of its own beside
  // lists of the wrong shape.
  struct Case {
    const char* what;
    Json balance;
    Result<Json> assets;
    Json want;
  };
  // A bad part of the answer costs only that part: an amount that is not a number reads as 0.0,
  // and a failed or misshapen list reads as empty while the balance stays.
  const std::vector<Case> cases = {
      {"only ownership tokens", 12, Json{{"ABC!", 1}, {"X!", 1}}, Json::parse(R"({"balance_rvn":12.0,"assets":[]})")},
      {"byte order", 1.5, Json{{"ABC/X", 2}, {"ABC", 3}, {"AB", 4}, {"AB!", 1}},
       Json::parse(R"({"balance_rvn":1.5,"assets":[{"name":"AB","amount":4.0},{"name":"ABC","amount":3.0},)"
                   R"({"name":"ABC/X","amount":2.0}]})")},
      {"an amount that is not a number", 0, Json{{"A", "many"}},
       Json::parse(R"({"balance_rvn":0.0,"assets":[{"name":"A","amount":0.0}]})")},
      {"a balance that is not a number", "12", Json::object(), Json::parse(R"({"balance_rvn":0.0,"assets":[]})")},
      {"a failed asset list", 2, fail("노드가 답하지 않았습니다."), Json::parse(R"({"balance_rvn":2.0,"assets":[]})")},
      {"an asset list that is not an object", 2, Json::array({"A"}), Json::parse(R"({"balance_rvn":2.0,"assets":[]})")},
  };
  for (const auto& c : cases) {
    const Json view = net::wallet_view(c.balance, c.assets);
    EXPECT_EQ(view, c.want) << c.what;
    // JSON equality treats 12 and 12.0 as the same, so the comparison above would not notice a
    // whole number. The type needs its own check.
    EXPECT_TRUE(view["balance_rvn"].is_number_float()) << c.what;
  }
}

TEST(BackendViews, certificates_come_from_certificate_entries_with_their_time_in_milliseconds) {
  const Json history = Json::parse(R"([
    {"kind":"certificate","id":"c1","title":"첫 증서","done_at":1700000000,"count":3},
    {"kind":"asset","id":"a1","title":"자산","done_at":1600000000,"count":1},
    {"kind":"certificate","id":"c2","title":"둘째"},
    {"kind":"certificate","id":"c3","title":"셋째","done_at":1.5,"count":"many"},
    {"kind":"certificate","id":"c4","done_at":9223372036854775807,"count":1}
  ])");
  const auto certs = net::cert_view(history);
  // Four of the five entries are certificates. The asset is dropped and the others keep the order
  // of the history.
  ASSERT_EQ(certs.size(), 4u);
  // Seconds become milliseconds: 1700000000 * 1000 = 1700000000000.
  EXPECT_EQ(certs[0], Json::parse(R"({"id":"c1","name":"첫 증서","date":1700000000000,"count":3})"));
  EXPECT_EQ(certs[1], Json::parse(R"({"id":"c2","name":"둘째","date":0,"count":null})"));
  // A time that is not a whole number reads as 0, but the count is handed through as it stands,
  // even as text. A missing count becomes null, as in the entry before.
  EXPECT_EQ(certs[2], Json::parse(R"({"id":"c3","name":"셋째","date":0,"count":"many"})"));
  // The stored value is the largest 64-bit integer, so multiplying it by 1000 would overflow. The
  // conversion has to check the range first.
  EXPECT_EQ(certs[3]["date"], 0) << "a time whose milliseconds do not fit";
  EXPECT_EQ(certs[3]["name"], nullptr);
}

TEST(BackendViews, the_local_day_follows_the_owners_offset) {
  struct Case {
    const char* when;
    std::int64_t now_ms;
    std::int64_t tz;
    std::int64_t date;
  };
  // The offset is in minutes and is added before the day is cut off. 15:30 UTC plus 540 minutes is
  // 00:30 on 1 January, and 02:00 UTC minus 300 minutes is 21:00 on 28 February. At -1000 ms the
  // division must round down: rounding toward zero would give 1 January 1970.
  const std::vector<Case> cases = {
      {"31 Dec 2024 15:30 UTC in Seoul", 1'735'659'000'000, 540, 20250101},
      {"1 Mar 2025 02:00 UTC in New York", 1'740'794'400'000, -300, 20250228},
      {"1 Mar 2025 02:00 UTC", 1'740'794'400'000, 0, 20250301},
      {"before 1970", -1'000, 0, 19691231},
  };
  for (const auto& c : cases) EXPECT_EQ(net::local_date(c.now_ms, c.tz), c.date) << c.when;
}

TEST(BackendViews, sales_figures_that_are_missing_or_not_whole_read_as_zero) {
  // The first argument fills "today" and the second "month". A count of 2.5 and a total given as
  // text both read as zero without disturbing the other half.
  const Json view = net::sales_view(Json::parse(R"({"sales":3,"total_rvn":12.5})"),
                                    Json::parse(R"({"sales":2.5,"total_rvn":"x"})"));
  EXPECT_EQ(view, Json::parse(R"({"today":{"rvn":12.5,"count":3},"month":{"rvn":0.0,"count":0}})"));
  EXPECT_EQ(net::sales_view(Json::object(), Json::parse(R"({"sales":1e30})"))["month"]["count"], 0);
  EXPECT_EQ(net::sales_view(Json(nullptr), Json::parse(R"({"sales":4.0})"))["month"]["count"], 4);
}

TEST(BackendViews, a_wallet_counts_as_locked_unless_it_is_open_for_us) {
  struct Case {
    const char* what;
    Json state;
    int holders;
    bool locked;
  };
  // The wallet's answer alone is not enough. "Opened by the owner" and "open only under another
  // operation" have the same state and differ only in the holder count, 0 against 1. Without
  // encryption there is no unlock to borrow, so holders do not matter. Whatever is unclear counts
  // as locked.
  const std::vector<Case> cases = {
      {"never encrypted", Json::parse(R"({"encrypted":false,"unlocked":true,"unlocked_until":null})"), 0, false},
      {"never encrypted while we hold an unlock", Json::parse(R"({"encrypted":false,"unlocked":true,"unlocked_until":null})"), 1, false},
      {"locked", Json::parse(R"({"encrypted":true,"unlocked":false,"unlocked_until":0})"), 0, true},
      {"opened by the owner", Json::parse(R"({"encrypted":true,"unlocked":true,"unlocked_until":1800000000})"), 0, false},
      {"open only under another operation", Json::parse(R"({"encrypted":true,"unlocked":true,"unlocked_until":1800000000})"), 1, true},
      {"unlocked not a truth value", Json::parse(R"({"unlocked":"yes"})"), 0, true},
      {"not an object", Json::array(), 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(net::locked_for_us(c.state, c.holders), c.locked) << c.what;
}

// ---- against the stand-in ----

// The journal's id for a phone's request, as the desk makes it.
const std::string kJournalId = "phone-0123456789abcdef0123456789abcdef";

class BackendIntegration : public wallet_testing::WalletNode {
 protected:
  BackendIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}
  // The app lock and the file operations are set through free functions and outlive a test. An
  // ASSERT can leave a test early, so both are put back here, before the next test could meet a
  // locked app or a pointer to a LoggingOps that is gone.
  void TearDown() override {
    app_lock::set_locked(false);
    payout_guard::use_file_ops(nullptr);
    WalletNode::TearDown();
  }

  // The id identifies the payment to the journal. Calling again with the same id repeats the same
  // request and does not make a new one.
  Result<std::string> pay(const std::string& id, double amount = 1) {
    return rt::block(backend_.send_rvn(foreign_address(), amount, id));
  }
  // This record exists from the start of a payout until it is acknowledged. Afterwards it shows
  // that a payout is still open.
  bool pending() { return std::filesystem::exists(app_ / "payouts" / "send.pending"); }

  // Another operation of the program holds the wallet open with its own pass
  // phrase while its node call waits; the future answers once it is let go.
  std::future<Result<Json>> hold_the_unlock() {
    node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
    // The operation needs a thread of its own, because it blocks on the held call. With a deferred
    // launch it would not start before get(), and the wait below would run into its deadline.
    auto holder = std::async(std::launch::async, [] {
      sends::Operation op = [] { return vezav::call_rpc("getblockcount", Json::array()); };
      return rt::block(sends::with_unlocked(std::string(kPass), std::move(op)));
    });
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sends::unlock_holders(), 1);
    // A future from std::async waits for its thread when it is destroyed, so a caller has to pass
    // it to let_go before it goes out of scope.
    return holder;
  }
  void let_go(std::future<Result<Json>>& holder) {
    // The release has to come before get(): the holder cannot finish while its node call is held,
    // so the other order would wait forever.
    node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
    auto done = holder.get();
    EXPECT_TRUE(done) << done.error();
  }

  net::RealBackend backend_;
};

TEST_F(BackendIntegration, the_wallet_view_reads_the_nodes_balance_and_assets) {
  fund(12);
  const auto view = rt::block(backend_.wallet());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["balance_rvn"], 12.0);
  EXPECT_EQ((*view)["assets"], Json::array());

  fault({{"method", "getbalance"}, {"mode", "error"}, {"code", -28}, {"message", "Loading wallet"}});
  const auto failed = rt::block(backend_.wallet());
  ASSERT_FALSE(failed);
  // The node's own message has to survive inside the error, whatever text is put around it.
  EXPECT_NE(failed.error().find("Loading wallet"), std::string::npos) << failed.error();
}

TEST_F(BackendIntegration, the_lock_state_follows_the_wallet) {
  auto plain = rt::block(backend_.wallet_locked());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(*plain);

  encrypt();
  auto locked = rt::block(backend_.wallet_locked());
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_TRUE(*locked);

  // The wallet is opened at the node directly, not through with_unlocked. No operation of the
  // program holds it, so it counts as opened by the owner.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  auto opened = rt::block(backend_.wallet_locked());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(*opened);
}

TEST_F(BackendIntegration, a_wallet_open_only_under_another_operation_counts_as_locked_and_is_not_paid_from) {
  fund(10);
  encrypt();
  auto holder = hold_the_unlock();
  clear_requests();

  auto locked = rt::block(backend_.wallet_locked());
  ASSERT_TRUE(locked) << locked.error();
  // The node itself would call the wallet unlocked at this moment. The answer is still "locked",
  // because that unlock belongs to the waiting operation.
  EXPECT_TRUE(*locked);
  // Should it be asked anyway (the holder came after the check), the send
  // refuses in a way the desk turns into waiting for the unlock.
  auto sent = pay(kJournalId);
  ASSERT_FALSE(sent);
  // The desk recognises this refusal by its prefix, so the prefix has to stand at the very start
  // of the error.
  EXPECT_TRUE(sent.error().starts_with(desk::kSendLocked)) << sent.error();
  EXPECT_EQ(count("sendtoaddress"), 0u);

  let_go(holder);
  auto after = rt::block(backend_.wallet_locked());
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after) << "locked again by the holder";
}

TEST_F(BackendIntegration, a_payment_goes_out_once_per_request_and_is_acknowledged) {
  fund(10);
  clear_requests();
  auto first = pay(kJournalId, 2);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 64u);
  // Same id, same payment: the journal answers with the transaction id it already has, and the
  // count below stays at 1.
  auto again = pay(kJournalId, 2);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);

  EXPECT_EQ(count("sendtoaddress"), 1u);
  for (const auto& [method, params] : calls()) {
    if (method == "sendtoaddress") {
      EXPECT_EQ(params, Json::array({foreign_address(), 2.0, "폰 요청 (ZO6 폰 승인)", "", false}));
    }
  }
  EXPECT_FALSE(pending()) << "acknowledged";
  EXPECT_EQ(node_.rpc("standin_sends", Json::array({foreign_address(), true})), Json::array({*first}));
}

TEST_F(BackendIntegration, refusals_before_the_journal_send_nothing) {
  fund(10);
  struct Case {
    const char* what;
    double amount;
    bool app_locked;
    bool wallet_locked;
    std::string error_start;
  };
  // NaN compares false with every number, so a plain test for "amount <= 0" would let it through.
  // Infinity is above zero and needs its own refusal too.
  const std::vector<Case> cases = {
      {"the app lock", 1, true, false,
       "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요."},
      {"a zero amount", 0, false, false, "금액은 0보다 커야 합니다."},
      {"a negative amount", -1, false, false, "금액은 0보다 커야 합니다."},
      {"an amount that is not a number", std::nan(""), false, false, "금액은 0보다 커야 합니다."},
      {"an infinite amount", std::numeric_limits<double>::infinity(), false, false, "금액은 0보다 커야 합니다."},
      {"a locked wallet", 1, false, true, std::string(desk::kSendLocked) + "지갑이 잠겨 있습니다. 암호가 필요합니다."},
  };
  for (const auto& c : cases) {
    // Encryption is not undone within the loop, so the row with the locked wallet has to be the
    // last. An earlier place would lock the wallet for the rows after it.
    if (c.wallet_locked) encrypt();
    app_lock::set_locked(c.app_locked);
    // Cleared after encrypt(), so that the setup's own node calls are not taken for calls made by
    // the payment.
    clear_requests();
    auto sent = pay(kJournalId, c.amount);
    app_lock::set_locked(false);
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.error(), c.error_start) << c.what;
    EXPECT_EQ(count("sendtoaddress"), 0u) << c.what;
    // The app lock is checked before anything else and must refuse without a single node request.
    // The other refusals may ask the node first, as long as nothing is sent.
    if (c.app_locked) {
      EXPECT_TRUE(calls().empty()) << "no node call under the app lock";
    }
    EXPECT_FALSE(pending()) << c.what;
  }
}

TEST_F(BackendIntegration, a_payment_whose_acknowledgement_fails_is_still_made_and_a_repeat_pays_nothing) {
  fund(10);
  // The acknowledgement removes the open payout's record; that removal fails.
  LoggingOps ops([](long, const std::string& op, const std::filesystem::path& path, std::string_view,
                    int) -> std::optional<long> {
    // The negative error number is returned as the result of the file call. nullopt lets every
    // other operation go ahead as usual, so only the removal of this one record fails.
    if (op == "unlink" && path.filename() == "send.pending") return -EIO;
    return std::nullopt;
  });
  payout_guard::use_file_ops(&ops);
  clear_requests();
  auto sent = pay(kJournalId);
  // The hook points at a local object, so it is taken out before the first ASSERT that could
  // return from the test.
  payout_guard::use_file_ops(nullptr);
  // The money has already moved by now. Reporting a failure over the leftover record would invite
  // a second payment.
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->size(), 64u);
  EXPECT_TRUE(pending()) << "the journal keeps its record until acknowledged";

  // The phone asks again for the same request: the journal answers the same
  // transaction and the node is not asked to pay again.
  auto again = pay(kJournalId);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *sent);
  EXPECT_EQ(count("sendtoaddress"), 1u);
}

TEST_F(BackendIntegration, a_payment_that_may_have_gone_out_without_a_record_is_unknown) {
  struct Case {
    const char* what;
    const char* fault;  // of sendtoaddress, or none
    bool fail_record;
  };
  // In each row the coins may have left the wallet while no transaction id reached the journal.
  // Neither success nor a plain failure would be true, and a plain failure could lead to paying
  // again.
  const std::vector<Case> cases = {
      {"the node took it and dropped the line", "commit_then_drop", false},
      {"the node answered no transaction id", "null_result", false},
      {"the transaction could not be recorded", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows use the same journal id, and each leaves its open record behind. Without this the
    // next row would run into the previous one's payout and never reach its own fault.
    std::filesystem::remove_all(app_ / "payouts");
    fund(10);
    if (c.fault) fault({{"method", "sendtoaddress"}, {"mode", c.fault}});
    LoggingOps ops([&](long, const std::string& op, const std::filesystem::path& path, std::string_view,
                       int) -> std::optional<long> {
      // The test picks out the files starting with "send-", which "send.pending" does not match.
      // The payout can therefore be opened, and the failure comes only when its record is created.
      if (c.fail_record && op == "create" && path.filename().string().starts_with("send-")) return -EIO;
      return std::nullopt;
    });
    payout_guard::use_file_ops(&ops);
    clear_requests();
    auto sent = pay(kJournalId);
    payout_guard::use_file_ops(nullptr);
    // The fault is switched off because the last row sets none of its own and needs a node that
    // really pays.
    fault({{"method", "sendtoaddress"}, {"mode", "none"}});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with(vezav::kSentUnknown)) << sent.error();
    EXPECT_EQ(count("sendtoaddress"), 1u);
    // The open record has to stay, since it is what remains on disk of a payment with an unsettled
    // outcome.
    EXPECT_TRUE(pending());
  }
}

// ---- carried out by the desk ----

class BackendDeskIntegration : public BackendIntegration {
 protected:
  // A paired phone whose payment of 1.5 RVN the desk decides to make alone.
  std::string ask_to_pay() {
    // The phone is paired with an allowance of 100 RVN, so 1.5 RVN is well within what the desk
    // pays without asking the owner.
    rig_.pair(phone_, desk_testing::phone_money(100));
    const Json body = Json{{"to", foreign_address()}, {"amount_rvn", 1.5}, {"approved_on_phone", true}};
    const Json event = phone_.message("req.send", body, rig_.now);
    event_ = event;
    auto work = rig_->handle_event(event, rig_.now);
    // Handling the event only decides and returns a work list. No payment has been made yet; that
    // happens in run(), through the real backend.
    EXPECT_EQ(desk_testing::count_sends(work), 1u);
    run(std::move(work));
    return phone_.last_id;
  }
  void run(desk::WorkList work) {
    // Steps on the desk run at once on the rig's own desk, the clock stands still unless a test
    // moves rig_.now, and published events are collected in rig_.out, where take() finds them for
    // the phone.
    desk::OnDesk on_desk = [this](const std::function<void(desk::Desk&)>& step) { step(*rig_); };
    desk::Clock clock = [this] { return rig_.now; };
    desk::PublishFn publish = [this](const pairing::proto::ChatEvent& e) { rig_.out.push_back(e); };
    rt::block(desk::run_work(std::move(work), backend_, clock, on_desk, publish));
  }

  DeskRig rig_;
  Phone phone_;
  Json event_;
};

TEST_F(BackendDeskIntegration, a_phone_payment_is_made_once_and_a_repeat_gets_the_same_answer) {
  fund(10);
  clear_requests();
  const std::string id = ask_to_pay();
  const auto* request = rig_.request(id);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(request->status, desk::Status::done);
  ASSERT_TRUE(request->txid);
  EXPECT_EQ(node_.rpc("standin_sends", Json::array({foreign_address(), true})), Json::array({*request->txid}));
  auto told = rig_.take(phone_);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["body"]["status"], "done");
  EXPECT_EQ(told[0]["body"]["txid"], *request->txid);

  // The phone heard nothing and sends the same message again later.
  rig_.now += 31'000;
  // The repeated message meets a request that is already done. The desk sends the stored outcome
  // again, so the phone learns the same transaction id and the node is not asked to pay.
  run(rig_->handle_event(phone_.resend(rig_.now), rig_.now));
  auto repeated = rig_.take(phone_);
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0]["body"]["txid"], *request->txid);
  EXPECT_EQ(count("sendtoaddress"), 1u);
}

TEST_F(BackendDeskIntegration, a_payment_refused_for_a_wallet_held_by_another_operation_waits_for_the_unlock) {
  fund(10);
  encrypt();
  auto holder = hold_the_unlock();
  clear_requests();
  const std::string id = ask_to_pay();
  ASSERT_NE(rig_.request(id), nullptr);
  // The refusal is not final: the request is kept as waiting and the phone hears "queued", so the
  // payment can still be made when the wallet opens.
  EXPECT_EQ(rig_.request(id)->status, desk::Status::waiting_unlock);
  EXPECT_EQ(rig_.request(id)->note, "wallet_locked");
  auto told = rig_.take(phone_);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["body"], Json::parse(R"({"re":")" + id + R"(","status":"queued","note":"wallet_locked"})"));
  // The other operation locks the wallet again when it ends. The owner's unlock must therefore
  // come afterwards, or it would be lost.
  let_go(holder);

  // The owner opens the wallet; the next retry pays, once.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  run(rig_->retry_unlock(rig_.now));
  ASSERT_EQ(rig_.request(id)->status, desk::Status::done);
  // The count covers both attempts since the record was cleared, so it also shows that the refused
  // one never reached the node's send.
  EXPECT_EQ(count("sendtoaddress"), 1u);
  auto done = rig_.take(phone_);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["body"]["status"], "done");
}

TEST_F(BackendDeskIntegration, a_phone_reads_the_wallet_sales_and_certificates_of_this_computer) {
  fund(12);
  encrypt();
  rig_.pair(phone_, desk_testing::phone_money(100));
  // Each question must bring exactly one answer. EXPECT does not stop the test, so an empty list
  // returns a null value here and the checks that follow fail instead of reading a missing
  // element.
  auto ask = [&](const char* what) {
    run(rig_->handle_event(phone_.message(what, Json::object(), rig_.now), rig_.now));
    auto told = rig_.take(phone_);
    EXPECT_EQ(told.size(), 1u) << what;
    return told.empty() ? Json() : told[0];
  };

  const Json wallet = ask("view.wallet");
  EXPECT_EQ(wallet["t"], "view.wallet.r");
  EXPECT_EQ(wallet["body"]["balance_rvn"], 12.0);
  EXPECT_EQ(wallet["body"]["assets"], Json::array());
  EXPECT_EQ(wallet["body"]["locked"], true);
  // The full allowance is left because this phone has paid nothing yet.
  EXPECT_EQ(wallet["body"]["limit_left_rvn"], 100.0);

  const Json sales = ask("view.sales");
  EXPECT_EQ(sales["t"], "view.sales.r");
  EXPECT_EQ(sales["body"]["today"], Json::parse(R"({"rvn":0.0,"count":0})"));
  EXPECT_EQ(sales["body"]["month"], Json::parse(R"({"rvn":0.0,"count":0})"));

  const Json none = ask("view.certs");
  EXPECT_EQ(none["t"], "view.certs.r");
  EXPECT_EQ(none["body"]["certs"], Json::array());

  // A creation history that cannot be read: the phone hears only that the view is unavailable.
  testing_support::write_file(app_ / "create_history.json", "{broken");
  const Json broken = ask("view.certs");
  // The answer is a refusal and not an empty list, so a damaged history cannot be mistaken for
  // having no certificates.
  EXPECT_EQ(broken["t"], "denied");
  EXPECT_EQ(broken["body"]["reason"], "unavailable");
}

TEST(BackendLockedRefusal, a_locked_refusal_at_the_send_waits_for_the_unlock_and_tells_the_phone_once) {
  DeskRig rig_;
  Phone phone_;
  // The wallet looked open when asked and was locked by the time of the send.
  auto& fake = rig_.backend;
  // The fake backend answers the send with the same prefix the real one uses, which is all the
  // desk has to go by.
  fake.send_answer = fail(std::string(desk::kSendLocked) + std::string(sends::kLocked));
  rig_.pair(phone_, desk_testing::phone_money(100));
  rig_.run(rig_->handle_event(phone_.message("req.send", desk_testing::send_body(1.5), rig_.now), rig_.now));
  const std::string id = phone_.last_id;
  EXPECT_EQ(rig_.request(id)->status, desk::Status::waiting_unlock);
  EXPECT_EQ(rig_.request(id)->note, "wallet_locked");
  auto told = rig_.take(phone_);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["body"]["status"], "queued");

  // Refused again on the retry: nothing new for the phone.
  rig_.run(rig_->retry_unlock(rig_.now));
  EXPECT_EQ(rig_.request(id)->status, desk::Status::waiting_unlock);
  // The state did not change, so no second "queued" goes out. Otherwise each retry would send the
  // phone another message.
  EXPECT_TRUE(rig_.take(phone_).empty());

  fake.send_answer = std::string(64, 'c');
  rig_.run(rig_->retry_unlock(rig_.now));
  EXPECT_EQ(rig_.request(id)->status, desk::Status::done);
  // Three attempts: the first refusal, the refused retry and the one that succeeds.
  EXPECT_EQ(fake.sends, 3);
  // The retry has to carry the journal id of the first attempt. With a new id the journal could
  // not recognise it as the same payment.
  EXPECT_EQ(fake.journal_ids[0], fake.journal_ids[2]);
  EXPECT_EQ(rig_.take(phone_).at(0)["body"]["status"], "done");
}

}  // namespace
}  // namespace backend_test
