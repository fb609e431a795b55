// What the ledger's reports cost over a busy month: 10 000 sale rows in one
// month file, read by the range report and the CSV, beside a plain read of
// the same file (the floor any reader pays).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "shop/ledger.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 10'000;
constexpr std::int64_t kMar1 = 1740787200;  // 2025-03-01 00:00:00 UTC
fs::path g_month;

void write_month(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  for (int i = 0; i < kRows; ++i) {
    Json row = Json::object();
    row["kind"] = "sale";
    row["at"] = kMar1 + static_cast<std::int64_t>(i) * 250;
    row["address"] = "RBXtF3dP6ooxrHkM1TQJDzrNQR9A" + std::to_string(100000 + i);
    row["txid"] = "5c0f1e9a3b7d2c4e6f8a0b1c3d5e7f9a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e";
    row["items"] = Json::parse(
        R"([{"name":"아메리카노","qty":2,"price":4500},{"name":"크루아상","qty":1,"price":3800}])");
    row["amount"] = 12800;
    row["currency"] = "KRW";
    row["rvn"] = 640.12345678;
    row["rate"] = 19.996;
    row["sources"] = Json::array({"upbit", "bithumb"});
    row["rate_unstable"] = false;
    row["rate_direct"] = true;
    row["table"] = "7";
    row["shop"] = "본점";
    row["quoted_at"] = kMar1 + static_cast<std::int64_t>(i) * 250 - 60;
    row["confirmations"] = 1;
    out << row.dump() << '\n';
  }
}

void BM_plain_read(benchmark::State& state) {
  for (auto _ : state) {
    auto text = atomic_file::read(g_month);
    benchmark::DoNotOptimize(text);
  }
}

void BM_ledger_range(benchmark::State& state) {
  for (auto _ : state) {
    auto report = ledger::ledger_range(20250301, 20250331, 540, std::nullopt);
    if (report["sales"] != kRows) state.SkipWithError("the report missed rows");
    benchmark::DoNotOptimize(report);
  }
}

void BM_ledger_csv(benchmark::State& state) {
  for (auto _ : state) {
    auto csv = ledger::ledger_csv(20250301, 20250331, 540);
    benchmark::DoNotOptimize(csv);
  }
}

BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ledger_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ledger_csv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "ledger-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  ::setenv("ZULTO_VEZAV_HOME", dir.c_str(), 1);
  fs::create_directories(dir / "ledger");
  g_month = dir / "ledger" / "2025-03.jsonl";
  write_month(g_month);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
