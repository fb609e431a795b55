// Approval of a phone's payment cut short as a crash would: the program is
// killed at every file call of a review and approval, and while the node holds
// each of its calls, then started again (settle, review, approve). The
// request is paid at most once, and the state file and the payout journal are
// whole and tell the same story; a transaction the node took is recorded as
// sent after the restart.
#include <csignal>
#include <cstdlib>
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
#include "node/vezav.h"
#include "shell/rt.h"
#include "support/file_calls.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet/words.h"
#include "wallet_link/approve.h"
#include "wallet_link/inbox.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/review.h"
#include "wallet_link/state.h"

namespace approve_crash_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildRequest = "SABLEWICK_TEST_LINK_PAY_CHILD";
constexpr const char* kPass = "crash pass phrase";
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr const char* kId = "req-1";
const std::string kLinkId(64, 'c');

static wallet_link::Secret key_of(std::uint8_t fill) {
  wallet_link::Secret s;
  s.bytes.fill(fill);
  return s;
}

// A destination nobody else pays: one per case folder.
static std::string destination(const fs::path& app) {
  const auto hash = digest::sha256(app.string());
  return words::base58check(60, std::span(hash.data(), 20));
}

class QuietNet final : public wallet_link::Net {
 public:
  rt::Task<Result<Json>> publish(Json) override { co_return Json::object(); }
};

// What a child does: settle what an earlier run left, then review and approve
// the one request of the folder it is given, its file calls killed at
// "kill_at" (0: never); the answer and the calls made are written beside the
// request when it gets to the end.
class ChildEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* request_path = std::getenv(kChildRequest);
    if (request_path == nullptr) return;
    const Json request = Json::parse(testing_support::read_file(request_path));
    const long kill_at = request["kill_at"];
    const bool tear = request["tear"];
    testing_support::LoggingOps ops([kill_at, tear](long number, const std::string& op, const fs::path&,
                                                    std::string_view bytes, int fd) -> std::optional<long> {
      if (number != kill_at) return std::nullopt;
      if (tear && op == "write" && bytes.size() > 1)
        (void)file_ops::system().write(fd, bytes.substr(0, bytes.size() / 2));
      ::raise(SIGKILL);
      return std::nullopt;
    });
    payout_guard::use_file_ops(&ops);
    const fs::path folder = fs::path(request["app"].get<std::string>()) / "wallet-link";
    const wallet_link::Secret secret = key_of(0x11);
    wallet_link::NativePayNode node;
    QuietNet net;
    std::string said;
    // As the page's first inbox poll after a start would.
    if (auto settled = rt::block(wallet_link::settle_paid(folder, secret, kNow, node, net)); !settled)
      said = "settle: " + settled.error() + "; ";
    auto reviewed = rt::block(wallet_link::review_with(folder, kId, kNow, node));
    if (!reviewed) {
      said += "review: " + reviewed.error();
    } else {
      auto approved = rt::block(wallet_link::approve_with(
          folder, kId, (*reviewed)["fingerprint"], sales_account::Text(kPass), kNow, secret, node, net));
      said += approved ? approved->dump() : "refused: " + approved.error();
    }
    payout_guard::use_file_ops(nullptr);
    Json result = Json::object();
    result["said"] = said;
    result["log"] = ops.log();
    testing_support::write_file(request["result"].get<std::string>(), result.dump());
    std::fflush(nullptr);
    ::_exit(0);
  }
};
[[maybe_unused]] const auto* const kChildEntry = ::testing::AddGlobalTestEnvironment(new ChildEntry);

class ApproveCrashIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    node_->rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    node_->rpc("standin_wallet",
               Json::array({Json{{"words", testing_support::kLegalWords}, {"passphrase", ""}}}));
    const Json mine = node_->rpc("getnewaddress");
    // Many coins, so no approval waits on another's change.
    node_->rpc("standin_pay",
               Json::array({Json{{"address", mine}, {"amount", 5}, {"outputs", 300}, {"confirmations", 1}}}));
    node_->rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", kPass}}}));
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  void TearDown() override {
    node_->rpc("standin_release");
    node_->rpc("standin_fault", Json::array({Json{{"method", "*"}, {"mode", "none"}}}));
    for (const auto& m : {"sendrawtransaction", "gettransaction"})
      node_->rpc("standin_fault", Json::array({Json{{"method", m}, {"mode", "none"}}}));
  }

  // A data folder of its own with one waiting request.
  fs::path fresh_case() {
    const fs::path app = tmp_ / ("case-" + std::to_string(++serial_));
    fs::create_directories(app);
    node_->point_program_here(app);
    home_.emplace("ZULTO_VEZAV_HOME", app.string());
    wallet_link::State state;
    wallet_link::Link link;
    link.link_id = kLinkId;
    link.phone_key = *wallet_link::pubkey_of(key_of(0x22));
    link.name = "폰";
    link.daily_sats = 100'000'000'000;
    link.created = kNow - 1000;
    state.links.push_back(link);
    wallet_link::Req req;
    req.link_id = kLinkId;
    req.kind = "send";
    req.to = destination(app);
    req.sats = 100'000'000;
    req.created = kNow - 1000;
    req.expires = kNow + 599'000;
    req.received = kNow - 900;
    req.status = "pending";
    state.requests[kId] = req;
    EXPECT_TRUE(wallet_link::save(app / "wallet-link", state));
    return app;
  }

  testing_support::ChildRun run(const fs::path& app, long kill_at, bool tear, pid_t* started = nullptr) {
    const std::string tag = std::to_string(++runs_);
    const fs::path request_path = app / ("child-" + tag + ".json");
    const fs::path result_path = app / ("child-" + tag + ".result");
    Json request = Json::object();
    request["app"] = app.string();
    request["kill_at"] = kill_at;
    request["tear"] = tear;
    request["result"] = result_path.string();
    testing_support::write_file(request_path, request.dump());
    return testing_support::run_this_test_again(kChildRequest, request_path, result_path, started);
  }

  std::vector<std::string> sent_to(const fs::path& app) {
    return node_->rpc("standin_sends", Json::array({Json{{"address", destination(app)}, {"txids", true}}}))
        .get<std::vector<std::string>>();
  }

  // After the restart: at most one payment, whole files that agree, and a
  // payment the node took recorded as sent.
  void expect_settled(const fs::path& app, const std::string& where) {
    SCOPED_TRACE(where);
    const auto paid = sent_to(app);
    ASSERT_LE(paid.size(), 1u) << "paid twice";
    const auto state = wallet_link::load(app / "wallet-link");
    ASSERT_TRUE(state) << state.error();
    const auto& req = state->requests.at(kId);
    const fs::path journal = app / "payouts";
    const auto open = payout_guard::open_payout(journal, wallet_link::kJournalKind);
    if (!open) {
      // A torn open record: the journal cannot tell and refuses every payout
      // of the kind, which is only right while nothing was signed.
      EXPECT_EQ(open.error(), payout_guard::kUnconfirmed);
      EXPECT_TRUE(paid.empty());
      EXPECT_EQ(req.status, "pending");
      return;
    }
    if (!paid.empty()) {
      EXPECT_EQ(req.status, "sent");
      EXPECT_EQ(req.txid, paid[0]);
      EXPECT_FALSE(open->has_value());
      const auto done = testing_support::read_file(journal / ("wallet-link-" + std::string(kId) + ".done"));
      EXPECT_EQ(done.substr(0, 64), paid[0]);
      EXPECT_EQ(state->spends.count(kId), 1u);
    } else {
      EXPECT_NE(req.status, "sent");
      EXPECT_FALSE(fs::exists(journal / ("wallet-link-" + std::string(kId) + ".done")));
      // Put back, or left for the owner with its payout open.
      if (req.status == "pending") {
        EXPECT_TRUE(!open->has_value() || **open == kId);
      }
      if (req.status == "sending" || req.status == "unknown") {
        EXPECT_EQ(open->value_or(""), kId);
      }
    }
  }

  static standin::Node* node_;
  testing_support::TempDir tmp_;
  std::optional<testing_support::EnvGuard> home_;
  int serial_ = 0;
  int runs_ = 0;
};
standin::Node* ApproveCrashIntegration::node_ = nullptr;

// The file calls of one whole approval, counted once; the kills are spread
// over shards so that a busy machine finishes each well within its limit.
constexpr int kShards = 3;

class ApproveKillIntegration : public ApproveCrashIntegration, public ::testing::WithParamInterface<int> {};

TEST_P(ApproveKillIntegration, killed_at_any_file_call_it_pays_at_most_once) {
  const fs::path whole = fresh_case();
  const auto clean = run(whole, 0, false);
  ASSERT_EQ(clean.status, 0) << clean.said;
  ASSERT_NE(clean.said.find("\"txid\""), std::string::npos) << clean.said;
  expect_settled(whole, "uncut");
  const long calls = static_cast<long>(clean.log.size());
  ASSERT_GT(calls, 10);
  for (long at = 1 + GetParam(); at <= calls; at += kShards) {
    for (const bool tear : {false, true}) {
      if (tear && clean.log[static_cast<std::size_t>(at - 1)] != "write") continue;
      const fs::path app = fresh_case();
      const auto cut = run(app, at, tear);
      ASSERT_TRUE(WIFSIGNALED(cut.status)) << "call " << at << " " << clean.log[at - 1] << ": " << cut.said;
      const auto again = run(app, 0, false);
      ASSERT_EQ(again.status, 0) << again.said;
      expect_settled(app, "killed at " + std::to_string(at) + " (" + clean.log[at - 1] +
                              (tear ? ", torn)" : ")") + " then: " + again.said);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ApproveKillIntegration, ::testing::Range(0, kShards));

TEST_F(ApproveCrashIntegration, killed_while_the_node_holds_any_of_its_calls_it_pays_at_most_once) {
  struct Row {
    std::string held;
    Json fault;  // armed before, or null
  };
  const std::vector<Row> rows = {
      {"getwalletinfo", nullptr},
      {"walletpassphrase", nullptr},
      {"signrawtransaction", nullptr},
      {"sendrawtransaction", nullptr},
      // The node took the transaction and its answer was lost: killed while
      // asking the wallet about it.
      {"gettransaction", Json{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}}},
      // Sent and the journal closed, before the payment was recorded.
      {"walletlock", nullptr},
  };
  for (const auto& row : rows) {
    const fs::path app = fresh_case();
    // A wallet a killed run left open would skip the unlock and the lock.
    node_->rpc("walletlock");
    if (!row.fault.is_null()) node_->rpc("standin_fault", Json::array({row.fault}));
    node_->rpc("standin_hold", Json::array({row.held}));
    pid_t child = -1;
    (void)run(app, 0, false, &child);
    for (int i = 0; i < 4000 && node_->rpc("standin_held").get<int>() < 1; ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(node_->rpc("standin_held").get<int>(), 1) << row.held;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    node_->rpc("standin_release");
    const auto again = run(app, 0, false);
    ASSERT_EQ(again.status, 0) << again.said;
    expect_settled(app, "killed while the node held " + row.held + ", then: " + again.said);
  }
}

}  // namespace approve_crash_test
