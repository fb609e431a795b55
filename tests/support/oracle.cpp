#include "support/oracle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/proc.h"
#include "common/unique_fd.h"
#include "support/testing.h"

extern char** environ;

namespace oracle {
namespace {

using Clock = std::chrono::steady_clock;

// Enough of a long output to see what went wrong without flooding the log.
std::string excerpt(const std::string& text) {
  constexpr std::size_t kLimit = 4000;
  if (text.size() <= kLimit) return text;
  return text.substr(0, kLimit) + "\n... (" + std::to_string(text.size() - kLimit) + " more bytes)";
}

std::string module_hint(const std::string& err, const std::filesystem::path& folder) {
  if (err.find("ERR_MODULE_NOT_FOUND") == std::string::npos) return "";
  return "\n(its packages are missing: run scripts/setup, or npm ci in " + folder.string() + ")";
}

// The longest answer line read from the host; the spawned script's output is
// bounded as much by proc::run.
constexpr std::size_t kMaxAnswer = 64 * 1024 * 1024;

// Milliseconds left until `deadline`, at least 0, for poll().
int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

enum class Wait { ready, timed_out, failed };

Wait wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left_ms(deadline));
    if (n > 0) return Wait::ready;
    if (n == 0) {
      if (Clock::now() >= deadline) return Wait::timed_out;
      continue;
    }
    if (errno != EINTR) return Wait::failed;
  }
}

// The digest of this process's environment as tests/oracle/host.mjs
// (environmentDigest) computes it: every variable but the program's own
// settings, its data folders and its temporary folder, NAME=value in byte order, joined by a zero
// byte.
std::string environment_digest() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("SABLEWICK_") || entry.starts_with("ZULTO_") || entry.starts_with("XDG_") ||
        entry.starts_with("HOME=") || entry.starts_with("TMPDIR="))
      continue;
    if (entry.find('=') == std::string_view::npos) continue;
    entries.emplace_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined.push_back('\0');
    joined += entry;
  }
  return hex::encode(digest::sha256(joined));
}

// The host's socket as host.json in its folder names it; nullopt when no host
// has written one, or when this process's environment is not the host's: a
// script asked there would not see what this test set (a certificate
// authority for Node, say).
std::optional<std::string> host_socket() {
  const char* chosen = std::getenv(kHostFolderVariable);
  const std::filesystem::path folder = chosen != nullptr && *chosen != '\0'
                                           ? std::filesystem::path(chosen)
                                           : testing_support::binary_dir() / "oracle-host";
  const std::string text = testing_support::read_file(folder / "host.json");
  if (text.empty() || text.size() > 4096) return std::nullopt;
  const auto host = json_in::parse(text);
  if (!host || !host->is_object()) return std::nullopt;
  const Json& socket = host->value("socket", Json());
  const Json& environment = host->value("environment", Json());
  if (!socket.is_string() || !environment.is_string()) return std::nullopt;
  if (environment.get<std::string>() != environment_digest()) return std::nullopt;
  return socket.get<std::string>();
}

// Asks the oracle host. nullopt when no host answered: none is running, or
// the one that took the question ended before answering it (then the script
// is asked again in a process of its own; the fixture keeps its host running
// until every test that asks it has ended, so that happens only outside it).
std::optional<std::string> ask_host(const std::string& script_name, const std::string& input,
                                    std::chrono::milliseconds timeout, const std::string& who,
                                    const std::filesystem::path& folder) {
  const auto socket_path = host_socket();
  if (!socket_path) return std::nullopt;
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (socket_path->size() >= sizeof(where.sun_path)) return std::nullopt;
  std::memcpy(where.sun_path, socket_path->c_str(), socket_path->size());
  unique_fd::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return std::nullopt;

  const auto deadline = Clock::now() + timeout;
  const auto too_slow = [&] {
    return Failure(who + ": no answer within " + std::to_string(timeout.count()) + " ms from the oracle host");
  };
  const std::string question = Json{{"script", script_name}, {"input", input}}.dump() + "\n";
  for (std::size_t sent = 0; sent < question.size();) {
    const Wait w = wait_for(fd.get(), POLLOUT, deadline);
    if (w == Wait::timed_out) throw too_slow();
    if (w == Wait::failed) return std::nullopt;
    // MSG_NOSIGNAL: a host that has gone is an error to read, not SIGPIPE.
    const ssize_t k = ::send(fd.get(), question.data() + sent, question.size() - sent, MSG_NOSIGNAL);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(k);
  }

  std::string line;
  char buffer[65536];
  for (;;) {
    const Wait w = wait_for(fd.get(), POLLIN, deadline);
    if (w == Wait::timed_out) throw too_slow();
    if (w == Wait::failed) return std::nullopt;
    const ssize_t k = ::read(fd.get(), buffer, sizeof buffer);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(k));
    if (line.find('\n') != std::string::npos) break;
    if (line.size() > kMaxAnswer) throw Failure(who + ": the oracle host's answer is longer than " +
                                                std::to_string(kMaxAnswer) + " bytes");
  }
  line.resize(line.find('\n'));
  const auto answer = json_in::parse(line);
  if (answer && answer->is_object()) {
    if (answer->contains("out") && (*answer)["out"].is_string()) return (*answer)["out"].get<std::string>();
    if (answer->contains("error") && (*answer)["error"].is_string()) {
      const std::string error = (*answer)["error"].get<std::string>();
      throw Failure(who + ": " + excerpt(error) + module_hint(error, folder));
    }
  }
  throw Failure(who + ": the oracle host's answer is not understood:\n" + excerpt(line));
}

// What a script printed, and what it said on standard error (only a script
// run in a node of its own has one to read).
struct Answer {
  std::string out;
  std::string err;
};

// Runs the script in a node of its own.
Answer ask_node(const std::filesystem::path& script, const std::string& input,
                     std::chrono::milliseconds timeout, const std::string& who,
                     const std::filesystem::path& folder) {
  proc::Options options;
  options.input = input;
  options.timeout = timeout;
  const auto done = proc::run({"node", script.string()}, options);
  if (!done) throw Failure(who + ": node could not be started: " + done.error().message());
  if (done->timed_out) {
    throw Failure(who + ": no answer within " + std::to_string(timeout.count()) + " ms\n" +
                  excerpt(done->err));
  }
  if (done->exit_code != 0) {
    const std::string how = done->signal != 0 ? "ended by signal " + std::to_string(done->signal)
                                              : "exited with " + std::to_string(done->exit_code);
    throw Failure(who + ": " + how + "\n" + excerpt(done->err) + module_hint(done->err, folder));
  }
  return {done->out, done->err};
}

}  // namespace

Json run(const std::string& script_name, const Json& input, std::chrono::milliseconds timeout) {
  const auto folder = testing_support::source_dir() / "tests" / "oracle";
  const auto script = folder / script_name;
  const std::string who = "oracle " + script_name;
  if (!std::filesystem::is_regular_file(script)) throw Failure(who + ": no such script " + script.string());
  const std::string question = input.dump();
  Answer answer;
  if (auto out = ask_host(script_name, question, timeout, who, folder)) {
    answer.out = std::move(*out);
  } else {
    answer = ask_node(script, question, timeout, who, folder);
  }
  try {
    return Json::parse(answer.out);
  } catch (const nlohmann::json::exception& e) {
    throw Failure(who + ": answer is not JSON (" + e.what() + ")\nstdout:\n" + excerpt(answer.out) +
                  "\nstderr:\n" + excerpt(answer.err));
  }
}

}  // namespace oracle
