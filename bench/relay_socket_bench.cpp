// The relay under load through the phone server on loopback, its WebSocket
// transport included, with a Node client (relay_socket_bench.mjs) whose
// events are all signed before any clock starts:
//   - EVENT to OK per second, 16 connections sending 200 events each at once;
//   - fan-out delay from one publisher to 63 subscribers (the 64th place),
//     200 events one after another, p50 and p99 over every delivery;
//   - REQ to EOSE time with the store full (5 000 events), by filter;
//   - this process's resident memory after each phase.
// The relay here is one of its own over a temporary events file, so the app
// folder is never touched. Run relay_bench beside it for the event check's
// cost against the bare signature check.
//
//   relay_socket_bench
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "common/proc.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "server/relay_session.h"
#include "server/relay_socket.h"
#include "server/server_state.h"
#include "shell/rt.h"

int main() {
  namespace fs = std::filesystem;
  std::random_device rd;
  const fs::path folder = fs::temp_directory_path() / ("sw-relay-bench-" + std::to_string(rd()));
  fs::create_directories(folder);

  relay::Store store([folder] { return folder / "relay-events.json"; });
  relay::Ephemeral queue;
  relay::Live live;
  relay::PeerCounts peers;
  std::atomic<int> open{0};
  relay::set_socket_setup({{&store, &queue, &live, &peers, &open}, {}, std::chrono::seconds(1)});

  boost::asio::ip::tcp::acceptor listener(rt::io());
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), 0);
  listener.open(at.protocol());
  listener.bind(at);
  listener.listen();
  const auto port = listener.local_endpoint().port();
  server::ServerState state;
  auto serving = server::serve_phone(std::move(listener), server::build_phone_router(state));
  rt::spawn(std::move(serving));

  proc::Options options;
  options.input = Json{{"port", port}, {"pid", ::getpid()}}.dump();
  options.timeout = std::chrono::minutes(20);
  const auto done = proc::run({"node", std::string(SABLEWICK_SOURCE_DIR) + "/bench/relay_socket_bench.mjs"}, options);
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!done || done->exit_code != 0 || done->timed_out) {
    std::fprintf(stderr, "relay_socket_bench: the client failed\n%s\n", done ? done->err.c_str() : "not started");
    return 1;
  }
  std::fputs(done->out.c_str(), stdout);
  return 0;
}
