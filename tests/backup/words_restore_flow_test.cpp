// The restore from recovery words end to end against the stand-in node: the
// wallet replaced by the words' wallet through a named pipe, checked, restarted
// and rescanned; the crash points a start again or an undo settles; the rescan
// that only "stop" and "abortrescan" may interrupt; the pruned node that
// rebuilds instead; the refusals; the node launch agent held and put back.
#include <algorithm>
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

#include "backup/lockbox.h"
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
#include "common/json.h"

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
                   std::optional<std::string> wallet_pass = std::nullopt,
                   std::optional<std::string> words_pass = std::nullopt) {
  return rt::block(words_restore::start(words, std::move(pass), std::move(wallet_pass), std::move(words_pass)));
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
  // them), paid `amount` in a confirmed block before the restore: half to
  // the 2nd receive address, a quarter each to the 50th and to the 6th change
  // address, none of which a wallet knows before it has handed it out
  // unless it owns its whole key pool. `paid` gets the three addresses.
  std::string funded_words_elsewhere(const std::string& pass, double amount,
                                     std::vector<std::string>* paid = nullptr) {
    std::string words;
    {
      standin::Node other;
      words = other.rpc("getmywords")["word_list"];
    }
    const auto derived = words::addresses(words, pass, 50, 6, words::kTestVersion);
    EXPECT_TRUE(derived);
    const std::string mine = node->rpc("getnewaddress");
    node->rpc("generatetoaddress", Json::array({110, mine}));
    const std::vector<std::pair<std::string, double>> payments = {
        {derived->receive[1], amount / 2}, {derived->receive[49], amount / 4}, {derived->change[5], amount / 4}};
    for (const auto& [to, sum] : payments) {
      node->rpc("sendtoaddress", Json::array({to, sum}));
      if (paid != nullptr) paid->push_back(to);
    }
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
  std::vector<std::string> paid;
  const std::string words = funded_words_elsewhere(kPass, 12.5, &paid);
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
  const std::string proc = "/proc/" + std::to_string(daemon_pid());
  const std::string cmdline = read_file(proc + "/cmdline");
  EXPECT_EQ(fs::read_symlink(proc + "/fd/2"), "/dev/null") << "the daemon writes nothing out";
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
  const auto coins = node_call("listunspent");
  ASSERT_TRUE(coins) << coins.error();
  std::vector<std::string> found;
  for (const auto& c : *coins)
    found.push_back(c["address"]);
  std::sort(found.begin(), found.end());
  std::sort(paid.begin(), paid.end());
  EXPECT_EQ(found, paid) << "each payment is the restored wallet's own";

  EXPECT_TRUE(words_restore::log_hidden());
  ASSERT_TRUE(words_restore::close());
  EXPECT_FALSE(words_restore::log_hidden());
  EXPECT_EQ(read_file(node->datadir() / *saved->aside), old_wallet) << "the old wallet stays beside";
}

const std::string kWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kRescanHold = "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.";
const std::string kAlreadyRunning = "복구 단어로 되살리기가 이미 진행 중입니다. 끝난 뒤 다시 해 주세요.";

// The methods the node was asked, but the test's own controls.
std::vector<std::string> asked(standin::Client& client) {
  const auto answer = client.post(standin::request_body("standin_requests", Json::array()));
  const Json parsed = Json::parse(answer.body);
  std::vector<std::string> out;
  for (const auto& r : parsed["result"]) {
    const std::string m = r.value("method", "");
    if (!m.starts_with("standin_")) out.push_back(m);
  }
  return out;
}

TEST_F(WordsRestoreFlow, while_rescanning_only_stop_and_abortrescan_reach_the_node) {
  make_node({.conf_extra = "standinrescanms=3000\n"});
  const std::string words = funded_words_elsewhere("", 3);
  ASSERT_TRUE(start(words));
  ASSERT_TRUE(rt::block(words_restore::check()));
  standin::Client client(node->port(), read_file(node->datadir() / ".cookie"));
  client.post(standin::request_body("standin_requests_clear", Json::array()));

  const auto rescan = rt::block(words_restore::rescan());
  ASSERT_TRUE(rescan) << rescan.error();
  EXPECT_TRUE(words_restore::RESCAN.load());
  EXPECT_EQ(node_call("getblockcount").error(), kRescanHold);
  EXPECT_EQ(node_call("getbalance").error(), kRescanHold);
  EXPECT_EQ(start(kWords).error(), kAlreadyRunning);
  EXPECT_EQ(rt::block(words_restore::undo()).error(),
            "옛 거래를 찾는 중이라 되돌리지 못했습니다. 「찾기 멈추기」를 먼저 눌러 주세요.");
  EXPECT_EQ(rt::block(words_restore::rescan()).error(), kAlreadyRunning);
  // The progress comes from the node's log, without a call.
  Json s;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    s = status();
    if (!s["at_block"].is_null()) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(s["stage"], "rescanning");
  EXPECT_EQ(s["rescanning"], true);
  EXPECT_EQ(s["interrupted"], false);
  ASSERT_FALSE(s["at_block"].is_null()) << s.dump();
  EXPECT_GT(s["progress"].get<double>(), 0);
  EXPECT_EQ(s["can"], (Json{{"start", false}, {"check", false}, {"rescan", false},
                            {"undo", false},  {"abort", true},  {"close", false}}));

  const auto aborted = rt::block(words_restore::abort_rescan());
  ASSERT_TRUE(aborted) << aborted.error();
  EXPECT_EQ(*aborted, (Json{{"aborted", true}}));
  for (auto until = std::chrono::steady_clock::now() + 60s;
       words_restore::RESCAN.load() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  // The rescan's own block count before it began, then only the rescan and its abort.
  EXPECT_EQ(asked(client), (std::vector<std::string>{"getblockcount", "rescanblockchain", "abortrescan"}));
  ASSERT_TRUE(stage_becomes("waiting_rescan"));
  const auto saved = words_restore::read_saved(app);
  EXPECT_TRUE(saved->aborted);
  EXPECT_EQ(saved->last_error, "");
  // The dialog learns that the search was stopped, not that it never began.
  s = status();
  EXPECT_EQ(s["aborted"], true) << s.dump();
  EXPECT_EQ(s["last_error"], "") << s.dump();
  EXPECT_EQ(rt::block(words_restore::abort_rescan()).error(), "멈출 찾기가 없습니다.");
  EXPECT_EQ(node_call("getbalance")->get<double>(), 0) << "an aborted rescan found nothing yet";

  // The final exit during a rescan leaves the node rescanning; a stop ends both.
  client.post(standin::request_body("standin_requests_clear", Json::array()));
  ASSERT_TRUE(rt::block(words_restore::rescan()));
  for (auto until = std::chrono::steady_clock::now() + 60s;
       status()["at_block"].is_null() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  services::stop_on_exit();
  EXPECT_TRUE(standin::folder_locked(node->datadir())) << "the node keeps running";
  EXPECT_TRUE(words_restore::RESCAN.load());
  EXPECT_EQ(asked(client), (std::vector<std::string>{"getblockcount", "rescanblockchain"}));
  EXPECT_TRUE(node_call("stop"));
  ASSERT_TRUE(stage_becomes("waiting_rescan"));
  EXPECT_FALSE(words_restore::read_saved(app)->aborted);
  EXPECT_FALSE(words_restore::read_saved(app)->last_error.empty()) << "the node went away mid-rescan";
  s = status();
  EXPECT_EQ(s["aborted"], false) << s.dump();
  EXPECT_EQ(s["last_error"], words_restore::read_saved(app)->last_error) << "the failure reaches the dialog";
  bool gone = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !gone && std::chrono::steady_clock::now() < until;) {
    gone = !standin::folder_locked(node->datadir());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the stop ended the node";
}

TEST_F(WordsRestoreFlow, a_pruned_node_rebuilds_its_chain_instead_of_rescanning) {
  make_node({.conf_extra = "prune=550\n"});
  const auto pre = rt::block(words_restore::preflight(kWords, std::nullopt));
  ASSERT_TRUE(pre) << pre.error();
  EXPECT_EQ((*pre)["plan"], "prune");
  ASSERT_TRUE(start(kWords));
  const auto checked = rt::block(words_restore::check());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, (Json{{"match", true}, {"stage", "reindexing"}, {"plan", "prune"}}));
  // The marker steered the normal start, which took it away once launched.
  EXPECT_NE(last_command_line().find(" -reindex "), std::string::npos) << last_command_line();
  EXPECT_FALSE(fs::exists(app / "words-reindex"));
  EXPECT_EQ(rt::block(words_restore::rescan()).error(),
            "가지치기(prune) 노드라 체인을 다시 받으며 옛 거래를 찾습니다. 따로 찾을 필요가 없습니다.");
  EXPECT_EQ(status()["can"]["rescan"], false);
  EXPECT_EQ(status()["can"]["close"], true);

  // With the start failing, the marker stays for the next one.
  words_restore::Saved saved = *words_restore::read_saved(app);
  ASSERT_TRUE(node_call("stop"));
  stop_detached(node->datadir());
  fs::remove(bin / "ravend");
  rt::block(words_restore::start_normal("prune"));
  EXPECT_EQ(read_file(app / "words-reindex"), "1");
}

TEST_F(WordsRestoreFlow, refusals_leave_the_node_and_its_wallet_as_they_were) {
  make_node({});
  const std::string own = node->rpc("getmywords")["word_list"];
  node->rpc("getnewaddress");
  const std::string wallet_before = read_file(node->datadir() / "wallet.dat");
  const std::string bad_pass =
      "비밀 문구에 # 이나 줄바꿈, 앞뒤 빈칸이 있거나 너무 길면(256바이트 초과) 노드에 전할 수 없어 되살리지 "
      "않았습니다.";
  const std::string few = "abandon abandon abandon";
  const std::string unknown =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zzzz";
  const std::string checksum =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon";
  struct Case {
    std::string conf;  // more vezav.conf lines
    std::string words;
    std::optional<std::string> pass;
    std::string refusal;
    std::function<void()> arrange = {};
  };
  const std::vector<Case> cases = {
      {"", few, std::nullopt, words::check(few).error().message()},
      {"", unknown, std::nullopt, words::check(unknown).error().message()},
      {"", checksum, std::nullopt, words::check(checksum).error().message()},
      {"disablewallet=1\n", kWords, std::nullopt,
       "노드 설정에 지갑이 꺼져 있어(disablewallet) 복구 단어로 되살릴 수 없습니다."},
      {"wallet=shop.dat\n", kWords, std::nullopt,
       "노드가 wallet.dat 이 아닌 지갑 파일(shop.dat)을 쓰도록 설정돼 있어 되살리지 않았습니다."},
      {"", kWords, "with # inside", bad_pass},
      {"", kWords, "trailing ", bad_pass},
      {"", kWords, "two\nlines", bad_pass},
      {"", kWords, std::string(257, 'p'), bad_pass},
      {"", own, std::nullopt, "지금 지갑이 이미 이 복구 단어의 지갑입니다. 되살릴 필요가 없습니다."},
      {"", kWords, std::nullopt, kAlreadyRunning, [] { words_restore::BUSY = true; }},
      {"", kWords, std::nullopt, kAlreadyRunning,
       [this] { write_file(app / "words-restore.json", R"({"stage":"waiting_rescan","plan":"rescan"})"); }},
      {"", kWords, std::nullopt, "레이븐 노드 프로그램을 찾지 못해 되살릴 수 없습니다.",
       [this] { fs::remove(bin / "ravend"); }},
  };
  const std::string conf = read_file(node->datadir() / "vezav.conf");
  for (const auto& c : cases) {
    write_file(node->datadir() / "vezav.conf", conf + c.conf);
    if (c.arrange) c.arrange();
    const auto answer = start(c.words, c.pass);
    words_restore::BUSY = false;
    ASSERT_FALSE(answer) << c.conf << c.words;
    EXPECT_EQ(answer.error(), c.refusal) << c.conf << c.words;
    EXPECT_TRUE(node_call("getblockcount")) << c.refusal << ": the node still runs";
    EXPECT_EQ(read_file(node->datadir() / "wallet.dat"), wallet_before);
    fs::remove(app / "words-restore.json");
    if (!fs::exists(bin / "ravend")) fs::create_symlink(standin::program(), bin / "ravend");
  }
  write_file(node->datadir() / "vezav.conf", conf);

  // An encrypted wallet takes its pass phrase; after the fifth wrong one the
  // owner waits, also for the right one.
  node->rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "shop wallet pass"}}}));
  EXPECT_EQ(start(kWords).error(), "지갑 암호를 넣어 주세요.");
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(start(kWords, std::nullopt, "wrong " + std::to_string(i)).error(), "지갑 암호가 맞지 않습니다.") << i;
  const std::string waiting = start(kWords, std::nullopt, "shop wallet pass").error();
  EXPECT_TRUE(waiting.starts_with("여러 번 틀려서 잠시 기다려야 해요. ")) << waiting;
  EXPECT_TRUE(waiting.ends_with("초 뒤에 다시 해 주세요.")) << waiting;
  EXPECT_FALSE(fs::exists(app / "words-restore.json"));
  walletfile::FAILS = 0;
  walletfile::NEXT_TRY = 0;
  const auto started = start(kWords, std::nullopt, "shop wallet pass");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["stage"], "created");
}

// A damaged backup pass-phrase file and a plain wallet made with a recovery
// words pass phrase: that wallet's words and their pass phrase prove the
// owner; the words alone prove nothing.
TEST_F(WordsRestoreFlow, with_a_damaged_backup_pass_file_the_set_aside_wallets_words_and_their_pass_prove_the_owner) {
  make_node({});
  const std::string own_pass = "old words pass 9";
  node->rpc("standin_wallet", Json::array({{{"words", testing_support::kLegalWords}, {"passphrase", own_pass}}}));
  const auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE(lockbox::pass_store(*lockbox::wrap_key(*key, "backup pass")));
  write_file(lockbox::wrap_path(), "ZTW1 damaged and short");

  const auto pre = rt::block(words_restore::preflight(kWords, std::nullopt));
  ASSERT_TRUE(pre) << pre.error();
  EXPECT_EQ((*pre)["proof"], "backup");
  EXPECT_EQ((*pre)["proof_words"], true);

  const std::string wrong =
      "복구 단어가 맞지 않습니다. 적어 둔 단어를 순서대로 띄어 써서 넣고, 지갑을 만들 때 복구 단어 암호를 정했다면 그 "
      "암호도 넣어 주세요.";
  EXPECT_EQ(start(kWords, std::nullopt, testing_support::kLegalWords).error(), wrong);
  EXPECT_FALSE(fs::exists(app / "words-restore.json"));
  const auto started = start(kWords, std::nullopt, testing_support::kLegalWords, own_pass);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["stage"], "created");
}

// A node that leaves the words aside (bip44=0) makes a wallet without them:
// the check refuses, and a start again over it gets the words' wallet.
TEST_F(WordsRestoreFlow, a_wallet_without_the_words_fails_the_check_and_a_start_again_mends_it) {
  make_node({});
  const std::string old_wallet = read_file(node->datadir() / "wallet.dat");
  fs::remove(bin / "ravend");
  write_file(bin / "ravend", "#!/bin/sh\nexec '" + standin::program().string() + "' \"$@\" -bip44=0\n");
  fs::permissions(bin / "ravend", fs::perms(0755));
  ASSERT_TRUE(start(kWords));
  EXPECT_EQ(rt::block(words_restore::check()).error(),
            "새로 만든 지갑의 첫 주소가 복구 단어의 첫 주소와 다릅니다. 단어와 비밀 문구를 확인해 「다시 "
            "하기」를 누르거나 옛 지갑으로 되돌려 주세요.");
  Json s = status();
  EXPECT_EQ(s["stage"], "created");
  EXPECT_EQ(s["can"]["start"], true);
  EXPECT_EQ(s["can"]["undo"], true);
  const std::string aside = s["aside"];

  fs::remove(bin / "ravend");
  fs::create_symlink(standin::program(), bin / "ravend");
  const auto again = start(kWords);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(status()["aside"], aside) << "the old wallet's name stays";
  ASSERT_TRUE(rt::block(words_restore::check()));
  EXPECT_EQ(read_file(node->datadir() / aside), old_wallet);
  int from_words = 0;
  for (const auto& e : fs::directory_iterator(node->datadir()))
    from_words += e.path().filename().string().starts_with("wallet.dat.from-words-") ? 1 : 0;
  EXPECT_EQ(from_words, 1) << "the wordless wallet is kept aside too";
}

std::string can_text(const Json& can) {
  return std::string(can["start"] == true ? "S" : ".") + (can["check"] == true ? "C" : ".") +
         (can["rescan"] == true ? "R" : ".") + (can["undo"] == true ? "U" : ".") +
         (can["abort"] == true ? "A" : ".") + (can["close"] == true ? "X" : ".");
}

// What a crash left at each stage (the state file and the node folder's
// wallet files), what holds the node and the other restores meanwhile, what
// the owner is offered, and the start again or undo that settles it: one
// "wallet.dat" at the end, the owner's old wallet intact.
TEST_F(WordsRestoreFlow, each_crash_point_is_settled_by_a_start_again_or_an_undo) {
  const std::string kAside = "wallet.dat.before-words-20261228-101500";
  const std::string kStageHold =
      "지갑을 되살리는 중이라 노드를 켜지 않았습니다. 「이 컴퓨터 › 백업 › 복구 단어로 되살리기」에서 이어 하거나 "
      "옛 지갑으로 되돌려 주세요.";
  const std::string kWordsRunning = "복구 단어로 지갑을 되살리는 중입니다. 끝나거나 되돌린 뒤 다시 시도해 주세요.";
  std::string words_wallet;  // an unchecked words wallet a crashed creating left
  {
    standin::Node other({.regtest = true});
    other.rpc("getnewaddress");
    other.rpc("stop");
    ASSERT_TRUE(other.wait_exit(20s));
    words_wallet = read_file(other.datadir() / "wallet.dat");
  }
  make_node({});
  node->rpc("getnewaddress");
  node->rpc("stop");
  ASSERT_TRUE(node->wait_exit(20s));
  const fs::path dir = node->datadir();
  const std::string old_wallet = read_file(dir / "wallet.dat");
  ASSERT_FALSE(old_wallet.empty());

  struct Case {
    std::string stage;
    bool aside_on_disk;   // the old wallet sits under kAside
    bool wallet_present;  // "wallet.dat" exists
    bool wallet_is_old;   // ... and is the old wallet (else an unchecked words wallet)
    bool running;         // the node runs when the owner comes back
    bool held;            // node_start_hold says kStageHold
    bool begin_refused;   // RestoreOperation::begin refuses
    std::string can;
    std::string action;   // "start" or "undo"
  };
  const std::vector<Case> cases = {
      {"stopping", false, true, true, true, false, false, "S....X", "start"},
      {"set_aside", true, false, false, false, true, true, "S..U..", "undo"},
      {"set_aside", false, true, true, false, true, true, "S..U..", "start"},
      {"set_aside", true, true, false, false, true, true, "S..U..", "start"},
      {"creating", true, true, false, false, true, true, "S..U..", "start"},
      {"creating", true, false, false, false, true, true, "S..U..", "undo"},
      {"created", true, true, false, true, false, false, "SC.U..", "start"},
      {"created", true, true, false, true, false, false, "SC.U..", "undo"},
      {"undoing", false, true, true, false, true, true, "...U..", "undo"},
      {"undoing", true, true, false, false, true, true, "...U..", "undo"},
      {"rescanning", true, true, false, true, false, false, "..RU.X", "undo"},
  };
  for (const auto& c : cases) {
    const std::string label = c.stage + " " + c.action + (c.aside_on_disk ? " aside" : "") +
                              (c.wallet_present ? (c.wallet_is_old ? " old" : " words") : "");
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("wallet.dat")) fs::remove(e.path());
    if (c.aside_on_disk) write_file(dir / kAside, old_wallet);
    if (c.wallet_present) write_file(dir / "wallet.dat", c.wallet_is_old ? old_wallet : words_wallet);
    const std::string aside_json = c.stage == "stopping" ? "null" : "\"" + kAside + "\"";
    // The old wallet's inode, as an undo saves it before its moves.
    const std::uint64_t inode = c.aside_on_disk ? words_restore::inode_of(dir / kAside)
                                : c.wallet_is_old ? words_restore::inode_of(dir / "wallet.dat")
                                                  : 0;
    write_file(app / "words-restore.json", R"({"stage":")" + c.stage + R"(","aside":)" + aside_json +
                                               R"(,"plan":"rescan","network":"regtest","agent_held":false,)" +
                                               R"("aside_inode":)" + std::to_string(inode) + "}");
    if (c.running) {
      rt::block(services::start_parts(false));
      ASSERT_TRUE(standin::folder_locked(dir)) << label;
    }

    const auto hold = words_restore::node_start_hold();
    EXPECT_EQ(hold.value_or(""), c.held ? kStageHold : "") << label;
    {
      auto begun = recover::RestoreOperation::begin();
      EXPECT_EQ(begun ? std::string() : begun.error(), c.begin_refused ? kWordsRunning : "") << label;
    }
    const Json s = status();
    EXPECT_EQ(can_text(s["can"]), c.can) << label;
    EXPECT_EQ(s["interrupted"], c.stage == "stopping" || c.stage == "rescanning") << label;

    std::vector<std::string> asides;
    if (c.action == "start") {
      const auto started = start(kWords);
      ASSERT_TRUE(started) << label << ": " << started.error();
      const auto saved = words_restore::read_saved(app);
      ASSERT_TRUE(saved && saved->aside) << label;
      EXPECT_EQ(saved->stage, "created") << label;
      EXPECT_EQ(read_file(dir / *saved->aside), old_wallet) << label << ": the old wallet is intact";
      EXPECT_NE(read_file(dir / "wallet.dat"), old_wallet) << label;
      EXPECT_NE(read_file(dir / "wallet.dat"), words_wallet) << label;
    } else {
      const auto undone = rt::block(words_restore::undo());
      ASSERT_TRUE(undone) << label << ": " << undone.error();
      EXPECT_EQ((*undone)["stage"], "undone") << label;
      EXPECT_EQ(read_file(dir / "wallet.dat"), old_wallet) << label << ": the old wallet is back";
      EXPECT_FALSE(fs::exists(dir / kAside)) << label;
      if (c.aside_on_disk && c.wallet_present) {
        ASSERT_TRUE((*undone)["kept"].is_string()) << label;
        EXPECT_EQ(read_file(dir / (*undone)["kept"].get<std::string>()), words_wallet) << label;
      }
      EXPECT_TRUE(node_call("getblockcount")) << label << ": the node runs its old wallet again";
    }
    // Whatever the crash left beside it stays beside, under names of its own.
    int wallets = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      wallets += name == "wallet.dat" ? 1 : 0;
      if (name.starts_with("wallet.dat.from-words-")) {
        EXPECT_EQ(read_file(e.path()), words_wallet) << label << ": " << name;
      }
    }
    EXPECT_EQ(wallets, 1) << label;
    stop_detached(dir);
    fs::remove(app / "words-restore.json");
  }
}

// With a node unit installed, a start takes it out of play and the undo or the
// close puts it back, once.
class WordsRestoreAgentFlow : public login_testing::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    fs::create_symlink(standin::program(), bin_ / "ravend");
    write_file(app_ / "mode.json", R"({"mode":"wallet"})");
    services::set_launch_wait_for_tests(50ms);
    node.emplace(standin::Node::Options{.regtest = true});
    node->point_program_here(app_);
    ASSERT_TRUE(health::autostart_enable((bin_ / "ravend").string(), node->datadir().string()));
    fs::remove(tmp_ / "systemctl.log");
  }
  void TearDown() override {
    if (node) {
      for (auto until = std::chrono::steady_clock::now() + 20s;
           standin::folder_locked(node->datadir()) && std::chrono::steady_clock::now() < until;) {
        const std::string pid = read_file(node->datadir() / "ravend.pid");
        if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
        std::this_thread::sleep_for(20ms);
      }
    }
    services::set_launch_wait_for_tests(2500ms);
    words_restore::BUSY = false;
  }
  EnvGuard ipfs_env{"SABLEWICK_IPFS_API_PORT", std::to_string(standin::free_port())};
  std::optional<standin::Node> node;
};

TEST_F(WordsRestoreAgentFlow, start_holds_the_node_unit_and_undo_or_close_loads_it_once) {
  const std::string unload = "--user disable --now kr.sablewick.ravend.service";
  const std::string load = "--user enable --now kr.sablewick.ravend.service";
  ASSERT_TRUE(start(kWords));
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{unload}));
  EXPECT_TRUE(words_restore::read_saved(app_)->agent_held);
  ASSERT_TRUE(rt::block(words_restore::undo()));
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{unload, load}));
  ASSERT_TRUE(words_restore::close());
  EXPECT_EQ(systemctl_calls().size(), 2u) << "put back already";

  ASSERT_TRUE(start(kWords));
  ASSERT_TRUE(rt::block(words_restore::check()));
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{unload, load, unload})) << "the check leaves it held";
  ASSERT_TRUE(words_restore::close());
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{unload, load, unload, load}));
  EXPECT_FALSE(words_restore::read_saved(app_)->agent_held);
}

// An undo whose kept wallet is gone brings nothing back and says so: the
// restore stays where it was, the node keeps running the words wallet.
TEST_F(WordsRestoreFlow, an_undo_whose_kept_wallet_is_gone_says_what_the_node_runs) {
  make_node({});
  ASSERT_TRUE(start(kWords));
  const auto saved = words_restore::read_saved(app);
  ASSERT_TRUE(saved && saved->aside);
  fs::remove(node->datadir() / *saved->aside);
  const std::string words_wallet = read_file(node->datadir() / "wallet.dat");
  const auto undone = rt::block(words_restore::undo());
  ASSERT_FALSE(undone) << undone->dump();
  EXPECT_EQ(undone.error(), "옆에 남겨 둔 옛 지갑(" + *saved->aside +
                                ")이 노드 폴더에 없어 되돌리지 못했습니다. 지금 노드의 wallet.dat 은 복구 단어로 만든 "
                                "지갑 그대로입니다. 옛 지갑 파일을 그 이름으로 노드 폴더에 다시 놓은 뒤 되돌려 주세요.");
  EXPECT_EQ(status()["stage"], "created");
  EXPECT_EQ(read_file(node->datadir() / "wallet.dat"), words_wallet);
  EXPECT_TRUE(node_call("getblockcount")) << "the node was not stopped for nothing";
}

// A rescan this process no longer waits for (the program was restarted) goes
// on while the node runs: it is told stopped only once the node is down.
TEST_F(WordsRestoreFlow, a_rescan_left_by_a_restart_is_told_stopped_only_once_the_node_is_down) {
  make_node({});
  write_file(app / "words-restore.json",
             R"({"stage":"rescanning","aside":"wallet.dat.before-words-20261228-101500","plan":"rescan",)"
             R"("network":"regtest","agent_held":false})");
  Json s = status();
  EXPECT_EQ(s["interrupted"], true);
  EXPECT_EQ(s["node_running"], true) << s.dump();
  node->rpc("stop");
  ASSERT_TRUE(node->wait_exit(20s));
  s = status();
  EXPECT_EQ(s["interrupted"], true);
  EXPECT_EQ(s["node_running"], false) << s.dump();
}

// The check of a words wallet whose offline node will not stop: the restore
// stays at created, so the 「확인」 the refusal names is still offered.
TEST_F(WordsRestoreFlow, a_check_whose_node_will_not_stop_stays_where_it_can_be_checked_again) {
  make_node({});
  ASSERT_TRUE(start(kWords));
  (void)node_call("standin_fault",
                  Json::array({{{"method", "stop"}, {"mode", "error"}, {"times", 0}, {"message", "busy"}}}));
  words_restore::set_stop_limit_for_tests(1s);
  const auto checked = rt::block(words_restore::check());
  words_restore::set_stop_limit_for_tests(120s);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "노드가 2분 안에 멈추지 않아 다시 켜지 못했습니다. 노드를 끈 뒤 「확인」을 다시 눌러 주세요.");
  const Json s = status();
  EXPECT_EQ(s["stage"], "created");
  EXPECT_EQ(s["can"]["check"], true);
  (void)node_call("standin_fault", Json::array({{{"method", "stop"}, {"mode", "none"}}}));
  const auto again = rt::block(words_restore::check());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["stage"], "waiting_rescan");
}

// A node that does not stop within the limit: nothing is moved, the
// restore stays where it was.
TEST_F(WordsRestoreFlow, a_node_that_will_not_stop_leaves_everything_as_it_was) {
  make_node({});
  const std::string wallet_before = read_file(node->datadir() / "wallet.dat");
  node->rpc("standin_fault", Json::array({{{"method", "stop"}, {"mode", "error"}, {"times", 0}, {"message", "busy"}}}));
  words_restore::set_stop_limit_for_tests(1s);
  const auto started = start(kWords);
  words_restore::set_stop_limit_for_tests(120s);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "노드가 2분 안에 멈추지 않아 되살리기를 시작하지 않았습니다. 노드를 끈 뒤 다시 해 주세요.");
  EXPECT_EQ(status()["stage"], "");
  EXPECT_EQ(status()["can"]["start"], true);
  EXPECT_EQ(read_file(node->datadir() / "wallet.dat"), wallet_before);
  EXPECT_TRUE(node_call("getblockcount"));
}

}  // namespace
}  // namespace words_restore_flow_test
