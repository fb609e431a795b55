// What 1 RVN is worth in a fiat currency right now, and what a customer pays
// in RVN for an amount of fiat money.
//
// The rate is blended from public exchange tickers (Upbit and Bithumb in won;
// Binance, OKX and Upbit in USDT, taken as US dollars) and, for every other
// currency, the currency's value per US dollar from Frankfurter (the ECB's
// reference rates) or a fallback service. Tickers are asked afresh on every
// rate; fiat rates stay six hours in `FX`.
//
// Every fetch is one HTTPS GET of a JSON document with a 12-second limit, run
// on a waiting thread of the runtime. The sources of one rate are asked at
// once, so a rate costs about one request time however many sources it reads,
// and callers that ask for the same address while it is being fetched share
// that one request (nothing is kept once it completes).
//
// Outside addresses are settings, read at each fetch (an origin, no slash at
// the end):
//   SABLEWICK_UPBIT_URL        https://api.upbit.com
//   SABLEWICK_BITHUMB_URL      https://api.bithumb.com
//   SABLEWICK_BINANCE_URL      https://api.binance.com
//   SABLEWICK_OKX_URL          https://www.okx.com
//   SABLEWICK_FRANKFURTER_URL  https://api.frankfurter.dev
//   SABLEWICK_FX_FALLBACK_URL  https://open.er-api.com
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace price {

// Refusals and notes, each a whole sentence. Those that name a code are the
// code followed by the text here (the cross rate's RVN sentence names none).
inline constexpr std::string_view kNotACode = " 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요.";
inline constexpr std::string_view kNoUsd =
    "지금은 USD 시세를 가져오지 못했습니다. RVN 금액으로만 받을 수 있습니다.";
inline constexpr std::string_view kNoRvn =
    "지금은 RVN 시세를 가져오지 못했습니다. RVN 금액으로만 받을 수 있습니다.";
inline constexpr std::string_view kNoFiat =
    " 환율을 가져오지 못했습니다. 이 통화를 아직 지원하지 않거나, 환율 기관이 지금 응답하지 않습니다.";
inline constexpr std::string_view kKrwFallbackNote =
    "KRW 직접시장(업비트·빗썸) 응답 없음/거래 없음 — 달러 경유로 전환";
inline constexpr std::string_view kAmountNotPositive = "금액이 0보다 커야 합니다.";
inline constexpr std::string_view kBadRate = "시세가 올바르지 않습니다.";

// Least 24-hour traded value for a source to count, in its quote currency.
inline constexpr double kKrwFloor = 1'000'000;
inline constexpr double kUsdFloor = 1'000;
// A blend whose spread is above this is marked unstable.
inline constexpr double kUnstableSpread = 0.02;
// How long a quote holds, in seconds.
inline constexpr std::int64_t kQuoteSeconds = 300;
// A cached fiat rate is used while it is younger than this, in seconds.
inline constexpr std::int64_t kFxLifetime = 21'600;

// One exchange's answer: the last price of 1 RVN and the traded value over
// 24 hours (0 when the exchange answered a price but no readable volume), both
// in the market's quote currency. Nothing is judged here: a zero, negative or
// non-finite price passes through to the blend.
struct Trade {
  double price = 0;
  double volume = 0;
};

// One source as the blend reads it; no price when it gave no usable answer.
struct Tick {
  std::string name;
  std::optional<double> price;
  double volume = 0;
};

// Units of a currency per US dollar and where the figure came from
// ("ECB " and the answer's date, or "exchangerate-api").
struct FiatRate {
  double per_usd = 0;
  std::string source;
};

// The fiat-rate cache: currency code to the last good fetch. Entries are only
// replaced, never pruned; the lock is held for a look-up or a store, never
// across a request.
struct FxEntry {
  std::int64_t fetched_at = 0;
  double rate = 0;
  std::string source;
};
struct FxCache {
  std::mutex lock;
  std::map<std::string, FxEntry> entries;
};
extern FxCache FX;

// The clock in whole Unix seconds, 0 before 1970.
std::int64_t now_secs();

// One GET of a JSON document, parsed whatever the status; nothing on any
// failure (connection, TLS, the time limit, a body that is not JSON).
rt::Task<std::optional<Json>> get_json(std::string url);

// Upbit's ticker of one market ("KRW-RVN", "USDT-RVN").
rt::Task<std::optional<Trade>> upbit(std::string market);
// OKX's "RVN-USDT" ticker.
rt::Task<std::optional<Trade>> okx_usdt();

// Always one tick per source, without a price for each source that failed:
// Upbit "KRW-RVN" and Bithumb (won); Binance, OKX and Upbit "USDT-RVN" (US dollars).
rt::Task<std::vector<Tick>> krw_ticks();
rt::Task<std::vector<Tick>> usd_ticks();

// Frankfurter's rate for a code; nothing without a request unless the code is
// three ASCII capitals.
rt::Task<std::optional<FiatRate>> ecb_per_usd(std::string code);
// The rate for a code through `FX`, Frankfurter first, then the fallback
// service. A failed fetch answers nothing, even when a stale entry is kept.
rt::Task<std::optional<FiatRate>> fiat_per_usd(std::string code);

// The median of the sources that answered a price above 0 with at least
// `floor` traded, with their spread; nothing when none counts.
struct Blend {
  std::vector<std::string> sources;  // counted, in input order
  double rate = 0;
  double spread = 0;                 // (highest - lowest) / median; 0 for one source
  std::vector<std::string> dropped;  // answered a price but did not count, in input order
};
std::optional<Blend> blend(const std::vector<Tick>& ticks, double floor);

// The display symbol of an upper-case code ("₩", "$", "€", ...), else the code itself.
std::string symbol_of(std::string_view code);

// The rate through US dollars for an upper-case code:
// {currency, rate, sources, spread, unstable, dropped, direct: false, usd_rate, fx, symbol},
// `note` appended to `dropped` when given.
rt::Task<Result<Json>> cross_rate(std::string code, std::optional<std::string> note);

// 1 RVN in a currency (any case): won and dollars from their own markets as
// {currency, rate, sources, spread, unstable, dropped, direct: true, symbol},
// won through dollars when its markets give nothing, every other code through
// dollars. Never cached.
rt::Task<Result<Json>> rvn_rate(std::string currency);

// The RVN to pay for `amount` of a currency, rounded up to the eighth decimal:
// {amount, currency, symbol, rvn, rate, sources, unstable, direct, expires_at,
// valid_seconds}, expiring 300 s after `now`.
rt::Task<Result<Json>> quote_price(double amount, std::string currency, std::int64_t now);

// Registers `rvn_rate` and `quote_price`.
void register_commands(lib::Table& table);

// Hooks for tests: the clock (nullptr for the system clock), the limit of one
// request, how many callers have joined the fetch of `url` now in flight (0
// when none is), and how many fetches and source tasks are still running.
void set_clock_for_tests(std::function<std::int64_t()> clock);
void set_fetch_timeout_for_tests(std::chrono::milliseconds timeout);
std::size_t callers_of_for_tests(const std::string& url);
std::size_t running_for_tests();

}  // namespace price
