// Market prices: the blend and symbols on their own, then tickers, fiat rates,
// RVN rates and quotes against the market services played on loopback, with
// the clock in the test's hand.
#include "shop/price.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::HttpReply;
using doubles::MarketDouble;
using price::Tick;
using testing_support::EnvGuard;

// The fixture's clock starts here and quote() uses it as its default time, so cache ages below
// read as kStart plus a number of seconds.
constexpr std::int64_t kStart = 1'736'467'200;  // 2025-01-10 00:00:00 UTC
// Ordered comparisons with this value are all false, so a check written as "refuse when <= 0"
// would let it through. The cases that use it hold the code to the form "accept when above 0".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compared as a whole string with the last entry of "dropped", so a change of wording in the price
// code has to be made here too.
const std::string kNote = "KRW 직접시장(업비트·빗썸) 응답 없음/거래 없음 — 달러 경유로 전환";
// Expected when the dollar markets give nothing and the currency asked for is not USD itself,
// including KRW once its own markets have failed as well. A USD request gets the sentence below
// instead.
const std::string kRvnDown = "지금은 RVN 시세를 가져오지 못했습니다. RVN 금액으로만 받을 수 있습니다.";
const std::string kUsdDown = "지금은 USD 시세를 가져오지 못했습니다. RVN 금액으로만 받을 수 있습니다.";

Tick tick(const char* name, std::optional<double> price, double volume) {
  return Tick{name, price, volume};
}

// Returns the keys in the order the object holds them. The expected lists below are not
// alphabetical, so they rest on Json keeping insertion order; with a sorting object type they
// would fail.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items())
    out.push_back(k);
  return out;
}

// ---------------------------------------------------------------------------
// The blend.

struct BlendCase {
  const char* what;
  std::vector<Tick> ticks;
  // Least volume a source needs, in the currency its volume is given in. The bound is inclusive:
  // at 1e6, a volume of 1e6 counts and 999'999 does not.
  double floor;
  // False when blend() is to return no value. The loop then skips the fields below, so what they
  // hold in such a case means nothing.
  bool counts;
  std::vector<std::string> sources;
  double rate;
  // Highest minus lowest counted price, divided by the rate. For 100 and 104 the rate is 102 and
  // the spread 4 / 102, about 0.039; a single source gives 0.
  double spread;
  // Sources that did have a price but failed the price or volume check, in input order. A source
  // with no price at all belongs in neither list, which is how callers can tell a thin market from
  // a silent one.
  std::vector<std::string> dropped;
};

// The cases cover the median for odd and even counts, both edges of the volume floor, and the
// difference between a dropped source and one without a price. With ticks 0.02, 0.03 (too thin)
// and 0.021, the 0.03 is removed before the median is taken, so the rate is 0.0205 and not 0.021.
TEST(PriceBlend, takes_the_median_of_the_sources_that_count) {
  const std::vector<BlendCase> cases = {
      {"odd count: the middle price, sources in input order",
       {tick("바이낸스", 0.010, 5000), tick("OKX", 0.012, 5000), tick("업비트", 0.011, 5000)},
       1000,
       true,
       {"바이낸스", "OKX", "업비트"},
       0.011,
       (0.012 - 0.010) / 0.011,
       {}},
      {"even count: the mean of the two middle prices",
       {tick("업비트", 104, 2e6), tick("빗썸", 100, 2e6)},
       1e6,
       true,
       {"업비트", "빗썸"},
       102,
       4.0 / 102,
       {}},
      {"one source: spread 0",
       {tick("업비트", 150, 2e6), tick("빗썸", std::nullopt, 0)},
       1e6,
       true,
       {"업비트"},
       150,
       0,
       {}},
      {"a volume exactly at the floor counts, one below does not",
       {tick("업비트", 150, 1e6), tick("빗썸", 151, 999'999)},
       1e6,
       true,
       {"업비트"},
       150,
       0,
       {"빗썸"}},
      {"dollar floor exactly at 1 000",
       {tick("바이낸스", 0.02, 1000), tick("OKX", 0.03, 999.99), tick("업비트", 0.021, 1000)},
       1000,
       true,
       {"바이낸스", "업비트"},
       0.0205,
       (0.021 - 0.02) / 0.0205,
       {"OKX"}},
      {"prices not above 0 and not-a-number are dropped in input order",
       {tick("바이낸스", 0, 5000), tick("OKX", kNaN, 5000), tick("업비트", -1, 5000), tick("X", 0.02, 5000)},
       1000,
       true,
       {"X"},
       0.02,
       0,
       {"바이낸스", "OKX", "업비트"}},
      {"a volume that is not a number is dropped",
       {tick("바이낸스", 0.02, kNaN), tick("OKX", 0.02, 5000)},
       1000,
       true,
       {"OKX"},
       0.02,
       0,
       {"바이낸스"}},
      {"a source without a price is in neither list",
       {tick("바이낸스", std::nullopt, 5000), tick("OKX", 0.02, 5000), tick("업비트", 0.0, 5000)},
       1000,
       true,
       {"OKX"},
       0.02,
       0,
       {"업비트"}},
      {"nothing counts: no result",
       {tick("바이낸스", 0.02, 10), tick("OKX", std::nullopt, 0), tick("업비트", 0, 5000)},
       1000,
       false,
       {},
       0,
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = price::blend(c.ticks, c.floor);
    // Stops the whole test on a mismatch, because the lines below dereference the result.
    ASSERT_EQ(got.has_value(), c.counts);
    if (!got) continue;
    EXPECT_EQ(got->sources, c.sources);
    // Rate and spread come out of divisions and means, so they are compared within a few units in
    // the last place and not bit for bit.
    EXPECT_DOUBLE_EQ(got->rate, c.rate);
    EXPECT_DOUBLE_EQ(got->spread, c.spread);
    EXPECT_EQ(got->dropped, c.dropped);
  }
}

// The lookup is exact on case: "usd" has no entry and comes back unchanged. Folding to capitals
// happens earlier, in rvn_rate, which is why rate("usd") further down still answers "$". A code
// without an entry, such as CHF, serves as its own symbol.
TEST(PriceSymbols, each_code_has_its_symbol_and_others_show_themselves) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KRW", "₩"},  {"USD", "$"},   {"AUD", "$"},   {"CAD", "$"},   {"NZD", "$"}, {"SGD", "$"},
      {"HKD", "$"},  {"TWD", "$"},   {"MXN", "$"},   {"JPY", "¥"},   {"CNY", "¥"}, {"EUR", "€"},
      {"GBP", "£"},  {"INR", "₹"},   {"PHP", "₱"},   {"THB", "฿"},   {"VND", "₫"}, {"TRY", "₺"},
      {"BRL", "R$"}, {"CHF", "CHF"}, {"usd", "usd"}, {"RVN", "RVN"},
  };
  for (const auto& [code, symbol] : cases)
    EXPECT_EQ(price::symbol_of(code), symbol) << code;
}

// ---------------------------------------------------------------------------
// Against the market services.

class PriceIntegration : public ::testing::Test {
 protected:
  // The rate cache, the clock and the fetch limit belong to the process and not to the fixture, so
  // a test that skipped this would see what the one before it left behind. The clock reads "now"
  // at every call, which lets a test move time by assigning to it.
  void SetUp() override {
    clear_fx();
    price::set_clock_for_tests([this] { return now.load(); });
    price::set_fetch_timeout_for_tests(10s);
  }

  // The order matters. The server goes first so that held or stalled requests end, then the
  // running fetches are waited for, and the cache is cleared after that, since a late fetch could
  // otherwise put a rate into the next test's cache.
  void TearDown() override {
    // Cut whatever is still being answered, let the fetches started beside an
    // answer finish (they may still fill the cache), then forget them.
    market.reset();
    // Gives up after 6000 waits of 10 ms, about a minute, so a fetch that hangs shows up as a
    // failed expectation below and not as a test run that never ends.
    for (int i = 0; i < 6000 && price::running_for_tests() > 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(price::running_for_tests(), 0u);
    clear_fx();
    // The clock set in SetUp holds a pointer to this fixture, so it has to be taken out before the
    // fixture is destroyed.
    price::set_clock_for_tests(nullptr);
    price::set_fetch_timeout_for_tests(12s);
  }

  // Takes the lock because fetches still running on other threads may be writing to the cache at
  // the same time.
  static void clear_fx() {
    std::lock_guard lock(price::FX.lock);
    price::FX.entries.clear();
  }
  static std::size_t fx_size() {
    std::lock_guard lock(price::FX.lock);
    return price::FX.entries.size();
  }

  Result<Json> rate(const std::string& currency) { return rt::block(price::rvn_rate(currency)); }
  // The time of the quote is passed in separately from the fixture's clock: "at" sets the
  // deadline, while "now" sets the age of cached fiat rates.
  Result<Json> quote(double amount, const std::string& currency, std::int64_t at = kStart) {
    return rt::block(price::quote_price(amount, currency, at));
  }
  // Goes through the cache and the fallback service, unlike price::ecb_per_usd, which some tests
  // call directly to look at the first service alone.
  std::optional<price::FiatRate> fiat(const std::string& code) {
    return rt::block(price::fiat_per_usd(code));
  }

  // Each of the three dollar markets at `usd` with plenty of volume.
  void dollars_at(const std::string& usd) {
    // Binance and OKX send prices as decimal text and Upbit sends JSON numbers, hence the text
    // parameter and the std::stod below. With the same price at all three markets the median is
    // that price and the spread is 0, so a test can work with an exact rate.
    market->binance(HttpReply::json(MarketDouble::binance_ticker(usd, "500000")));
    market->okx(HttpReply::json(MarketDouble::okx_ticker(usd, "500000")));
    market->upbit("USDT-RVN",
                  HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", std::stod(usd), 500000)));
  }
  void won_at(double upbit, double bithumb) {
    // Both volumes are far above the won floor, so neither market is dropped for being thin.
    // std::to_string writes plain decimals with six places, 104 as "104.000000", and even a price
    // like 1.7e308 in full digits without an exponent.
    market->upbit("KRW-RVN", HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", upbit, 5e9)));
    market->bithumb(HttpReply::json(MarketDouble::bithumb_ticker(std::to_string(bithumb), "5000000000")));
  }

  // Atomic because the clock may be read from a fetch on another thread while the test moves it.
  std::atomic<std::int64_t> now{kStart};
  // Has to be declared above the guards: members are initialised in order of declaration, and the
  // guards read the certificate file and address of this object.
  std::unique_ptr<MarketDouble> market = std::make_unique<MarketDouble>();
  EnvGuard ca{"SABLEWICK_EXTRA_CA", market->ca_file().string()};
  // The service addresses from here down all lead to the one double, which tells the services
  // apart by request path. That is why a test can count requests per path or for all services
  // together.
  EnvGuard upbit_url{"SABLEWICK_UPBIT_URL", market->base_url()};
  EnvGuard bithumb_url{"SABLEWICK_BITHUMB_URL", market->base_url()};
  EnvGuard binance_url{"SABLEWICK_BINANCE_URL", market->base_url()};
  EnvGuard okx_url{"SABLEWICK_OKX_URL", market->base_url()};
  EnvGuard frankfurter_url{"SABLEWICK_FRANKFURTER_URL", market->base_url()};
  EnvGuard fallback_url{"SABLEWICK_FX_FALLBACK_URL", market->base_url()};
};

// --- tickers ---------------------------------------------------------------

enum class Source { UpbitKrw, Bithumb, Binance, Okx, UpbitUsdt };

struct ShapeCase {
  const char* what;
  // Selects which reply is scripted, which tick list is asked for and at which position in that
  // list the result is looked up.
  Source source;
  HttpReply reply;
  // Empty when the answer must be read as "no price". The volume below is then not compared, so
  // its 0 in those cases is a filler.
  std::optional<double> price;
  double volume;
};

// Pins how strict the reading is for each market. Upbit prices must be JSON numbers; the other
// three must be decimal text. An unreadable price loses the tick's price, while an unreadable or
// absent volume just becomes 0 and leaves the price in place. No range is checked here: "-3"
// passes through, and it is blend() that drops it later.
TEST_F(PriceIntegration, each_source_reads_its_own_answer_shape) {
  using J = Json;
  // Wraps a value in OKX's usual envelope, so that the cases differ only in the shape of "data".
  const auto okx_with = [](const J& data) { return J{{"code", "0"}, {"msg", ""}, {"data", data}}; };
  const std::vector<ShapeCase> cases = {
      {"upbit: an array of one ticker", Source::UpbitKrw,
       HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", 150.5, 2e9)), 150.5, 2e9},
      {"upbit: an integer price", Source::UpbitKrw,
       HttpReply::json(J::array({{{"trade_price", 150}, {"acc_trade_price_24h", 3}}})), 150, 3},
      {"upbit: only the first element", Source::UpbitKrw,
       HttpReply::json(
           J::array({{{"trade_price", 1.5}}, {{"trade_price", 9.5}, {"acc_trade_price_24h", 9}}})),
       1.5, 0},
      {"upbit: an empty array", Source::UpbitKrw, HttpReply::json(J::array()), std::nullopt, 0},
      {"upbit: an object instead of an array", Source::UpbitKrw,
       HttpReply::json({{"trade_price", 150.5}, {"acc_trade_price_24h", 2e9}}), std::nullopt, 0},
      {"upbit: the price as text", Source::UpbitKrw,
       HttpReply::json(J::array({{{"trade_price", "150.5"}, {"acc_trade_price_24h", 2e9}}})), std::nullopt,
       0},
      {"upbit: the volume as text counts as none", Source::UpbitKrw,
       HttpReply::json(J::array({{{"trade_price", 150.5}, {"acc_trade_price_24h", "2000000000"}}})), 150.5,
       0},
      {"upbit: an error status with a JSON body", Source::UpbitKrw,
       HttpReply::json({{"error", {{"name", 404}, {"message", "Code not found"}}}}, 404), std::nullopt, 0},
      {"upbit: a body that is not JSON", Source::UpbitKrw, HttpReply::text("<html>busy</html>", 500),
       std::nullopt, 0},
      {"upbit USDT market", Source::UpbitUsdt,
       HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.021, 7e4)), 0.021, 7e4},
      {"bithumb: decimal texts", Source::Bithumb,
       HttpReply::json(MarketDouble::bithumb_ticker("152.25", "3100000000")), 152.25, 3.1e9},
      {"bithumb: a price and no volume", Source::Bithumb,
       HttpReply::json({{"status", "0000"}, {"data", {{"closing_price", "12.5"}}}}), 12.5, 0},
      {"bithumb: the price as a JSON number", Source::Bithumb,
       HttpReply::json({{"status", "0000"}, {"data", {{"closing_price", 12.5}}}}), std::nullopt, 0},
      {"bithumb: an exponent", Source::Bithumb,
       HttpReply::json({{"status", "0000"}, {"data", {{"closing_price", "1.25E2"}}}}), 125, 0},
      {"bithumb: a negative price passes through", Source::Bithumb,
       HttpReply::json({{"status", "0000"}, {"data", {{"closing_price", "-3"}}}}), -3, 0},
      {"bithumb: text with white space", Source::Bithumb,
       HttpReply::json({{"status", "0000"}, {"data", {{"closing_price", " 12.5"}}}}), std::nullopt, 0},
      {"bithumb: infinity as text", Source::Bithumb,
       HttpReply::json({{"status", "0000"}, {"data", {{"closing_price", "inf"}}}}), std::nullopt, 0},
      {"bithumb: words", Source::Bithumb,
       HttpReply::json({{"status", "0000"}, {"data", {{"closing_price", "12,5"}}}}), std::nullopt, 0},
      {"bithumb: an error without data", Source::Bithumb,
       HttpReply::json({{"status", "5600"}, {"message", "거래 진행중인 시간이 아닙니다."}}), std::nullopt, 0},
      {"binance: decimal texts", Source::Binance,
       HttpReply::json(MarketDouble::binance_ticker("0.0213", "81234.5")), 0.0213, 81234.5},
      {"binance: the price as a JSON number", Source::Binance,
       HttpReply::json({{"lastPrice", 0.0213}, {"quoteVolume", "81234.5"}}), std::nullopt, 0},
      {"binance: a price and no quoteVolume", Source::Binance, HttpReply::json({{"lastPrice", "0.0213"}}),
       0.0213, 0},
      {"binance: an error object with an error status", Source::Binance,
       HttpReply::json({{"code", -1121}, {"msg", "Invalid symbol."}}, 400), std::nullopt, 0},
      {"okx: a data array", Source::Okx, HttpReply::json(MarketDouble::okx_ticker("0.0211", "65000")), 0.0211,
       65000},
      {"okx: an empty data array", Source::Okx, HttpReply::json(okx_with(J::array())), std::nullopt, 0},
      {"okx: data as an object", Source::Okx, HttpReply::json(okx_with({{"last", "0.0211"}})), std::nullopt,
       0},
      {"okx: the price as a JSON number", Source::Okx,
       HttpReply::json(okx_with(J::array({{{"last", 0.0211}, {"volCcy24h", "65000"}}}))), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so replies scripted by an earlier case cannot answer for a
    // source that this case expects to be silent.
    market = std::make_unique<MarketDouble>();
    // The fixture's guards still hold the certificate and address of the server just replaced, so
    // the variables have to be set again for the new one. These guards live for one pass of the
    // loop.
    EnvGuard ca_here{"SABLEWICK_EXTRA_CA", market->ca_file().string()};
    EnvGuard here[] = {{"SABLEWICK_UPBIT_URL", market->base_url()},
                       {"SABLEWICK_BITHUMB_URL", market->base_url()},
                       {"SABLEWICK_BINANCE_URL", market->base_url()},
                       {"SABLEWICK_OKX_URL", market->base_url()}};
    std::vector<Tick> ticks;
    std::size_t at = 0;
    // The positions below are the fixed order of the lists: Upbit, Bithumb for won and Binance,
    // OKX, Upbit for dollars. A source added or moved in the price code has to be followed here.
    switch (c.source) {
      case Source::UpbitKrw:
        market->upbit("KRW-RVN", c.reply);
        ticks = rt::block(price::krw_ticks());
        at = 0;
        break;
      case Source::Bithumb:
        market->bithumb(c.reply);
        ticks = rt::block(price::krw_ticks());
        at = 1;
        break;
      case Source::Binance:
        market->binance(c.reply);
        ticks = rt::block(price::usd_ticks());
        at = 0;
        break;
      case Source::Okx:
        market->okx(c.reply);
        ticks = rt::block(price::usd_ticks());
        at = 1;
        break;
      case Source::UpbitUsdt:
        market->upbit("USDT-RVN", c.reply);
        ticks = rt::block(price::usd_ticks());
        at = 2;
        break;
    }
    const bool won = c.source == Source::UpbitKrw || c.source == Source::Bithumb;
    // Checked before indexing, and also shows that a failed source keeps its place in the list:
    // the length is the same whatever the reply was.
    ASSERT_EQ(ticks.size(), won ? 2u : 3u);
    const Tick& t = ticks.at(at);
    ASSERT_EQ(t.price.has_value(), c.price.has_value());
    if (c.price) {
      EXPECT_DOUBLE_EQ(*t.price, *c.price);
      EXPECT_DOUBLE_EQ(t.volume, c.volume);
    }
    // The other sources were not scripted and answered 404: no price.
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      if (i != at) {
        EXPECT_FALSE(ticks[i].price.has_value()) << i;
      }
    }
  }
}

TEST_F(PriceIntegration, tick_lists_hold_one_tick_per_source_in_order_even_when_all_fail) {
  // Receives a port that was just bound and is closed again on the next line, so nothing listens
  // there and connections fail outright. This covers failure before any HTTP answer, where the
  // test above covers bad answers.
  std::uint16_t closed = 0;
  ::close(testing_support::bind_loopback(&closed, false));
  const std::string nowhere = "https://127.0.0.1:" + std::to_string(closed);
  EnvGuard here[] = {{"SABLEWICK_UPBIT_URL", nowhere},
                     {"SABLEWICK_BITHUMB_URL", nowhere},
                     {"SABLEWICK_BINANCE_URL", nowhere},
                     {"SABLEWICK_OKX_URL", nowhere}};
  const auto usd = rt::block(price::usd_ticks());
  ASSERT_EQ(usd.size(), 3u);
  EXPECT_EQ(usd[0].name, "바이낸스");
  EXPECT_EQ(usd[1].name, "OKX");
  EXPECT_EQ(usd[2].name, "업비트");
  for (const auto& t : usd)
    EXPECT_FALSE(t.price.has_value()) << t.name;
  const auto krw = rt::block(price::krw_ticks());
  ASSERT_EQ(krw.size(), 2u);
  EXPECT_EQ(krw[0].name, "업비트");
  EXPECT_EQ(krw[1].name, "빗썸");
  EXPECT_FALSE(krw[0].price || krw[1].price);
}

TEST_F(PriceIntegration, a_source_that_stalls_past_the_limit_gives_no_price) {
  // The short limit makes the stall end soon; only the stalled source is
  // judged, since the other answer would have to beat the same short limit,
  // which a loaded machine does not promise (sources answering beside a slow
  // one are shown by the tests that hold requests).
  price::set_fetch_timeout_for_tests(1500ms);
  market->upbit("KRW-RVN", HttpReply::stall());
  market->bithumb(HttpReply::stall());
  const auto ticks = rt::block(price::krw_ticks());
  // A timeout shortens no list either: both ticks are there, named and in order, just without a
  // price.
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_FALSE(ticks.at(0).price.has_value());
  EXPECT_FALSE(ticks.at(1).price.has_value());
  EXPECT_EQ(ticks.at(0).name, "업비트");
  EXPECT_EQ(ticks.at(1).name, "빗썸");
}

TEST_F(PriceIntegration, get_json_sends_no_extra_headers) {
  market->on("GET", "/plain", HttpReply::json({{"ok", true}}));
  const auto doc = rt::block(price::get_json(market->base_url() + "/plain"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["ok"], true);
  const auto seen = market->requests().at(0);
  EXPECT_EQ(seen.header("user-agent"), "");
  EXPECT_EQ(seen.header("authorization"), "");
}

// --- fiat rates --------------------------------------------------------------

TEST_F(PriceIntegration, frankfurter_gives_the_rate_with_its_date) {
  market->frankfurter("EUR", HttpReply::json(MarketDouble::frankfurter_rate("EUR", 0.97, "2025-01-10")));
  const auto got = fiat("EUR");
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->per_usd, 0.97);
  EXPECT_EQ(got->source, "ECB 2025-01-10");
  // The second service is asked only after the first has failed, so a good first answer costs one
  // request.
  EXPECT_EQ(market->count(MarketDouble::kFallbackPath), 0u);
}

TEST_F(PriceIntegration, frankfurter_without_a_date_labels_the_rate_ecb_and_a_space) {
  // Null stands for leaving the field out, and the second value is a date given as a number and
  // not as text. Both must end in the same label, "ECB " with its trailing space, and neither may
  // cost the rate itself.
  for (const Json& date : {Json(nullptr), Json(20250110)}) {
    Json body = {{"base", "USD"}, {"rates", {{"JPY", 157.5}}}};
    if (!date.is_null()) body["date"] = date;
    market->frankfurter("JPY", HttpReply::json(body));
    const auto got = rt::block(price::ecb_per_usd("JPY"));
    ASSERT_TRUE(got) << date;
    EXPECT_EQ(got->source, "ECB ") << date;
  }
}

TEST_F(PriceIntegration, the_fallback_service_answers_what_frankfurter_lacks) {
  market->frankfurter("VND", HttpReply::json({{"message", "not found"}}, 404));
  market->fallback(HttpReply::json(MarketDouble::fallback_rates({{"USD", 1}, {"VND", 25400}})));
  const auto got = fiat("VND");
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->per_usd, 25400);
  EXPECT_EQ(got->source, "exchangerate-api");
  // One request to each service: a failed first answer is not retried before the fallback is
  // asked.
  EXPECT_EQ(market->count(MarketDouble::frankfurter_path("VND")), 1u);
  EXPECT_EQ(market->count(MarketDouble::kFallbackPath), 1u);
}

// Both services answer with the rate as text, so both are refused and the result is empty. Nothing
// may enter the cache either, or the failure would be served again until the entry aged out.
TEST_F(PriceIntegration, rates_are_read_only_as_json_numbers) {
  market->frankfurter("EUR", HttpReply::json({{"date", "2025-01-10"}, {"rates", {{"EUR", "0.97"}}}}));
  market->fallback(HttpReply::json(MarketDouble::fallback_rates({{"EUR", "0.97"}})));
  EXPECT_FALSE(fiat("EUR"));
  EXPECT_EQ(fx_size(), 0u);
}

// A cached rate is used while its age is below 21'600 seconds, six hours. The two steps sit one
// second apart on either side of that limit.
TEST_F(PriceIntegration, a_cached_rate_serves_21599_seconds_and_is_fetched_again_at_21600) {
  market->frankfurter("EUR", HttpReply::json(MarketDouble::frankfurter_rate("EUR", 0.97, "2025-01-10")));
  ASSERT_TRUE(fiat("EUR"));
  // A different rate and date from here on, so the values themselves show whether an answer came
  // from the cache or from the service.
  market->frankfurter("EUR", HttpReply::json(MarketDouble::frankfurter_rate("EUR", 0.95, "2025-01-11")));

  now = kStart + 21'599;
  const auto cached = fiat("EUR");
  ASSERT_TRUE(cached);
  EXPECT_DOUBLE_EQ(cached->per_usd, 0.97);
  EXPECT_EQ(cached->source, "ECB 2025-01-10");
  EXPECT_EQ(market->count(MarketDouble::frankfurter_path("EUR")), 1u);

  now = kStart + 21'600;
  const auto fresh = fiat("EUR");
  ASSERT_TRUE(fresh);
  EXPECT_DOUBLE_EQ(fresh->per_usd, 0.95);
  EXPECT_EQ(fresh->source, "ECB 2025-01-11");
  EXPECT_EQ(market->count(MarketDouble::frankfurter_path("EUR")), 2u);
  // Held to the end of the test, so no call that reads or fills the cache may follow it.
  std::lock_guard lock(price::FX.lock);
  // A refetch replaces the time as well as the rate, so the six hours start again from this
  // moment.
  EXPECT_EQ(price::FX.entries.at("EUR").fetched_at, kStart + 21'600);
}

TEST_F(PriceIntegration, a_stale_rate_whose_refetch_fails_is_kept_but_not_offered) {
  market->frankfurter("EUR", HttpReply::json(MarketDouble::frankfurter_rate("EUR", 0.97, "2025-01-10")));
  ASSERT_TRUE(fiat("EUR"));
  market->frankfurter("EUR", HttpReply::json({{"message", "busy"}}, 503));
  market->fallback(HttpReply::text("down", 502));
  // An age of 30'000 seconds is past the limit of 21'600, so the cached rate is due for a refetch,
  // and both services are set to fail.
  now = kStart + 30'000;
  EXPECT_FALSE(fiat("EUR"));
  std::lock_guard lock(price::FX.lock);
  ASSERT_EQ(price::FX.entries.count("EUR"), 1u);
  // The failed refetch leaves the old time in place. The entry therefore still counts as stale,
  // and the next call asks the services again.
  EXPECT_EQ(price::FX.entries.at("EUR").fetched_at, kStart);
  EXPECT_DOUBLE_EQ(price::FX.entries.at("EUR").rate, 0.97);
}

// The code becomes part of a request address, so texts such as "EU&" or "../" must be refused
// before one is built. Lower case is refused here as well: folding is the work of rvn_rate, not of
// these functions. The last case ends in a two-byte letter, so it has three characters but four
// bytes.
TEST_F(PriceIntegration, a_code_that_is_not_three_capitals_reaches_no_address) {
  for (const std::string code : {"eur", "EU", "EURO", "", "E R", "EU&", "../", "EU\xC3\x89"}) {
    EXPECT_FALSE(fiat(code)) << code;
    // Asked directly too, so that the check does not depend on coming through fiat_per_usd.
    EXPECT_FALSE(rt::block(price::ecb_per_usd(code))) << code;
  }
  EXPECT_TRUE(market->requests().empty());
  EXPECT_EQ(fx_size(), 0u);
}

// --- RVN rates ---------------------------------------------------------------

TEST_F(PriceIntegration, won_from_both_korean_markets_is_the_direct_form) {
  // The median of two prices is their mean, 102, and the spread is 4 / 102, about 0.039. That is
  // above the 0.02 limit, so the rate is marked unstable.
  won_at(100, 104);
  const auto got = rate("KRW");
  ASSERT_TRUE(got) << got.error();
  // The direct form has no "usd_rate" or "fx"; those two appear only when the rate went through
  // dollars.
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"currency", "rate", "sources", "spread", "unstable",
                                                     "dropped", "direct", "symbol"}));
  EXPECT_EQ((*got)["currency"], "KRW");
  EXPECT_TRUE((*got)["rate"].is_number_float());
  EXPECT_EQ((*got)["rate"].get<double>(), 102.0);
  EXPECT_EQ((*got)["sources"], Json::array({"업비트", "빗썸"}));
  EXPECT_DOUBLE_EQ((*got)["spread"].get<double>(), 4.0 / 102);
  EXPECT_EQ((*got)["unstable"], true);
  EXPECT_EQ((*got)["dropped"], Json::array());
  EXPECT_EQ((*got)["direct"], true);
  EXPECT_EQ((*got)["symbol"], "₩");
}

TEST_F(PriceIntegration, won_with_one_market_or_a_thin_one) {
  // Bithumb is not scripted yet, so it has no price and is absent from both "sources" and
  // "dropped".
  market->upbit("KRW-RVN", HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", 151, 5e9)));
  auto only_upbit = rate("KRW");
  ASSERT_TRUE(only_upbit) << only_upbit.error();
  EXPECT_EQ((*only_upbit)["rate"], 151.0);
  EXPECT_EQ((*only_upbit)["sources"], Json::array({"업비트"}));
  EXPECT_EQ((*only_upbit)["spread"], 0.0);
  EXPECT_EQ((*only_upbit)["unstable"], false);
  EXPECT_EQ((*only_upbit)["dropped"], Json::array());
  EXPECT_EQ((*only_upbit)["direct"], true);

  // One won under the floor of 1e6. Bithumb now has a price but too little volume, so it moves
  // into "dropped", and its 160 has no effect on the rate. Upbit's reply from above still stands.
  market->bithumb(HttpReply::json(MarketDouble::bithumb_ticker("160", "999999")));
  auto thin = rate("KRW");
  ASSERT_TRUE(thin) << thin.error();
  EXPECT_EQ((*thin)["sources"], Json::array({"업비트"}));
  EXPECT_EQ((*thin)["dropped"], Json::array({"빗썸"}));
}

TEST_F(PriceIntegration, a_spread_of_exactly_two_percent_is_not_unstable) {
  // (101 - 99) / 100 gives exactly 0.02, the limit itself. The mark needs a spread strictly above
  // it.
  won_at(99, 101);
  const auto got = rate("KRW");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["spread"], 0.02);
  EXPECT_EQ((*got)["unstable"], false);
}

TEST_F(PriceIntegration, currency_case_does_not_matter) {
  won_at(150, 150);
  for (const char* text : {"krw", "Krw", "kRW"}) {
    const auto got = rate(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ((*got)["currency"], "KRW") << text;
  }
  // A won rate asks the dollar markets beside the won ones; let those finish
  // first, or the dollar call below joins a request made before the dollar
  // answers were set.
  for (int i = 0; i < 6000 && price::running_for_tests() > 0; ++i) std::this_thread::sleep_for(10ms);
  dollars_at("0.02");
  const auto usd = rate("usd");
  ASSERT_TRUE(usd) << usd.error();
  EXPECT_EQ((*usd)["currency"], "USD");
  EXPECT_EQ((*usd)["symbol"], "$");
  EXPECT_EQ((*usd)["sources"], Json::array({"바이낸스", "OKX", "업비트"}));
  EXPECT_EQ((*usd)["direct"], true);
}

TEST_F(PriceIntegration, won_falls_back_to_dollars_with_the_note_last) {
  market->okx(HttpReply::json(MarketDouble::okx_ticker("0.03", "10")));  // too thin: dropped
  market->binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
  market->upbit("USDT-RVN", HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.02, 500000)));
  // An empty array gives Upbit no won price and Bithumb is not scripted, so nothing counts and the
  // won blend has no result. That, and not a thin market alone, is what sends the rate through
  // dollars.
  market->upbit("KRW-RVN", HttpReply::json(Json::array()));
  market->frankfurter("KRW", HttpReply::json(MarketDouble::frankfurter_rate("KRW", 1450, "2025-01-10")));
  const auto got = rate("KRW");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"currency", "rate", "sources", "spread", "unstable",
                                                     "dropped", "direct", "usd_rate", "fx", "symbol"}));
  EXPECT_EQ((*got)["currency"], "KRW");
  // RVN in dollars times won per dollar: 0.02 * 1450 = 29.
  EXPECT_DOUBLE_EQ((*got)["rate"].get<double>(), 0.02 * 1450);
  // The dollar markets that counted are joined into one entry, followed by the label of the fiat
  // rate. OKX is left out of the joined names because its volume was too small.
  EXPECT_EQ((*got)["sources"], Json::array({"바이낸스·업비트 (RVN/USD)", "ECB 2025-01-10"}));
  EXPECT_EQ((*got)["spread"], 0.0);
  EXPECT_EQ((*got)["unstable"], false);
  // Dropped dollar markets come first and the note is added after them, which lets a reader find
  // the note at the end of the list.
  EXPECT_EQ((*got)["dropped"], Json::array({"OKX", kNote}));
  EXPECT_EQ((*got)["direct"], false);
  EXPECT_EQ((*got)["usd_rate"], 0.02);
  EXPECT_EQ((*got)["fx"], 1450.0);
  EXPECT_EQ((*got)["symbol"], "₩");
}

TEST_F(PriceIntegration, other_currencies_go_through_dollars_without_a_note) {
  dollars_at("0.02");
  market->frankfurter("CHF", HttpReply::json(MarketDouble::frankfurter_rate("CHF", 0.9, "2025-01-10")));
  const auto got = rate("chf");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["currency"], "CHF");
  EXPECT_EQ((*got)["symbol"], "CHF");
  EXPECT_EQ((*got)["sources"], Json::array({"바이낸스·OKX·업비트 (RVN/USD)", "ECB 2025-01-10"}));
  EXPECT_EQ((*got)["dropped"], Json::array());
  EXPECT_EQ((*got)["direct"], false);
  EXPECT_DOUBLE_EQ((*got)["rate"].get<double>(), 0.02 * 0.9);
  // Nothing of the rate is kept: a second ask reads every market again.
  ASSERT_TRUE(rate("CHF"));
  // Two asks reach the market twice, while the fiat rate below is fetched once, because it comes
  // from the six-hour cache the second time.
  EXPECT_EQ(market->count(MarketDouble::kBinancePath), 2u);
  EXPECT_EQ(market->count(MarketDouble::frankfurter_path("CHF")), 1u);
}

TEST_F(PriceIntegration, each_failure_answers_its_own_sentence) {
  struct Case {
    const char* currency;
    // When true, the dollar markets are scripted before the call. Scripted replies stay in place
    // for later cases, so the rows that need the markets silent have to come first.
    bool dollars;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"USD", false, kUsdDown},
      {"EUR", false, kRvnDown},
      {"KRW", false, kRvnDown},  // neither the won nor the dollar markets
      {"RVN", true,
       "RVN 환율을 가져오지 못했습니다. 이 통화를 아직 지원하지 않거나, 환율 기관이 지금 응답하지 않습니다."},
      {"xau", true,
       "XAU 환율을 가져오지 못했습니다. 이 통화를 아직 지원하지 않거나, 환율 기관이 지금 응답하지 않습니다."},
  };
  // The EUR rate is available from both services, so the EUR case can fail only for lack of a
  // dollar price. The fallback list has no KRW, RVN or XAU, which makes the last two cases fail on
  // the fiat side instead.
  market->frankfurter("EUR", HttpReply::json(MarketDouble::frankfurter_rate("EUR", 0.97, "2025-01-10")));
  market->fallback(HttpReply::json(MarketDouble::fallback_rates({{"EUR", 0.97}})));
  for (const auto& c : cases) {
    if (c.dollars) dollars_at("0.02");
    const auto got = rate(c.currency);
    ASSERT_FALSE(got) << c.currency;
    EXPECT_EQ(got.error(), c.sentence) << c.currency;
  }
}

// The sentence repeats the text after folding to capitals, and folding reaches beyond ASCII: "é€"
// comes back as "É€". Three characters are not enough either, since "K1W" holds a digit. An empty
// text leaves the sentence starting with its space.
TEST_F(PriceIntegration, a_text_that_is_not_a_code_is_refused_before_any_request) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", " 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요."},
      {"KRWX", "KRWX 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요."},
      {"KR", "KR 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요."},
      {"K1W", "K1W 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요."},
      {"krwx", "KRWX 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요."},
      {"é€", "É€ 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요."},
  };
  for (const auto& [text, sentence] : cases) {
    const auto got = rate(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), sentence);
  }
  EXPECT_TRUE(market->requests().empty());
}

// --- quotes ------------------------------------------------------------------

TEST_F(PriceIntegration, a_quote_rounds_up_at_the_eighth_decimal) {
  struct Case {
    double amount;
    std::string rate;
    double rvn;
  };
  const std::vector<Case> cases = {
      {10'000, "50", 200},     {1, "3", 0.33333334},          {1.1, "1", 1.10000001},
      {0.07, "1", 0.07000001}, {5'000, "47.3", 105.70824525},
  };
  for (const auto& c : cases) {
    dollars_at(c.rate);
    const auto got = quote(c.amount, "USD");
    ASSERT_TRUE(got) << got.error();
    // Compared exactly, because a difference of one unit in the eighth decimal is what this test
    // is about.
    EXPECT_EQ((*got)["rvn"].get<double>(), c.rvn) << c.amount << " at " << c.rate;
  }
}

TEST_F(PriceIntegration, a_quote_carries_the_rate_and_a_deadline_300_seconds_on) {
  dollars_at("0.02");
  // A time far from the fixture's clock, which shows that the deadline is counted from the time
  // passed in: 1'700'000'000 + 300.
  const auto got = quote(10'000, "usd", 1'700'000'000);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"amount", "currency", "symbol", "rvn", "rate", "sources",
                                                     "unstable", "direct", "expires_at", "valid_seconds"}));
  // Pins the written text as well as the values: amount, rvn and rate stay floating point even
  // when whole (10000.0), while the deadline and the 300 seconds are integers.
  EXPECT_EQ(got->dump(), R"({"amount":10000.0,"currency":"USD","symbol":"$","rvn":500000.0,"rate":0.02,)"
                         R"("sources":["바이낸스","OKX","업비트"],"unstable":false,"direct":true,)"
                         R"("expires_at":1700000300,"valid_seconds":300})");
}

TEST_F(PriceIntegration, a_won_quote_while_the_korean_markets_are_down_uses_dollars) {
  dollars_at("0.02");
  market->frankfurter("KRW", HttpReply::json(MarketDouble::frankfurter_rate("KRW", 1400, "2025-01-10")));
  // The rate is 0.02 * 1400 = 28 won, and 14'000 / 28 = 500. A quote has no "dropped" field, so
  // the note about the detour is not passed on and "direct" is what shows it.
  const auto got = quote(14'000, "KRW");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["direct"], false);
  EXPECT_EQ((*got)["symbol"], "₩");
  EXPECT_EQ((*got)["sources"], Json::array({"바이낸스·OKX·업비트 (RVN/USD)", "ECB 2025-01-10"}));
  EXPECT_EQ((*got)["rvn"].get<double>(), 500.0);
}

TEST_F(PriceIntegration, a_quote_refuses_a_bad_amount_before_any_request_and_passes_rate_failures_on) {
  // Not-a-number is in the list because it is neither above nor below 0; the check has to ask for
  // an amount above 0 to refuse it.
  for (const double amount : {0.0, -5.0, kNaN}) {
    const auto got = quote(amount, "KRW");
    ASSERT_FALSE(got) << amount;
    EXPECT_EQ(got.error(), "금액이 0보다 커야 합니다.");
  }
  EXPECT_TRUE(market->requests().empty());

  // No market is scripted, so the rate fails, and the quote must hand that sentence on unchanged.
  const auto no_rate = quote(10, "EUR");
  ASSERT_FALSE(no_rate);
  EXPECT_EQ(no_rate.error(), kRvnDown);
}

TEST_F(PriceIntegration, a_rate_too_large_for_a_number_is_not_quoted) {
  // The mean of two prices near the largest double overflows: the rate is
  // written as null and the quote refuses it.
  won_at(1.5e308, 1.7e308);
  // The sum 3.2e308 is past the largest double, about 1.8e308, so the mean is infinite. JSON has
  // no way to write that. The rate call still succeeds, so callers must be ready for a null rate.
  const auto r = rate("KRW");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["rate"].is_null());
  const auto got = quote(1000, "KRW");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "시세가 올바르지 않습니다.");
}

// Runs the same functions through the command layer, where the quote time arrives as "nowUnix" and
// a whole number is accepted as the amount: 2 / 0.02 = 100. Error sentences have to come through
// unchanged.
TEST_F(PriceIntegration, the_commands_answer_the_rate_and_the_quote) {
  dollars_at("0.02");
  const auto r = testing_support::command("rvn_rate", {{"currency", "usd"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["currency"], "USD");
  const auto q =
      testing_support::command("quote_price", {{"amount", 2}, {"currency", "USD"}, {"nowUnix", kStart}});
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ((*q)["rvn"], 100.0);
  EXPECT_EQ((*q)["expires_at"], kStart + 300);
  const auto refused = testing_support::command("rvn_rate", {{"currency", "KR"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "KR 는 통화 코드가 아닙니다. JPY·EUR 처럼 세 글자로 적어 주세요.");
}

// --- fetching together -------------------------------------------------------

// Waits for a condition the code under test reaches by itself.
template <class Pred>
bool eventually(Pred pred) {
  // Polls for about a minute and then returns false without failing the test. Callers need that:
  // they still have to release the held requests and join their thread before they may stop.
  for (int i = 0; i < 6000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

TEST_F(PriceIntegration, callers_of_one_address_in_flight_share_one_request) {
  constexpr std::size_t kCallers = 8;
  const std::string url = market->base_url() + MarketDouble::kBinancePath;
  market->binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
  // Keeps replies back so that the first request is still open while the other callers arrive.
  // Without it the first could be answered early, and a later caller would rightly start a second
  // request.
  market->hold();
  std::vector<std::optional<Json>> answers;
  // On its own thread, because rt::block returns only when all answers are in, and those wait for
  // the release done by the test's thread.
  std::thread callers([&] {
    std::vector<rt::Task<std::optional<Json>>> jobs;
    for (std::size_t i = 0; i < kCallers; ++i)
      jobs.push_back(price::get_json(url));
    answers = rt::block(rt::when_all(std::move(jobs)));
  });
  const bool joined = eventually([&] { return price::callers_of_for_tests(url) == kCallers; });
  // Release and join come before any ASSERT. An ASSERT returns from the test, and destroying a
  // thread that has not been joined ends the whole process.
  market->release_held();
  callers.join();
  ASSERT_TRUE(joined);
  EXPECT_EQ(market->count(MarketDouble::kBinancePath), 1u);
  ASSERT_EQ(answers.size(), kCallers);
  for (const auto& a : answers) {
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["lastPrice"], "0.02");
  }
  // Nothing is kept once the request is answered.
  EXPECT_EQ(price::callers_of_for_tests(url), 0u);
  // Sharing covers requests in flight only. Once answered, the same address is fetched anew, so
  // the count goes to 2.
  ASSERT_TRUE(rt::block(price::get_json(url)));
  EXPECT_EQ(market->count(MarketDouble::kBinancePath), 2u);
}

TEST_F(PriceIntegration, concurrent_rates_share_each_ticker_request) {
  constexpr std::size_t kCallers = 5;
  dollars_at("0.02");
  market->hold();
  std::vector<Result<Json>> answers;
  std::thread callers([&] {
    std::vector<rt::Task<Result<Json>>> jobs;
    for (std::size_t i = 0; i < kCallers; ++i)
      jobs.push_back(price::rvn_rate("USD"));
    answers = rt::block(rt::when_all(std::move(jobs)));
  });
  const std::string base = market->base_url();
  // Waits until all five callers are attached to each of the three addresses. Releasing after
  // checking just one could let a caller arrive late at another and raise the request count.
  const bool joined = eventually([&] {
    return price::callers_of_for_tests(base + MarketDouble::kBinancePath) == kCallers &&
           price::callers_of_for_tests(base + MarketDouble::kOkxPath) == kCallers &&
           price::callers_of_for_tests(base + MarketDouble::upbit_path("USDT-RVN")) == kCallers;
  });
  market->release_held();
  callers.join();
  ASSERT_TRUE(joined);
  for (const auto& a : answers) {
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)["rate"], 0.02);
  }
  // Five rates of three tickers each would be 15 requests unshared. The total also shows that a
  // dollar rate asks neither the won markets nor a fiat service.
  EXPECT_EQ(market->requests().size(), 3u);
}

TEST_F(PriceIntegration, a_won_rate_asks_every_source_at_once) {
  // Each reply waits until all six requests are held together: asked one
  // after another, the server would never hold more than one.
  price::set_fetch_timeout_for_tests(30s);
  // Six are two won markets, three dollar markets and one fiat rate. The 15 s wait is shorter than
  // the 30 s fetch limit above, so the limit does not cut fetches off while replies are still
  // being gathered.
  market->gather(6, 15s);
  dollars_at("0.02");
  // Both won markets fail, one by status and one by a 200 reply without "data", so the dollar side
  // is really used. It must have been asked before those failures were known, or the six would not
  // meet.
  market->upbit("KRW-RVN", HttpReply::json({{"error", {{"name", "busy"}}}}, 503));
  market->bithumb(HttpReply::json({{"status", "5300"}, {"message", "Invalid Apikey"}}, 200));
  market->frankfurter("KRW", HttpReply::json(MarketDouble::frankfurter_rate("KRW", 1400, "2025-01-10")));
  const auto got = rate("KRW");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["direct"], false);
  EXPECT_EQ((*got)["dropped"].back(), kNote);
  EXPECT_EQ(market->peak_in_flight(), 6u);
  // Exactly six in total: the fallback fiat service is not asked when the first one answers, even
  // on this path.
  EXPECT_EQ(market->requests().size(), 6u);
}

TEST_F(PriceIntegration, a_dollar_rate_asks_its_three_markets_at_once) {
  price::set_fetch_timeout_for_tests(30s);
  market->gather(3, 15s);
  dollars_at("0.02");
  const auto got = rate("USD");
  ASSERT_TRUE(got) << got.error();
  // All three requests were open together, so one slow market adds its own delay and not the sum
  // of three.
  EXPECT_EQ(market->peak_in_flight(), 3u);
}

}  // namespace
