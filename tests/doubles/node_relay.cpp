/*
 * Runs the relay script as a child process and talks to it through pipes and a log file. The
 * constructor makes a temporary folder, starts node, sends the certificate, key, log path and
 * events as one JSON text on its input, and waits for a line that names the port. After that the
 * log file is the only channel back: log() reads it afresh on each call. The destructor ends the
 * child before it deletes the folder.
 */
#include "doubles/node_relay.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/proc.h"
#include "support/testing.h"

namespace doubles {

namespace {

// A pipe may take only part of the text at once, so the rest is sent in further rounds.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("node relay: its input could not be written");
    done += static_cast<std::size_t>(n);
  }
}

// The first line the process prints, waited for up to `seconds`.
std::string first_line(int fd, int seconds) {
  std::string line;
  // Only idle polls of 100 ms count: 60 seconds are 600 of them. A time-out or a closed pipe
  // returns what has come so far, perhaps nothing.
  for (int waited = 0; waited < seconds * 10;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready == 0) {
      ++waited;
      continue;
    }
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

}  // namespace

NodeRelay::NodeRelay(Json serve) {
  char pattern[] = "/tmp/sw-node-relay-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("node relay: no temporary folder");
  dir_ = pattern;
  ca_file_ = dir_ / "ca.pem";
  log_file_ = dir_ / "log.jsonl";
  std::ofstream(ca_file_) << ca_.ca_pem();
  std::ofstream(log_file_).close();

  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of other programs the test starts; a stray copy of a write
  // end would hold back the end of file its reader waits for.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("node relay: no pipes");
  const int err = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto script = testing_support::source_dir() / "tests" / "doubles" / "relay_double.mjs";
  const auto started = proc::start({"node", script.string()}, {in[0], out[1], err});
  ::close(in[0]);
  ::close(out[1]);
  if (err >= 0) ::close(err);
  if (!started) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("node relay: node could not be started: " + started.error().message());
  }
  pid_ = *started;

  Json input = Json::object();
  input["cert"] = ca_.server_cert_pem();
  input["key"] = ca_.server_key_pem();
  input["log"] = log_file_.string();
  input["serve"] = std::move(serve);
  write_all(in[1], input.dump());
  ::close(in[1]);
  const std::string line = first_line(out[0], 60);
  ::close(out[0]);
  const Json ready = Json::parse(line, nullptr, false);
  // Parsing without exceptions turns an empty or broken line into a discarded value, so a
  // time-out, a crash and a wrong answer all end here, with the child's stderr in the message.
  if (!ready.is_object() || !ready.contains("port") || !ready["port"].is_number_integer()) {
    std::ifstream e(dir_ / "stderr.txt");
    std::stringstream why;
    why << e.rdbuf();
    throw std::runtime_error("node relay did not start: " + line + "\n" + why.str());
  }
  port_ = ready["port"].get<int>();
}

NodeRelay::~NodeRelay() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string NodeRelay::url() const {
  return "wss://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<NodeRelay::Json> NodeRelay::log() const {
  std::vector<Json> lines;
  std::ifstream in(log_file_);
  for (std::string line; std::getline(in, line);) {
    Json v = Json::parse(line, nullptr, false);
    // A line the relay is still writing doesn't parse; it is skipped now and found by a later
    // call.
    if (!v.is_discarded()) lines.push_back(std::move(v));
  }
  return lines;
}

std::vector<NodeRelay::Json> NodeRelay::logged(const std::string& type) const {
  std::vector<Json> out;
  for (auto& line : log())
    if (line.value("type", "") == type) out.push_back(std::move(line));
  return out;
}

}  // namespace doubles
