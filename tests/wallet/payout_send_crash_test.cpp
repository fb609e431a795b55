// The program's own coin send, journaled, against the stand-in node, cut short
// in every way the journal suites make: killed at every call and on both sides
// of the node call, failing at every call, power-cut after every call. Each
// cut send and each retry runs as a new program, as after a real crash.
#include <cstdlib>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/json.h"
#include "common/proc.h"
#include "journal_files.h"
#include "journal_suites.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/send.h"
#include "wallet/words.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildRequest = "SABLEWICK_TEST_SEND_CHILD";
constexpr double kAmount = 1.5;

// A destination nobody else pays: its own for every folder and request.
std::string destination(const fs::path& folder, const std::string& id) {
  const auto hash = digest::sha256(folder.string() + "\n" + id);
  return words::base58check(60, std::span(hash.data(), 20));
}

// Marks the moving call of a send for the journal suites' taps.
void mark_node_call(std::string_view method, bool answered) {
  if (!vezav::is_send_method(method)) return;
  journal_test::point(answered ? journal_test::kAfterNode : journal_test::kBeforeNode);
}

Result<std::string> program_send(const fs::path& folder, const std::string& id) {
  vezav::set_watcher_for_tests(mark_node_call);
  auto sent = rt::block(sends::send_rvn(destination(folder, id), kAmount, std::nullopt, std::nullopt, id));
  vezav::set_watcher_for_tests({});
  if (!sent) return fail(sent.error());
  if (!sent->is_string()) return fail("the send answered " + sent->dump());
  return sent->get<std::string>();
}

// The transactions the node's wallet sent to `address`.
std::vector<std::string> sent_to(standin::Node& node, const std::string& address) {
  return node.rpc("standin_sends", Json::array({Json{{"address", address}, {"txids", true}}}))
      .get<std::vector<std::string>>();
}

// The steps of the program's send in `folder`; `node` is null in a child,
// which never asks the node what it paid.
journal_test::SendSteps program_steps(const fs::path& folder, standin::Node* node);

// What a child does: the send the request file names, its answer and tapped
// calls written beside it; then the child ends without running any test.
class ChildEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* request_path = std::getenv(kChildRequest);
    if (request_path == nullptr) return;
    const Json request = Json::parse(testing_support::read_file(request_path));
    const auto steps = program_steps(request["folder"].get<std::string>(), nullptr);
    const auto ran = journal_test::run_here(steps, request["id"], request["stop_at"], request["tear"]);
    Json result = Json::object();
    result["said"] = ran.said;
    result["log"] = ran.log;
    testing_support::write_file(request["result"].get<std::string>(), result.dump());
    std::fflush(nullptr);
    ::_exit(0);
  }
};
[[maybe_unused]] const auto* const kChildEntry = ::testing::AddGlobalTestEnvironment(new ChildEntry);

// Runs this test program again as the child above, for one send.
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

  const auto ran = testing_support::run_this_test_again(kChildRequest, request_path, result_path, nullptr);
  journal_test::Fresh out;
  out.said = ran.said;
  out.status = ran.status;
  out.log = ran.log;
  return out;
}

journal_test::SendSteps program_steps(const fs::path& folder, standin::Node* node) {
  journal_test::SendSteps steps;
  steps.ledger = folder / "app" / "payouts";
  steps.kind = "send";
  steps.intent = [folder](const std::string& id) {
    return sends::rvn_intent(destination(folder, id), kAmount, std::nullopt).value();
  };
  steps.send = [folder](const std::string& id) { return program_send(folder, id); };
  steps.ack = [](const std::string& id) { return sends::send_ack(id); };
  steps.node_txids = [folder, node](const std::string& id) {
    return node ? sent_to(*node, destination(folder, id)) : std::vector<std::string>();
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
