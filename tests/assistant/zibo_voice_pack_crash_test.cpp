// The voice pack's download killed (SIGKILL) at each of its file calls, in a
// child program of its own, then started once more the way the next program
// start would: finished files are only ever whole, and the restart completes
// the pack, resuming a cut file with a range request.
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "assistant/zibo_tts.h"
#include "assistant/zibo_voice_pack.h"
#include "common/proc.h"
#include "voice_pack_world.h"

namespace pack_crash_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The download alone, a program of its own (tests/assistant/programs).
constexpr const char* kChild = SABLEWICK_VOICE_PACK_CHILD;

enum class Ended { finished, killed, failed };

// Runs the download in a new process (its output to /dev/null), killed at
// file call `kill_at` (0: run to the end and write its file calls to `log`).
Ended run_child(long kill_at, const fs::path& log = {}) {
  std::vector<std::string> argv = {kChild, std::to_string(kill_at)};
  if (!log.empty()) argv.push_back(log.string());
  const auto child = proc::start(argv);
  if (!child) return Ended::failed;
  int status = 0;
  ::waitpid(*child, &status, 0);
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
    ASSERT_EQ(run_child(0, log), Ended::finished);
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
