#include "app/boot.h"

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/autostart.h"
#include "host/host_testing.h"
#include "host/mode.h"
#include "host/paths.h"
#include "mining/miner_path.h"
#include "node/conf.h"
#include "node/vezav.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kServerNote = "노드에 말을 걸 수 있게 열었습니다";
constexpr const char* kUpnpNote =
    "바깥 접속 자동 열기(UPnP)를 켰습니다 — 노드 현황 사이트에 이 노드가 잡히게 합니다. 설정에서 끄실 수 있습니다";
constexpr const char* kAutostartNote = "컴퓨터를 켜면 이 프로그램도 같이 켜지게 했습니다 — 설정에서 끄실 수 있습니다";
// Labels are the switched-on indexes joined by a middle dot: "자산·주소" when both were missing, "주소"
// when only the address index was.
std::string index_note(const std::string& labels) {
  return labels + " 색인을 처음부터 켰습니다 — 지금은 공짜입니다. 나중에 켜면 몇 시간 걸립니다.";
}

// Shared ground for all the tests here. The two folders are declared before the guards because the
// guards' initialisers read app_.path(), and members are initialised in declaration order.
class BootTest : public testing::Test {
 protected:
  TempDir app_;
  TempDir node_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};
  EnvGuard ipfs_env_{"IPFS_PATH", (app_.path() / "ipfs-repo").string()};
  // The login start lands in these, never in the real user's.
  EnvGuard home_env_{"HOME", (app_.path() / "home").string()};
  EnvGuard xdg_env_{"XDG_CONFIG_HOME", (app_.path() / "config").string()};
  EnvGuard agents_env_{"ZULTO_VEZAV_LAUNCHAGENTS", std::nullopt};
  // A port nothing listens on: the IPFS these tests find missing stays missing
  // while another daemon runs at the machine's default port.
  EnvGuard ipfs_port_env_{"SABLEWICK_IPFS_API_PORT", std::to_string(standin::free_port())};

  // The text file in the app folder is what directs the configuration code to node_, so it must
  // exist before any step runs. The 20 ms poll keeps the wait for a mode short.
  void SetUp() override {
    write_file(app_ / "vezav-datadir.txt", node_.path().string());
    boot::set_poll_for_tests(std::chrono::milliseconds(20));
  }

  fs::path conf_file() const { return node_.path() / "vezav.conf"; }
  bool marker(const char* name) const { return fs::exists(app_.path() / name); }
  // Goes through the real reader, so a test sees the values as the program would, not the raw
  // lines.
  Json values() const { return conf::conf_read()["values"]; }
};

// ---------------------------------------------------------------------------
// Preparing the configuration

struct PrepCase {
  const char* name;
  const char* conf;  // vezav.conf before, or nullptr for none
  bool chain;        // the node folder already holds a GiB of blocks
  // The complete expected list, in order; an empty one means the step must stay silent.
  std::vector<std::string> notes;
  Json values_after;  // the managed values afterwards
  // One flag for both index markers: they are expected together even when only one index was
  // missing.
  bool reindex_markers;
};

class PrepConf : public BootTest, public testing::WithParamInterface<PrepCase> {};

TEST_P(PrepConf, notes_values_and_markers) {
  const PrepCase& c = GetParam();
  if (c.conf) write_file(conf_file(), c.conf);
  if (c.chain) {
    // Sparse, so the file has the size of a real chain without taking up a GiB of disk.
    ASSERT_TRUE(host_testing::sparse_file(node_.path() / "blocks" / "blk00000.dat", host_testing::kGiB));
  }

  EXPECT_EQ(boot::prep_conf(), c.notes);
  // Compared as sets of keys: the file's own order is the configuration's business.
  EXPECT_EQ(nlohmann::json::parse(values().dump()), nlohmann::json::parse(c.values_after.dump()));
  EXPECT_EQ(marker("reindexed-assetindex"), c.reindex_markers);
  EXPECT_EQ(marker("reindexed-addressindex"), c.reindex_markers);
  // Expected in every case, also where the owner's upnp=0 stands and no note is given.
  EXPECT_TRUE(marker("upnp-default-asked"));
}

// Two cases turn on the prior state. With a GiB of blocks, assetindex=0 stays and no addressindex
// line is added, so that key is absent from the expected values. With server=2 the setting counts
// as off: it is rewritten to 1 and noted, while the other three values already fit and give no
// note.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepConf,
    testing::Values(
        PrepCase{"fresh_computer", nullptr, false,
                 {kServerNote, index_note("자산·주소"), kUpnpNote},
                 Json{{"server", 1}, {"assetindex", 1}, {"addressindex", 1}, {"upnp", 1}},
                 true},
        PrepCase{"chain_data_keeps_asset_index_off", "server=1\nassetindex=0\n", true,
                 {kUpnpNote},
                 Json{{"server", 1}, {"assetindex", 0}, {"upnp", 1}},
                 false},
        PrepCase{"only_the_address_index_missing", "server=1\nassetindex=1\n", false,
                 {index_note("주소"), kUpnpNote},
                 Json{{"server", 1}, {"assetindex", 1}, {"addressindex", 1}, {"upnp", 1}},
                 true},
        PrepCase{"owner_turned_upnp_off", "server=1\nupnp=0\nassetindex=1\naddressindex=1\n", false, {},
                 Json{{"server", 1}, {"assetindex", 1}, {"addressindex", 1}, {"upnp", 0}},
                 false},
        PrepCase{"server_two_is_not_on", "server=2\nassetindex=1\naddressindex=1\nupnp=1\n", false,
                 {kServerNote},
                 Json{{"server", 1}, {"assetindex", 1}, {"addressindex", 1}, {"upnp", 1}},
                 false}),
    [](const testing::TestParamInfo<PrepCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(BootTest, the_next_start_neither_notes_nor_writes) {
  // Three notes on an empty folder: server, indexes, UPnP.
  ASSERT_EQ(boot::prep_conf().size(), 3u);
  const std::string first = read_file(conf_file());
  // Cleared so that a backup found after the second call could only come from that call.
  // fs::remove does not mind if there is none.
  fs::remove(node_.path() / "vezav.conf.bak");
  EXPECT_TRUE(boot::prep_conf().empty());
  EXPECT_EQ(read_file(conf_file()), first);
  EXPECT_FALSE(fs::exists(node_.path() / "vezav.conf.bak")) << "nothing to change, so nothing rewritten";
}

TEST_F(BootTest, a_failed_write_leaves_one_note_and_no_claim_of_built_indexes) {
  // The replacement is written beside the file first; a folder in its way stops it.
  fs::create_directories(node_.path() / "vezav.conf.tmp" / "x");
  const auto notes = boot::prep_conf();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("설정을 갖추지 못했습니다: ")) << notes[0];
  // Longer than the bare prefix, so a reason must follow it; its wording is left open.
  EXPECT_GT(notes[0].size(), std::string("설정을 갖추지 못했습니다: ").size());
  EXPECT_TRUE(marker("upnp-default-asked")) << "UPnP was offered once, written or not";
  EXPECT_FALSE(marker("reindexed-assetindex")) << "the indexes were never switched on";
  EXPECT_FALSE(marker("reindexed-addressindex"));
}

TEST_F(BootTest, extra_lines_of_the_owner_survive) {
  write_file(conf_file(), "# my node\nrpcport=19001\nserver=0\n");
  (void)boot::prep_conf();
  const std::string after = read_file(conf_file());
  EXPECT_NE(after.find("# my node"), std::string::npos);
  EXPECT_NE(after.find("rpcport=19001"), std::string::npos);
  // The managed key changes from 0 to 1 while the comment and the unmanaged port stay.
  EXPECT_EQ(values()["server"], 1);
}

// ---------------------------------------------------------------------------
// The other steps

TEST_F(BootTest, ipfs_repository_counts_only_with_its_config) {
  EXPECT_FALSE(boot::ipfs_repo_ready());
  fs::create_directories(app_.path() / "ipfs-repo");
  // The folder alone is not enough; the config file inside decides.
  EXPECT_FALSE(boot::ipfs_repo_ready());
  write_file(app_ / "ipfs-repo" / "config", "{}");
  EXPECT_TRUE(boot::ipfs_repo_ready());
}

TEST_F(BootTest, ipfs_init_runs_the_program_and_reads_its_complaint) {
  // A stand-in "ipfs" on PATH: it records its arguments and fails like a real one would.
  TempDir bin;
  write_file(bin / "ipfs",
             "#!/bin/sh\necho \"$@\" > \"" + (bin.path() / "args").string() +
                 "\"\necho '  Error: no room  ' >&2\nexit 1\n");
  fs::permissions(bin.path() / "ipfs", fs::perms::owner_all);
  EnvGuard path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  EnvGuard home{"HOME", app_.path().string()};

  auto r = boot::ipfs_init();
  ASSERT_FALSE(r);
  // The script pads its message with spaces and echo ends it with a newline; all of that must be
  // trimmed.
  EXPECT_EQ(r.error(), "Error: no room");
  EXPECT_EQ(read_file(bin / "args"), "init --profile=lowpower\n");

  // Failing after making the repository anyway counts as made.
  write_file(app_ / "ipfs-repo" / "config", "{}");
  // The script still exits with 1 here. Only the config file differs from the call above, so that
  // file alone turns the failure into success.
  EXPECT_TRUE(boot::ipfs_init());
}

TEST_F(BootTest, tunnel_and_miner_notes_without_their_programs) {
  // PATH and HOME are narrowed together, because programs are looked for below the home folder
  // too, as the next test shows.
  EnvGuard path{"PATH", "/usr/bin:/bin"};
  EnvGuard home{"HOME", app_.path().string()};
  EXPECT_EQ(boot::prep_tunnel(),
            "바깥 연결은 준비물이 아직 없습니다 — 「이 컴퓨터 → 바깥 연결」에서 받으실 수 있습니다");
  const Json miner = boot::mining_why();
  EXPECT_EQ(miner["ready"], false);
  EXPECT_FALSE(miner.contains("path"));
}

TEST_F(BootTest, the_miner_note_finds_the_program_where_the_miner_start_looks) {
  EnvGuard path{"PATH", "/usr/bin:/bin"};
  EnvGuard home{"HOME", app_.path().string()};
  const auto program = app_.path() / "Downloads" / "kawpowminer";
  write_file(program, "#!/bin/sh\nexit 0\n");
  ::chmod(program.c_str(), 0755);
  const Json miner = boot::mining_why();
  EXPECT_EQ(miner["ready"], true);
  EXPECT_EQ(miner["why"], "캐는 프로그램이 있습니다. 「채굴」에서 켜기만 하면 됩니다.");
  EXPECT_EQ(miner["path"], program.string());
  // Ties the note to the search used for starting. With nothing found, value_or gives an empty
  // string and the comparison fails instead of throwing.
  EXPECT_EQ(miner["path"], mining::find_miner("kawpowminer").value_or(""));
}

// ---------------------------------------------------------------------------
// The login start

TEST_F(BootTest, the_login_start_is_turned_on_once_only) {
  EXPECT_EQ(boot::prep_autostart(), kAutostartNote);
  EXPECT_TRUE(marker("autostart-asked"));
  EXPECT_TRUE(autostart::autostart_get());
  EXPECT_TRUE(fs::exists(app_.path() / "config" / "autostart" / (autostart::label() + ".desktop")));

  // The owner turned it off afterwards: that choice stands.
  ASSERT_TRUE(autostart::autostart_set(false));
  // The entry is gone by now, so the marker from the first call is what keeps it from being made
  // again.
  EXPECT_EQ(boot::prep_autostart(), std::nullopt);
  EXPECT_FALSE(autostart::autostart_get());
}

TEST_F(BootTest, a_login_item_already_there_is_left_alone_without_a_marker) {
  write_file(autostart::agent_path(), "the owner's own");
  EXPECT_EQ(boot::prep_autostart(), std::nullopt);
  // No marker, since the step found an entry and did not make one itself.
  EXPECT_FALSE(marker("autostart-asked"));
  EXPECT_EQ(read_file(autostart::agent_path()), "the owner's own");
}

TEST_F(BootTest, a_login_item_that_cannot_be_written_gives_no_note_and_is_not_retried) {
  write_file(app_ / "plain-file", "x");
  // A path below a regular file: no folder can be created there, whatever the user's rights.
  EnvGuard agents("ZULTO_VEZAV_LAUNCHAGENTS", (app_.path() / "plain-file" / "agents").string());
  EXPECT_EQ(boot::prep_autostart(), std::nullopt);
  // The marker is set although the entry failed, which is what rules out another attempt at the
  // next start.
  EXPECT_TRUE(marker("autostart-asked"));
}

// ---------------------------------------------------------------------------
// The whole sequence against the stand-in node

rt::Task<void> run_and_flag(std::atomic<bool>* done) {
  // The flag is set only once the whole sequence has finished, so the test can watch for the end
  // without blocking on it.
  co_await boot::run();
  *done = true;
}

// Adds a node program and a port of its own to the fixture, so boot::run() can start a real
// daemon.
class BootIntegration : public BootTest {
 protected:
  TempDir bin_;
  EnvGuard home_{"HOME", app_.path().string()};
  // Optional because it can only be set in SetUp.
  std::optional<EnvGuard> path_;
  std::uint16_t port_ = standin::free_port();

  void SetUp() override {
    BootTest::SetUp();
    // The node program is found on PATH, the way an installed node would be.
    fs::create_symlink(standin::program(), bin_.path() / "ravend");
    path_.emplace("PATH", bin_.path().string() + ":/usr/bin:/bin");
    // Only the port is given, so the configuration step still has server, indexes and UPnP to
    // switch on and note.
    write_file(conf_file(), "rpcport=" + std::to_string(port_) + "\n");
  }

  void TearDown() override {
    // The node runs as a daemon of its own: ask it to stop, then wait for its cookie to go.
    (void)rt::block(vezav::call_rpc("stop", Json::array()));
    // Waits at most 200 × 25 ms = 5 s. TearDown runs before the fixture's members are destroyed,
    // so the node has time to leave its folder before that folder goes.
    for (int i = 0; i < 200 && fs::exists(node_.path() / ".cookie"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
};

TEST_F(BootIntegration, a_fresh_computer_waits_for_the_mode_then_starts_the_node) {
  std::atomic<bool> done{false};
  // Spawned, not blocked on: the sequence waits for a mode that this same thread sets further
  // down.
  rt::spawn(run_and_flag(&done));
  // Ten polls of 20 ms, enough for a sequence that did not wait to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "no mode chosen yet";
  EXPECT_EQ(boot::last_report(), Json({{"pending", true}}));
  EXPECT_FALSE(fs::exists(node_.path() / ".cookie"));

  ASSERT_TRUE(mode::mode_set("wallet"));
  // Up to 800 × 25 ms = 20 s for the node to come up, left as soon as the flag is set.
  for (int i = 0; i < 800 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(done);

  const Json report = boot::last_report();
  ASSERT_EQ(report["started"].size(), 1u) << report.dump();
  EXPECT_EQ(report["started"][0]["what"], "노드");
  EXPECT_EQ(report["skipped"], Json::array()) << "the wallet mode asks for no IPFS";
  // The order is that of the steps: configuration first, login start after it. Wallet mode brings
  // no tunnel note.
  EXPECT_EQ(report["notes"], Json({kServerNote, index_note("자산·주소"), kUpnpNote, kAutostartNote}));
  EXPECT_EQ(report["mining"]["ready"], false);
  auto answer = rt::block(vezav::call_rpc("getblockchaininfo", Json::array()));
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
}

TEST_F(BootIntegration, a_computer_with_a_wallet_goes_ahead_and_reports_a_running_node) {
  // No mode chosen: every part is wanted, but only the node is on this computer.
  // Empty: the node starts on it with a wallet of its own, as on a folder it
  // made itself (a file it cannot read would stop its start).
  write_file(node_ / "wallet.dat", "");
  // Blocking works here because wallet.dat lets the sequence go ahead; without it or a mode, this
  // call would keep waiting.
  rt::block(boot::run());
  const Json first = boot::last_report();
  ASSERT_EQ(first["started"].size(), 1u) << first.dump();
  const Json no_ipfs = {{"what", "IPFS"}, {"why", "설치되어 있지 않습니다 — brew install ipfs"}};
  EXPECT_EQ(first["skipped"], Json::array({no_ipfs}));
  EXPECT_EQ(first["notes"].back(),
            "바깥 연결은 준비물이 아직 없습니다 — 「이 컴퓨터 → 바깥 연결」에서 받으실 수 있습니다");

  // A second run finds the node answering: skipped, and no second daemon.
  rt::block(boot::run());
  const Json second = boot::last_report();
  EXPECT_EQ(second["started"], Json::array());
  const Json running = {{"what", "노드"}, {"why", "이미 켜져 있습니다"}};
  EXPECT_EQ(second["skipped"], Json::array({running, no_ipfs}));
  // The values are already set and the login start has its marker, so neither step speaks again.
  // The tunnel note keeps no such memory and returns while its programs are absent.
  EXPECT_EQ(second["notes"].size(), 1u) << "only the tunnel note: the configuration is ready";
}

}  // namespace
