// What one accrual costs against a year's developer-fee ledger, beside the
// floor any writer of those bytes pays: one crash-safe write of the same file.
//
// The year: a busy shop of about 50 paying orders a day reaches the 5 000-row
// trim of accrual rows in about 100 days; the payer, every 180 s while the
// wallet is open and something is owed, pays about 40 times a day, and those
// payment rows are appended untrimmed: 14 600 of them over the year. The
// accrual reads all of it, checks the order is new, trims and writes.
// A second pair measures the ledger as it stands once trimmed (5 000 rows).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "shop/devfee.h"
#include "wallet/payout_guard.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAccrualRows = 5'000;
constexpr int kPaymentRows = 40 * 365;
constexpr std::int64_t kJan1 = 1735689600;  // 2025-01-01 00:00:00 UTC
fs::path g_file;
std::string g_year;
std::string g_trimmed;
// What an accrual into each writes.
std::string g_year_after;
std::string g_trimmed_after;

std::string year_ledger(int payments) {
  Json history = Json::array();
  for (int i = 0; i < kAccrualRows; ++i) {
    Json row = Json::object();
    row["order"] = "RBXtF3dP6ooxrHkM1TQJDzrNQR9A" + std::to_string(100000 + i);
    row["rvn"] = 0.04123456;
    row["at"] = kJan1 + static_cast<std::int64_t>(i) * 1728;
    row["usd_per_rvn"] = 0.01934;
    row["price_src"] = "upbit·bithumb·binance";
    history.push_back(std::move(row));
  }
  for (int i = 0; i < payments; ++i) {
    Json row = Json::object();
    row["sent"] = 0.06185184;
    row["txid"] = "5c0f1e9a3b7d2c4e6f8a0b1c3d5e7f9a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e";
    row["at"] = kJan1 + static_cast<std::int64_t>(i) * 2160;
    history.push_back(std::move(row));
  }
  Json ledger = Json::object();
  ledger["owed"] = 0.04123456;
  ledger["sent_total"] = 902.98;
  ledger["history"] = std::move(history);
  return ledger.dump(2);
}

void accrue(benchmark::State& state, const std::string& start) {
  const Json rate = 0.01934;
  const std::string sources = "upbit·bithumb·binance";
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!payout_guard::atomic_write(g_file, start)) state.SkipWithError("could not lay out the ledger");
    const std::string order = "Rbench" + std::to_string(++n);
    state.ResumeTiming();
    auto done = devfee::record_accrual(order, 0.04123456, rate, sources);
    if (!done || !*done) state.SkipWithError("the accrual was not written");
  }
}

void write_only(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto done = payout_guard::atomic_write(g_file, bytes);
    if (!done) state.SkipWithError("the write failed");
  }
}

void BM_accrual_into_a_year(benchmark::State& s) {
  accrue(s, g_year);
}
void BM_atomic_write_of_a_year(benchmark::State& s) {
  write_only(s, g_year_after);
}
void BM_accrual_into_a_trimmed_ledger(benchmark::State& s) {
  accrue(s, g_trimmed);
}
void BM_atomic_write_of_a_trimmed_ledger(benchmark::State& s) {
  write_only(s, g_trimmed_after);
}

BENCHMARK(BM_accrual_into_a_year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_atomic_write_of_a_year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_accrual_into_a_trimmed_ledger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_atomic_write_of_a_trimmed_ledger)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "devfee-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  ::setenv("ZULTO_VEZAV_HOME", dir.c_str(), 1);
  g_file = dir / "devfee.json";
  g_year = year_ledger(kPaymentRows);
  g_trimmed = year_ledger(0);
  for (auto [before, after] : {std::pair{&g_year, &g_year_after}, std::pair{&g_trimmed, &g_trimmed_after}}) {
    if (!payout_guard::atomic_write(g_file, *before) || !devfee::record_accrual("Rfirst", 0.04, nullptr, ""))
      return 1;
    auto bytes = atomic_file::read(g_file);
    if (!bytes) return 1;
    *after = std::move(*bytes);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
