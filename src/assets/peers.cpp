/*
 * Asks the local IPFS daemon over HTTP whether a file's root block can be found in time, and
 * separately remembers which files were missed lately. A probe checks and trims the CID, clamps
 * the time limit, splits the API base into host, port and path, and sends one POST on a fresh
 * connection whose status line decides the answer. The memory is one process-wide map from CID to
 * time behind a mutex. The two halves share no state; a caller that wants a failed probe
 * remembered has to record it itself.
 */
#include "assets/peers.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "common/text.h"
#include "node/services.h"
#include "shell/lib.h"

namespace peers {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// ---------------------------------------------------------------------------
// The recent-miss memory.

struct Missed {
  // Guards both the map and the clock. The map's transparent comparison lets a string_view be
  // looked up without building a string.
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> at;
  MonoClock clock;
};

Missed& missed() {
  static Missed memory;
  return memory;
}

// Read under the memory's mutex.
std::chrono::steady_clock::time_point now_locked(const Missed& m) {
  // A replacement clock runs while the mutex is held, so it must not call back into this memory:
  // the mutex is not recursive and the thread would wait for itself.
  return m.clock ? m.clock() : std::chrono::steady_clock::now();
}

// ---------------------------------------------------------------------------
// The probe.

struct Base {
  std::string host;
  std::string port;
  std::string path;  // without a trailing "/"
};

// "http://host:port/path"; nothing for anything else.
std::optional<Base> parse_base(std::string_view base) {
  constexpr std::string_view kScheme = "http://";
  if (!base.starts_with(kScheme)) return std::nullopt;
  base.remove_prefix(kScheme.size());
  const auto slash = base.find('/');
  const std::string_view authority = base.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : base.substr(slash);
  while (path.ends_with('/'))
    path.remove_suffix(1);
  // The last colon separates the port, so colons earlier in the host part stay with the host.
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view port = authority.substr(colon + 1);
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The digits must use up the whole port text: "50x" stops early, "" yields no number, and 0 and
  // 70000 are out of range. All of them refuse the base.
  if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
    return std::nullopt;
  return Base{std::string(authority.substr(0, colon)), std::string(port), std::string(path)};
}

// The CID as a query value. A well-formed CID passes unchanged; any other byte
// is percent-encoded so that a text taken from the chain cannot add arguments
// to the request or break its line.
std::string query_value(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    // The byte has to be unsigned before the shift below, since a negative char would index
    // outside kHex. "&" is 0x26 and becomes "%26".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

}  // namespace

bool well_formed_cid(std::string_view cid) {
  if (cid.size() != 46 || !cid.starts_with("Qm")) return false;
  return std::all_of(cid.begin(), cid.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

rt::Task<bool> root_alive(std::string cid, std::uint32_t seconds) {
  std::string base = "http://127.0.0.1:" + std::to_string(services::ipfs_api_port()) + "/api/v0";
  co_return co_await root_alive_at(std::move(base), std::move(cid), seconds);
}

// Every failure, from a bad base to a late answer, ends in false, so a caller cannot tell a
// missing block from a daemon that is not running.
static rt::Task<bool> root_alive_at_on_strand(std::string base, std::string cid, std::uint32_t seconds) {
  const auto parsed = parse_base(base);
  if (!parsed) co_return false;
  // A fixed point in time, not a duration per step: with 10 seconds, a connect that takes 7 leaves
  // 3 for sending and for the answer's head.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  // A fresh connection for this one request; one limit for all of it.
  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  beast::error_code ec;
  tcp::resolver resolver(ex);
  // The resolver has no limit of its own; an address literal resolves at once.
  const auto found =
      co_await resolver.async_resolve(parsed->host, parsed->port, tcp::resolver::numeric_service,
                                      asio::redirect_error(asio::use_awaitable, ec));
  // Time spent resolving counts too. The deadline is tested by hand here because the stream's own
  // timer is only set on the next line.
  if (ec || std::chrono::steady_clock::now() >= deadline) co_return false;
  // Set once, this covers the connect, the write and the header read that follow; setting it again
  // between them would lengthen the probe.
  stream.expires_at(deadline);
  co_await stream.async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;

  // The daemon's API takes its commands as POST with the arguments in the query, so the body is
  // empty. The 11 stands for HTTP/1.1.
  http::request<http::empty_body> req{http::verb::post, parsed->path + "/block/stat?arg=" + query_value(cid),
                                      11};
  req.set(http::field::host, parsed->host + ":" + parsed->port);
  req.content_length(0);
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;

  // Only the status matters: the body is never read.
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  beast::error_code ignored;
  // The answer is already in the parser, so an error while closing changes nothing and is dropped.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  const unsigned status = parser.get().result_int();
  co_return status >= 200 && status <= 299;
}

// The stream's timer and its socket operations must not run at the same time on different threads,
// so the probe gets a strand of its own. The arguments are taken by value because the coroutine
// outlives the call expression.
rt::Task<bool> root_alive_at(std::string base, std::string cid, std::uint32_t seconds) {
  co_return co_await rt::on_own_strand(root_alive_at_on_strand(std::move(base), std::move(cid), seconds));
}

// Clamps in 64 bits before narrowing. Narrowed first, 4294967297 would turn into 1; this way it
// gives 60.
std::uint32_t probe_limit(std::uint64_t requested_secs) {
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(requested_secs, kProbeMinSecs, kProbeMaxSecs));
}

rt::Task<bool> cid_alive(std::string cid, std::uint64_t timeout_secs) {
  const std::string trimmed(text::trim(cid));
  if (!well_formed_cid(trimmed)) co_return false;
  co_return co_await root_alive(trimmed, probe_limit(timeout_secs));
}

void note_missed(std::string_view cid) {
  auto& m = missed();
  std::lock_guard lock(m.mutex);
  // Tested before the insert and without looking whether the CID is already there. With 5,000
  // remembered a new one makes 5,001; the next call finds more than the limit, clears everything
  // and leaves just its own.
  if (m.at.size() > kMissedLimit) m.at.clear();
  const auto now = now_locked(m);
  if (auto it = m.at.find(cid); it != m.at.end()) {
    it->second = now;
  } else {
    m.at.emplace(std::string(cid), now);
  }
}

bool recently_missed(std::string_view cid) {
  auto& m = missed();
  std::lock_guard lock(m.mutex);
  const auto it = m.at.find(cid);
  if (it == m.at.end()) return false;
  // The cast cuts off fractions: 21,599.9 seconds count as 21,599 and still as recent, 21,600 do
  // not. An expired entry is not removed here, so missed_count goes on counting it.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now_locked(m) - it->second).count();
  return whole < kMissForgetSecs;
}

void forget_missed(std::string_view cid) {
  auto& m = missed();
  std::lock_guard lock(m.mutex);
  if (auto it = m.at.find(cid); it != m.at.end()) m.at.erase(it);
}

std::size_t missed_count() {
  auto& m = missed();
  std::lock_guard lock(m.mutex);
  return m.at.size();
}

// Misses already recorded keep the times the previous clock gave them and are compared with the
// new clock from now on.
void use_clock(MonoClock clock) {
  auto& m = missed();
  std::lock_guard lock(m.mutex);
  m.clock = std::move(clock);
}

void register_commands(lib::Table& table) {
  table.task("cid_alive", {"cid", "timeoutSecs"}, [](std::string cid, std::uint64_t timeout_secs) {
    return cid_alive(std::move(cid), timeout_secs);
  });
}

}  // namespace peers
