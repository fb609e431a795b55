/*
 * Screens browser requests by origin, runs them under a slot limit and a deadline, and reads and
 * relays signed transactions. browser_boundary either answers a request itself or lets it go on;
 * within_slot then races the handler against a timer, and the first to settle the shared Race
 * supplies the answer. The slot count and the deadline are process-wide atomics. On the
 * transaction side, broadcast_hex reads the bytes strictly, computes the id, asks synced about the
 * node and only then sends, comparing the id the node returns with its own.
 */
#include "companion/companion.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "common/digest.h"
#include "common/hex.h"
#include "common/text.h"
#include "companion/phone.h"

#ifndef SABLEWICK_COMPANION_ORIGIN_A
#define SABLEWICK_COMPANION_ORIGIN_A "https://sablewick.shop"
#endif
#ifndef SABLEWICK_COMPANION_ORIGIN_B
#define SABLEWICK_COMPANION_ORIGIN_B "https://wallet.sablewick.shop"
#endif

namespace companion {
namespace {

namespace asio = boost::asio;

constexpr auto kDeadline = std::chrono::milliseconds(18'000);
constexpr std::size_t kHexDigitsMin = 20;
constexpr std::size_t kHexDigitsMax = 2'000'000;
// Values up to 252 fit the one-byte form, so the two-byte form is accepted only from 253 up to
// kCompactMax.
constexpr std::uint64_t kCompactMin = 253;
constexpr std::uint64_t kCompactMax = 10'000;
// Amounts must stay below 2^53, the range in which a double holds every integer exactly.
constexpr std::uint64_t kValueLimit = std::uint64_t{1} << 53;

// Raised only by the exchange in within_slot and lowered only by SlotHold, one for one.
std::atomic<std::size_t> g_in_use{0};
// Read once as a request starts its timer, so a change affects later requests and not those
// already running.
std::atomic<std::int64_t> g_deadline_ms{kDeadline.count()};

Json error_body(std::string_view text) {
  Json body = Json::object();
  body["error"] = text;
  return body;
}

server::Response json_answer(unsigned status, const Json& body) {
  // The replace handler turns invalid UTF-8 into the replacement character; the default handler
  // would throw while the answer is being written.
  return server::json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Accepts tab and printable ASCII; other control bytes and everything above 0x7e fail. An empty
// value passes.
bool visible_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

// A host as a browser serialises it: lower-case name or IPv4 address, or a
// bracketed IPv6 address, then an optional port without leading zeros that is
// not the scheme's default.
bool serialised_host(std::string_view host, std::string_view scheme) {
  std::string_view name = host;
  std::string_view port;
  // The bracketed form is split at the closing bracket, as the address itself contains colons:
  // "[::1]:8080" gives "::1" and port "8080". "[]" and "[::1]:" are refused.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const auto inside = host.substr(1, close - 1);
    if (!std::ranges::all_of(inside, [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        }))
      return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    name = {};
  } else {
    // Splits at the first colon. A second one ends up in the port and fails the digit test there.
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || name.starts_with('.') || name.find("..") != std::string_view::npos) return false;
    if (!std::ranges::all_of(name, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        }))
      return false;
  }
  if (!port.empty()) {
    if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (port.size() > 1 && port.front() == '0') return false;
    // At most five digits reach std::stoi, so it cannot overflow; 99999 still fits and is then
    // refused by the range test.
    if (port.size() > 5) return false;
    const int number = std::stoi(std::string(port));
    if (number > 65535) return false;
    // A browser leaves out the scheme's default port, so "a:80" fails for http but passes for
    // https.
    if ((scheme == "http" && number == 80) || (scheme == "https" && number == 443)) return false;
  }
  return true;
}

// Reads a transaction strictly from `bytes`.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  // Compares against the bytes left instead of adding n to at_, which could wrap for a huge n. at_
  // never passes the end, so the subtraction cannot go below zero. A failed take leaves the
  // position where it was.
  bool take(std::size_t n) {
    if (bytes_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  // Reads n bytes with the lowest first, so 2c 01 gives 300. n must not exceed 8, the width of the
  // result.
  std::optional<std::uint64_t> le(std::size_t n) {
    if (bytes_.size() - at_ < n) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += n;
    return v;
  }
  // A count or script length in one of the two short forms.
  Result<std::uint64_t> compact() {
    const auto first = le(1);
    if (!first) return fail(std::string(kTruncated));
    if (*first < 0xfd) return *first;
    if (*first > 0xfd) return fail(std::string(kUnsupportedSize));
    const auto wide = le(2);
    if (!wide) return fail(std::string(kTruncated));
    if (*wide < kCompactMin || *wide > kCompactMax) return fail(std::string(kUnsupportedSize));
    return *wide;
  }
  // Copies the bytes from `from` up to the current position, so `from` must be an earlier value of
  // at().
  std::vector<std::uint8_t> slice(std::size_t from) const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(from),
            bytes_.begin() + static_cast<std::ptrdiff_t>(at_)};
  }
  std::size_t at() const { return at_; }
  bool done() const { return at_ == bytes_.size(); }

 private:
  // Held by reference, so the byte vector must outlive the reader.
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// Walks the layout in order: 4 bytes, the inputs, the outputs, 4 bytes, and then nothing more.
// Each input is 36 bytes, a script with its length, and 4 bytes. Only amounts and output scripts
// are kept.
Result<std::vector<Output>> parse(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  const std::string truncated(kTruncated);
  if (!r.take(4)) return fail(truncated);
  const auto inputs = r.compact();
  if (!inputs) return fail(inputs.error());
  // The witness format puts a zero marker byte where the input count is read here, so such a
  // transaction is refused at this point.
  if (*inputs == 0) return fail(std::string(kNoInputs));
  for (std::uint64_t i = 0; i < *inputs; ++i) {
    if (!r.take(36)) return fail(truncated);
    const auto length = r.compact();
    if (!length) return fail(length.error());
    if (!r.take(*length) || !r.take(4)) return fail(truncated);
  }
  const auto count = r.compact();
  if (!count) return fail(count.error());
  if (*count == 0) return fail(std::string(kNoOutputs));
  std::vector<Output> out;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto value = r.le(8);
    if (!value) return fail(truncated);
    if (*value >= kValueLimit) return fail(std::string(kAmountRange));
    const auto length = r.compact();
    if (!length) return fail(length.error());
    // Noted after the length has been read, so the slice holds the script alone.
    const std::size_t from = r.at();
    if (!r.take(*length)) return fail(truncated);
    out.push_back(Output{*value, r.slice(from)});
  }
  if (!r.take(4)) return fail(truncated);
  // The end must be exact: one extra byte after the last field refuses the whole transaction.
  if (!r.done()) return fail(std::string(kTrailing));
  return out;
}

// Exactly 64 lower-case hex digits; upper case is refused.
bool is_block_hash(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One request's race between its inner task and the deadline.
struct Race {
  // The timer is built from the strand, so the strand has to stay declared before it.
  explicit Race(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::mutex mutex;
  std::optional<server::Response> answer;
  rt::detail::Wakeup wakeup;

  // The first caller stores its answer and wakes the waiter; a later one returns without doing
  // either. The wake comes after the lock is released, so the woken coroutine does not find the
  // mutex still held here.
  void settle(server::Response given) {
    {
      std::lock_guard lock(mutex);
      if (answer) return;
      answer = std::move(given);
    }
    wakeup.wake();
  }
};

// Gives back a slot but does not take one, so it may be created only after the counter has been
// raised.
struct SlotHold {
  ~SlotHold() { g_in_use.fetch_sub(1); }
};

rt::Task<void> run_inner(std::shared_ptr<Race> race, Inner inner) {
  server::Response answer;
  try {
    answer = co_await inner();
  } catch (...) {
    // An exception says nothing about how far the request got, so the answer is the
    // unknown-outcome sentence and not a plain failure.
    answer = response(fail(std::string(kUnknownOutcome)));
  }
  race->settle(std::move(answer));
  // An asio timer must not be used from two threads at once, so the cancel is posted to the strand
  // its wait runs on. The captured pointer keeps the race alive until then.
  asio::post(race->strand, [race] { race->timer.cancel(); });
}

rt::Task<void> run_timer(std::shared_ptr<Race> race) {
  boost::system::error_code ec;
  co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // A cancelled wait sets ec and settles nothing; only a timer that really ran out reports the
  // timeout.
  if (!ec) race->settle(response(fail(std::string(kTooLong))));
}

}  // namespace

server::Response bad() {
  return json_answer(400, error_body(kBadInput));
}

server::Response response(const Result<Json>& value) {
  if (value) return json_answer(200, *value);
  return json_answer(503, error_body(value.error()));
}

bool origin_allowed(std::string_view origin, std::string_view host) {
  if (origin == SABLEWICK_COMPANION_ORIGIN_A || origin == SABLEWICK_COMPANION_ORIGIN_B) return true;
  for (const std::string_view scheme : {std::string_view("http"), std::string_view("https")}) {
    const std::string expected = std::string(scheme) + "://" + std::string(host);
    if (origin == expected) return serialised_host(host, scheme);
  }
  return false;
}

std::optional<server::Response> browser_boundary(const server::Request& head) {
  const auto forbidden = [] { return json_answer(403, error_body(kWrongOrigin)); };
  // An Authorization header is refused before the origin is looked at, even with an empty value or
  // from an allowed origin.
  if (server::header_count(head.headers, "authorization") > 0) return forbidden();
  if (const auto origin = server::first_header(head.headers, "origin")) {
    if (!visible_text(*origin)) return forbidden();
    const std::string_view host = server::first_header(head.headers, "host").value_or("");
    if (!origin_allowed(*origin, host)) return forbidden();
  }
  // Past the origin check, anything but a preflight goes on to its handler.
  if (head.method != "OPTIONS") return std::nullopt;

  const std::string_view method =
      server::first_header(head.headers, "access-control-request-method").value_or("");
  if (method != "GET" && method != "POST") return bad();
  std::string_view asked = server::first_header(head.headers, "access-control-request-headers").value_or("");
  // Takes one comma-separated name per turn and skips empty ones. "Content-Type, x-a" passes the
  // first and is refused at the second.
  while (!asked.empty()) {
    const auto comma = asked.find(',');
    const std::string_view item = text::trim(asked.substr(0, comma));
    asked = comma == std::string_view::npos ? std::string_view() : asked.substr(comma + 1);
    if (!item.empty() && text::ascii_lower(item) != "content-type") return bad();
  }
  server::Response answer = server::empty_response(204);
  answer.headers.push_back({"access-control-allow-methods", "GET, POST, OPTIONS"});
  answer.headers.push_back({"access-control-allow-headers", "content-type"});
  answer.headers.push_back({"access-control-allow-private-network", "true"});
  return answer;
}

// Appends without looking for existing headers, so it should run once per answer. The origin is
// echoed back as sent, hence "vary" to keep answers for different origins apart in caches.
void decorate(const server::Request& head, server::Response& answer) {
  if (const auto origin = server::first_header(head.headers, "origin"))
    answer.headers.push_back({"access-control-allow-origin", std::string(*origin)});
  answer.headers.push_back({"vary", "Origin"});
  answer.headers.push_back({"cache-control", "no-store"});
  answer.headers.push_back({"x-content-type-options", "nosniff"});
}

rt::Task<server::Response> within_slot(Inner inner) {
  // A failed exchange reloads `used`, so the limit is tested again on each turn. If two requests
  // both see 7, one raises it to 8 and the other then reads 8 and gets 429.
  std::size_t used = g_in_use.load();
  do {
    if (used >= kSlots) co_return json_answer(429, error_body(kBusy));
  } while (!g_in_use.compare_exchange_weak(used, used + 1));
  // Declared right after the slot is won, so every way out from here gives it back, an exception
  // included.
  const SlotHold slot;

  auto race = std::make_shared<Race>(co_await asio::this_coro::executor);
  // Set before run_timer is spawned, because its wait uses the expiry in force when the wait
  // begins.
  race->timer.expires_after(std::chrono::milliseconds(g_deadline_ms.load()));
  asio::co_spawn(race->strand, run_timer(race), asio::detached);
  // The inner task shares ownership of the race, so it can still settle after this coroutine has
  // answered and gone.
  rt::spawn(run_inner(race, std::move(inner)));
  co_await race->wakeup.wait();
  std::lock_guard lock(race->mutex);
  // The answer is always present here, since settle stores it before it wakes.
  co_return std::move(*race->answer);
}

void set_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline) {
  g_deadline_ms.store(deadline.value_or(kDeadline).count());
}

std::size_t slots_in_use() {
  return g_in_use.load();
}

ChainRpc Local() {
  // The lambda captures nothing and takes its arguments by value, so the running call does not
  // depend on the ChainRpc object it came from.
  return [](std::string method, Json params) -> rt::Task<std::expected<Json, vezav::RpcFailure>> {
    co_return co_await vezav::call_rpc_detailed(std::move(method), std::move(params));
  };
}

// The length is tested before decoding. The id is SHA-256 applied twice with the bytes reversed,
// the order in which ids are usually written. The bytes are not parsed, so an id alone does not
// show that they form a transaction.
Result<std::string> txid(std::string_view hex_text) {
  if (hex_text.size() % 2 != 0 || hex_text.size() < kHexDigitsMin || hex_text.size() > kHexDigitsMax)
    return fail(std::string(kInvalidBytes));
  const auto bytes = hex::decode(hex_text);
  if (!bytes) return fail(std::string(kInvalidBytes));
  auto once = digest::sha256(std::span<const std::uint8_t>(*bytes));
  auto twice = digest::sha256(std::span<const std::uint8_t>(once));
  std::ranges::reverse(twice);
  return hex::encode(std::span<const std::uint8_t>(twice));
}

Result<std::vector<Output>> outputs(std::string_view hex_text) {
  // Called for its length and hex checks; the id itself is dropped.
  if (auto id = txid(hex_text); !id) return fail(id.error());
  const auto bytes = hex::decode(hex_text);
  if (!bytes) return fail(std::string(kInvalidHex));
  return parse(*bytes);
}

// Every doubt ends in the same sentence: a failed call, a missing field or one of the wrong type
// counts as not synchronised.
rt::Task<Result<void>> synced(ChainRpc rpc) {
  const auto info = co_await rpc("getblockchaininfo", Json::array());
  const std::string not_synced(kNotSynced);
  if (!info || !info->is_object()) co_return fail(not_synced);
  const auto chain = info->find("chain");
  const auto ibd = info->find("initialblockdownload");
  const auto blocks = info->find("blocks");
  const auto best = info->find("bestblockhash");
  if (chain == info->end() || *chain != "main") co_return fail(not_synced);
  if (ibd == info->end() || !ibd->is_boolean() || ibd->get<bool>()) co_return fail(not_synced);
  // A JSON integer may be stored as signed or unsigned, so both are accepted as long as the height
  // is not negative.
  if (blocks == info->end() ||
      !(blocks->is_number_unsigned() || (blocks->is_number_integer() && *blocks >= 0)))
    co_return fail(not_synced);
  if (best == info->end() || !is_block_hash(*best)) co_return fail(not_synced);
  co_return Result<void>{};
}

rt::Task<Result<std::string>> broadcast(ChainRpc rpc, std::string hex_text, std::string expected) {
  // Passes a copy of rpc, which is needed again for the send.
  if (auto ready = co_await synced(rpc); !ready) co_return fail(ready.error());
  Json params = Json::array();
  params.push_back(std::move(hex_text));
  const auto sent = co_await rpc("sendrawtransaction", std::move(params));
  if (!sent) co_return fail(phone::relay_error(sent.error()));
  // Success needs the very id computed beforehand. Any other reply is reported as unknown, because
  // the node may already have taken the transaction.
  if (sent->is_string() && sent->get_ref<const std::string&>() == expected) co_return expected;
  co_return fail(std::string(kUnknownOutcome));
}

rt::Task<std::expected<std::string, Refusal>> broadcast_hex(ChainRpc rpc, std::string hex_text) {
  // The size test comes first, so text above kHexMax is not decoded at all. It is tighter than
  // txid's own limit of 2,000,000 digits.
  if (hex_text.size() > kHexMax || !outputs(hex_text)) co_return std::unexpected(Refusal{true, {}});
  // Computed before the next call, which moves hex_text away.
  auto id = txid(hex_text);
  if (!id) co_return std::unexpected(Refusal{false, id.error()});
  auto sent = co_await broadcast(std::move(rpc), std::move(hex_text), *id);
  if (!sent) co_return std::unexpected(Refusal{false, std::move(sent.error())});
  co_return std::move(*sent);
}

}  // namespace companion
