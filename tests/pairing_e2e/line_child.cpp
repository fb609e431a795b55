/*
 * Runs a helper process with pipes on its standard input and output and trades single lines with
 * it. The JSON and command calls are all built on write_line and read_line, and nothing tags an
 * answer with its request, so each answer has to be read before the next request goes out. A
 * broken pipe, a missed deadline or an ended child throws with the child's standard error in the
 * message, while a refused command is a value or a recorded test failure. The destructor, kill and
 * running share reaped_, so the process is not signalled once it has been waited for.
 */
#include "line_child.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/proc.h"

namespace pairing_e2e {

LineChild::LineChild(const std::vector<std::string>& argv, std::filesystem::path err_file)
    : err_file_(std::move(err_file)) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps these ends out of other programs the test starts. A stray copy of the write
  // end would hold the child's input open after in_ is closed.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const int err = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) throw std::runtime_error("cannot open " + err_file_.string());
  // The parent drops its copies of the child's ends whether or not the start worked. While it held
  // the write end of from_child, read could not report end of file after the child died.
  auto started = proc::start(argv, {to_child[0], from_child[1], err});
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(err);
  if (!started) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    throw std::runtime_error("cannot start " + argv.at(0) + ": " + started.error().message());
  }
  pid_ = *started;
  in_ = to_child[1];
  out_ = from_child[0];
  // A child that dies must not take the test with it through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

LineChild::~LineChild() {
  if (in_ >= 0) ::close(in_);
  if (!reaped_ && pid_ > 0) {
    // Closing standard input ends both helpers; give them a moment, then insist.
    for (int i = 0; i < 50; ++i) {
      // Up to 50 looks, 20 ms apart, give the child about one second.
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
      ::usleep(20'000);
    }
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

void LineChild::write_line(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t done = 0;
  // A pipe may take only part of a long line, so the loop goes on from the bytes already written.
  while (done < data.size()) {
    const auto n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the child no longer reads: " + stderr_text());
    }
    done += static_cast<std::size_t>(n);
  }
}

void LineChild::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::string LineChild::read_line(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the deadline, so a line already received is returned even when no time is
    // left.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer in time; the child said:\n" + stderr_text());
    pollfd p{out_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // Zero means poll ran out of time; the next round finds the deadline passed and throws.
    if (r <= 0) continue;
    char chunk[65536];
    const auto n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the child ended; it said:\n" + stderr_text());
    // A chunk can end inside a line or hold several; what follows the first newline stays in
    // buffer_ for the next call.
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

Json LineChild::read_json(std::chrono::milliseconds timeout) {
  const std::string line = read_line(timeout);
  try {
    return Json::parse(line);
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("not a JSON line: " + line);
  }
}

void LineChild::kill() {
  // After the wait the system may give the pid to another process, so it must not be signalled
  // again.
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

bool LineChild::running() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

std::string LineChild::stderr_text() const {
  std::ifstream in(err_file_);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // Keeps the last 6000 bytes, where the reason for a failure usually stands.
  if (text.size() > 6000) text = "..." + text.substr(text.size() - 6000);
  return text;
}

Result<Json> LineChild::command(const std::string& name, const Json& args, std::chrono::milliseconds timeout) {
  write_line("command " + name + " " + args.dump());
  const Json answer = read_json(timeout);
  if (answer.contains("error")) return std::unexpected(answer["error"].get<std::string>());
  return answer.value("answer", Json());
}

Json LineChild::must(const std::string& name, const Json& args, std::chrono::milliseconds timeout) {
  auto answer = command(name, args, timeout);
  if (!answer) {
    // ADD_FAILURE does not stop the test, so the caller goes on with a null value.
    ADD_FAILURE() << name << " " << args.dump() << " refused: " << answer.error();
    return Json();
  }
  return *answer;
}

Json LineChild::ask(const Json& request, std::chrono::milliseconds timeout) {
  write_line(request.dump());
  return read_json(timeout);
}

Json LineChild::ask_ok(const Json& request, std::chrono::milliseconds timeout, const std::string& who) {
  Json answer = ask(request, timeout);
  if (!answer.value("ok", false))
    ADD_FAILURE() << "the " << who << "'s " << request.value("do", "?") << " failed: " << answer.dump();
  return answer;
}

}  // namespace pairing_e2e
