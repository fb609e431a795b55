/*
 * Scripts one loopback HTTPS server to stand in for several public price services at once. The
 * constructor points each service's address setting at the same base URL, so a test only has to
 * choose replies. The market helpers pair a body builder with the matching route, and a later call
 * scripts that route anew. The static builders touch no object state, so their results can be
 * passed to whichever route a test wants to upset.
 */
#include "doubles/public_data_double.h"

#include <ctime>

#include "support/testing.h"

namespace doubles {

namespace {

// Formats in UTC through gmtime_r, so the machine's time zone has no effect: 86400 gives
// "1970-01-02T00:00:00Z".
std::string listing_time(std::int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return out;
}

}  // namespace

PublicDataDouble::PublicDataDouble() {
  using testing_support::EnvGuard;
  settings_.push_back(std::make_unique<EnvGuard>("SABLEWICK_EXTRA_CA", ca_file().string()));
  for (const char* name : {"SABLEWICK_ATTACK_COST_URL", "SABLEWICK_UPBIT_URL", "SABLEWICK_BITHUMB_URL",
                           "SABLEWICK_BINANCE_URL", "SABLEWICK_OKX_URL", "SABLEWICK_FRANKFURTER_URL",
                           "SABLEWICK_FX_FALLBACK_URL"})
    settings_.push_back(std::make_unique<EnvGuard>(name, base_url()));
}

PublicDataDouble::~PublicDataDouble() {
  // The settings go back before the server stops.
  while (!settings_.empty())
    settings_.pop_back();
}

nlohmann::ordered_json PublicDataDouble::listing_of(std::int64_t updated, double rvn_cost, double hash_rate,
                                                    const std::vector<double>& others) {
  auto coins = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < others.size(); ++i) {
    nlohmann::ordered_json coin = nlohmann::ordered_json::object();
    // The symbols are numbered from C0, so two entries in others give C0 and C1, with RVN last in
    // the array.
    coin["symbol"] = "C" + std::to_string(i);
    coin["attack_hourly_cost"] = others[i];
    coin["hash_rate"] = 1e15;
    coins.push_back(std::move(coin));
  }
  nlohmann::ordered_json rvn = nlohmann::ordered_json::object();
  rvn["symbol"] = "RVN";
  rvn["name"] = "Ravencoin";
  rvn["attack_hourly_cost"] = rvn_cost;
  rvn["hash_rate"] = hash_rate;
  rvn["market_cap"] = 2.5e8;
  rvn["network_vs_rentable_ratio"] = 0.25;
  coins.push_back(std::move(rvn));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["last_updated"] = listing_time(updated);
  out["coins"] = std::move(coins);
  return out;
}

void PublicDataDouble::krw_markets(double upbit_price, double upbit_value, const std::string& bithumb_price,
                                   const std::string& bithumb_value) {
  upbit("KRW-RVN", HttpReply::json(upbit_ticker("KRW-RVN", upbit_price, upbit_value)));
  bithumb(HttpReply::json(bithumb_ticker(bithumb_price, bithumb_value)));
}

void PublicDataDouble::no_krw_markets() {
  upbit("KRW-RVN", HttpReply::json({{"error", {{"name", "404"}}}}, 404));
  bithumb(HttpReply::json({{"status", "5500"}, {"message", "Invalid Parameter"}}));
}

// Both exchanges get the same price and value texts, and both rate sources the same rate, so a
// reader sees no disagreement whichever it asks.
void PublicDataDouble::usd_markets(const std::string& price, const std::string& value, double krw_per_usd) {
  binance(HttpReply::json(binance_ticker(price, value)));
  okx(HttpReply::json(okx_ticker(price, value)));
  frankfurter("KRW", HttpReply::json(frankfurter_rate("KRW", krw_per_usd, "2026-12-18")));
  fallback(HttpReply::json(fallback_rates({{"KRW", krw_per_usd}})));
}

HttpReply PublicDataDouble::huge(std::size_t bytes) {
  const std::string head = R"({"pad":")";
  const std::string tail = R"("})";
  // The wrapper takes 10 bytes, 8 before the filler and 2 after, so 100 asks for 90 filler
  // characters. The comparison keeps the unsigned subtraction from wrapping; a request below 10
  // yields the bare 10-byte object.
  const std::size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  return HttpReply::text(head + std::string(fill, 'x') + tail);
}

HttpReply PublicDataDouble::not_json() {
  HttpReply reply = HttpReply::text("<html>busy</html>");
  reply.content_type = "text/html";
  return reply;
}

// A depth of 3 gives [[[]]], which is valid JSON, so only the nesting can trouble a parser. A
// depth of 0 gives an empty body.
HttpReply PublicDataDouble::deep(std::size_t depth) {
  return HttpReply::text(std::string(depth, '[') + std::string(depth, ']'));
}

}  // namespace doubles
