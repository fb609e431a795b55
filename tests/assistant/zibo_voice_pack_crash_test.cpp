// The voice pack's download killed (SIGKILL) at each of its file calls, in a
// child that is this test program run again, then started once more the way
// the next program start would: finished files are only ever whole, and the
// restart completes the pack, resuming a cut file with a range request.
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/zibo_tts.h"
#include "assistant/zibo_voice_pack.h"
#include "support/file_calls.h"
#include "voice_pack_world.h"

namespace pack_crash_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKillAt = "SW_VOICE_PACK_KILL_AT";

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
  std::fflush(stdout);
  std::_Exit(status["installed"] == true ? 0 : 3);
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

TEST(VoicePackCrash, killed_at_any_file_call_it_leaves_only_whole_files_and_a_restart_finishes) {
  voice_world::World w;
  testing_support::TempDir spare;
  const fs::path manifest = spare.path() / "manifest.json";
  voice_world::write_file(manifest, w.manifest.dump());
  testing_support::EnvGuard described("SABLEWICK_VOICE_MANIFEST_FILE", manifest.string());
  bool resumed = false;
  long kills = 0;
  for (long at = 1; at < 2'000; ++at) {
    fs::remove_all(w.folder());
    const auto asked_before = w.hub.requests().size();
    const Ended first = run_child(at);
    if (first == Ended::finished) break;
    ASSERT_EQ(first, Ended::killed) << "file call " << at;
    ++kills;
    for (std::size_t i = 0; i < 8; ++i) {
      if (fs::exists(w.file(i))) {
        EXPECT_EQ(voice_world::read_file(w.file(i)), w.bytes[i]) << "call " << at << " " << w.path(i);
      }
    }
    ASSERT_EQ(run_child(0), Ended::finished) << "restart after call " << at;
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(voice_world::read_file(w.file(i)), w.bytes[i]) << "restart after call " << at << " " << w.path(i);
    const auto requests = w.hub.requests();
    for (std::size_t r = asked_before; r < requests.size(); ++r)
      if (requests[r].header("range").starts_with("bytes=")) resumed = true;
  }
  EXPECT_GT(kills, 20);
  EXPECT_TRUE(resumed);
}

}  // namespace
}  // namespace pack_crash_test
