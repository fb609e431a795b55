#include "support/ipfs.h"

#include <csignal>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/proc.h"
#include "support/standin.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace ipfs_testing {
namespace {

// Runs the wrapper with the given arguments; the child dies with the test.
pid_t spawn(const std::vector<std::string>& args, const fs::path& output = {}) {
  std::vector<std::string> all{wrapper().string()};
  all.insert(all.end(), args.begin(), args.end());
  return testing_support::spawn_tied(std::move(all), output);
}

}  // namespace

fs::path wrapper() {
  return SABLEWICK_IPFS_WRAPPER;
}

bool installed() {
  return fs::exists(fs::path(SABLEWICK_SOURCE_DIR) / "tools/ipfs/node_modules/ipfs/src/cli.js");
}

Repo::Repo()
    : path_(dir_.path() / "repo"),
      api_port_(standin::free_port()),
      gateway_port_(standin::free_port()),
      repo_env_("IPFS_PATH", path_.string()),
      api_env_("SABLEWICK_IPFS_API_PORT", std::to_string(api_port_)),
      gateway_env_("SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway_port_)),
      bootstrap_env_("SABLEWICK_IPFS_BOOTSTRAP", "") {}

void Repo::new_ports() {
  api_port_ = standin::free_port();
  gateway_port_ = standin::free_port();
  ::setenv("SABLEWICK_IPFS_API_PORT", std::to_string(api_port_).c_str(), 1);
  ::setenv("SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway_port_).c_str(), 1);
}

void Repo::init() const {
  const pid_t pid = spawn({"init", "--profile=lowpower"});
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ipfs init failed");
}

void seed_repo(const fs::path& repo) {
  // Kept per version of the package: a new one may lay its repository out anew.
  const std::string lock_text = testing_support::read_file(fs::path(SABLEWICK_SOURCE_DIR) / "tools/ipfs/package-lock.json");
  const fs::path kept = testing_support::binary_dir() / "tests" /
                        ("ipfs-repo-kept-" + std::to_string(std::hash<std::string>{}(lock_text) % 1000000007));
  if (!fs::exists(kept / "config")) {
    fs::create_directories(kept.parent_path());
    const int lock = ::open((kept.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) throw std::runtime_error("cannot open the kept IPFS repository's lock");
    ::flock(lock, LOCK_EX);
    if (!fs::exists(kept / "config")) {
      const fs::path made = kept.string() + ".new-" + std::to_string(::getpid());
      std::error_code ec;
      fs::remove_all(made, ec);
      // The ports the daemon listens on are applied at each start; the kept
      // repository carries the package's own.
      const auto r = proc::run({"env", "-u", "SABLEWICK_IPFS_API_PORT", "-u", "SABLEWICK_IPFS_GATEWAY_PORT",
                                "SABLEWICK_IPFS_BOOTSTRAP=", "IPFS_PATH=" + made.string(), wrapper().string(), "init",
                                "--profile=lowpower"},
                               {.timeout = std::chrono::minutes(3), .input = std::nullopt});
      if (!r || r->exit_code != 0 || !fs::exists(made / "config")) {
        ::close(lock);
        throw std::runtime_error("ipfs init failed: " + (r ? r->out + r->err : r.error().message()));
      }
      fs::rename(made, kept);
    }
    ::close(lock);
  }
  fs::create_directories(repo.parent_path());
  fs::copy(kept, repo, fs::copy_options::recursive);
}

int post(std::uint16_t port, const std::string& target, std::string* body, std::chrono::milliseconds limit) {
  // Asynchronous operations: the stream's time limit holds only for those, and
  // a listener that never answers must not hold the test.
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> req{http::verb::post, target, 11};
  req.set(http::field::host, "127.0.0.1");
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  int status = 0;
  stream.expires_after(limit);
  stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                       [&](beast::error_code ec) {
                         if (ec) return;
                         http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
                           if (wec) return;
                           http::async_read(stream, buffer, res, [&](beast::error_code rec, std::size_t) {
                             if (!rec) status = static_cast<int>(res.result_int());
                           });
                         });
                       });
  io.run();
  if (status != 0 && body != nullptr) *body = res.body();
  return status;
}

Daemon::Daemon() {
  repo_.init();
  const fs::path log = repo_.path().parent_path() / "daemon.log";
  // Free ports are only free when they are chosen: another test may take one
  // before the daemon listens, and the daemon then says so and waits forever.
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    // The child truncates the log only once it runs: the last attempt's
    // "EADDRINUSE" must not be read as this one's.
    std::error_code gone;
    fs::remove(log, gone);
    pid_ = spawn({"daemon", "--migrate=true"}, log);
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    bool clash = false;
    while (!clash && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (ended) pid_ = -1;
      // Some versions give up on a taken port and end instead of waiting.
      clash = testing_support::read_file(log).find("EADDRINUSE") != std::string::npos;
      if (ended && !clash)
        throw std::runtime_error("the IPFS daemon ended at start: " + testing_support::read_file(log));
      if (!clash && answers_as_itself()) return;
      if (!clash) std::this_thread::sleep_for(200ms);
    }
    stop();
    if (!clash)
      throw std::runtime_error("the IPFS daemon did not answer within 90 s: " +
                               testing_support::read_file(log));
    if (attempt == kAttempts)
      throw std::runtime_error("the IPFS daemon found its ports taken " + std::to_string(kAttempts) +
                               " times: " + testing_support::read_file(log));
    repo_.new_ports();
  }
}

// The daemon on our API port is this repository's: another test's daemon
// may hold a port this one was given.
bool Daemon::answers_as_itself() const {
  std::string body;
  if (post(api_port(), "/api/v0/id", &body, 1s) != 200) return false;
  const Json id = Json::parse(body, nullptr, false);
  const Json config = Json::parse(testing_support::read_file(repo_.path() / "config"), nullptr, false);
  const Json::json_pointer peer("/Identity/PeerID");
  return id.is_object() && config.contains(peer) && id.value("ID", std::string()) == config.at(peer);
}

Daemon::~Daemon() {
  stop();
}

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
