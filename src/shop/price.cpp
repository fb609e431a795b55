/*
 * Works out what one RVN is worth in a currency and turns an amount of money into an RVN quote.
 * rvn_rate asks several exchanges at once and blend takes the median of the usable prices; for
 * currencies other than won and dollar, and for won when its own markets give nothing, the dollar
 * price is multiplied by a fiat rate. Web answers go through get_json, where callers asking for
 * the same address share one request. The fiat cache, the requests in flight and the replaceable
 * clock are shared state, each behind its own lock, and no lock is held across a co_await.
 */
#include "shop/price.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include <glib.h>

#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "shell/lib.h"

namespace price {

// Last good fiat rate per currency code, to be touched only under its own lock. Entries are
// overwritten by fiat_per_usd when they have aged out; a failed lookup stores nothing.
FxCache FX;

namespace {

namespace asio = boost::asio;

// Origins carry no trailing slash, because each request appends a path that starts with one. An
// origin given through the settings must keep to that too.
constexpr std::string_view kUpbitDefault = "https://api.upbit.com";
constexpr std::string_view kBithumbDefault = "https://api.bithumb.com";
constexpr std::string_view kBinanceDefault = "https://api.binance.com";
constexpr std::string_view kOkxDefault = "https://www.okx.com";
constexpr std::string_view kFrankfurterDefault = "https://api.frankfurter.dev";
constexpr std::string_view kFallbackDefault = "https://open.er-api.com";

// These names end up in a rate's sources and dropped lists. Upbit has one name for two markets,
// its won ticker and its USDT ticker.
constexpr const char* kUpbit = "업비트";
constexpr const char* kBithumb = "빗썸";
constexpr const char* kBinance = "바이낸스";
constexpr const char* kOkx = "OKX";

// In milliseconds. Atomic because fetches read it while a test may be changing it.
std::atomic<std::int64_t> g_timeout_ms{12'000};

// Held while g_clock is being called as well, so a replacement clock must not itself call now_secs
// or set_clock_for_tests: the mutex is not recursive and the thread would block on itself.
std::mutex g_clock_lock;
// Never destroyed, like the map below: the runtime's threads may still ask
// for a rate while the process exits.
std::function<std::int64_t()>& g_clock = *new std::function<std::int64_t()>;

// Fetches and source tasks not yet finished.
std::atomic<std::size_t> g_running{0};

// A value that any number of tasks wait for until it is set, once.
template <class T>
class Pending {
 public:
  // The value is stored and the waiter list emptied in one locked step, so a concurrent get either
  // sees the value or is in the list taken here. Waking happens after the lock is released, since
  // a woken task locks the same mutex in read.
  void set(T value) {
    std::vector<std::shared_ptr<rt::detail::Wakeup>> woken;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      woken.swap(waiters_);
    }
    for (auto& w : woken)
      w->wake();
  }

  // Checking for the value and joining the waiters happen under one lock, otherwise a set between
  // the two would leave this task waiting forever. When the value is already there the wakeup is
  // triggered before the wait, so both cases share one path. Each caller gets its own copy,
  // because others may still read the stored one.
  rt::Task<T> get() {
    auto wakeup = std::make_shared<rt::detail::Wakeup>();
    {
      std::lock_guard lock(mutex_);
      if (value_) {
        wakeup->wake();
      } else {
        waiters_.push_back(wakeup);
      }
    }
    co_await wakeup->wait();
    T copy = read();
    co_return copy;
  }

 private:
  // Call only after set has run: the optional is dereferenced unchecked.
  T read() {
    std::lock_guard lock(mutex_);
    return *value_;
  }

  std::mutex mutex_;
  std::optional<T> value_;
  std::vector<std::shared_ptr<rt::detail::Wakeup>> waiters_;
};

// Starts a task at once and lets several places wait for its result later;
// the task runs to its end even when nobody waits any more.
template <class T>
std::shared_ptr<Pending<T>> start(rt::Task<T> task) {
  auto out = std::make_shared<Pending<T>>();
  // Raised before the task is spawned, so the count cannot miss a task that has been started but
  // has not run yet.
  ++g_running;
  // If the task throws, asio passes the exception with a default-built T, and that value is
  // stored: an empty optional or an empty vector, which the callers here read as no answer.
  // Waiters are therefore woken in either case. The handler's own reference to the result keeps it
  // alive when the starter has already returned.
  asio::co_spawn(rt::io(), std::move(task), [out](std::exception_ptr, T value) {
    out->set(std::move(value));
    --g_running;
  });
  return out;
}

// One request in flight and the callers that wait for it. Callers that ask
// for the same address meanwhile join it; it leaves the map before its answer
// is handed out, so a later caller makes a request of its own.
struct Flight {
  // Set once by fly. An empty optional inside it means the request failed, which differs from the
  // answer not being there yet.
  Pending<std::optional<Json>> answer;
  std::size_t callers = 0;  // under g_flights_lock
};
std::mutex g_flights_lock;
std::map<std::string, std::shared_ptr<Flight>>& g_flights = *new std::map<std::string, std::shared_ptr<Flight>>;

// Blocking. Any failure, whether in building the client, in the transfer, in parsing or by
// exception, gives the same empty result, so callers cannot tell them apart.
std::optional<Json> fetch_now(const std::string& url) {
  try {
    https::Options options;
    options.timeout = std::chrono::milliseconds(g_timeout_ms.load());
    auto client = https::build(std::move(options));
    if (!client) return std::nullopt;
    auto answer = client->get(url);
    if (!answer) return std::nullopt;
    // The status does not matter: an error body simply lacks the fields read.
    Json doc = json_in::read(answer->body);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
  } catch (...) {
    return std::nullopt;
  }
}

// Both arguments are taken by value because the task can outlive the get_json call that started
// it: that caller may resume as soon as the answer is set.
rt::Task<void> fly(std::string url, std::shared_ptr<Flight> flight) {
  std::optional<Json> answer;
  try {
    // The reference to url stays valid because this coroutine's frame, which owns it, is suspended
    // until the job is done.
    auto job = [&url] { return fetch_now(url); };
    answer = co_await rt::waiting(std::move(job));
  } catch (...) {
    answer.reset();
  }
  {
    std::lock_guard lock(g_flights_lock);
    auto it = g_flights.find(url);
    // The identity test makes sure that a task removes no flight but its own.
    if (it != g_flights.end() && it->second == flight) g_flights.erase(it);
  }
  // Reached after success and failure alike, so those who joined are always released. The running
  // count drops only afterwards, so a count of zero means the answer has been handed out.
  flight->answer.set(std::move(answer));
  --g_running;
}

std::string origin(const char* name, std::string_view fallback) {
  return https::setting(name, fallback);
}

// Null when obj is not an object or lacks the key, which lets readers probe answers of any shape.
// The pointer leads into obj and is valid only as long as obj is alive and unchanged.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A field read as a JSON number; a text in its place counts as missing.
std::optional<double> json_number(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A field read as decimal text: optional sign, digits with an optional point,
// optional exponent, nothing around it. A JSON number in its place, "inf",
// "nan" or hexadecimal count as missing.
std::optional<double> decimal_text(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  const std::size_t n = s.size();
  std::size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "+" do not.
  std::size_t digits = 0;
  while (i < n && is_digit(s[i])) {
    ++i;
    ++digits;
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < n && is_digit(s[i])) {
      ++i;
      ++exponent;
    }
    if (exponent == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // from_chars takes no plus sign and ignores the locale's decimal point.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + n;
  double out = 0;
  const auto r = std::from_chars(first, last, out, std::chars_format::general);
  // A number too large for a double, such as "1e999", matches the pattern above but is refused
  // here as out of range. "+1.5e3" skips its sign and gives 1500.
  if (r.ec != std::errc{} || r.ptr != last) return std::nullopt;
  return out;
}

std::optional<Trade> read_upbit(const std::optional<Json>& doc) {
  if (!doc || !doc->is_array() || doc->empty()) return std::nullopt;
  const Json& first = doc->front();
  const auto price = json_number(member(first, "trade_price"));
  if (!price) return std::nullopt;
  // A missing turnover counts as 0 rather than voiding the trade: the price is kept, but any floor
  // above 0 then makes blend list the market as dropped.
  return Trade{*price, json_number(member(first, "acc_trade_price_24h")).value_or(0)};
}

std::optional<Trade> read_bithumb(const std::optional<Json>& doc) {
  if (!doc) return std::nullopt;
  // This exchange writes its numbers as text inside a "data" object, hence decimal_text where
  // read_upbit uses json_number.
  const Json* data = member(*doc, "data");
  if (data == nullptr) return std::nullopt;
  const auto price = decimal_text(member(*data, "closing_price"));
  if (!price) return std::nullopt;
  return Trade{*price, decimal_text(member(*data, "acc_trade_value_24H")).value_or(0)};
}

std::optional<Trade> read_binance(const std::optional<Json>& doc) {
  if (!doc) return std::nullopt;
  const auto price = decimal_text(member(*doc, "lastPrice"));
  if (!price) return std::nullopt;
  return Trade{*price, decimal_text(member(*doc, "quoteVolume")).value_or(0)};
}

std::optional<Trade> read_okx(const std::optional<Json>& doc) {
  if (!doc) return std::nullopt;
  const Json* data = member(*doc, "data");
  if (data == nullptr || !data->is_array() || data->empty()) return std::nullopt;
  const Json& first = data->front();
  const auto price = decimal_text(member(first, "last"));
  if (!price) return std::nullopt;
  return Trade{*price, decimal_text(member(first, "volCcy24h")).value_or(0)};
}

rt::Task<std::optional<Trade>> bithumb_krw() {
  const std::string url = origin("SABLEWICK_BITHUMB_URL", kBithumbDefault) + "/public/ticker/RVN_KRW";
  const auto doc = co_await get_json(url);
  co_return read_bithumb(doc);
}

rt::Task<std::optional<Trade>> binance_usdt() {
  const std::string url =
      origin("SABLEWICK_BINANCE_URL", kBinanceDefault) + "/api/v3/ticker/24hr?symbol=RVNUSDT";
  const auto doc = co_await get_json(url);
  co_return read_binance(doc);
}

// Without a trade the tick carries just the market's name and the default price and volume, so a
// market that did not answer still has its place in the list.
Tick tick_of(const char* name, const std::optional<Trade>& trade) {
  Tick t;
  t.name = name;
  if (trade) {
    t.price = trade->price;
    t.volume = trade->volume;
  }
  return t;
}

// Codes reach a request address and the cache's keys: three ASCII capitals only.
bool is_code(std::string_view code) {
  return code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; });
}

rt::Task<std::optional<FiatRate>> fallback_per_usd(std::string code) {
  // The address does not name the currency, so simultaneous lookups of different codes share one
  // request and each picks its own rate from the table.
  const std::string url = origin("SABLEWICK_FX_FALLBACK_URL", kFallbackDefault) + "/v6/latest/USD";
  const auto doc = co_await get_json(url);
  if (!doc) co_return std::nullopt;
  const Json* rates = member(*doc, "rates");
  const auto rate = rates ? json_number(member(*rates, code.c_str())) : std::nullopt;
  if (!rate) co_return std::nullopt;
  co_return FiatRate{*rate, "exchangerate-api"};
}

// Full Unicode upper-casing, so that a text is judged (and named in the
// refusal) by what it becomes; bytes that are not UTF-8 only lose ASCII case.
std::string upper(const std::string& text) {
  // GLib's validation also refuses text with a zero byte inside, so reading the mapped result as a
  // C string cuts nothing off. Mapping can change the length: "uß" becomes "USS", which then
  // counts as three capitals.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* mapped = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    std::string out = mapped;
    g_free(mapped);
    return out;
  }
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Numbers are written as JSON floating-point numbers; what is not finite as null.
Json num(double d) {
  return std::isfinite(d) ? Json(d) : Json(nullptr);
}

Json direct_form(const std::string& code, const Blend& b) {
  Json out = Json::object();
  out["currency"] = code;
  out["rate"] = num(b.rate);
  out["sources"] = b.sources;
  out["spread"] = num(b.spread);
  // Strictly greater: a spread of exactly the limit is still stable.
  out["unstable"] = b.spread > kUnstableSpread;
  out["dropped"] = b.dropped;
  out["direct"] = true;
  out["symbol"] = symbol_of(code);
  return out;
}

// The cross form from the US-dollar ticks and the fiat rate started beside
// them. When the dollar markets give nothing the answer does not wait for the
// fiat rate, which still finishes (and fills the cache) on its own.
rt::Task<Result<Json>> cross_of(std::vector<Tick> usd, std::shared_ptr<Pending<std::optional<FiatRate>>> fiat,
                                std::string code, std::optional<std::string> note) {
  // Tested before the fiat rate is awaited; that order is what lets a failure of the dollar
  // markets answer early.
  auto usd_blend = blend(usd, kUsdFloor);
  if (!usd_blend) co_return fail(std::string(kNoRvn));
  const std::optional<FiatRate> fx = co_await fiat->get();
  if (!fx) co_return fail(code + std::string(kNoFiat));
  // The note travels in the dropped list, beside the names of markets left out for price or
  // volume.
  if (note) usd_blend->dropped.push_back(*note);
  std::string joined;
  for (const auto& name : usd_blend->sources) {
    if (!joined.empty()) joined += "·";
    joined += name;
  }
  Json out = Json::object();
  out["currency"] = code;
  // Units of the currency per RVN: 0.02 dollars per RVN at 1400 won per dollar gives 28. The
  // spread below is that of the dollar prices alone, since the fiat rate is a single figure.
  out["rate"] = num(usd_blend->rate * fx->per_usd);
  out["sources"] = Json::array({joined + " (RVN/USD)", fx->source});
  out["spread"] = num(usd_blend->spread);
  out["unstable"] = usd_blend->spread > kUnstableSpread;
  out["dropped"] = usd_blend->dropped;
  out["direct"] = false;
  out["usd_rate"] = num(usd_blend->rate);
  out["fx"] = num(fx->per_usd);
  out["symbol"] = symbol_of(code);
  co_return out;
}

// A missing key becomes null, so the quote always has the same set of keys.
Json copied(const Json& from, const char* key) {
  const Json* v = member(from, key);
  return v ? *v : Json(nullptr);
}

}  // namespace

std::int64_t now_secs() {
  {
    std::lock_guard lock(g_clock_lock);
    if (g_clock) return g_clock();
  }
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A system clock set before 1970 reads as 0. A replacement clock's value is returned unchanged.
  return s < 0 ? 0 : s;
}

rt::Task<std::optional<Json>> get_json(std::string url) {
  std::shared_ptr<Flight> flight;
  bool first = false;
  {
    std::lock_guard lock(g_flights_lock);
    // Indexing creates an empty slot for an unknown address, and finding it empty is what makes
    // this caller the first. Looking up, filling and counting share one lock, so two callers
    // cannot both start a request.
    auto& slot = g_flights[url];
    if (!slot) {
      slot = std::make_shared<Flight>();
      first = true;
    }
    flight = slot;
    ++flight->callers;
  }
  if (first) {
    ++g_running;
    // Spawned instead of awaited, so the request belongs to no single caller, and the first one
    // waits for the answer just as the others do. Holding the flight by shared pointer keeps the
    // answer readable after fly has taken it out of the map.
    rt::spawn(fly(url, flight));
  }
  std::optional<Json> answer = co_await flight->answer.get();
  co_return answer;
}

rt::Task<std::optional<Trade>> upbit(std::string market) {
  const std::string url = origin("SABLEWICK_UPBIT_URL", kUpbitDefault) + "/v1/ticker?markets=" + market;
  const auto doc = co_await get_json(url);
  co_return read_upbit(doc);
}

rt::Task<std::optional<Trade>> okx_usdt() {
  const std::string url = origin("SABLEWICK_OKX_URL", kOkxDefault) + "/api/v5/market/ticker?instId=RVN-USDT";
  const auto doc = co_await get_json(url);
  co_return read_okx(doc);
}

rt::Task<std::vector<Tick>> krw_ticks() {
  // Both requests are started before either is awaited, so the wait is that of the slower market,
  // not the sum. The ticks come back in a fixed order whichever answers first, and blend keeps
  // that order in its name lists.
  auto upbit_krw = start(upbit("KRW-RVN"));
  auto bithumb = start(bithumb_krw());
  const auto a = co_await upbit_krw->get();
  const auto b = co_await bithumb->get();
  std::vector<Tick> out;
  out.push_back(tick_of(kUpbit, a));
  out.push_back(tick_of(kBithumb, b));
  co_return out;
}

// The three markets trade against USDT, and their prices are used as dollar prices one to one.
rt::Task<std::vector<Tick>> usd_ticks() {
  auto binance = start(binance_usdt());
  auto okx = start(okx_usdt());
  auto upbit_usdt = start(upbit("USDT-RVN"));
  const auto a = co_await binance->get();
  const auto b = co_await okx->get();
  const auto c = co_await upbit_usdt->get();
  std::vector<Tick> out;
  out.push_back(tick_of(kBinance, a));
  out.push_back(tick_of(kOkx, b));
  out.push_back(tick_of(kUpbit, c));
  co_return out;
}

rt::Task<std::optional<FiatRate>> ecb_per_usd(std::string code) {
  // Checked here as well as in fiat_per_usd, because this function can be called directly and puts
  // the code into the request address.
  if (!is_code(code)) co_return std::nullopt;
  const std::string url =
      origin("SABLEWICK_FRANKFURTER_URL", kFrankfurterDefault) + "/v1/latest?from=USD&to=" + code;
  const auto doc = co_await get_json(url);
  if (!doc) co_return std::nullopt;
  const Json* rates = member(*doc, "rates");
  const auto rate = rates ? json_number(member(*rates, code.c_str())) : std::nullopt;
  if (!rate) co_return std::nullopt;
  const Json* date = member(*doc, "date");
  // A missing or non-text date does not void the rate; the source then reads "ECB " with nothing
  // after it.
  co_return FiatRate{*rate, "ECB " + (date && date->is_string() ? date->get<std::string>() : std::string())};
}

rt::Task<std::optional<FiatRate>> fiat_per_usd(std::string code) {
  if (!is_code(code)) co_return std::nullopt;
  std::optional<FiatRate> cached;
  {
    std::lock_guard lock(FX.lock);
    auto it = FX.entries.find(code);
    // An entry whose age has reached kFxLifetime exactly is already expired. now_secs takes the
    // clock lock while the cache lock is held, so code holding the clock lock must never reach for
    // FX.lock.
    if (it != FX.entries.end() && now_secs() - it->second.fetched_at < kFxLifetime) {
      cached = FiatRate{it->second.rate, it->second.source};
    }
  }
  if (cached) co_return cached;

  // The lock is released during the requests, so two tasks may both miss the cache and both ask;
  // get_json joins their requests where they overlap, and the later store simply overwrites the
  // earlier.
  std::optional<FiatRate> got = co_await ecb_per_usd(code);
  if (!got) got = co_await fallback_per_usd(code);
  if (!got) co_return std::nullopt;
  {
    std::lock_guard lock(FX.lock);
    // Dated by when the answer arrived, so time spent on a slow request does not shorten the
    // entry's life.
    FX.entries[code] = FxEntry{now_secs(), got->per_usd, got->source};
  }
  co_return got;
}

// Ticks without a price appear in neither list, so "dropped" names just the markets that gave a
// price which was zero or negative, or whose volume lay under the floor. A volume equal to the
// floor is enough. Nothing is returned when no price is left, which also keeps the divisions below
// away from an empty list.
std::optional<Blend> blend(const std::vector<Tick>& ticks, double floor) {
  Blend out;
  std::vector<double> kept;
  for (const auto& t : ticks) {
    if (!t.price) continue;
    // Written so that not-a-number fails both tests.
    if (*t.price > 0 && t.volume >= floor) {
      kept.push_back(*t.price);
      out.sources.push_back(t.name);
    } else {
      out.dropped.push_back(t.name);
    }
  }
  if (kept.empty()) return std::nullopt;
  std::ranges::sort(kept);
  const std::size_t n = kept.size();
  // The median, so one stray market among three cannot pull the rate: 30, 31 and 36 give 31. With
  // two prices it is their mean: 30 and 31 give 30.5.
  out.rate = n % 2 == 1 ? kept[n / 2] : (kept[n / 2 - 1] + kept[n / 2]) / 2;
  // Relative to the rate: 30, 31 and 36 give 6 / 31, about 0.19. The divisor is above 0 because
  // only positive prices were kept. A lone price has nothing to differ from and gets 0.
  out.spread = n == 1 ? 0.0 : (kept.back() - kept.front()) / out.rate;
  return out;
}

std::string symbol_of(std::string_view code) {
  static const std::map<std::string_view, std::string_view> symbols = {
      {"KRW", "₩"}, {"USD", "$"}, {"AUD", "$"}, {"CAD", "$"}, {"NZD", "$"},  {"SGD", "$"}, {"HKD", "$"},
      {"TWD", "$"}, {"MXN", "$"}, {"JPY", "¥"}, {"CNY", "¥"}, {"EUR", "€"},  {"GBP", "£"}, {"INR", "₹"},
      {"PHP", "₱"}, {"THB", "฿"}, {"VND", "₫"}, {"TRY", "₺"}, {"BRL", "R$"},
  };
  auto it = symbols.find(code);
  // A code without an entry stands for itself, so the result is empty only for an empty code.
  return std::string(it == symbols.end() ? code : it->second);
}

rt::Task<Result<Json>> cross_rate(std::string code, std::optional<std::string> note) {
  // Started before the dollar markets are awaited so that the two overlap. The code is copied here
  // because it is still needed for the call below.
  auto fiat = start(fiat_per_usd(code));
  auto usd = co_await usd_ticks();
  co_return co_await cross_of(std::move(usd), std::move(fiat), std::move(code), std::move(note));
}

rt::Task<Result<Json>> rvn_rate(std::string currency) {
  const std::string code = upper(currency);
  if (!is_code(code)) co_return fail(code + std::string(kNotACode));

  if (code == "KRW") {
    // The dollar route is asked beside the won markets, so falling back to it
    // costs no extra wait.
    auto direct = start(krw_ticks());
    auto usd = start(usd_ticks());
    auto fiat = start(fiat_per_usd(code));
    const auto won = co_await direct->get();
    // Returning here leaves the dollar and fiat tasks running; they finish on their own, and a
    // fiat rate they obtain still lands in the cache.
    if (auto b = blend(won, kKrwFloor)) co_return direct_form(code, *b);
    auto dollars = co_await usd->get();
    std::optional<std::string> note(kKrwFallbackNote);
    co_return co_await cross_of(std::move(dollars), std::move(fiat), code, std::move(note));
  }
  if (code == "USD") {
    const auto ticks = co_await usd_ticks();
    if (auto b = blend(ticks, kUsdFloor)) co_return direct_form(code, *b);
    // Dollars have no second route, as the cross form is built from these very ticks.
    co_return fail(std::string(kNoUsd));
  }
  co_return co_await cross_rate(code, std::nullopt);
}

rt::Task<Result<Json>> quote_price(double amount, std::string currency, std::int64_t now) {
  // Negated rather than written as amount <= 0, so that not-a-number is refused too.
  if (!(amount > 0)) co_return fail(std::string(kAmountNotPositive));
  Result<Json> rate = co_await rvn_rate(std::move(currency));
  if (!rate) co_return fail(std::move(rate.error()));
  const Json* r = member(*rate, "rate");
  // num writes a rate that is not finite as null, so the type test catches that case, and the
  // comparison stops a zero or negative rate before it becomes a divisor.
  if (r == nullptr || !r->is_number() || !(r->get<double>() > 0)) co_return fail(std::string(kBadRate));
  // Worked through for 5000 at 30 per RVN: 166.666… times 100,000,000 is 16,666,666,666.67,
  // rounded up to 16,666,666,667, which gives 166.66666667 RVN.
  const double per_rvn = r->get<double>();
  // Rounded up at the eighth decimal, in this order of operations: the
  // customer never pays a satoshi less than the amount is worth.
  const double rvn = std::ceil(amount / per_rvn * 100'000'000.0) / 100'000'000.0;
  std::int64_t expires_at = 0;
  // A time too close to the largest 64-bit value gives that largest value as expiry instead of
  // overflowing, which would be undefined for signed integers.
  if (__builtin_add_overflow(now, kQuoteSeconds, &expires_at))
    expires_at = std::numeric_limits<std::int64_t>::max();

  Json out = Json::object();
  out["amount"] = num(amount);
  // The copied keys are set by both direct_form and cross_of, so a quote looks the same whichever
  // route gave the rate. A key renamed there would turn into null here.
  out["currency"] = copied(*rate, "currency");
  out["symbol"] = copied(*rate, "symbol");
  out["rvn"] = num(rvn);
  out["rate"] = num(per_rvn);
  out["sources"] = copied(*rate, "sources");
  out["unstable"] = copied(*rate, "unstable");
  out["direct"] = copied(*rate, "direct");
  out["expires_at"] = expires_at;
  out["valid_seconds"] = kQuoteSeconds;
  co_return out;
}

void register_commands(lib::Table& table) {
  table.task("rvn_rate", {"currency"}, [](std::string currency) { return rvn_rate(std::move(currency)); });
  // The names are listed in the order of the lambda's parameters; "nowUnix" is the caller's own
  // time, from which the expiry is counted.
  table.task("quote_price", {"amount", "currency", "nowUnix"},
             [](double amount, std::string currency, std::int64_t now) {
               return quote_price(amount, std::move(currency), now);
             });
}

void set_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_lock);
  // An empty function brings the system clock back, as now_secs tests for one before calling it.
  g_clock = std::move(clock);
}

void set_fetch_timeout_for_tests(std::chrono::milliseconds timeout) {
  // Each fetch reads the timeout when it begins, so requests already under way keep the one they
  // started with.
  g_timeout_ms = timeout.count();
}

std::size_t callers_of_for_tests(const std::string& url) {
  std::lock_guard lock(g_flights_lock);
  auto it = g_flights.find(url);
  // The count includes the caller that started the request. It drops to 0 once the request leaves
  // the map, even if some callers have yet to resume.
  return it == g_flights.end() ? 0 : it->second->callers;
}

std::size_t running_for_tests() {
  return g_running.load();
}

}  // namespace price
