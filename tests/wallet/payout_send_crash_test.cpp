// The program's own coin send, journaled, against the stand-in node, cut short
// in every way the journal suites make: killed at every call and on both sides
// of the node call, failing at every call, power-cut after every call. Each
// cut send and each retry runs as a new program, as after a real crash.
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "journal_files.h"
#include "journal_suites.h"
#include "payout_send_program.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// The transactions the node's wallet sent to `address`.
std::vector<std::string> sent_to(standin::Node& node, const std::string& address) {
  return node.rpc("standin_sends", Json::array({Json{{"address", address}, {"txids", true}}}))
      .get<std::vector<std::string>>();
}

// Runs one send in the child program (tests/wallet/programs), as a new
// program would after a crash.
journal_test::Fresh in_new_program(const fs::path& folder, const std::string& id, long stop_at, bool tear) {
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

  const auto ran = testing_support::run_child_program(
      testing_support::child_program("wallet", "payout-send-crash-child"), request_path, result_path);
  journal_test::Fresh out;
  out.said = ran.said;
  out.status = ran.status;
  out.log = ran.log;
  return out;
}

journal_test::SendSteps program_steps(const fs::path& folder, standin::Node* node) {
  journal_test::SendSteps steps = payout_send_program::send_steps(folder);
  steps.node_txids = [folder, node](const std::string& id) {
    return sent_to(*node, payout_send_program::destination(folder, id));
  };
  steps.fresh = [folder](const std::string& id, long stop_at, bool tear) {
    return in_new_program(folder, id, stop_at, tear);
  };
  return steps;
}

// One stand-in node for the suite; each case has a data folder of its own
// that points the program at it.
class PayoutSendCrashIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    node_->rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    // Many confirmed coins, so no send waits on another's change.
    const Json mine = node_->rpc("getnewaddress", Json::array({""}));
    node_->rpc("standin_pay",
               Json::array({Json{{"address", mine}, {"amount", 5}, {"outputs", 200}, {"confirmations", 1}}}));
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }

  journal_test::MakeSteps make() {
    return [this](const fs::path& folder) {
      const fs::path app = folder / "app";
      fs::create_directories(app);
      node_->point_program_here(app);
      ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
      return program_steps(folder, node_);
    };
  }

  static standin::Node* node_;
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", std::nullopt};
};
standin::Node* PayoutSendCrashIntegration::node_ = nullptr;

// Each send runs in a child process against the node: the points are spread
// over four tests so that a busy machine finishes each well inside its limit.
constexpr int kKillShards = 4;

class PayoutSendKillIntegration : public PayoutSendCrashIntegration, public ::testing::WithParamInterface<int> {};

TEST_P(PayoutSendKillIntegration, a_send_killed_at_any_point_is_paid_at_most_once) {
  journal_test::kill_at_every_point(make(), GetParam(), kKillShards);
}

INSTANTIATE_TEST_SUITE_P(Shares, PayoutSendKillIntegration, ::testing::Range(0, kKillShards));

TEST_F(PayoutSendCrashIntegration, a_failing_file_call_anywhere_in_a_send_never_pays_twice) {
  journal_test::fail_at_every_call(make());
}

TEST_F(PayoutSendCrashIntegration, a_power_cut_at_any_point_of_a_send_leaves_a_known_state) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "after an earlier payout" : "the first payout");
    journal_test::cut_power_at_every_point(make(), earlier);
  }
}

}  // namespace
