// What the ledger's reports cost over a busy month: 10 000 sale rows in one
// month file, read by the range report (asked again, and asked first over a
// month file put in place afresh) and the CSV, beside a plain read of the
// same file (the floor any reader pays).
//
// Beside them, what the month's size costs the rest of the ledger's users:
// one settlement of an open order into a month already holding
// `--settle-rows=<n>` rows (200 000 unless given), and the phone server's
// start-up restore of `--restore-orders=<n>` paid orders (100) against a month
// of `--restore-rows=<m>` rows (10 000), each restore on a month file put in
// place afresh, as a start-up finds it. And the index of the last 14 days'
// sales at 2,000 sales a day, asked after each new sale.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/file_stamp.h"
#include "server/order_file.h"
#include "server/server_state.h"
#include "shop/ledger.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 10'000;
constexpr std::int64_t kMar1 = 1740787200;  // 2025-03-01 00:00:00 UTC
constexpr std::int64_t kMay1 = 1746057600;  // 2025-05-01 00:00:00 UTC
constexpr std::int64_t kJul1 = 1751328000;  // 2025-07-01 00:00:00 UTC
fs::path g_dir;
fs::path g_month;
int g_settle_rows = 200'000;
int g_restore_orders = 100;
int g_restore_rows = 10'000;
double g_first_settle_ms = 0;
double g_first_range_ms = 0;

std::string address_of(int i) { return "RBXtF3dP6ooxrHkM1TQJDzrNQR9A" + std::to_string(100000 + i); }

// `rows` sale rows from `start`, `step` seconds apart.
void write_month(const fs::path& file, int rows = kRows, std::int64_t start = kMar1, std::int64_t step = 250) {
  std::ofstream out(file, std::ios::binary);
  for (int i = 0; i < rows; ++i) {
    Json row = Json::object();
    row["kind"] = "sale";
    row["at"] = start + static_cast<std::int64_t>(i) * step;
    row["address"] = address_of(i);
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
    row["quoted_at"] = start + static_cast<std::int64_t>(i) * step - 60;
    row["confirmations"] = 1;
    out << row.dump() << '\n';
  }
  out.close();
  // On disk before any figure is taken: a settlement's flush of its row
  // would otherwise write the whole seeded month out first.
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

void BM_plain_read(benchmark::State& state) {
  for (auto _ : state) {
    auto text = atomic_file::read(g_month);
    benchmark::DoNotOptimize(text);
  }
}

// The report asked again over the month it read before, as the sales page
// and the home screen ask it: the month file is settled (its stamp alone
// tells it is unchanged), as it is between a shop's sales. The process's
// first report, over a month it never read, is counted apart ("first_ms").
void BM_ledger_range(benchmark::State& state) {
  static const bool settled = [] {
    // The process's first report, answered and let go as a caller does.
    const auto started = std::chrono::steady_clock::now();
    bool whole = false;
    {
      const Json report = ledger::ledger_range(20250301, 20250331, 540, std::nullopt);
      whole = report["sales"] == kRows;
    }
    g_first_range_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!whole) std::fprintf(stderr, "the first report missed rows\n");
    while (!file_stamp::settled(file_stamp::of(g_month).value_or(file_stamp::Stamp{}), file_stamp::now_ns()))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }();
  (void)settled;
  for (auto _ : state) {
    auto report = ledger::ledger_range(20250301, 20250331, 540, std::nullopt);
    if (report["sales"] != kRows) state.SkipWithError("the report missed rows");
    benchmark::DoNotOptimize(report);
  }
  state.counters["first_ms"] = g_first_range_ms;
}

// The report over a month file put in place afresh (a copy renamed over
// it) before each call: letting go of what was kept of the month it
// replaced comes in too.
void BM_ledger_range_replaced(benchmark::State& state) {
  const fs::path seed = g_dir / "2025-03.jsonl.seed";
  static const bool seeded = [&seed] {
    fs::copy_file(g_month, seed, fs::copy_options::overwrite_existing);
    return true;
  }();
  (void)seeded;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(seed, g_month.string() + ".new", fs::copy_options::overwrite_existing);
    fs::rename(g_month.string() + ".new", g_month);
    state.ResumeTiming();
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

// One settlement: its look for an earlier row of the order, the sale row
// appended and flushed, "pending.json" replaced and flushed. The order is
// opened outside the timing. The first settlement of the process is also
// counted apart ("first_ms"): it is the one that meets the month unread.
void BM_settle_in_a_big_month(benchmark::State& state) {
  static const bool seeded = [] {
    write_month(g_dir / "ledger" / "2025-05.jsonl", g_settle_rows, kMay1, 10);
    return true;
  }();
  (void)seeded;
  const Json items = Json::parse(R"([{"name":"아메리카노","qty":1,"price":4500}])");
  const Json quote = Json::parse(R"({"amount":4500,"currency":"KRW","rvn":225.1,"rate":19.99})");
  const std::int64_t at = kMay1 + 14 * 86'400;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string address = "RSettLe" + std::to_string(n++);
    if (!ledger::open_order(address, items, quote, at - 60, std::nullopt)) {
      state.SkipWithError("the order did not open");
      break;
    }
    state.ResumeTiming();
    static bool first = true;
    const auto started = std::chrono::steady_clock::now();
    auto row = ledger::settle(address, "tx", at, 1);
    if (first) {
      first = false;
      g_first_settle_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    if (!row) {
      state.SkipWithError("the settlement failed");
      break;
    }
    benchmark::DoNotOptimize(row);
  }
  state.counters["rows"] = g_settle_rows;
  state.counters["first_ms"] = g_first_settle_ms;
}

// The start-up restore of the order book's file: each paid order checked
// against the ledger's sales of its days.
void BM_restore_paid_orders(benchmark::State& state) {
  const fs::path folder = g_dir / "restore";
  static const bool seeded = [&folder] {
    fs::create_directories(folder / "ledger");
    write_month(folder / "ledger" / "2025-07.jsonl.seed", g_restore_rows, kJul1, 60);
    server::SavedOrderState saved;
    saved.saved_at = kJul1 + 86'400;
    saved.ticket_day = 0;
    // The last rows of the month are the paid orders still in the book.
    for (int i = 0; i < g_restore_orders; ++i) {
      const int row = g_restore_rows - 1 - i;
      server::SavedOrder order;
      order.address = address_of(row);
      order.state = "paid";
      order.at = kJul1 + static_cast<std::int64_t>(row) * 60 - 60;
      order.paid_at = kJul1 + static_cast<std::int64_t>(row) * 60;
      order.ticket = static_cast<std::uint32_t>(i + 1);
      saved.orders.push_back(std::move(order));
    }
    std::ofstream(folder / "order-state.json", std::ios::binary) << server::order_state_text(saved);
    return true;
  }();
  (void)seeded;
  const std::int64_t now = kJul1 + static_cast<std::int64_t>(g_restore_rows) * 60 + 3600;
  ::setenv("ZULTO_VEZAV_HOME", folder.c_str(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    // The month as a fresh start finds it: a file this process never read.
    fs::copy_file(folder / "ledger" / "2025-07.jsonl.seed", folder / "ledger" / "2025-07.jsonl.new",
                  fs::copy_options::overwrite_existing);
    fs::rename(folder / "ledger" / "2025-07.jsonl.new", folder / "ledger" / "2025-07.jsonl");
    server::ServerState book;
    state.ResumeTiming();
    server::restore_order_state(book, folder, now, 0, 9999);
    state.PauseTiming();
    if ((*book.unverified->lock())->size() != 0) state.SkipWithError("a paid order was not found");
    state.ResumeTiming();
  }
  ::setenv("ZULTO_VEZAV_HOME", g_dir.c_str(), 1);
  state.counters["orders"] = g_restore_orders;
  state.counters["rows"] = g_restore_rows;
}

// The index of the last 14 days' sales (refunds and order moves ask it) in a
// shop of 2,000 orders a day, each call after one more sale was appended.
void BM_recent_sold_index(benchmark::State& state) {
  const fs::path folder = g_dir / "sold";
  fs::create_directories(folder / "ledger");
  const std::int64_t now = kJul1 + 20 * 86'400;
  constexpr int kPerDay = 2'000;
  write_month(folder / "ledger" / "2025-07.jsonl", 14 * kPerDay, now - 14 * 86'400 + 60, 86'400 / kPerDay);
  ::setenv("ZULTO_VEZAV_HOME", folder.c_str(), 1);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Json row = Json::object();
    row["kind"] = "sale";
    row["at"] = now - 30;
    row["address"] = "RSold" + std::to_string(n++);
    if (!ledger::append(row)) state.SkipWithError("the row was not appended");
    state.ResumeTiming();
    auto index = ledger::recent_sold_index(now);
    if (index.size() < static_cast<std::size_t>(14 * kPerDay)) state.SkipWithError("the index missed sales");
    benchmark::DoNotOptimize(index);
  }
  ::setenv("ZULTO_VEZAV_HOME", g_dir.c_str(), 1);
}

BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ledger_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ledger_range_replaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ledger_csv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_settle_in_a_big_month)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_restore_paid_orders)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_recent_sold_index)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&arg](std::string_view flag) { return std::atoi(arg.c_str() + flag.size()); };
    if (arg.starts_with("--settle-rows=")) g_settle_rows = value("--settle-rows=");
    if (arg.starts_with("--restore-orders=")) g_restore_orders = value("--restore-orders=");
    if (arg.starts_with("--restore-rows=")) g_restore_rows = value("--restore-rows=");
  }
  if (g_restore_orders > g_restore_rows) g_restore_orders = g_restore_rows;
  std::string pattern = (fs::temp_directory_path() / "ledger-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  g_dir = dir;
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
