// The LAN log's two costs that grow with use, each beside its bare floor in
// interleaved rounds on the same file system (a folder beside this program:
// the system's temporary folder may live in memory, where a flush is free):
//   - opening a log of 200,000 nonce lines and 10,000 chunks, beside parsing
//     every line of the same file into JSON and nothing more (ratio bare/open);
//   - using up one nonce, beside appending one line of the same size to a
//     file and flushing its data (ratio use/append).
// Prints the medians and the ratios.
//   taskset -c 10,11 build/bench/bench/lan_store_bench [rounds, default 11]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/core.h"
#include "lan/lan_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr int kNonces = 200'000;
constexpr int kChunks = 10'000;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string hex(unsigned n, int width) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%0*x", width, n);
  return buf;
}

// A log as a busy shop's desk would hold it: chunks of three entries between
// nonce lines of 50 devices.
std::string big_log() {
  std::string text;
  text.reserve(std::size_t{kNonces} * 110 + std::size_t{kChunks} * 700);
  int chunk = 0;
  for (int i = 0; i < kNonces; ++i) {
    text += Json{{"t", "n"}, {"n", hex(i, 32)}, {"at", kNow}, {"x", kNow + 600'000}, {"d", "dev" + std::to_string(i % 50)}}
                .dump();
    text += '\n';
    if (i % 20 == 0 && chunk < kChunks) {
      Json entries = Json::array();
      for (int e = 0; e < 3; ++e)
        entries.push_back(Json{{"id", hex(chunk * 3 + e, 32)},
                               {"kind", "sale"},
                               {"origin", "dev" + std::to_string(chunk % 50)},
                               {"seq", chunk},
                               {"ts", kNow},
                               {"data", {{"item", "아메리카노"}, {"qty", 2}, {"sats", 450000}}}});
      text += Json{{"t", "c"}, {"chunkId", hex(chunk, 64)}, {"deviceId", "dev" + std::to_string(chunk % 50)},
                   {"entries", entries}}
                  .dump();
      text += '\n';
      ++chunk;
    }
  }
  return text;
}

void write_whole(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
}

std::string read_whole(const fs::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The floor of opening: read the file and parse each line, keeping nothing.
std::size_t bare_parse(const fs::path& path) {
  const std::string text = read_whole(path);
  std::size_t lines = 0, start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    Json line = Json::parse(std::string_view(text).substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) ++lines;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  const fs::path base = fs::absolute(argv[0]).parent_path() / "lan_store_bench.d";
  fs::remove_all(base);
  fs::create_directories(base / "big");
  fs::create_directories(base / "bare");
  const std::string log = big_log();
  write_whole(base / "big" / lan_store::kLogName, log);

  std::vector<double> open_ms, bare_ms;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point t0, t1;
    {
      t0 = Clock::now();
      auto store = lan_store::LanStore::open(base / "big", kNow);
      t1 = Clock::now();
      if (!store || store->live_nonces() != static_cast<std::size_t>(kNonces)) {
        std::fprintf(stderr, "open failed\n");
        return 1;
      }
    }
    auto t2 = Clock::now();
    const auto lines = bare_parse(base / "big" / lan_store::kLogName);
    auto t3 = Clock::now();
    if (lines != static_cast<std::size_t>(kNonces + kChunks)) return 1;
    open_ms.push_back(millis(t1 - t0));
    bare_ms.push_back(millis(t3 - t2));
  }

  // Each round uses up 200 nonces, then appends 200 lines of the same size
  // to a plain file, flushing each.
  constexpr int kBatch = 200;
  std::vector<double> use_us, append_us;
  auto store = lan_store::LanStore::open(base / "small", kNow);
  if (!store) return 1;
  const int plain = ::open((base / "bare" / "plain.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  unsigned next = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      if (!store->use_nonce(hex(next++, 32), "dev1", kNow, kNow + 600'000)) return 1;
    }
    auto t1 = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      std::string line =
          Json{{"t", "n"}, {"n", hex(next++, 32)}, {"at", kNow}, {"x", kNow + 600'000}, {"d", "dev1"}}.dump();
      line += '\n';
      if (::write(plain, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(plain) != 0)
        return 1;
    }
    auto t2 = Clock::now();
    use_us.push_back(millis(t1 - t0) * 1000.0 / kBatch);
    append_us.push_back(millis(t2 - t1) * 1000.0 / kBatch);
  }
  ::close(plain);
  store = std::unexpected(lan_store::StoreError::Io);  // lets the log go before its folder does
  fs::remove_all(base);

  const double o = median(open_ms), b = median(bare_ms), u = median(use_us), a = median(append_us);
  std::printf("LAN log, %d interleaved rounds, %d nonce lines and %d chunks\n", rounds, kNonces, kChunks);
  std::printf("  open            median %.1f ms\n", o);
  std::printf("  bare parse      median %.1f ms\n", b);
  std::printf("  ratio bare/open %.3f (wanted >= 0.5)\n", b / o);
  std::printf("  use_nonce       median %.1f us\n", u);
  std::printf("  append+fdatasync median %.1f us\n", a);
  std::printf("  ratio use/append %.3f (wanted <= 1.5)\n", u / a);
  return 0;
}
