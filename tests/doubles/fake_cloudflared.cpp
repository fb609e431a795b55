// A stand-in for the quick-tunnel client, for the tunnel's tests. It takes the
// same command line as the real one and speaks on standard error the way the
// tunnel reads it: some lines of chatter, then a boxed line with the temporary
// https address. What it does is chosen by the environment:
//   SABLEWICK_FAKE_TUNNEL_SUFFIX  the temporary domain suffix to put in the address
//   SABLEWICK_FAKE_TUNNEL_MODE    "address" (default), "exit" (chatter, then
//                                 ends with 0), "fail" (an error, ends with 1),
//                                 "silent" (says nothing, keeps running),
//                                 "flood" (the address, then a lot of output on
//                                 both streams)
//   SABLEWICK_FAKE_TUNNEL_NOISE   lines of chatter before the address (default 6)
//   SABLEWICK_FAKE_TUNNEL_LOG     a file that gets one line per start: the
//                                 process id and the arguments; "flooded <pid>"
//                                 once all flood output was taken
// It keeps running until killed, and ends by itself once its parent is gone,
// so a crashed test leaves nothing behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string(fallback);
}

void log_line(const std::string& line) {
  const std::string path = env("SABLEWICK_FAKE_TUNNEL_LOG", "");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void stay() {
  const pid_t parent = ::getppid();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (::getppid() != parent) std::_Exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i)
    args += (i > 1 ? " " : "") + std::string(argv[i]);
  log_line(std::to_string(::getpid()) + " " + args);

  const std::string mode = env("SABLEWICK_FAKE_TUNNEL_MODE", "address");
  const std::string suffix = env("SABLEWICK_FAKE_TUNNEL_SUFFIX", ".tunnel.invalid");
  const int noise = std::atoi(env("SABLEWICK_FAKE_TUNNEL_NOISE", "6").c_str());

  if (mode == "silent") stay();
  if (mode == "fail") {
    say("ERR failed to reach the tunnel service: no route to host");
    return 1;
  }
  for (int i = 0; i < noise; ++i)
    say("INF starting the tunnel, step " + std::to_string(i + 1) + ", see https://docs.example.invalid/steps");
  if (mode == "exit") return 0;

  std::fputs("INF starting\n", stdout);
  std::fflush(stdout);
  say("INF +------------------------------------------------------------+");
  say("INF |  Your temporary address (it may take a moment to work):   |");
  say("INF |  https://fake-" + std::to_string(::getpid()) + suffix + "                    |");
  say("INF +------------------------------------------------------------+");

  if (mode == "flood") {
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 128; ++i) {
      std::fwrite(chunk.data(), 1, chunk.size(), stdout);
      std::fwrite(chunk.data(), 1, chunk.size(), stderr);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    log_line("flooded " + std::to_string(::getpid()));
  }
  stay();
}
