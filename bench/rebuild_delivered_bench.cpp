// What rebuilding the delivered set costs for a large shop: 5 000 claims
// checked against a wallet asset history of 50 000 rows (half of the claims
// delivered, so their marks are saved), beside one plain pass over the same
// history that reads the fields every match needs (the floor any rebuild pays).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "shop/autodeliver.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOrders = 5'000;
constexpr int kRows = 50'000;
Json g_history;
Json g_orders;

std::string buyer(int i) { return "RBuyerXq4Wm6Zn3Bd8Hs5Gf1Jc" + std::to_string(100000 + i); }

void build() {
  g_history = Json::array();
  for (int i = 0; i < kRows; ++i) {
    Json row = Json::object();
    // Every tenth row a send of one of the claims' assets; the rest receives
    // and sends to other addresses, as a busy wallet's history holds.
    row["category"] = i % 10 != 0 && i % 3 == 0 ? "receive" : "send";
    row["asset_name"] = "ASSET" + std::to_string(i % 40);
    row["amount"] = 1;
    row["destination"] = i % 10 == 0 ? buyer((i / 10) % kOrders) : buyer(kOrders + i);
    row["vout"] = 1;
    row["fee"] = 0.01;
    row["confirmations"] = 12;
    row["txid"] = "5c0f1e9a3b7d2c4e6f8a0b1c3d5e7f9a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e";
    g_history.push_back(std::move(row));
  }
  g_orders = Json::array();
  for (int i = 0; i < kOrders; ++i) {
    Json order = Json::object();
    order["address"] = "RPayXtF3dP6ooxrHkM1TQJDzrN" + std::to_string(100000 + i);
    order["deliver_to"] = buyer(i);
    order["asset"] = "ASSET" + std::to_string((i * 10) % 40);
    if (i % 2) order["asset"] = "OTHER";  // never sent: looked up and not found
    order["qty"] = 1;
    g_orders.push_back(std::move(order));
  }
}

void BM_plain_pass(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t sends = 0;
    for (const auto& row : g_history) {
      const auto& category = row["category"].get_ref<const std::string&>();
      const auto& asset = row["asset_name"].get_ref<const std::string&>();
      const auto& to = row["destination"].get_ref<const std::string&>();
      sends += category == "send" && !asset.empty() && !to.empty();
    }
    benchmark::DoNotOptimize(sends);
  }
}

void BM_rebuild_delivered(benchmark::State& state) {
  for (auto _ : state) {
    const Json answer = autodeliver::rebuild_from(g_orders, g_history);
    if (answer["count"] != kOrders / 2) state.SkipWithError("the rebuild missed deliveries");
    benchmark::DoNotOptimize(answer);
  }
}

BENCHMARK(BM_plain_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rebuild_delivered)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "rebuild-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  ::setenv("ZULTO_VEZAV_HOME", dir.c_str(), 1);
  build();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
