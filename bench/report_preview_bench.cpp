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

#include "update/report.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A fresh app folder naming a node folder whose debug.log is `size` bytes.
fs::path make_log(std::uint64_t size) {
  char name[] = "/tmp/report-bench-XXXXXX";
  const fs::path home = ::mkdtemp(name);
  fs::create_directories(home / "node");
  std::ofstream(home / "vezav-datadir.txt") << (home / "node").string();
  std::string tail;
  for (int i = 0; tail.size() < report::kPreviewBytes; ++i)
    tail += "2026-12-28T10:00:00Z UpdateTip: new best=00000000000000000f3a9c2b7d1e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4 "
            "height=" + std::to_string(i) + " progress=1.000000\n";
  const fs::path log = home / "node" / "debug.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto hole = static_cast<off_t>(size - tail.size());
  const bool made = fd >= 0 && ::ftruncate(fd, hole) == 0 &&
                    ::pwrite(fd, tail.data(), tail.size(), hole) == static_cast<ssize_t>(tail.size());
  if (fd >= 0) ::close(fd);
  if (!made) std::abort();
  ::setenv("ZULTO_VEZAV_HOME", home.c_str(), 1);
  return home;
}

void BM_log_preview(benchmark::State& state) {
  const fs::path home = make_log(static_cast<std::uint64_t>(state.range(0)) << 20);
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t before = bytes_read_so_far();
    Json preview = report::log_preview();
    read += bytes_read_so_far() - before;
    benchmark::DoNotOptimize(preview);
  }
  state.counters["read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
  fs::remove_all(home);
}
BENCHMARK(BM_log_preview)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
