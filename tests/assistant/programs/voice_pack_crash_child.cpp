// The voice pack's download on its own, for the crash test: a program that
// links only the download, so each of the test's many kills costs a small
// program's start instead of the whole test program's.
//
//   voice-pack-crash-child <kill at> [<log>]
//
// Downloads the pack the environment describes (data folder, model hub, its
// certificate, the pack's description) with the file calls numbered from 1,
// and dies by SIGKILL at call <kill at> (0: never), a write first cut in half
// as a crash inside it would leave it. Run to its end, it writes the calls it
// made, one a line, to <log>, and exits 0 when the pack is installed, 3 when
// it is not.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "assistant/zibo_voice_pack.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "support/file_calls.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2 || argc > 3) return 2;
  const long kill_at = std::strtol(argv[1], nullptr, 10);
  // Kept to the process's end: the download's threads call it until then.
  static testing_support::LoggingOps killing(
      [kill_at](long number, const std::string& op, const std::filesystem::path&, std::string_view bytes,
                int fd) -> std::optional<long> {
        if (kill_at <= 0 || number != kill_at) return std::nullopt;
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
  if (argc == 3) {
    std::ofstream out(argv[2], std::ios::trunc);
    for (const auto& line : killing.log()) out << line << "\n";
  }
  std::fflush(stdout);
  // No destructors: the runtime's threads are still parked on its state.
  std::_Exit(code);
}
