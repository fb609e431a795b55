// A wallet brought back from recovery words, as the node does it: the words
// handed over once through a named-pipe configuration, the new wallet born at
// the tip and blind to older coins until rescanblockchain covers them, the
// rescan watched in the log, aborted or stopped with the node.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::read_file;

void stop_and_drop_wallet(standin::Node& node) {
  node.rpc("stop");
  ASSERT_EQ(node.wait_exit(10s), 0);
  fs::remove(node.datadir() / "wallet.dat");
}

// The words and every two of them in a row: what a leak of them would show.
std::vector<std::string> telltales(const std::string& words) {
  std::vector<std::string> list;
  std::vector<std::string> each;
  for (std::size_t at = 0; at < words.size();) {
    const auto space = words.find(' ', at);
    each.push_back(words.substr(at, space == std::string::npos ? std::string::npos : space - at));
    at = space == std::string::npos ? words.size() : space + 1;
  }
  list.push_back(words);
  for (std::size_t i = 0; i + 1 < each.size(); ++i)
    list.push_back(each[i] + " " + each[i + 1]);
  return list;
}

bool log_has(const standin::Node& node, const std::string& text) {
  return read_file(node.datadir() / "debug.log").find(text) != std::string::npos;
}

std::size_t log_count(const standin::Node& node, const std::string& text) {
  const std::string log = read_file(node.datadir() / "debug.log");
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++n;
  return n;
}

// Waits for the log to show `text` `times` times (the node's own pace, however
// loaded the machine).
bool await_log(const standin::Node& node, const std::string& text, std::size_t times = 1) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (log_count(node, text) >= times) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(StandinRestoreIntegration, a_wallet_from_words_on_an_old_chain_sees_old_coins_only_after_a_rescan) {
  standin::Node node;
  const std::string words = node.rpc("getmywords")["word_list"];
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_mine", {{{"blocks", 5}}});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3}, {"confirmations", 2}}});
  ASSERT_EQ(node.rpc("getbalance"), 3.0);
  const Json tip = node.rpc("getblockcount");

  stop_and_drop_wallet(node);
  node.restart({"-mnemonic=" + words});
  EXPECT_EQ(node.rpc("getmywords")["word_list"], words);
  EXPECT_EQ(node.rpc("getnewaddress", {"till"}), till);
  EXPECT_EQ(node.rpc("getbalance"), 0.0);
  EXPECT_TRUE(node.rpc("listunspent").empty());
  EXPECT_TRUE(node.rpc("listtransactions").empty());
  EXPECT_EQ(node.rpc("getreceivedbyaddress", {till}), 0.0);
  // New coins count at once: the wallet is watching from its birth on.
  node.rpc("standin_pay", {{{"address", till}, {"amount", 1}}});
  node.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(node.rpc("getbalance"), 1.0);

  // A rescan that ends before the old coins' blocks does not find them.
  EXPECT_EQ(node.rpc("rescanblockchain", {0, 2}), (Json{{"start_height", 0}, {"stop_height", 2}}));
  EXPECT_EQ(node.rpc("getbalance"), 1.0);

  const Json done = node.rpc("rescanblockchain");
  EXPECT_EQ(done["start_height"], 0);
  EXPECT_EQ(done["stop_height"], node.rpc("getblockcount"));
  EXPECT_GT(node.rpc("getblockcount").get<int>(), tip.get<int>());
  EXPECT_EQ(node.rpc("getbalance"), 4.0);
  EXPECT_EQ(node.rpc("listunspent").size(), 2u);
  EXPECT_EQ(node.rpc("getreceivedbyaddress", {till}), 4.0);
  EXPECT_EQ(node.rpc("listtransactions").size(), 2u);

  // What the rescan found stays found.
  node.restart();
  EXPECT_EQ(node.rpc("getbalance"), 4.0);
}

TEST(StandinRestoreIntegration, refuses_a_rescan_range_off_the_chain) {
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  for (const Json& params : {Json{-1}, Json{4}, Json{2, 1}, Json{0, 9}}) {
    const auto refused = standin_calls::refusal(node, "rescanblockchain", params);
    ASSERT_TRUE(refused) << params;
    EXPECT_EQ(refused->code, -8) << params;
  }
  EXPECT_EQ(node.rpc("rescanblockchain", Json::object({{"start_height", 1}})),
            (Json{{"start_height", 1}, {"stop_height", 3}}));
}

TEST(StandinRestoreIntegration, reads_words_once_from_a_named_pipe_and_never_shows_them) {
  standin::Node node;
  const std::string words = node.rpc("getmywords")["word_list"];
  const std::string passphrase = "orange tiger 7";
  // The wallet those words and that pass phrase make, for comparison.
  node.rpc("standin_wallet", {{{"words", words}, {"passphrase", passphrase}}});
  const std::string first = node.rpc("getnewaddress");
  stop_and_drop_wallet(node);

  const fs::path pipe = node.datadir() / "restore-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(pipe);  // opens once the node opens its end
    out << node.conf_text() << "bip44=1\nmnemonic=" << words << "\nmnemonicpassphrase=" << passphrase << "\n";
  });
  node.restart({"-conf=" + pipe.string()});
  writer.join();

  EXPECT_EQ(node.rpc("getnewaddress"), first);
  EXPECT_EQ(node.rpc("getmywords")["passphrase"], passphrase);
  const std::string cmdline = read_file(fs::path("/proc") / std::to_string(node.pid()) / "cmdline");
  EXPECT_NE(cmdline.find("-conf="), std::string::npos);
  for (const auto& telltale : telltales(words)) {
    EXPECT_FALSE(log_has(node, telltale)) << telltale;
    EXPECT_EQ(cmdline.find(telltale), std::string::npos) << telltale;
  }
  EXPECT_FALSE(log_has(node, passphrase));
  // Read once: nobody writes the pipe again, and the node goes on answering.
  EXPECT_EQ(node.rpc("getblockcount"), 0);
}

TEST(StandinRestoreIntegration, bip44_off_makes_a_wallet_without_words_whatever_the_words_say) {
  standin::Node node;
  const std::string words = node.rpc("getmywords")["word_list"];
  const std::string first = node.rpc("getnewaddress");
  stop_and_drop_wallet(node);
  node.restart({"-bip44=0", "-mnemonic=" + words});
  const auto refused = standin_calls::refusal(node, "getmywords");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -4);
  EXPECT_NE(node.rpc("getnewaddress"), first);
}

// The rescan as a caller sees it: the call is answered at its end; meanwhile
// the node logs its progress and answers other calls.
std::future<std::string> rescan_in_background(standin::Node& node) {
  return std::async(std::launch::async, [&node] {
    standin::Client client(node.port(), node.credentials());
    const auto answer = client.post(standin::request_body("rescanblockchain", Json::array()), 60s);
    return answer.complete ? answer.body : "(no answer: " + answer.error + ")";
  });
}

TEST(StandinRestoreIntegration, a_slow_rescan_logs_each_tenth_and_can_be_aborted) {
  standin::Node node({.conf_extra = "standinrescanms=3000\n"});
  node.rpc("standin_mine", {{{"blocks", 100}}});
  EXPECT_EQ(node.rpc("abortrescan"), false) << "no rescan runs yet";

  auto whole = rescan_in_background(node);
  const std::string body = whole.get();
  EXPECT_NE(body.find(R"("stop_height":100)"), std::string::npos) << body;
  const std::string log = read_file(node.datadir() / "debug.log");
  for (int tenth = 1; tenth <= 9; ++tenth) {
    const std::string line = "Still rescanning. At block " + std::to_string(tenth * 10) +
                             ". Progress=0." + std::to_string(tenth) + "00000";
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }

  auto aborted = rescan_in_background(node);
  ASSERT_TRUE(await_log(node, "Still rescanning. At block 10. Progress=0.1", 2));
  const auto busy = standin_calls::refusal(node, "rescanblockchain");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->code, -4);
  EXPECT_EQ(node.rpc("getblockcount"), 100) << "other calls go on";
  EXPECT_EQ(node.rpc("abortrescan"), true);
  const std::string refused = aborted.get();
  EXPECT_NE(refused.find(R"("code":-1)"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Rescan aborted."), std::string::npos) << refused;
  EXPECT_EQ(node.rpc("abortrescan"), false);
}

TEST(StandinRestoreIntegration, stop_during_a_rescan_ends_it_with_the_node) {
  standin::Node node({.conf_extra = "standinrescanms=20000\n"});
  node.rpc("standin_mine", {{{"blocks", 10}}});
  auto running = rescan_in_background(node);
  ASSERT_TRUE(await_log(node, "Still rescanning. At block 1."));
  EXPECT_EQ(node.rpc("stop"), "Ravencoin server stopping");
  EXPECT_EQ(node.wait_exit(10s), 0);
  EXPECT_TRUE(running.get().starts_with("(no answer")) << "the rescan never finished";
}

}  // namespace
