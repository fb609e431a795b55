/*
 * Gives tests private folders, environment changes and child processes that do not outlast them.
 * TempDir and EnvGuard undo their work in their destructors, so a test that returns early or
 * throws still cleans up. Programs start either through spawn_tied, which the private bus is built
 * on, or through proc::start for child runs. Both kinds of child run end in finish_child, which
 * waits and reads the result file, or hands the pid on unwaited.
 */
#include "support/testing.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/proc.h"

namespace testing_support {

std::filesystem::path source_dir() {
  return SABLEWICK_SOURCE_DIR;
}
std::filesystem::path binary_dir() {
  return SABLEWICK_BINARY_DIR;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X in this buffer with the name it made, so path_ is taken from it
  // after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "sablewick-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed clean-up from throwing out of the destructor.
  std::error_code ec;
  // Tests may leave folders without write permission behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate getenv's pointer. An empty old_ means
  // the variable was not set, so the destructor unsets it instead of leaving an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // trunc empties an existing file but keeps its inode, which edit_in_place relies on.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void edit_in_place(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  // Both refusals come before the first write, so they leave the file as it was.
  if (from.size() != to.size()) throw std::runtime_error("an edit in place keeps the length");
  std::string text = read_file(file);
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no \"" + from + "\" in " + file.string());
  text.replace(at, from.size(), to);
  // Waits for the event, not for a time: a probe written after the clock's
  // next tick carries a later time than the file.
  const auto before = std::filesystem::last_write_time(file);
  // The probe sits in the file's own folder so that both times come from the same file system. If
  // the file was written at tick 100, probes stamped 100 are rewritten until one gets 101; the
  // edit then gets 101 or later.
  const auto probe = file.parent_path() / ".clock-probe";
  do {
    write_file(probe, "x");
  } while (std::filesystem::last_write_time(probe) <= before);
  std::filesystem::remove(probe);
  write_file(file, text);
}

// The kernel ties the death signal to the thread that forked, so that thread must outlive the
// child's use. A program that cannot be executed does not throw here: the child ends with status
// 127.
pid_t spawn_tied(std::vector<std::string> argv, const std::filesystem::path& output) {
  // The pointers lead into argv's own strings, and execv needs the closing null. Building the list
  // before the fork spares the child an allocation, which could hang on a lock another thread
  // held.
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the signal was asked for.
    if (::getppid() != parent) ::_exit(127);
    if (!output.empty()) {
      // This descriptor closes at exec, but the copies dup2 makes do not inherit that flag and
      // stay open.
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

PrivateBus start_private_bus(const std::filesystem::path& dir) {
  PrivateBus bus;
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
    bus.error = "dbus-daemon is not installed (scripts/setup installs it)";
    return bus;
  }
  std::filesystem::create_directories(dir);
  const std::filesystem::path socket = dir / "bus";
  const std::filesystem::path conf = dir / "bus.conf";
  write_file(conf,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" +
                 socket.string() +
                 "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow "
                 "receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // The path needs room for a closing zero, which the zeroed struct supplies. With Linux's 108
  // bytes, 107 characters pass and 108 are refused, before there is a daemon to stop.
  if (socket.string().size() >= sizeof(where.sun_path)) {
    bus.error = "the private bus's folder name is too long: " + socket.string();
    return bus;
  }
  std::memcpy(where.sun_path, socket.c_str(), socket.string().size());
  // --nofork keeps the daemon in the process spawn_tied started, so bus.pid can be waited for and
  // the death signal reaches it.
  bus.pid = spawn_tied({"/usr/bin/dbus-daemon", "--config-file=" + conf.string(), "--nofork"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool taken = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    if (fd >= 0) ::close(fd);
    if (taken) break;
    int status = 0;
    // This wait reaps the daemon, so pid goes back to -1: the number may be reused and the caller
    // must not signal it.
    if (::waitpid(bus.pid, &status, WNOHANG) == bus.pid) {
      bus.pid = -1;
      bus.error = "the private session bus ended at its start";
      return bus;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The daemon still runs here, so pid stays set beside the error and the caller has to stop
      // it.
      bus.error = "the private session bus did not start";
      return bus;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bus.address = "unix:path=" + socket.string();
  return bus;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  // Drops the file type: a regular file's 0100644 becomes 0644.
  return st.st_mode & 07777;
}

std::vector<std::string> keys_in_order(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it)
    out.push_back(it.key());
  return out;
}

namespace {

// The end of a child run: the child as started, waited for unless `started`
// takes its pid, and what it wrote to `result_file` when it lived to write it.
ChildRun finish_child(const std::expected<pid_t, std::error_code>& child, const std::filesystem::path& result_file,
                      pid_t* started) {
  ChildRun out;
  if (!child) {
    out.said = "the child did not start: " + child.error().message();
    out.status = -1;
    return out;
  }
  // With the pid handed over, status stays 0 and says nothing about how the child ends.
  if (started != nullptr) {
    *started = *child;
    return out;
  }
  ::waitpid(*child, &out.status, 0);
  std::error_code ec;
  // A child killed midway may leave no file; then said and log stay empty and status alone tells
  // its end. An older file is not cleared first, so each run needs a fresh result path.
  if (std::filesystem::exists(result_file, ec)) {
    // Parsing without exceptions turns a half-written file into a discarded value, which is no
    // object and counts as no result.
    const Json result = Json::parse(read_file(result_file), nullptr, false);
    if (result.is_object()) {
      out.said = result.value("said", std::string());
      if (result.contains("log") && result["log"].is_array()) out.log = result["log"].get<std::vector<std::string>>();
    }
  }
  return out;
}

}  // namespace

ChildRun run_this_test_again(const std::string& request_variable, const std::filesystem::path& request_file,
                             const std::filesystem::path& result_file, pid_t* started) {
  // Null outside a running test. The child enters the same test body, which must check
  // request_variable first, or it would start yet another copy of itself.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::expected<pid_t, std::error_code> child;
  {
    // Set just around the start, so the rest of the test does not see the variable.
    EnvGuard asked(request_variable, request_file.string());
    child = proc::start({std::filesystem::read_symlink("/proc/self/exe").string(), filter}, {-1, 1, 2});
  }
  return finish_child(child, result_file, started);
}

std::filesystem::path child_program(const std::string& folder, const std::string& name) {
  return binary_dir() / "tests" / folder / name;
}

ChildRun run_child_program(const std::filesystem::path& program, const std::filesystem::path& request_file,
                           const std::filesystem::path& result_file, pid_t* started) {
  return finish_child(proc::start({program.string(), request_file.string()}, {-1, 1, 2}), result_file, started);
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // A zero state would stay zero through the shifts; the + 1 keeps seed 0 off it. Seed 0 starts at
  // 1, turns into 8193 and then 270369 (0x42021), so its first byte is 0x21.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

}  // namespace testing_support
