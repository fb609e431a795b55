// Reindex runs and chain health against real processes: the stand-in ravend
// started detached on a test folder (it rebuilds over a short, configured time
// and answers -28 while it warms up), small scripts in place of the agent
// manager and the keep-awake tool, and debug logs written by the tests.
#include "node/reindex_run.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "common/json.h"
#include "common/proc.h"
#include "doubles/electrum_double.h"
#include "host/awake.h"
#include "host/health.h"
#include "host/platform.h"
#include "node/services.h"
#include "node/vezav.h"
#include "services_testing.h"
#include "shell/lib.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services_testing::write_program;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

lib::Answer command(const std::string& name, Json args = Json::object()) {
  static const lib::Table table = [] {
    lib::Table t;
    reindex_run::register_commands(t);
    return t;
  }();
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  EXPECT_TRUE(table.dispatch(lib::Call{"main", name, std::move(args), lib::Responder([done](lib::Answer a) {
                                         done->set_value(std::move(a));
                                       })}));
  return answer.get();
}

Json state(bool armed, bool running, bool wanted, bool done) {
  Json s = Json::object();
  s["armed"] = armed;
  s["running"] = running;
  s["wanted"] = wanted;
  s["done"] = done;
  return s;
}

class ReindexRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    fs::create_directories(data_);
    fs::create_directories(bin_);
    write_file(app_ / "vezav-datadir.txt", data_.string());
    write_conf("");
    // Stand-ins for the agent manager and the keep-awake tool: they record how
    // they were asked; keep-awake then fails, so no lock is really taken.
    write_program(bin_ / "systemctl",
                  "#!/bin/sh\necho \"$@\" >> '" + (tmp_ / "systemctl.log").string() + "'\n");
    write_program(bin_ / "systemd-inhibit",
                  "#!/bin/sh\necho asked >> '" + (tmp_ / "inhibit.log").string() + "'\nexit 1\n");
    services::set_launch_wait_for_tests(50ms);
    // The old node gets 12 s to exit after its stop, so a busy machine does not
    // make it look as if it stays; a test of one that does stay shortens this.
    reindex_run::set_waits_for_tests(200ms, 50ms);
    reindex_run::set_heal_pause_for_tests(10ms);
    reindex_run::RUNNING = false;
  }
  void TearDown() override {
    services_testing::stop_detached(data_);
    (void)services::services_stop();
    services::set_launch_wait_for_tests(2500ms);
    reindex_run::set_waits_for_tests(1000ms, 2000ms);
    reindex_run::set_heal_pause_for_tests(3000ms);
    reindex_run::RUNNING = false;
    reindex_run::set_clock_for_tests(nullptr);
    reindex_run::reset_stall_memory_for_tests();
    words_restore::RESCAN = false;
  }

  void write_conf(const std::string& extra) {
    write_file(data_ / "vezav.conf", "rpcport=" + std::to_string(port_) + "\n" + extra);
  }
  std::string conf() const { return read_file(data_ / "vezav.conf"); }
  void install_standin() { fs::create_symlink(standin::program(), bin_ / "ravend"); }
  bool has_marker(const std::string& name) const { return fs::exists(app_ / name); }

  // The node as the program would have left it running: detached, on the folder.
  void launch_node(const std::string& server = "-server=1") {
    const auto r = proc::run({standin::program().string(), "-datadir=" + data_.string(), server, "-daemon"});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->exit_code, 0) << r->err;
  }
  // How many node starts the folder's log records.
  int starts_logged() const {
    const std::string log = read_file(data_ / "debug.log");
    int count = 0;
    for (auto at = log.find("Command line: "); at != std::string::npos; at = log.find("Command line: ", at + 1))
      ++count;
    return count;
  }
  Json control(const std::string& method, const Json& args) {
    standin::Client client(port_, read_file(data_ / ".cookie"));
    const auto answer = client.post(standin::request_body(method, Json::array({args})));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body, nullptr, false);
  }
  std::string last_command_line() const {
    const std::string log = read_file(data_ / "debug.log");
    const std::string tag = "Command line: ";
    const auto at = log.rfind(tag);
    if (at == std::string::npos) return "";
    const auto from = at + tag.size();
    return log.substr(from, log.find('\n', from) - from);
  }
  // A node launch agent with its systemd unit, as the host setup installs it.
  void install_agent() {
    write_file(health::node_agent_path(), "<plist/>\n");
    write_file(platform::user_unit_path(health::node_label()), "[Service]\n");
  }
  std::string agent_calls() const { return read_file(tmp_ / "systemctl.log"); }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path data_ = tmp_ / "node";
  fs::path bin_ = tmp_ / "bin";
  std::uint16_t port_ = standin::free_port();
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
  EnvGuard xdg_env_{"XDG_CONFIG_HOME", (tmp_ / "home" / ".config").string()};
  EnvGuard path_env_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  EnvGuard ipfs_env_{"SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port())};
};

// ---------------------------------------------------------------------------
// Reindex runs.

TEST_F(ReindexRun, a_reindex_runs_to_the_end_and_records_the_indexes_only_then) {
  install_standin();
  install_agent();
  write_conf(
      "# the owner's note\ndbcache=450\nupnp=1\nserver=1\nstandinreindexms=1500\nstandinwarmupms=300\n"
      "standinreindexhold=1\n");
  launch_node();
  control("standin_set", {{"blocks", 300}});

  const auto started = command("reindex_start");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, Json({{"started", true}}));
  EXPECT_NE(last_command_line().find("-reindex -daemon"), std::string::npos) << last_command_line();

  // The owner's other settings survive the switch.
  const std::string written = conf();
  for (const char* line : {"# the owner's note\n", "dbcache=450\n", "upnp=1\n", "server=1\n",
                           "assetindex=1\n", "addressindex=1\n", "standinreindexms=1500\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << " missing from\n" << written;
  }
  EXPECT_TRUE(has_marker("reindex-agent-held"));
  EXPECT_NE(agent_calls().find("disable --now"), std::string::npos);
  EXPECT_FALSE(read_file(tmp_ / "inhibit.log").empty()) << "keep-awake was not asked while running";
  EXPECT_EQ(reindex_run::reindex_state(), state(false, true, true, false));

  // Rebuilding (the node holds its rebuild until told, so this is seen however
  // slow the machine): nothing is recorded until the node has caught up again.
  Json progress;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    progress = rt::block(reindex_run::reindex_progress());
    if (progress.value("running", false)) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(progress["answers"].get<bool>()) << progress.dump();
  EXPECT_TRUE(progress["running"].get<bool>()) << progress.dump();
  EXPECT_FALSE(has_marker("reindexed-addressindex"));
  EXPECT_FALSE(has_marker("reindexed-assetindex"));
  control("standin_set", {{"reindex_held", false}});
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    progress = rt::block(reindex_run::reindex_progress());
    if (progress["answers"].get<bool>()) break;
    EXPECT_TRUE(progress["running"].get<bool>());
    EXPECT_FALSE(has_marker("reindexed-addressindex"));
    EXPECT_FALSE(has_marker("reindexed-assetindex"));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(progress["answers"].get<bool>()) << progress.dump();
  EXPECT_EQ(progress["blocks"], 300);
  EXPECT_DOUBLE_EQ(progress["progress"].get<double>(), 1.0);
  EXPECT_FALSE(progress["running"].get<bool>());
  EXPECT_TRUE(has_marker("reindexed-addressindex"));
  EXPECT_TRUE(has_marker("reindexed-assetindex"));
  EXPECT_FALSE(has_marker("reindex-agent-held"));
  EXPECT_NE(agent_calls().find("enable --now"), std::string::npos);
  EXPECT_EQ(reindex_run::reindex_state(), state(false, false, true, true));
}

TEST_F(ReindexRun, answering_indexes_are_not_finished_while_the_node_is_behind) {
  install_standin();
  write_conf("assetindex=1\naddressindex=1\n");
  launch_node();  // a new chain: its indexes are built as it grows
  write_file(app_ / "reindex-launched", "1");  // a start launched the rebuild
  control("standin_set", {{"headers", 500}});

  Json progress = rt::block(reindex_run::reindex_progress());
  EXPECT_TRUE(progress["assets"].get<bool>()) << progress.dump();
  EXPECT_FALSE(progress["answers"].get<bool>());
  EXPECT_FALSE(progress["caught_up"].get<bool>());
  EXPECT_FALSE(has_marker("reindexed-addressindex"));

  control("standin_set", {{"blocks", 500}});
  progress = rt::block(reindex_run::reindex_progress());
  EXPECT_TRUE(progress["answers"].get<bool>()) << progress.dump();
  EXPECT_TRUE(has_marker("reindexed-addressindex"));
  EXPECT_TRUE(has_marker("reindexed-assetindex"));
  EXPECT_FALSE(has_marker("reindex-launched"));
}

// A node started without its asset index answers the asset probe with a text
// as its result, not an error: that must not pass for a built index.
TEST_F(ReindexRun, a_node_without_its_asset_index_is_not_taken_for_a_finished_reindex) {
  install_standin();
  write_conf("addressindex=1\n");
  launch_node();  // a new chain: the address index is built as it grows
  control("standin_set", {{"blocks", 500}, {"headers", 500}});

  const Json progress = rt::block(reindex_run::reindex_progress());
  EXPECT_FALSE(progress["assets"].get<bool>()) << progress.dump();
  EXPECT_FALSE(progress["answers"].get<bool>());
  EXPECT_TRUE(progress["caught_up"].get<bool>()) << "only the asset index keeps it from finishing";
  EXPECT_FALSE(has_marker("reindexed-assetindex"));
  EXPECT_FALSE(has_marker("reindexed-addressindex"));
}

TEST_F(ReindexRun, a_node_warming_up_refuses_calls_and_then_answers) {
  install_standin();
  // Warm-up counts from the node's start: long enough for the first call to
  // arrive within it on a busy machine; then wait for the answer itself.
  write_conf("standinwarmupms=4000\n");
  launch_node();
  const auto early = rt::block(vezav::call_rpc("getblockchaininfo", Json::array()));
  ASSERT_FALSE(early.has_value());
  EXPECT_NE(early.error().find("Loading block index"), std::string::npos) << early.error();
  bool answered = false;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !answered && std::chrono::steady_clock::now() < deadline;) {
    answered = rt::block(vezav::call_rpc("getblockchaininfo", Json::array())).has_value();
    if (!answered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(answered);
}

TEST_F(ReindexRun, progress_with_the_node_down_answers_no_and_writes_nothing) {
  reindex_run::RUNNING = true;
  const Json progress = rt::block(reindex_run::reindex_progress());
  EXPECT_EQ(progress["progress"], 0.0);
  EXPECT_TRUE(progress["blocks"].is_null());
  EXPECT_FALSE(progress["answers"].get<bool>());
  EXPECT_FALSE(progress["assets"].get<bool>());
  EXPECT_TRUE(progress["running"].get<bool>());
  EXPECT_FALSE(has_marker("reindexed-addressindex"));
}

TEST_F(ReindexRun, refusals_change_nothing) {
  struct Case {
    const char* name;
    std::string conf_extra;
    bool rescan;
    bool running;
    std::string why;
  };
  const Case cases[] = {
      {"pruned node", "prune=550\ndbcache=300\n", false, false, std::string(reindex_run::kPruned)},
      {"words restore", "", true, false, std::string(words_restore::kRescanHold)},
      {"run under way", "", false, true, std::string(reindex_run::kAlreadyRunning)},
  };
  install_standin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_conf(c.conf_extra);
    const std::string before = conf();
    words_restore::RESCAN = c.rescan;
    reindex_run::RUNNING = c.running;

    const auto answer = command("reindex_start");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.why);
    EXPECT_EQ(conf(), before);
    EXPECT_FALSE(fs::exists(data_ / "vezav.conf.bak"));
    EXPECT_EQ(reindex_run::RUNNING.load(), c.running);  // another run keeps its flag
    EXPECT_FALSE(fs::exists(data_ / "debug.log"));

    words_restore::RESCAN = false;
    reindex_run::RUNNING = false;
  }
}

TEST_F(ReindexRun, an_old_node_that_keeps_its_folder_is_not_started_over) {
  install_standin();
  install_agent();
  // A node still holds the folder (its record lock, as the node takes it) and
  // answers no call: the wait must not end at the first failed call, and no
  // second node may be started on the folder.
  launch_node("-server=0");
  ASSERT_TRUE(standin::folder_locked(data_));
  reindex_run::set_waits_for_tests(5ms, 50ms);  // it never goes: no need to wait long

  const auto answer = command("reindex_start");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), reindex_run::kOldNodeStays);
  EXPECT_EQ(starts_logged(), 1) << "a node was started on a folder in use";
  EXPECT_EQ(read_file(data_ / "debug.log").find("Cannot obtain a lock"), std::string::npos)
      << "a second node was tried on the folder";
  EXPECT_FALSE(reindex_run::RUNNING.load());
  EXPECT_FALSE(has_marker("reindex-agent-held"));
  EXPECT_NE(agent_calls().find("enable --now"), std::string::npos) << "the agent was not put back";
}

TEST_F(ReindexRun, a_node_that_never_answers_fails_the_run_and_puts_the_agent_back) {
  install_agent();
  write_program(bin_ / "ravend", "#!/bin/sh\nexit 0\n");  // "starts" and is never heard of
  reindex_run::set_waits_for_tests(5ms, 5ms);

  const auto answer = command("reindex_start");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), reindex_run::kNotBack);
  EXPECT_FALSE(reindex_run::RUNNING.load());
  EXPECT_FALSE(has_marker("reindex-agent-held"));
  const std::string calls = agent_calls();
  EXPECT_LT(calls.find("disable --now"), calls.find("enable --now")) << calls;
  // A failed start keeps what it wrote to the configuration.
  EXPECT_NE(conf().find("addressindex=1\n"), std::string::npos);
}

TEST_F(ReindexRun, state_follows_the_markers_the_flag_and_the_configuration) {
  EXPECT_EQ(command("reindex_state"), Json(state(false, false, false, false)));

  EXPECT_EQ(command("reindex_arm", {{"on", true}}), Json(true));
  EXPECT_EQ(command("reindex_arm", {{"on", true}}), Json(true));
  EXPECT_EQ(reindex_run::reindex_state(), state(true, false, false, false));
  EXPECT_EQ(command("reindex_arm", {{"on", false}}), Json(false));
  EXPECT_EQ(command("reindex_arm", {{"on", false}}), Json(false));
  EXPECT_FALSE(command("reindex_arm", {{"on", "yes"}}).has_value());

  write_conf("addressindex=1\n");
  reindex_run::RUNNING = true;
  EXPECT_EQ(reindex_run::reindex_state(), state(false, true, true, false));
  // Keep-awake reads the same state.
  awake::set_reindex_probe_for_tests(nullptr);
  EXPECT_EQ(awake::awake_status()["why"], "reindex");

  write_file(app_ / "reindexed-addressindex", "1");
  reindex_run::RUNNING = false;
  EXPECT_EQ(reindex_run::reindex_state(), state(false, false, true, true));
  EXPECT_NE(awake::awake_status()["why"], "reindex");
}

TEST(ReindexCaughtUp, needs_full_progress_and_blocks_equal_to_headers) {
  struct Case {
    Json info;
    bool caught;
  };
  const Case cases[] = {
      {{{"blocks", 500}, {"headers", 500}, {"verificationprogress", 0.99999}}, true},
      {{{"blocks", 500}, {"headers", 500}, {"verificationprogress", 1}}, true},
      {{{"blocks", 499}, {"headers", 500}, {"verificationprogress", 1.0}}, false},
      {{{"blocks", 500}, {"headers", 500}, {"verificationprogress", 0.95}}, false},
      {{{"blocks", 500}, {"headers", 500}}, false},
      {{{"blocks", "500"}, {"headers", 500}, {"verificationprogress", 1.0}}, false},
      {Json::array(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reindex_run::caught_up(c.info), c.caught) << c.info.dump();
}

// ---------------------------------------------------------------------------
// Chain health.

TEST_F(ReindexRun, the_log_tail_reads_the_last_16_kib_and_keeps_40_lines) {
  // 40 lines of 500 bytes: the window starts at byte 3616, inside line 7.
  std::string log;
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(499, 'x');
    lines.push_back(line);
    log += line + "\n";
  }
  ASSERT_EQ(log.size(), 20000U);
  write_file(data_ / "debug.log", log);

  const Json tail = reindex_run::node_log_tail();
  ASSERT_TRUE(tail["ok"].get<bool>()) << tail.dump();
  EXPECT_EQ(tail["path"], (data_ / "debug.log").string());
  EXPECT_EQ(tail["size_mb"], 0.0);
  ASSERT_EQ(tail["lines"].size(), 33U);
  EXPECT_EQ(tail["lines"][0], lines[7].substr(3616 - 3500));
  EXPECT_EQ(tail["lines"][32], lines[39]);

  // A short log is read whole; CR before LF goes, a last line without LF counts,
  // a line that may quote recovery words is masked, only the last 40 are kept.
  std::string many;
  for (int i = 0; i < 60; ++i)
    many += "n" + std::to_string(i) + "\r\n";
  write_file(data_ / "debug.log", many + "the MnEmOnIc was abandon abandon\r\nlast");
  const Json short_tail = reindex_run::node_log_tail();
  ASSERT_EQ(short_tail["lines"].size(), 40U);
  EXPECT_EQ(short_tail["lines"][0], "n22");
  EXPECT_EQ(short_tail["lines"][38], reindex_run::kMaskedLine);
  EXPECT_EQ(short_tail["lines"][39], "last");

  // 1.25 MiB rounds half away from zero.
  fs::resize_file(data_ / "debug.log", 1310720);
  EXPECT_EQ(reindex_run::node_log_tail()["size_mb"], 1.3);
}

TEST_F(ReindexRun, the_log_is_not_shown_missing_or_during_a_words_restore) {
  const Json missing = reindex_run::node_log_tail();
  EXPECT_EQ(missing, Json({{"ok", false},
                           {"why", std::string(reindex_run::kNoLog)},
                           {"path", (data_ / "debug.log").string()}}));
  EXPECT_EQ(reindex_run::chain_broken(), Json({{"broken", false}, {"known", false}}));

  write_file(data_ / "debug.log", "Corrupted block database detected\n");
  words_restore::RESCAN = true;
  EXPECT_EQ(reindex_run::node_log_tail(),
            Json({{"ok", false}, {"why", std::string(reindex_run::kLogHidden)}}));
  EXPECT_EQ(reindex_run::chain_broken(), Json({{"broken", false}, {"known", false}}));
}

TEST_F(ReindexRun, corruption_counts_until_a_later_progress_line) {
  struct Case {
    const char* log;
    bool broken;
  };
  const Case cases[] = {
      {"Loading\nError: Corrupted block database detected.\nShutdown: done\n", true},
      {"Corrupted block database detected\nUpdateTip: new best=00 height=5\n", false},
      {"UpdateTip: height=4\nCorrupted block database detected\n", true},
      {"UpdateTip: Corrupted block database detected\n", true},
      {"Corrupted block database detected\nRebuilding chain state from the block files\n", false},
      {"Corrupted block database detected\nupdatetip lower case is no sign\n", true},
      {"Done loading\n", false},
  };
  for (const auto& c : cases) {
    write_file(data_ / "debug.log", c.log);
    const Json verdict = reindex_run::chain_broken();
    EXPECT_EQ(verdict, Json({{"known", true},
                             {"broken", c.broken},
                             {"why", std::string(reindex_run::kBrokenWhy)},
                             {"how", std::string(reindex_run::kBrokenHow)}}))
        << c.log;
  }
}

TEST_F(ReindexRun, a_corrupted_node_is_healed_by_rebuilding_its_chain_state) {
  install_standin();
  write_file(data_ / "standin-corrupt", "");
  const Json first = rt::block(services::start_parts(false));
  ASSERT_EQ(first["started"], Json::array()) << first.dump();
  EXPECT_TRUE(reindex_run::chain_broken()["broken"].get<bool>());

  const auto healed = command("chain_heal");
  ASSERT_TRUE(healed.has_value()) << healed.error();
  EXPECT_EQ(*healed, Json({{"ok", true}, {"note", std::string(reindex_run::kHealNote)}}));
  EXPECT_NE(last_command_line().find("-reindex-chainstate"), std::string::npos) << last_command_line();
  EXPECT_FALSE(has_marker("chainstate-heal"));
  EXPECT_FALSE(reindex_run::chain_broken()["broken"].get<bool>());
  EXPECT_TRUE(rt::block(vezav::call_rpc("getblockcount", Json::array())).has_value());
}

// A node that still runs, as the program leaves it (its own daemon, no child
// of ours): the repair stops it first, or the start finds it on and nothing
// is repaired.
TEST_F(ReindexRun, a_running_node_is_stopped_before_its_chain_state_is_rebuilt) {
  install_standin();
  launch_node();
  ASSERT_TRUE(rt::block(vezav::call_rpc("getblockcount", Json::array())).has_value());
  const auto healed = command("chain_heal");
  ASSERT_TRUE(healed.has_value()) << healed.error();
  EXPECT_EQ(*healed, Json({{"ok", true}, {"note", std::string(reindex_run::kHealNote)}}));
  EXPECT_EQ(starts_logged(), 2);
  EXPECT_NE(last_command_line().find("-reindex-chainstate"), std::string::npos) << last_command_line();
  EXPECT_FALSE(has_marker("chainstate-heal"));
}

TEST_F(ReindexRun, a_heal_that_cannot_leave_its_marker_starts_nothing) {
  install_standin();
  write_file(tmp_ / "not-a-folder", "");
  EnvGuard broken_app{"ZULTO_VEZAV_HOME", (tmp_ / "not-a-folder").string()};
  const auto healed = command("chain_heal");
  ASSERT_FALSE(healed.has_value());
  EXPECT_TRUE(healed.error().starts_with(reindex_run::kHealMarkFailed)) << healed.error();
  EXPECT_FALSE(fs::exists(data_ / "debug.log"));
}

TEST(ReindexStall, the_rate_is_measured_over_20_seconds_and_a_stall_after_600) {
  using reindex_run::stall_step;
  reindex_run::reset_stall_memory_for_tests();
  Json first = stall_step(1000, 100);
  EXPECT_EQ(first["stalled"], false);
  EXPECT_EQ(first["quiet_min"], 0);
  EXPECT_EQ(first["why"], std::string(reindex_run::kStalledWhy));
  EXPECT_EQ(stall_step(1000, 699)["quiet_min"], 9);
  EXPECT_EQ(stall_step(1000, 699)["stalled"], false);
  EXPECT_EQ(stall_step(1000, 700)["stalled"], true);
  EXPECT_EQ(stall_step(1000, 700)["quiet_min"], 10);

  reindex_run::reset_stall_memory_for_tests();
  (void)stall_step(1000, 0);
  EXPECT_EQ(stall_step(1010, 15),
            Json({{"known", true}, {"stalled", false}, {"blocks", 1010}, {"rate", 0.0}}));
  EXPECT_EQ(stall_step(1100, 40)["rate"], 2.5);
  EXPECT_EQ(stall_step(1200, 55)["rate"], 2.5);  // 15 s after the last measurement: kept
  EXPECT_EQ(stall_step(1200, 61)["rate"], 4.8);  // 100 blocks over 21 s

  // A count that falls (a reindex starting over) is no growth and keeps the point.
  reindex_run::reset_stall_memory_for_tests();
  (void)stall_step(1000, 0);
  EXPECT_EQ(stall_step(0, 30)["quiet_min"], 0);
  EXPECT_EQ(stall_step(0, 600)["stalled"], true);
  reindex_run::reset_stall_memory_for_tests();
}

TEST_F(ReindexRun, the_stall_check_asks_the_node_and_a_silent_node_leaves_the_memory) {
  reindex_run::reset_stall_memory_for_tests();
  std::int64_t now = 1000;
  reindex_run::set_clock_for_tests([&now] { return now; });
  (void)reindex_run::stall_step(7, 1000);
  now = 1600;
  EXPECT_EQ(command("sync_stalled"), Json(Json({{"known", false}})));  // no node yet

  install_standin();
  launch_node();
  control("standin_set", {{"blocks", 7}});
  const auto verdict = command("sync_stalled");
  ASSERT_TRUE(verdict.has_value());
  EXPECT_EQ((*verdict)["blocks"], 7);
  EXPECT_EQ((*verdict)["quiet_min"], 10) << verdict->dump();
  EXPECT_EQ((*verdict)["stalled"], true);
  reindex_run::set_clock_for_tests(nullptr);
  reindex_run::reset_stall_memory_for_tests();
}

}  // namespace
