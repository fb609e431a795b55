/*
 * Runs a real node process for a test and talks JSON-RPC to it over loopback HTTP. Constructing a
 * Node creates a temporary folder, writes the configuration, spawns the program and polls it until
 * it answers; destroying it stops the process and then removes the folder. Calls to the node go
 * through a Client, which turns Asio's asynchronous operations into one blocking exchange with a
 * time limit. The process id is the shared state: it is positive only while there is a child still
 * to be reaped, and the code that reaps the child resets it to -1.
 */
#include "support/standin.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/hex.h"
#include "common/json.h"
#include "support/testing.h"

namespace standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Turns each three bytes into four characters of six bits: "a:b" gives "YTpi". One or two bytes
// left over are padded with '=', so "ab" gives "YWI=".
std::string base64(const std::string& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from being sign-extended, which would spoil the bits
    // of its neighbours.
    const unsigned n = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

bool folder_locked(const std::filesystem::path& datadir) {
  const int fd = ::open((datadir / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  // A lock file that cannot be opened, for example because no node has created it yet, counts as
  // not locked.
  if (fd < 0) return false;
  // Zero start and length make the query cover the whole file, however long it is.
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  // The kernel overwrites the query: l_type becomes F_UNLCK when nothing conflicts, else it
  // describes the conflicting lock. Locks of the calling process itself are not reported.
  const bool locked = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// The kernel hands out a port and takes it back; the node binds it a moment later.
std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(testing_support::bind_loopback(&port, false));
  return port;
}

namespace {

// Sixteen bytes for a configured RPC password.
std::string random_password() {
  std::string bytes(16, '\0');
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string tail_of(const std::filesystem::path& file) {
  const std::string text = testing_support::read_file(file);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// The exit code (or minus the signal) once the child has ended.
std::optional<int> reaped(pid_t pid) {
  int status = 0;
  // waitpid gives 0 while the child runs and -1 when there is no such child; both come back as
  // nothing. An exit with code 3 gives 3, an end by SIGKILL gives -9. The pid is used up after
  // that, so callers must forget it.
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

std::filesystem::path program() {
  return SABLEWICK_RAVEND;
}

std::string request_body(const std::string& method, const Json& params, const Json& id) {
  return Json{{"jsonrpc", "1.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

// ---------------------------------------------------------------------------

struct Client::Impl {
  std::uint16_t port;
  std::string credentials;
  // Must stay above the socket, which is built from it and has to be destroyed first.
  asio::io_context io;
  tcp::socket socket{io};
  // Kept between exchanges because a read may take in more bytes than the response it completes.
  beast::flat_buffer buffer;
  bool open = false;
};

Client::Client(std::uint16_t port, std::string credentials) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->credentials = std::move(credentials);
}

Client::~Client() = default;

bool Client::connected() const {
  return impl_->open;
}

// Runs the chain connect (if needed), write, read on the calling thread. Failures are returned in
// the answer, not thrown. A kept connection that the node has closed meanwhile fails this call
// without a retry; the next call connects again.
HttpAnswer Client::post(const std::string& body, std::chrono::milliseconds timeout) {
  auto& d = *impl_;
  HttpAnswer answer;
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  if (!d.credentials.empty()) req.set(http::field::authorization, "Basic " + base64(d.credentials));
  req.keep_alive(true);
  req.body() = body;
  req.prepare_payload();

  http::response_parser<http::string_body> parser;
  // Beast's default limit for a response body is 8 MiB, too small for very large answers.
  parser.body_limit(256 * 1024 * 1024);
  bool done = false;
  boost::system::error_code failure;

  auto read = [&] {
    http::async_read(d.socket, d.buffer, parser, [&](boost::system::error_code ec, std::size_t) {
      failure = ec;
      done = true;
    });
  };
  auto write = [&] {
    http::async_write(d.socket, req, [&](boost::system::error_code ec, std::size_t) {
      if (ec) {
        failure = ec;
        done = true;
        return;
      }
      read();
    });
  };
  if (d.open) {
    write();
  } else {
    // Bytes left from an earlier connection would otherwise be parsed as the start of the new
    // answer.
    d.buffer.clear();
    boost::system::error_code ignored;
    d.socket.close(ignored);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), d.port);
    d.socket.async_connect(endpoint, [&](boost::system::error_code ec) {
      if (ec) {
        failure = ec;
        done = true;
        return;
      }
      d.open = true;
      write();
    });
  }
  // The context counts as stopped once an earlier run has used up its work; without the restart,
  // run_for would return at once.
  d.io.restart();
  d.io.run_for(timeout);
  if (!done) {
    answer.timed_out = true;
    boost::system::error_code ignored;
    d.socket.close(ignored);  // ends the pending operations
    d.io.restart();
    // The handlers refer to local variables of this call, so the aborted operations must have
    // delivered their results before it returns.
    d.io.run();
  }
  // Without a full header the status stays 0, while the body below still gets whatever the parser
  // holds.
  if (parser.is_header_done()) {
    answer.status = static_cast<int>(parser.get().result_int());
    answer.content_type = std::string(parser.get()[http::field::content_type]);
  }
  answer.body = parser.get().body();
  answer.complete = done && !failure && parser.is_done();
  if (!answer.complete) {
    answer.error = answer.timed_out ? "timed out" : failure.message();
    boost::system::error_code ignored;
    d.socket.close(ignored);
    d.open = false;
  } else if (!parser.get().keep_alive()) {
    boost::system::error_code ignored;
    d.socket.close(ignored);
    d.open = false;
  }
  return answer;
}

// ---------------------------------------------------------------------------

Node::Node() : Node(Options{}) {}

// When this throws, the destructor does not run, so the folder is removed here before the
// exception goes on.
Node::Node(Options options) : options_(std::move(options)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sablewick-standin-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in the pattern itself, so it now holds the real path.
  datadir_ = pattern;
  if (!options_.cookie) conf_credentials_ = "shop:" + hex::encode(random_password());

  // Another process may take the free port before the node binds it; a new port then.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    port_ = free_port();
    write_conf();
    try {
      start();
      return;
    } catch (const std::exception&) {
      const bool port_taken =
          testing_support::read_file(datadir_ / "debug.log").find("Unable to bind") != std::string::npos;
      // Three failures to bind lead to a new round with a new port and configuration; the fourth,
      // or any other failure, is passed on.
      if (port_taken && attempt < kAttempts) {
        std::error_code ec;
        // An old "Unable to bind" line left in the log would make a later, different failure look
        // like a taken port.
        std::filesystem::remove(datadir_ / "debug.log", ec);
        continue;
      }
      std::error_code ec;
      std::filesystem::remove_all(datadir_, ec);
      throw;
    }
  }
}

void Node::write_conf() const {
  testing_support::write_file(datadir_ / "vezav.conf", conf_text());
}

std::string Node::conf_text() const {
  std::string conf = "server=1\nrpcport=" + std::to_string(port_) + "\n";
  if (options_.regtest) conf += "regtest=1\n";
  if (options_.addressindex) conf += "addressindex=1\n";
  if (options_.assetindex) conf += "assetindex=1\n";
  if (!options_.cookie) {
    const auto colon = conf_credentials_.find(':');
    conf += "rpcuser=" + conf_credentials_.substr(0, colon) +
            "\nrpcpassword=" + conf_credentials_.substr(colon + 1) + "\n";
  }
  conf += options_.conf_extra;
  // Extra lines may come without a final newline; the file ends with one either way.
  if (!conf.ends_with('\n')) conf += '\n';
  return conf;
}

Node::~Node() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(datadir_, ec);
}

std::string Node::credentials() const {
  return credentials_;
}

std::string Node::read_credentials() const {
  if (!options_.cookie) return conf_credentials_;
  // The line end is stripped because the text goes unchanged into the Basic header. An empty
  // result makes start() try again.
  std::string cookie = testing_support::read_file(datadir_ / ".cookie");
  while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r'))
    cookie.pop_back();
  return cookie;
}

// Returns once getblockcount is answered with HTTP 200. The extra switches are not stored, so they
// hold for this start only.
void Node::start(const std::vector<std::string>& switches) {
  const std::string exe = program().string();
  std::vector<std::string> argv{exe, "-datadir=" + datadir_.string(), "-server=1"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  // A test binary that dies must not leave its node behind.
  pid_ = testing_support::spawn_tied(std::move(argv));

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string last_error = "no answer yet";
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before each probe, so a node that ends early is reported at once with its log
    // instead of after the full wait.
    if (reaped(pid_)) {
      pid_ = -1;
      throw std::runtime_error("ravend stand-in ended at start; debug.log:\n" +
                               tail_of(datadir_ / "debug.log"));
    }
    // Read anew in each round: the cookie may not be written yet, or may still be the one of the
    // previous run.
    const std::string creds = read_credentials();
    if (!creds.empty()) {
      Client client(port_, creds);
      const auto answer = client.post(request_body("getblockcount", Json::array()), 1s);
      if (answer.complete && answer.status == 200) {
        // Kept only after the node has accepted them.
        credentials_ = creds;
        // A test starts with an empty record: this probe is the fixture's, not the test's.
        (void)client.post(request_body("standin_requests_clear", Json::array()), 1s);
        return;
      }
      last_error = answer.error.empty() ? "HTTP " + std::to_string(answer.status) : answer.error;
    }
    std::this_thread::sleep_for(5ms);
  }
  stop();
  throw std::runtime_error("ravend stand-in did not answer within 10 s (" + last_error + "); debug.log:\n" +
                           tail_of(datadir_ / "debug.log"));
}

void Node::stop() noexcept {
  // Also protects the kill below: a pid of -1 would address every process this user may signal,
  // and 0 the whole process group.
  if (pid_ <= 0) return;
  try {
    // As a batch: held requests and armed faults apply to single calls only, so
    // whatever the test left armed cannot delay the stop.
    Client client(port_, credentials_.empty() ? read_credentials() : credentials_);
    (void)client.post("[" + request_body("stop", Json::array()) + "]", 2s);
  } catch (...) {
    // The deadline below still ends it.
  }
  // On success wait_exit() has reaped the child and reset pid_, so nothing is left to do.
  if (wait_exit(5s)) return;
  ::kill(pid_, SIGKILL);
  // A blocking wait, so no zombie remains and the folder is no longer in use when the destructor
  // removes it.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Opens a new connection for each call. The HTTP status is not checked: the body decides, so an
// error object is reported with its code and message whatever the status.
Json Node::rpc(const std::string& method, Json params) {
  Client client(port_, credentials());
  const auto answer = client.post(request_body(method, params));
  if (!answer.complete)
    throw std::runtime_error(method + ": no answer from the stand-in (" + answer.error + ")");
  Json reply;
  try {
    reply = Json::parse(answer.body);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(method + ": answer is not JSON (HTTP " + std::to_string(answer.status) +
                             "): " + answer.body);
  }
  if (!reply.is_object()) throw std::runtime_error(method + ": answer is not an object: " + answer.body);
  // A null error means success, as JSON-RPC 1.0 replies carry both fields.
  if (reply.contains("error") && !reply["error"].is_null()) {
    const Json& e = reply["error"];
    throw std::runtime_error(method + ": error " + e.value("code", Json()).dump() + " " +
                             e.value("message", Json("")).get<std::string>());
  }
  return reply.value("result", Json());
}

std::optional<int> Node::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the deadline, so even a timeout of zero checks once.
    if (const auto code = reaped(pid_)) {
      pid_ = -1;
      return code;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

// Leaves vezav.conf as it is, so changes a test made to it apply to the new start.
void Node::restart() {
  stop();
  start();
}

void Node::restart(std::vector<std::string> switches) {
  stop();
  start(switches);
}

void Node::point_program_here(const std::filesystem::path& app_dir) const {
  testing_support::write_file(app_dir / "vezav-datadir.txt", datadir_.string());
}

}  // namespace standin
