// The real IPFS daemon for tests: the pinned npm package behind the `ipfs`
// wrapper the build makes, in a temporary repository on free loopback ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace ipfs_testing {

// The wrapper in the build tree (runs `node …/ipfs/src/cli.js`).
std::filesystem::path wrapper();

// Whether the npm package is installed, so the daemon can run at all.
bool installed();

// A repository folder and the two ports, applied to this process's environment
// while the object lives (IPFS_PATH, SABLEWICK_IPFS_API_PORT,
// SABLEWICK_IPFS_GATEWAY_PORT), so the program's own start of the daemon and
// its API calls land here.
class Repo {
 public:
  Repo();
  const std::filesystem::path& path() const { return path_; }
  std::uint16_t api_port() const { return api_port_; }
  std::uint16_t gateway_port() const { return gateway_port_; }
  // Runs `ipfs init --profile=lowpower` and waits for it (throws on failure).
  void init() const;
  // Two other free ports, applied to the environment like the first two.
  void new_ports();

 private:
  testing_support::TempDir dir_;
  std::filesystem::path path_;
  std::uint16_t api_port_ = 0;
  std::uint16_t gateway_port_ = 0;
  testing_support::EnvGuard repo_env_;
  testing_support::EnvGuard api_env_;
  testing_support::EnvGuard gateway_env_;
  testing_support::EnvGuard bootstrap_env_;  // no first peers: the daemon stays on loopback
};

// Lays into `repo` (which must not exist yet) a repository as
// `ipfs init --profile=lowpower` makes it, for tests that need the program's
// IPFS to start but do not test the first start's set-up: the init loads the
// whole package and takes seconds of processor time. The first call in a build
// folder makes one repository and keeps it (any test process, under a lock);
// later calls copy it, so every copy has the same peer identity, which a test
// that tells daemons apart by identity must not use.
void seed_repo(const std::filesystem::path& repo);

// HTTP status of POST http://127.0.0.1:port<target> with an empty body; 0 when
// nothing answered within the limit. The body is stored in *body when given.
int post(std::uint16_t port, const std::string& target, std::string* body = nullptr,
         std::chrono::milliseconds limit = std::chrono::seconds(5));

// A daemon started by the test in a fresh initialised repository and answering
// its API (at most 90 s; the daemon loads a few hundred modules at start).
// Stopped (SIGTERM, then SIGKILL) at the end; it also dies with the test binary.
class Daemon {
 public:
  Daemon();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const Repo& repo() const { return repo_; }
  std::uint16_t api_port() const { return repo_.api_port(); }
  pid_t pid() const { return pid_; }
  void stop() noexcept;

 private:
  bool answers_as_itself() const;
  Repo repo_;
  pid_t pid_ = -1;
};

// A suite whose tests share one daemon, started before its first test and
// stopped after its last: the daemon takes a while to start. A daemon that
// does not start fails each test: Google Test would report a suite whose
// setup threw as skipped.
class SharedDaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      daemon_ = new Daemon();
    } catch (const std::exception& e) {
      why_not_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
    why_not_.clear();
  }
  void SetUp() override {
    ASSERT_TRUE(installed()) << "run scripts/setup: the IPFS package is not installed";
    ASSERT_NE(daemon_, nullptr) << why_not_;
  }
  static inline Daemon* daemon_ = nullptr;
  static inline std::string why_not_;
};

}  // namespace ipfs_testing
