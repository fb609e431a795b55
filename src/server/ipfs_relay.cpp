/*
 * Fetches one path from the IPFS gateway on this machine for the asking client, and names the kind
 * of content behind an identifier. ipfs_relay() turns the path into a gateway target, waits for a
 * turn from RelayGate, lets fetch_on_strand() read the answer whole, and ties the turn to a
 * non-empty body through Held. Such a turn comes back only when the answer is let go. The gate,
 * the byte counters and the time limit are process-wide, so all relayed requests share them.
 * api_ipfs_kind() takes no turn.
 */
#include "server/ipfs_relay.h"

#include <array>
#include <atomic>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "assets/content_kind.h"
#include "assets/ipfs.h"
#include "common/json.h"
#include "server/gates.h"
#include "server/relay_socket.h"

namespace server {
namespace {
namespace relay_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::array<std::string_view, 5> kPassedNames = {"format", "filename", "download", "dag-scope",
                                                          "car-scope"};
// Up to 10 redirects are followed, so one relay makes at most 11 requests; a redirect in the
// eleventh answer ends as a 404.
constexpr int kMaxRedirects = 10;
constexpr std::size_t kCidMax = 80;

std::atomic<std::int64_t> g_limit_ms{0};  // 0: kRelayLimit

// Zero or less selects the built-in limit, so a limit of 0 ms cannot be set. A fetch reads it
// once, at its start.
std::chrono::milliseconds relay_limit() {
  const std::int64_t ms = g_limit_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kRelayLimit);
}

// The relay's turns, shared out fairly: one client holds at most
// kRelayPerClient of them and outside clients at most kRelayOutside together,
// so neither one phone nor the tunnel's visitors can stall the shop's phones.
// A turn given back goes to the first waiter in line that may take it; a
// waiter the rules hold back does not hold up those behind it.
class RelayGate {
 public:
  class Turn {
   public:
    Turn(RelayGate* gate, relay::Origin origin) : gate_(gate), origin_(std::move(origin)) {}
    // The moved-from turn loses its gate, so its destructor returns nothing. Without that, passing
    // a turn on into Held would give it back twice.
    Turn(Turn&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)), origin_(std::move(other.origin_)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (gate_) gate_->release(origin_);
    }

   private:
    RelayGate* gate_;
    relay::Origin origin_;
  };

  rt::Task<Turn> acquire(relay::Origin origin) {
    // Declared outside the locked block since the wait must come after the lock is gone: release()
    // needs the same mutex to wake this task.
    std::shared_ptr<rt::detail::Wakeup> wake;
    {
      std::lock_guard lock(mutex_);
      // Anyone in line who may take a free turn already has it: a free turn
      // here is not taken from an earlier waiter.
      if (may_take(origin)) {
        take(origin);
        co_return Turn(this, std::move(origin));
      }
      wake = std::make_shared<rt::detail::Wakeup>();
      waiters_.push_back({origin, wake});
    }
    // release() takes the turn for the waiter before it wakes it.
    co_await wake->wait();
    co_return Turn(this, std::move(origin));
  }

  std::size_t available() {
    std::lock_guard lock(mutex_);
    return free_;
  }

 private:
  struct Waiter {
    relay::Origin origin;
    std::shared_ptr<rt::detail::Wakeup> wake;
  };

  // Needs mutex_ held, like take(). With 4 turns, 2 for outside and 1 per client: while visitors A
  // and B hold one each, a third visitor waits although 2 turns are free, and a shop phone that
  // holds none gets one at once. An origin that is not counted skips the per-client bound but not
  // the outside one.
  bool may_take(const relay::Origin& origin) const {
    if (free_ == 0) return false;
    if (origin.outside && outside_ >= kRelayOutside) return false;
    if (!origin.counted()) return true;
    const auto it = per_client_.find(origin.key);
    return it == per_client_.end() || it->second < kRelayPerClient;
  }

  void take(const relay::Origin& origin) {
    --free_;
    if (origin.outside) ++outside_;
    if (origin.counted()) ++per_client_[origin.key];
  }

  // Takes back what take() booked for this origin before it walks the line, so the same client's
  // next request can have the turn at once.
  void release(const relay::Origin& origin) {
    std::vector<std::shared_ptr<rt::detail::Wakeup>> woken;
    {
      std::lock_guard lock(mutex_);
      ++free_;
      if (origin.outside) --outside_;
      if (origin.counted()) {
        const auto it = per_client_.find(origin.key);
        if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
      }
      for (auto it = waiters_.begin(); it != waiters_.end() && free_ > 0;) {
        if (!may_take(it->origin)) {
          ++it;
          continue;
        }
        take(it->origin);
        woken.push_back(std::move(it->wake));
        it = waiters_.erase(it);
      }
    }
    // Woken after the lock is dropped, so a task that comes back to the gate at once does not meet
    // a mutex held by its own waker.
    for (const auto& wake : woken)
      wake->wake();
  }

  std::mutex mutex_;
  std::size_t free_ = kRelayRunning;
  std::size_t outside_ = 0;
  std::map<std::string, std::size_t> per_client_;
  std::list<Waiter> waiters_;
};

// Turns hold a plain pointer to the gate, so it has to outlive them; a static lives until the
// process ends.
RelayGate& relay_gate() {
  static RelayGate gate;
  return gate;
}

std::atomic<std::uint64_t> g_held_bytes{0};
std::atomic<std::uint64_t> g_held_peak{0};
std::atomic<std::size_t> g_waiting{0};

// A relayed body's turn and its count, kept by the answer until it is sent.
struct Held {
  Held(RelayGate::Turn t, std::uint64_t n) : turn(std::move(t)), bytes(n) {
    const std::uint64_t now = g_held_bytes.fetch_add(bytes) + bytes;
    std::uint64_t peak = g_held_peak.load();
    // A failed exchange loads the newer peak into `peak`, and the loop ends once another thread
    // has stored one at least as high. With now 5 and peak 3, another thread's 7 ends it without a
    // write.
    while (now > peak && !g_held_peak.compare_exchange_weak(peak, now)) {
    }
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The bytes are taken off before the turn goes back, as members are destroyed after this body.
  // The next holder is therefore not counted on top of bytes already given up.
  ~Held() { g_held_bytes.fetch_sub(bytes); }
  RelayGate::Turn turn;
  std::uint64_t bytes;
};

// An empty query or an empty piece has an empty name and fails, so "format=raw&" is refused as a
// whole, while a bare "download" without a value passes. One unknown name drops the entire query,
// not just that parameter.
bool passed_query(std::string_view query) {
  // Anything that is not plain visible ASCII would change the request itself.
  for (const char ch : query) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || ch == '#') return false;
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t amp = query.find('&', from);
    const std::string_view piece = query.substr(from, amp == std::string_view::npos ? amp : amp - from);
    const std::string_view name = piece.substr(0, piece.find('='));
    bool known = false;
    for (const std::string_view allowed : kPassedNames)
      known = known || name == allowed;
    if (!known) return false;
    if (amp == std::string_view::npos) return true;
    from = amp + 1;
  }
}

Response relay_answer(unsigned status, std::string_view content_type, std::string body = {}) {
  Response answer;
  answer.status = status;
  for (auto& [name, value] : relay_headers(content_type))
    answer.headers.push_back({std::move(name), std::move(value)});
  answer.body = std::move(body);
  return answer;
}

Response relay_failure(unsigned status) {
  return relay_answer(status, "text/plain");
}

// The next target on the gateway itself, or nothing for a redirect elsewhere.
std::optional<std::string> next_target(const std::string& current, std::string_view location,
                                       const std::string& origin) {
  for (const char ch : location) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  // "//host/x" names another host although it starts with a slash, so it has to be ruled out
  // before the next test takes it for a path.
  if (location.empty() || location.starts_with("//")) return std::nullopt;
  if (location.starts_with('/')) return std::string(location);
  if (location.starts_with(origin + "/")) return std::string(location.substr(origin.size()));
  if (location.find(':') != std::string_view::npos) return std::nullopt;
  // A relative name replaces what follows the last slash: "/ipfs/Q/a.html" and "b.html" give
  // "/ipfs/Q/b.html".
  return current.substr(0, current.rfind('/') + 1) + std::string(location);
}

bool redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

rt::Task<Response> fetch_on_strand(std::string target) {
  const std::uint16_t port = ipfs::gateway_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // One fixed end point for the whole fetch: each hop opens a new stream but gets the same
  // deadline, so redirects win no extra time. Time spent waiting for a turn is not part of it.
  const auto deadline = std::chrono::steady_clock::now() + relay_limit();
  for (int hop = 0;; ++hop) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_at(deadline);
    beast::error_code ec;
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return relay_failure(404);
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return relay_failure(404);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // judged below, once the status is known
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return relay_failure(404);
    const unsigned status = parser.get().result_int();
    if (redirect(status)) {
      const auto it = parser.get().find(http::field::location);
      if (it != parser.get().end()) {
        if (auto next = next_target(target, std::string_view(it->value().data(), it->value().size()), origin);
            next && hop < kMaxRedirects) {
          target = std::move(*next);
          continue;
        }
      }
    }
    // A redirect that leads elsewhere, has no Location or comes after the last allowed hop ends
    // here too.
    if (status < 200 || status > 299) co_return relay_failure(404);

    // Stands when the gateway names no type, or one that is empty or fails visible_text().
    std::string content_type = "application/octet-stream";
    if (const auto it = parser.get().find(http::field::content_type); it != parser.get().end()) {
      const std::string_view value(it->value().data(), it->value().size());
      if (!value.empty() && visible_text(value)) content_type = std::string(value);
    }
    // A body whose declared length is too large is refused before the rest of it is read. One
    // without a declared length is stopped by the limit below, which makes the read fail and ends
    // in 502 too.
    if (const auto length = parser.content_length(); length && *length > kRelayBodyMax)
      co_return relay_failure(502);
    parser.body_limit(kRelayBodyMax);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return relay_failure(502);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return relay_answer(200, content_type, std::move(parser.get().body()));
  }
}

std::string cid_of(const std::optional<QueryMap>& query) {
  if (!query) return {};
  const auto it = query->find("cid");
  return it == query->end() ? std::string() : it->second;
}

// The first flag that is true wins, so the order decides when several are set. A missing or
// non-boolean flag counts as false. With no flag of the first four set, an HTML file is "web" but
// an HTML directory is "other".
std::string kind_of(const Json& seen) {
  const auto yes = [&](const char* key) {
    const auto it = seen.find(key);
    return it != seen.end() && it->is_boolean() && it->get<bool>();
  };
  if (yes("is_audio")) return "audio";
  if (yes("is_video")) return "video";
  if (yes("is_image")) return "image";
  if (yes("is_pdf")) return "book";
  const auto mime = seen.find("mime");
  if (mime != seen.end() && mime->is_string() && mime->get<std::string>() == "text/html")
    return yes("is_dir") ? "other" : "web";
  return "other";
}

}  // namespace relay_detail
}  // namespace

std::optional<std::string> relay_target(std::string_view decoded_path,
                                        std::optional<std::string_view> query) {
  // Judged on the decoded path, so escaped dots are caught too. Two dots in a row count anywhere,
  // even inside a name such as "a..b".
  if (decoded_path.find("..") != std::string_view::npos) return std::nullopt;
  std::string target = "/ipfs/";
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = decoded_path.find('/', from);
    target +=
        ipfs::query_value(decoded_path.substr(from, slash == std::string_view::npos ? slash : slash - from));
    if (slash == std::string_view::npos) break;
    target += '/';
    from = slash + 1;
  }
  if (query && relay_detail::passed_query(*query)) target += "?" + std::string(*query);
  return target;
}

rt::Task<Response> ipfs_relay(const ServerState&, Request request, order_routes::RouteInputs inputs) {
  const auto decoded = percent_decode(inputs.path_value, false);
  if (!decoded) co_return relay_detail::relay_failure(400);
  auto target = relay_target(*decoded, request_query(request.target));
  if (!target) co_return relay_detail::relay_failure(400);
  // Counted under the client it comes from, as the relay's places count it.
  relay::Origin origin = relay::origin_of(request);
  ++relay_detail::g_waiting;
  auto turn = co_await relay_detail::relay_gate().acquire(std::move(origin));
  --relay_detail::g_waiting;
  auto fetching = rt::on_own_strand(relay_detail::fetch_on_strand(std::move(*target)));
  Response answer = co_await std::move(fetching);
  // The turn stays with the body until the serve task has sent it: a
  // phone that reads slowly (or not at all) keeps that memory, and the
  // bound must count it.
  if (!answer.body.empty()) {
    const std::uint64_t bytes = answer.body.size();
    answer.hold = std::make_shared<relay_detail::Held>(std::move(turn), bytes);
  }
  co_return answer;
}

rt::Task<Response> api_ipfs_kind(const ServerState&, Request, order_routes::RouteInputs inputs) {
  const std::string cid = relay_detail::cid_of(inputs.query);
  const bool plain = std::all_of(cid.begin(), cid.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  });
  if (cid.empty() || cid.size() > relay_detail::kCidMax || !plain)
    co_return json_response(400, R"({"error":"cid 없음"})");
  auto inspecting = ipfs::content_kind(cid);
  const Result<Json> seen = co_await std::move(inspecting);
  // A failed inspection is not reported as an error: the page gets status 200 and the kind
  // "image".
  const std::string kind = seen ? relay_detail::kind_of(*seen) : std::string("image");
  co_return json_response(200, Json{{"kind", kind}}.dump());
}

void set_relay_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  relay_detail::g_limit_ms.store(limit ? limit->count() : 0);
}

std::size_t relay_permits_free() {
  return relay_detail::relay_gate().available();
}

RelayHeld relay_held() {
  return {relay_detail::g_held_bytes.load(), relay_detail::g_held_peak.load(), relay_detail::g_waiting.load()};
}

// The peak restarts at the bytes held now, not at zero, since unsent answers still take that
// memory.
void reset_relay_peak_for_tests() {
  relay_detail::g_held_peak.store(relay_detail::g_held_bytes.load());
}

}  // namespace server
