// A file fingerprint of the largest file taken (512 MiB), beside the floor of
// hashing those bytes: `sha256sum` over the same file. The file is written
// once with content no reader can skip (not sparse) and read warm from the
// page cache by both. Run by hand; it prints its figures and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "assets/create.h"

namespace {

namespace fs = std::filesystem;

fs::path g_file;

void BM_fingerprint_file_512_mib(benchmark::State& state) {
  for (auto _ : state) {
    auto got = create::fingerprint_file(g_file.string());
    if (!got) state.SkipWithError("the fingerprint failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(create::kMaxBytes));
}

void BM_sha256sum_512_mib(benchmark::State& state) {
  const std::string command = "sha256sum '" + g_file.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(create::kMaxBytes));
}

BENCHMARK(BM_fingerprint_file_512_mib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_sha256sum_512_mib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Fixed pseudo-random content, fast to make.
bool write_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t done = 0; done < create::kMaxBytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int b = 0; b < 8; ++b)
        block[i + static_cast<std::size_t>(b)] = static_cast<char>(x >> (8 * b));
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "fingerprint-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  g_file = dir / "512mib.bin";
  int status = 1;
  if (write_file(g_file)) {
    benchmark::RunSpecifiedBenchmarks();
    status = 0;
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
