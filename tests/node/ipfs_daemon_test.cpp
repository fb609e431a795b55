// The real IPFS daemon (the pinned npm package behind the build's `ipfs`
// wrapper) prepared by the boot and started and stopped as our child.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/ipfsconf.h"
#include "host/boot.h"
#include "node/services.h"
#include "shell/rt.h"
#include "support/ipfs.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;

bool answers_within(std::uint16_t port, std::chrono::seconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (ipfs_testing::post(port, "/api/v0/id", nullptr, 1s) == 200) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// The wrapper on PATH as "ipfs", an app folder, and no node program at all.
class IpfsDaemonIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
    fs::create_directories(bin_);
    fs::create_symlink(ipfs_testing::wrapper(), bin_ / "ipfs");
  }
  void TearDown() override { (void)services::services_stop(); }

  TempDir tmp_;
  fs::path bin_ = tmp_ / "bin";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
  EnvGuard path_env_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ipfs_testing::Repo repo_;
};

TEST_F(IpfsDaemonIntegration, the_boot_makes_a_loopback_only_repository) {
  ASSERT_FALSE(boot::ipfs_repo_ready());
  ASSERT_TRUE(boot::ipfs_init().has_value());
  ASSERT_TRUE(boot::ipfs_repo_ready());

  const Json config = Json::parse(read_file(repo_.path() / "config"));
  EXPECT_EQ(config["Addresses"]["API"], "/ip4/127.0.0.1/tcp/" + std::to_string(repo_.api_port()));
  EXPECT_EQ(config["Addresses"]["Gateway"], "/ip4/127.0.0.1/tcp/" + std::to_string(repo_.gateway_port()));
  EXPECT_EQ(config["Addresses"]["Swarm"], Json::array());
  // The repository holds the node's private key: only its owner reads it.
  EXPECT_EQ(fs::status(repo_.path() / "config").permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(IpfsDaemonIntegration, a_second_init_on_a_ready_repository_counts_as_done) {
  repo_.init();
  EXPECT_TRUE(boot::ipfs_init().has_value());
}

TEST_F(IpfsDaemonIntegration, the_start_runs_the_daemon_as_our_child_and_the_stop_ends_it) {
  repo_.init();
  const Json started = rt::block(services::start_parts(true));
  ASSERT_TRUE(started.contains("started")) << started.dump();
  EXPECT_NE(started["started"].dump().find("IPFS"), std::string::npos) << started.dump();
  ASSERT_TRUE(answers_within(repo_.api_port(), 120s));

  const Json status = rt::block(services::services_status());
  EXPECT_EQ(status["ipfs"]["running"], true);
  EXPECT_EQ(status["ipfs"]["ours"], true);
  EXPECT_EQ(status["ipfs"]["path"], (bin_ / "ipfs").string());

  // Started again while it answers: left alone, not doubled.
  const Json again = rt::block(services::start_parts(true));
  EXPECT_EQ(again["started"].dump().find("IPFS"), std::string::npos) << again.dump();

  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":["ipfs"]})"));
  EXPECT_NE(ipfs_testing::post(repo_.api_port(), "/api/v0/id", nullptr, 1s), 200);
  EXPECT_EQ(rt::block(services::services_status())["ipfs"]["running"], false);
}

TEST_F(IpfsDaemonIntegration, the_running_daemon_takes_a_configuration_profile) {
  ipfs_testing::Daemon daemon;
  for (const char* name : {"lowpower", "default-networking"}) {
    const auto applied = rt::block(ipfsconf::ipfs_apply_profile(name));
    EXPECT_TRUE(applied.has_value()) << name << ": " << (applied ? "" : applied.error());
  }
  // The running daemon keeps serving where it is; its next start through the
  // wrapper puts the loopback-only addresses back whatever the profile wrote.
  EXPECT_EQ(ipfs_testing::post(daemon.api_port(), "/api/v0/id", nullptr, 2s), 200);
}

}  // namespace
