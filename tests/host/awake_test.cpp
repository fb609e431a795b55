/*
 * Runs the awake module against a shell script that takes the place of systemd-inhibit, found
 * through PATH in a temporary folder. A test writes mode.json, calls sync_with_mode, then judges
 * the outcome from two sides: the pids the script logged and the answer of awake_status. The
 * module keeps its child and its probe between calls, so the tests share that state and TearDown
 * has to bring it back to rest.
 */
#include "host/awake.h"

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_testing.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A stand-in for systemd-inhibit that logs its pid, then runs its command as
// the real tool does once it holds the lock.
constexpr const char* kGrantingTool =
    "#!/bin/sh\n"
    "echo \"$$\" >> \"$FAKE_INHIBIT_LOG\"\n"
    "while [ $# -gt 0 ]; do case \"$1\" in --*) shift;; *) break;; esac; done\n"
    "exec \"$@\"\n";

class AwakeIntegration : public testing::Test {
 protected:
  // The folders stand above the guards because the guards' initialisers read their paths; reverse
  // destruction then ends the guards while the folders still exist.
  TempDir app_;
  TempDir tools_;
  TempDir logs_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};
  EnvGuard log_env_{"FAKE_INHIBIT_LOG", (logs_ / "log").string()};
  EnvGuard path_env_{"PATH", tools_.path().string() + ":/usr/bin:/bin"};
  // Atomic because the probe can be read from the threads that call sync_with_mode.
  std::atomic<bool> reindex_{false};

  void SetUp() override {
    write_file(tools_ / "systemd-inhibit", kGrantingTool);
    fs::permissions(tools_ / "systemd-inhibit", fs::perms::owner_all);
    awake::set_reindex_probe_for_tests([this] { return reindex_.load(); });
  }
  void TearDown() override {
    // Leave no child and no "on" state behind for the next test.
    set_mode("help");
    reindex_ = false;
    // Has to run after both reasons are gone and before the probe is cleared. The probe captures
    // this, so it must not outlive the fixture.
    awake::sync_with_mode();
    awake::set_reindex_probe_for_tests(nullptr);
  }
  void set_mode(const std::string& m) { write_file(app_ / "mode.json", R"({"mode":")" + m + R"("})"); }
  void remove_tool() { fs::remove(tools_ / "systemd-inhibit"); }
  // The script logs $$ before its exec, and exec keeps the pid, so a logged number stays the pid
  // of the command that was started.
  std::vector<pid_t> started() const {
    std::istringstream in(read_file(logs_ / "log"));
    std::vector<pid_t> out;
    for (pid_t p = 0; in >> p;)
      out.push_back(p);
    return out;
  }
};

Json status(bool holding, const char* mode, const char* why, const char* note) {
  return Json{{"holding", holding}, {"mode", mode}, {"why", why}, {"note", note}};
}

TEST_F(AwakeIntegration, shop_mode_synced_twice_starts_one_child) {
  set_mode("shop");
  awake::sync_with_mode();
  awake::sync_with_mode();
  ASSERT_EQ(started().size(), 1u);
  EXPECT_TRUE(host_testing::still_running(started()[0]));
  EXPECT_EQ(awake::awake_status().dump(), status(true, "shop", "shop", awake::kHoldingNote).dump());
}

TEST_F(AwakeIntegration, calls_at_the_same_time_start_one_child) {
  set_mode("shop");
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([] { awake::sync_with_mode(); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(AwakeIntegration, a_reindex_keeps_a_wallet_awake_and_its_end_reaps_the_child) {
  set_mode("wallet");
  reindex_ = true;
  awake::sync_with_mode();
  ASSERT_EQ(started().size(), 1u);
  const pid_t child = started()[0];
  EXPECT_EQ(awake::awake_status().dump(), status(true, "wallet", "reindex", awake::kReindexNote).dump());

  reindex_ = false;
  awake::sync_with_mode();
  // ECHILD shows that the sync itself waited for the child; one that was merely killed would still
  // be ours to reap.
  EXPECT_TRUE(host_testing::reaped_elsewhere(child));
  EXPECT_EQ(awake::awake_status().dump(), status(false, "wallet", "", "").dump());
}

TEST_F(AwakeIntegration, help_mode_without_a_reindex_starts_nothing) {
  set_mode("help");
  awake::sync_with_mode();
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(awake::awake_status().dump(), status(false, "help", "", "").dump());
}

TEST_F(AwakeIntegration, says_it_cannot_keep_awake_when_the_tool_is_missing) {
  remove_tool();
  set_mode("shop");
  awake::sync_with_mode();
  EXPECT_EQ(awake::awake_status().dump(), status(false, "shop", "shop", awake::kCannotNote).dump());
  // No sync follows: the status looks at the probe afresh, and a reindex outranks shop mode as the
  // reason.
  reindex_ = true;
  EXPECT_EQ(awake::awake_status().dump(), status(false, "shop", "reindex", awake::kCannotNote).dump());
}

TEST_F(AwakeIntegration, a_later_sync_starts_the_child_once_the_tool_can_be_run) {
  remove_tool();
  set_mode("shop");
  awake::sync_with_mode();
  // Rewrites the script with its execute bit and leaves mode.json alone, so the next sync still
  // sees shop.
  SetUp();  // the tool is back
  awake::sync_with_mode();
  EXPECT_EQ(started().size(), 1u);
  EXPECT_TRUE(awake::awake_status()["holding"].get<bool>());
}

TEST_F(AwakeIntegration, the_command_answers_the_status) {
  lib::Table table;
  awake::register_commands(table);
  set_mode("shop");
  awake::sync_with_mode();
  const auto answer = host_testing::dispatch(table, "awake_status", Json::object());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), status(true, "shop", "shop", awake::kHoldingNote).dump());
}

}  // namespace
