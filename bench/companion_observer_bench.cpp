// What watching for deposits costs a node call: a 1,000-row
// "listtransactions" through the node gateway with the receipt memory full
// (2,048 keys, every row already seen), beside the same call with nobody
// watching, in alternating rounds on one stand-in node. The observer's own
// pass over the answer is measured on its own as well.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "shell/zibo_companion.h"
#include "assistant/zibo_notices.h"
#include "node/vezav.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

constexpr int kRows = 1000;
std::unique_ptr<standin::Node> g_node;
std::unique_ptr<testing_support::TempDir> g_tmp;
Json g_answer;

Json list_params() { return Json::array({"*", kRows}); }

// Fills the memory to its 2,048 keys: others first, then the answer's own rows.
void fill_memory() {
  Json others = Json::array();
  for (int i = 0; i < 2048 - kRows; ++i)
    others.push_back({{"category", "receive"}, {"txid", "other" + std::to_string(i)}, {"vout", 0}});
  std::lock_guard guard(zibo_companion::receipts_lock());
  auto& memory = zibo_companion::receipts();
  memory.clear();
  memory.take("listtransactions", others);
  memory.take("listtransactions", g_answer);
}

void call_once(benchmark::State& state) {
  auto r = vezav::call_rpc_blocking("listtransactions", list_params());
  if (!r || r->size() != kRows) state.SkipWithError("listtransactions failed");
  benchmark::DoNotOptimize(r);
}

void BM_list_observer_off(benchmark::State& state) {
  zibo_companion::set_observer(nullptr);
  for (auto _ : state) call_once(state);
  state.SetItemsProcessed(state.iterations());
}

void BM_list_observer_full(benchmark::State& state) {
  fill_memory();
  zibo_companion::set_observer(zibo_companion::observe_body);
  for (auto _ : state) call_once(state);
  zibo_companion::set_observer(nullptr);
  state.SetItemsProcessed(state.iterations());
}

// The observer's pass alone, on the answer already in memory.
void BM_observe_only(benchmark::State& state) {
  fill_memory();
  for (auto _ : state) zibo_companion::observe_body("listtransactions", g_answer);
  state.SetItemsProcessed(state.iterations());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Microseconds per call over `calls` calls.
double turn(bool observe, int calls) {
  zibo_companion::set_observer(observe ? zibo_companion::Observer(zibo_companion::observe_body) : nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!vezav::call_rpc_blocking("listtransactions", list_params())) return 0;
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  zibo_companion::set_observer(nullptr);
  return took.count() / calls;
}

void BM_side_by_side(benchmark::State& state) {
  constexpr int kTurns = 21;
  constexpr int kCalls = 40;
  for (auto _ : state) {
    fill_memory();
    turn(false, 10);
    turn(true, 10);
    std::vector<double> off, on, ratio;
    for (int t = 0; t < kTurns; ++t) {
      // Which goes first alternates, so neither always meets a warmer machine.
      const bool on_first = t % 2 == 1;
      const double a = turn(on_first, kCalls);
      const double b = turn(!on_first, kCalls);
      const double with = on_first ? a : b;
      const double without = on_first ? b : a;
      if (with == 0 || without == 0) {
        state.SkipWithError("calls failed");
        return;
      }
      on.push_back(with);
      off.push_back(without);
      ratio.push_back(with / without);
    }
    state.counters["off_us_per_call"] = median(off);
    state.counters["full_us_per_call"] = median(on);
    state.counters["ratio"] = median(ratio);
  }
}

BENCHMARK(BM_list_observer_off)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list_observer_full)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_observe_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_side_by_side)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_tmp = std::make_unique<testing_support::TempDir>();
  const auto app = g_tmp->path() / "app";
  ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
  g_node = std::make_unique<standin::Node>();
  g_node->point_program_here(app);
  const auto address = g_node->rpc("getnewaddress").get<std::string>();
  g_node->rpc("standin_pay", Json::array({{{"address", address}, {"amount", 1}, {"outputs", kRows}}}));
  g_answer = g_node->rpc("listtransactions", list_params());
  if (g_answer.size() != kRows) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_node.reset();
  g_tmp.reset();
  return 0;
}
