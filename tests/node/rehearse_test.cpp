// The practice node against the stand-in ravend started for real, as a detached
// regtest daemon in the test's own app folder, on a free port.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/proc.h"
#include "node/rehearse.h"
#include "services_testing.h"
#include "shell/rt.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services_testing::write_program;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;

// Blocks until the task has finished and returns its value, so the tests can call the asynchronous
// rehearse functions one after another.
template <class T>
T run(rt::Task<T> task) {
  return rt::block(std::move(task));
}

Result<Json> call(const std::string& method, Json params = Json::array()) {
  return run(rehearse::rpc(method, std::move(params)));
}

// A success gives an empty string, so comparing with an expected sentence also fails when the call
// unexpectedly succeeds.
std::string error_of(const Result<Json>& r) {
  return r ? std::string() : r.error();
}

// Whether the process is gone (or only a zombie nobody reaps yet).
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing; kill only reports whether the process could be signalled.
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the program name, which stands in parentheses and may itself hold
  // spaces or a ')', hence the search from the end. In "123 (ravend) Z 1" the last ')' is at 11
  // and the state at 11 + 2 = 13. Without a ')' the answer is false, and a polling caller asks
  // again.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Gives each test its own folders, port and environment, so a node started here meets neither a
// real practice node nor the developer's settings. No node program is installed until a test calls
// install_standin or writes its own.
class RehearseIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    fs::create_directories(bin_);
    // The launcher returns once the node answers, so the start checks may be
    // quick; a reset deletes the folder after its pause, which must leave a
    // stopped node time to exit on a busy machine.
    rehearse::set_pauses_for_tests(50ms, 3s);
  }
  // A detached node outlives the test that started it, so both possible data folders are stopped
  // here, while the temporary folder still exists. The pauses are not part of the fixture and
  // would otherwise carry over into later tests.
  void TearDown() override {
    services_testing::stop_detached(practice_);
    services_testing::stop_detached(other_);
    rehearse::set_pauses_for_tests(500ms, 1500ms);
  }

  // bin_ comes first in PATH, so a search for ravend finds this link before any installed program.
  void install_standin() { fs::create_symlink(standin::program(), bin_ / "ravend"); }

  // A failed start is recorded without ending the test; the null Json returned then fails any
  // comparison with an expected answer too.
  Json started() {
    const auto r = run(rehearse::rehearse_start());
    EXPECT_TRUE(r) << r.error();
    return r.value_or(Json());
  }

  // The fault is set by a call to the node, so it has to be running already. ASSERT_TRUE leaves
  // only this helper on failure, not the test that called it.
  void arm_fault(const std::string& method, const std::string& mode, int times = 1) {
    Json fault = Json::object();
    fault["method"] = method;
    fault["mode"] = mode;
    fault["times"] = times;
    fault["code"] = -4;
    ASSERT_TRUE(call("standin_fault", Json::array({fault})));
  }

  // The node calls the practice node received, in order.
  Json requests() {
    const auto r = call("standin_requests");
    EXPECT_TRUE(r) << r.error();
    return r.value_or(Json::array());
  }

  // Takes the last "Command line: " entry, so after several starts the newest counts. If the line
  // has no ending yet, npos - from is larger than what remains and substr stops at the end of the
  // log. No entry gives an empty string.
  std::string last_command_line() const {
    const std::string log = read_file(practice_ / "debug.log");
    const std::string tag = "Command line: ";
    const auto at = log.rfind(tag);
    if (at == std::string::npos) return "";
    const auto from = at + tag.size();
    return log.substr(from, log.find('\n', from) - from);
  }

  static Json not_running() { return Json::parse(R"({"running":false})"); }

  // Declaration order matters: the paths are built from tmp_, and the guards from the paths and
  // port_. Destruction runs the other way, so the guards go before the folder they point into.
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path practice_ = app_ / "연습";
  fs::path bin_ = tmp_ / "bin";
  fs::path other_ = tmp_ / "other";
  std::uint16_t port_ = standin::free_port();
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
  EnvGuard path_env_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  EnvGuard port_env_{"SABLEWICK_REHEARSE_RPC_PORT", std::to_string(port_)};
  // Unset, so that tests run with the default credential whatever the environment holds.
  EnvGuard credential_env_{"SABLEWICK_REHEARSE_CREDENTIAL", std::nullopt};
};

TEST_F(RehearseIntegration, a_practice_round_starts_funds_issues_and_confirms_on_a_private_chain) {
  // Has to be set before the start, because the credential goes into the configuration file and
  // into each later call.
  EnvGuard credential{"SABLEWICK_REHEARSE_CREDENTIAL", "drill42"};
  install_standin();
  EXPECT_EQ(started(), Json::parse(R"({"running":true,"already":false})"));
  EXPECT_EQ(read_file(practice_ / "vezav.conf"),
            "regtest=1\nserver=1\nrpcuser=drill42\nrpcpassword=drill42\nassetindex=1\naddressindex=1\n"
            "fallbackfee=0.0001\n");
  // The port is given only on the command line, not in the file checked above. The log shows the
  // password masked.
  EXPECT_EQ(last_command_line(), "-datadir=" + practice_.string() + " -regtest -rpcuser=drill42 -rpcpassword=**** " +
                                     "-rpcport=" + std::to_string(port_) + " -daemon");

  // Already up: no file written, nothing started.
  fs::remove(practice_ / "vezav.conf");
  EXPECT_EQ(started(), Json::parse(R"({"running":true,"already":true})"));
  EXPECT_FALSE(fs::exists(practice_ / "vezav.conf"));

  const auto funded = run(rehearse::rehearse_fund());
  ASSERT_TRUE(funded) << funded.error();
  const double balance = (*funded)["balance"].get<double>();
  EXPECT_GT(balance, 500.0);
  Json status = run(rehearse::rehearse_status());
  // The balance is copied from the funding answer as text, so both calls must report exactly the
  // same number.
  EXPECT_EQ(status, Json::parse(R"({"running":true,"blocks":501,"balance":)" + (*funded)["balance"].dump() +
                                R"(,"assets":0})"));

  const auto issued = run(rehearse::rehearse_issue("PRACTICE", 10.0, 2, true));
  ASSERT_TRUE(issued) << issued.error();
  // The four members are txid, name, spent and balance.
  ASSERT_EQ(issued->size(), 4u) << *issued;
  EXPECT_TRUE((*issued)["txid"].is_array() && (*issued)["txid"].size() == 1 && (*issued)["txid"][0].is_string())
      << "the node's answer passes unchanged: " << *issued;
  EXPECT_EQ((*issued)["name"], "PRACTICE");
  EXPECT_GE((*issued)["spent"].get<double>(), 0.0);
  status = run(rehearse::rehearse_status());
  EXPECT_EQ(status["blocks"], 502) << "one confirming block";
  EXPECT_EQ(status["assets"], 2) << "the asset and its ownership token";
  EXPECT_EQ(status["balance"], (*issued)["balance"]);

  Json issue_call;
  for (const auto& r : requests()) {
    EXPECT_EQ(r["id"], "drill42");
    EXPECT_EQ(r["jsonrpc"], "1.0");
    EXPECT_EQ(r["user"], "drill42");
    if (r["method"] == "issue") issue_call = r;
  }
  // issue_call stays null if the node never received an issue, and this stops the test before the
  // parameters are read.
  ASSERT_TRUE(issue_call.is_object());
  const Json& p = issue_call["params"];
  ASSERT_EQ(p.size(), 8u) << p;
  EXPECT_EQ(p[0], "PRACTICE");
  // get<double>() would accept an integer 10 as well, so the JSON type needs a check of its own.
  EXPECT_TRUE(p[1].is_number_float()) << "qty goes as a number with a fraction: " << p;
  EXPECT_EQ(p[1].get<double>(), 10.0);
  EXPECT_TRUE(p[2].is_string() && !p[2].get<std::string>().empty());
  EXPECT_EQ(p[3], "");
  EXPECT_TRUE(p[4].is_number_integer());
  EXPECT_EQ(p[4], 2);
  EXPECT_EQ(p[5], true);
  EXPECT_EQ(p[6], false);
  EXPECT_EQ(p[7], "");

  ASSERT_TRUE(run(rehearse::rehearse_fund()));
  // 501 from the first funding, 1 confirming the issue and 501 more make 1003.
  EXPECT_EQ(run(rehearse::rehearse_status())["blocks"], 1003) << "each fund mines 501 more";

  EXPECT_EQ(run(rehearse::rehearse_stop()), not_running());
  // The stop answers before the node has fully exited. Waiting for its folder lock to come free,
  // for at most 10 s, keeps the status below from reaching a node that is still shutting down.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !services_testing::lock_is_free(practice_) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(run(rehearse::rehearse_status()), not_running());
}

TEST_F(RehearseIntegration, the_node_judges_the_issue_and_its_words_reach_the_owner) {
  install_standin();
  started();
  const auto broke = run(rehearse::rehearse_issue("POOR", 1.0, 0, false));
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error(), "Insufficient funds");
  // With coins in the wallet, a lack of funds can no longer be the reason for the next refusal.
  ASSERT_TRUE(run(rehearse::rehearse_fund()));
  const auto bad = run(rehearse::rehearse_issue("ab", 1.0, 0, false));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid asset name: ab");
}

TEST_F(RehearseIntegration, an_issue_still_answers_when_its_confirming_block_fails) {
  install_standin();
  started();
  ASSERT_TRUE(run(rehearse::rehearse_fund()));
  // Armed after the funding, which mines too and could use up the single failure meant for the
  // confirming block.
  arm_fault("generatetoaddress", "error");
  const auto issued = run(rehearse::rehearse_issue("UNCONFIRMED", 5.0, 0, true));
  ASSERT_TRUE(issued) << issued.error();
  EXPECT_GE((*issued)["spent"].get<double>(), 0.0);
  // Still the 501 funded blocks: the issue went through, but nothing was mined on top.
  EXPECT_EQ(run(rehearse::rehearse_status())["blocks"], 501);
}

TEST_F(RehearseIntegration, node_errors_and_strange_answers_have_their_sentences) {
  install_standin();
  started();
  arm_fault("getbalance", "no_message");
  EXPECT_EQ(error_of(call("getbalance")), "연습 중 오류");
  arm_fault("getbalance", "not_json");
  // Only the beginning is compared, as the sentence may be followed by details.
  EXPECT_TRUE(error_of(call("getbalance")).starts_with(rehearse::kStrangeAnswer));

  // The status never fails: a failed part reads as 0.
  arm_fault("listmyassets", "error");
  arm_fault("getbalance", "error");
  const Json status = run(rehearse::rehearse_status());
  // blocks is 0 because the chain is new; balance and assets are 0 because their calls failed.
  EXPECT_EQ(status, Json::parse(R"({"running":true,"blocks":0,"balance":0.0,"assets":0})")) << status;
}

TEST_F(RehearseIntegration, a_node_not_on_regtest_is_never_mined_or_issued_on) {
  // A main-chain node that happens to answer on the practice port with the
  // practice credential.
  install_standin();
  fs::create_directories(other_);
  // No -regtest here, while port and credential match the practice settings, so the chain itself
  // is the only thing that gives this node away.
  const auto launched =
      proc::run({standin::program().string(), "-datadir=" + other_.string(), "-rpcport=" + std::to_string(port_),
                 "-rpcuser=ploughed", "-rpcpassword=ploughed", "-daemon"});
  ASSERT_TRUE(launched && launched->exit_code == 0);
  // Proves that the node answers with this credential before the refusals are tested, and keeps
  // the height to show later that nothing was mined.
  const auto height = call("getblockcount");
  ASSERT_TRUE(height) << height.error();

  const std::string refused(rehearse::kNotRegtest);
  EXPECT_EQ(error_of(run(rehearse::rehearse_start())), refused);
  EXPECT_EQ(error_of(run(rehearse::rehearse_fund())), refused);
  EXPECT_EQ(error_of(run(rehearse::rehearse_issue("REAL", 1.0, 0, false))), refused);
  EXPECT_EQ(error_of(run(rehearse::rehearse_confirm())), refused);

  EXPECT_EQ(call("getblockcount").value_or(Json()), *height);
  for (const auto& r : requests()) {
    const std::string method = r["method"].get<std::string>();
    // getblockcount is allowed because the test itself calls it.
    EXPECT_TRUE(method == "getblockchaininfo" || method == "getblockcount") << "a real node got " << method;
  }
  EXPECT_FALSE(fs::exists(practice_)) << "nothing was started";
}

TEST_F(RehearseIntegration, no_node_program_fails_before_the_practice_folder_is_made) {
  // install_standin is left out on purpose, so bin_ is empty.
  const auto r = run(rehearse::rehearse_start());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rehearse::kNoNodeProgram);
  EXPECT_FALSE(fs::exists(practice_));
}

TEST_F(RehearseIntegration, a_node_that_never_answers_ends_the_wait_after_its_tries) {
  // The launch itself looks successful, as the script exits with 0, but nothing ever listens on
  // the port.
  write_program(bin_ / "ravend", "#!/bin/sh\nexit 0\n");
  rehearse::set_pauses_for_tests(5ms, 200ms);
  const auto r = run(rehearse::rehearse_start());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rehearse::kStartTimedOut);
  EXPECT_TRUE(fs::exists(practice_ / "vezav.conf")) << "the folder and file stay for the next try";
}

TEST_F(RehearseIntegration, with_nothing_answering_status_stop_and_reset_say_so) {
  EXPECT_EQ(run(rehearse::rehearse_status()), not_running());
  EXPECT_EQ(run(rehearse::rehearse_stop()), not_running());
  EXPECT_TRUE(error_of(call("getblockchaininfo")).starts_with(rehearse::kUnreachable));
  const auto r = run(rehearse::rehearse_reset());
  ASSERT_FALSE(r);
  // The practice folder was never made, so deleting it fails. The system's text is built from the
  // error code rather than written out, as its wording depends on the platform.
  EXPECT_EQ(r.error(), std::string(rehearse::kDeleteFailed) + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST_F(RehearseIntegration, reset_stops_the_node_and_deletes_the_practice_folder) {
  install_standin();
  started();
  ASSERT_TRUE(run(rehearse::rehearse_fund()));
  // Read before the reset, which deletes this file along with the folder.
  const pid_t pid = std::stoi(read_file(practice_ / "ravend.pid"));
  const auto r = run(rehearse::rehearse_reset());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"reset":true})"));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The node is a daemon and not a child of the test, so its exit cannot be waited for directly
  // and is polled.
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (!process_gone(pid)) ::kill(pid, SIGKILL);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(fs::exists(practice_));

  // A new start begins a new chain with an empty wallet.
  EXPECT_EQ(started(), Json::parse(R"({"running":true,"already":false})"));
  // 0 blocks, where the old chain had 501, shows that nothing of it was kept.
  EXPECT_EQ(run(rehearse::rehearse_status()), Json::parse(R"({"running":true,"blocks":0,"balance":0.0,"assets":0})"));
}

// Needs no fixture, since it only reads settings and starts no node.
TEST(RehearseSettings, the_practice_arguments_use_the_defaults_unless_set) {
  TempDir tmp;
  EnvGuard app{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  {
    EnvGuard port{"SABLEWICK_REHEARSE_RPC_PORT", std::nullopt};
    EnvGuard credential{"SABLEWICK_REHEARSE_CREDENTIAL", std::nullopt};
    EXPECT_EQ(rehearse::cli_args(), (std::vector<std::string>{"-datadir=" + (tmp / "app" / "연습").string(), "-regtest",
                                                               "-rpcuser=ploughed", "-rpcpassword=ploughed",
                                                               "-rpcport=19766"}));
  }
  {
    // Unusable settings fall back: a credential with a line break would add
    // lines to the practice configuration file.
    EnvGuard port{"SABLEWICK_REHEARSE_RPC_PORT", "70000"};
    EnvGuard credential{"SABLEWICK_REHEARSE_CREDENTIAL", "x\nrpcallowip=0.0.0.0/0"};
    // 70000 is above 65535, the highest possible port, so the default is used.
    EXPECT_EQ(rehearse::port(), 19766);
    EXPECT_EQ(rehearse::credential(), "ploughed");
  }
}

}  // namespace
