// The cost of admitting one desktop command: the gate's checks plus the name
// lookup. Both must stay far under a microsecond and allocate nothing.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include <benchmark/benchmark.h>

#include "desktop/app_lock.h"
#include "shell/lib.h"

namespace {
std::atomic<long> g_allocations{0};
bool g_counting = false;
bool g_failed = false;
}  // namespace

// Counting replacements of the global allocation functions; GCC cannot see that
// these free() calls pair with the malloc() above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (g_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// Representative names: short, the longest, the largest length group, and unknown.
constexpr std::string_view kNames[] = {
    "inbox",
    "node_status",
    "wallet_balance",
    "voice_open_microphone_settings",
    "create_history_details",
    "no_such_command_here",
};

void admit(benchmark::State& state, std::string_view window, bool locked) {
  const lib::Table& table = lib::commands();
  app_lock::set_locked(locked);
  long before = g_allocations.load();
  g_counting = true;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto name = kNames[i++ % std::size(kNames)];
    auto refusal = lib::gate_refusal(window, name);
    benchmark::DoNotOptimize(refusal);
    if (!refusal) {
      auto* entry = table.find(name);
      benchmark::DoNotOptimize(entry);
    }
  }
  g_counting = false;
  app_lock::set_locked(false);
  const long allocations = g_allocations.load() - before;
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) {
    g_failed = true;
    state.SkipWithError("the command path allocated");
  }
}

void BM_admit_main_unlocked(benchmark::State& s) {
  admit(s, "main", false);
}
void BM_admit_main_locked(benchmark::State& s) {
  admit(s, "main", true);
}
void BM_admit_mini_window(benchmark::State& s) {
  admit(s, "mini", false);
}

BENCHMARK(BM_admit_main_unlocked);
BENCHMARK(BM_admit_main_locked);
BENCHMARK(BM_admit_mini_window);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)lib::commands();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // An allocation on the command path fails the run so CI notices.
  return g_failed ? 1 : 0;
}
