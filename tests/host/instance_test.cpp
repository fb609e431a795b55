// One program per app folder, between real processes: this test program run
// again as a child takes the folder, holds it, starts a long-lived process of
// its own or answers show requests, as the first start of the program does.
#include "host/instance.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/testing.h"

extern char** environ;

namespace instance_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "<mode>:<folder>" asks the child to act as below and end without running a test.
constexpr const char* kChildVariable = "SABLEWICK_TEST_INSTANCE_CHILD";

std::string claim_word(const Result<instance::Claim>& claimed) {
  if (!claimed) return "error";
  return *claimed == instance::Claim::Ours ? "ours" : "held";
}

// The child's lines are marked: the test program writes lines of its own.
void say(const std::string& line) {
  std::fputs(("> " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Until the parent closes our standard input.
void wait_for_parent() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

// hold: claims and holds the folder until told to end. leave: claims, starts
// "sleep 60" and ends at once, leaving it running. show: claims, answers show
// requests by saying "shown", and holds the folder until told to end.
class ChildEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* request = std::getenv(kChildVariable);
    if (request == nullptr) return;
    const std::string text = request;
    const std::string mode = text.substr(0, text.find(':'));
    const fs::path folder = text.substr(text.find(':') + 1);
    const auto claimed = instance::claim(folder);
    if (mode == "leave") {
      pid_t pid = -1;
      const char* argv[] = {"sleep", "60", nullptr};
      ::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ);
      say(claim_word(claimed) + " " + std::to_string(pid));
      ::_exit(0);
    }
    if (mode == "show" && claimed && *claimed == instance::Claim::Ours) {
      instance::set_show_hook([] { say("shown"); });
      if (!instance::listen(folder)) say("not listening");
    }
    say(claim_word(claimed));
    wait_for_parent();
    ::_exit(0);
  }
};
[[maybe_unused]] const auto* const kChildEntry = ::testing::AddGlobalTestEnvironment(new ChildEntry);

// This test program again, as a child in `mode` on `folder`, with its
// standard input and output on pipes.
class Child {
 public:
  Child(const std::string& mode, const fs::path& folder) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + mode + ":" + folder.string());
    std::vector<char*> envp;
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Instance.*";  // the child ends before any of them runs
    char* argv[] = {exe.data(), filter.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~Child() {
    end();
    if (from_ >= 0) ::close(from_);
  }

  // The child's next line of its own; nothing when none came within the limit.
  std::optional<std::string> line() {
    while (auto got = any_line()) {
      if (got->starts_with("> ")) return got->substr(2);
    }
    return std::nullopt;
  }

  std::optional<std::string> any_line() {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(from_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return got;
      got.push_back(c);
    }
    return std::nullopt;
  }

  // Tells the child to end and waits for it: its exit status.
  int end() {
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777;
}

TEST(Instance, a_second_process_is_refused_the_folder_until_the_first_ends) {
  testing_support::TempDir root;
  const fs::path folder = root / "app";  // missing: the first claim makes it
  Child first("hold", folder);
  ASSERT_EQ(first.line(), "ours");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / instance::kLockName), 0600u);
  {
    Child second("hold", folder);
    EXPECT_EQ(second.line(), "held");
  }
  const auto here = instance::claim(folder);
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(*here, instance::Claim::Held);

  // The lock goes with the process that held it.
  EXPECT_EQ(first.end(), 0);
  const auto after = instance::claim(folder);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, instance::Claim::Ours);
  Child third("hold", folder);
  EXPECT_EQ(third.line(), "held");
}

// The node the program starts keeps running after the program quits; it must
// not keep the folder's lock with it.
TEST(Instance, a_process_the_holder_started_does_not_keep_the_lock) {
  testing_support::TempDir root;
  Child holder("leave", root.path());
  const auto said = holder.line();
  ASSERT_TRUE(said && said->starts_with("ours ")) << said.value_or("(nothing)");
  const pid_t sleeper = static_cast<pid_t>(std::stoi(said->substr(5)));
  ASSERT_GT(sleeper, 0);
  holder.end();
  EXPECT_EQ(::kill(sleeper, 0), 0) << "the started process should still run";
  const auto claimed = instance::claim(root.path());
  ::kill(sleeper, SIGKILL);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(*claimed, instance::Claim::Ours);
}

// A folder path longer than a socket address holds is reached all the same.
TEST(Instance, a_later_start_asks_the_holder_to_show_its_window) {
  testing_support::TempDir root;
  for (const fs::path& folder : {root / "app", root / std::string(120, 'd') / "app"}) {
    SCOPED_TRACE(folder.string().size());
    Child holder("show", folder);
    ASSERT_EQ(holder.line(), "ours");
    EXPECT_EQ(mode_of(folder / instance::kSocketName), 0600u);
    const auto asked = instance::ask_to_show(folder, 60s);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(holder.line(), "shown");
    // Once more: the holder answers every request, not only the first.
    ASSERT_TRUE(instance::ask_to_show(folder, 60s));
    EXPECT_EQ(holder.line(), "shown");
    EXPECT_EQ(holder.end(), 0);
  }
}

TEST(Instance, asking_a_folder_whose_program_is_gone_fails) {
  testing_support::TempDir root;
  {
    Child holder("show", root.path());
    ASSERT_EQ(holder.line(), "ours");
  }
  // Its socket file is left behind and nobody answers on it.
  EXPECT_TRUE(fs::exists(root.path() / instance::kSocketName));
  EXPECT_FALSE(instance::ask_to_show(root.path(), 300ms));
}

}  // namespace
}  // namespace instance_test
