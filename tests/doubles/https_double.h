// Outside HTTPS services as small servers on a free loopback port, with a
// certificate authority made for the test: a Blockbook-style block explorer
// and the attack-cost listing. Each answer is scripted per test (status, body,
// delays, a close without answering, a lying Content-Length, a chunked body),
// and every request is recorded.
#pragma once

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

#include <nlohmann/json.hpp>

#include "doubles/loopback_server.h"
#include "doubles/test_ca.h"

namespace doubles {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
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
};

class HttpsDouble : public LoopbackServer {
 public:
  // Listens on 127.0.0.1 at a free port; writes the authority's certificate to
  // a temporary file for SABLEWICK_EXTRA_CA.
  HttpsDouble();
  ~HttpsDouble() override;
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Answers every request of this method and exact target (path and query)
  // with the reply; unscripted requests get 404 {"error": "not scripted"}.
  void on(const std::string& method, const std::string& target, HttpReply reply);

  std::vector<HttpRequest> requests() const;
  std::size_t count(const std::string& target) const;

 private:
  void serve(int fd) override;

  TestCa ca_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, HttpReply> script_;
  std::vector<HttpRequest> log_;
};

// A Blockbook explorer: "/api/v2/address/<a>", "/api/v2/utxo/<a>", "/api/v2/sendtx/".
class ExplorerDouble : public HttpsDouble {
 public:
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

}  // namespace doubles
