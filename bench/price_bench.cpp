// How long a quote waits for the markets when each source answers after a
// realistic delay. The figure to read is `to_slowest`: the quote's latency
// divided by the slowest single source's delay. Sources asked one after
// another would give the sum of the delays they wait for (a won quote that
// falls back to dollars: 1 350 ms, 3.4 times the slowest); asked together,
// a quote should take about one slowest source plus the fetch overhead.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "doubles/https_double.h"
#include "shop/price.h"

namespace {

using namespace std::chrono_literals;
using doubles::HttpReply;
using doubles::MarketDouble;

constexpr auto kUpbitKrw = 120ms;
constexpr auto kBithumb = 400ms;
constexpr auto kBinance = 250ms;
constexpr auto kOkx = 300ms;
constexpr auto kUpbitUsdt = 80ms;
constexpr auto kFrankfurter = 200ms;
constexpr auto kSlowest = kBithumb;

std::unique_ptr<MarketDouble> g_market;

HttpReply after(HttpReply r, std::chrono::milliseconds delay) {
  r.delay = delay;
  return r;
}

// Every source answering after its delay; the won markets with errors when `won_down`.
void script(bool won_down) {
  auto& m = *g_market;
  if (won_down) {
    m.upbit("KRW-RVN", after(HttpReply::json({{"error", {{"name", "busy"}}}}, 503), kUpbitKrw));
    m.bithumb(after(HttpReply::json({{"status", "5600"}, {"message", "busy"}}), kBithumb));
  } else {
    m.upbit("KRW-RVN", after(HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", 30, 5e9)), kUpbitKrw));
    m.bithumb(after(HttpReply::json(MarketDouble::bithumb_ticker("30.5", "4000000000")), kBithumb));
  }
  m.binance(after(HttpReply::json(MarketDouble::binance_ticker("0.021", "500000")), kBinance));
  m.okx(after(HttpReply::json(MarketDouble::okx_ticker("0.0211", "400000")), kOkx));
  m.upbit("USDT-RVN",
          after(HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.0209, 300000)), kUpbitUsdt));
  for (const char* code : {"KRW", "EUR"}) {
    m.frankfurter(code, after(HttpReply::json(MarketDouble::frankfurter_rate(
                                  code, code[0] == 'K' ? 1450 : 0.97, "2025-01-10")),
                              kFrankfurter));
  }
}

// Lets the fetches a quote started beside its answer finish and forgets the
// fiat rates, so that every quote starts cold.
void settle() {
  while (price::running_for_tests() > 0)
    std::this_thread::sleep_for(5ms);
  std::lock_guard lock(price::FX.lock);
  price::FX.entries.clear();
}

void quote_latency(benchmark::State& state, const char* currency, bool won_down) {
  script(won_down);
  settle();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto quote = rt::block(price::quote_price(10'000, currency, 1'736'467'200));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!quote) {
      state.SkipWithError(quote.error().c_str());
      return;
    }
    state.SetIterationTime(took.count());
    total += took.count();
    settle();
  }
  const double slowest = std::chrono::duration<double>(kSlowest).count();
  state.counters["to_slowest"] = total / static_cast<double>(state.iterations()) / slowest;
}

// One fetch answered at once: what a request costs here besides the
// service's own delay (a new client, connection and TLS handshake each time).
void BM_one_fetch_at_once(benchmark::State& state) {
  g_market->on("GET", "/at-once", HttpReply::json({{"ok", true}}));
  const std::string url = g_market->base_url() + "/at-once";
  for (auto _ : state) {
    if (!rt::block(price::get_json(url))) {
      state.SkipWithError("the fetch failed");
      return;
    }
  }
}

void BM_quote_won_direct(benchmark::State& state) {
  quote_latency(state, "KRW", false);
}
void BM_quote_won_through_dollars(benchmark::State& state) {
  quote_latency(state, "KRW", true);
}
void BM_quote_euro_uncached(benchmark::State& state) {
  quote_latency(state, "EUR", false);
}
void BM_quote_dollars(benchmark::State& state) {
  quote_latency(state, "USD", false);
}

BENCHMARK(BM_one_fetch_at_once)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quote_won_direct)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quote_won_through_dollars)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quote_euro_uncached)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quote_dollars)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_market = std::make_unique<MarketDouble>();
  const std::string base = g_market->base_url();
  ::setenv("SABLEWICK_EXTRA_CA", g_market->ca_file().c_str(), 1);
  for (const char* name : {"SABLEWICK_UPBIT_URL", "SABLEWICK_BITHUMB_URL", "SABLEWICK_BINANCE_URL",
                           "SABLEWICK_OKX_URL", "SABLEWICK_FRANKFURTER_URL", "SABLEWICK_FX_FALLBACK_URL"})
    ::setenv(name, base.c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_market.reset();
  return 0;
}
