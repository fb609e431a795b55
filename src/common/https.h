// A small HTTPS client for outside services (the public block explorer, the
// attack-cost listing), on libcurl.
//
// Every call blocks its thread until the answer is in or the time-out passes:
// callers on the task runtime wrap it in rt::blocking. Servers are checked
// against the system's trust store, plus one extra certificate authority when
// SABLEWICK_EXTRA_CA names a PEM file (a shop behind its own TLS proxy, and the
// tests' own authority). Only https:// addresses are reached, unless a client
// is told which hosts plain http may reach (a keyless model server on the
// shop network).
#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace https {

// Answer caps for callers that read text (JSON) and pictures.
inline constexpr std::uint64_t kTextBodyCap = 8ull << 20;
inline constexpr std::uint64_t kPictureBodyCap = 64ull << 20;

struct Options {
  // The whole request: connecting, TLS, sending and reading the full body.
  std::chrono::milliseconds timeout{30'000};
  // Connecting alone (TCP and TLS); zero leaves libcurl's own limit.
  std::chrono::milliseconds connect_timeout{0};
  // Redirects are not followed unless asked; when they are, at most five and
  // only to https:// addresses. A request carrying a credential header
  // (Authorization, x-api-key, x-goog-api-key) never follows one: the key
  // would travel to whatever host the answer names.
  bool follow_redirects = false;
  // When set, plain http:// addresses are reached too, but only to a host it
  // accepts and only without a credential header.
  std::function<bool(std::string_view host)> plain_http_host;
  std::string user_agent;  // none sent when empty
  // Answers longer than this are refused: a declared Content-Length before the
  // body is read, otherwise as soon as the received bytes pass it.
  std::optional<std::uint64_t> max_body;
  // Refuse a status outside 200..299 before reading its body.
  bool require_2xx = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// What one request may change of its client's options.
struct Limits {
  std::optional<std::chrono::milliseconds> timeout;  // instead of Options::timeout
  std::optional<std::uint64_t> max_body;             // instead of Options::max_body
  // Set from any thread to end the transfer at its next progress tick (about
  // once a second while stalled, at once while data flows): a caller that
  // gave up, or its own time limit, stops the request for real.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Answer as soon as the status line and headers are in; the body is not read.
  bool headers_only = false;
  // Streams a 2xx answer's body here, piece by piece, instead of keeping it
  // in Response::body (a model file of hundreds of MB); answering false stops
  // the transfer (Stage::Read with Failure::stopped). The body of any other
  // status is dropped.
  std::function<bool(long status, std::string_view piece)> on_body;
  // Ends a transfer that has moved no byte for this long (whole seconds,
  // at least one); the overall time-out may then be zero (none).
  std::optional<std::chrono::seconds> stall;
};

struct Response {
  long status = 0;
  std::string body;
  // For a redirect that was not followed: the absolute address it names.
  std::string location;
};

// Where a request broke off.
enum class Stage : std::uint8_t {
  Send,      // no response came (connect, TLS, time-out before the status line)
  Status,    // require_2xx and the status was outside 200..299
  TooLarge,  // the body passed max_body
  Read,      // a response came but its body could not be read whole
  Cancelled, // the cancel flag was set
  Refused,   // the address or its headers are not allowed for this client
};

struct Failure {
  Stage stage = Stage::Send;
  bool timed_out = false;
  std::string text;  // the client's own description, for the owner's sentence
  bool stopped = false;  // Limits::on_body asked to stop
};

// One client: one connection cache and one set of options. Not shared between
// threads; cheap to build, so callers build one per job.
// The authorities every HTTPS request of the program trusts: the system's,
// with the extra authority file's beside them. They are read once and shared;
// a Trust holds its share for a libcurl handle its owner drives itself.
class Trust {
 public:
  Trust();
  Trust(Trust&&) noexcept;
  Trust& operator=(Trust&&) noexcept;
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;
  ~Trust();

  // Sets the trust on a libcurl handle (a CURL*) for its next transfers,
  // while this lives; false when libcurl refused one of the options.
  bool apply(void* curl_handle) const;

 private:
  struct Impl;
  friend std::expected<Trust, std::string> trust();
  std::unique_ptr<Impl> impl_;
};

// The program's trust now, or why it cannot be read (an unusable extra
// authority file).
std::expected<Trust, std::string> trust();

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  std::expected<Response, Failure> get(const std::string& url, const Headers& headers = {});
  std::expected<Response, Failure> post(const std::string& url, const Headers& headers,
                                        std::string_view body);
  std::expected<Response, Failure> get(const std::string& url, const Headers& headers, const Limits& limits);
  std::expected<Response, Failure> post(const std::string& url, const Headers& headers, std::string_view body,
                                        const Limits& limits);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  friend std::expected<Client, std::string> build(Options options);
  std::unique_ptr<Impl> impl_;
};

// A client, or why it could not be made (for example an unreadable extra CA file).
std::expected<Client, std::string> build(Options options);

// The extra certificate authority file named by SABLEWICK_EXTRA_CA, read at each call.
std::optional<std::string> extra_ca_file();

// The host name of an absolute URL ("blockbook.example" of
// "https://blockbook.example:443/x"); empty when there is none.
std::string host_of(std::string_view url);

// An environment setting, or `fallback` when it is unset or blank.
std::string setting(const char* name, std::string_view fallback);

}  // namespace https
