#include "support/ipfs.h"

#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/standin.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace ipfs_testing {
namespace {

// Runs the wrapper with the given arguments; the child dies with the test.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all{wrapper().string()};
  all.insert(all.end(), args.begin(), args.end());
  return testing_support::spawn_tied(std::move(all));
}

}  // namespace

fs::path wrapper() { return SABLEWICK_IPFS_WRAPPER; }

bool installed() {
  return fs::exists(fs::path(SABLEWICK_SOURCE_DIR) / "tools/ipfs/node_modules/ipfs/src/cli.js");
}

Repo::Repo()
    : path_(dir_.path() / "repo"),
      api_port_(standin::free_port()),
      gateway_port_(standin::free_port()),
      repo_env_("IPFS_PATH", path_.string()),
      api_env_("SABLEWICK_IPFS_API_PORT", std::to_string(api_port_)),
      gateway_env_("SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway_port_)) {}

void Repo::init() const {
  const pid_t pid = spawn({"init", "--profile=lowpower"});
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ipfs init failed");
}

int post(std::uint16_t port, const std::string& target, std::string* body, std::chrono::milliseconds limit) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(limit);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (body != nullptr) *body = res.body();
    return static_cast<int>(res.result_int());
  } catch (const std::exception&) {
    return 0;
  }
}

Daemon::Daemon() {
  repo_.init();
  pid_ = spawn({"daemon", "--migrate=true"});
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the IPFS daemon ended at start");
    }
    if (post(api_port(), "/api/v0/id", nullptr, 1s) == 200) return;
    std::this_thread::sleep_for(200ms);
  }
  stop();
  throw std::runtime_error("the IPFS daemon did not answer within 90 s");
}

Daemon::~Daemon() { stop(); }

void Daemon::stop() noexcept {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace ipfs_testing
