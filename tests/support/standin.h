// The stand-in node for tests: a real `ravend` process (tools/ravend-standin) in
// a fresh temporary folder on a free loopback port, stopped and removed again at
// the end of the test, also when the test fails.
//
// Besides the node's own methods it answers the "standin_*" controls (faults,
// held requests, the request record, chain and wallet settings), all reached
// through Node::rpc.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/core.h"
#include "common/json.h"

namespace standin {

// The stand-in program in the build tree.
std::filesystem::path program();

// A loopback port that was free a moment ago.
std::uint16_t free_port();

// Whether another process holds the node's lock on "<datadir>/.lock": a POSIX
// record lock, as the node takes it. Asked with F_GETLK, so the test never
// takes the lock itself.
bool folder_locked(const std::filesystem::path& datadir);

// One HTTP exchange as a raw client sees it, for tests of the answers' shape.
struct HttpAnswer {
  int status = 0;  // 0 when no status line arrived
  std::string content_type;
  std::string body;        // what arrived of it
  bool complete = false;   // a whole response arrived
  bool timed_out = false;  // nothing (or not all) arrived within the time limit
  std::string error;       // the transport's description when not complete
};

// A keep-alive connection to 127.0.0.1:port sending JSON-RPC bodies with Basic
// authentication ("user:password"; none when empty). Connects on first use and
// again after the node closed it.
class Client {
 public:
  Client(std::uint16_t port, std::string credentials);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  HttpAnswer post(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the last exchange left the connection open for the next one.
  bool connected() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A JSON-RPC 1.0 request body as the program writes it.
std::string request_body(const std::string& method, const Json& params, const Json& id = "standin-test");

class Node {
 public:
  struct Options {
    bool regtest = false;
    bool cookie = true;  // else rpcuser=shop and a random rpcpassword in vezav.conf
    bool addressindex = false;
    bool assetindex = false;
    std::string conf_extra = {};  // more vezav.conf lines
  };

  // Fresh temporary data folder, a free port written as rpcport in vezav.conf,
  // `ravend -datadir=… -server=1` started and answering (at most 10 s).
  // (Two constructors: a nested struct's member defaults cannot serve as a default argument.)
  explicit Node(Options options);
  Node();
  // Stops the node (RPC stop, SIGKILL after a deadline), waits for it, removes the folder.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::filesystem::path& datadir() const { return datadir_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // "user:password" the node accepts: read when it started (the cookie changes at
  // each start), so a test may overwrite the cookie file and still reach the node.
  std::string credentials() const;

  // A blocking call; the result, or std::runtime_error naming the node's error code
  // and message, or the transport failure.
  Json rpc(const std::string& method, Json params = Json::array());

  // Clean stop and start again on the same folder and port.
  void restart();
  // The same, with more switches on this start's command line only
  // (e.g. "-conf=<named pipe>", "-mnemonic=…").
  void restart(std::vector<std::string> switches);

  // The lines the fixture keeps in "vezav.conf" (port, credentials, chain).
  std::string conf_text() const;

  // Waits for the node to end by itself (after "stop" or a signal the test sent):
  // its exit code, or minus the signal that ended it; nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // Makes the program's paths::vezav_dir() find this node: writes
  // app_dir/"vezav-datadir.txt" (tests set ZULTO_VEZAV_HOME=app_dir).
  void point_program_here(const std::filesystem::path& app_dir) const;

 private:
  void write_conf() const;
  std::string read_credentials() const;
  void start(const std::vector<std::string>& switches = {});
  void stop() noexcept;

  Options options_;
  std::filesystem::path datadir_;
  std::uint16_t port_ = 0;
  std::string conf_credentials_;
  std::string credentials_;
  pid_t pid_ = -1;
};

}  // namespace standin
