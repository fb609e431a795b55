// The oracle host (tests/oracle/host.mjs) and oracle::run's way to it: one
// host answers questions side by side, turns a script's failure into that
// question's failure and lives on, and when it is gone, dies halfway through
// a question or runs in another environment than the client's, the question
// is asked of a node of its own. A host whose starter has ended ends itself. Each test starts a host of its own in
// a temporary folder, named to oracle::run through kHostFolderVariable;
// tests/oracle/host_probe.mjs tells which process answered.
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/proc.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kHost = (testing_support::source_dir() / "tests" / "oracle" / "host.mjs").string();

// Whether the process runs (a zombie has ended).
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits for a condition that only a stuck host never reaches.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

proc::Output host_command(const std::string& what, const std::filesystem::path& folder) {
  proc::Options options;
  options.timeout = 120s;
  auto done = proc::run({"node", kHost, what, folder.string()}, options);
  if (!done) throw std::runtime_error("node could not be started: " + done.error().message());
  return *done;
}

// A host of the test's own, started from this process (which it watches) and
// asked by oracle::run while the object lives.
class Host {
 public:
  Host() {
    const auto started = host_command("start", dir_.path());
    if (started.exit_code != 0) throw std::runtime_error("the host did not start:\n" + started.err);
    const Json file = Json::parse(testing_support::read_file(dir_ / "host.json"));
    pid_ = file["pid"].get<pid_t>();
    socket_ = file["socket"].get<std::string>();
  }
  ~Host() {
    if (alive(pid_)) ::kill(pid_, SIGKILL);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  const std::string& socket() const { return socket_; }
  proc::Output stop() const { return host_command("stop", dir_.path()); }

 private:
  testing_support::TempDir dir_;
  testing_support::EnvGuard env_{oracle::kHostFolderVariable, dir_.path().string()};
  pid_t pid_ = -1;
  std::string socket_;
};

Json probe(const Json& question, std::chrono::milliseconds timeout = 60s) {
  return oracle::run("host_probe.mjs", question, timeout);
}

TEST(OracleHostIntegration, answers_clients_side_by_side_from_one_process_that_keeps_its_scripts) {
  Host host;
  // Each question waits for the other's to have come: answered one after the
  // other, or by two processes, neither would ever be.
  auto a = std::async(std::launch::async, [] { return probe({{"name", "a"}, {"wait_for", "b"}}); });
  auto b = std::async(std::launch::async, [] { return probe({{"name", "b"}, {"wait_for", "a"}}); });
  const Json first = a.get();
  const Json second = b.get();
  EXPECT_EQ(first["pid"], host.pid());
  EXPECT_EQ(second["pid"], host.pid());
  // The script was imported once: a third question counts the other two.
  EXPECT_EQ(probe(Json::object())["questions"], 3);
  // And a real oracle answers through it as it does on its own.
  EXPECT_EQ(oracle::run("sha256.mjs", {{"hex", {"616263"}}})["hex"][0],
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(OracleHostIntegration, hands_the_question_over_as_written) {
  Host host;
  // The device client reads numbers as written and has no canonical form for
  // 1.0; read and written again by plain JavaScript, the question would hold 1.
  const Json answer = oracle::run("lan_device.mjs", {{"do", "canonical"}, {"value", 1.0}});
  EXPECT_EQ(answer.value("error", ""), "canonical") << answer.dump();
  EXPECT_FALSE(answer.contains("text")) << answer.dump();
  EXPECT_EQ(probe(Json::object())["pid"], host.pid());
}

TEST(OracleHostIntegration, a_failing_script_fails_its_question_and_the_host_answers_on) {
  Host host;
  const struct {
    const char* script;
    Json input;
    const char* reason;
  } cases[] = {
      // The script's own reason, as a node of its own prints it.
      {"calendar.mjs", Json{{"shifts", Json::array({Json::array({20230229, 1})})}}, "not a calendar date"},
      // A module that is no oracle script.
      {"lan/json.mjs", Json::object(), "exports no respond()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      const Json answer = oracle::run(c.script, c.input);
      ADD_FAILURE() << "answered " << answer.dump();
    } catch (const oracle::Failure& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
  }
  // An error thrown by a script after its answer is out ends nothing either.
  EXPECT_EQ(probe({{"throw_later", true}})["pid"], host.pid());
  EXPECT_EQ(probe(Json::object())["pid"], host.pid());
}

TEST(OracleHostIntegration, a_script_with_conversation_state_meets_a_fresh_one_each_question) {
  Host host;
  // The phone keeps its key at the top of its module: a second question must
  // not meet the key the first set.
  const std::string sk(64, '1');
  const Json set = oracle::run("wallet_link_phone.mjs", {{"do", "keys"}, {"sk", sk}});
  ASSERT_EQ(set["sk"], sk) << set.dump();
  const Json fresh = oracle::run("wallet_link_phone.mjs", {{"do", "keys"}});
  ASSERT_TRUE(fresh.value("ok", false)) << fresh.dump();
  EXPECT_NE(fresh["sk"], sk);
}

TEST(OracleHostIntegration, without_a_host_a_question_goes_to_a_node_of_its_own) {
  Host host;
  ASSERT_EQ(probe(Json::object())["pid"], host.pid());

  // Stopped between questions: the stop checks it is gone.
  const auto stopped = host.stop();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  EXPECT_FALSE(alive(host.pid()));
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "host.json"));
  EXPECT_FALSE(std::filesystem::exists(host.socket()));
  const Json alone = probe(Json::object());
  EXPECT_NE(alone["pid"], host.pid());
  EXPECT_EQ(alone["questions"], 1);
}

TEST(OracleHostIntegration, a_client_whose_environment_differs_asks_a_node_of_its_own) {
  Host host;
  {
    // Node reads some of its environment only at its start (a certificate
    // authority to trust, say): the host cannot answer as this test asks.
    testing_support::EnvGuard extra("NODE_EXTRA_CA_CERTS", "/nonexistent/ca.pem");
    const Json alone = probe(Json::object());
    EXPECT_NE(alone["pid"], host.pid());
    EXPECT_EQ(alone["questions"], 1);
  }
  // The program's own settings, data folders and the temporary folder each
  // test has of its own are read by no script: they change nothing.
  testing_support::EnvGuard own("SABLEWICK_ORACLE_HOST_TEST", "set");
  testing_support::EnvGuard home("HOME", "/nonexistent/home");
  testing_support::EnvGuard tmp("TMPDIR", "/nonexistent/tmp");
  EXPECT_EQ(probe(Json::object())["pid"], host.pid());
}

TEST(OracleHostIntegration, a_host_that_dies_during_a_question_leaves_it_to_a_node_of_its_own) {
  Host host;
  // The probe kills the host that holds the question; the question is asked
  // again of a node of its own, where the probe answers it.
  const Json answer = probe({{"end_host", true}});
  EXPECT_NE(answer["pid"], host.pid());
  EXPECT_EQ(answer["questions"], 1);
  EXPECT_TRUE(eventually([&] { return !alive(host.pid()); }));
  // Its files are still there, its socket answers no more: the next question
  // goes to a node as well.
  ASSERT_TRUE(std::filesystem::exists(host.folder() / "host.json"));
  EXPECT_NE(probe(Json::object())["pid"], host.pid());
  // The stop tidies up what the dead host left and reports it gone.
  const auto stopped = host.stop();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "host.json"));
}

TEST(OracleHostIntegration, a_host_ends_itself_once_the_process_that_started_it_has_ended) {
  testing_support::TempDir dir;
  // The shell stands in for CTest: it runs the start, then lives on as sleep
  // (one process) until killed without a word to the host.
  const pid_t starter = testing_support::spawn_tied(
      {"/bin/sh", "-c", "node \"$0\" start \"$1\" >/dev/null 2>&1 && exec sleep 300", kHost, dir.path().string()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "host.json"); }));
  const Json file = Json::parse(testing_support::read_file(dir / "host.json"));
  const pid_t host = file["pid"].get<pid_t>();
  const std::string socket = file["socket"].get<std::string>();
  ASSERT_TRUE(alive(host));
  ::kill(starter, SIGKILL);
  int status = 0;
  ::waitpid(starter, &status, 0);
  EXPECT_TRUE(eventually([&] { return !alive(host); }));
  EXPECT_FALSE(std::filesystem::exists(dir / "host.json"));
  EXPECT_FALSE(std::filesystem::exists(socket));
  if (alive(host)) ::kill(host, SIGKILL);
}

}  // namespace
