// Outside HTTPS services as small servers on a free loopback port, with a
// certificate authority made for the test: a Blockbook-style block explorer,
// the attack-cost listing and the market data services. Each answer is
// scripted per test (status, body, delays, a stall, a close without answering,
// a lying Content-Length, a chunked body), every request is recorded, and the
// server counts how many requests it holds at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "doubles/loopback_server.h"
#include "doubles/test_ca.h"

namespace doubles {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point received_at;  // when its head was read whole
  std::string header(const std::string& lower_name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and Content-Length
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};                // before the status line
  std::chrono::milliseconds stall_after_headers{0};  // between headers and body
  bool close_without_answer = false;
  std::optional<std::uint64_t> declared_length;  // sent instead of the body's real length
  bool chunked = false;                          // no Content-Length; the body in 4 KiB chunks

  static HttpReply json(const nlohmann::ordered_json& value, int status = 200);
  static HttpReply text(std::string body, int status = 200);
  // No answer until the server stops: a client's own time limit ends it.
  static HttpReply stall();
};

// How a double speaks: TLS under its own authority, TLS under another
// double's authority (so one SABLEWICK_EXTRA_CA trusts both, as a redirect
// between them needs), or plain HTTP (an endpoint on this computer).
struct PlainHttp {};
class HttpsDouble;
struct SameCaAs {
  const HttpsDouble& other;
};

class HttpsDouble : public LoopbackServer {
 public:
  // Listens on 127.0.0.1 at a free port; writes the authority's certificate to
  // a temporary file for SABLEWICK_EXTRA_CA.
  HttpsDouble();
  // The same, with the authority of `same_ca_as`: a client trusting that
  // double's ca_file() trusts this one too.
  explicit HttpsDouble(SameCaAs same);
  // Plain HTTP, no TLS; base_url() starts with "http://".
  explicit HttpsDouble(PlainHttp);
  ~HttpsDouble() override;
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Answers every request of this method and exact target (path and query)
  // with the reply; unscripted requests get 404 {"error": "not scripted"}.
  void on(const std::string& method, const std::string& target, HttpReply reply);

  std::vector<HttpRequest> requests() const;
  std::size_t count(const std::string& target) const;

  // From now on every reply, after its own delay, also waits until `n`
  // requests have been held at once, or `at_most` has passed. Requests made
  // together are answered together as soon as the n-th arrives (and later
  // ones at once); requests made one after another each wait `at_most`, and
  // the server never holds more than one.
  void gather(std::size_t n, std::chrono::milliseconds at_most);
  // While held, every reply waits before its status line until release_held().
  void hold();
  void release_held();
  // Requests received and not yet answered, now and at the most so far.
  std::size_t in_flight() const { return in_flight_.load(); }
  std::size_t peak_in_flight() const { return peak_in_flight_.load(); }

 protected:
  // A service with state of its own answers here; nothing falls back to the
  // script. Called for every request, outside the double's lock.
  virtual std::optional<HttpReply> respond(const HttpRequest& request);

 private:
  void serve(int fd) override;
  bool may_answer() const;

  void set_up();

  std::shared_ptr<TestCa> ca_;  // null for plain HTTP
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, HttpReply> script_;
  std::vector<HttpRequest> log_;

  std::atomic<std::size_t> in_flight_{0};
  std::atomic<std::size_t> peak_in_flight_{0};
  std::atomic<std::size_t> gather_{0};
  std::atomic<std::int64_t> gather_limit_ms_{0};
  std::atomic<bool> gathered_{false};  // n were held at once: the gate stays open
  std::atomic<bool> held_{false};
};

// A Blockbook explorer: "/api/v2/address/<a>", "/api/v2/utxo/<a>", "/api/v2/tx/<txid>",
// "/api/v2/sendtx/".
class ExplorerDouble : public HttpsDouble {
 public:
  void tx(const std::string& txid, HttpReply reply) { on("GET", "/api/v2/tx/" + txid, reply); }
  // One transaction as Blockbook shows it: each input with the addresses of
  // the output it spends (Blockbook's own shape: "n", "addresses", "isAddress",
  // "value" as a decimal text), one output to `paid`.
  void paid_by(const std::string& txid, const std::vector<std::vector<std::string>>& inputs,
               const std::string& paid);
  void balance(const std::string& address, HttpReply reply) {
    on("GET", "/api/v2/address/" + address, reply);
  }
  void utxo(const std::string& address, HttpReply reply) { on("GET", "/api/v2/utxo/" + address, reply); }
  void sendtx(HttpReply reply) { on("POST", "/api/v2/sendtx/", reply); }
  // Both look-ups of an address: its balance in satoshis and its unspent outputs.
  void holds(const std::string& address, std::uint64_t balance, const nlohmann::ordered_json& utxos);
};

// The attack-cost listing: "/coins.json".
class ListingDouble : public HttpsDouble {
 public:
  void listing(HttpReply reply) { on("GET", "/coins.json", reply); }
  std::size_t fetches() const { return count("/coins.json"); }
};

// The public market data the price module reads, all on one server: the RVN
// tickers of Upbit, Bithumb, Binance and OKX, Frankfurter's reference rates
// and the fallback rate service, each at the path that service serves. The
// builders give each service's answer shape; tests bend them (swapped types,
// empty arrays, error bodies) to show how a source that answers badly counts.
class MarketDouble : public HttpsDouble {
 public:
  static std::string upbit_path(const std::string& market) { return "/v1/ticker?markets=" + market; }
  static constexpr const char* kBithumbPath = "/public/ticker/RVN_KRW";
  static constexpr const char* kBinancePath = "/api/v3/ticker/24hr?symbol=RVNUSDT";
  static constexpr const char* kOkxPath = "/api/v5/market/ticker?instId=RVN-USDT";
  static std::string frankfurter_path(const std::string& code) { return "/v1/latest?from=USD&to=" + code; }
  static constexpr const char* kFallbackPath = "/v6/latest/USD";

  void upbit(const std::string& market, HttpReply r) { on("GET", upbit_path(market), std::move(r)); }
  void bithumb(HttpReply r) { on("GET", kBithumbPath, std::move(r)); }
  void binance(HttpReply r) { on("GET", kBinancePath, std::move(r)); }
  void okx(HttpReply r) { on("GET", kOkxPath, std::move(r)); }
  void frankfurter(const std::string& code, HttpReply r) { on("GET", frankfurter_path(code), std::move(r)); }
  void fallback(HttpReply r) { on("GET", kFallbackPath, std::move(r)); }

  // Upbit: an array of one ticker with numbers.
  static nlohmann::ordered_json upbit_ticker(const std::string& market, double price, double volume);
  // Bithumb: {"status", "data": {...}} with decimal texts.
  static nlohmann::ordered_json bithumb_ticker(const std::string& price, const std::string& volume);
  // Binance: one flat object with decimal texts.
  static nlohmann::ordered_json binance_ticker(const std::string& price, const std::string& volume);
  // OKX: {"code", "msg", "data": [{...}]} with decimal texts.
  static nlohmann::ordered_json okx_ticker(const std::string& price, const std::string& volume);
  // Frankfurter: {"amount", "base", "date", "rates": {code: rate}}.
  static nlohmann::ordered_json frankfurter_rate(const std::string& code, double rate,
                                                 const std::string& date);
  // The fallback service: {"result", "base_code", "rates": {...}}.
  static nlohmann::ordered_json fallback_rates(const nlohmann::ordered_json& rates);
};

}  // namespace doubles
