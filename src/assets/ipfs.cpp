#include "assets/ipfs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/proc.h"
#include "host/tunnel.h"
#include "node/services.h"
#include "shell/lib.h"

namespace ipfs {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Longer probes than this are as good as none; it also keeps the deadline
// arithmetic far from overflow for any number a page sends.
constexpr std::uint64_t kAliveMaxSeconds = 24 * 60 * 60;
// The desktop opener normally returns once it has handed the link on.
constexpr auto kOpenerLimit = std::chrono::seconds(120);

std::string status_words(unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string out = std::to_string(status);
  // Beast names a code it does not know "<unknown-status>"; that text is dropped, so 404 gives
  // "404 Not Found" and an unknown code just its digits.
  if (!reason.empty() && reason != "<unknown-status>") {
    out += ' ';
    out.append(reason.data(), reason.size());
  }
  return out;
}

// A JSON body, or the reader's words; the parse keeps the daemon's member order.
std::expected<Json, std::string> parse_body(const Reply& reply) {
  // A body that was never asked for is absent too, but with an empty body_error, so callers must
  // have requested it with Always.
  if (!reply.body) return std::unexpected(reply.body_error);
  return json_in::parse(*reply.body);
}

// An unsigned count as the daemon writes it: a JSON number, or (js-ipfs) the
// same number as decimal text. Anything else counts as 0.
std::uint64_t count_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  // A negative or fractional number is not unsigned; it passes both type tests and ends as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    std::uint64_t v = 0;
    // The digit test keeps signs, spaces and units out: "12 GB" and "-5" count as 0, not as 12 or
    // a wrapped value.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits alone can still overflow: "18446744073709551616" is one past the 64-bit maximum, sets
    // ec and gives 0.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
  }
  return 0;
}

std::string gateway_prefix() {
  return "http://127.0.0.1:" + https::setting("SABLEWICK_IPFS_GATEWAY_PORT", "8080") + "/ipfs/";
}

// Every web entry ends its host (or its account) with "/", so a longer host
// that only begins like one of them does not pass.
constexpr std::array<std::string_view, 15> kWebPrefixes = {
    "https://console.groq.com/",          // Groq
    "https://console.anthropic.com/",     // Anthropic
    "https://console.x.ai/",              // xAI
    "https://llama.developer.meta.com/",  // Meta AI
    "https://aistudio.google.com/",       // Google AI Studio
    "https://platform.openai.com/",       // OpenAI
    "https://openrouter.ai/",             // OpenRouter
    "https://ollama.com/",                // Ollama
    "https://lmstudio.ai/",               // LM Studio
    "https://github.com/trexminer/",      // T-Rex
    "https://github.com/Lolliedieb/",     // lolMiner
    "https://www.ravencoin.org/",         // Ravencoin
    "https://sablewick.kr/",              // our own pages

    // Download pages of the miners the mining page offers for a Mac.
    "https://github.com/RavenCommunity/kawpowminer/",  // kawpowminer
    "https://fabulouspanda.co.uk/macminer/",           // MacMiner
};

}  // namespace

// Callers join the result straight into a request target, so a "&" or "#" in a CID must not
// survive: "a&b" becomes "a%26b" and cannot start a second parameter.
std::string query_value(std::string_view text) {
  return tunnel::urlencode(text);
}

std::uint16_t gateway_port() {
  const std::string text = https::setting("SABLEWICK_IPFS_GATEWAY_PORT", "8080");
  unsigned long port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text has to be a number from 1 to 65535: "80x" stops before the end, an empty text
  // sets ec, and 0 and 70000 miss the range, so each of these gives 8080.
  if (ec == std::errc() && end == text.data() + text.size() && port > 0 && port < 65536)
    return static_cast<std::uint16_t>(port);
  return 8080;
}

// Fails only until the answer's header has arrived. From then on a Reply is returned, and a body
// that breaks off is reported inside it.
static rt::Task<std::expected<Reply, std::string>> exchange_on_strand(Request request) {
  using Failed = std::unexpected<std::string>;
  const bool api = request.to == Request::To::Api;
  const std::uint16_t port = api ? services::ipfs_api_port() : gateway_port();
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(request.limit);  // one limit for connecting, sending and the answer
  beast::error_code ec;
  // A literal address needs no resolver, so no name lookup can delay the call or lead it to
  // another host.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Failed(ec.message());

  http::request<http::string_body> req{api ? http::verb::post : http::verb::get,
                                       (api ? "/api/v0/" : "/") + request.target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!request.content_type.empty()) req.set(http::field::content_type, request.content_type);
  req.body() = std::move(request.body);
  // Has to come after the body is set, because it derives Content-Length from it.
  req.prepare_payload();
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  // Frees the sent bytes now, so a large upload is not held in memory while the daemon works on
  // its answer.
  req.body().clear();
  req.body().shrink_to_fit();
  // A daemon that refuses early may close before taking the whole body; its
  // answer may still be waiting to be read.
  const beast::error_code write_error = ec;

  // Reading the header may pull in the first bytes of the body as well. They stay in this buffer,
  // so the body read below must use the same buffer and parser.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // An answer longer than body_max ends in an error, never in a body cut short.
  parser.body_limit(request.body_max);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  // When both directions failed, the write error is reported, as it came first and the read error
  // is often only its consequence.
  if (ec) co_return Failed(write_error ? write_error.message() : ec.message());

  Reply reply;
  reply.status = parser.get().result_int();
  reply.status_text = status_words(reply.status);
  // With OnRefusal, a 200 leaves the body unread and a 500 has it read; OnSuccess does the
  // reverse. Never matches no case.
  const bool wanted = request.read_body == Request::Body::Always ||
                      (request.read_body == Request::Body::OnRefusal && !reply.ok()) ||
                      (request.read_body == Request::Body::OnSuccess && reply.ok());
  if (wanted) {
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // The status is already known and stays usable: pin_remove still succeeds on a 200 whose
      // body broke off, while callers that parse the body fail with these words.
      reply.body_error = ec.message();
    } else {
      reply.body = std::move(parser.get().body());
    }
  }
  // Trailers land among the fields once the body is read; a head field of the
  // same name counts too (a daemon that failed before it began to answer).
  for (const auto& field : parser.get()) {
    if (beast::iequals(field.name_string(), "X-Stream-Error") && !field.value().empty()) {
      // If the field occurs more than once, the last non-empty value stays.
      reply.stream_error = std::string(field.value());
    }
  }
  // The outcome is settled by now, so an error while closing must not replace it.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return reply;
}

rt::Task<std::expected<Reply, std::string>> exchange(Request request) {
  // The stream's timer and its socket operations share state and must not run at the same time,
  // hence one strand for each exchange.
  co_return co_await rt::on_own_strand(exchange_on_strand(std::move(request)));
}

// A refusal such as 500 is a success here; callers that care must test ok(). The path goes into
// the target unchanged, so its values must already be encoded.
rt::Task<Result<Reply>> post(std::string path) {
  Request request;
  request.target = std::move(path);
  auto asking = exchange(std::move(request));
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::string(kNotReachable) + reply.error());
  co_return std::move(*reply);
}

rt::Task<Result<bool>> pin_add(std::string cid) {
  Request request;
  request.target = "pin/add?arg=" + query_value(cid);
  request.limit = kPinLimit;
  request.read_body = Request::Body::OnRefusal;
  auto asking = exchange(std::move(request));
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::string(kPinFailed) + reply.error());
  if (reply->ok()) co_return true;
  co_return fail("IPFS refused to pin " + cid + ": " + reply->body.value_or(""));
}

rt::Task<Result<bool>> pin_remove(std::string cid) {
  auto asking = post("pin/rm?arg=" + query_value(cid));
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(reply.error());
  if (!reply->ok()) co_return fail("Could not unpin " + cid + ": " + reply->body.value_or(""));
  co_return true;
}

rt::Task<Result<std::vector<std::string>>> pin_list() {
  auto asking = post("pin/ls?type=recursive");
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(reply.error());
  const auto doc = parse_body(*reply);
  if (!doc) co_return fail(std::string(kBadPinList) + doc.error());
  std::vector<std::string> out;
  if (!doc->is_object()) co_return out;
  const auto keys = doc->find("Keys");
  if (keys == doc->end() || !keys->is_object()) co_return out;
  // The CIDs are the member names of "Keys"; the values are not used.
  for (const auto& [cid, type] : keys->items())
    out.push_back(cid);
  co_return out;
}

rt::Task<Result<Json>> ipfs_status() {
  auto asking = post("id");
  auto id = co_await std::move(asking);
  // Only a missing answer means "not running". An answer that is not JSON is a failure, since
  // something did reply.
  if (!id) co_return Json{{"running", false}};
  const auto doc = parse_body(*id);
  if (!doc) co_return fail(std::string(kUnexpected) + doc.error());

  // Null means the count is unknown, which differs from 0 peers. A failed second call or an
  // unexpected shape leaves it so without failing the whole status.
  Json peers = nullptr;
  auto peering = post("swarm/peers");
  auto swarm = co_await std::move(peering);
  if (swarm) {
    if (const auto list = parse_body(*swarm); list && list->is_object()) {
      const auto it = list->find("Peers");
      if (it != list->end() && it->is_array()) peers = it->size();
    }
  }
  const auto text_of = [&](std::string_view key) {
    if (!doc->is_object()) return std::string();
    const auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Json out = Json::object();
  out["running"] = true;
  out["peers"] = std::move(peers);
  out["id"] = text_of("ID");
  out["version"] = text_of("AgentVersion");
  co_return out;
}

rt::Task<Result<Json>> repo_size() {
  auto asking = post("repo/stat");
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(reply.error());
  const auto doc = parse_body(*reply);
  if (!doc) co_return fail(std::string(kBadRepoStats) + doc.error());
  Json out = Json::object();
  out["used_bytes"] = count_of(*doc, "RepoSize");
  out["max_bytes"] = count_of(*doc, "StorageMax");
  out["objects"] = count_of(*doc, "NumObjects");
  co_return out;
}

rt::Task<bool> check_alive(std::string cid, std::uint64_t seconds) {
  // Nothing can arrive within no time at all.
  if (seconds == 0) co_return false;
  Request request;
  request.target = "cat?arg=" + query_value(cid) + "&length=1";
  // Clamped while still unsigned, before the conversion to a signed duration: 1,000,000 becomes
  // 86,400 seconds.
  request.limit = std::chrono::seconds(std::min(seconds, kAliveMaxSeconds));
  request.read_body = Request::Body::Never;
  auto asking = exchange(std::move(request));
  const auto reply = co_await std::move(asking);
  co_return reply && reply->ok();
}

rt::Task<Result<Json>> ipfs_set_storage_max(double gb) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // It also keeps the cast below within range.
  if (!(gb >= 5.0 && gb <= 500.0)) co_return fail(std::string(kStorageRange));
  // Rounding cannot leave the range, as both bounds are whole: 5.4 gives "5GB", 5.5 gives "6GB"
  // and 499.6 gives "500GB".
  const std::string limit = std::to_string(static_cast<long long>(std::round(gb))) + "GB";
  Request request;
  request.target = "config?arg=Datastore.StorageMax&arg=" + limit;
  request.read_body = Request::Body::Never;
  auto asking = exchange(std::move(request));
  const auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::string(kStorageUnreachable) + reply.error());
  // The body was not requested, so the status text is the only reason there is to show.
  if (!reply->ok()) co_return fail("IPFS 파일창고가 거절했습니다(" + reply->status_text + ").");
  Json out = Json::object();
  out["storage_max"] = limit;
  out["needs_restart"] = true;
  co_return out;
}

bool link_allowed(std::string_view link) {
  // The Keychain Access app and the microphone privacy pane exist only on
  // macOS; this desktop has neither, so they are not on its list.
  if (link.starts_with(gateway_prefix())) return true;
  return std::any_of(kWebPrefixes.begin(), kWebPrefixes.end(),
                     [&](std::string_view prefix) { return link.starts_with(prefix); });
}

rt::Task<Result<void>> open_external(std::string link) {
  // Comes before the opener is even looked up, so a refused link starts no process.
  if (!link_allowed(link)) co_return fail(std::string(kLinkRefused) + "\n" + link);
  const std::string opener = https::setting("SABLEWICK_FILE_OPENER", "/usr/bin/xdg-open");
  // Captures copies, so the job does not depend on the coroutine's own variables.
  auto job = [opener, link] {
    proc::Options options;
    options.timeout = kOpenerLimit;
    return proc::run({opener, link}, options);
  };
  const auto ran = co_await rt::waiting(std::move(job));
  if (!ran) co_return fail("Could not run " + opener + ": " + ran.error().message());
  // Tested before signal and exit code, so that a run ended by the limit is reported as such
  // whatever else was recorded for it.
  if (ran->timed_out)
    co_return fail(opener + " exited with no end within " + std::to_string(kOpenerLimit.count()) + " s");
  if (ran->signal != 0) co_return fail(opener + " exited with signal " + std::to_string(ran->signal));
  if (ran->exit_code != 0)
    co_return fail(opener + " exited with exit status: " + std::to_string(ran->exit_code));
  co_return Result<void>{};
}

void register_commands(lib::Table& table) {
  table.task("ipfs_status", {}, []() { return ipfs_status(); });
  table.task("repo_size", {}, []() { return repo_size(); });
  table.task("pin_list", {}, []() { return pin_list(); });
  table.task("pin_add", {"cid"}, [](std::string cid) { return pin_add(std::move(cid)); });
  table.task("pin_remove", {"cid"}, [](std::string cid) { return pin_remove(std::move(cid)); });
  // The listed names follow the order of the lambda's parameters, so "timeoutSecs" fills seconds;
  // change both together.
  table.task("check_alive", {"cid", "timeoutSecs"},
             [](std::string cid, std::uint64_t seconds) { return check_alive(std::move(cid), seconds); });
  table.task("ipfs_set_storage_max", {"gb"}, [](double gb) { return ipfs_set_storage_max(gb); });
  table.task("open_external", {"url"}, [](std::string url) { return open_external(std::move(url)); });
}

}  // namespace ipfs
