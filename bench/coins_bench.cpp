// The phone wallet's "/api/chain/coins" for an address with 200 unspent
// outputs, through the phone router against the stand-in node, beside the
// same node calls made bare (getblockchaininfo, getaddressbalance,
// getaddressutxos, gettxout and getrawtransaction for each output, and the
// closing getblockchaininfo) with nothing checked or built. Rounds of the two
// are interleaved so a busy moment of the machine meets both; it prints the
// median of each and the ratio bare / route.
//
// Run by hand on two quiet cores, e.g.:
//   taskset -c 10,11 build/bench/bench/coins_bench [rounds, default 21]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/companion.h"
#include "node/vezav.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shell/rt.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kOutputs = 200;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Json addresses_of(const std::string& address) {
  Json object = Json::object();
  object["addresses"] = Json::array({address});
  return object;
}

// The route's node calls without the route.
rt::Task<std::size_t> bare(std::string address) {
  std::size_t bytes = 0;
  (void)co_await vezav::call_rpc_detailed("getblockchaininfo", Json::array());
  (void)co_await vezav::call_rpc_detailed("getaddressbalance", vezav::array_of(addresses_of(address), true));
  auto unspent = co_await vezav::call_rpc_detailed("getaddressutxos", vezav::array_of(addresses_of(address)));
  for (const Json& entry : *unspent) {
    (void)co_await vezav::call_rpc_detailed("gettxout", vezav::array_of(entry["txid"], entry["outputIndex"], true));
    auto raw = co_await vezav::call_rpc_detailed("getrawtransaction", vezav::array_of(entry["txid"], false));
    bytes += raw->get_ref<const std::string&>().size();
  }
  (void)co_await vezav::call_rpc_detailed("getblockchaininfo", Json::array());
  co_return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  testing_support::TempDir tmp;
  const auto app = tmp / "app";
  testing_support::EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node(standin::Node::Options{.addressindex = true, .assetindex = true});
  node.point_program_here(app);

  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string address = node.rpc("getnewaddress", {"phone"});
  for (int i = 0; i < kOutputs; ++i)
    node.rpc("standin_pay", {{{"address", address}, {"amount", 1 + i}, {"confirmations", 1}}});
  node.rpc("standin_mine", {{{"blocks", 1}}});

  server::ServerState state;
  const auto router = server::build_phone_router(state);
  server::Request request;
  request.method = "GET";
  request.target = "/api/chain/coins?address=" + address;
  request.headers = {{"Host", "192.168.0.5:8790"}, {"Origin", "http://192.168.0.5:8790"}};
  request.peer = server::Peer{"192.168.0.20", 50000};

  const auto route_once = [&] {
    const auto start = Clock::now();
    const auto answer = rt::block(router->run(request));
    const auto took = Clock::now() - start;
    if (answer.status != 200 || Json::parse(answer.body)["coins"].size() != kOutputs) {
      std::fprintf(stderr, "the route answered %u: %.200s\n", answer.status, answer.body.c_str());
      std::exit(1);
    }
    return millis(took);
  };
  const auto bare_once = [&] {
    const auto start = Clock::now();
    (void)rt::block(bare(address));
    return millis(Clock::now() - start);
  };

  // One of each to warm the connections and the node.
  route_once();
  bare_once();
  std::vector<double> route_ms;
  std::vector<double> bare_ms;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      route_ms.push_back(route_once());
      bare_ms.push_back(bare_once());
    } else {
      bare_ms.push_back(bare_once());
      route_ms.push_back(route_once());
    }
  }
  const double r = median(route_ms);
  const double b = median(bare_ms);
  std::printf("coins of an address with %d outputs, %d interleaved rounds\n", kOutputs, rounds);
  std::printf("  route  median %.2f ms\n", r);
  std::printf("  bare   median %.2f ms\n", b);
  std::printf("  ratio bare/route %.3f\n", b / r);
  return 0;
}
