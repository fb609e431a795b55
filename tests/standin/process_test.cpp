// The stand-in as a process: its files in the data folder, its lock, its stops
// and its detached start.
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/proc.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::read_file;

// Asks whether any process holds the folder's lock, which lets a test watch a daemon that it has
// no Node object for.
bool lock_is_free(const fs::path& dir) {
  return !standin::folder_locked(dir);
}

TEST(StandinProcessIntegration, writes_a_private_cookie_and_removes_it_on_stop) {
  standin::Node node;
  const auto cookie_path = node.datadir() / ".cookie";
  const std::string cookie = read_file(cookie_path);
  ASSERT_TRUE(cookie.starts_with("__cookie__:")) << cookie;
  // The prefix checked above is 11 characters long, so this leaves the password alone: 64
  // lowercase hex digits.
  const std::string password = cookie.substr(11);
  EXPECT_EQ(password.size(), 64u);
  EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(cookie_path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, which must be read
  // and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(fs::is_regular_file(node.datadir() / "wallet.dat"));

  EXPECT_EQ(node.rpc("stop"), "Ravencoin server stopping");
  // Waiting for the exit comes before the file checks: stop is answered while the process is still
  // shutting down.
  EXPECT_EQ(node.wait_exit(5s), 0);
  EXPECT_FALSE(fs::exists(cookie_path));
  EXPECT_NE(read_file(node.datadir() / "debug.log").find("Shutdown: done"), std::string::npos);
}

TEST(StandinProcessIntegration, configured_credentials_replace_the_cookie) {
  standin::Node node({.cookie = false});
  EXPECT_FALSE(fs::exists(node.datadir() / ".cookie"));
  EXPECT_TRUE(node.credentials().starts_with("shop:"));
  EXPECT_EQ(node.rpc("getblockcount"), 0);
  // Uses a bare Client because post returns the HTTP status, which is what matters here. A
  // cookie-style login must get 401 once credentials are configured.
  standin::Client stranger(node.port(), "__cookie__:" + std::string(64, '0'));
  EXPECT_EQ(stranger.post(standin::request_body("getblockcount", Json::array())).status, 401);
}

TEST(StandinProcessIntegration, stops_cleanly_on_sigterm_and_sigint) {
  // Each signal gets its own node and folder, so the second round can't pass on what the first one
  // saved.
  for (const int signal : {SIGTERM, SIGINT}) {
    standin::Node node;
    const std::string address = node.rpc("getnewaddress", {"kept"});
    ASSERT_EQ(::kill(node.pid(), signal), 0);
    EXPECT_EQ(node.wait_exit(5s), 0) << "signal " << signal;
    EXPECT_FALSE(fs::exists(node.datadir() / ".cookie"));
    node.restart();
    // The address was made just before the signal, so finding it after the restart shows that the
    // stop lost no wallet state.
    EXPECT_EQ(node.rpc("validateaddress", {address})["ismine"], true);
  }
}

TEST(StandinProcessIntegration, stops_cleanly_with_requests_held_and_hanging) {
  standin::Node node;
  // Two ways for a request to stay open, one held and one hung by a fault, each on its own method
  // so that the other calls in this test still get answers.
  node.rpc("standin_hold", {{{"method", "getblockcount"}}});
  node.rpc("standin_fault", {{{"method", "getbestblockhash"}, {"mode", "hang"}}});
  std::vector<std::thread> callers;
  for (const char* method : {"getblockcount", "getbestblockhash"}) {
    // method is captured by value because the loop variable changes; node by reference, since the
    // threads are joined before it goes out of scope.
    callers.emplace_back([&node, method] {
      standin::Client(node.port(), node.credentials()).post(standin::request_body(method, Json::array()), 5s);
    });
  }
  // Stopping before both requests have arrived would test an idle node. The loop polls until two
  // are listed, and the 5 second limit keeps a lost one from blocking the test for good.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       node.rpc("standin_requests").size() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(node.rpc("stop"), "Ravencoin server stopping");
  // A sanitizer finding at exit (a leaked coroutine, say) would show as another exit status.
  EXPECT_EQ(node.wait_exit(5s), 0);
  // Joined after the exit, when the open connections have ended; each post also has its own 5
  // second limit. Destroying a thread that is still joinable would terminate the whole test
  // program.
  for (auto& t : callers)
    t.join();
}

TEST(StandinProcessIntegration, keeps_chain_wallet_and_assets_across_a_restart) {
  standin::Node node;
  // Blocks and headers differ, so a restart that filled one in from the other would be noticed.
  node.rpc("standin_set", {{{"blocks", 1200}, {"headers", 1250}, {"assets", {{"SHOP", {{"amount", 10}}}}}}});
  const std::string address = node.rpc("getnewaddress", {"store"});
  const std::string paid =
      node.rpc("standin_pay", {{{"address", address}, {"amount", 2.5}, {"confirmations", 3}}});
  // Sent to the wallet's own address, so the 1 comes straight back and the fee alone is lost.
  const std::string sent = node.rpc("sendtoaddress", Json::array({address, 1}));
  const Json before = node.rpc("getblockchaininfo");
  const std::string old_cookie = node.credentials();

  node.restart();

  // A new cookie is written at each start, so a client must read the credentials again after a
  // restart.
  EXPECT_NE(node.credentials(), old_cookie);
  const Json after = node.rpc("getblockchaininfo");
  EXPECT_EQ(after["blocks"], 1200);
  EXPECT_EQ(after["headers"], 1250);
  EXPECT_EQ(after["bestblockhash"], before["bestblockhash"]);
  EXPECT_EQ(after["mediantime"], before["mediantime"]);
  // 2.5 came in and 0.00226 went in fees, leaving 2.49774.
  EXPECT_DOUBLE_EQ(node.rpc("getbalance").get<double>(), 2.5 - 0.00226);
  EXPECT_EQ(node.rpc("listmyassets"), Json({{"SHOP", 10.0}}));
  const Json listed = node.rpc("listtransactions", Json::array({"*", 10}));
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0]["txid"], paid);
  // Still 3: no block was mined since, and the restart must not add or lose any.
  EXPECT_EQ(listed[0]["confirmations"], 3);
  EXPECT_EQ(listed[1]["txid"], sent);
  EXPECT_EQ(node.rpc("validateaddress", {address})["account"], "store");
}

// What a restarted node must give back: its chain, coins, wallet history and addresses.
Json wallet_view(standin::Node& node) {
  // Gathered into one value so that a single comparison covers the lot. The arguments are wide on
  // purpose: 1000 entries is far more than the tests create, 0 confirmations takes in waiting
  // coins, and true lists addresses that have received nothing.
  return {{"chain", node.rpc("getblockchaininfo")["bestblockhash"]},
          {"balance", node.rpc("getbalance")},
          {"history", node.rpc("listtransactions", Json::array({"*", 1000}))},
          {"coins", node.rpc("listunspent", Json::array({0}))},
          {"received", node.rpc("listreceivedbyaddress", Json::array({0, true}))}};
}

// Changes of every kind the node saves: new addresses and labels, payments in and
// out (coins spent and made), blocks mined over waiting transactions.
void make_changes(standin::Node& node, const std::string& tag) {
  // The tag keeps the labels of one round apart from those of the next on the same node.
  const std::string till = node.rpc("getnewaddress", {"till-" + tag});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3}, {"confirmations", 2}}});
  // No confirmations are given, so this payment and the send after it are still waiting when the
  // two blocks are mined.
  node.rpc("standin_pay", {{{"address", node.rpc("getnewaddress")}, {"amount", 1.5}}});
  node.rpc("sendtoaddress", Json::array({node.rpc("getnewaddress"), 1}));
  node.rpc("setaccount", {till, "renamed-" + tag});
  node.rpc("standin_mine", {{{"blocks", 2}}});
  // Comes after the mining, so one transaction is still unconfirmed when the caller takes its
  // view.
  node.rpc("sendtoaddress", Json::array({till, 0.5}));
}

void kill_now(standin::Node& node) {
  // SIGKILL can't be caught, so no shutdown code runs and what comes back is what was on disk
  // already.
  ASSERT_EQ(::kill(node.pid(), SIGKILL), 0);
  // A death by signal is reported as the negative signal number, here -9. A failed ASSERT returns
  // from this helper, not from the test that called it.
  ASSERT_EQ(node.wait_exit(5s), -SIGKILL);
}

TEST(StandinProcessIntegration, a_killed_node_comes_back_with_every_change_it_answered) {
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  make_changes(node, "first");
  const Json first = wallet_view(node);
  kill_now(node);
  node.restart();
  EXPECT_EQ(wallet_view(node), first);

  // Changes after a start that folded the earlier ones in come back too, once each.
  make_changes(node, "second");
  const Json second = wallet_view(node);
  kill_now(node);
  node.restart();
  EXPECT_EQ(wallet_view(node), second);
  // One more restart with nothing changed in between: if the journal were applied again, payments
  // would show up twice.
  node.restart();
  EXPECT_EQ(wallet_view(node), second);
}

TEST(StandinProcessIntegration, a_journal_left_behind_or_cut_short_by_a_kill_is_not_applied_twice) {
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  make_changes(node, "kept");
  const Json view = wallet_view(node);
  kill_now(node);
  const auto journal = node.datadir() / "standin-state.json.journal";
  // Copied now, because the next start folds the journal in and this text is needed to put it
  // back.
  const std::string lines = read_file(journal);
  ASSERT_FALSE(lines.empty()) << "the changes wait in the journal until the next start";

  struct Case {
    const char* what;
    std::string journal;
  };
  // The first row repeats changes the state file already holds. The second adds a line that breaks
  // off inside a string and so isn't valid JSON; it has to be dropped without losing the lines
  // before it.
  const std::vector<Case> cases = {
      // Killed after the state file took the journal in but before the journal was emptied.
      {"already folded in", lines},
      // Killed half-way through appending a change it had not answered yet.
      {"last line cut short", lines + R"({"seq":999999,"lists":{"keys":{"drop":[],"put)"},
  };
  for (const auto& c : cases) {
    node.restart();  // folds the journal in
    // A stopped node leaves the files alone, so the journal can be put back as a kill would have
    // left it. The start that follows must give the same view, with nothing doubled.
    node.rpc("stop");
    ASSERT_EQ(node.wait_exit(5s), 0);
    testing_support::write_file(journal, c.journal);
    node.restart();
    EXPECT_EQ(wallet_view(node), view) << c.what;
  }
}

TEST(StandinProcessIntegration, a_wallet_file_backed_up_from_one_node_runs_in_another) {
  standin::Node from;
  const std::string words = from.rpc("getmywords")["word_list"];
  const std::string address = from.rpc("getnewaddress", {"till"});
  const auto copy = from.datadir() / "copy.dat";
  EXPECT_TRUE(from.rpc("backupwallet", {copy.string()}).is_null());
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(read_file(copy), read_file(from.datadir() / "wallet.dat"));
  // Into a folder: under the wallet's own name.
  fs::create_directories(from.datadir() / "into");
  from.rpc("backupwallet", {(from.datadir() / "into").string()});
  EXPECT_EQ(read_file(from.datadir() / "into" / "wallet.dat"), read_file(copy));

  standin::Node to;
  // Fatal, because if both nodes had the same words, finding them later would prove nothing about
  // the copied file.
  ASSERT_NE(to.rpc("getmywords")["word_list"], words);
  // The wallet file is swapped while the node is down, so that the next start reads it and no
  // running node writes over it.
  to.rpc("stop");
  ASSERT_EQ(to.wait_exit(5s), 0);
  testing_support::write_file(to.datadir() / "wallet.dat", read_file(copy));
  to.restart();
  EXPECT_EQ(to.rpc("getmywords")["word_list"], words);
  EXPECT_EQ(to.rpc("validateaddress", {address})["ismine"], true);
  // The label travels inside the wallet file, along with the key.
  EXPECT_EQ(to.rpc("validateaddress", {address})["account"], "till");

  // A copy that cannot be written is the node's -4.
  try {
    from.rpc("backupwallet", {(from.datadir() / "no" / "such" / "folder" / "w.dat").string()});
    // Reached when the call didn't throw. ADD_FAILURE records the failure without throwing, so the
    // catch below isn't involved.
    ADD_FAILURE() << "the copy went nowhere and was answered as made";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("-4"), std::string::npos) << e.what();
  }
}

TEST(StandinProcessIntegration, a_wallet_file_it_cannot_read_stops_the_start_and_is_kept) {
  standin::Node node;
  // Stopping first frees the folder's lock, so the failed start below is down to the wallet file
  // and not to a second process.
  node.rpc("stop");
  ASSERT_EQ(node.wait_exit(5s), 0);
  testing_support::write_file(node.datadir() / "wallet.dat", "not a wallet");
  // Run directly and not through restart, since this start is meant to fail and its exit code and
  // error text are what the test reads.
  const auto started = proc::run({standin::program().string(), "-datadir=" + node.datadir().string(), "-server=1"});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->exit_code, 1);
  EXPECT_NE(started->err.find("Error loading wallet.dat: Wallet corrupted"), std::string::npos) << started->err;
  // The unreadable file must be left byte for byte as it was, not replaced by a new wallet.
  EXPECT_EQ(read_file(node.datadir() / "wallet.dat"), "not a wallet");
  // The folder is the owner's again: put a wallet back and it starts.
  testing_support::write_file(node.datadir() / "wallet.dat", "");
  node.restart();
  EXPECT_TRUE(node.rpc("getmywords").contains("word_list"));
}

TEST(StandinProcessIntegration, a_second_start_on_the_same_folder_logs_the_lock_line_and_exits_1) {
  standin::Node node;
  // The node's lock is a record lock, the kind the program looks for.
  EXPECT_TRUE(standin::folder_locked(node.datadir()));
  const std::string line = "Cannot obtain a lock on data directory " + node.datadir().string() +
                           ". Ravend is probably already running.";
  // Tried with and without detaching: even with -daemon, the launching process itself has to
  // report the failure and exit 1.
  for (const std::string daemon : {"", "-daemon"}) {
    SCOPED_TRACE(daemon);
    std::vector<std::string> command{standin::program().string(), "-datadir=" + node.datadir().string(),
                                     "-server=1"};
    // The empty entry stands for no switch, so it is left out instead of being passed as an empty
    // argument.
    if (!daemon.empty()) command.push_back(daemon);
    const auto second = proc::run(command);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->exit_code, 1);
    EXPECT_NE(second->err.find(line), std::string::npos) << second->err;
  }
  const std::string log = read_file(node.datadir() / "debug.log");
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 1 finds a second occurrence, one for each of the two refused starts.
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << "each refused start logs the line";
  EXPECT_EQ(node.rpc("getblockcount"), 0);  // the first one is untouched
  EXPECT_TRUE(standin::folder_locked(node.datadir()));
}

TEST(StandinProcessIntegration, daemon_detaches_and_the_launcher_exits_0_without_output) {
  testing_support::TempDir dir;
  // The daemon is started without a Node object, so the test picks the port itself and hands it
  // over in the configuration file.
  const auto port = standin::free_port();
  testing_support::write_file(dir / "vezav.conf", "rpcport=" + std::to_string(port) + "\n");

  // The unknown switch and -printtoconsole are there to show that neither makes the launcher print
  // or fail.
  const auto launch = proc::run({standin::program().string(), "-datadir=" + dir.path().string(), "-server=1",
                                 "-daemon", "-someunknownswitch=1", "-printtoconsole"});
  ASSERT_TRUE(launch);

  // Whatever happens below, the detached node must not outlive the test.
  struct Reaper {
    fs::path pid_file;
    ~Reaper() {
      const std::string text = read_file(pid_file);
      // Signal 0 sends nothing and just tells whether the process exists. Since this is a
      // destructor, it also runs when an ASSERT below leaves the test early.
      if (!text.empty() && ::kill(std::stoi(text), 0) == 0) ::kill(std::stoi(text), SIGKILL);
    }
  } reaper{dir / "ravend.pid"};

  EXPECT_EQ(launch->exit_code, 0);
  EXPECT_EQ(launch->out, "");
  EXPECT_EQ(launch->err, "");

  std::optional<standin::HttpAnswer> answer;
  // The launcher returns before the daemon is known to be serving, so the test polls for up to 10
  // seconds. The cookie is read anew each round because it may not have been written yet.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    const std::string cookie = read_file(dir / ".cookie");
    if (!cookie.empty()) {
      answer = standin::Client(port, cookie).post(standin::request_body("getblockcount", Json::array()), 1s);
      if (answer->status == 200) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // Covers both ways of running out of time: no answer at all, or a last answer other than 200.
  ASSERT_TRUE(answer && answer->status == 200);
  const pid_t pid = std::stoi(read_file(dir / "ravend.pid"));
  // getsid equals the process's own id just for a session leader, so the daemon isn't tied to the
  // session that launched it.
  EXPECT_EQ(::getsid(pid), pid) << "the daemon leads a session of its own";
  EXPECT_FALSE(lock_is_free(dir.path()));

  const std::string cookie = read_file(dir / ".cookie");
  EXPECT_EQ(standin::Client(port, cookie).post(standin::request_body("stop", Json::array())).status, 200);
  bool released = false;
  // The daemon isn't a child of this process, so its exit can't be waited for. A free lock
  // together with a missing cookie is taken as the sign that it has shut down.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !released && std::chrono::steady_clock::now() < deadline;) {
    released = lock_is_free(dir.path()) && !fs::exists(dir / ".cookie");
    if (!released) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(released);
}

TEST(StandinProcessIntegration, reports_a_version_the_program_accepts) {
  const auto run = proc::run({standin::program().string(), "-version"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  const std::string first_line = run->out.substr(0, run->out.find('\n'));
  // The program's version check reads the first "v" followed by a digit and wants at least 4.8.
  std::size_t v = 0;
  // In "Raven version v4.8.0" the v of "Raven" and the v of "version" are each followed by an e
  // and skipped; the scan stops at the third, and the text after it is "4.8.0". The bound v + 1
  // keeps the look-ahead inside the line.
  while (v + 1 < first_line.size() && !(first_line[v] == 'v' && std::isdigit(first_line[v + 1])))
    ++v;
  EXPECT_TRUE(first_line.substr(v + 1).starts_with("4.8.")) << first_line;
}

}  // namespace
