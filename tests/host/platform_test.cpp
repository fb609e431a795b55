/*
 * Runs the platform code on inputs the tests control: text for the parsers, a temporary tree in
 * place of the system root, and shell scripts in place of systemd-inhibit. The root override and
 * the environment outlive a single call, so fixtures set them before the code under test runs. The
 * keep-awake tests follow a child process from start to reaping, and fall back on the pid logged
 * by the script when start_inhibitor returns nothing.
 */
#include "host/platform.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include "host_testing.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// ---------------------------------------------------------------------------
// Parsers

struct MeminfoCase {
  const char* name;
  const char* text;
  const char* key;
  std::optional<std::uint64_t> want;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// failures; without it the struct would show as raw bytes.
void PrintTo(const MeminfoCase& c, std::ostream* os) {
  *os << c.name;
}

class MeminfoBytes : public testing::TestWithParam<MeminfoCase> {};

TEST_P(MeminfoBytes, reads_the_exact_key_in_bytes) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::meminfo_bytes(c.text, c.key), c.want);
}

// Because Inactive(anon) stands before Inactive, a lookup by prefix would return 500000 kB instead
// of 2000000 kB. HugePages_Total has no unit, so its 7 must not be multiplied by 1024.
constexpr const char* kMeminfo =
    "MemTotal:       32817060 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:   23161204 kB\n"
    "Inactive(anon):   500000 kB\n"
    "Inactive:        2000000 kB\n"
    "HugePages_Total:       7\n";

// The overflow case holds 2^54 kB: times 1024 that is 2^64, one more than a 64-bit unsigned value
// can hold. The names become part of the test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeminfoBytes,
    testing::Values(MeminfoCase{"total", kMeminfo, "MemTotal", std::uint64_t{32817060} * 1024},
                    MeminfoCase{"not_the_longer_key_that_shares_its_start", kMeminfo, "Inactive",
                                std::uint64_t{2000000} * 1024},
                    MeminfoCase{"count_without_unit", kMeminfo, "HugePages_Total", 7},
                    MeminfoCase{"missing", kMeminfo, "SwapTotal", std::nullopt},
                    MeminfoCase{"not_a_number", "MemTotal: lots kB\n", "MemTotal", std::nullopt},
                    MeminfoCase{"negative", "MemTotal: -5 kB\n", "MemTotal", std::nullopt},
                    MeminfoCase{"overflows_when_scaled", "MemTotal: 18014398509481984 kB\n", "MemTotal",
                                std::nullopt},
                    MeminfoCase{"last_line_without_newline", "MemFree: 1 kB", "MemFree", 1024},
                    MeminfoCase{"empty", "", "MemTotal", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PlatformParsers, available_memory_falls_back_on_free_plus_inactive_on_old_kernels) {
  // MemAvailable wins when present: the fallback sum over the same text would be 1000000 + 2000000
  // = 3000000 kB.
  EXPECT_EQ(platform::available_bytes(kMeminfo), std::uint64_t{23161204} * 1024);
  EXPECT_EQ(platform::available_bytes("MemFree: 100 kB\nInactive: 20 kB\n"), std::uint64_t{120} * 1024);
  EXPECT_EQ(platform::available_bytes("MemTotal: 100 kB\n"), std::nullopt);
}

TEST(PlatformParsers, only_the_machines_own_battery_counts) {
  struct Case {
    const char* type;
    const char* scope;
    bool want;
  } cases[] = {
      {"Battery\n", "", true},           // no scope file: a laptop battery
      {"Battery\n", "System\n", true},   //
      {"Battery\n", "Device\n", false},  // a wireless mouse
      {"Mains\n", "", false},            // the mains adapter of a desktop
      {"UPS\n", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::is_system_battery(c.type, c.scope), c.want) << c.type << "/" << c.scope;
}

// ---------------------------------------------------------------------------
// Readers on a fixture tree

class PlatformRoot : public testing::Test {
 protected:
  TempDir root_;
  void SetUp() override { platform::set_root_for_tests(root_.path()); }
  // Runs before root_ is destroyed, so the override does not outlive the folder it names or leak
  // into later tests.
  void TearDown() override { platform::set_root_for_tests({}); }
  void put(const std::string& rel, const std::string& content) { write_file(root_ / rel, content); }
};

TEST_F(PlatformRoot, reads_memory_model_and_battery_from_proc_and_sys) {
  put("proc/meminfo", kMeminfo);
  put("sys/class/dmi/id/product_name", "  ThinkPad X1 Carbon \xff\n");
  put("sys/class/power_supply/AC/type", "Mains\n");
  put("sys/class/power_supply/BAT0/type", "Battery\n");
  EXPECT_EQ(platform::memory_bytes(), std::uint64_t{32817060} * 1024);
  EXPECT_EQ(platform::free_memory_bytes(), std::uint64_t{23161204} * 1024);
  // The lone byte 0xFF is not valid UTF-8 and comes back as U+FFFD, encoded EF BF BD; the spaces
  // in front and the newline are trimmed.
  EXPECT_EQ(platform::model(), "ThinkPad X1 Carbon \xEF\xBF\xBD");
  EXPECT_TRUE(platform::has_battery());
}

TEST_F(PlatformRoot, a_desktop_with_a_wireless_mouse_has_no_battery) {
  put("sys/class/power_supply/AC/type", "Mains\n");
  put("sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
  put("sys/class/power_supply/hidpp_battery_0/scope", "Device\n");
  EXPECT_FALSE(platform::has_battery());
}

TEST_F(PlatformRoot, answers_nothing_where_the_sources_are_missing) {
  EXPECT_EQ(platform::memory_bytes(), std::nullopt);
  EXPECT_EQ(platform::free_memory_bytes(), std::nullopt);
  EXPECT_EQ(platform::model(), std::nullopt);
  EXPECT_FALSE(platform::has_battery());
}

TEST(PlatformMachine, counts_processors_and_free_space_of_a_real_volume) {
  TempDir dir;
  EXPECT_GE(platform::processor_count().value_or(0), 1u);
  EXPECT_TRUE(platform::free_bytes(dir.path()).has_value());
  EXPECT_EQ(platform::free_bytes(dir / "missing"), std::nullopt);
}

TEST(PlatformFolderBytes, walks_sub_folders_counts_hard_links_once_and_follows_no_links) {
  TempDir dir;
  ASSERT_TRUE(host_testing::sparse_file(dir / "blocks/blk00000.dat", 3 * host_testing::kGiB));
  ASSERT_TRUE(host_testing::sparse_file(dir / "blocks/index/000001.ldb", 1000));
  // Both names share one inode. Counting each name would give 6 GiB + 1000 bytes instead of 3 GiB
  // + 1000.
  ASSERT_EQ(::link((dir / "blocks/blk00000.dat").c_str(), (dir / "blocks/again.dat").c_str()), 0);
  TempDir outside;
  ASSERT_TRUE(host_testing::sparse_file(outside / "big", 50 * host_testing::kGiB));
  // Following either symbolic link would add the 50 GiB file that lies outside the measured
  // folder.
  fs::create_directory_symlink(outside.path(), dir / "blocks/elsewhere");
  fs::create_symlink(outside / "big", dir / "blocks/big-link");

  EXPECT_EQ(platform::folder_bytes(dir / "blocks"), 3 * host_testing::kGiB + 1000);
  EXPECT_EQ(platform::folder_bytes(dir / "missing"), 0u);
}

// ---------------------------------------------------------------------------
// Keep-awake child, with a fake systemd-inhibit on PATH

// Logs its pid and arguments, then runs the command after its options, as the
// real tool does once it holds the lock.
constexpr const char* kGrantingTool =
    "#!/bin/sh\n"
    "echo \"$$ $*\" >> \"$FAKE_INHIBIT_LOG\"\n"
    "while [ $# -gt 0 ]; do case \"$1\" in --*) shift;; *) break;; esac; done\n"
    "exec \"$@\"\n";
// What the real tool does without a logind to talk to.
constexpr const char* kRefusingTool =
    "#!/bin/sh\n"
    "echo \"$$ $*\" >> \"$FAKE_INHIBIT_LOG\"\n"
    "echo 'Failed to connect to bus' >&2\n"
    "exit 1\n";
// Stuck waiting for the bus.
constexpr const char* kHangingTool =
    "#!/bin/sh\n"
    "echo \"$$ $*\" >> \"$FAKE_INHIBIT_LOG\"\n"
    "exec sleep 60\n";

class InhibitorIntegration : public testing::Test {
 protected:
  TempDir tools_;
  TempDir logs_;
  // Must stay below logs_: members are initialised in declaration order and this one reads the
  // path of logs_.
  EnvGuard log_env_{"FAKE_INHIBIT_LOG", (logs_ / "log").string()};
  std::optional<EnvGuard> path_env_;

  // Puts the script first on PATH, ahead of a real systemd-inhibit, with the execute bit that exec
  // needs. /usr/bin and /bin stay reachable because the scripts look up programs such as sleep
  // there.
  void install(const char* script) {
    write_file(tools_ / "systemd-inhibit", script);
    fs::permissions(tools_ / "systemd-inhibit", fs::perms::owner_all);
    path_env_.emplace("PATH", tools_.path().string() + ":/usr/bin:/bin");
  }
  // std::stol stops at the space after the pid, so a line such as "4321 --what=..." gives 4321.
  // Only the first logged run counts, and an empty log makes std::stol throw.
  pid_t logged_pid() const { return static_cast<pid_t>(std::stol(read_file(logs_ / "log"))); }
};

// Polls every 10 ms without blocking. Success also reaps the child, so the pid must belong to a
// child of this process and cannot be waited for again. A waitpid error counts as not exited.
bool exits_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(InhibitorIntegration, holds_the_lock_until_stopped_and_then_leaves_no_child) {
  install(kGrantingTool);
  auto child = platform::start_inhibitor();
  ASSERT_TRUE(child.has_value());
  // The script ends in exec, which keeps the process id, so the pid it logged is still that of the
  // running command.
  EXPECT_EQ(child->pid, logged_pid());
  EXPECT_NE(read_file(logs_ / "log").find("--what=sleep:idle"), std::string::npos);
  EXPECT_TRUE(host_testing::still_running(child->pid));

  // Copied first because stop_inhibitor sets the field to -1, while the reaping check needs the
  // old value.
  const pid_t pid = child->pid;
  platform::stop_inhibitor(*child);
  EXPECT_EQ(child->pid, -1);
  EXPECT_TRUE(host_testing::reaped_elsewhere(pid));
}

TEST_F(InhibitorIntegration, the_child_ends_by_itself_once_our_end_of_the_pipe_closes) {
  // What happens when the program dies without stopping it: the kernel closes our end.
  install(kGrantingTool);
  auto child = platform::start_inhibitor();
  ASSERT_TRUE(child.has_value());
  ::close(child->pipe_fd);
  // The limit is a ceiling, not a delay. The call also reaps the child, so no stop_inhibitor call
  // follows.
  EXPECT_TRUE(exits_within(child->pid, std::chrono::seconds(60)));
}

TEST_F(InhibitorIntegration, a_tool_that_cannot_take_the_lock_gives_nothing_and_is_reaped) {
  install(kRefusingTool);
  EXPECT_EQ(platform::start_inhibitor(), std::nullopt);
  // start_inhibitor returned no pid, so the log is the only way to name the process that should be
  // gone.
  EXPECT_TRUE(host_testing::reaped_elsewhere(logged_pid()));
}

TEST_F(InhibitorIntegration, a_tool_that_never_grants_the_lock_is_killed_after_the_limit) {
  install(kHangingTool);
  // Long enough for the tool to start and log itself on a busy machine.
  EXPECT_EQ(platform::start_inhibitor(std::chrono::seconds(4)), std::nullopt);
  EXPECT_TRUE(host_testing::reaped_elsewhere(logged_pid()));
}

TEST_F(InhibitorIntegration, no_tool_on_the_path_gives_nothing) {
  // tools_ is empty and is the whole PATH, so an installed systemd-inhibit cannot be found either.
  path_env_.emplace("PATH", tools_.path().string());
  EXPECT_EQ(platform::start_inhibitor(), std::nullopt);
}

}  // namespace
