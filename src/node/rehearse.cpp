#include "node/rehearse.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "common/atomic_file.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/services.h"
#include "shell/lib.h"

namespace rehearse {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kRequestLimit = std::chrono::seconds(120);
// Thirty pauses of 500 ms make the 15 seconds that kStartTimedOut names, so this count, the
// default pause and that sentence have to change together.
constexpr int kStartTries = 30;
constexpr std::int64_t kFundBlocks = 501;
// Replaces Beast's much smaller default limit for response bodies. A longer answer ends the read
// with an error, which the caller sees as a kUnreachable failure.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;
// "-daemon" makes the launcher return at once; one that stays in the foreground
// must not hold the start forever.
constexpr auto kLauncherLimit = std::chrono::seconds(60);

// Both pauses are in milliseconds, and atomic because a test may store them while a coroutine on
// another thread loads them.
std::atomic<std::int64_t> g_start_check_ms{500};
std::atomic<std::int64_t> g_reset_pause_ms{1500};

// The credential lands in a configuration line, on a command line and in a
// Basic authorisation header: one plain word keeps it from spilling into any of
// them ("\n" would add configuration lines, ":" would split the user name).
bool plain_word(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (const char c : s) {
    // Plain ASCII ranges rather than isalnum, so the locale has no say and the bytes of a
    // non-ASCII letter are refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The request id is the credential. read_answer() does not compare ids, which works because each
// connection carries one request and one answer.
Json request_body(const std::string& method, Json params) {
  Json body = Json::object();
  body["jsonrpc"] = "1.0";
  body["id"] = credential();
  body["method"] = method;
  body["params"] = std::move(params);
  return body;
}

// An expired tcp_stream deadline arrives as beast::error::timeout and gets fixed wording; other
// errors keep the message of their own category.
std::string transport_text(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "시간 초과 (operation timed out)";
  return ec.message();
}

Json empty_params() {
  return Json::array();
}

// A failed call and an answer that is not a number both become 0.0, so a zero balance in a reply
// can also mean that the balance could not be read. Callers that must tell these apart check the
// result first, as rehearse_fund() does.
double number_or_zero(const Result<Json>& r) {
  return r && r->is_number() ? r->get<double>() : 0.0;
}

// The address when the answer is a text, else empty.
std::string address_of(const Json& answer) {
  return answer.is_string() ? answer.get<std::string>() : std::string();
}

// Whether the node answering on the practice port runs a private regtest chain:
// mining and issuing anywhere else would spend real coins.
rt::Task<Result<void>> require_regtest() {
  const auto info = co_await rpc("getblockchaininfo", empty_params());
  if (!info) co_return fail(info.error());
  // The object test has to come first, because value() throws on other JSON types. A missing
  // "chain" becomes null, which differs from "regtest" and so is refused just like "main".
  if (!info->is_object() || info->value("chain", Json()) != Json("regtest")) co_return fail(std::string(kNotRegtest));
  co_return Result<void>{};
}

// The node's "result" from a JSON-RPC answer body, read whatever the HTTP status:
// the node puts its errors in the body.
Result<Json> read_answer(const std::string& body) {
  auto parsed = json_in::parse(body);
  if (!parsed) return fail(std::string(kStrangeAnswer) + parsed.error());
  const Json answer = std::move(*parsed);
  // Valid JSON that is not an object, such as 5 or [], counts as an empty result and not as a
  // failure.
  if (!answer.is_object()) return Json(nullptr);
  const auto error = answer.find("error");
  // An "error" member that is null means success. For example,
  // {"result":null,"error":{"message":"x"}} fails with "x", while {"error":"x"} has no message
  // member to read and fails with kPracticeError.
  if (error != answer.end() && !error->is_null()) {
    if (error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return fail(message->get<std::string>());
    }
    return fail(std::string(kPracticeError));
  }
  const auto result = answer.find("result");
  return result != answer.end() ? *result : Json(nullptr);
}

// One setting per line, which holds only because credential() lets no line break through. The same
// word serves as user and password, matching cli_args() and the authorisation header.
std::string practice_conf() {
  const std::string c = credential();
  return "regtest=1\nserver=1\nrpcuser=" + c + "\nrpcpassword=" + c +
         "\nassetindex=1\naddressindex=1\nfallbackfee=0.0001\n";
}

// Locating, the folder, the configuration file and the launcher: the blocking
// half of a start.
Result<void> launch() {
  const auto program = services::which("ravend");
  if (!program) return fail(std::string(kNoNodeProgram));
  const fs::path dir = practice_dir();
  std::error_code ec;
  // A relative path would put the folder wherever the program happens to run, so it is turned into
  // an error before anything is created.
  if (!dir.is_absolute()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!ec) {
    if (auto made = atomic_file::make_dirs(dir); !made) ec = made.error();
  }
  if (ec) return fail(std::string(kFolderFailed) + ec.message());
  // Written again at each launch, so a changed credential replaces the one from an earlier run.
  if (auto written = atomic_file::write(dir / "vezav.conf", practice_conf()); !written)
    return fail(std::string(kConfFailed) + written.error().message());

  std::vector<std::string> argv{*program};
  for (auto& a : cli_args())
    argv.push_back(std::move(a));
  argv.emplace_back("-daemon");
  proc::Options options;
  options.timeout = kLauncherLimit;
  options.max_output = 64 * 1024;
  // The node detaches and is never one of our children; whether the launcher
  // liked its start shows in the checks that follow.
  if (auto ran = proc::run(argv, options); !ran) return fail(std::string(kStartFailed) + ran.error().message());
  return {};
}

// The flag tells a node that was answering before the start (true) from one that this start
// launched (false).
Json running(bool already) {
  Json out = Json::object();
  out["running"] = true;
  out["already"] = already;
  return out;
}

}  // namespace

std::uint16_t port() {
  const char* v = std::getenv(std::string(kPortSetting).c_str());
  if (v == nullptr) return kDefaultPort;
  const std::string_view s(v);
  unsigned p = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), p);
  // The whole text must be a number from 1 to 65535. "19800" is taken; "19800x" stops before the
  // end, "70000" parses but is out of range, and "-1" does not parse as unsigned, so all three
  // give the default port.
  if (ec != std::errc() || end != s.data() + s.size() || p == 0 || p > 65535) return kDefaultPort;
  return static_cast<std::uint16_t>(p);
}

std::string credential() {
  const char* v = std::getenv(std::string(kCredentialSetting).c_str());
  // An unusable word is replaced by the default without any report, so callers always get a word
  // that passes plain_word().
  if (v == nullptr || !plain_word(v)) return std::string(kDefaultCredential);
  return v;
}

fs::path practice_dir() {
  return paths::app_dir() / "연습";
}

// These arguments carry the same port and credential that rpc_on_strand() uses, which is what lets
// later calls reach the launched node.
std::vector<std::string> cli_args() {
  const std::string c = credential();
  return {"-datadir=" + text::path_text(practice_dir()), "-regtest", "-rpcuser=" + c, "-rpcpassword=" + c,
          "-rpcport=" + std::to_string(port())};
}

static rt::Task<Result<Json>> rpc_on_strand(std::string method, Json params) {
  // Read once, so the endpoint and the Host header name the same port even if the setting changes
  // during the call.
  const std::uint16_t p = port();
  const std::string body = request_body(method, std::move(params)).dump();

  // The stream takes the executor of this coroutine, the strand given by rpc(), so its timer and
  // its socket handlers do not run at the same time.
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(kRequestLimit);  // one limit for connecting, sending and the whole answer
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), p);
  // redirect_error puts the failure into ec. Without it the awaitable would throw, and the caller
  // would get an exception where it expects a Result.
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kUnreachable) + transport_text(ec));

  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(p));
  const std::string c = credential();
  req.set(http::field::authorization, "Basic " + cert_assets::b64_encode(c + ":" + c));
  req.set(http::field::content_type, "application/json");
  req.keep_alive(false);
  req.body() = body;
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  req.prepare_payload();
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kUnreachable) + transport_text(ec));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kUnreachable) + transport_text(ec));
  // The answer is complete by now, so a failing shutdown, for instance because the node closed
  // first, must not spoil it.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

  co_return read_answer(parser.get().body());
}

// Method and parameters are taken by value and moved on, so the coroutine owns them across its
// suspensions and callers may pass temporaries.
rt::Task<Result<Json>> rpc(std::string method, Json params) {
  co_return co_await rt::on_own_strand(rpc_on_strand(std::move(method), std::move(params)));
}

rt::Task<Result<Json>> rehearse_confirm() {
  if (auto regtest = co_await require_regtest(); !regtest) co_return fail(regtest.error());
  const auto fresh = co_await rpc("getnewaddress", empty_params());
  if (!fresh) co_return fail(fresh.error());
  Json params = Json::array();
  params.push_back(1);
  params.push_back(address_of(*fresh));
  const auto mined = co_await rpc("generatetoaddress", std::move(params));
  if (!mined) co_return fail(mined.error());
  Json out = Json::object();
  out["ok"] = true;
  co_return out;
}

rt::Task<Result<Json>> rehearse_start() {
  // A failed call of any kind counts as no running node and leads on to launch().
  if (const auto info = co_await rpc("getblockchaininfo", empty_params())) {
    // Something answers on the practice port already; only a regtest node may
    // pass for the practice node.
    if (!info->is_object() || info->value("chain", Json()) != Json("regtest"))
      co_return fail(std::string(kNotRegtest));
    co_return running(true);
  }

  auto job = [] { return launch(); };
  const Result<void> launched = co_await rt::waiting(std::move(job));
  if (!launched) co_return fail(launched.error());

  // The pause comes before the check because a node just launched needs time to open its port. A
  // node that answers with an error while still warming up counts as not ready and is asked again.
  for (int i = 0; i < kStartTries; ++i) {
    co_await rt::sleep(std::chrono::milliseconds(g_start_check_ms.load()));
    if (const auto info = co_await rpc("getblockchaininfo", empty_params())) co_return running(false);
  }
  co_return fail(std::string(kStartTimedOut));
}

rt::Task<Result<Json>> rehearse_fund() {
  if (auto regtest = co_await require_regtest(); !regtest) co_return fail(regtest.error());
  const auto fresh = co_await rpc("getnewaddress", empty_params());
  if (!fresh) co_return fail(fresh.error());
  const std::string address = address_of(*fresh);
  // Checked before mining, so the blocks are not requested for an empty address when the node's
  // answer was not a text.
  if (address.empty()) co_return fail(std::string(kNoAddress));
  Json params = Json::array();
  params.push_back(kFundBlocks);
  params.push_back(address);
  if (const auto mined = co_await rpc("generatetoaddress", std::move(params)); !mined) co_return fail(mined.error());
  const auto balance = co_await rpc("getbalance", empty_params());
  if (!balance) co_return fail(balance.error());
  Json out = Json::object();
  out["balance"] = number_or_zero(balance);
  co_return out;
}

rt::Task<Result<Json>> rehearse_issue(std::string name, double qty, std::int64_t units, bool reissuable) {
  if (auto regtest = co_await require_regtest(); !regtest) co_return fail(regtest.error());
  const auto fresh = co_await rpc("getnewaddress", empty_params());
  if (!fresh) co_return fail(fresh.error());
  // Has to be read before the issue, as it is the starting point for "spent".
  const auto before = co_await rpc("getbalance", empty_params());
  if (!before) co_return fail(before.error());

  // The parameters are positional, so their order and the two empty texts matter: dropping one
  // would shift those after it into the wrong places.
  Json params = Json::array();
  params.push_back(name);
  params.push_back(qty);
  params.push_back(address_of(*fresh));
  params.push_back("");
  params.push_back(units);
  params.push_back(reissuable);
  params.push_back(false);
  params.push_back("");
  const auto issued = co_await rpc("issue", std::move(params));
  if (!issued) co_return fail(issued.error());

  // The issue is judged by the node's answer; an unconfirmed one still counts.
  (void)co_await rehearse_confirm();

  const auto after = co_await rpc("getbalance", empty_params());
  if (!after) co_return fail(after.error());
  const double balance_before = number_or_zero(before);
  const double balance_after = number_or_zero(after);
  Json out = Json::object();
  out["txid"] = *issued;
  out["name"] = name;
  out["spent"] = std::fabs(balance_before - balance_after);
  out["balance"] = balance_after;
  co_return out;
}

rt::Task<Json> rehearse_status() {
  const auto info = co_await rpc("getblockchaininfo", empty_params());
  Json out = Json::object();
  out["running"] = info.has_value();
  // Without an answer the reply holds "running" alone, and the two further calls are not made.
  if (!info) co_return out;
  std::int64_t blocks = 0;
  if (info->is_object()) {
    const auto it = info->find("blocks");
    if (it != info->end() && it->is_number_integer()) blocks = it->get<std::int64_t>();
  }
  const auto balance = co_await rpc("getbalance", empty_params());
  const auto assets = co_await rpc("listmyassets", empty_params());
  out["blocks"] = blocks;
  out["balance"] = number_or_zero(balance);
  // The node lists its assets as an object with one member per asset, so the member count is the
  // number of assets. A failed call or another JSON type gives 0.
  out["assets"] = assets && assets->is_object() ? static_cast<std::int64_t>(assets->size()) : 0;
  co_return out;
}

rt::Task<Json> rehearse_stop() {
  (void)co_await rpc("stop", empty_params());
  Json out = Json::object();
  out["running"] = false;
  co_return out;
}

rt::Task<Result<Json>> rehearse_reset() {
  (void)co_await rpc("stop", empty_params());
  // Gives the node time to shut down and let go of its files before they are deleted. The result
  // of the stop call is ignored, so a node that is already off does not prevent a reset.
  co_await rt::sleep(std::chrono::milliseconds(g_reset_pause_ms.load()));

  auto remove = []() -> Result<Json> {
    const fs::path dir = practice_dir();
    // Without a settled app folder the path would be relative to wherever the
    // program runs: never delete that.
    if (!dir.is_absolute() || text::path_text(dir).find("연습") == std::string::npos)
      return fail(std::string(kNotPracticeFolder));
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present.
    if (!fs::exists(fs::symlink_status(dir, ec))) {
      // A folder missing from the outset is reported as a failure. The code is filled in when the
      // library left it clear, so that the sentence carries a reason.
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return fail(std::string(kDeleteFailed) + ec.message());
    }
    // A node still shutting down may remove its own files while they are being
    // deleted; an entry gone in between is not a failure, so try again.
    for (int attempt = 1;; ++attempt) {
      ec.clear();
      fs::remove_all(dir, ec);
      if (!ec) break;
      std::error_code probe;
      if (!fs::exists(fs::symlink_status(dir, probe)) && !probe) {
        ec.clear();
        break;
      }
      // At most three attempts with 100 ms between them, and another only when an entry vanished
      // during the deletion. An error such as denied permission ends the loop at the first attempt
      // and is reported below.
      if (attempt == 3 || ec != std::errc::no_such_file_or_directory) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ec) return fail(std::string(kDeleteFailed) + ec.message());
    Json out = Json::object();
    out["reset"] = true;
    return out;
  };
  // Deleting a tree and sleep_for() both hold their thread, so the work must not run on a thread
  // that serves coroutines.
  co_return co_await rt::blocking(std::move(remove));
}

// The new values apply from the next load, so a start loop already under way picks them up at its
// next pause.
void set_pauses_for_tests(std::chrono::milliseconds start_check, std::chrono::milliseconds reset) {
  g_start_check_ms.store(start_check.count());
  g_reset_pause_ms.store(reset.count());
}

void register_commands(lib::Table& table) {
  table.task("rehearse_start", {}, [] { return rehearse_start(); });
  table.task("rehearse_fund", {}, [] { return rehearse_fund(); });
  // The names stand in the same order as the lambda's parameters; keep the two lists in step when
  // changing either.
  table.task("rehearse_issue", {"name", "qty", "units", "reissuable"},
             [](std::string name, double qty, std::int64_t units, bool reissuable) {
               return rehearse_issue(std::move(name), qty, units, reissuable);
             });
  table.task("rehearse_confirm", {}, [] { return rehearse_confirm(); });
  table.task("rehearse_status", {}, [] { return rehearse_status(); });
  table.task("rehearse_stop", {}, [] { return rehearse_stop(); });
  table.task("rehearse_reset", {}, [] { return rehearse_reset(); });
}

}  // namespace rehearse
