// The voice pack's download killed (SIGKILL) at each of its file calls, in a
// child that is this test program run again, then started once more the way
// the next program start would: finished files are only ever whole, and the
// restart completes the pack, resuming a cut file with a range request.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assistant/zibo_tts.h"
#include "assistant/zibo_voice_pack.h"
#include "common/json.h"
#include "support/file_calls.h"
#include "voice_pack_world.h"

namespace pack_crash_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKillAt = "SW_VOICE_PACK_KILL_AT";
constexpr const char* kLogTo = "SW_VOICE_PACK_LOG";

// The child's side: download with the file calls numbered, and die at one.
TEST(VoicePackCrashChild, downloads_until_killed) {
  const char* at = std::getenv(kKillAt);
  if (at == nullptr) GTEST_SKIP() << "runs only as the crash suite's child";
  const long kill_at = std::atol(at);
  static testing_support::LoggingOps killing(
      [kill_at](long number, const std::string& op, const fs::path&, std::string_view bytes,
                int fd) -> std::optional<long> {
        if (kill_at <= 0 || number != kill_at) return std::nullopt;
        // A write is cut in the middle, as a crash inside it would leave it.
        if (op == "write" && bytes.size() > 1) (void)file_ops::system().write(fd, bytes.substr(0, bytes.size() / 2));
        ::raise(SIGKILL);
        return std::nullopt;
      });
  zibo_voice_pack::use_file_ops(&killing);
  const Json started = zibo_voice_pack::voice_download();
  if (started.value("started", false)) {
    for (;;) {
      {
        std::lock_guard lock(zibo_voice_pack::RUN.mutex);
        if (!zibo_voice_pack::RUN.value) break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  const Json status = zibo_voice_pack::pack_status();
  const int code = status["installed"] == true ? 0 : 3;
  if (const char* log = std::getenv(kLogTo)) {
    std::ofstream out(log, std::ios::trunc);
    for (const auto& line : killing.log()) out << line << "\n";
  }
  std::fflush(stdout);
  std::_Exit(code);
}

enum class Ended { finished, killed, failed };

Ended run_child(long kill_at) {
  // Everything the child needs is made before the fork: only exec follows it.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with(kKillAt)) env.emplace_back(*e);
  env.push_back(std::string(kKillAt) + "=" + std::to_string(kill_at));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    const char* argv[] = {"assistant_tests", "--gtest_filter=VoicePackCrashChild.*", nullptr};
    ::execve("/proc/self/exe", const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Ended::killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ended::finished;
  return Ended::failed;
}

// Where to stop a child. Each child costs a program start, so not every call
// of a whole download: every rename (a file or its check record becoming
// final), every third call besides, and the first and middle write of a run
// of writes into one file (a cut body).
std::vector<long> kill_points(const std::vector<std::string>& log) {
  std::vector<long> out;
  for (std::size_t i = 0; i < log.size();) {
    if (log[i] != "write") {
      if (log[i].starts_with("rename") || i % 3 == 0) out.push_back(static_cast<long>(i + 1));
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < log.size() && log[end] == "write") ++end;
    out.push_back(static_cast<long>(i + 1));
    if (end - i > 2) out.push_back(static_cast<long>(i + (end - i) / 2 + 1));
    i = end;
  }
  return out;
}

TEST(VoicePackCrash, killed_at_any_file_call_it_leaves_only_whole_files_and_a_restart_finishes) {
  voice_world::World w;
  testing_support::TempDir spare;
  const fs::path manifest = spare.path() / "manifest.json";
  voice_world::write_file(manifest, w.manifest.dump());
  testing_support::EnvGuard described("SABLEWICK_VOICE_MANIFEST_FILE", manifest.string());
  const fs::path log = spare.path() / "calls.log";
  std::vector<std::string> calls;
  {
    testing_support::EnvGuard logging(kLogTo, log.string());
    ASSERT_EQ(run_child(0), Ended::finished);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
  }
  const auto points = kill_points(calls);
  ASSERT_GT(points.size(), 30u) << "the whole download made only " << calls.size() << " file calls";
  bool resumed = false;
  for (const long at : points) {
    fs::remove_all(w.folder());
    ASSERT_EQ(run_child(at), Ended::killed) << "file call " << at << ": " << calls[static_cast<std::size_t>(at - 1)];
    for (std::size_t i = 0; i < 8; ++i) {
      if (fs::exists(w.file(i))) {
        EXPECT_EQ(voice_world::read_file(w.file(i)), w.bytes[i]) << "call " << at << " " << w.path(i);
      }
    }
    // The next start, as the program would make it.
    const auto asked_before = w.hub.requests().size();
    // Killed after its last step, the pack is already whole.
    const Json again = w.download();
    EXPECT_EQ(again["ok"], true) << "restart after call " << at << ": " << again.dump();
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(voice_world::read_file(w.file(i)), w.bytes[i]) << "restart after call " << at << " " << w.path(i);
    const auto requests = w.hub.requests();
    for (std::size_t r = asked_before; r < requests.size(); ++r)
      if (requests[r].header("range").starts_with("bytes=")) resumed = true;
  }
  EXPECT_TRUE(resumed) << "no restart asked for a range";
}

}  // namespace
}  // namespace pack_crash_test
