#include "mining/miner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/text.h"
#include "stratum_double.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

const std::string kNotFound = " 을(를) 찾지 못했습니다. 내려받아 응용 프로그램이나 다운로드 폴더에 두세요.";

// The state letter of a process, or nothing when there is no such process.
std::optional<char> state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
  return stat[paren + 2];
}

// Gone: no such process, or only its exit status is left.
bool gone(pid_t pid) {
  const auto s = state_of(pid);
  return !s || *s == 'Z' || *s == 'X';
}

// Whether any live process is in the group.
bool group_alive(pid_t pgid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Live processes whose program is `program`.
std::vector<pid_t> running(const fs::path& program) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string argv0;
    if (!std::getline(in, argv0, '\0') || argv0 != program.string()) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (!gone(pid)) out.push_back(pid);
  }
  return out;
}

// Waits for a condition the test cannot hurry; the limit only ends a test that has already failed.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<pid_t> pid_in(const fs::path& file) {
  const std::string text = testing_support::read_file(file);
  if (text.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

// ---------------------------------------------------------------------------
// Refusals that need no miner

class MinerStart : public ::testing::Test {
 protected:
  void TearDown() override { mining::miner_stop(); }
  TempDir dir_;
};

TEST_F(MinerStart, refuses_in_order_address_pool_program) {
  EnvGuard home("HOME", dir_.path().string());
  EnvGuard path("PATH", "/nonexistent");
  struct Case {
    std::string binary, pool, address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "", " \t ", "받을 주소가 없습니다. 주소 없이 캐면 그 몫은 아무에게도 가지 않습니다."},
      {"", "  ", "RAddr", "풀 주소가 필요합니다."},
      {" kawpowminer ", "p:1", "RAddr", "kawpowminer" + kNotFound},
      // A path is taken as a path: no folder is searched for it.
      {"./kawpowminer", "p:1", "RAddr", "./kawpowminer" + kNotFound},
      {(dir_ / "missing" / "kawpowminer").string(), "p:1", "RAddr",
       (dir_ / "missing" / "kawpowminer").string() + kNotFound},
      {dir_.path().string(), "p:1", "RAddr", dir_.path().string() + kNotFound},
  };
  for (const auto& c : cases) {
    const auto got = mining::miner_start(c.binary, c.pool, c.address, "", 100);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error(), c.want);
  }
  EXPECT_EQ(mining::miner_running(), Json::parse(R"({"running":false})"));
}

TEST_F(MinerStart, a_file_others_could_change_is_not_run) {
  const fs::path program = dir_ / "kawpowminer";
  testing_support::write_file(program, "#!/bin/sh\ntouch \"$0.ran\"\n");
  ::chmod(program.c_str(), 0777);
  const auto got = mining::miner_start(program.string(), "p:1", "RAddr", "", 100);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(program.string() + " 은(는) 켜지 않습니다.")) << got.error();
  EXPECT_FALSE(fs::exists(dir_ / "kawpowminer.ran"));
}

TEST_F(MinerStart, a_program_the_system_cannot_start_is_refused_with_its_reason) {
  const fs::path program = dir_ / "kawpowminer";
  testing_support::write_file(program, std::string("\x7f"
                                                   "ELF but not really",
                                                   20));
  ::chmod(program.c_str(), 0755);
  const auto got = mining::miner_start(program.string(), "p:1", "RAddr", "", 100);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "채굴기를 켜지 못했습니다: " + std::error_code(ENOEXEC, std::system_category()).message());
  EXPECT_EQ(mining::miner_running().dump(), R"({"running":false})");
}

TEST_F(MinerStart, stop_without_a_miner) {
  EXPECT_EQ(mining::miner_stop().dump(), R"({"running":false,"was_running":false})");
}

// ---------------------------------------------------------------------------
// The fake miner, started, read and stopped for real

class MinerIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of our own with owner-only write, whatever the build folder's modes are.
    miner_ = dir_ / "fake-miner";
    fs::copy_file(SABLEWICK_FAKE_MINER, miner_);
    ::chmod(miner_.c_str(), 0755);
    pool_ = "127.0.0.1:" + std::to_string(stratum_.port());
  }
  void TearDown() override { mining::miner_stop(); }

  Result<Json> start(const std::string& plan, std::uint32_t power = 100) {
    plan_.emplace("FAKE_MINER_PLAN", plan);
    return mining::miner_start(miner_.string(), pool_, "RAddr", "counter pc", power);
  }

  static std::string last() {
    const Json r = mining::miner_running();
    return r.value("last", std::string());
  }

  bool wait_last(const std::function<bool(const std::string&)>& ok) {
    return wait_for([&] { return ok(last()); });
  }

  TempDir dir_;
  fs::path miner_;
  mining_testing::StratumDouble stratum_;
  std::string pool_;
  std::optional<EnvGuard> plan_;
};

TEST_F(MinerIntegration, the_command_lines_pool_user_and_password_reach_the_pool) {
  plan_.emplace("FAKE_MINER_PLAN", "login;args");
  const auto started =
      mining::miner_start(" " + miner_.string() + " ", " " + pool_ + " ", " RAddr ", " counter pc ", 70);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->dump(), R"({"running":true,"binary":")" + miner_.string() +
                                 R"(","power":70,"note":"앱을 끄면 채굴도 함께 멈춥니다."})");

  const auto login = stratum_.wait_for_login(std::chrono::seconds(60));
  ASSERT_TRUE(login);
  EXPECT_EQ(*login, Json::parse(R"(["RAddr.counter_pc","x"])"));
  EXPECT_EQ(stratum_.methods(), (std::vector<std::string>{"mining.subscribe", "mining.authorize"}));
  const std::string args = "args -a kawpow -o stratum+tcp://" + pool_ + " -u RAddr.counter_pc -p x --pl 70";
  EXPECT_TRUE(wait_last([&](const std::string& l) { return l == args; })) << last();

  const Json running = mining::miner_running();
  EXPECT_EQ(testing_support::keys_in_order(running),
            (std::vector<std::string>{"running", "since", "minutes", "binary", "last"}));
  EXPECT_EQ(running["binary"], miner_.string());
  EXPECT_GE(running["minutes"].get<std::int64_t>(), 0);
}

TEST_F(MinerIntegration, the_miner_gets_only_its_three_streams) {
  ASSERT_TRUE(start("fds"));
  EXPECT_TRUE(wait_last([](const std::string& l) { return l == "fds 0 1 2"; })) << last();
}

TEST_F(MinerIntegration, a_quiet_miner_shows_the_starting_line) {
  ASSERT_TRUE(start(""));
  const Json running = mining::miner_running();
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["minutes"], 0);
  EXPECT_EQ(running["last"], "켜는 중…");
}

TEST_F(MinerIntegration, a_held_miner_refuses_a_second_start_before_any_other_check) {
  ASSERT_TRUE(start(""));
  const auto again = mining::miner_start("", "", "", "", 100);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "이미 채굴 중입니다.");
  EXPECT_EQ(mining::miner_stop().dump(), R"({"running":false,"was_running":true})");
  EXPECT_EQ(mining::miner_stop().dump(), R"({"running":false,"was_running":false})");
  EXPECT_EQ(mining::miner_running().dump(), R"({"running":false})");
}

TEST_F(MinerIntegration, misbehaving_output_keeps_being_read) {
  struct Case {
    const char* plan;
    std::function<bool(const std::string&)> ok;
  };
  const std::vector<Case> cases = {
      // A megabyte on one line: only its tail is kept.
      {"long:1000000",
       [](const std::string& l) { return l.size() <= 4096 && l.size() > 4000 && l.ends_with("xTAIL"); }},
      // Progress rewritten in place: each lone return ends a line.
      {"cr:1000", [](const std::string& l) { return l == "speed 998"; }},
      {"bad",
       [](const std::string& l) { return text::utf8_valid(l) && l.find(" ok ") != std::string::npos; }},
      // Far more on standard error than a pipe holds: the miner must not stall.
      {"errflood:8388608", [](const std::string& l) { return l == "after flood"; }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(start(c.plan)) << c.plan;
    EXPECT_TRUE(wait_last(c.ok)) << c.plan << ": " << last().substr(0, 200);
    EXPECT_EQ(mining::miner_stop()["was_running"], true);
  }
}

TEST_F(MinerIntegration, a_miner_that_exits_stays_held_until_stopped) {
  const fs::path pid_file = dir_ / "miner.pid";
  ASSERT_TRUE(start("pidfile:" + pid_file.string() + ";line:unknown option --pl;exit:3", 30));
  ASSERT_TRUE(wait_for([&] { return pid_in(pid_file).has_value(); }));
  const pid_t pid = *pid_in(pid_file);
  ASSERT_TRUE(wait_for([&] { return state_of(pid) == 'Z'; }));
  // The miner's last line is read on a thread of its own, which may still be
  // behind the exit on a busy machine.
  ASSERT_TRUE(wait_for([&] { return mining::miner_running()["last"] == "unknown option --pl"; }));

  const Json running = mining::miner_running();
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["last"], "unknown option --pl");
  const auto again = start("");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "이미 채굴 중입니다.");

  EXPECT_EQ(mining::miner_stop()["was_running"], true);
  EXPECT_FALSE(state_of(pid).has_value()) << "the stop reaps the miner";
  EXPECT_TRUE(start(""));
}

TEST_F(MinerIntegration, a_stop_takes_the_miners_whole_group) {
  const fs::path pid_file = dir_ / "miner.pid";
  const fs::path child_file = dir_ / "child.pid";
  ASSERT_TRUE(start("pidfile:" + pid_file.string() + ";child:" + child_file.string()));
  ASSERT_TRUE(wait_for([&] { return pid_in(pid_file) && pid_in(child_file); }));
  const pid_t pid = *pid_in(pid_file);
  const pid_t child = *pid_in(child_file);
  ASSERT_FALSE(gone(child));
  EXPECT_EQ(::getpgid(pid), pid) << "the miner leads a group of its own";
  EXPECT_EQ(::getpgid(child), pid);

  EXPECT_EQ(mining::miner_stop()["was_running"], true);
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(wait_for([&] { return gone(child); }));
}

TEST_F(MinerIntegration, racing_starts_and_stops_leave_no_miner_outside_the_slot) {
  plan_.emplace("FAKE_MINER_PLAN", "");
  for (int round = 0; round < 20; ++round) {
    auto start_one = [&] { (void)mining::miner_start(miner_.string(), pool_, "RAddr", "", 100); };
    std::thread first(start_one), second(start_one);
    std::thread stopper([] { (void)mining::miner_stop(); });
    first.join();
    second.join();
    stopper.join();
    // Whatever the order, one stop afterwards leaves nothing running.
    (void)mining::miner_stop();
    if (!wait_for([&] { return running(miner_).empty(); })) {
      ADD_FAILURE() << "a miner outlived the stop in round " << round;
      for (const pid_t pid : running(miner_))
        ::kill(pid, SIGKILL);
      return;
    }
  }
}

TEST_F(MinerIntegration, the_miner_dies_with_the_program) {
  const fs::path pid_file = dir_ / "miner.pid";
  plan_.emplace("FAKE_MINER_PLAN", "pidfile:" + pid_file.string());
  const pid_t host = testing_support::spawn_tied(
      {SABLEWICK_MINER_HOST, miner_.string(), pool_, "RAddr", "", "100"}, dir_ / "host.out");
  ASSERT_TRUE(wait_for([&] { return pid_in(pid_file).has_value(); }))
      << testing_support::read_file(dir_ / "host.out");
  const pid_t miner = *pid_in(pid_file);
  ASSERT_FALSE(gone(miner));

  ::kill(host, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(wait_for([&] { return gone(miner); }));
  EXPECT_FALSE(group_alive(miner));
  if (group_alive(miner)) ::kill(-miner, SIGKILL);  // leave nothing mining after a failure
}

TEST_F(MinerIntegration, a_start_from_a_passing_thread_outlives_that_thread) {
  const fs::path pid_file = dir_ / "miner.pid";
  plan_.emplace("FAKE_MINER_PLAN", "pidfile:" + pid_file.string() + ";login");
  std::thread([&] { ASSERT_TRUE(mining::miner_start(miner_.string(), pool_, "RAddr", "", 100)); }).join();
  ASSERT_TRUE(wait_for([&] { return pid_in(pid_file).has_value(); }));
  // The miner logs in only after its pid is written, well after the starting thread has gone.
  ASSERT_TRUE(stratum_.wait_for_login(std::chrono::seconds(60)));
  EXPECT_FALSE(gone(*pid_in(pid_file)));
  EXPECT_EQ(mining::miner_stop()["was_running"], true);
}

}  // namespace
