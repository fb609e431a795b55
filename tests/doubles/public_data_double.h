// The public data the assistant's read tools fetch from the internet, served
// by one HTTPS double on loopback under a test authority: the attack-cost
// listing ("/coins.json") and the exchange tickers and fiat rates, each at its
// service's own path. While the double lives, every address setting those
// reads use (and the extra authority) points at it; they are restored after.
// Answers are scripted per test through the base doubles (status, delay,
// stall, lying length); the builders here give the usual good bodies and the
// bad ones a reader must survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "doubles/https_double.h"

namespace testing_support {
class EnvGuard;
}

namespace doubles {

class PublicDataDouble : public MarketDouble {
 public:
  PublicDataDouble();
  ~PublicDataDouble() override;

  // The attack-cost listing.
  void listing(HttpReply reply) { on("GET", "/coins.json", std::move(reply)); }
  std::size_t listing_fetches() const { return count("/coins.json"); }

  // A listing as the service writes it, updated at `updated` (Unix seconds):
  // RVN with its hourly attack cost, hash rate, market cap and rentable
  // ratio, among coins whose attack costs `others` are.
  static nlohmann::ordered_json listing_of(std::int64_t updated, double rvn_cost, double hash_rate,
                                           const std::vector<double>& others);

  // Both won markets answer: Upbit with numbers, Bithumb with decimal texts.
  void krw_markets(double upbit_price, double upbit_value, const std::string& bithumb_price,
                   const std::string& bithumb_value);
  // Neither won market answers usefully (404 and an error body).
  void no_krw_markets();
  // The two dollar markets answer, and the rate of USD to KRW is `krw_per_usd`.
  void usd_markets(const std::string& price, const std::string& value, double krw_per_usd);

  // A JSON body of `bytes` bytes: one object with one long text member.
  static HttpReply huge(std::size_t bytes);
  // Text that is not JSON at all.
  static HttpReply not_json();
  // An array nested `depth` levels deep.
  static HttpReply deep(std::size_t depth);

 private:
  std::vector<std::unique_ptr<testing_support::EnvGuard>> settings_;
};

}  // namespace doubles
