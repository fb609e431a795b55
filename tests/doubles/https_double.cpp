/*
 * Runs a scripted HTTP/1.1 server over TLS, or plain when there is no CA, and holds the canned
 * answers of the explorer and market doubles. For each connection serve() does the handshake,
 * reads one request, counts it as in flight, picks and logs under mutex_, waits as the script or
 * gather() and hold() demand, then writes the reply and closes. A reply from respond() goes before
 * one set with on(), and a 404 is the last resort. The counters and gates are atomics, read by
 * waiting connections without that mutex.
 */
#include "doubles/https_double.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <sys/socket.h>

#include <openssl/ssl.h>

#include "common/text.h"

namespace doubles {
namespace {

// Bounds the head and the declared body separately; a request beyond it is dropped without an
// answer.
constexpr std::size_t kMaxRequest = std::size_t{4} << 20;

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 429:
      return "Too Many Requests";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// One connection, over TLS or plain.
struct Conn {
  // Null selects the plain socket calls. Conn owns neither handle: serve() frees both.
  SSL* ssl = nullptr;
  int fd = -1;
  int read(char* buf, int size) const {
    if (ssl) return SSL_read(ssl, buf, size);
    const auto n = ::recv(fd, buf, static_cast<std::size_t>(size), 0);
    return static_cast<int>(n);
  }
  int write(const char* data, int size) const {
    if (ssl) return SSL_write(ssl, data, size);
    const auto n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    return static_cast<int>(n);
  }
};

// Sends pieces of at most 16384 bytes, the most one TLS record carries, so 40000 bytes go as
// 16384, 16384 and 7232. Empty data succeeds without a write, which matters for SSL_write, where a
// length of 0 is a special case.
bool write_all(const Conn& ssl, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const int n =
        ssl.write(data.data() + off, static_cast<int>(std::min<std::size_t>(data.size() - off, 16384)));
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request: head, then a body of its Content-Length.
std::optional<HttpRequest> read_request(const Conn& ssl) {
  std::string raw;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
    const int n = ssl.read(buf, sizeof buf);
    // A closed connection, a read error and the receive timeout all arrive as 0 or less and end
    // the attempt.
    if (n <= 0 || raw.size() > kMaxRequest) return std::nullopt;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  HttpRequest req;
  const std::string head = raw.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // A head with nothing but the request line has no line break, so the header loop is skipped.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // A value of spaces only gives npos, and erase() then removes it all, leaving an empty
      // value.
      value.erase(0, value.find_first_not_of(' '));
      // Names are stored in lower case, so lookups need not care how the client wrote them. A
      // repeated header keeps its last value.
      req.headers[text::ascii_lower(line.substr(0, colon))] = value;
    }
    pos = end + 2;
  }
  // A client that sent this header may hold its body back until the interim reply comes, so it
  // must go out before the body is read.
  if (text::ascii_lower(req.header("expect")) == "100-continue" &&
      !write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }
  std::size_t length = 0;
  if (auto cl = req.header("content-length"); !cl.empty()) length = std::strtoull(cl.c_str(), nullptr, 10);
  if (length > kMaxRequest) return std::nullopt;
  // The reads for the head may already have taken in part of the body; the loop fetches only the
  // rest.
  req.body = raw.substr(head_end + 4);
  while (req.body.size() < length) {
    const int n = ssl.read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  // Cuts what was read past the body: with a length of 5 and 9 bytes at hand, 5 stay. Without a
  // Content-Length the body is empty.
  req.body.resize(length);
  return req;
}

}  // namespace

// The name must be given in lower case, as the keys are. A missing header and an empty one look
// the same to the caller.
std::string HttpRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply HttpReply::json(const nlohmann::ordered_json& value, int status) {
  HttpReply r;
  r.status = status;
  r.body = value.dump();
  return r;
}

HttpReply HttpReply::text(std::string body, int status) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

HttpReply HttpReply::stall() {
  HttpReply r;
  // serve() waits out the delay before it writes the head, so the client sees a connection that
  // accepts its request and says nothing.
  r.delay = std::chrono::hours(24);
  return r;
}

HttpsDouble::HttpsDouble() : ca_(std::make_shared<TestCa>()) {
  set_up();
}

HttpsDouble::HttpsDouble(SameCaAs same) : ca_(same.other.ca_) {
  // A plain double has no CA to share; the new one then makes its own and still speaks TLS.
  if (!ca_) ca_ = std::make_shared<TestCa>();
  set_up();
}

// Leaves ca_ null, which is what base_url(), set_up() and serve() go by to choose plain HTTP.
HttpsDouble::HttpsDouble(PlainHttp) {
  set_up();
}

void HttpsDouble::set_up() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("sw-https-double-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  ca_file_ = dir_ / "ca.pem";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // start() lets clients in. A plain double has the path but no file.
  if (ca_) std::ofstream(ca_file_) << ca_->ca_pem();
  start();
}

HttpsDouble::~HttpsDouble() {
  // Connections use the members, so they end first. For a ProviderDouble this is the second
  // stop(), as its own destructor calls it too; stop() must therefore bear being repeated.
  stop();
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string HttpsDouble::base_url() const {
  return (ca_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

void HttpsDouble::on(const std::string& method, const std::string& target, HttpReply reply) {
  std::lock_guard lock(mutex_);
  script_[{method, target}] = std::move(reply);
}

std::vector<HttpRequest> HttpsDouble::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Counts by target alone, so a GET and a POST to the same path both add to it.
std::size_t HttpsDouble::count(const std::string& target) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [&](const HttpRequest& r) { return r.target == target; }));
}

void HttpsDouble::gather(std::size_t n, std::chrono::milliseconds at_most) {
  gather_limit_ms_ = at_most.count();
  gathered_ = false;
  // Set last, after the limit and the cleared latch it relies on. With n = 2 the first request
  // waits, and the second brings the count to 2 and frees both; the latch then stays set until the
  // next gather().
  gather_ = n;
  wake();
}

void HttpsDouble::hold() {
  held_ = true;
}

void HttpsDouble::release_held() {
  held_ = false;
  // Waiting connections look at may_answer() again when woken; clearing the flag alone would not
  // rouse them.
  wake();
}

// Both gates must be open, so release_held() does not free requests that gather() still keeps
// back.
bool HttpsDouble::may_answer() const {
  return !held_.load() && gathered_.load();
}

std::optional<HttpReply> HttpsDouble::respond(const HttpRequest&) {
  return std::nullopt;
}

void HttpsDouble::serve(int fd) {
  // A client that never finishes its request must not keep the test waiting.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Conn ssl{nullptr, fd};
  // Every exit goes through here once, and the TLS state is freed before the socket it uses.
  auto done = [&] {
    if (ssl.ssl) SSL_free(ssl.ssl);
    release(fd);
  };
  if (ca_) {
    ssl.ssl = SSL_new(ca_->server_context());
    SSL_set_fd(ssl.ssl, fd);
    // A client that rejects the certificate ends here, so its attempt does not appear in
    // requests().
    if (SSL_accept(ssl.ssl) != 1) return done();
  }
  auto req = read_request(ssl);
  if (!req) return done();
  req->received_at = std::chrono::steady_clock::now();
  const std::size_t now_held = ++in_flight_;
  std::size_t peak = peak_in_flight_.load();
  // A failed exchange reloads `peak`. If this request is the third and another has just stored 4,
  // then 3 > 4 is false and the loop ends with the higher value kept.
  while (now_held > peak && !peak_in_flight_.compare_exchange_weak(peak, now_held)) {
  }
  // A latch: those woken must not find the count lowered again by the first
  // of them to answer.
  if (now_held >= gather_.load()) gathered_ = true;
  wake();
  // Lowers the count on every way out, so a request is in flight from its complete arrival until
  // serve() returns, waits included.
  struct Leave {
    std::atomic<std::size_t>& count;
    ~Leave() { --count; }
  } leave{in_flight_};
  HttpReply reply;
  // Called before mutex_ is taken, so an answer may use on() or requests() without deadlock. The
  // current request is not in the log yet at that point.
  std::optional<HttpReply> own = respond(*req);
  {
    std::lock_guard lock(mutex_);
    // Logged before any wait, so a test can see a request that is stalled or held.
    log_.push_back(*req);
    auto it = script_.find({req->method, req->target});
    if (own) {
      reply = std::move(*own);
    } else if (it != script_.end()) {
      reply = it->second;
    } else {
      reply = HttpReply::json({{"error", "not scripted"}}, 404);
    }
  }
  if (!pause(reply.delay)) return done();
  if (held_.load() || gather_.load() > 0) {
    // A hold lasts until it is released, hence the long limit; a gather brings its own.
    const auto limit = held_.load() ? std::chrono::milliseconds(std::chrono::hours(24))
                                    : std::chrono::milliseconds(gather_limit_ms_.load());
    if (!pause_until(limit, [this] { return may_answer(); })) return done();
  }
  if (reply.close_without_answer) return done();

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  head += "Content-Type: " + reply.content_type + "\r\n";
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    // A declared_length replaces the true size, so a reply can promise more or less than it sends.
    head += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
  }
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  // The head is written before the stall, so the client already has status and headers while it
  // waits for the body.
  if (!write_all(ssl, head) || !pause(reply.stall_after_headers)) return done();
  if (reply.chunked) {
    constexpr std::size_t kChunk = 4096;
    // A body of 5000 bytes goes as "1000" with 4096 bytes and "388" with 904, sizes in hex. An
    // empty body goes straight to the closing zero chunk.
    for (std::size_t off = 0; off < reply.body.size(); off += kChunk) {
      const std::string chunk = reply.body.substr(off, kChunk);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      if (!write_all(ssl, size + chunk + "\r\n")) return done();
    }
    write_all(ssl, "0\r\n\r\n");
  } else {
    write_all(ssl, reply.body);
  }
  // Sends the TLS close notice, by which a client tells a finished stream from one cut off. The
  // early exits leave it out.
  if (ssl.ssl) SSL_shutdown(ssl.ssl);
  done();
}

void ExplorerDouble::holds(const std::string& address, std::uint64_t balance,
                           const nlohmann::ordered_json& utxos) {
  // this-> is needed because the parameter `balance` hides the method of that name. The amount is
  // sent as a decimal string.
  this->balance(address, HttpReply::json({{"address", address}, {"balance", std::to_string(balance)}}));
  utxo(address, HttpReply::json(utxos));
}

void ExplorerDouble::paid_by(const std::string& txid, const std::vector<std::vector<std::string>>& inputs,
                             const std::string& paid) {
  auto vin = nlohmann::ordered_json::array();
  int n = 0;
  for (const auto& addresses : inputs) {
    // One input per inner list; an empty list plays an input without an address, and isAddress
    // turns false.
    vin.push_back({{"txid", std::string(64, 'e')},
                   {"vout", n},
                   {"sequence", 4294967295U},
                   {"n", n},
                   {"addresses", addresses},
                   {"isAddress", !addresses.empty()},
                   {"value", "100000000"}});
    ++n;
  }
  auto vout = nlohmann::ordered_json::array(
      {{{"value", "90000000"}, {"n", 0}, {"addresses", {paid}}, {"isAddress", true}}});
  // The totals are constants that balance for one input: 100000000 in, 90000000 out, 10000000 in
  // fees.
  tx(txid, HttpReply::json({{"txid", txid},
                            {"version", 2},
                            {"vin", vin},
                            {"vout", vout},
                            {"blockHash", std::string(64, '0')},
                            {"blockHeight", 1000},
                            {"confirmations", 3},
                            {"blockTime", 1736467200},
                            {"value", "90000000"},
                            {"valueIn", "100000000"},
                            {"fees", "10000000"}}));
}

// The list is the top level here, and price and volume are JSON numbers; the other three tickers
// send them as strings.
nlohmann::ordered_json MarketDouble::upbit_ticker(const std::string& market, double price, double volume) {
  return nlohmann::ordered_json::array({{{"market", market},
                                         {"trade_date", "20250110"},
                                         {"trade_price", price},
                                         {"acc_trade_price_24h", volume},
                                         {"timestamp", 1736467200000}}});
}

nlohmann::ordered_json MarketDouble::bithumb_ticker(const std::string& price, const std::string& volume) {
  return {{"status", "0000"},
          {"data", {{"opening_price", price}, {"closing_price", price}, {"acc_trade_value_24H", volume}}}};
}

nlohmann::ordered_json MarketDouble::binance_ticker(const std::string& price, const std::string& volume) {
  // The caller's volume goes into quoteVolume; "volume" stays fixed, so a reader that takes the
  // wrong field shows up.
  return {{"symbol", "RVNUSDT"}, {"lastPrice", price}, {"volume", "1000000"}, {"quoteVolume", volume}};
}

nlohmann::ordered_json MarketDouble::okx_ticker(const std::string& price, const std::string& volume) {
  return {{"code", "0"},
          {"msg", ""},
          {"data",
           nlohmann::ordered_json::array(
               {{{"instId", "RVN-USDT"}, {"last", price}, {"vol24h", "1000000"}, {"volCcy24h", volume}}})}};
}

nlohmann::ordered_json MarketDouble::frankfurter_rate(const std::string& code, double rate,
                                                      const std::string& date) {
  // Holds a single rate: the code "EUR" with 0.5 gives "rates": {"EUR": 0.5}.
  return {{"amount", 1.0}, {"base", "USD"}, {"date", date}, {"rates", {{code, rate}}}};
}

nlohmann::ordered_json MarketDouble::fallback_rates(const nlohmann::ordered_json& rates) {
  return {{"result", "success"}, {"base_code", "USD"}, {"rates", rates}};
}

}  // namespace doubles
