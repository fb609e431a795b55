// The developer-fee payment against the stand-in node, cut short: killed at
// every journal and ledger call and on both sides of the node call, killed
// while the node holds the payment, and power-cut after every call. After each
// cut a restarted program may try again: the fee is never paid twice and
// "devfee.json" is always whole, either as it was or with the payment booked.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/json.h"
#include "common/proc.h"
#include "devfee_pay_program.h"
#include "journal_files.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/devfee.h"
#include "shop/devfee_pay.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/words.h"

namespace {

namespace fs = std::filesystem;

constexpr double kOwed = 0.5;
const std::string kUnconfirmedSentence =
    "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";
const std::string kTooLittleSentence = "아직 보낼 만큼 쌓이지 않았습니다.";

// A fee address of its own for every case, so the node's count of payments to
// it is the count of this case's payments.
std::string fee_address_for(const fs::path& folder) {
  const auto hash = digest::sha256("devfee\n" + folder.string());
  return words::base58check(60, std::span(hash.data(), 20));
}

const std::string& unpaid_ledger() {
  static const std::string text = Json({{"owed", kOwed},
                                        {"sent_total", 0.0},
                                        {"history", Json::array({{{"order", "Rorder1"},
                                                                  {"rvn", kOwed},
                                                                  {"at", 1700000000},
                                                                  {"usd_per_rvn", nullptr},
                                                                  {"price_src", ""}}})}})
                                      .dump(2);
  return text;
}

using devfee_pay_program::pay_here;

class DevfeePayCrashIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    node_->rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    const Json mine = node_->rpc("getnewaddress", Json::array({""}));
    node_->rpc("standin_pay",
               Json::array({Json{{"address", mine}, {"amount", 5}, {"outputs", 200}, {"confirmations", 1}}}));
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  void TearDown() override { devfee::use_fee_address_for_tests(std::nullopt); }

  // A case of its own: a data folder pointing at the node, owing kOwed.
  struct Case {
    fs::path app;
    std::string fee;
  };
  Case fresh_case() {
    const fs::path app = tmp_ / ("case-" + std::to_string(++serial_)) / "app";
    fs::create_directories(app);
    node_->point_program_here(app);
    testing_support::write_file(app / "devfee.json", unpaid_ledger());
    return {app, fee_address_for(app)};
  }
  // Makes this process the program of `c`, as after a restart.
  void become(const Case& c) {
    ::setenv("ZULTO_VEZAV_HOME", c.app.c_str(), 1);
    devfee::use_fee_address_for_tests(c.fee);
  }

  struct Child {
    pid_t pid = -1;
    fs::path result;
  };
  Child start_child(const Case& c, long stop_at, bool tear) {
    const fs::path folder = c.app.parent_path();
    const fs::path request_path = folder / ("child-" + std::to_string(stop_at) + ".json");
    Child child;
    child.result = folder / ("child-" + std::to_string(stop_at) + ".result");
    Json request = {{"fee", c.fee}, {"stop_at", stop_at}, {"tear", tear}, {"result", child.result.string()}};
    testing_support::write_file(request_path, request.dump());
    testing_support::EnvGuard home("ZULTO_VEZAV_HOME", c.app.string());
    // The payment alone, built beside this test program by tests/wallet/CMakeLists.txt.
    auto started = proc::start(
        {testing_support::child_program("wallet", "devfee-pay-child").string(), request_path.string()}, {-1, 1, 2});
    if (started) child.pid = *started;
    return child;
  }
  static int wait_child(const Child& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return status;
  }
  static std::optional<Json> child_result(const Child& child) {
    if (!fs::exists(child.result)) return std::nullopt;
    return Json::parse(testing_support::read_file(child.result));
  }

  std::int64_t paid(const Case& c) {
    return node_->rpc("standin_sends", Json::array({Json{{"address", c.fee}}})).get<std::int64_t>();
  }

  // The ledger is whole: as it was, or with exactly this one payment booked.
  static void expect_whole_ledger(const fs::path& app, bool node_paid) {
    const std::string text = testing_support::read_file(app / "devfee.json");
    if (text == unpaid_ledger()) return;
    const Json ledger = Json::parse(text, nullptr, false);
    ASSERT_FALSE(ledger.is_discarded()) << "a torn ledger: " << text;
    EXPECT_TRUE(node_paid) << "booked a payment the node never made";
    EXPECT_EQ(ledger["owed"], 0.0);
    EXPECT_EQ(ledger["sent_total"], kOwed);
    ASSERT_EQ(ledger["history"].size(), 2u);
    EXPECT_EQ(ledger["history"][1]["sent"], kOwed);
  }

  // After the restart: a retry pays only when nothing was paid before, and a
  // payment that went out is refused by the journal or already booked.
  void expect_retry_pays_at_most_once(const Case& c) {
    const std::int64_t before = paid(c);
    ASSERT_LE(before, 1);
    become(c);
    const std::string again = pay_here();
    if (before == 1) {
      EXPECT_TRUE(again == kUnconfirmedSentence || again == kTooLittleSentence) << again;
    } else if (again.rfind("paid ", 0) != 0) {
      EXPECT_EQ(again, kUnconfirmedSentence) << "a payment that never left is refused only by the journal";
    }
    EXPECT_LE(paid(c), 1) << "the fee was paid twice";
    expect_whole_ledger(c.app, paid(c) == 1);
  }

  static standin::Node* node_;
  testing_support::TempDir tmp_;
  int serial_ = 0;
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", std::nullopt};
};
standin::Node* DevfeePayCrashIntegration::node_ = nullptr;

TEST_F(DevfeePayCrashIntegration, a_payment_killed_at_any_call_is_paid_at_most_once) {
  // The whole payment once, for the number of its calls.
  const Case whole = fresh_case();
  const Child full = start_child(whole, 0, false);
  ASSERT_GT(full.pid, 0);
  wait_child(full);
  const auto ran = child_result(full);
  ASSERT_TRUE(ran.has_value()) << "the child did not finish";
  ASSERT_EQ((*ran)["said"].get<std::string>().rfind("paid ", 0), 0u) << (*ran)["said"];
  const auto log = (*ran)["log"].get<std::vector<std::string>>();
  ASSERT_GT(log.size(), 4u);
  EXPECT_EQ(paid(whole), 1);

  for (long stop_at = 1; stop_at <= static_cast<long>(log.size()); ++stop_at) {
    const std::string& call = log[static_cast<std::size_t>(stop_at - 1)];
    for (const bool tear : {false, true}) {
      if (tear && call.find(" write ") == std::string::npos) continue;
      SCOPED_TRACE("killed before " + call + (tear ? ", half written" : ""));
      const Case c = fresh_case();
      const Child child = start_child(c, stop_at, tear);
      ASSERT_GT(child.pid, 0);
      const int status = wait_child(child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not stopped there";
      expect_whole_ledger(c.app, paid(c) == 1);
      expect_retry_pays_at_most_once(c);
    }
  }
}

// Killed while the node has "sendtoaddress" in hand: held (the node drops it
// when its caller goes away) or slow (the node makes it with nobody to hear).
// Either way the restarted program cannot know, so it refuses to pay again.
TEST_F(DevfeePayCrashIntegration, a_payment_killed_while_the_node_has_it_is_never_repeated) {
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "made after the kill" : "dropped with the caller");
    const Case c = fresh_case();
    node_->rpc("standin_requests_clear");
    if (made) {
      const Json slow = {{"method", "sendtoaddress"}, {"mode", "delay"}, {"ms", 10'000}, {"times", 1}};
      node_->rpc("standin_fault", Json::array({slow}));
    } else {
      node_->rpc("standin_hold", Json::array({Json{{"method", "sendtoaddress"}}}));
    }
    const Child child = start_child(c, 0, false);
    ASSERT_GT(child.pid, 0);
    const auto asked = [&] {
      for (const auto& r : node_->rpc("standin_requests"))
        if (r["method"] == "sendtoaddress") return true;
      return false;
    };
    while (!asked())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child.pid, SIGKILL);
    wait_child(child);
    node_->rpc("standin_release");
    if (made) {
      // The delayed request goes on by itself; wait for the node's record of it.
      while (paid(c) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(paid(c), made ? 1 : 0);
    EXPECT_EQ(testing_support::read_file(c.app / "devfee.json"), unpaid_ledger());
    EXPECT_TRUE(fs::exists(c.app / "payouts" / "devfee.pending"));
    become(c);
    EXPECT_EQ(pay_here(), kUnconfirmedSentence);
    EXPECT_EQ(paid(c), made ? 1 : 0);
  }
}

TEST_F(DevfeePayCrashIntegration, a_power_cut_at_any_point_leaves_a_whole_ledger_and_no_second_payment) {
  const Case c = fresh_case();
  become(c);
  journal_test::PowerModel power(c.app);
  {
    journal_test::Installed installed(power);
    ASSERT_EQ(pay_here().rfind("paid ", 0), 0u);
  }
  ASSERT_EQ(paid(c), 1);
  const long node_call = power.find(std::string(journal_test::kBeforeNode));
  ASSERT_GT(node_call, 0);
  const long booked = power.find("devfee.json");
  ASSERT_GT(booked, node_call) << "the ledger was written before the node was asked";

  long checked = 0;
  for (long calls = 0; calls <= power.calls(); ++calls) {
    const auto images = power.after_calls(calls);
    for (std::size_t variant = 0; variant < images.size(); ++variant) {
      SCOPED_TRACE("power cut after call " + std::to_string(calls) + " (" +
                   (calls > 0 ? power.log()[static_cast<std::size_t>(calls - 1)] : std::string("none")) +
                   "), unflushed entry changes kept: " + std::to_string(variant));
      testing_support::TempDir after;
      const fs::path app = after / "app";
      journal_test::materialize(images[variant], app);
      const bool node_paid = calls >= node_call;
      expect_whole_ledger(app, node_paid);
      if (!node_paid) continue;
      // The payment went out in this world: a restarted program must not pay again.
      node_->point_program_here(app);
      become({app, c.fee});
      const std::string again = pay_here();
      EXPECT_TRUE(again == kUnconfirmedSentence || again == kTooLittleSentence) << again;
      EXPECT_EQ(paid(c), 1) << "the fee was paid twice";
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// An accrual's write cut by a power failure after any call: the ledger comes
// back whole, as it was or with the new row, never torn or missing.
TEST(DevfeeAccrualPowerCut, leaves_the_ledger_as_it_was_or_with_the_new_row) {
  testing_support::TempDir tmp;
  const fs::path app = tmp / "app";
  fs::create_directories(app);
  testing_support::write_file(app / "devfee.json", unpaid_ledger());
  testing_support::EnvGuard home("ZULTO_VEZAV_HOME", app.string());
  journal_test::PowerModel power(app);
  {
    journal_test::Installed installed(power);
    const auto written = devfee::record_accrual("Rorder2", 0.25, nullptr, "");
    ASSERT_TRUE(written && *written);
  }
  const std::string after = testing_support::read_file(app / "devfee.json");
  ASSERT_EQ(Json::parse(after)["owed"], 0.75);
  bool saw_after = false;
  for (long calls = 0; calls <= power.calls(); ++calls) {
    for (const auto& image : power.after_calls(calls)) {
      SCOPED_TRACE("power cut after call " + std::to_string(calls));
      const auto it = image.find("devfee.json");
      ASSERT_NE(it, image.end()) << "the ledger is gone";
      ASSERT_TRUE(it->second.has_value());
      EXPECT_TRUE(*it->second == unpaid_ledger() || *it->second == after) << *it->second;
      saw_after = saw_after || *it->second == after;
    }
  }
  EXPECT_TRUE(saw_after);
  EXPECT_EQ(power.after_calls(power.calls()).front().at("devfee.json"), after) << "the last write is not durable";
}

}  // namespace
