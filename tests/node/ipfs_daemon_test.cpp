// The real IPFS daemon (the pinned npm package behind the build's `ipfs`
// wrapper) prepared by the boot and started and stopped as our child.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include "app/boot.h"
#include "assets/ipfsconf.h"
#include "common/json.h"
#include "common/proc.h"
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

enum class Outcome { answers, ports_taken, silent };

// Waits until the repository's own daemon answers on its API port, or its log
// says a port it was given was taken meanwhile by another test.
Outcome wait_for_daemon(const ipfs_testing::Repo& repo, const fs::path& log, std::chrono::seconds limit) {
  const Json config = Json::parse(read_file(repo.path() / "config"));
  const std::string peer = config["Identity"]["PeerID"];
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    std::string body;
    if (ipfs_testing::post(repo.api_port(), "/api/v0/id", &body, 1s) == 200 &&
        Json::parse(body, nullptr, false).value("ID", std::string()) == peer)
      return Outcome::answers;
    if (read_file(log).find("EADDRINUSE") != std::string::npos) return Outcome::ports_taken;
    std::this_thread::sleep_for(200ms);
  }
  return Outcome::silent;
}

// The wrapper on PATH as "ipfs" (its output kept in a log), an app folder, and
// no node program at all.
class IpfsDaemonIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
    fs::create_directories(bin_);
    testing_support::write_file(bin_ / "ipfs", "#!/bin/sh\nexec '" + ipfs_testing::wrapper().string() + "' \"$@\" >>'" +
                                                   log_.string() + "' 2>&1\n");
    fs::permissions(bin_ / "ipfs", fs::perms::owner_all);
  }
  void TearDown() override { (void)services::services_stop(); }

  TempDir tmp_;
  fs::path bin_ = tmp_ / "bin";
  fs::path log_ = tmp_ / "ipfs.log";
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
  EXPECT_EQ(config["Bootstrap"], Json::array()) << "the test's setting names no first peers";
  // The repository holds the node's private key: only its owner reads it.
  EXPECT_EQ(fs::status(repo_.path() / "config").permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(IpfsDaemonIntegration, a_second_init_on_a_ready_repository_counts_as_done) {
  repo_.init();
  EXPECT_TRUE(boot::ipfs_init().has_value());
}

TEST_F(IpfsDaemonIntegration, the_start_runs_the_daemon_as_our_child_and_the_stop_ends_it) {
  repo_.init();
  // Free ports are only free when they are chosen: another test may take one
  // before the daemon listens; the start is then tried on two others.
  Outcome outcome = Outcome::ports_taken;
  for (int attempt = 0; attempt < 5 && outcome == Outcome::ports_taken; ++attempt) {
    if (attempt > 0) {
      (void)services::services_stop();
      // The stop kills the daemon, and the npm daemon's repository lock is a
      // folder that only its own exit removes (the released program's lock
      // ends with its process).
      fs::remove_all(repo_.path() / "repo.lock");
      repo_.new_ports();
    }
    fs::remove(log_);
    const Json started = rt::block(services::start_parts(true));
    ASSERT_TRUE(started.contains("started")) << started.dump();
    EXPECT_NE(started["started"].dump().find("IPFS"), std::string::npos) << started.dump();
    outcome = wait_for_daemon(repo_, log_, 180s);
  }
  ASSERT_EQ(outcome, Outcome::answers) << read_file(log_);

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

namespace {

// Each start through the wrapper applies the first-peers setting to the
// repository: unset leaves the list as it is, empty clears it, and a list is
// read apart at spaces and commas.
TEST(IpfsFirstPeers, each_start_applies_the_setting_to_the_repository) {
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  ipfs_testing::seed_repo(repo);
  const fs::path config = repo / "config";
  const auto bootstrap = [&] { return Json::parse(read_file(config))["Bootstrap"]; };
  const auto start = [&](std::optional<std::string> setting) {
    std::vector<std::string> argv{"env"};
    if (!setting) argv.insert(argv.end(), {"-u", "SABLEWICK_IPFS_BOOTSTRAP"});
    argv.push_back("IPFS_PATH=" + repo.string());
    if (setting) argv.push_back("SABLEWICK_IPFS_BOOTSTRAP=" + *setting);
    argv.insert(argv.end(), {"node", (testing_support::source_dir() / "tools/ipfs/ipfs-repo.mjs").string(), "ports"});
    const auto r = proc::run(argv, {.timeout = std::chrono::seconds(60), .input = std::nullopt});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
  };
  const std::string a = "/ip4/127.0.0.1/tcp/4001/p2p/12D3KooWA";
  const std::string b = "/ip4/127.0.0.2/tcp/4001/p2p/12D3KooWB";
  const std::string c = "/ip4/127.0.0.3/tcp/4001/p2p/12D3KooWC";
  start(a + ", " + b + " \n" + c + ",");
  EXPECT_EQ(bootstrap(), Json::array({a, b, c}));
  start(std::nullopt);
  EXPECT_EQ(bootstrap(), Json::array({a, b, c})) << "an unset setting leaves the owner's list";
  start("");
  EXPECT_EQ(bootstrap(), Json::array());
}


// The loader the wrapper runs the bundled package with keeps V8's compiled code
// beside the bundle. A cache that fits is used as it is; one made for other
// text or another Node must never run, and is replaced.
class IpfsLoader : public ::testing::Test {
 protected:
  // A bundle that says which one it is, under what name it runs and with what
  // arguments; the two letters give bundles of the same length.
  void write_bundle(char letter) const {
    testing_support::write_file(bundle_, std::string("function say(){process.stdout.write('") + letter +
                                             " '+require('node:path').basename(__filename)+' '+"
                                             "process.argv.slice(2).join(' '))}\nsay();\n");
  }
  std::string run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"node", (testing_support::source_dir() / "tools/ipfs/start.cjs").string(),
                                  bundle_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = proc::run(argv, {.timeout = std::chrono::seconds(60), .input = std::nullopt});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
    return r ? r->out : std::string();
  }
  // The cache a daemon run left, checked to be used as it is by the next one.
  std::string settled_cache() const {
    const std::string made = read_file(cache_);
    const auto when = fs::last_write_time(cache_);
    run({"daemon"});
    EXPECT_TRUE(read_file(cache_) == made) << "a fitting cache was rejected and written again";
    EXPECT_EQ(fs::last_write_time(cache_), when);
    return made;
  }

  TempDir tmp_;
  fs::path bundle_ = tmp_ / "bundle.cjs";
  fs::path cache_ = tmp_ / "bundle.cjs.v8cache";
};

TEST_F(IpfsLoader, runs_the_bundle_as_the_command_and_caches_only_a_daemon_run) {
  write_bundle('A');
  EXPECT_EQ(run({"init", "--profile=lowpower"}), "A bundle.cjs init --profile=lowpower");
  EXPECT_FALSE(fs::exists(cache_)) << "only the daemon's run makes the cache";
  EXPECT_EQ(run({"daemon", "--migrate=true"}), "A bundle.cjs daemon --migrate=true");
  ASSERT_TRUE(fs::exists(cache_));
  const std::string made = settled_cache();
  EXPECT_TRUE(made.starts_with("v")) << "the cache names the Node version it was made by";
  EXPECT_EQ(run({"init"}), "A bundle.cjs init");
}

TEST_F(IpfsLoader, a_cache_made_for_other_text_or_another_node_is_replaced_unused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& cache)> spoil;
    char now;  // the bundle the next run must print
  };
  const Case cases[] = {
      {"another bundle of the same length", [](const fs::path&) {}, 'B'},
      {"another Node version",
       [](const fs::path& cache) {
         std::string text = read_file(cache);
         text.replace(0, text.find(' '), "v0.0.1");
         testing_support::write_file(cache, text);
       },
       'A'},
      {"damaged compiled code",
       [](const fs::path& cache) {
         std::string text = read_file(cache);
         for (std::size_t i = text.find('\n') + 1; i < text.size(); i += 7) text[i] = static_cast<char>(~text[i]);
         testing_support::write_file(cache, text);
       },
       'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(cache_);
    write_bundle('A');
    run({"daemon"});
    ASSERT_TRUE(fs::exists(cache_));
    c.spoil(cache_);
    write_bundle(c.now);
    const std::string spoiled = read_file(cache_);
    EXPECT_EQ(run({"daemon"}), std::string(1, c.now) + " bundle.cjs daemon");
    EXPECT_TRUE(read_file(cache_) != spoiled) << "the spoiled cache was kept";
    settled_cache();
  }
}

}  // namespace
