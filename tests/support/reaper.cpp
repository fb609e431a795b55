// Runs one test command and ends everything it started, however it ends.
//
//   test-reaper <program> [arguments...]
//
// Tests start daemons (the stand-in node with -daemon, IPFS, Xvfb, the
// program itself) that leave their parent's process tree when they detach.
// This process marks itself as their subreaper, so a detached descendant
// becomes its child instead of init's, and once the test command has ended
// (or CTest stops it with SIGINT, SIGTERM or SIGHUP) it ends each descendant
// still running: SIGTERM first, SIGKILL to what is left after a grace period.
// A test CTest kills for its time limit is handled by CTest itself, which ends
// the test's whole tree of children; the detached ones are in that tree too,
// as children of this process. CTest itself stopped with SIGTERM or SIGKILL
// ends at once without a word to its tests: this process then takes its
// parent's death as SIGTERM, so a stopped run leaves no test behind either.
//
// Every test gets a temporary folder of its own (TMPDIR points there), removed
// with whatever is left in it once every process below has ended: a child a
// crash test kills, or a stopped run, cannot leave its files in /tmp. What
// tests must share across processes (the port notes) stays in the machine's
// temporary folder, named in SABLEWICK_TEST_SHARED_TMPDIR.
//
// Every port setting of the program that the test's environment leaves unset
// gets a free port of the test's own (kPortSettings): a test that names no
// port then never asks the machine's default ones, where another copy of the
// program, an IPFS daemon or any other service may be listening.
//
// Exit status: the test command's own, or 128 + the signal that ended it.
// Every descendant it had to end is named on standard error.
//
// With SABLEWICK_TEST_CPU_LOG set, one line per run is appended to that file:
// the processor seconds (user, system) of the command and of every descendant,
// detached ones included, the wall seconds, and the command line.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// The settings through which the program and the tests' doubles reach the
// IPFS API and gateway, the local Electrum server and the practice node. The
// phone server's port is not among them: a test that starts the server gives
// it a port of its own, and many tests read the default in the links it makes.
constexpr const char* kPortSettings[] = {
    "SABLEWICK_IPFS_API_PORT",
    "SABLEWICK_IPFS_GATEWAY_PORT",
    "SABLEWICK_ELECTRUM_PORT",
    "SABLEWICK_REHEARSE_RPC_PORT",
};

// Parent of each live process, read from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The command name may hold spaces and brackets: the fields follow the last ')'.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (state == 'Z' || state == 'X') continue;
    out[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
  }
  ::closedir(proc);
  return out;
}

// Every live process below this one.
std::vector<pid_t> descendants() {
  const auto tree = parents();
  std::set<pid_t> below{::getpid()};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : tree)
      if (below.contains(ppid) && below.insert(pid).second) grew = true;
  }
  below.erase(::getpid());
  return {below.begin(), below.end()};
}

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > 200) text.resize(200);
  return text;
}

// Reaps every child that has ended; true when `main_child` was among them.
bool reap(pid_t main_child, int& main_status) {
  bool main_ended = false;
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    if (pid == main_child) {
      main_status = status;
      main_ended = true;
    }
  }
  return main_ended;
}

// Waits up to `limit` for a signal in `set`; false when none came.
bool wait_signal(const sigset_t& set, std::chrono::milliseconds limit, int& signal) {
  timespec ts{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000L};
  const int got = ::sigtimedwait(&set, nullptr, &ts);
  if (got < 0) return false;
  signal = got;
  return true;
}

// Ends what is still running below: SIGTERM, then SIGKILL after the grace
// period, reaping as they go.
void end_descendants(pid_t main_child, int& main_status, const sigset_t& set) {
  auto left = descendants();
  if (left.empty()) return;
  for (pid_t pid : left) {
    std::fprintf(stderr, "test-reaper: ending %d left running: %s\n", pid, name_of(pid).c_str());
    ::kill(pid, SIGTERM);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    reap(main_child, main_status);
    if (descendants().empty()) return;
    int signal = 0;
    wait_signal(set, std::chrono::milliseconds(50), signal);
  }
  for (pid_t pid : descendants()) ::kill(pid, SIGKILL);
  const auto hard = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < hard && !descendants().empty()) {
    reap(main_child, main_status);
    int signal = 0;
    wait_signal(set, std::chrono::milliseconds(20), signal);
  }
  reap(main_child, main_status);
}

// Removes a folder and everything in it, whatever permissions a test left on
// the folders inside. Symbolic links are removed, never followed.
void remove_tree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    std::vector<fs::path> inside;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) inside.push_back(it->path());
    for (const auto& entry : inside) remove_tree(entry);
  }
  fs::remove(path, ec);
}

void log_cpu(int argc, char** argv, Clock::time_point start) {
  const char* path = std::getenv("SABLEWICK_TEST_CPU_LOG");
  if (path == nullptr || *path == '\0') return;
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::string line;
  char head[96];
  std::snprintf(head, sizeof head, "%.2f %.2f %.2f", seconds(usage.ru_utime), seconds(usage.ru_stime), wall);
  line = head;
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += argv[i];
  }
  line += '\n';
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND: lines of tests run side by side never interleave.
  [[maybe_unused]] const ssize_t wrote = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: test-reaper <program> [arguments...]\n");
    return 2;
  }
  const auto start = Clock::now();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("test-reaper: PR_SET_CHILD_SUBREAPER");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &set, &old);
  // Blocked above, so the parent's death waits in the queue like any stop.
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    std::perror("test-reaper: PR_SET_PDEATHSIG");
    return 2;
  }
  // The parent may have died before the request: then no signal comes.
  if (::getppid() != parent) ::kill(::getpid(), SIGTERM);

  // The test's own temporary folder, in the one this process was given.
  const char* outer = std::getenv("TMPDIR");
  const std::string shared = outer != nullptr && *outer != '\0' ? outer : "/tmp";
  std::string private_tmp = shared + "/sablewick-run-XXXXXX";
  if (::mkdtemp(private_tmp.data()) == nullptr) {
    std::perror("test-reaper: mkdtemp");
    return 2;
  }
  // A reaper run inside another test's keeps the outermost shared folder.
  ::setenv("SABLEWICK_TEST_SHARED_TMPDIR", shared.c_str(), 0);
  ::setenv("TMPDIR", private_tmp.c_str(), 1);

  // Picked after the shared folder is named: its port notes keep each port
  // from the other tests for a while.
  for (const char* setting : kPortSettings) {
    if (std::getenv(setting) != nullptr) continue;
    std::uint16_t port = 0;
    try {
      ::close(testing_support::bind_loopback(&port, false));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "test-reaper: no port for %s: %s\n", setting, e.what());
      return 2;
    }
    ::setenv(setting, std::to_string(port).c_str(), 1);
  }

  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("test-reaper: fork");
    return 2;
  }
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "test-reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }

  // With CTest gone, so is the reader of this process's output: what it says
  // about the processes it ends must not end it before it has ended them.
  // (Set after the fork: the test command keeps the usual SIGPIPE.)
  std::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  int stopped_by = 0;
  bool ended = false;
  while (!ended) {
    int signal = 0;
    if (!wait_signal(set, std::chrono::milliseconds(1000), signal)) {
      ended = reap(child, status);
      continue;
    }
    if (signal == SIGCHLD) {
      ended = reap(child, status);
      continue;
    }
    // Stopped from outside: pass it on to the test, give it a moment to end
    // by itself, then end the rest.
    stopped_by = signal;
    ::kill(child, signal == SIGQUIT ? SIGQUIT : SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!ended && Clock::now() < deadline) {
      int next = 0;
      wait_signal(set, std::chrono::milliseconds(50), next);
      ended = reap(child, status);
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      while (!ended) {
        int next = 0;
        wait_signal(set, std::chrono::milliseconds(50), next);
        ended = reap(child, status);
      }
    }
  }
  end_descendants(child, status, set);
  remove_tree(private_tmp);
  log_cpu(argc, argv, start);

  if (stopped_by != 0) return 128 + stopped_by;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    // End the same way, so CTest reports the test's own signal.
    const int sig = WTERMSIG(status);
    std::signal(sig, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file of this process for the test's crash
    ::raise(sig);
    return 128 + sig;
  }
  return 1;
}
