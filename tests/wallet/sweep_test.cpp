// The takings sweep, run as the desktop runs it, against the stand-in node's
// real wallet and coin accounting: what left the wallet, where it went, the
// lock state after each pass and the payout records it left behind. The
// opening hours beside it in "sweep.json" are tested on the file alone.
#include "wallet/sweep.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/autodeliver.h"
#include "shop/refund.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::TempDir;
using wallet_testing::Calls;
using wallet_testing::foreign_address;
using wallet_testing::kPass;

using Methods = std::vector<std::string>;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SweepIntegration : public wallet_testing::WalletNode {
 protected:
  SweepIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  void SetUp() override {
    WalletNode::SetUp();
    // The hold and the armed pass phrase live in the process and not in the app folder, so a new
    // folder does not clear them. They are reset before and after each test; one left behind would
    // stop or unlock the passes of the next test.
    sweep::sweep_hold(0);
    autodeliver::auto_disable();
  }
  void TearDown() override {
    sweep::sweep_hold(0);
    autodeliver::auto_disable();
    WalletNode::TearDown();
  }

  double balance() { return node_.rpc("getbalance").get<double>(); }
  // Counted by the node, so it includes a payment whose answer the program did not receive.
  int sent_to_vault() { return node_.rpc("standin_sends", Json::array({foreign_address()})).get<int>(); }

  lib::Answer configure(const std::string& to, double above, double keep, bool enabled = true) {
    return command("sweep_configure",
                   {{"toAddress", to}, {"above", above}, {"keep", keep}, {"enabled", enabled}});
  }
  void switch_on(double above, double keep) {
    auto r = configure(foreign_address(), above, keep);
    ASSERT_TRUE(r) << r.error();
  }
  // Without a value the passphrase key is left out altogether, which is how an unattended pass
  // looks.
  lib::Answer run(std::optional<std::string> passphrase = std::nullopt) {
    Json args = Json::object();
    if (passphrase) args["passphrase"] = *passphrase;
    return command("sweep_run", std::move(args));
  }

  // A pass is not a payout of the journal: it leaves no records.
  bool journaled() { return std::filesystem::exists(app_ / "payouts"); }
  // The wallet's own listing of one transaction's payment to the vault.
  Json vault_row(const std::string& txid) {
    // The address and category are compared along with the id, because one transaction can have
    // several rows in the listing, change or fee entries of other kinds among them. A null result
    // means no such payment within the last 100 rows.
    for (const auto& row : node_.rpc("listtransactions", Json::array({"*", 100})))
      if (row["txid"] == txid && row["category"] == "send" && row["address"] == foreign_address()) return row;
    return Json();
  }
};

// ---------------------------------------------------------------------------
// Settings.

TEST_F(SweepIntegration, switching_on_checks_the_vault_and_the_amounts_in_order) {
  // Each row spoils one thing and expects the text for it. The address is taken as typed here: a
  // blank in front makes it a bad vault instead of being trimmed. Above must be strictly greater
  // than keep, and keep must be at least 1.
  const std::string mine = new_address();
  const struct {
    const char* what;
    std::string to;
    double above, keep;
    Json fault;
    std::string error;
  } cases[] = {
      {"node",
       foreign_address(),
       5,
       1,
       {{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "down"}},
       "validateaddress: down"},
      {"invalid", "nonsense", 5, 1, nullptr, std::string(sweep::kBadVault)},
      {"spaces around", " " + foreign_address(), 5, 1, nullptr, std::string(sweep::kBadVault)},
      {"own", mine, 5, 1, nullptr, std::string(sweep::kOwnVault)},
      {"keep equals above", foreign_address(), 5, 5, nullptr, "보내는 기준이 남길 금액보다 커야 합니다."},
      {"keep under 1", foreign_address(), 5, 0.99, nullptr,
       "최소 1 RVN은 남겨야 합니다. 수수료도 못 내면 환불도 못 합니다."},
  };
  for (const auto& c : cases) {
    // The fault serves one call. The rows after it need real answers from validateaddress to reach
    // their own errors.
    if (!c.fault.is_null()) fault(c.fault);
    const auto r = configure(c.to, c.above, c.keep);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // A refused switch-on must not leave a half-made setting on disk, which a later pass could act
  // on.
  EXPECT_FALSE(std::filesystem::exists(app_ / "sweep.json"));
  EXPECT_EQ(command("sweep_read")->dump(), "{}");

  clear_requests();
  const auto on = configure(foreign_address(), 1.5, 1);
  ASSERT_TRUE(on) << on.error();
  // The amounts are doubles, so the keep of 1 is stored and answered as 1.0. The comparison is on
  // the dumped text and therefore covers the order of the keys as well.
  const std::string stored =
      Json({{"to", foreign_address()}, {"above", 1.5}, {"keep", 1.0}, {"enabled", true}}).dump();
  EXPECT_EQ(on->dump(), stored);
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({foreign_address()})}}));
  EXPECT_EQ(command("sweep_read")->dump(), stored);
}

// Switching off has to work when the node is down or the fields hold nonsense, so its other
// arguments are neither checked nor stored.
TEST_F(SweepIntegration, switching_off_asks_nothing_and_keeps_the_target_and_other_keys) {
  // Saved first so that the file already holds keys of the opening hours; both settings commands
  // have to change their own keys and carry these along.
  ASSERT_TRUE(sweep::hours_save(Json::object(), "쉬어요"));
  switch_on(5, 1);
  clear_requests();
  ASSERT_TRUE(configure("ignored", 0, 0, false));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(sweep::load().dump(),
            Json::parse(R"({"hours":{},"closed_note":"쉬어요","to":")" + foreign_address() +
                        R"(","above":5.0,"keep":1.0,"enabled":false})")
                .dump());
  // Well above the level of 5, so the switch is the one thing left that can stop the pass.
  fund(10);
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"꺼져 있습니다"})");

  // Content that is not an object is replaced by switching off.
  testing_support::write_file(app_ / "sweep.json", "[1]");
  ASSERT_TRUE(configure("x", 0, 0, false));
  EXPECT_EQ(sweep::load().dump(), R"({"enabled":false})");
  EXPECT_EQ(sent_to_vault(), 0);
}

// ---------------------------------------------------------------------------
// Passes.

TEST_F(SweepIntegration, refusals_say_why_and_send_nothing) {
  fund(10);
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"꺼져 있습니다"})");

  // Written straight to the file, because sweep_configure would refuse an empty target or a level
  // of zero.
  testing_support::write_file(app_ / "sweep.json", R"({"enabled":true,"to":"","above":5})");
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"설정이 비어 있습니다"})");
  testing_support::write_file(app_ / "sweep.json",
                              R"({"enabled":true,"to":")" + foreign_address() + R"(","above":0})");
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"설정이 비어 있습니다"})");

  switch_on(5, 1);
  // Ten minutes ahead, so the hold cannot run out during the test. The balance of 10 would
  // otherwise be swept.
  ASSERT_TRUE(command("sweep_hold", {{"untilUnix", unix_now() + 600}}));
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"발행 준비 중이라 잠시 멈춰 있습니다"})");

  // Just under the level: both numbers are answered.
  node_.rpc("standin_wallet", Json::array({Json::object()}));
  // The empty wallet put in just before drops the earlier 10, so this is the whole balance, one
  // hundred-millionth under the level.
  fund(4.99999999);
  // Zero lifts the hold. It is tested before the balance, so leaving it on would hide the reason
  // wanted here.
  ASSERT_TRUE(command("sweep_hold", {{"untilUnix", 0}}));
  EXPECT_EQ(run()->dump(),
            R"({"swept":false,"why":"아직 기준에 못 미칩니다","balance":4.99999999,"above":5.0})");
  // A balance that cannot be read counts as none.
  fault({{"method", "getbalance"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"아직 기준에 못 미칩니다","balance":0.0,"above":5.0})");

  // At the level, but less than a hundred-millionth above what stays.
  node_.rpc("standin_wallet", Json::array({Json::object()}));
  fund(1.00000001);
  // The balance passes the level, but 1.00000001 - 1.000000005 is half a hundred-millionth, which
  // is cut to 0. Sending has to stop there, since a payment of zero is not one the node could
  // make.
  switch_on(1.000000006, 1.000000005);
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"남길 금액을 빼면 보낼 것이 없습니다"})");

  EXPECT_EQ(count("sendtoaddress"), 0u);
  EXPECT_EQ(sent_to_vault(), 0);
  EXPECT_FALSE(journaled());
}

// The level decides whether to send and keep decides how much: with 10.12345678, a level of 5 and
// a keep of 1, the pass moves 9.12345678, not the part above 5.
TEST_F(SweepIntegration, a_pass_sends_everything_above_what_stays_and_registers_it) {
  const struct {
    double balance, above, keep, amount;
  } cases[] = {
      {5, 5, 1, 4},                     // exactly at the level
      {10.12345678, 5, 1, 9.12345678},  //
      {3.3, 2, 1.1, 2.19999999},        // the difference lies just under 2.2: cut, never rounded up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.balance);
    node_.rpc("standin_wallet", Json::array({Json::object()}));
    fund(c.balance);
    switch_on(c.above, c.keep);
    // Cleared after switching on, which makes a validateaddress call of its own.
    clear_requests();

    const auto r = run();
    ASSERT_TRUE(r) << r.error();
    const std::string txid = (*r)["txid"];
    // Here kept is the setting and not the balance left over, which is lower by the fee.
    EXPECT_EQ(r->dump(), Json({{"swept", true},
                               {"amount", c.amount},
                               {"to", foreign_address()},
                               {"txid", txid},
                               {"kept", c.keep}})
                             .dump());
    // The vault is checked before the balance is read, and the lock state before the send. The
    // last argument, false, tells the node not to take the fee out of the amount, so the vault
    // gets the full sum.
    EXPECT_EQ(calls(),
              (Calls{{"validateaddress", Json::array({foreign_address()})},
                     {"getbalance", Json::array()},
                     {"getwalletinfo", Json::array()},
                     {"sendtoaddress", Json::array({foreign_address(), c.amount, "매출 이동", "", false})}}));

    // The vault got the amount; the fee came out of what stays.
    const Json row = vault_row(txid);
    ASSERT_TRUE(row.is_object()) << txid;
    // The wallet lists outgoing amounts and fees as negative numbers, hence the minus sign here
    // and the fabs below.
    EXPECT_DOUBLE_EQ(row["amount"].get<double>(), -c.amount);
    EXPECT_EQ(row["comment"], "매출 이동");
    // The tolerance is a tenth of the smallest unit, wide enough for floating point noise and too
    // narrow to hide a unit gone astray.
    EXPECT_NEAR(balance(), c.balance - c.amount - std::fabs(row["fee"].get<double>()), 1e-9);
    // Counted over the present wallet, which is new for each case.
    EXPECT_EQ(sent_to_vault(), 1);

    // The id must be in the refund code's set of the program's own transactions, so that this
    // payment can be told from one made elsewhere.
    EXPECT_TRUE(refund::ours_snapshot().contains(txid));
  }
  EXPECT_FALSE(journaled());
}

// Goes through the states of an encrypted wallet in turn: locked without a pass phrase, a wrong
// one, a typed one, an armed one, and already open.
TEST_F(SweepIntegration, a_locked_wallet_is_opened_only_with_a_pass_phrase_and_locked_again) {
  fund(10);
  switch_on(5, 1);
  encrypt();

  clear_requests();
  // A locked wallet is a waiting state and not an error, so the screen can ask for the pass phrase
  // and name the sum: 10 - 1 = 9.0 would move.
  const auto waiting = run();
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(
      waiting->dump(),
      Json(
          {{"swept", false}, {"why", "locked"}, {"say", std::string(sweep::kLockedSay)}, {"would_move", 9.0}})
          .dump());
  // Counts UTF-8 bytes, not characters, and so pins the exact length of the text.
  EXPECT_EQ((*waiting)["say"].get<std::string>().size(), 176u);
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance", "getwalletinfo"}));
  EXPECT_TRUE(locked());

  clear_requests();
  const auto wrong = run("not the pass");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("incorrect"), std::string::npos) << wrong.error();
  // No walletlock follows a failed opening, because this pass has nothing of its own to close, and
  // the send is not tried.
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance", "getwalletinfo", "walletpassphrase"}));
  EXPECT_TRUE(locked());
  EXPECT_EQ(sent_to_vault(), 0);

  // Typed for this pass, or armed for unattended sends: the same one opening.
  const struct {
    const char* what;
    bool armed;
  } ways[] = {{"typed", false}, {"armed", true}};
  // The wallet is kept between the two ways, so the node's count of payments keeps growing.
  int passes = 0;
  for (const auto& w : ways) {
    // After a sweep about 1 stays behind. Another 9 brings the balance back over the level of 5.
    fund(9);
    if (w.armed) autodeliver::arm(kPass);
    clear_requests();
    // An armed pass is run without an argument, so the pass phrase can come from nowhere but
    // autodeliver.
    const auto r = w.armed ? run() : run(std::string(kPass));
    ASSERT_TRUE(r) << w.what << ": " << r.error();
    EXPECT_EQ((*r)["swept"], true) << w.what;
    EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance", "getwalletinfo", "walletpassphrase",
                                  "sendtoaddress", "walletlock"}))
        << w.what;
    // Index 3 is the walletpassphrase call. The wallet is opened for 30 seconds, a limit the node
    // enforces even if the lock at the end were not reached.
    EXPECT_EQ(calls()[3].second, Json::array({kPass, 30})) << w.what;
    EXPECT_TRUE(locked()) << w.what;
    EXPECT_EQ(sent_to_vault(), ++passes) << w.what;
    // Disarmed so that the next part cannot fall back on the stored pass phrase.
    autodeliver::auto_disable();
  }

  // Opened by the owner: used as it is and left open.
  fund(9);
  // Opened directly at the node, so the program holds no opening of its own and must not close
  // this one.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  clear_requests();
  const auto open = run();
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ((*open)["swept"], true);
  EXPECT_EQ(count("walletpassphrase") + count("walletlock"), 0u);
  EXPECT_FALSE(locked());
  // Two from the loop and this one.
  EXPECT_EQ(sent_to_vault(), 3);
}

// The operations of the program share one opening of the wallet and count its holders; the last to
// finish locks it. The node holds chosen calls back, which fixes the overlap of the threads
// without relying on timing.
TEST_F(SweepIntegration, shares_the_wallet_unlock_with_the_other_operations_of_the_program) {
  // Held calls must outlast the test's own waiting.
  fund(10);
  switch_on(5, 1);
  encrypt();
  // Polls until the node holds n calls or a minute has passed, and returns the last count, so that
  // a timeout shows up as a wrong number in the assertion instead of a hang.
  const auto held = [this](int n) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         node_.rpc("standin_held").get<int>() < n && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    return node_.rpc("standin_held").get<int>();
  };
  // Opens the wallet through the shared unlock and then makes a harmless call. While the node
  // holds that call back, the opening stays in use.
  const auto hold_open = [] {
    sends::Operation op = [] { return vezav::call_rpc("getblockcount", Json::array()); };
    return rt::block(sends::with_unlocked(std::string(kPass), std::move(op)));
  };

  // Another operation holds the wallet open: a pass without a pass phrase
  // does not send on that opening.
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  auto first = std::async(std::launch::async, hold_open);
  ASSERT_EQ(held(1), 1);
  // At the node the wallet is open at this moment, so looking at its lock state alone would let
  // the pass send. It has to notice that the opening belongs to another operation.
  const auto riding = run();
  ASSERT_TRUE(riding) << riding.error();
  EXPECT_EQ(riding->value("why", std::string()), "locked") << riding->dump();
  EXPECT_EQ(sent_to_vault(), 0);
  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  // Waits for the operation to end completely, its lock included, before the state is read.
  ASSERT_TRUE(first.get());
  EXPECT_TRUE(locked());

  // The pass holds the wallet open while its send waits, and another
  // operation opens it meanwhile: the pass does not lock it under that one.
  node_.rpc("standin_hold", Json::array({{{"method", "sendtoaddress"}}}));
  auto pass = std::async(std::launch::async, [this] { return run(std::string(kPass)); });
  ASSERT_EQ(held(1), 1);
  // The earlier release ended the first hold on this method, so it is set again for the second
  // operation.
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  auto second = std::async(std::launch::async, hold_open);
  // Both calls held at once proves the overlap: the pass is inside its send while the other
  // operation is inside its own call.
  ASSERT_EQ(held(2), 2);
  node_.rpc("standin_release", Json::array({{{"method", "sendtoaddress"}}}));
  const auto swept = pass.get();
  ASSERT_TRUE(swept) << swept.error();
  EXPECT_EQ(swept->value("swept", false), true) << swept->dump();
  // The pass is over, but the second operation still counts as a holder. Locking here would close
  // the wallet in the middle of its work.
  EXPECT_FALSE(locked());
  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  ASSERT_TRUE(second.get());
  EXPECT_TRUE(locked());
  // A holder left over would keep later operations from locking the wallet.
  EXPECT_EQ(sends::unlock_holders(), 0);
  EXPECT_EQ(sent_to_vault(), 1);
}

// Whatever becomes of the send, the wallet has to be locked again, and the amount of the next pass
// comes from the balance alone, not from a memory of earlier attempts.
TEST_F(SweepIntegration, a_failed_send_after_an_unlock_still_locks_and_the_next_pass_starts_from_the_balance) {
  fund(10);
  switch_on(5, 1);
  encrypt();

  // A definite refusal: nothing went out, the wallet locks.
  fault({{"method", "sendtoaddress"}, {"mode", "error"}, {"code", -6}, {"message", "Insufficient funds"}});
  clear_requests();
  auto r = run(std::string(kPass));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sendtoaddress: Insufficient funds");
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
  EXPECT_EQ(sent_to_vault(), 0);

  // The node sends but its answer is lost: not a success, and the wallet locks.
  fault({{"method", "sendtoaddress"}, {"mode", "commit_then_drop"}});
  clear_requests();
  r = run(std::string(kPass));
  ASSERT_FALSE(r);
  // The error must say that the outcome is unknown. Reporting a plain failure would invite the
  // owner to send again, although the node did pay.
  EXPECT_TRUE(r.error().starts_with(vezav::kSentUnknown)) << r.error();
  EXPECT_EQ(methods().back(), "walletlock");
  EXPECT_TRUE(locked());
  EXPECT_EQ(sent_to_vault(), 1);

  // The balance already counts that spend, so the next pass does not pay it
  // again, and is not held up by it either.
  clear_requests();
  // The spend went through at the node, so just under 1 is left of the 10, below the level of 5.
  r = run(std::string(kPass));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["why"], "아직 기준에 못 미칩니다") << r->dump();
  EXPECT_EQ(count("sendtoaddress"), 0u);

  fund(10);
  r = run(std::string(kPass));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["swept"], true) << r->dump();
  EXPECT_TRUE(locked());
  // The payment with the lost answer and this one.
  EXPECT_EQ(sent_to_vault(), 2);
  EXPECT_FALSE(journaled());
}

TEST_F(SweepIntegration, an_unknown_outcome_holds_up_no_later_pass) {
  fund(10);
  switch_on(5, 1);
  // A silent node: the send's outcome is unknown (here it never ran).
  fault({{"method", "sendtoaddress"}, {"mode", "hang"}});
  // Short limits make the silence count as a timeout soon. They go back to roomy before the first
  // assertion, since a failed ASSERT leaves the test at once and would keep the short ones for the
  // tests after it.
  vezav::set_limits_for_tests(wallet_testing::kSilenceLimits);
  auto r = run();
  vezav::set_limits_for_tests(wallet_testing::kRoomyLimits);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(vezav::kSentUnknown)) << r.error();

  // Nothing left the wallet, so the balance is still 10 and the same sum is due. An unknown
  // outcome must not block this pass.
  r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["swept"], true) << r->dump();
  EXPECT_EQ(sent_to_vault(), 1);
  EXPECT_FALSE(journaled());
}

// Two passes at the same moment could both read 10 and both send 9. They have to run one after the
// other, with the second reading the balance after the first has paid.
TEST_F(SweepIntegration, a_second_pass_waits_for_the_first_and_works_from_what_it_left) {
  fund(10);
  switch_on(5, 1);
  node_.rpc("standin_hold", Json::array({{{"method", "sendtoaddress"}}}));
  auto first = std::async(std::launch::async, [this] { return run(); });
  // Goes on once the first pass is inside its send, with the balance already read.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);
  auto second = std::async(std::launch::async, [this] { return run(); });
  // The second pass is waiting for the first, or has already read the
  // balance and sent (held too); releasing shows which.
  std::this_thread::sleep_for(200ms);
  node_.rpc("standin_release", Json::array({{{"method", "sendtoaddress"}}}));
  const auto a = first.get();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["swept"], true) << a->dump();
  const auto b = second.get();
  ASSERT_TRUE(b) << b.error();
  // The second pass found just under 1, so it read the balance after the first payment.
  EXPECT_EQ((*b)["why"], "아직 기준에 못 미칩니다") << b->dump();
  EXPECT_EQ(sent_to_vault(), 1);
}

// The node accepted the call, so the pass counts as made even though no id came back.
TEST_F(SweepIntegration, an_answer_that_is_not_text_is_a_pass_with_an_empty_transaction_id) {
  fund(10);
  switch_on(5, 1);
  fault({{"method", "sendtoaddress"}, {"mode", "null_result"}});
  const auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), Json({{"swept", true}, {"amount", 9.0}, {"to", foreign_address()}, {"txid", ""}, {"kept", 1.0}})
                           .dump());
  // An empty id in the set would match any other transaction whose id is missing.
  EXPECT_FALSE(refund::ours_snapshot().contains(""));
}

// The target in the file can change without passing the checks of switching on, so a pass must not
// rely on them having been made.
TEST_F(SweepIntegration, the_vault_is_checked_again_at_every_pass) {
  fund(10);
  const std::string mine = new_address();
  const struct {
    std::string to;
    std::string_view error;
  } cases[] = {{mine, sweep::kOwnVault}, {"nonsense", sweep::kBadVault}};
  for (const auto& c : cases) {
    // Edited by hand or restored from elsewhere after it was switched on.
    testing_support::write_file(app_ / "sweep.json",
                                Json({{"enabled", true}, {"to", c.to}, {"above", 1}, {"keep", 1}}).dump());
    clear_requests();
    const auto r = run();
    ASSERT_FALSE(r) << c.to;
    EXPECT_EQ(r.error(), c.error);
    // The pass ends at the check, before the balance is even read.
    EXPECT_EQ(methods(), (Methods{"validateaddress"}));
  }
  // Asked without an address, the node lists its payments by target. An empty list rules out a
  // payment to the wallet's own address too, which sent_to_vault would miss.
  EXPECT_EQ(node_.rpc("standin_sends").dump(), "{}");
}

// ---------------------------------------------------------------------------
// The amount, and the opening hours sharing the file.

TEST(Sweep, amount_is_cut_down_to_eight_decimals) {
  // Cutting keeps the pass from taking a unit out of what should stay. In floating point 3.3 - 1.1
  // is a little under 2.2 and so gives 2.19999999; 1.000000009 - 1 is nine tenths of a unit and
  // gives 0.
  const struct {
    double balance, keep, amount;
  } cases[] = {{10.12345678, 1, 9.12345678}, {3.3, 1.1, 2.19999999}, {1.000000009, 1, 0}, {5, 1, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(sweep::amount_to_move(c.balance, c.keep), c.amount) << c.balance;
}

// Needs no node, just an app folder. The order of the members matters: home is built from the path
// of tmp, so tmp must come first, and it is destroyed last.
struct SweepFile : ::testing::Test {
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
};

// Times are minutes of the day, so 540 is 9:00 and 1080 is 18:00. The start belongs to the window
// and the end does not. A start after the end runs over midnight: day 2 is open at 1439 and at 119
// and closed at 120, both judged by the entry of day 2 itself. An equal start and end is closed at
// the minute tested.
TEST_F(SweepFile, opening_hours_answer_by_window_and_manual_state) {
  Json hours =
      Json::parse(R"({"1":{"from":540,"to":1080},"2":{"from":1080,"to":120},"3":{"from":600,"to":600},
    "4":{},"5":{"open":false,"from":0,"to":1440},"6":{"open":true,"from":60.5}})");
  ASSERT_TRUE(sweep::hours_save(hours, ""));
  // Missing bounds become 0 and 1440, and so does the 60.5 of day 6, which is not a whole minute.
  // Day 5 is closed by its open flag although its window covers the day, and day 0, which has no
  // entry, is open.
  const struct {
    std::int64_t minute;
    std::uint64_t day;
    const char* answer;
  } cases[] = {
      {540, 1, R"({"open":true,"why":"","from":540,"to":1080})"},
      {1080, 1, R"({"open":false,"why":"지금은 영업 시간이 아닙니다","from":540,"to":1080})"},
      {1439, 2, R"({"open":true,"why":"","from":1080,"to":120})"},
      {119, 2, R"({"open":true,"why":"","from":1080,"to":120})"},
      {120, 2, R"({"open":false,"why":"지금은 영업 시간이 아닙니다","from":1080,"to":120})"},
      {600, 3, R"({"open":false,"why":"지금은 영업 시간이 아닙니다","from":600,"to":600})"},
      {0, 4, R"({"open":true,"why":"","from":0,"to":1440})"},
      {700, 5, R"({"open":false,"why":"오늘은 쉽니다"})"},
      {10, 6, R"({"open":true,"why":"","from":0,"to":1440})"},
      {10, 0, R"({"open":true,"why":""})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sweep::is_open(c.minute, c.day).dump(), c.answer) << c.minute << "@" << c.day;

  // The manual state goes before the hours: 600 lies inside the window of day 1. The reason is the
  // saved note, empty here; the standard text appears once the key is gone altogether.
  ASSERT_TRUE(sweep::set_manual("closed"));
  EXPECT_EQ(sweep::is_open(600, 1).dump(), R"({"open":false,"why":"","manual":true})");
  Json stored = sweep::load();
  stored.erase("closed_note");
  ASSERT_TRUE(sweep::save(stored));
  EXPECT_EQ(sweep::is_open(600, 1)["why"], "지금은 주문을 받지 않습니다");
  ASSERT_TRUE(sweep::set_manual("open"));
  // Open by hand wins even on day 5, which its entry closes.
  EXPECT_EQ(sweep::is_open(1300, 5).dump(), R"({"open":true,"manual":true})");
  // The state has to match exactly, without any forgiveness for capitals or blanks. The empty text
  // is refused as input although it is what "auto" is stored as.
  for (const char* bad : {"Open", "", "closed "})
    EXPECT_EQ(sweep::set_manual(bad).error(), "알 수 없는 상태입니다.");
  ASSERT_TRUE(sweep::set_manual("auto"));
  EXPECT_EQ(sweep::load()["manual"], "");
  EXPECT_EQ(sweep::is_open(700, 5)["why"], "오늘은 쉽니다");
}

// A file that cannot be parsed reads as an empty object, which leaves the shop open. Valid JSON of
// another kind is returned as it stands.
TEST_F(SweepFile, store_reads_broken_files_as_empty_and_writes_only_objects_it_owns) {
  const auto file = tmp / "app" / "sweep.json";
  testing_support::write_file(file, "{broken");
  EXPECT_EQ(sweep::load().dump(), "{}");
  EXPECT_EQ(sweep::is_open(0, 1).dump(), R"({"open":true,"why":""})");

  testing_support::write_file(file, "[1,2]");
  EXPECT_EQ(sweep::load().dump(), "[1,2]");
  // Both changes report success yet leave the array untouched, unlike switching the sweep off,
  // which replaces such content with an object.
  ASSERT_TRUE(sweep::hours_save(Json::object(), "x"));
  ASSERT_TRUE(sweep::set_manual("open"));
  EXPECT_EQ(testing_support::read_file(file), "[1,2]");

  std::filesystem::remove(file);
  // The hours are stored as given, null included, and the file is written with an indent of two
  // spaces.
  ASSERT_TRUE(sweep::hours_save(nullptr, "note"));
  EXPECT_EQ(testing_support::read_file(file), "{\n  \"hours\": null,\n  \"closed_note\": \"note\"\n}");
  // The same file names the vault and the amounts, so other users of the machine must not be able
  // to read it.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST_F(SweepFile, concurrent_changes_of_the_file_keep_every_key) {
  // Settings and hours change the same file from different threads; the lock
  // keeps each read-change-write whole.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([i] {
      for (int k = 0; k < 20; ++k) {
        Json v = Json::object();
        v["from"] = k;
        // Even threads write hours and closed_note, odd ones write manual. A writer that saved
        // from a stale copy could drop the key of the other group.
        if (i % 2 == 0) {
          (void)sweep::hours_save(v, "n" + std::to_string(i));
        } else {
          (void)sweep::set_manual(k % 2 ? "open" : "closed");
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  const Json stored = sweep::load();
  // Which value came last depends on the threads, so the test asks for the presence of the keys
  // and not for their contents.
  EXPECT_TRUE(stored.contains("hours"));
  EXPECT_TRUE(stored.contains("manual"));
  EXPECT_TRUE(stored.contains("closed_note"));
}

}  // namespace
