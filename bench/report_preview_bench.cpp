// The problem report's log preview beside the size of the node's debug.log:
// it reads from the end, at most 64 KiB, so its time and the bytes it reads
// stay the same for a log of 1 MiB and one of 1 GiB. The logs are sparse
// files (a hole, then 64 KiB of ordinary lines) so that a 1 GiB one costs no
// disk; the counter "read" is what the process read per call (/proc/self/io).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "node_log_fixture.h"
#include "update/report.h"

namespace {

namespace fs = std::filesystem;

// A fresh app folder naming a node folder whose debug.log is `size` bytes.
fs::path make_log(std::uint64_t size) {
  std::string tail;
  for (int i = 0; tail.size() < report::kPreviewBytes; ++i)
    tail += "2026-12-28T10:00:00Z UpdateTip: new best=00000000000000000f3a9c2b7d1e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4 "
            "height=" + std::to_string(i) + " progress=1.000000\n";
  return node_log_fixture::make_log("report-bench", size, tail);
}

void BM_log_preview(benchmark::State& state) {
  const fs::path home = make_log(static_cast<std::uint64_t>(state.range(0)) << 20);
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t before = node_log_fixture::bytes_read_so_far();
    Json preview = report::log_preview();
    read += node_log_fixture::bytes_read_so_far() - before;
    benchmark::DoNotOptimize(preview);
  }
  state.counters["read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
  fs::remove_all(home);
}
BENCHMARK(BM_log_preview)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
