// The restore from recovery words end to end against the stand-in node: the
// wallet replaced by the words' wallet through a named pipe, checked, restarted
// and rescanned; the crash points a start again or an undo settles; the rescan
// that only "stop" and "abortrescan" may interrupt; the pruned node that
// rebuilds instead; the refusals; the node launch agent held and put back.
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/restore_lock.h"
#include "backup/walletfile.h"
#include "backup/words_restore.h"
#include "backup/words_restore_commands.h"
#include "host/health.h"
#include "node/services.h"
#include "node/vezav.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/words.h"

#include "../host/login_testing.h"

namespace words_restore_flow_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kPass = "zq-Passphrase-77 orange";

Result<Json> start(const std::string& words, std::optional<std::string> pass = std::nullopt,
                   std::optional<std::string> wallet_pass = std::nullopt) {
  return rt::block(words_restore::start(words, std::move(pass), std::move(wallet_pass)));
}
Json status() {
  auto s = rt::block(words_restore::status());
  EXPECT_TRUE(s) << s.error();
  return s ? *s : Json();
}
Result<Json> node_call(const std::string& method, Json params = Json::array()) {
  return rt::block(vezav::call_rpc(method, std::move(params)));
}

// Waits (at most a minute) until the saved stage is `stage`.
bool stage_becomes(const std::string& stage) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (status()["stage"] == stage && !words_restore::RESCAN.load()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<std::string> split_words(const std::string& phrase) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < phrase.size()) {
    auto end = phrase.find(' ', at);
    if (end == std::string::npos) end = phrase.size();
    out.push_back(phrase.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The texts whose presence would show the words: each pair of neighbouring
// words (single words are ordinary English) and the pass phrase.
std::vector<std::string> telltales(const std::string& phrase, const std::string& pass) {
  const auto w = split_words(phrase);
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < w.size(); ++i)
    out.push_back(w[i] + " " + w[i + 1]);
  out.push_back(phrase);
  if (!pass.empty()) out.push_back(pass);
  return out;
}

// A node folder with the stand-in, the program pointed at it, the stand-in as
// "ravend" on PATH and no IPFS wanted.
class WordsRestoreFlow : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    fs::create_symlink(standin::program(), bin / "ravend");
    fs::create_directories(app);
    write_file(app / "mode.json", R"({"mode":"wallet"})");
    services::set_launch_wait_for_tests(50ms);
  }
  void TearDown() override {
    // The nodes the flow started run detached: found by their pid file.
    if (node) stop_detached(node->datadir());
    services::set_launch_wait_for_tests(2500ms);
    words_restore::BUSY = false;
    words_restore::RESCAN = false;
    walletfile::FAILS = 0;
    walletfile::NEXT_TRY = 0;
  }

  static void stop_detached(const fs::path& datadir) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (!standin::folder_locked(datadir)) return;
      const std::string text = read_file(datadir / "ravend.pid");
      if (!text.empty()) ::kill(std::stoi(text), SIGTERM);
      std::this_thread::sleep_for(20ms);
    }
  }

  standin::Node& make_node(standin::Node::Options options) {
    options.regtest = true;
    node.emplace(options);
    node->point_program_here(app);
    return *node;
  }

  // Random words of a wallet that is not the node's (a throwaway node makes
  // them), paid `amount` in a confirmed block before the restore.
  std::string funded_words_elsewhere(const std::string& pass, double amount) {
    std::string words;
    {
      standin::Node other;
      words = other.rpc("getmywords")["word_list"];
    }
    const auto first = words::addresses(words, pass, 1, 1, words::kTestVersion);
    EXPECT_TRUE(first);
    const std::string mine = node->rpc("getnewaddress");
    node->rpc("generatetoaddress", Json::array({110, mine}));
    node->rpc("sendtoaddress", Json::array({first->receive[0], amount}));
    node->rpc("generatetoaddress", Json::array({1, mine}));
    return words;
  }

  // Every file of the app folder, read whole.
  std::string app_files_text() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(app)) {
      if (e.is_regular_file()) all += read_file(e.path()) + "\n";
    }
    return all;
  }

  pid_t daemon_pid() const { return std::stoi(read_file(node->datadir() / "ravend.pid")); }
  std::string last_command_line() const {
    const std::string log = read_file(node->datadir() / "debug.log");
    const auto at = log.rfind("Command line: ");
    if (at == std::string::npos) return "";
    return log.substr(at, log.find('\n', at) - at);
  }

  TempDir tmp;
  fs::path app = tmp / "app";
  fs::path bin = tmp / "bin";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.string()};
  EnvGuard path_env{"PATH", bin.string() + ":/usr/bin:/bin"};
  EnvGuard ipfs_env{"SABLEWICK_IPFS_API_PORT", std::to_string(standin::free_port())};
  std::optional<standin::Node> node;
};

TEST_F(WordsRestoreFlow, the_words_wallet_replaces_the_node_wallet_and_finds_its_coins) {
  make_node({});
  const std::string words = funded_words_elsewhere(kPass, 12.5);
  const std::string old_wallet = read_file(node->datadir() / "wallet.dat");

  const auto pre = rt::block(words_restore::preflight(words, kPass));
  ASSERT_TRUE(pre) << pre.error();
  const auto expected = words::addresses(words, kPass, 20, 20, words::kTestVersion);
  ASSERT_TRUE(expected);
  EXPECT_EQ((*pre)["receive"], Json(expected->receive));
  EXPECT_EQ((*pre)["change"], Json(expected->change));
  EXPECT_EQ((*pre)["already_this_wallet"], false);
  EXPECT_EQ((*pre)["network"], "regtest");

  const auto started = start(words, kPass);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["stage"], "created");
  EXPECT_EQ((*started)["first_receive"], expected->receive[0]);
  EXPECT_EQ((*started)["first_change"], expected->change[0]);

  // The old wallet is set aside, whole; the words reached the node by the pipe only.
  const auto saved = words_restore::read_saved(app);
  ASSERT_TRUE(saved && saved->aside);
  EXPECT_TRUE(saved->aside->starts_with("wallet.dat.before-words-")) << *saved->aside;
  EXPECT_EQ(read_file(node->datadir() / *saved->aside), old_wallet);
  const std::string cmdline = read_file("/proc/" + std::to_string(daemon_pid()) + "/cmdline");
  EXPECT_NE(cmdline.find("-conf="), std::string::npos);
  const std::string log = read_file(node->datadir() / "debug.log");
  const std::string files = app_files_text();
  for (const auto& t : telltales(words, kPass)) {
    EXPECT_EQ(cmdline.find(t), std::string::npos) << t;
    EXPECT_EQ(log.find(t), std::string::npos) << t;
    EXPECT_EQ(files.find(t), std::string::npos) << t;
  }
  for (const auto& e : fs::directory_iterator(app))
    EXPECT_FALSE(e.path().filename().string().starts_with(".words-restore-")) << "the pipe's folder is gone";
  EXPECT_EQ(status()["can"]["check"], true);

  // Born at the tip: the words' older coins are not seen yet.
  auto balance = node_call("getbalance");
  ASSERT_TRUE(balance) << balance.error();
  EXPECT_EQ(balance->get<double>(), 0);

  const auto checked = rt::block(words_restore::check());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, (Json{{"match", true}, {"stage", "waiting_rescan"}, {"plan", "rescan"}}));
  EXPECT_EQ(status()["can"]["rescan"], true);

  const auto rescan = rt::block(words_restore::rescan());
  ASSERT_TRUE(rescan) << rescan.error();
  EXPECT_EQ((*rescan)["stage"], "rescanning");
  EXPECT_EQ((*rescan)["to_height"], 111);
  ASSERT_TRUE(stage_becomes("rescanned"));
  balance = node_call("getbalance");
  ASSERT_TRUE(balance) << balance.error();
  EXPECT_EQ(balance->get<double>(), 12.5);

  EXPECT_TRUE(words_restore::log_hidden());
  ASSERT_TRUE(words_restore::close());
  EXPECT_FALSE(words_restore::log_hidden());
  EXPECT_EQ(read_file(node->datadir() / *saved->aside), old_wallet) << "the old wallet stays beside";
}

}  // namespace
}  // namespace words_restore_flow_test
