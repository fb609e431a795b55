// ravend, the stand-in: the daemon's command line, its data-folder files, and
// the JSON-RPC server until "stop" or a signal.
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
      "  -rpcport=<port>  -rpcuser=<user>  -rpcpassword=<pw>  -version\n");
}

// Leaves the launcher at once; the child runs on in its own session.
bool daemonize() {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid > 0) std::_Exit(0);
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  return true;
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

  if (settings.daemon && !daemonize()) {
    std::fprintf(stderr, "Error: fork failed\n");
    return 1;
  }

  auto lock = datadir::Lock::take(dir);
  if (!lock) {
    const auto line = datadir::lock_conflict_line(dir);
    datadir::log(dir, line);
    std::fprintf(stderr, "Error: %s\n", line.c_str());
    return 1;
  }

  datadir::log(dir, "Ravencoin version " + std::string(node::kVersionText) + " (stand-in)");
  datadir::log(dir, "Using data directory " + dir.string());
  if (settings.reindex)
    datadir::log(dir, "Reindexing requested; the stand-in's chain is rebuilt from its state file");
  datadir::ensure_wallet_marker(dir);

  node::Node node(settings);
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
  });
  if (failed) {
    node.log("Error: " + *failed);
    std::fprintf(stderr, "Error: %s\n", failed->c_str());
    datadir::remove_pid(dir);
    return 1;
  }

  node.save();
  if (cookie_written) datadir::remove_cookie(dir);
  datadir::remove_pid(dir);
  node.log("Shutdown: done");
  return 0;
}
