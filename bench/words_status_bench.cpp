// The words restore's status while the node rescans, beside the size of the
// node's debug.log: its progress comes from the log's last 64 KiB, so its time
// and the bytes it reads stay the same for a log of 1 MiB and one of 1 GiB.
// The logs are sparse files (a hole, then 64 KiB of the node's rescan lines),
// so a 1 GiB one costs no disk; "read" is what the process read per call
// (/proc/self/io), "rescan_progress" alone beside the whole command.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "backup/words_restore.h"
#include "backup/words_restore_commands.h"
#include "shell/rt.h"
#include "node_log_fixture.h"

namespace {

namespace fs = std::filesystem;

// A fresh app folder naming a node folder whose debug.log is `size` bytes.
fs::path make_log(std::uint64_t size) {
  std::string tail;
  for (int i = 0; tail.size() < 64 * 1024; ++i)
    tail += "2026-12-28T10:00:00Z Still rescanning. At block " + std::to_string(1000 + i) +
            ". Progress=0." + std::to_string(100000 + i) + "\n";
  return node_log_fixture::make_log("words-status-bench", size, tail);
}

void BM_rescan_progress(benchmark::State& state) {
  const fs::path home = make_log(static_cast<std::uint64_t>(state.range(0)) << 20);
  const fs::path log = home / "node" / "debug.log";
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t before = node_log_fixture::bytes_read_so_far();
    auto progress = words_restore::rescan_progress(log, 0);
    read += node_log_fixture::bytes_read_so_far() - before;
    if (!progress) state.SkipWithError("no progress line found");
    benchmark::DoNotOptimize(progress);
  }
  state.counters["read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
  fs::remove_all(home);
}
BENCHMARK(BM_rescan_progress)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The command itself, with this process's rescan flag up (as while our
// rescanblockchain runs): no node is asked, the log is read.
void BM_words_restore_status(benchmark::State& state) {
  const fs::path home = make_log(static_cast<std::uint64_t>(state.range(0)) << 20);
  words_restore::RESCAN = true;
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t before = node_log_fixture::bytes_read_so_far();
    auto answer = rt::block(words_restore::status());
    read += node_log_fixture::bytes_read_so_far() - before;
    if (!answer || !(*answer)["progress"].is_number()) state.SkipWithError("no progress in the answer");
    benchmark::DoNotOptimize(answer);
  }
  words_restore::RESCAN = false;
  state.counters["read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
  fs::remove_all(home);
}
BENCHMARK(BM_words_restore_status)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
