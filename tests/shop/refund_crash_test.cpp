// The owner refund cut short against the stand-in node: killed at every file
// call of the payout journal and on both sides of "sendtoaddress" (and at each
// write after half of it), killed while the node holds the send, and cut off
// by a node that sends and drops the answer. Each cut refund runs as a program
// of its own; the retry after it is the restarted program, with the same
// request id as the desk's dialog keeps it. A refund is never paid twice and
// every payment stays covered by the journal's records.
#include <csignal>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "refund_program.h"
#include "shop/refund_owner.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/journal_files.h"
#include "wallet/journal_suites.h"
#include "wallet/payout_guard.h"

// Named apart: test files share unity batches.
namespace refund_crash_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;

const std::string kUnconfirmed(payout_guard::kUnconfirmed);

std::vector<std::string> sent_to(standin::Node& node, const std::string& address) {
  return node.rpc("standin_sends", Json::array({Json{{"address", address}, {"txids", true}}}))
      .get<std::vector<std::string>>();
}

// Runs one refund in the child program (tests/shop/programs), as a new program
// would after a crash. With `started`, the child is left running and its
// process id answered there.
journal_test::Fresh in_new_program(const fs::path& folder, const std::string& id, long stop_at, bool tear,
                                   pid_t* started = nullptr) {
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  const fs::path request_path = folder / ("child-" + tag + ".json");
  const fs::path result_path = folder / ("child-" + tag + ".result");
  Json request = Json::object();
  request["folder"] = folder.string();
  request["id"] = id;
  request["stop_at"] = stop_at;
  request["tear"] = tear;
  request["result"] = result_path.string();
  testing_support::write_file(request_path, request.dump());

  const auto ran = testing_support::run_child_program(testing_support::child_program("shop", "refund-crash-child"),
                                                      request_path, result_path, started);
  journal_test::Fresh out;
  out.said = ran.said;
  out.status = ran.status;
  out.log = ran.log;
  return out;
}

journal_test::SendSteps refund_steps(const fs::path& folder, standin::Node* node) {
  journal_test::SendSteps steps = refund_program::refund_steps(folder);
  steps.node_txids = [folder, node](const std::string& id) {
    return sent_to(*node, refund_program::customer(folder, id));
  };
  steps.fresh = [folder](const std::string& id, long stop_at, bool tear) {
    return in_new_program(folder, id, stop_at, tear);
  };
  return steps;
}

// One stand-in node for the suite; each case has a data folder of its own
// that points the program at it.
class RefundCrashIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    node_->rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    // Many confirmed coins, so no refund waits on another's change.
    const Json mine = node_->rpc("getnewaddress", Json::array({""}));
    node_->rpc("standin_pay",
               Json::array({Json{{"address", mine}, {"amount", 5}, {"outputs", 200}, {"confirmations", 1}}}));
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }

  fs::path start_case(const fs::path& folder) {
    const fs::path app = folder / "app";
    fs::create_directories(app);
    node_->point_program_here(app);
    ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
    return app;
  }
  journal_test::MakeSteps make() {
    return [this](const fs::path& folder) {
      start_case(folder);
      return refund_steps(folder, node_);
    };
  }

  static standin::Node* node_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", std::nullopt};
};
standin::Node* RefundCrashIntegration::node_ = nullptr;

// Each refund runs in a child process against the node: the points are
// spread over a few tests that run side by side.
constexpr int kKillShards = 3;

class RefundKillIntegration : public RefundCrashIntegration, public ::testing::WithParamInterface<int> {};

TEST_P(RefundKillIntegration, a_refund_killed_at_any_point_is_paid_at_most_once) {
  journal_test::kill_at_every_point(make(), GetParam(), kKillShards);
}

INSTANTIATE_TEST_SUITE_P(Shares, RefundKillIntegration, ::testing::Range(0, kKillShards));

// Killed while the node holds the send: the node drops a request whose client
// has gone, and the open record keeps the retry, and every later refund,
// waiting for the owner's look at the wallet.
TEST_F(RefundCrashIntegration, a_refund_killed_during_the_send_is_never_sent_again) {
  testing_support::TempDir dir;
  const fs::path app = start_case(dir.path());
  const auto steps = refund_steps(dir.path(), node_);
  node_->rpc("standin_hold", Json::array({Json{{"method", "sendtoaddress"}}}));
  pid_t child = -1;
  in_new_program(dir.path(), "held-1", 0, false, &child);
  ASSERT_GT(child, 0);
  while (node_->rpc("standin_held").get<int>() == 0)
    ::usleep(10'000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  while (node_->rpc("standin_held").get<int>() != 0)
    ::usleep(10'000);
  node_->rpc("standin_release", Json::array({Json{{"method", "sendtoaddress"}}}));

  EXPECT_TRUE(fs::exists(app / "payouts" / "refund.pending"));
  EXPECT_EQ(steps.send("held-1").error(), kUnconfirmed);
  EXPECT_EQ(steps.send("held-2").error(), kUnconfirmed);
  EXPECT_TRUE(steps.node_txids("held-1").empty());
  EXPECT_TRUE(steps.node_txids("held-2").empty());
  journal_test::expect_sound_records(steps.ledger, steps.kind, steps.intent, {"held-1", "held-2"},
                                     steps.node_txids);
}

// The node sends and the answer never comes back: after a restart the same
// request is refused, not paid again.
TEST_F(RefundCrashIntegration, a_refund_whose_answer_was_lost_is_not_paid_again_after_a_restart) {
  testing_support::TempDir dir;
  const fs::path app = start_case(dir.path());
  const auto steps = refund_steps(dir.path(), node_);
  node_->rpc("standin_fault", Json::array({Json{{"method", "sendtoaddress"}, {"mode", "commit_then_drop"}}}));
  const auto lost = in_new_program(dir.path(), "lost-1", 0, false);
  node_->rpc("standin_fault", Json::array({Json{{"method", "sendtoaddress"}, {"mode", "none"}}}));
  EXPECT_TRUE(lost.said.starts_with("refused SENT_UNKNOWN: ")) << lost.said;
  ASSERT_EQ(steps.node_txids("lost-1").size(), 1u);

  EXPECT_EQ(steps.send("lost-1").error(), kUnconfirmed);
  EXPECT_EQ(steps.node_txids("lost-1").size(), 1u);
  journal_test::expect_sound_records(steps.ledger, steps.kind, steps.intent, {"lost-1"}, steps.node_txids);
}

}  // namespace
}  // namespace refund_crash_test
