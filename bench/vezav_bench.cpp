// The node gateway against a bare Beast client, side by side on one stand-in
// node: what the gateway's checks, credentials, permits and answer judging cost.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "node/vezav.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

std::unique_ptr<standin::Node> g_node;
std::unique_ptr<testing_support::TempDir> g_tmp;

// CPU time used so far, in microseconds: by this process (all its threads)
// and by the stand-in node.
struct CpuUse {
  double self_us = 0;
  double node_us = 0;
};

CpuUse cpu_use() {
  CpuUse out;
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  out.self_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  // Fields 14 and 15 of /proc/<pid>/stat, after the parenthesised name.
  std::ifstream in("/proc/" + std::to_string(g_node->pid()) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i >= 14) ticks += std::stod(field);
    out.node_us = ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return out;
}

// The CPU a call cost the caller's process and the node, for one calling
// thread (with several, the process figures would overlap).
void count_cpu(benchmark::State& state, const CpuUse& start, double calls) {
  if (state.threads() != 1 || calls <= 0) return;
  const CpuUse end = cpu_use();
  state.counters["cpu_us_per_call"] = (end.self_us - start.self_us) / calls;
  state.counters["node_cpu_us_per_call"] = (end.node_us - start.node_us) / calls;
}

void BM_bare_beast_client(benchmark::State& state) {
  standin::Client client(g_node->port(), g_node->credentials());
  const std::string body = standin::request_body("getblockchaininfo", Json::array(), "kestrel-desk");
  const CpuUse start = cpu_use();
  for (auto _ : state) {
    auto answer = client.post(body);
    if (answer.status != 200) state.SkipWithError("bare request failed");
    benchmark::DoNotOptimize(answer);
  }
  count_cpu(state, start, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_gateway_call_rpc(benchmark::State& state) {
  const CpuUse start = cpu_use();
  for (auto _ : state) {
    auto r = vezav::call_rpc_blocking("getblockchaininfo", Json::array());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  count_cpu(state, start, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

// One task of the program calling in a loop; answers how many calls failed.
rt::Task<int> caller(int calls) {
  int failed = 0;
  for (int i = 0; i < calls; ++i)
    failed += !(co_await vezav::call_rpc("getblockchaininfo", Json::array()));
  co_return failed;
}

// `tasks` runtime tasks calling at once, `calls_each` calls each; answers how
// many calls failed.
int run_callers(int tasks, int calls_each) {
  std::vector<rt::Task<int>> jobs;
  for (int i = 0; i < tasks; ++i)
    jobs.push_back(caller(calls_each));
  int failed = 0;
  for (int f : rt::block(rt::when_all(std::move(jobs))))
    failed += f;
  return failed;
}

// Four tasks on the runtime, each calling in a loop: how the program's own
// callers use the gateway. One iteration is 100 calls.
void BM_gateway_four_tasks(benchmark::State& state) {
  const CpuUse start = cpu_use();
  for (auto _ : state)
    if (run_callers(4, 25)) state.SkipWithError("gateway calls failed");
  count_cpu(state, start, static_cast<double>(state.iterations()) * 100);
  state.SetItemsProcessed(state.iterations() * 100);
}

// One task on the runtime calling in a loop: a single program caller, without
// the hops of a blocking wait from outside the runtime. One iteration is 100 calls.
void BM_gateway_one_task(benchmark::State& state) {
  const CpuUse start = cpu_use();
  for (auto _ : state)
    if (run_callers(1, 100)) state.SkipWithError("gateway calls failed");
  count_cpu(state, start, static_cast<double>(state.iterations()) * 100);
  state.SetItemsProcessed(state.iterations() * 100);
}

// The bare client and the gateway in turns, four callers in flight each, so a
// busy moment of the machine falls on both alike. Reports the median of the
// turns' throughputs and of their ratios.
double bare_turn(int calls_each) {
  std::latch ready(4);
  std::latch go(1);
  std::vector<std::thread> callers;
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      // Connected before the clock starts, as the gateway's pool is.
      standin::Client client(g_node->port(), g_node->credentials());
      const std::string body = standin::request_body("getblockchaininfo", Json::array(), "kestrel-desk");
      failed += client.post(body).status != 200;
      ready.count_down();
      go.wait();
      for (int i = 0; i < calls_each; ++i)
        failed += client.post(body).status != 200;
    });
  }
  ready.wait();
  const auto start = std::chrono::steady_clock::now();
  go.count_down();
  for (auto& c : callers)
    c.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return failed ? 0 : 4 * calls_each / took.count();
}

double gateway_turn(int calls_each) {
  const auto start = std::chrono::steady_clock::now();
  const int failed = run_callers(4, calls_each);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return failed ? 0 : 4 * calls_each / took.count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_side_by_side(benchmark::State& state) {
  constexpr int kTurns = 15;
  constexpr int kCallsEach = 400;
  for (auto _ : state) {
    bare_turn(100);  // warm both up: connections, pool, runtime threads
    gateway_turn(100);
    std::vector<double> bare, gateway, ratio;
    for (int turn = 0; turn < kTurns; ++turn) {
      const double b = bare_turn(kCallsEach);
      const double g = gateway_turn(kCallsEach);
      if (b == 0 || g == 0) {
        state.SkipWithError("calls failed");
        return;
      }
      bare.push_back(b);
      gateway.push_back(g);
      ratio.push_back(g / b);
    }
    state.counters["bare_per_s"] = median(bare);
    state.counters["gateway_per_s"] = median(gateway);
    state.counters["ratio"] = median(ratio);
  }
}

// One blocking caller, the bare client and the gateway in turns on the same
// thread, so a busy moment of the machine falls on both alike: the medians of
// the turns' ratios of throughput and of this process's CPU per call.
void BM_one_caller_side_by_side(benchmark::State& state) {
  constexpr int kTurns = 15;
  constexpr int kCalls = 1000;
  standin::Client client(g_node->port(), g_node->credentials());
  const std::string body = standin::request_body("getblockchaininfo", Json::array(), "kestrel-desk");
  // Warm both up: the connections, the gateway's login and pool.
  for (int i = 0; i < 100; ++i) {
    (void)client.post(body);
    (void)vezav::call_rpc_blocking("getblockchaininfo", Json::array());
  }
  struct Turn {
    double per_s = 0;
    double cpu_us = 0;
  };
  const auto timed = [](auto&& call) {
    const CpuUse cpu0 = cpu_use();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < kCalls; ++i)
      ok = call() && ok;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    const CpuUse cpu1 = cpu_use();
    return ok ? Turn{kCalls / took.count(), (cpu1.self_us - cpu0.self_us) / kCalls} : Turn{};
  };
  for (auto _ : state) {
    std::vector<double> rate, cpu, bare_cpu, gateway_cpu;
    for (int turn = 0; turn < kTurns; ++turn) {
      const Turn b = timed([&] { return client.post(body).status == 200; });
      const Turn g = timed([] { return vezav::call_rpc_blocking("getblockchaininfo", Json::array()).has_value(); });
      if (b.per_s == 0 || g.per_s == 0) {
        state.SkipWithError("calls failed");
        return;
      }
      rate.push_back(g.per_s / b.per_s);
      cpu.push_back(g.cpu_us / b.cpu_us);
      bare_cpu.push_back(b.cpu_us);
      gateway_cpu.push_back(g.cpu_us);
    }
    state.counters["rate_ratio"] = median(rate);
    state.counters["cpu_ratio"] = median(cpu);
    state.counters["bare_cpu_us"] = median(bare_cpu);
    state.counters["gateway_cpu_us"] = median(gateway_cpu);
  }
}

// One caller, then four callers in flight (the gateway's own limit).
BENCHMARK(BM_bare_beast_client)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_gateway_call_rpc)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_gateway_one_task)->UseRealTime();
BENCHMARK(BM_gateway_four_tasks)->UseRealTime();
BENCHMARK(BM_side_by_side)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_one_caller_side_by_side)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_tmp = std::make_unique<testing_support::TempDir>();
  const auto app = g_tmp->path() / "app";
  ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
  g_node = std::make_unique<standin::Node>();
  g_node->point_program_here(app);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_node.reset();
  g_tmp.reset();
  return 0;
}
