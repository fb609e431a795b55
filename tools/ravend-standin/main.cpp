// ravend, the stand-in: the daemon's command line, its data-folder files, and
// the JSON-RPC server until "stop" or a signal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "codec.h"
#include "common/hex.h"
#include "control.h"
#include "datadir.h"
#include "node.h"
#include "server.h"
#include "settings.h"

namespace {

void print_version() {
  std::printf("Ravencoin Core Daemon version %s\n", std::string(node::kVersionText).c_str());
  std::printf("Stand-in node for tests and practice; it keeps its chain in one local file.\n");
}

void print_help() {
  print_version();
  std::printf(
      "\nUsage:\n  ravend [options]    Start the stand-in daemon\n\nOptions:\n"
      "  -datadir=<dir>  -conf=<file>  -server=1  -daemon  -regtest  -testnet\n"
      "  -rpcport=<port>  -rpcuser=<user>  -rpcpassword=<pw>  -reindex  -reindex-chainstate  -version\n");
}

// "-daemon": the node goes on in a child of its own session, and the launcher
// waits until that child is ready (its port listens) before it exits 0, so
// whoever ran the launcher can talk to the node at once. When the child gives
// up first, its complaint has already gone to the launcher's standard error and
// the launcher exits 1. Answers, in the child, the descriptor that announces
// readiness; -1 when the fork failed.
int daemonize() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return -1;
  }
  if (pid > 0) {
    ::close(ready[1]);
    char byte = 0;
    ssize_t n = 0;
    do {
      n = ::read(ready[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    std::_Exit(n == 1 ? 0 : 1);
  }
  ::close(ready[0]);
  ::setsid();
  return ready[1];
}

// Leaves the launcher: the daemon's output goes nowhere from now on (so nobody
// waiting for the launcher's output waits for the daemon), then the launcher
// is told to exit 0.
void announce_ready(int& fd) {
  if (fd < 0) return;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  const char byte = 1;
  const ssize_t written = ::write(fd, &byte, 1);
  (void)written;  // a launcher that is gone has nobody left to tell
  ::close(fd);
  fd = -1;
}

// The arguments for the log, with the values of secrets left out.
std::string logged_arguments(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    bool secret = false;
    for (const char* key : {"rpcpassword=", "rpcauth=", "mnemonic=", "mnemonicpassphrase="}) {
      secret = secret || a.starts_with(std::string("-") + key) || a.starts_with(std::string("--") + key);
    }
    out += (out.empty() ? "" : " ") + (secret ? a.substr(0, a.find('=') + 1) + "****" : a);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "-version" || a == "--version") {
      print_version();
      return 0;
    }
    if (a == "-?" || a == "-h" || a == "-help" || a == "--help") {
      print_help();
      return 0;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);

  settings::Settings settings;
  if (const auto error = settings::resolve(args, settings)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  const auto dir = settings.datadir;

  const auto refuse_folder = [&dir] {
    const auto line = datadir::lock_conflict_line(dir);
    datadir::log(dir, line);
    std::fprintf(stderr, "Error: %s\n", line.c_str());
    return 1;
  };
  // The launcher tries the lock first, so a second node on the folder is refused
  // by its launcher, with the line in the log too. A record lock stays with the
  // process that took it, so a daemon lets it go and takes it again once
  // detached, as the node does.
  auto lock = datadir::Lock::take(dir);
  if (!lock) return refuse_folder();

  int ready_fd = -1;
  if (settings.daemon) {
    lock.reset();
    ready_fd = daemonize();
    if (ready_fd < 0) {
      std::fprintf(stderr, "Error: fork failed\n");
      return 1;
    }
    auto taken = datadir::Lock::take(dir);
    if (!taken) return refuse_folder();  // the launcher sees the child go and exits 1
    lock.emplace(std::move(*taken));
  }

  datadir::log(dir, "Ravencoin version " + std::string(node::kVersionText) + " (stand-in)");
  datadir::log(dir, "Using data directory " + dir.string());
  datadir::log(dir, "Command line: " + logged_arguments(args));
  if (datadir::corrupt(dir)) {
    // As the real node: the damage is met at every start until a rebuild repairs it.
    if (!settings.reindex) {
      datadir::log(dir, "Error: Corrupted block database detected.");
      datadir::log(dir, "Please restart with -reindex or -reindex-chainstate to recover.");
      std::fprintf(stderr, "Error: Corrupted block database detected.\n");
      return 1;
    }
    datadir::clear_corrupt(dir);
  }
  datadir::ensure_wallet_marker(dir);

  node::Node node(settings);
  if (const auto& error = node.start_error()) {
    std::fprintf(stderr, "Error: %s\n", error->c_str());
    return 1;
  }
  control::Control control;

  server::Credentials credentials{settings.rpc_user, settings.rpc_password};
  const bool cookie = settings.rpc_password.empty();
  if (cookie) credentials = {"__cookie__", hex::encode(codec::random_bytes(32))};

  datadir::write_pid(dir);
  std::optional<std::uint16_t> port;
  if (settings.server) port = settings.rpc_port;
  bool cookie_written = false;
  const auto failed = server::serve(node, control, credentials, port, [&] {
    if (cookie && port) {
      cookie_written = datadir::write_cookie(dir, credentials.user + ":" + credentials.password);
      if (!cookie_written) node.log("Unable to write the RPC cookie in " + dir.string());
    }
    if (port) node.log("HTTP RPC listening on 127.0.0.1:" + std::to_string(*port));
    node.log("Done loading");
    announce_ready(ready_fd);
  });
  if (failed) {
    node.log("Error: " + *failed);
    std::fprintf(stderr, "Error: %s\n", failed->c_str());
    datadir::remove_pid(dir);
    return 1;
  }

  node.compact();
  if (cookie_written) datadir::remove_cookie(dir);
  datadir::remove_pid(dir);
  node.log("Shutdown: done");
  return 0;
}
