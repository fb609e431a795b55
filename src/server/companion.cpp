/*
 * Guards the browser-facing wallet routes and holds the transaction code behind them.
 * browser_boundary decides whether a page's origin may call at all and answers preflights,
 * decorate adds the shared headers, and within_slot runs a route under a concurrency limit and a
 * deadline. The rest reads raw transactions and asset scripts, builds addresses and sends through
 * a ChainRpc, a callable that hides which node answers. A broadcast runs in a fixed order: parse,
 * compute the id, check that the node is synced, send, compare the id that comes back.
 */
#include "server/companion.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <arpa/inet.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "server/companion_phone.h"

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
constexpr std::uint64_t kCompactMin = 253;
constexpr std::uint64_t kCompactMax = 10'000;
// Amounts stay below 2^53, the range in which a double holds every whole number exactly.
constexpr std::uint64_t kValueLimit = std::uint64_t{1} << 53;

// Requests now inside within_slot, which raises it; SlotHold lowers it again.
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::int64_t> g_deadline_ms{kDeadline.count()};

Json error_body(std::string_view text) {
  Json body = Json::object();
  body["error"] = text;
  return body;
}

server::Response json_answer(unsigned status, const Json& body) {
  return server::json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Accepts printable ASCII and tab only. An empty value passes, so callers test for presence
// themselves.
bool visible_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_lower_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

// A host name "ends in a number" when its last label (a trailing dot aside)
// is decimal or "0x" hex: the URL parser then reads the whole host as IPv4.
bool ends_in_number(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  const auto dot = name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.empty()) return false;
  if (std::ranges::all_of(last, is_digit)) return true;
  // A bare "0x" counts as a number too, because all_of is true for an empty rest.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::ranges::all_of(last.substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return false;
}

// Four decimal parts of 0..255 without leading zeros: the one IPv4 form a
// parsed URL writes back unchanged.
bool dotted_quad(std::string_view name) {
  int parts = 0;
  while (true) {
    const auto dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, is_digit)) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    // At most three digits get this far, so stoi cannot overflow.
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    name = name.substr(dot + 1);
  }
  return parts == 4;
}

// The IPv6 text a parsed URL writes: lower-case hex pieces without leading
// zeros, the first longest run of two or more zero pieces as "::", no dotted tail.
std::optional<std::string> canonical_ipv6(std::string_view inside) {
  in6_addr address{};
  // inet_pton accepts many spellings of one address. Writing the parsed bytes out again yields a
  // single form, which the caller compares with the original text.
  if (::inet_pton(AF_INET6, std::string(inside).c_str(), &address) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i)
    pieces[i] = (unsigned{address.s6_addr[2 * i]} << 8) | address.s6_addr[2 * i + 1];
  // Finds the longest run of zero pieces. The strict comparison keeps the first of two equal runs,
  // and 8 means that there is none.
  std::size_t best = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  // A single zero piece is written as "0", not as "::".
  if (best_len < 2) best = 8;
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    // The piece before the run has already written one colon, so one more completes the "::"; at
    // the start both are needed. For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5,
    // giving "2001:db8:", then ":", then "1".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// Code points the URL parser refuses in a host name, besides controls and
// anything outside visible ASCII (which the header check already refused).
bool forbidden_in_name(char c) {
  return std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// A host (and port) exactly as the URL parser serialises the origin of
// "<scheme>://<host>": a canonical IPv6 address in brackets, a canonical
// IPv4 address, or a lower-case name; then a port without leading zeros
// that is not the scheme's default.
bool serialised_host(std::string_view host, std::string_view scheme) {
  std::string_view port;
  bool has_port = false;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto canonical = canonical_ipv6(host.substr(1, close - 1));
    // Only text that is already canonical passes: "[0:0:0:0:0:0:0:1]" is refused, "[::1]" is
    // accepted.
    if (!canonical || *canonical != host.substr(1, close - 1)) return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return false;
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    std::string_view name = host;
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      has_port = true;
    }
    if (name.empty()) return false;
    if (std::ranges::any_of(name, [](char c) { return (c >= 'A' && c <= 'Z') || forbidden_in_name(c); }))
      return false;
    if (ends_in_number(name)) {
      if (!dotted_quad(name)) return false;
    } else {
      // International names are written in their "xn--" form, which only
      // round-trips when it is valid; the shop's own addresses never are.
      for (std::string_view rest = name; !rest.empty();) {
        // Each label is tested, since the "xn--" prefix can stand in any of them.
        const auto dot = rest.find('.');
        if (rest.substr(0, dot).starts_with("xn--")) return false;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
      }
    }
  }
  if (has_port) {
    // "host:" with nothing after it serialises without the colon.
    if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, is_digit)) return false;
    if (port.size() > 1 && port.front() == '0') return false;
    // The length test above caps this at 99999, so stoi cannot overflow before the range check.
    const int number = std::stoi(std::string(port));
    if (number > 65535) return false;
    if ((scheme == "http" && number == 80) || (scheme == "https" && number == 443)) return false;
  }
  return true;
}

bool is_block_hash(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 64 && std::ranges::all_of(text, is_lower_hex);
}

// The JSON library keeps signed and unsigned integers as separate kinds, so a signed value needs
// its own sign test. Fractions are refused, even 5.0.
bool non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// One request's race between its inner task and the deadline.
struct Race {
  explicit Race(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::mutex mutex;
  std::optional<server::Response> answer;
  rt::detail::Wakeup wakeup;

  void settle(server::Response given) {
    {
      std::lock_guard lock(mutex);
      // The first answer wins and later ones are dropped, so the wakeup fires once per race.
      if (answer) return;
      answer = std::move(given);
    }
    // Woken after the lock is released, so the waiter does not run into a mutex that is still
    // held.
    wakeup.wake();
  }
};

// Gives the slot back on every way out of within_slot, an exception included. It must be created
// only after the count was raised.
struct SlotHold {
  ~SlotHold() { g_in_use.fetch_sub(1); }
};

// The inner callable is a parameter and so lives in this coroutine's frame, which keeps a lambda's
// captures alive for as long as the task it returned is running.
rt::Task<void> run_inner(std::shared_ptr<Race> race, Inner inner, std::chrono::steady_clock::time_point until) {
  server::Response answer;
  try {
    answer = co_await inner(until);
  } catch (...) {
    // An exception may come after something was already sent, so the answer says the outcome is
    // unknown instead of claiming a failure.
    answer = response(fail(std::string(kUnknownOutcome)));
  }
  // A node call cut at the deadline ends the route with its own failure at
  // about the moment the timer fires; whichever comes first, a route that
  // ran to the deadline took too long.
  if (std::chrono::steady_clock::now() >= until) answer = response(fail(std::string(kTooLong)));
  race->settle(std::move(answer));
  // A timer object must not be used from two threads at once, so the cancel is posted to the
  // strand on which run_timer waits.
  asio::post(race->strand, [race] { race->timer.cancel(); });
}

rt::Task<void> run_timer(std::shared_ptr<Race> race) {
  boost::system::error_code ec;
  co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // An error code means that the wait was cancelled because the inner task finished; only a real
  // expiry settles the race.
  if (!ec) race->settle(response(fail(std::string(kTooLong))));
}

// Walks the whole transaction but keeps only the outputs: 4 bytes, the inputs, the outputs, 4
// closing bytes. Each input is 36 bytes, a sized script and 4 more bytes. The bytes have to end
// exactly there, so neither a cut nor an extended transaction passes.
Result<std::vector<Output>> parse(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  const std::string truncated(kTruncated);
  if (!r.skip(4) || r.pos() == r.end()) return fail(truncated);
  const auto inputs = r.var();
  if (!inputs) return fail(inputs.error());
  if (*inputs == 0) return fail(std::string(kNoInputs));
  for (std::uint64_t i = 0; i < *inputs; ++i) {
    if (!r.skip(36)) return fail(truncated);
    const auto length = r.var();
    if (!length) return fail(length.error());
    if (!r.skip(*length) || !r.skip(4)) return fail(truncated);
  }
  const auto count = r.var();
  if (!count) return fail(count.error());
  if (*count == 0) return fail(std::string(kNoOutputs));
  std::vector<Output> out;
  // Reader::var() returns at most kCompactMax, so a forged count cannot ask for a huge allocation.
  out.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto value = r.le(8);
    if (!value) return fail(truncated);
    if (*value >= kValueLimit) return fail(std::string(kAmountRange));
    const auto length = r.var();
    if (!length) return fail(length.error());
    // Remembered before the skip, so the script can be copied from between the two positions once
    // its length is known to fit.
    const std::size_t from = r.pos();
    if (!r.skip(*length)) return fail(truncated);
    out.push_back(Output{*value, {bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(r.pos())}});
  }
  if (!r.skip(4)) return fail(truncated);
  if (r.pos() != r.end()) return fail(std::string(kTrailing));
  return out;
}

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kNameMarks = "._/#!~$-@$%&*()[]{}?:";

bool name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) ||
         kNameMarks.find(c) != std::string_view::npos;
}

// A coroutine of its arguments only: the lambda that hands them over may be
// gone before the call ends.
rt::Task<std::expected<Json, vezav::RpcFailure>> local_until(std::string method, Json params,
                                                             std::chrono::steady_clock::time_point until) {
  co_return co_await vezav::call_rpc_detailed_until(std::move(method), std::move(params), until);
}

}  // namespace

server::Response bad() {
  return json_answer(400, error_body(kBadInput));
}

// Every failure becomes a 503 with its text; bad input has its own answer in bad().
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

// Returns the answer that ends the request, or nullopt when the route may go on. A request without
// an origin passes unless it is a preflight or carries an authorization header.
std::optional<server::Response> browser_boundary(const server::Request& head) {
  const auto forbidden = [] { return json_answer(403, error_body(kWrongOrigin)); };
  const auto origin = server::first_header(head.headers, "origin");
  if (origin && !visible_text(*origin)) return forbidden();
  std::string_view host = server::first_header(head.headers, "host").value_or("");
  // An unreadable host counts as empty, which leaves only the two built-in origins able to match.
  if (!visible_text(host)) host = {};
  if (server::header_count(head.headers, "authorization") > 0) return forbidden();
  if (origin && !origin_allowed(*origin, host)) return forbidden();
  if (head.method != "OPTIONS") return std::nullopt;

  // A preflight only comes from a page, which always names its origin.
  if (!origin) return bad();
  const auto method = server::first_header(head.headers, "access-control-request-method");
  if (!method || !visible_text(*method) || (*method != "GET" && *method != "POST")) return bad();
  std::string_view asked = server::first_header(head.headers, "access-control-request-headers").value_or("");
  // Walks the comma-separated list without regard to case. Empty items are ignored, and any name
  // but content-type refuses the whole preflight.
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
  decorate(head, answer);
  return answer;
}

// Echoes the request's origin without judging it; that check belongs to browser_boundary.
void decorate(const server::Request& head, server::Response& answer) {
  const auto replace = [&](std::string_view name, std::string value) {
    // Old values are removed first so that each header appears once. The names passed in have to
    // be lower-case, as only the existing header's name is lowered.
    std::erase_if(answer.headers, [&](const server::Header& h) { return text::ascii_lower(h.name) == name; });
    answer.headers.push_back({std::string(name), std::move(value)});
  };
  if (const auto origin = server::first_header(head.headers, "origin"))
    replace("access-control-allow-origin", std::string(*origin));
  // The answer depends on the origin it echoes, so a cache must not reuse it for another one.
  replace("vary", "Origin");
  replace("cache-control", "no-store");
  replace("x-content-type-options", "nosniff");
}

// Runs one route in a slot and returns whichever comes first, its answer or the deadline's. With
// all kSlots taken it answers 429 at once and does not queue.
rt::Task<server::Response> within_slot(Inner inner) {
  // A failed exchange reloads `used`, so the limit is tested again against the fresh count and two
  // requests cannot both take the last slot.
  std::size_t used = g_in_use.load();
  do {
    if (used >= kSlots) co_return json_answer(429, error_body(kBusy));
  } while (!g_in_use.compare_exchange_weak(used, used + 1));
  const SlotHold slot;

  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_deadline_ms.load());
  auto race = std::make_shared<Race>(co_await asio::this_coro::executor);
  // The expiry has to be set before run_timer starts to wait on it.
  race->timer.expires_at(until);
  asio::co_spawn(race->strand, run_timer(race), asio::detached);
  rt::spawn(run_inner(race, std::move(inner), until));
  co_await race->wakeup.wait();
  // The wakeup comes after an answer was stored, so the optional is filled. It stays engaged after
  // the move, which makes a late settle() return early.
  std::lock_guard lock(race->mutex);
  co_return std::move(*race->answer);
}

// Applies to requests that start afterwards; nullopt restores kDeadline.
void set_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline) {
  g_deadline_ms.store(deadline.value_or(kDeadline).count());
}

std::size_t slots_in_use() {
  return g_in_use.load();
}

ChainRpc Local() {
  // This lambda may be a coroutine itself because it captures nothing; its arguments are kept in
  // the coroutine frame.
  return [](std::string method, Json params) -> rt::Task<std::expected<Json, vezav::RpcFailure>> {
    co_return co_await vezav::call_rpc_detailed(std::move(method), std::move(params));
  };
}

ChainRpc Local(std::chrono::steady_clock::time_point until) {
  // Not a coroutine: captures belong to the lambda object and not to the frame, so `until` is
  // passed on as an argument.
  return [until](std::string method, Json params) { return local_until(std::move(method), std::move(params), until); };
}

// Folds every node failure into the one kNodeDown text. Callers that need the details call the
// node directly, as broadcast() does.
rt::Task<Result<Json>> rpc(ChainRpc node, std::string method, Json params) {
  auto answer = co_await node(std::move(method), std::move(params));
  if (!answer) co_return fail(std::string(kNodeDown));
  co_return std::move(*answer);
}

// Returns the best block's hash when the node is on the main chain and past its initial download.
// A missing or mistyped field counts as not ready, so an odd answer never passes for a synced
// node. An unreachable node keeps its own error text.
rt::Task<Result<std::string>> synced(ChainRpc node) {
  const auto info = co_await rpc(node, "getblockchaininfo", Json::array());
  if (!info) co_return fail(info.error());
  const std::string wait(kWaitSync);
  if (!info->is_object()) co_return fail(wait);
  const auto chain = info->find("chain");
  if (chain == info->end() || *chain != "main") co_return fail(wait);
  const auto ibd = info->find("initialblockdownload");
  if (ibd == info->end() || !ibd->is_boolean() || ibd->get<bool>()) co_return fail(wait);
  const auto blocks = info->find("blocks");
  if (blocks == info->end() || !non_negative_integer(*blocks)) co_return fail(wait);
  const auto best = info->find("bestblockhash");
  if (best == info->end() || !is_block_hash(*best)) co_return fail(wait);
  co_return best->get<std::string>();
}

// Reads a compact size: one byte below 0xfd stands for itself, and 0xfd is followed by two
// little-endian bytes. The bytes fd 2c 01 give 0x012c, which is 300.
Result<std::uint64_t> Reader::var() {
  const auto first = le(1);
  if (!first) return fail(std::string(kTruncated));
  if (*first < 0xfd) return *first;
  if (*first > 0xfd) {
    // The wide forms are never needed here; their length still decides
    // whether the bytes ran out first.
    if (end() - pos_ < (*first == 0xfe ? 4u : 8u)) return fail(std::string(kTruncated));
    return fail(std::string(kUnsupportedSize));
  }
  const auto wide = le(2);
  if (!wide) return fail(std::string(kTruncated));
  // Values under 253 belong in the one-byte form, so the longer spelling of a small number is
  // refused, as is anything above 10,000.
  if (*wide < kCompactMin || *wide > kCompactMax) return fail(std::string(kUnsupportedSize));
  return *wide;
}

bool Reader::skip(std::size_t n) {
  // Compares with what is left instead of adding to pos_, so a huge n cannot wrap around. On
  // failure the position does not move.
  if (end() - pos_ < n) return false;
  pos_ += n;
  return true;
}

// Reads n bytes, lowest first, and moves on only when all of them are there. More than 8 would not
// fit the result.
std::optional<std::uint64_t> Reader::le(std::size_t n) {
  if (n > 8 || end() - pos_ < n) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
  pos_ += n;
  return v;
}

// The id is the double SHA-256 of the decoded bytes, written in reverse byte order as nodes show
// it. The size is checked before decoding, so oversized text is refused without the work.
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
  // Called for its checks of length and hex digits; the id itself is not used here.
  if (auto id = txid(hex_text); !id) return fail(id.error());
  const auto bytes = hex::decode(hex_text);
  if (!bytes) return fail(std::string(kInvalidBytes));
  return parse(*bytes);
}

// Reads the asset part of an output script. An empty optional means a plain payment to a key hash,
// while an error means a form that is not understood, so callers must not treat the two alike.
Result<std::optional<ScriptAsset>> script_asset(std::span<const std::uint8_t> s) {
  const auto unsupported = [] { return fail(std::string(kUnsupportedOutput)); };
  const std::size_t n = s.size();
  // The first 25 bytes have to be the standard key-hash payment; bytes 3 to 22 are the hash and
  // are not checked.
  if (n < 25 || s[0] != 0x76 || s[1] != 0xa9 || s[2] != 0x14 || s[23] != 0x88 || s[24] != 0xac)
    return unsupported();
  if (n == 25) return std::optional<ScriptAsset>();
  // The lower bound of 32 also makes the reads of s[26] and s[27] valid.
  if (n < 32 || s[25] != 0xc0 || s[n - 1] != 0x75) return unsupported();
  std::size_t length = 0;
  std::size_t start = 0;
  if (s[26] == 0x4c) {
    length = s[27];
    // Lengths up to 75 have to use the direct push, so each length has one accepted encoding.
    if (length < 76) return unsupported();
    start = 28;
  } else {
    length = s[26];
    if (length > 75) return unsupported();
    start = 27;
  }
  // The pushed data has to end right before the closing 0x75. For a 16-byte push, start is 27 and
  // n has to be 44.
  if (length < 6 || start + length != n - 1) return unsupported();
  const auto data = s.subspan(start, length);
  const std::string_view marker(reinterpret_cast<const char*>(data.data()), 4);
  if (marker != "rvnt" && marker != "rvnq" && marker != "rvnr" && marker != "rvno") return unsupported();
  const std::size_t name_length = data[4];
  // The 5 covers the marker and the length byte, so the name is known to lie inside the data
  // before it is read.
  if (name_length < 1 || name_length > 31 || name_length + 5 > data.size()) return unsupported();
  // The name rule is ASCII only, so it also settles that the name is UTF-8.
  const std::string name(reinterpret_cast<const char*>(data.data()) + 5, name_length);
  if (!asset_name(name)) return unsupported();
  const bool token = name.ends_with('!');
  if (marker == "rvno") {
    // This form carries no amount: the data ends with the name, which has to end in '!', and the
    // quantity is taken as 1.
    if (data.size() != name_length + 5 || !token) return unsupported();
    return std::optional<ScriptAsset>(ScriptAsset{name, 1.0});
  }
  // The amount is 8 bytes after the name, so "ABC" needs 16 bytes in all. Longer data is accepted
  // and its tail ignored.
  if (data.size() < name_length + 13) return unsupported();
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < 8; ++i)
    raw |= std::uint64_t{data[name_length + 5 + i]} << (8 * i);
  // A name ending in '!' may only move as exactly one whole unit.
  if (token && raw != 100'000'000) return unsupported();
  // Amounts count hundred-millionths, so 250,000,000 becomes 2.5.
  return std::optional<ScriptAsset>(ScriptAsset{name, static_cast<double>(raw) / 100'000'000.0});
}

// Builds the 25 bytes of an address, the version byte 0x3c, the hash and the first 4 bytes of a
// double SHA-256 over both, and writes them in base 58.
std::string base58_address(std::span<const std::uint8_t, 20> key_hash) {
  std::vector<std::uint8_t> payload;
  payload.reserve(25);
  payload.push_back(0x3c);
  payload.insert(payload.end(), key_hash.begin(), key_hash.end());
  const auto once = digest::sha256(std::span<const std::uint8_t>(payload));
  const auto twice = digest::sha256(std::span<const std::uint8_t>(once));
  payload.insert(payload.end(), twice.begin(), twice.begin() + 4);
  // Base 58 digits, least significant first, by long division of the bytes.
  std::vector<std::uint8_t> digits;
  for (const std::uint8_t byte : payload) {
    // Each byte multiplies the number so far by 256 and adds itself. The first byte, 60, leaves
    // the digits 2 and 1, as 60 = 1 * 58 + 2.
    unsigned carry = byte;
    for (auto& d : digits) {
      carry += unsigned{d} << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out;
  for (const std::uint8_t byte : payload) {
    if (byte != 0) break;
    out += '1';
  }
  // The digits were built from the lowest up, so they are written back to front.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    out += kBase58[*it];
  return out;
}

bool asset_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, name_byte);
}

// Sends a signed transaction and returns its id. The error holds either a text of this file or the
// node's own failure, so the caller can tell them apart.
rt::Task<std::expected<std::string, Unsent>> broadcast(ChainRpc node, std::string hex_text) {
  // Computed before hex_text is moved into the parameters, and before any node call, so malformed
  // hex never reaches the node.
  auto id = txid(hex_text);
  if (!id) co_return std::unexpected(Unsent(std::move(id.error())));
  if (auto ready = co_await synced(node); !ready) co_return std::unexpected(Unsent(std::string(kNotSynced)));
  Json params = Json::array();
  params.push_back(std::move(hex_text));
  auto sent = co_await node("sendrawtransaction", std::move(params));
  if (!sent) co_return std::unexpected(Unsent(std::move(sent.error())));
  // Success needs the node to return the id computed here. Any other reply leaves it open whether
  // the transaction went out, and the error says so.
  if (sent->is_string() && sent->get_ref<const std::string&>() == *id) co_return std::move(*id);
  co_return std::unexpected(Unsent(std::string(kUnknownOutcome)));
}

rt::Task<std::expected<std::string, Refusal>> broadcast_hex(ChainRpc node, std::string hex_text) {
  // The full parse comes first, so only a well-formed transaction leads to a node call. The text
  // of a bad_input refusal is empty, as the caller has its own answer.
  if (hex_text.size() > kHexMax || !outputs(hex_text)) co_return std::unexpected(Refusal{true, {}});
  auto sent = co_await broadcast(std::move(node), std::move(hex_text));
  if (sent) co_return std::move(*sent);
  // A node failure is put into words by phone::relay_error; the texts made in broadcast() go out
  // as they are.
  if (auto* failure = std::get_if<vezav::RpcFailure>(&sent.error()))
    co_return std::unexpected(Refusal{false, phone::relay_error(*failure)});
  co_return std::unexpected(Refusal{false, std::move(std::get<std::string>(sent.error()))});
}

}  // namespace companion
