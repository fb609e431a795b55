/*
 * Publishes signed Nostr events to a list of relays and reads events back from them over
 * WebSocket, plain or TLS. An event must pass the gate in check_event before publish_checked sends
 * it to every target; queries build one request, put it to every target and merge the answers by
 * event id or by author. Each relay is handled on a strand of its own, where send_on_strand or
 * read_on_strand parses the address, picks the transport and hands a Conn to send_over or
 * read_over. Those two take the connection through open, write_within and a read loop, each under
 * a deadline, and classify decides which received events are kept. The strands share the cached
 * TLS context, guarded by its mutex, and a paged read can be cut short from another thread through
 * ReadStop.
 */
#include "wallet/nostrpub.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/atomic_file.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/jsonnum.h"
#include "common/phone_port.h"
#include "common/text.h"
#include "shell/lib.h"
#include "wallet/relay.h"
#include "wallet/tls_roots.h"

namespace nostrpub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// The gate measures this on the event's compact dump, so spaces in the sender's own text do not
// count towards it.
constexpr std::size_t kMaxEventBytes = 32'768;
constexpr std::size_t kMaxTags = 128;
constexpr std::size_t kMaxTagItems = 8;
constexpr std::size_t kMaxTagItemBytes = 2048;
// Both ages are in seconds and both ends are allowed: with now = 1,000,000 the gate takes a
// created_at from 395,200 to 1,000,300.
constexpr std::uint64_t kMaxAge = 604'800;
constexpr std::uint64_t kMaxAhead = 300;
constexpr std::uint64_t kTimeLimit = std::uint64_t{1} << 53;

// The connect limit covers everything from the name lookup to the WebSocket handshake. The answer
// limit is armed twice, once for the write and again for the wait, so one send can last about 6 +
// 6 + 6 = 18 seconds.
constexpr auto kSendConnect = std::chrono::seconds(6);
constexpr auto kSendAnswer = std::chrono::seconds(6);
constexpr auto kReadConnect = std::chrono::seconds(7);
constexpr auto kReadAnswer = std::chrono::seconds(7);
// The closing frame is written without waiting for the relay's reply; this only
// stops a relay that no longer reads from holding the call.
constexpr auto kCloseWrite = std::chrono::seconds(1);
// Serves both as the "limit" nostr_query asks for and as the number of kept events at which a
// plain read stops.
constexpr std::size_t kReadMax = 200;
// Every frame counts, kept or not, so a relay cannot hold a read with notices,
// other subscriptions or events that fail the check.
constexpr std::size_t kFrameMax = 2 * kReadMax;
// A page of a paged read.
constexpr auto kPageAnswer = std::chrono::seconds(10);
// Passing this number ends a page, not reaching it: after 800 sent events the loop still reads on,
// and the 801st stops it.
constexpr std::size_t kPageSentMax = 800;
constexpr std::size_t kPageFrameMax = 2 * kPageSentMax;

// A comma-separated list in the same form as the setting of that name; targets() falls back to it
// when the setting yields no entry.
constexpr std::string_view kDefaultRelays = SABLEWICK_NOSTR_RELAYS;

// Within any 60 seconds PublishBudget lets through 20 events in all and 4 for one public key.
constexpr std::uint64_t kBudgetWindow = 60;
constexpr std::size_t kBudgetTotal = 20;
constexpr std::size_t kBudgetPerAuthor = 4;

// ---------------------------------------------------------------------------
// The gate.

bool is_lower_hex(const Json& v, std::size_t length) {
  // The type comes first because get_ref throws when the value is not a string.
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Takes upper case too, unlike is_lower_hex: this one is for keys that callers pass in, the other
// for the members of an event to be published.
bool is_hex_key(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A JSON integer that is not negative; fractions and exponents do not count.
std::optional<std::uint64_t> whole_number(const Json& v) {
  // The parser stores a non-negative integer as unsigned, but a value built in code from a signed
  // type stays signed, so both forms are read. 1.0 is a float and gives nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// True when some tag starts with `letter` and has a non-empty second item. The tags must already
// be non-empty arrays, so the gate calls this only after its shape check.
bool names(const Json& tags, std::string_view letter) {
  return std::any_of(tags.begin(), tags.end(), [&](const Json& tag) {
    return tag.size() >= 2 && tag[0].is_string() && tag[0].get_ref<const std::string&>() == letter &&
           tag[1].is_string() && !tag[1].get_ref<const std::string&>().empty();
  });
}

// json_in::read reports bad text as a discarded value, so malformed content and a valid non-object
// such as "[]" both give false.
bool is_json_object_text(const std::string& content) {
  const Json parsed = json_in::read(content);
  return !parsed.is_discarded() && parsed.is_object();
}

// A clock set before 1970 reads as 0; the cast alone would wrap a negative count to a huge time.
std::uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// ---------------------------------------------------------------------------
// Relay addresses.

struct Url {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  // The authority exactly as written, with brackets and port, such as "[::1]:7000"; it goes into
  // the handshake's Host header, while `host` goes to the resolver and the certificate check.
  std::string host_header;
  std::string target;
};

std::optional<Url> parse_url(std::string_view url) {
  Url u;
  if (url.starts_with("wss://")) {
    u.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (u.target.front() == '?') u.target.insert(0, "/");
  // User information before the host is refused; otherwise it would end up in the host and in the
  // Host header.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal has colons of its own, so its port is looked for only after the closing
  // bracket, and anything there other than ":port" is refused.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  const std::string_view default_port = u.tls ? "443" : "80";
  if (!port.empty()) {
    // The whole port must be a number from 1 to 65535: "80x" stops before the end, "0" and "65536"
    // are out of range, and an overflow sets ec. An empty port, as in "host:", skips this and
    // takes the default.
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::nullopt;
  }
  u.host = std::string(host);
  u.port = port.empty() ? std::string(default_port) : std::string(port);
  u.host_header = std::string(authority);
  return u;
}

// ---------------------------------------------------------------------------
// TLS: the built-in roots plus the extra authority of the settings.

struct TlsCache {
  // Guards the two members below, which change together: `context` was built with the authority
  // file named by `extra`. A connection holds its own reference to the context, so replacing the
  // cached one does not disturb it.
  std::mutex mutex;
  std::shared_ptr<asio::ssl::context> context;
  std::optional<std::string> extra;
};

// Adds the certificates of `pem` one after another until no further one can be read. With
// `must_have_one`, text that adds none is a failure, which catches a settings file that is not a
// certificate at all.
Result<void> add_pem_certs(X509_STORE* store, std::string_view pem, bool must_have_one) {
  // The BIO reads straight from `pem` without copying it, so the text must stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return fail("out of memory");
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A root listed twice is refused by the store; that is harmless.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store takes its own reference when it accepts a certificate, so this one is released in
    // either case.
    X509_free(cert);
  }
  BIO_free(bio);
  if (must_have_one && added == 0) return fail("no certificate in it");
  return {};
}

// Returns the shared client context, building it on first use and again whenever the path of the
// extra authority changes. The key is the path, not the file's content. The lock is held during
// the build, so callers that arrive together wait for one context instead of each making their
// own.
Result<std::shared_ptr<asio::ssl::context>> tls_context() {
  static TlsCache cache;
  const auto extra = https::extra_ca_file();
  std::lock_guard lock(cache.mutex);
  if (cache.context && cache.extra == extra) return cache.context;
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx->native_handle());
  if (auto r = add_pem_certs(store, tls_roots::pem(), false); !r) return std::unexpected(r.error());
  // An extra file that cannot be read or holds no certificate fails the call, so the settings'
  // mistake shows up as a connection error instead of being passed over.
  if (extra) {
    auto pem = atomic_file::read(*extra);
    if (!pem) return fail(*extra + ": " + pem.error().message());
    if (auto r = add_pem_certs(store, *pem, true); !r) return fail(*extra + ": " + r.error());
  }
  // Makes the handshake fail unless the relay's certificate chains to one of the roots added
  // above. The name is checked separately, per connection, by expect_host.
  ctx->set_verify_mode(asio::ssl::verify_peer);
  // Stored only after every step has succeeded, so a failed build is tried again at the next call.
  cache.context = ctx;
  cache.extra = extra;
  return ctx;
}

// Only the certificate's own name for this host is good enough: an address
// literal must stand in its IP entries, a name in its DNS entries.
bool expect_host(SSL* ssl, const std::string& host) {
  // Parsing the host as an address serves only to tell a literal from a name. A name is also sent
  // as the TLS server name, so that a server with several certificates can choose; the extension
  // does not admit address literals. Must run before the handshake, which is where the check takes
  // effect.
  error_code ec;
  asio::ip::make_address(host, ec);
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

// ---------------------------------------------------------------------------
// One WebSocket connection, with a watchdog that ends it at a deadline.
//
// Everything of a connection runs on one strand, so the watchdog's handler
// never races the coroutine that uses the socket.

using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<asio::ssl::stream<tcp::socket>>;

// The state of one relay connection. It must be created with make_shared, since the watchdog and
// halt() keep it alive through shared_from_this, and on a strand, since its members are used
// without locks.
template <class Ws>
struct Conn : std::enable_shared_from_this<Conn<Ws>> {
  explicit Conn(const asio::any_io_executor& ex) requires std::is_same_v<Ws, PlainWs>
      : resolver(ex), timer(ex), ws(ex) {}
  Conn(const asio::any_io_executor& ex,
       std::shared_ptr<asio::ssl::context> ctx) requires std::is_same_v<Ws, TlsWs>
      : tls(std::move(ctx)), resolver(ex), timer(ex), ws(ex, *tls) {}

  // Declared ahead of `ws` because members are initialized in declaration order and the TLS stream
  // is built from *tls. Null on a plain connection.
  std::shared_ptr<asio::ssl::context> tls;
  tcp::resolver resolver;
  asio::steady_timer timer;
  Ws ws;
  // Set by the watchdog and cleared by the next arm(), so a step's result must be read before
  // another step is armed.
  bool expired = false;
  // Set when the caller stopped the read (ReadStop): nothing more is wanted.
  bool halted = false;
  // Goes up with each arm() and disarm(). Cancelling a timer cannot take back a handler that is
  // already queued; such a handler arrives without an error, and its old number is what shows it
  // to be stale.
  std::uint64_t generation = 0;

  // At the deadline every pending step of this connection ends with an error
  // and `expired` tells why.
  void arm(Clock::time_point deadline) {
    ++generation;
    expired = false;
    timer.expires_at(deadline);
    timer.async_wait([self = this->shared_from_this(), g = generation](error_code ec) {
      // For example, arm() sets 1 and disarm() sets 2; a handler queued in between carries g = 1
      // and returns here instead of closing a socket that the next step is using.
      if (ec || g != self->generation) return;
      self->expired = true;
      // Both calls are needed: the pending step may be the name lookup, which does not use the
      // socket, or a connect, handshake, read or write, which closing the socket ends.
      self->resolver.cancel();
      error_code ignored;
      beast::get_lowest_layer(self->ws).close(ignored);
    });
  }

  void disarm() {
    // Leaves `expired` as it is, so callers may look at it afterwards. Cancelling also releases
    // the connection reference held by the waiting handler.
    ++generation;
    timer.cancel();
  }

  // From any thread: ends every pending step, as the deadline would.
  void halt() {
    // Posted to the strand because the socket and resolver must not be touched from another
    // thread. `halted` is never cleared, so it survives later arm() calls, unlike `expired`.
    asio::post(timer.get_executor(), [self = this->shared_from_this()] {
      self->halted = true;
      self->resolver.cancel();
      error_code ignored;
      beast::get_lowest_layer(self->ws).close(ignored);
    });
  }
};

// Disarms on every way out of a coroutine, so the watchdog lets go of the connection.
template <class Ws>
struct Disarm {
  std::shared_ptr<Conn<Ws>> conn;
  ~Disarm() { conn->disarm(); }
};

// Takes a connection from name lookup to a finished WebSocket handshake under a single deadline.
// The first error stays in `ec` and makes the later steps fall through to the common exit, and the
// watchdog is disarmed on each return, so the caller arms it anew for its own steps.
template <class Ws>
rt::Task<Outcome> open(std::shared_ptr<Conn<Ws>> c, Url u, Clock::duration limit) {
  // A message over this size fails the read instead of growing the buffer without bound.
  c->ws.read_message_max(kRelayMessageMax);
  c->arm(Clock::now() + limit);
  error_code ec;
  auto results =
      co_await c->resolver.async_resolve(u.host, u.port, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec)
    co_await asio::async_connect(beast::get_lowest_layer(c->ws), results,
                                 asio::redirect_error(asio::use_awaitable, ec));
  // Decided at compile time, because the plain stream has no TLS layer on which these calls would
  // compile.
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    if (!ec) {
      if (!expect_host(c->ws.next_layer().native_handle(), u.host)) {
        c->disarm();
        co_return std::unexpected(std::string("연결 실패: ") + "the relay's name cannot be checked");
      }
      co_await c->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                  asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  if (!ec)
    co_await c->ws.async_handshake(u.host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
  // Looked at before `ec`, because a deadline shows up there only as an aborted or closed socket,
  // which would hide the real reason. Even with a clear `ec`, an expired connection has had its
  // socket closed and is of no use.
  const bool late = c->expired;
  c->disarm();
  if (late) co_return std::unexpected(std::string("연결이 오래 걸립니다"));
  if (ec) co_return std::unexpected("연결 실패: " + ec.message());
  c->ws.text(true);
  co_return Outcome{};
}

// Writes one text frame within `limit`: a relay that stops reading fills the
// socket's buffers and would otherwise hold the write for good.
template <class Ws>
rt::Task<Outcome> write_within(std::shared_ptr<Conn<Ws>> c, const std::string& text, Clock::duration limit) {
  // `text` is held by reference across the suspension, so the caller has to keep it alive until
  // the task ends; both callers await it at once and own the text through a shared pointer.
  c->arm(Clock::now() + limit);
  error_code ec;
  co_await c->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  const bool late = c->expired;
  c->disarm();
  // Replaces the error left by the closed socket, so that the message names the timeout.
  if (late) ec = asio::error::timed_out;
  if (ec) co_return std::unexpected("보내지 못했습니다: " + ec.message());
  co_return Outcome{};
}

// ---------------------------------------------------------------------------
// Sending one event.

std::optional<std::string> event_id_of(const std::string& message) {
  // The id is read back from the finished ["EVENT", {...}] text, so the answer is matched against
  // exactly what was sent.
  const Json parsed = json_in::read(message);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.size() < 2 || !parsed[1].is_object())
    return std::nullopt;
  auto it = parsed[1].find("id");
  if (it == parsed[1].end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Sends one event and waits for the relay's "OK" about that very id; other messages are passed
// over. ["OK", id, true, ""] is a success, ["OK", id, false, "blocked: x"] fails with "blocked:
// x", and a refusal without a text gets a general reason.
template <class Ws>
rt::Task<Outcome> send_over(std::shared_ptr<Conn<Ws>> c, Url u, std::shared_ptr<const std::string> text) {
  Disarm<Ws> guard{c};
  if (auto opened = co_await open(c, u, kSendConnect); !opened) co_return opened;
  const auto id = event_id_of(*text);
  if (!id) co_return std::unexpected(std::string("이벤트 ID가 없습니다."));
  if (auto sent = co_await write_within(c, *text, kSendAnswer); !sent) co_return sent;
  error_code ec;
  // Armed once for the whole loop, so a relay that keeps sending unrelated messages cannot stretch
  // the wait.
  c->arm(Clock::now() + kSendAnswer);
  for (;;) {
    beast::flat_buffer buffer;
    co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // Comes before the error checks, since the expired deadline closes the socket and the read
    // then reports that instead.
    if (c->expired) co_return std::unexpected(std::string("답이 없습니다"));
    if (ec == websocket::error::closed) co_return std::unexpected(std::string("연결이 끊겼습니다"));
    if (ec) co_return std::unexpected("받는 중 오류: " + ec.message());
    if (!c->ws.got_text()) continue;
    const Json answer = json_in::read(beast::buffers_to_string(buffer.data()));
    if (answer.is_discarded() || !answer.is_array() || answer.size() < 2) continue;
    // An "OK" for another id says nothing about this event, so the wait goes on.
    if (answer[0] != "OK" || !answer[1].is_string() || answer[1].get_ref<const std::string&>() != *id)
      continue;
    if (answer.size() >= 3 && answer[2].is_boolean() && answer[2].get<bool>()) co_return Outcome{};
    if (answer.size() >= 4 && answer[3].is_string()) co_return std::unexpected(answer[3].get<std::string>());
    co_return std::unexpected(std::string("거절됨"));
  }
}

rt::Task<Outcome> send_on_strand(std::string url, std::shared_ptr<const std::string> text) {
  auto u = parse_url(url);
  if (!u) co_return std::unexpected("연결 실패: " + url + " is not a ws:// or wss:// address");
  // This is the strand that send_one spawned the coroutine on; building the Conn on it is what
  // keeps its handlers from overlapping.
  auto ex = co_await asio::this_coro::executor;
  if (u->tls) {
    auto ctx = tls_context();
    if (!ctx) co_return std::unexpected("연결 실패: " + ctx.error());
    co_return co_await send_over(std::make_shared<Conn<TlsWs>>(ex, *ctx), *u, text);
  }
  co_return co_await send_over(std::make_shared<Conn<PlainWs>>(ex), *u, text);
}

// ---------------------------------------------------------------------------
// Reading from one relay.

// A close frame with no status code, masked as a client must. Written straight
// to the transport so that nothing waits for the relay's reply.
template <class Ws>
rt::Task<void> close_without_waiting(std::shared_ptr<Conn<Ws>> c) {
  std::array<unsigned char, 6> frame{0x88, 0x80, 0, 0, 0, 0};
  RAND_bytes(frame.data() + 2, 4);
  // The last four bytes are the mask key, drawn anew for each close. The deadline matters because
  // a full socket buffer would otherwise hold even these few bytes.
  c->arm(Clock::now() + kCloseWrite);
  error_code ignored;
  // Writing to next_layer() still passes through TLS on a secure connection but goes behind the
  // WebSocket stream's back, so no read or write may be pending on `ws` and none may follow.
  co_await asio::async_write(c->ws.next_layer(), asio::buffer(frame),
                             asio::redirect_error(asio::use_awaitable, ignored));
}

// What a read gives up at: the plain read stops at a number of kept events,
// a page at a number of sent ones, and only a page ends at "CLOSED".
struct ReadRules {
  // Used twice in a read: as the limit for writing the request, then as one limit for all the
  // answers together.
  Clock::duration answer;
  std::size_t kept_max;
  std::size_t sent_max;  // stops once more than this many were sent
  std::size_t frame_max;
  // When false, "CLOSED" is just another frame and the read goes on to its other limits.
  bool closed_ends;
};

// A plain read has no bound on sent events and a page has none on kept ones; the largest size_t
// switches a bound off.
constexpr ReadRules kPlainRead{kReadAnswer, kReadMax, std::numeric_limits<std::size_t>::max(), kFrameMax,
                               false};
constexpr ReadRules kPageRead{kPageAnswer, std::numeric_limits<std::size_t>::max(), kPageSentMax,
                              kPageFrameMax, true};

// What one relay text means to a read, told apart more finely than
// RelayMessage: an "EVENT" for the subscription that was not kept still counts
// as sent.
enum class Said { Other, Event, Unkept, End, Closed };
// `event` is filled only for Said::Event. `at` is set for Event and Unkept when the sent object
// has a readable created_at, so an event that fails the checks still reports its time.
Said classify(std::string_view text, std::string_view sub_id, const Json& filters, Json& event,
             std::optional<std::int64_t>& at);

// Whether `at` lies within the "since" and "until" of one of `filters`.
bool within_times(const Json& filters, std::int64_t at);

// Forgets the connection in the caller's stop on every way out.
struct StopGuard {
  // May be null, for a read that nobody can stop.
  std::shared_ptr<ReadStop> stop;
  ~StopGuard() {
    if (stop) stop->on_stop(nullptr);
  }
};

// Runs one request on one connection and collects what the relay sends. Only a failure to connect
// or to write the request is an error; once reading has begun, an interruption returns the page so
// far, and `ended` tells whether the relay said it was done.
template <class Ws>
rt::Task<Result<Page>> read_over(std::shared_ptr<Conn<Ws>> c, Url u,
                                 std::shared_ptr<const std::string> request, std::string sub_id,
                                 ReadRules rules, std::shared_ptr<ReadStop> stop) {
  Disarm<Ws> guard{c};
  StopGuard forget{stop};
  // Registered before the connect, so a stop also cuts that short; if the stop has already
  // happened, on_stop calls halt() at once. The weak pointer keeps a callback left in the caller's
  // object from holding the connection open.
  if (stop)
    stop->on_stop([weak = std::weak_ptr<Conn<Ws>>(c)] {
      if (auto conn = weak.lock()) conn->halt();
    });
  auto opened = co_await open(c, u, kReadConnect);
  // A halt that falls between two steps finds nothing pending to end, and the connect step can
  // then open the socket again, so a successful open does not prove that the read is still wanted.
  if (opened && c->halted) opened = std::unexpected(std::string("연결 실패: the read was stopped"));
  if (!opened) co_return std::unexpected(opened.error());
  if (auto sent = co_await write_within(c, *request, rules.answer); !sent)
    co_return std::unexpected(sent.error());
  // Taken from the request text itself, so events are held against exactly the filters the relay
  // was given.
  const Json filters = request_filters(*request);
  Page page;
  error_code ec;
  // One deadline for the whole loop; a steady trickle of frames does not renew it.
  c->arm(Clock::now() + rules.answer);
  for (std::size_t frames = 0;
       frames < rules.frame_max && page.events.size() < rules.kept_max && page.sent <= rules.sent_max;
       ++frames) {
    beast::flat_buffer buffer;
    co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // The deadline, the relay's close, a message over the limit, a broken
    // connection or the caller's stop: keep what came.
    if (ec || c->halted) break;
    if (!c->ws.got_text()) continue;
    Json event;
    std::optional<std::int64_t> at;
    const auto said = classify(beast::buffers_to_string(buffer.data()), sub_id, filters, event, at);
    // The relay's end marker is the sole way `ended` becomes true; a limit, a "CLOSED" or an error
    // leaves it false.
    if (said == Said::End) {
      page.ended = true;
      break;
    }
    if (said == Said::Closed && rules.closed_ends) break;
    if (said == Said::Event || said == Said::Unkept) {
      ++page.sent;
      // Times outside the asked window are left out: with "since" 100, an event stamped 5 counts
      // as sent but does not pull `oldest` down to 5.
      if (at && within_times(filters, *at)) {
        page.oldest = page.oldest ? std::min(*page.oldest, *at) : *at;
        page.newest = page.newest ? std::max(*page.newest, *at) : *at;
      }
    }
    if (said == Said::Event) page.events.push_back(std::move(event));
  }
  // After an error, a deadline or a stop the socket may be closed or in the middle of a message,
  // so the closing frame is written only on a connection that still works.
  const bool usable = !ec && !c->expired && !c->halted;
  if (usable) co_await close_without_waiting(c);
  co_return page;
}

rt::Task<Result<Page>> read_on_strand(std::string url, std::shared_ptr<const std::string> request,
                                      std::string sub_id, ReadRules rules, std::shared_ptr<ReadStop> stop) {
  // A read stopped before its turn ends without a lookup or a connection; read_over handles a stop
  // that comes later.
  if (stop && stop->stopped()) co_return std::unexpected(std::string("연결 실패: the read was stopped"));
  auto u = parse_url(url);
  if (!u) co_return std::unexpected("연결 실패: " + url + " is not a ws:// or wss:// address");
  auto ex = co_await asio::this_coro::executor;
  if (u->tls) {
    auto ctx = tls_context();
    if (!ctx) co_return std::unexpected("연결 실패: " + ctx.error());
    co_return co_await read_over(std::make_shared<Conn<TlsWs>>(ex, *ctx), *u, request, sub_id, rules, stop);
  }
  co_return co_await read_over(std::make_shared<Conn<PlainWs>>(ex), *u, request, sub_id, rules, stop);
}

// Every target's read of one request, in target order.
rt::Task<std::vector<Result<std::vector<Json>>>> read_all(std::shared_ptr<const std::string> request,
                                                          std::string sub_id) {
  // The reads share one request text through the pointer, and the same subscription id serves them
  // all because each has its own connection.
  std::vector<rt::Task<Result<std::vector<Json>>>> reads;
  for (auto& url : targets())
    reads.push_back(read_one(url, request, sub_id));
  co_return co_await rt::when_all(std::move(reads));
}

// A signed 64-bit "created_at", or nothing.
std::optional<std::int64_t> created_at_of(const Json& v) {
  return jsonnum::member_i64(v, "created_at");
}

// The pointer leads into `v` and is good only while `v` lives unchanged. Null stands for a
// non-object, a missing member or one that is not a string.
const std::string* text_member(const Json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  if (it == v.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Malformed entries are skipped without using up a place: with `most` 1, {"x", k1, k2} gives k1.
// Repeated keys are kept.
std::vector<std::string> first_keys(const std::vector<std::string>& keys, std::size_t most) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (out.size() == most) break;
    if (is_hex_key(k)) out.push_back(k);
  }
  return out;
}

// Hexadecimal keys are compared without regard to case, since a caller may
// ask with upper-case keys that relays and signers write in lower case.
bool same_value(const std::string& want, const std::string& have) {
  // Setting bit 0x20 lowers A to F and leaves digits as they are. It is right only for hex digits,
  // since it would also make '@' equal to '`', hence the checks first.
  if (want.size() == 64 && have.size() == 64 && is_hex_key(want) && is_hex_key(have)) {
    return std::equal(want.begin(), want.end(), have.begin(),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
  }
  return want == have;
}

// An empty list, or a value that is not a list, lists nothing, so the filter member it came from
// rejects the event.
bool listed(const Json& wanted, const std::string& have) {
  return wanted.is_array() && std::any_of(wanted.begin(), wanted.end(), [&](const Json& w) {
           return w.is_string() && same_value(w.get_ref<const std::string&>(), have);
         });
}

// One NIP-01 filter against an event. "limit" and members this client never
// sends do not narrow it; a member it does know but cannot read matches nothing.
bool matches(const Json& filter, const Json& event) {
  // The members are joined by "and", the entries inside a member by "or":
  // {"kinds":[1,5],"authors":[k]} takes kind 1 or 5, but only by k.
  if (!filter.is_object()) return false;
  for (auto it = filter.begin(); it != filter.end(); ++it) {
    const std::string& key = it.key();
    const Json& want = it.value();
    if (key == "ids" || key == "authors") {
      const std::string* have = text_member(event, key == "ids" ? "id" : "pubkey");
      if (have == nullptr || !listed(want, *have)) return false;
    } else if (key == "kinds") {
      const auto kind = jsonnum::member_i64(event, "kind");
      // `kind` is known to hold a value once the first test has passed, so an unreadable list
      // entry, which converts to an empty optional, equals nothing.
      if (!kind || !want.is_array() ||
          std::none_of(want.begin(), want.end(), [&](const Json& k) { return jsonnum::as_i64(k) == kind; })) {
        return false;
      }
    } else if (key == "since" || key == "until") {
      const auto bound = jsonnum::as_i64(want);
      // A missing time is 0, as the event's id counts it.
      const auto at = jsonnum::member_i64(event, "created_at").value_or(0);
      // Both bounds are inclusive: "since" 100 accepts an event stamped 100 and rejects 99.
      if (!bound || (key == "since" ? at < *bound : at > *bound)) return false;
    } else if (key.size() == 2 && key[0] == '#') {
      // "#p" looks for tags whose first item is "p" and compares only their second item; one
      // listed value is enough.
      const auto tags = event.find("tags");
      if (tags == event.end() || !tags->is_array()) return false;
      const bool named = std::any_of(tags->begin(), tags->end(), [&](const Json& tag) {
        return tag.is_array() && tag.size() >= 2 && tag[0].is_string() &&
               tag[0].get_ref<const std::string&>() == key.substr(1) && tag[1].is_string() &&
               listed(want, tag[1].get_ref<const std::string&>());
      });
      if (!named) return false;
    }
  }
  return true;
}

// A JSON list of integers, built step by step (never a braced list inside a coroutine).
Json int_list(const std::vector<std::int64_t>& values) {
  Json out = Json::array();
  for (auto v : values)
    out.push_back(v);
  return out;
}

Json text_list(const std::vector<std::string>& values) {
  Json out = Json::array();
  for (const auto& v : values)
    out.push_back(v);
  return out;
}

// Compares times alone, ignoring the filter's other members, and one fitting filter is enough. A
// filter without a readable bound on one side is open on that side, and both bounds are inclusive.
bool within_times(const Json& filters, std::int64_t at) {
  if (!filters.is_array()) return false;
  return std::any_of(filters.begin(), filters.end(), [at](const Json& f) {
    if (!f.is_object()) return false;
    const auto since = jsonnum::member_i64(f, "since");
    const auto until = jsonnum::member_i64(f, "until");
    return (!since || at >= *since) && (!until || at <= *until);
  });
}

Said classify(std::string_view text, std::string_view sub_id, const Json& filters, Json& event,
              std::optional<std::int64_t>& at) {
  try {
    // The parse and the member accesses below can throw on odd input, so the whole reading stands
    // inside the try.
    Json message = json_in::read(text);
    // "EVENT", "EOSE" and "CLOSED" all carry the subscription id in second place, so this one test
    // also drops "NOTICE" and "OK" messages, which carry something else there.
    if (message.is_discarded() || !message.is_array() || message.size() < 2 || !message[1].is_string() ||
        message[1].get_ref<const std::string&>() != sub_id) {
      return Said::Other;
    }
    if (message[0] == "EOSE") return Said::End;
    if (message[0] == "CLOSED") return Said::Closed;
    if (message[0] != "EVENT" || message.size() < 3) return Said::Other;
    Json& sent = message[2];
    if (sent.is_object()) at = jsonnum::member_i64(sent, "created_at");
    // The filters are tried before the signature, so an event nobody asked for costs no
    // verification. With no filters at all, none_of is true and nothing is kept.
    if (!sent.is_object() || !filters.is_array() ||
        std::none_of(filters.begin(), filters.end(), [&](const Json& f) { return matches(f, sent); }) ||
        !relay::verify(sent)) {
      return Said::Unkept;
    }
    event = std::move(sent);
    return Said::Event;
  } catch (const std::exception&) {
    // A frame that cannot be handled is treated as noise; it still uses up one of the read's
    // frames.
    return Said::Other;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

Result<std::string> request_text(std::string_view sub_id, const Json& filter) {
  // dump() throws on text that is not valid UTF-8, which a caller's filter may contain; that
  // becomes an ordinary failure here.
  try {
    Json req = Json::array();
    req.push_back("REQ");
    req.push_back(sub_id);
    req.push_back(filter);
    return req.dump();
  } catch (const std::exception& e) {
    return fail(std::string("보낼 것을 만들지 못했습니다: ") + e.what());
  }
}

// Returns the filter objects after the subscription id. Text that is not a "REQ" gives an empty
// list, which matches no event, so a bad request cannot let events through.
Json request_filters(std::string_view request) {
  Json filters = Json::array();
  const Json parsed = Json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.size() < 3 || parsed[0] != "REQ") return filters;
  for (std::size_t i = 2; i < parsed.size(); ++i)
    if (parsed[i].is_object()) filters.push_back(parsed[i]);
  return filters;
}

// The plain view of classify: a "CLOSED" and an event that failed the checks both come out as
// Other, and the time is dropped.
RelayMessage read_relay_message(std::string_view text, std::string_view sub_id, const Json& filters,
                                Json& event) {
  std::optional<std::int64_t> at;
  switch (classify(text, sub_id, filters, event, at)) {
    case Said::Event:
      return RelayMessage::Event;
    case Said::End:
      return RelayMessage::End;
    default:
      return RelayMessage::Other;
  }
}

namespace {

// The gate; `map_author`, when not empty, also admits the shop map's card and
// presence kinds for events by exactly that key.
Result<void> check_event(const Json& event, std::uint64_t now, std::string_view map_author) {
  // The checks build on one another: later lines index members and call get_ref without testing,
  // relying on the presence, type and shape established above them. Keep the order when adding a
  // rule.
  if (!event.is_object()) return fail("이벤트 모양이 올바르지 않습니다.");
  for (const char* member : {"id", "sig", "pubkey", "kind", "created_at", "content", "tags"}) {
    if (!event.contains(member)) return fail(std::string("이벤트에 ") + member + " 가 없습니다.");
  }
  constexpr std::string_view kTooBig = "이벤트가 32 KB를 넘거나 지원하지 않는 필드가 있습니다.";
  // All seven names were found just above, so a size of exactly seven means there is no other
  // member.
  if (event.size() != 7) return fail(std::string(kTooBig));
  std::size_t size = 0;
  try {
    // The strict handler throws on invalid UTF-8, so such an event is refused here rather than
    // when it is sent.
    size = event.dump(-1, ' ', false, Json::error_handler_t::strict).size();
  } catch (const std::exception&) {
    return fail("이벤트를 읽지 못했습니다.");
  }
  if (size > kMaxEventBytes) return fail(std::string(kTooBig));
  if (!is_lower_hex(event["id"], 64) || !is_lower_hex(event["pubkey"], 64) ||
      !is_lower_hex(event["sig"], 128)) {
    return fail("이벤트 ID·공개키·서명 모양이 올바르지 않습니다.");
  }
  const auto kind = whole_number(event["kind"]);
  constexpr std::array<std::uint64_t, 9> kKinds{0, 1, 5, 40, 41, 42, 1059, 30078, 30402};
  // An empty `map_author` switches the two map kinds off. get_ref cannot throw, because the hex
  // check has already shown the pubkey to be a string.
  const bool map_kind = kind && (*kind == kMapCardKind || *kind == kMapPresenceKind) && !map_author.empty() &&
                        event["pubkey"].get_ref<const std::string&>() == map_author;
  if (!kind || (!map_kind && std::find(kKinds.begin(), kKinds.end(), *kind) == kKinds.end())) {
    return fail(
        "이 가게는 프로필·레이븐 이야기(방 만들기·방 정보 수정 포함)·"
        "상품·가게 공지·쪽지·삭제 요청만 중계합니다.");
  }
  const auto created_at = whole_number(event["created_at"]);
  // The subtraction is unsigned: with now = 100 it would wrap to a huge number and refuse every
  // event, so the window starts at 0 instead.
  const std::uint64_t earliest = now < kMaxAge ? 0 : now - kMaxAge;
  if (!created_at || *created_at >= kTimeLimit || *created_at < earliest || *created_at > now + kMaxAhead) {
    return fail("이벤트 시각이 올바르지 않습니다. 기기 시계를 확인해 주세요.");
  }
  if (!event["content"].is_string()) return fail("이벤트 내용은 글자여야 합니다.");
  const Json& tags = event["tags"];
  if (!tags.is_array() || tags.size() > kMaxTags) return fail("태그가 너무 많거나 모양이 다릅니다.");
  for (const Json& tag : tags) {
    // A tag needs at least one item and at most 8, each a string of up to 2048 bytes; the length
    // is counted in bytes, not letters.
    const bool shaped =
        tag.is_array() && !tag.empty() && tag.size() <= kMaxTagItems &&
        std::all_of(tag.begin(), tag.end(), [](const Json& item) {
          return item.is_string() && item.get_ref<const std::string&>().size() <= kMaxTagItemBytes;
        });
    if (!shaped) return fail("태그는 짧은 글자 목록이어야 합니다.");
  }
  const auto& content = event["content"].get_ref<const std::string&>();
  constexpr std::string_view kNotObject = "프로필·방·가게 내용은 JSON 객체여야 합니다.";
  // What each kind needs beyond the common shape. A profile or room must hold a JSON object, and a
  // deletion, room message or gift wrap must name its target in a tag. Kind 1 has no further rule
  // and takes the default branch.
  switch (*kind) {
    case 0:
    case 40:
      if (!is_json_object_text(content)) return fail(std::string(kNotObject));
      break;
    case 5:
      if (!names(tags, "e") && !names(tags, "a")) return fail("삭제할 이벤트를 지정해 주세요.");
      break;
    case 41:
      if (!names(tags, "e") || !is_json_object_text(content)) {
        return fail("방 정보 수정에는 방 번호와 JSON 내용이 있어야 합니다.");
      }
      break;
    case 42:
      if (!names(tags, "e")) return fail("대화방 이벤트를 지정해 주세요.");
      break;
    case 1059:
      if (!names(tags, "p") || content.empty()) return fail("쪽지의 받는 사람과 봉함 내용을 확인해 주세요.");
      break;
    case 30078:
      if (!is_json_object_text(content)) return fail(std::string(kNotObject));
      if (!names(tags, "d")) return fail("가게·상품 식별자가 없습니다.");
      break;
    case 30402:
    case kMapCardKind:
    case kMapPresenceKind:
      if (!names(tags, "d")) return fail("가게·상품 식별자가 없습니다.");
      break;
    default:
      break;
  }
  // Verification comes last, after the cheaper checks have turned away what is malformed.
  if (!relay::verify(event)) return fail("이벤트 ID 또는 서명이 맞지 않습니다. 지갑에서 다시 서명해 주세요.");
  return {};
}

}  // namespace

// The clock is a parameter, so the age rules can be tried at a fixed time. The empty key keeps the
// map kinds shut.
Result<void> validate_publish_event_at(const Json& event, std::uint64_t now) {
  return check_event(event, now, {});
}

Result<void> validate_publish_event(const Json& event) {
  return validate_publish_event_at(event, unix_now());
}

// The key is compared letter for letter with the event's lower-case pubkey, so an upper-case
// `map_pubkey` admits no map kind. Other kinds pass by the ordinary rules whoever signed them.
Result<void> validate_map_event_at(const Json& event, std::string_view map_pubkey, std::uint64_t now) {
  return check_event(event, now, map_pubkey);
}

// Lists the relays to talk to, with the program's own relay on the loopback address always first.
// publish_checked counts on it being there when it reports how many others refused.
std::vector<std::string> targets() {
  std::vector<std::string> out{"ws://127.0.0.1:" + std::to_string(phone_port::configured()) + "/api/relay"};
  auto add_list = [&out](std::string_view list) {
    std::size_t added = 0;
    // Blank items are skipped and not counted: "a, ,b" adds two. Repeated addresses are kept.
    while (!list.empty()) {
      const auto comma = list.find(',');
      const auto item = text::trim(list.substr(0, comma));
      if (!item.empty()) {
        out.emplace_back(item);
        ++added;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return added;
  };
  const std::string configured = https::setting("SABLEWICK_NOSTR_RELAYS", "");
  // A setting such as " , " is not empty but adds nothing, so the count is needed to fall back to
  // the defaults in that case too.
  if (configured.empty() || add_list(configured) == 0) add_list(kDefaultRelays);
  return out;
}

// A sliding window over the accepted events. A refusal is not recorded, so repeated attempts do
// not prolong the wait. It takes no lock of its own.
Result<void> PublishBudget::take(std::uint64_t now, const std::string& pubkey) {
  // An entry made at 100 still counts at 159 and is dropped at 160. If the clock has gone back and
  // the entry lies ahead of `now`, its age is taken as 0 instead of wrapping around, so it stays.
  std::erase_if(entries_,
                [now](const auto& e) { return (e.first > now ? 0 : now - e.first) >= kBudgetWindow; });
  if (entries_.size() >= kBudgetTotal) return fail(std::string(kBudgetRefusal));
  const auto mine =
      std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second == pubkey; });
  if (static_cast<std::size_t>(mine) >= kBudgetPerAuthor) return fail(std::string(kBudgetRefusal));
  entries_.emplace_back(now, pubkey);
  return {};
}

// Runs the send on a fresh strand, which becomes the executor of the connection's steps and its
// watchdog, and resumes the caller with the outcome.
rt::Task<Outcome> send_one(std::string url, std::shared_ptr<const std::string> text) {
  auto strand = asio::make_strand(rt::io());
  co_return co_await asio::co_spawn(strand, send_on_strand(std::move(url), std::move(text)),
                                    asio::use_awaitable);
}

rt::Task<Result<std::vector<Json>>> read_one(std::string url, std::shared_ptr<const std::string> request,
                                             std::string sub_id) {
  auto strand = asio::make_strand(rt::io());
  auto page = co_await asio::co_spawn(
      strand, read_on_strand(std::move(url), std::move(request), std::move(sub_id), kPlainRead, nullptr),
      asio::use_awaitable);
  // Only the events are passed on, so the caller cannot tell a read that was cut short from one
  // the relay finished; read_one_eose returns the whole page for that.
  if (!page) co_return std::unexpected(page.error());
  co_return std::move(page->events);
}

rt::Task<Result<Page>> read_one_eose(std::string url, std::shared_ptr<const std::string> request,
                                     std::string sub_id, std::shared_ptr<ReadStop> stop) {
  auto strand = asio::make_strand(rt::io());
  co_return co_await asio::co_spawn(
      strand,
      read_on_strand(std::move(url), std::move(request), std::move(sub_id), kPageRead, std::move(stop)),
      asio::use_awaitable);
}

void ReadStop::stop() {
  // The callback is moved out under the lock and called after it is released, so it may use this
  // object again without deadlock.
  std::function<void()> drop;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    drop = std::move(drop_);
  }
  if (drop) drop();
}

bool ReadStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// There is room for one callback, and a new one replaces the last, so one ReadStop serves one read
// at a time. A callback that arrives after the stop runs at once, which closes the gap between the
// stopped() check in read_on_strand and the registration in read_over.
void ReadStop::on_stop(std::function<void()> drop) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    if (drop) drop();
    return;
  }
  drop_ = std::move(drop);
}

namespace {

// Publishing an event that passed its gate.
rt::Task<Result<Json>> publish_checked(Json event) {
  // One immutable copy of the message is shared by all the sends, which run on different strands.
  std::shared_ptr<const std::string> text;
  try {
    Json message = Json::array();
    message.push_back("EVENT");
    message.push_back(std::move(event));
    text = std::make_shared<const std::string>(message.dump());
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string("보낼 것을 만들지 못했습니다: ") + e.what());
  }
  // Kept for the whole call because the outcomes come back by position: outcomes[i] belongs to
  // urls[i].
  const auto urls = targets();
  std::vector<rt::Task<Outcome>> sends;
  for (const auto& url : urls)
    sends.push_back(send_one(url, text));
  const auto outcomes = co_await rt::when_all(std::move(sends));
  Json ok = Json::array();
  Json failed = Json::array();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (outcomes[i]) {
      ok.push_back(urls[i]);
    } else {
      Json entry = Json::object();
      entry["relay"] = urls[i];
      entry["why"] = outcomes[i].error();
      failed.push_back(std::move(entry));
    }
  }
  // One relay that accepts is enough for success. The count in the message leaves out the
  // program's own relay, so four failed targets read as 3, and the reason is that of the last
  // target in the list.
  if (ok.empty()) {
    const std::string reason = failed.empty() ? "알 수 없음" : failed.back()["why"].get<std::string>();
    co_return std::unexpected(
        std::to_string(urls.size() - 1) +
        "곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: " + reason);
  }
  Json answer = Json::object();
  answer["ok"] = std::move(ok);
  answer["failed"] = std::move(failed);
  co_return answer;
}

}  // namespace

// The gate runs before any connection is opened, so a refused event reaches no relay.
rt::Task<Result<Json>> nostr_publish(Json event) {
  if (auto ok = validate_publish_event(event); !ok) co_return std::unexpected(ok.error());
  co_return co_await publish_checked(std::move(event));
}

rt::Task<Result<Json>> nostr_publish_map(Json event, std::string map_pubkey) {
  if (auto ok = validate_map_event_at(event, map_pubkey, unix_now()); !ok)
    co_return std::unexpected(ok.error());
  co_return co_await publish_checked(std::move(event));
}

// Asks for events by up to 10 authors, mentioning up to 3 keys, or both; given both, an event must
// satisfy both. Malformed keys are dropped first, and without one valid key the call fails, so it
// never asks a relay for everybody's events.
rt::Task<Result<Json>> nostr_query(std::vector<std::int64_t> kinds, std::vector<std::string> authors,
                                   std::vector<std::string> p_keys) {
  const auto who = first_keys(authors, 10);
  const auto mentioned = first_keys(p_keys, 3);
  if (who.empty() && mentioned.empty()) co_return std::unexpected(std::string("누구 글인지 알려 주세요."));
  if (kinds.empty()) kinds.push_back(30402);
  Json filter = Json::object();
  filter["kinds"] = int_list(kinds);
  // Bounds each relay's answer, not the merged list: three relays with different events can give
  // up to 600.
  filter["limit"] = kReadMax;
  if (!who.empty()) filter["authors"] = text_list(who);
  if (!mentioned.empty()) filter["#p"] = text_list(mentioned);
  auto request = request_text("q1", filter);
  if (!request) co_return std::unexpected(request.error());
  const auto results = co_await read_all(std::make_shared<const std::string>(std::move(*request)), "q1");

  std::vector<Json> taken;
  std::unordered_set<std::string> seen;
  // A relay that failed is passed over, so when none can be reached the answer is an empty list,
  // not an error.
  for (const auto& result : results) {
    if (!result) continue;
    for (const Json& value : *result) {
      const std::string* id = text_member(value, "id");
      if (id && seen.insert(*id).second) taken.push_back(value);
    }
  }
  // Newest first; the stable sort leaves events of the same second in target order, and an event
  // without a readable time sorts as 0.
  std::stable_sort(taken.begin(), taken.end(), [](const Json& a, const Json& b) {
    return created_at_of(a).value_or(0) > created_at_of(b).value_or(0);
  });
  Json answer = Json::object();
  answer["events"] = Json::array();
  for (auto& e : taken)
    answer["events"].push_back(std::move(e));
  co_return answer;
}

// Returns the newest event of each author across all of `kinds` together, not one per kind. With
// no valid author or no kind there is nothing to ask, which is an empty success.
rt::Task<Result<std::vector<Json>>> nostr_query_authors(std::vector<std::int64_t> kinds,
                                                        std::vector<std::string> authors,
                                                        std::int64_t limit) {
  const auto who = first_keys(authors, 50);
  if (who.empty() || kinds.empty()) co_return std::vector<Json>{};
  Json filter = Json::object();
  filter["kinds"] = int_list(kinds);
  filter["authors"] = text_list(who);
  // 0 becomes 1 and 500 becomes 200. The limit covers the whole filter, so one busy author can use
  // up a relay's share.
  filter["limit"] = std::clamp<std::int64_t>(limit, 1, 200);
  auto request = request_text("a1", filter);
  if (!request) co_return std::unexpected(request.error());
  const auto results = co_await read_all(std::make_shared<const std::string>(std::move(*request)), "a1");

  // One held event per author, in the order authors were first met.
  std::vector<Json> held;
  std::unordered_map<std::string, std::size_t> slot;
  for (const auto& result : results) {
    if (!result) continue;
    for (const Json& value : *result) {
      const std::string* author = text_member(value, "pubkey");
      const auto time = created_at_of(value);
      if (!author || !time) continue;
      // held.size() is the position the event will take if the author is new, so the map always
      // points at that author's place in `held`.
      auto [it, fresh] = slot.try_emplace(*author, held.size());
      // Only a strictly newer event replaces the held one, so on equal times the earlier relay's
      // copy stays. Dereferencing the held time is sound because events without one were skipped
      // above.
      if (fresh) {
        held.push_back(value);
      } else if (*time > *created_at_of(held[it->second])) {
        held[it->second] = value;
      }
    }
  }
  co_return held;
}

void register_commands(lib::Table& table) {
  table.task("nostr_publish", {"event"}, [](Json event) { return nostr_publish(std::move(event)); });
}

// Offers the same parsing rules outside this unit, so an address accepted there is one that
// sending and reading accept as well.
std::optional<RelayUrl> parse_relay_url(std::string_view url) {
  auto u = parse_url(url);
  if (!u) return std::nullopt;
  return RelayUrl{u->tls, std::move(u->host), std::move(u->port), std::move(u->host_header), std::move(u->target)};
}

// Hands out the same cached context that the connections here use, so callers must not alter its
// settings.
Result<std::shared_ptr<asio::ssl::context>> relay_tls_context() {
  return tls_context();
}

// Like expect_host, to be called before the handshake; on false the connection must be given up,
// since the name would go unchecked.
bool expect_relay_host(SSL* ssl, const std::string& host) {
  return expect_host(ssl, host);
}

}  // namespace nostrpub
