// A locked product's range read (lock_cid_range's body) over IPFS objects of
// 8 MiB and 200 MiB, through the real daemon the tests use: each call asks for
// 4 MiB (the most one range answers) at offsets spread over the object. The
// memory a call holds is bounded by its range, never by the object: the
// counters "first_call_MiB" and "peak_growth_MiB" are how far the process's
// peak resident size rose over the first call (the first of the process pays
// for its buffers) and then over the timed calls (the object is added from a
// file, never held here), and "answer_MiB" the size of one answer's base64
// text for scale.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "assets/upload.h"
#include "backup/lockkeys.h"
#include "shell/rt.h"
#include "support/ipfs.h"

namespace {

constexpr std::uint64_t kRange = lockkeys::kMaxRange;

double peak_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

ipfs_testing::Daemon& daemon() {
  static ipfs_testing::Daemon* started = new ipfs_testing::Daemon();
  return *started;
}

// The object's CID, added by the daemon from a file written in small pieces,
// so this process never holds the object; its bytes are pseudo-random so no
// chunk repeats.
std::string add_object(std::uint64_t size) {
  const std::string path = daemon().repo().path().string() + "/object-" + std::to_string(size) + ".bin";
  {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 gen(size);
    std::string piece(1 << 16, '\0');
    for (std::uint64_t done = 0; done < size; done += piece.size()) {
      for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
        const std::uint64_t v = gen();
        for (int b = 0; b < 8; ++b) piece[i + b] = static_cast<char>(v >> (8 * b));
      }
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  // curl streams the file from disk to the daemon's add call.
  const std::string command = "curl -s -F file=@" + path + " 'http://127.0.0.1:" +
                              std::to_string(daemon().api_port()) + "/api/v0/add?pin=true&cid-version=0'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string answer;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) answer += buf;
  ::pclose(pipe);
  std::filesystem::remove(path);
  const auto lines = upload::parse_added(answer);
  const std::string cid = lines.empty() ? std::string() : lines.back().hash;
  return cid;
}

void BM_lock_cid_range(benchmark::State& state) {
  (void)daemon();
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const std::string cid = add_object(size);
  if (cid.empty()) {
    state.SkipWithError("the daemon did not take the object");
    return;
  }
  const std::uint64_t spots = size / kRange;
  auto read_at = [&](std::uint64_t n) {
    return rt::block(lockkeys::cid_range(cid, Json((n % spots) * kRange), Json(kRange)));
  };
  const double before = peak_mib();
  double answer_mib = 0;
  if (auto first = read_at(0); first)
    answer_mib = static_cast<double>((*first)["data"].get_ref<const std::string&>().size()) / (1 << 20);
  const double after_first = peak_mib();
  std::uint64_t n = 1;
  for (auto _ : state) {
    auto got = read_at(n++);
    if (!got || (*got)["length"] != kRange) {
      state.SkipWithError("a range read failed");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
  state.counters["first_call_MiB"] = after_first - before;
  state.counters["peak_growth_MiB"] = peak_mib() - after_first;
  state.counters["answer_MiB"] = answer_mib;
  state.SetBytesProcessed(static_cast<std::int64_t>((n - 1) * kRange));
}
BENCHMARK(BM_lock_cid_range)->Arg(8)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
