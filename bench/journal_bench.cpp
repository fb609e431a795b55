// What one journaled send costs the journal itself (open, record the
// transaction id, acknowledge; no node), beside the bare flushes it is made
// of, on the same file system: a folder beside this program, since the
// system's temporary folder may live in memory where a flush costs nothing.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "wallet/payout_guard.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
const std::string kIntent = R"(["rvn","RBXtF3dP6ooxrHkM1TQJDzrNQR9AhqNBBR",2.0,null])";
const std::string kTxid = "5c0f1e9a3b7d2c4e6f8a0b1c3d5e7f9a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e";

void BM_journaled_send(benchmark::State& state) {
  static long next = 0;  // done records stay for good, so every run needs new ids
  const fs::path ledger = g_dir / "payouts";
  for (auto _ : state) {
    const std::string id = "bench-" + std::to_string(next++);
    auto opened = payout_guard::begin(ledger, "send", id, kIntent);
    if (!opened || !std::holds_alternative<payout_guard::Opened>(*opened)) {
      state.SkipWithError("begin did not open");
      break;
    }
    if (!std::get<payout_guard::Opened>(*opened).pending.complete_waiting_ack(kTxid) ||
        !payout_guard::acknowledge(ledger, "send", id)) {
      state.SkipWithError("the payout did not close");
      break;
    }
  }
}

void BM_bare_file_fsync(benchmark::State& state) {
  const fs::path file = g_dir / "bare.txt";
  const std::string bytes(100, 'x');
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("bare write failed");
      break;
    }
    ::close(fd);
  }
}

void BM_bare_folder_fsync(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      state.SkipWithError("folder flush failed");
      break;
    }
    ::close(fd);
  }
}

BENCHMARK(BM_journaled_send)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_file_fsync)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_folder_fsync)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::read_symlink("/proc/self/exe").parent_path() / "journal-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_dir = pattern;
  struct statfs fsinfo {};
  ::statfs(g_dir.c_str(), &fsinfo);
  char magic[32];
  std::snprintf(magic, sizeof magic, "0x%lx", static_cast<unsigned long>(fsinfo.f_type));
  benchmark::AddCustomContext("folder", g_dir.string());
  benchmark::AddCustomContext("file system magic", magic);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
