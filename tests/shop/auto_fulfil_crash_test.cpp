// Automatic delivery cut short against the stand-in node by killing the
// program: at every file call of the delivered set, the day's counts and the
// fee ledger and on both sides of the transfer (and at each write after half
// of it); while the node holds the transfer; and after a transfer the node
// made but whose answer was lost. Each cut cycle runs as a program of its own;
// the cycles after it are the restarted program. A claim is never delivered
// twice, the mark is on disk whenever the node made the transfer, and every
// store stays whole.
#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/json.h"
#include "common/proc.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "auto_fulfil_cycle.h"
#include "shop/auto_fulfil.h"
#include "shop/autodeliver.h"
#include "shop/devfee.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/journal_files.h"
#include "wallet/words.h"

// Named apart: test files share unity batches.
namespace auto_fulfil_crash_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;

using auto_fulfil_cycle::cycle;
using auto_fulfil_cycle::kAsset;

// An address nobody else pays: its own for every folder and tag.
std::string address_for(const fs::path& folder, const std::string& tag) {
  const auto hash = digest::sha256(folder.string() + "\n" + tag);
  return words::base58check(60, std::span(hash.data(), 20));
}

// One open claim as the desk hands it: one LOAF for 10 RVN worth 5 000 won.
Json claim(const std::string& address, const std::string& buyer) {
  return {{"asset", kAsset},  {"qty", 1},  {"address", address}, {"deliver_to", buyer},
          {"daily_cap", 100}, {"rvn", 10}, {"krw", 5000}};
}

using Ran = testing_support::ChildRun;

// One suite-wide node holding the asset (its ownership token elsewhere);
// each case has a data folder of its own that points the program at it.
class AutoFulfilCrashIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    node_->rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    const Json mine = node_->rpc("getnewaddress", Json::array({""}));
    // Many confirmed coins, so no transfer waits on another's change.
    node_->rpc("standin_pay", Json::array({Json{{"address", mine}, {"amount", 600}, {"confirmations", 1}}}));
    node_->rpc("standin_pay",
               Json::array({Json{{"address", mine}, {"amount", 1}, {"outputs", 200}, {"confirmations", 1}}}));
    node_->rpc("issue", Json::array({kAsset, 100000}));
    node_->rpc("standin_mine", Json::array({Json{{"blocks", 1}}}));
    node_->rpc("transfer", Json::array({std::string(kAsset) + "!", 1, address_for("/", "owner")}));
    node_->rpc("standin_mine", Json::array({Json{{"blocks", 1}}}));
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  void TearDown() override {
    node_->rpc("standin_fault", Json::array({Json{{"method", "*"}, {"mode", "none"}}}));
  }

  // A fresh folder pointing the program at the node, with an earlier claim
  // delivered in it, as in a shop that has sold this way before.
  void start_case(const fs::path& folder) {
    folder_ = folder;
    app_ = folder / "app";
    fs::create_directories(app_);
    node_->point_program_here(app_);
    ::setenv("ZULTO_VEZAV_HOME", app_.c_str(), 1);
    autodeliver::forget_loaded();
    earlier_ = paid_claim("earlier");
    const std::string said = cycle(earlier_);
    ASSERT_EQ(Json::parse(said)["sent"].size(), 1u) << said;
  }

  // A confirmed payment of 10 RVN to a new claim address.
  Json paid_claim(const std::string& tag) {
    const std::string address = node_->rpc("getnewaddress", Json::array({"sell:loaf"})).get<std::string>();
    node_->rpc("standin_pay",
               Json::array({Json{{"address", address}, {"amount", 10}, {"confirmations", 1}}}));
    return claim(address, address_for(folder_, tag));
  }

  int sends_to(const Json& offer) {
    return node_->rpc("standin_sends", Json::array({offer["deliver_to"]})).get<int>();
  }

  // Runs one cycle in the child program (tests/shop/programs), as a new
  // program would after a crash. With `started`, the child is left running
  // and its process id answered there.
  Ran in_new_program(const Json& offer, long stop_at, bool tear, pid_t* started = nullptr) {
    static int serial = 0;
    const std::string tag = std::to_string(++serial);
    const fs::path request_path = folder_ / ("child-" + tag + ".json");
    const fs::path result_path = folder_ / ("child-" + tag + ".result");
    const Json request = {
        {"offer", offer}, {"stop_at", stop_at}, {"tear", tear}, {"result", result_path.string()}};
    testing_support::write_file(request_path, request.dump());

    return testing_support::run_child_program(testing_support::child_program("shop", "auto-fulfil-child"),
                                              request_path, result_path, started);
  }

  // The stores a cut left: each one whole (none torn, none moved aside as
  // damaged), the earlier mark still there, and the mark of `offer` on disk
  // whenever the node made its transfer.
  void expect_whole_stores(const Json& offer) {
    const fs::path fills = app_ / "fills.json";
    ASSERT_TRUE(fs::exists(fills));
    const Json marks = Json::parse(testing_support::read_file(fills), nullptr, false);
    ASSERT_TRUE(marks.is_object()) << "the delivered set was left torn: "
                                   << testing_support::read_file(fills);
    EXPECT_TRUE(marks.contains(earlier_["address"].get<std::string>())) << "the earlier mark was lost";
    if (sends_to(offer) > 0) {
      EXPECT_TRUE(marks.contains(offer["address"].get<std::string>())) << "sent without its mark on disk";
    }
    if (fs::exists(app_ / "auto-sent.json")) {
      const std::string counts = testing_support::read_file(app_ / "auto-sent.json");
      EXPECT_TRUE(Json::parse(counts, nullptr, false).is_object())
          << "the day's counts were left torn: " << counts;
    }
    if (fs::exists(app_ / "devfee.json")) {
      EXPECT_TRUE(devfee::read_checked()) << "the fee ledger was left torn";
    }
    for (const auto& entry : fs::directory_iterator(app_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << "a store was found damaged: " << name;
    }
  }

  // The restarted program: a cycle over the same claim sends it at most once
  // in all, and a cycle after that sends nothing more.
  void restart_and_run_again(const Json& offer) {
    autodeliver::forget_loaded();
    const int before = sends_to(offer);
    const std::string again = cycle(offer);
    ASSERT_FALSE(again.starts_with("refused ")) << again;
    const int after = sends_to(offer);
    EXPECT_LE(after, 1) << "delivered twice: " << again;
    EXPECT_EQ(Json::parse(again)["sent"].size(), static_cast<std::size_t>(after - before)) << again;
    if (before == 0 && after == 0) {
      // Cut between the mark and the transfer: the mark holds the claim for a person.
      EXPECT_TRUE(Json::parse(testing_support::read_file(app_ / "fills.json"))
                      .contains(offer["address"].get<std::string>()));
    }
    expect_whole_stores(offer);

    autodeliver::forget_loaded();
    EXPECT_EQ(cycle(offer), R"({"sent":[],"skipped":[]})");
    EXPECT_EQ(sends_to(offer), after);
  }

  static standin::Node* node_;
  fs::path folder_;
  fs::path app_;
  Json earlier_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", std::nullopt};
  // The rate markets point at a closed loopback port.
  static constexpr const char* kNowhere = "https://127.0.0.1:1";
  EnvGuard urls_[6] = {{"SABLEWICK_UPBIT_URL", kNowhere},       {"SABLEWICK_BITHUMB_URL", kNowhere},
                       {"SABLEWICK_BINANCE_URL", kNowhere},     {"SABLEWICK_OKX_URL", kNowhere},
                       {"SABLEWICK_FRANKFURTER_URL", kNowhere}, {"SABLEWICK_FX_FALLBACK_URL", kNowhere}};
};
standin::Node* AutoFulfilCrashIntegration::node_ = nullptr;

// The number of the first logged call whose description holds `text`; 0 when none.
long call_number(const std::vector<std::string>& log, std::string_view text) {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].find(text) != std::string::npos) return static_cast<long>(i + 1);
  return 0;
}

// The points of one cycle are spread over a few tests that run side by side.
constexpr int kShards = 3;

class AutoFulfilKillIntegration : public AutoFulfilCrashIntegration,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(AutoFulfilKillIntegration, a_cycle_killed_at_any_point_delivers_at_most_once_and_leaves_whole_stores) {
  std::vector<std::string> log;
  {
    testing_support::TempDir dry;
    start_case(dry.path());
    const Ran whole = in_new_program(paid_claim("whole"), 0, false);
    ASSERT_EQ(Json::parse(whole.said, nullptr, false)["sent"].size(), 1u) << whole.said;
    log = whole.log;
  }
  const long calls = static_cast<long>(log.size());
  const long before_node = call_number(log, journal_test::kBeforeNode);
  ASSERT_GT(before_node, 1) << "the cycle marks no transfer";
  const long first_write = call_number(log, " write ");
  ASSERT_GT(first_write, 0) << "the cycle writes nothing";
  ASSERT_LT(first_write, before_node) << "nothing is written before the transfer";

  struct Cut {
    long at;
    bool tear;
  };
  std::vector<Cut> cuts;
  for (long n = 1; n <= calls + 1; ++n)
    cuts.push_back({n, false});
  for (long n = 1; n <= calls; ++n)
    if (log[static_cast<std::size_t>(n - 1)].find(" write ") != std::string::npos) cuts.push_back({n, true});

  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < cuts.size(); i += kShards) {
    const Cut& cut = cuts[i];
    SCOPED_TRACE("stopped before call " + std::to_string(cut.at) + (cut.tear ? ", half written" : "") +
                 " of " + std::to_string(calls));
    testing_support::TempDir dir;
    start_case(dir.path());
    const Json offer = paid_claim("first");
    const Ran cut_short = in_new_program(offer, cut.at, cut.tear);
    if (cut.at <= calls) {
      EXPECT_TRUE(WIFSIGNALED(cut_short.status) && WTERMSIG(cut_short.status) == SIGKILL)
          << "status " << cut_short.status << " " << cut_short.said;
    } else {
      EXPECT_TRUE(WIFEXITED(cut_short.status) && WEXITSTATUS(cut_short.status) == 0) << cut_short.said;
    }
    EXPECT_LE(sends_to(offer), 1);
    if (cut.at <= before_node) {
      EXPECT_EQ(sends_to(offer), 0) << "the transfer was made before its point";
    }
    expect_whole_stores(offer);
    restart_and_run_again(offer);
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, AutoFulfilKillIntegration, ::testing::Range(0, kShards));

// Killed while the node holds the transfer: the node drops a request whose
// client has gone, and the mark already on disk keeps the restarted program
// from sending it; the claim is left to a person.
TEST_F(AutoFulfilCrashIntegration, a_cycle_killed_while_the_node_holds_its_transfer_never_sends_it) {
  testing_support::TempDir dir;
  start_case(dir.path());
  const Json offer = paid_claim("held");
  node_->rpc("standin_hold", Json::array({Json{{"method", "transfer"}}}));
  pid_t child = -1;
  in_new_program(offer, 0, false, &child);
  ASSERT_GT(child, 0);
  while (node_->rpc("standin_held").get<int>() == 0)
    ::usleep(10'000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  while (node_->rpc("standin_held").get<int>() != 0)
    ::usleep(10'000);
  node_->rpc("standin_release", Json::array({Json{{"method", "transfer"}}}));

  EXPECT_EQ(sends_to(offer), 0);
  expect_whole_stores(offer);
  EXPECT_TRUE(Json::parse(testing_support::read_file(app_ / "fills.json"))
                  .contains(offer["address"].get<std::string>()));
  restart_and_run_again(offer);
  EXPECT_EQ(sends_to(offer), 0);
}

// Killed just after a transfer the node made but whose answer was lost: the
// restarted program never sends it again.
TEST_F(AutoFulfilCrashIntegration,
       a_cycle_killed_after_a_transfer_whose_answer_was_lost_never_sends_it_again) {
  testing_support::TempDir dir;
  start_case(dir.path());
  const Ran whole = in_new_program(paid_claim("whole"), 0, false);
  const long after_node = call_number(whole.log, journal_test::kAfterNode);
  ASSERT_GT(after_node, 0) << whole.said;

  const Json offer = paid_claim("lost");
  node_->rpc("standin_fault",
             Json::array({Json{{"method", "transfer"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  const Ran cut_short = in_new_program(offer, after_node, false);
  EXPECT_TRUE(WIFSIGNALED(cut_short.status) && WTERMSIG(cut_short.status) == SIGKILL)
      << "status " << cut_short.status << " " << cut_short.said;
  EXPECT_EQ(sends_to(offer), 1);
  expect_whole_stores(offer);
  restart_and_run_again(offer);
  EXPECT_EQ(sends_to(offer), 1);
}

}  // namespace
}  // namespace auto_fulfil_crash_test
