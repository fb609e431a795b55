// The node launch agent (with its systemd unit) and the two status reports:
// service health against the stand-in node and an IPFS API double, money status.
#include "host/health.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host_testing.h"
#include "login_testing.h"
#include "node/services_testing.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Applied;
using services_testing::IpfsApiDouble;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::write_file;

// Both refusals are compared word for word, so rewording either message in the program means
// changing it here too.
const std::string kNotRavend =
    "레이븐 노드 프로그램(ravend)만 로그인 항목에 올릴 수 있습니다. 고르신 파일은 ravend 가 아닙니다.";
const std::string kControl = "경로에 줄바꿈 같은 제어 문자가 들어 있어 로그인 항목에 쓸 수 없습니다.";

// ---------------------------------------------------------------------------
// Node launch agent

class NodeAgentIntegration : public login_testing::LoginTest {
 protected:
  // The same label names both files, kr.sablewick.ravend, and it also appears inside the plist and
  // in the systemctl calls checked below.
  fs::path agent() const { return launch_agents() / "kr.sablewick.ravend.plist"; }
  fs::path unit() const { return unit_dir() / "kr.sablewick.ravend.service"; }
  fs::path node_program() const { return bin_ / "ravend"; }

  // Overriding SetUp hides the base version from gtest, so it has to be called by hand. The
  // program written afterwards has the accepted name and can be run, which lets the tests fail for
  // their own reason and not for a missing node.
  void SetUp() override {
    LoginTest::SetUp();
    write_program(node_program(), "#!/bin/sh\nexit 0\n");
  }

  // A refusal has to come before the first side effect: no plist, no unit and no systemctl call.
  // Checking the files alone would miss a stray daemon-reload.
  void expect_nothing_written() const {
    EXPECT_FALSE(fs::exists(agent()));
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_TRUE(systemctl_calls().empty());
  }
};

TEST_F(NodeAgentIntegration, enabling_writes_the_agent_and_the_unit_and_starts_it) {
  // The folder name holds a character that matters to each format. The plist turns & into &amp;
  // and leaves % and $ alone, while the unit keeps & and doubles the others, so 100% $HOME becomes
  // 100%% $$HOME. The spaces survive in the unit because the whole argument is quoted.
  const std::string data = "/data/Tea & Cake/100% $HOME";
  const auto r = health::autostart_enable(node_program().string(), data);
  ASSERT_TRUE(r) << r.error();

  EXPECT_EQ(read_file(agent()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key><string>kr.sablewick.ravend</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>" +
                node_program().string() +
                "</string>\n"
                "    <string>-datadir=/data/Tea &amp; Cake/100% $HOME</string>\n"
                "    <string>-server=1</string>\n"
                "  </array>\n"
                "  <key>RunAtLoad</key><true/>\n"
                "  <key>KeepAlive</key><true/>\n"
                "  <key>ThrottleInterval</key><integer>30</integer>\n"
                "</dict>\n"
                "</plist>\n");
  // Neither a specifier nor a variable may be expanded out of the folder's name.
  EXPECT_EQ(read_file(unit()),
            "[Unit]\n"
            "Description=Ravencoin node started at login by Sablewick Desktop\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"" +
                node_program().string() +
                "\" \"-datadir=/data/Tea & Cake/100%% $$HOME\" \"-server=1\"\n"
                "Restart=always\n"
                "RestartSec=30\n"
                "\n"
                "[Install]\n"
                "WantedBy=default.target\n");
  // The order matters: systemd has to reread its unit files before it can enable one that was just
  // written. With --now the node also starts at once instead of at the next login.
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{"--user daemon-reload",
                                                         "--user enable --now kr.sablewick.ravend.service"}));
  // The path reported is that of the plist, although the unit was installed as well.
  const Json status = health::autostart_status();
  EXPECT_EQ(status, Json({{"installed", true}, {"path", agent().string()}}));
}

TEST_F(NodeAgentIntegration, a_missing_program_is_named_and_nothing_is_written) {
  // The last part is a valid node name, so the refusal can only be about the file being absent.
  const std::string missing = (tmp_ / "nowhere" / "ravend").string();
  const auto r = health::autostart_enable(missing, "/data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), missing + " 를 찾지 못했습니다.");
  expect_nothing_written();
}

// Each path breaks the rule in its own way: a wrong name, a right name with an extension, a file
// without the execute bit, a directory, a link, and the shell itself. All six get the same
// message.
TEST_F(NodeAgentIntegration, only_a_node_program_may_run_at_every_login) {
  const fs::path other = tmp_ / "other";
  write_program(other / "evil", "#!/bin/sh\n");
  write_program(other / "ravend.sh", "#!/bin/sh\n");
  write_file(other / "plain" / "ravend", "not executable");
  fs::create_directories(other / "dir" / "ravend");
  fs::create_directories(other / "link");
  // The link carries the right name but leads to the shell, so a check of the given name alone
  // would let it through.
  fs::create_symlink("/bin/sh", other / "link" / "ravend");
  for (const fs::path& p : {other / "evil", other / "ravend.sh", other / "plain" / "ravend",
                            other / "dir" / "ravend", other / "link" / "ravend", fs::path("/bin/sh")}) {
    const auto r = health::autostart_enable(p.string(), "/data");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), kNotRavend) << p;
  }
  expect_nothing_written();
}

TEST_F(NodeAgentIntegration, a_node_program_off_the_path_is_accepted_by_its_name) {
  const fs::path elsewhere = tmp_ / "raven" / "bin" / "ravend";
  write_program(elsewhere, "#!/bin/sh\n");
  ASSERT_TRUE(health::autostart_enable(elsewhere.string(), "/data"));
  // A ravend also sits in bin_, so finding this path in the plist shows that the program given was
  // kept and not swapped for the located one.
  EXPECT_NE(read_file(agent()).find("<string>" + elsewhere.string() + "</string>"), std::string::npos);
}

// Unit files are read line by line, so quoting cannot contain a line break: the first folder would
// add an ExecStartPre line of its own to the unit. The second shows that a lone carriage return is
// refused too.
TEST_F(NodeAgentIntegration, a_line_break_in_a_path_is_refused) {
  for (const auto& [program, data] : std::vector<std::pair<std::string, std::string>>{
           {node_program().string(), "/data\nExecStartPre=/bin/evil"},
           {node_program().string(), "/data\r"},
       }) {
    const auto r = health::autostart_enable(program, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kControl);
  }
  expect_nothing_written();
}

TEST_F(NodeAgentIntegration, without_systemctl_the_agent_is_still_written_and_the_layer_says_so) {
  fs::remove(bin_ / "systemctl");
  EnvGuard path("PATH", bin_.string());  // the machine's own systemctl is out of reach too
  // Enabling succeeds even though the unit could not be loaded. The direct platform call below,
  // with the same program and folder, is what reveals no_tool.
  EXPECT_TRUE(health::autostart_enable(node_program().string(), "/data"));
  EXPECT_TRUE(fs::exists(agent()));
  EXPECT_EQ(platform::node_unit_install("kr.sablewick.ravend", node_program(), "/data"), Applied::no_tool);
  EXPECT_EQ(health::node_agent_unload(), Applied::no_tool);
}

TEST_F(NodeAgentIntegration, a_failing_or_hanging_systemctl_is_reported_by_the_layer_only) {
  fake_systemctl("exit 1\n");
  // As with the missing tool, a systemctl that exits with 1 does not turn into an error of
  // autostart_enable; the platform call answers failed.
  EXPECT_TRUE(health::autostart_enable(node_program().string(), "/data"));
  EXPECT_EQ(platform::node_unit_install("kr.sablewick.ravend", node_program(), "/data"), Applied::failed);

  // The limit leaves a busy machine time to start the tool; the tool hangs far
  // longer, and the bound on the wait lies between the two.
  fake_systemctl("exec sleep 300\n");
  // The limit belongs to the whole process, so it is set back by hand at the end. The checks in
  // between are EXPECT, not ASSERT, because an early return would leave 3 s in force for later
  // tests.
  platform::set_systemctl_limit_for_tests(3s);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(health::node_agent_load(), Applied::failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  platform::set_systemctl_limit_for_tests(20s);
}

TEST_F(NodeAgentIntegration, unload_and_load_keep_the_unit_for_the_next_load) {
  ASSERT_TRUE(health::autostart_enable(node_program().string(), "/data"));
  // Drops the calls that enabling made, so that the list compared below holds just those of unload
  // and load.
  fs::remove(tmp_ / "systemctl.log");
  EXPECT_EQ(health::node_agent_unload(), Applied::done);
  EXPECT_TRUE(fs::exists(unit()));
  EXPECT_EQ(health::node_agent_load(), Applied::done);
  // No daemon-reload appears here: the unit file has not changed between the two calls, so systemd
  // has nothing to reread.
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{"--user disable --now kr.sablewick.ravend.service",
                                                         "--user enable --now kr.sablewick.ravend.service"}));
  // The same load succeeded a moment ago, so the failure comes from the unit file being gone.
  fs::remove(unit());
  EXPECT_EQ(health::node_agent_load(), Applied::failed) << "nothing to load without the unit";
}

TEST_F(NodeAgentIntegration, disabling_stops_and_removes_and_never_fails) {
  // Nothing is installed yet, and disabling then makes no systemctl call at all.
  health::autostart_disable();
  EXPECT_TRUE(systemctl_calls().empty());

  ASSERT_TRUE(health::autostart_enable(node_program().string(), "/data"));
  fs::remove(tmp_ / "systemctl.log");
  health::autostart_disable();
  EXPECT_FALSE(fs::exists(agent()));
  EXPECT_FALSE(fs::exists(unit()));
  // The service is disabled first, while systemd can still find it by name; the reload afterwards
  // makes systemd forget the removed unit.
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{"--user disable --now kr.sablewick.ravend.service",
                                                         "--user daemon-reload"}));
  EXPECT_EQ(health::autostart_status()["installed"], false);
}

TEST_F(NodeAgentIntegration, default_paths_name_home_node_folder_and_the_located_node) {
  Json d = health::default_paths();
  EXPECT_EQ(d["home"], home_.string());
  EXPECT_EQ(d["data_dir"], paths::vezav_dir().string());
  EXPECT_EQ(d["ravend"], node_program().string());
  // The node is looked up again on each call, so removing the program shows at once. The answer is
  // then null and not an empty path.
  fs::remove(node_program());
  d = health::default_paths();
  EXPECT_TRUE(d["ravend"].is_null());
}

TEST_F(NodeAgentIntegration, commands_read_their_arguments) {
  lib::Table table;
  health::register_commands(table);
  // A command without a result answers null, which differs from the error that dispatch returns
  // for an unknown command or a refused call.
  EXPECT_EQ(host_testing::dispatch(table, "autostart_enable",
                                   Json{{"ravendPath", node_program().string()}, {"dataDir", "/data"}}),
            Json(nullptr));
  EXPECT_EQ(host_testing::dispatch(table, "autostart_status", Json::object())->at("installed"), true);
  EXPECT_EQ(host_testing::dispatch(table, "autostart_disable", Json::object()), Json(nullptr));
  EXPECT_FALSE(host_testing::dispatch(table, "autostart_enable", Json{{"ravendPath", "/x"}}));
  // A left-out argument is an error; it is not quietly read as false.
  EXPECT_FALSE(host_testing::dispatch(table, "service_health", Json{{"phoneOn", true}}));
}

// ---------------------------------------------------------------------------
// Service health: the state table

struct HealthCase {
  bool node;
  // How many blocks the node lacks compared with the headers it knows; 20 still passes as caught
  // up, 21 does not.
  std::uint64_t behind;
  bool ipfs, phone, tunnel;
  const char* state;
};

// The rows also pin the order of the checks. With 500 blocks missing and everything else off the
// state is catching_up, so the gap outranks the other parts. With both phone and IPFS off it is
// no_orders, so the phone is looked at before the photos.
TEST(ServiceHealth, the_first_row_that_holds_picks_the_state) {
  const HealthCase cases[] = {
      {false, 0, true, true, true, "down"},
      {true, 21, true, true, true, "catching_up"},
      {true, 500, false, false, false, "catching_up"},
      {true, 20, true, true, true, "ok"},
      {true, 0, false, false, true, "no_orders"},
      {true, 0, false, true, true, "no_photos"},
      {true, 0, true, true, false, "local_only"},
  };
  for (const auto& c : cases) {
    const Json a = health::health_answer(c.node, c.behind, c.ipfs, c.phone, c.tunnel);
    EXPECT_EQ(a["state"], c.state) << a;
    // Compares two truth values: the advice must be empty for ok and present for every other
    // state.
    EXPECT_EQ(a["fix"] == "", std::string(c.state) == "ok") << a;
  }
  // The dump compares key order as well as values, because this Json keeps keys in the order they
  // were added.
  EXPECT_EQ(health::health_answer(true, 3, true, true, true).dump(), Json({{"state", "ok"},
                                                                           {"why", "주문 받을 수 있습니다."},
                                                                           {"fix", ""},
                                                                           {"node", true},
                                                                           {"behind", 3},
                                                                           {"ipfs", true},
                                                                           {"phone", true},
                                                                           {"tunnel", true}})
                                                                         .dump());
  EXPECT_EQ(health::health_answer(true, 0, true, true, false)["fix"],
            "밖에서도 받으려면 바깥 주소를 켜세요.");
}

// ---------------------------------------------------------------------------
// Against the stand-in node and an IPFS API double

class HealthIntegration : public testing::Test {
 protected:
  testing_support::TempDir app_;
  // The guard reads app_, so the folder has to be declared first. HOME moves below it too, which
  // keeps lookups through HOME away from the real home folder.
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};
  EnvGuard home_env_{"HOME", (app_.path() / "home").string()};

  // vezav-datadir.txt leads to the node folder, and vezav.conf there gives an RPC port with no
  // listener. The node therefore counts as down through a failed connection, not through missing
  // settings.
  void point_at_nothing() {
    write_file(app_ / "node" / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()) + "\n");
    write_file(app_ / "vezav-datadir.txt", (app_.path() / "node").string());
  }

  // service_health answers asynchronously; rt::block waits for its result so the tests can read it
  // directly.
  static Json health(bool phone, bool tunnel) { return rt::block(health::service_health(phone, tunnel)); }
};

// The gap is headers minus blocks: 121 - 100 = 21 is over the limit, 120 - 100 = 20 is not. With
// 90 headers against 100 blocks it must stop at 0, since an unsigned subtraction would wrap to a
// huge number.
TEST_F(HealthIntegration, the_gap_to_the_headers_decides_catching_up) {
  standin::Node node;
  node.point_program_here(app_.path());
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));

  const struct {
    int blocks, headers;
    std::uint64_t behind;
    const char* state;
  } cases[] = {{100, 121, 21, "catching_up"}, {100, 120, 20, "ok"}, {100, 90, 0, "ok"}};
  for (const auto& c : cases) {
    node.rpc("standin_set", Json::array({Json{{"blocks", c.blocks}, {"headers", c.headers}}}));
    const Json h = health(true, true);
    EXPECT_EQ(h["state"], c.state) << h;
    EXPECT_EQ(h["behind"], c.behind) << h;
    EXPECT_EQ(h["node"], true);
    EXPECT_EQ(h["ipfs"], true);
  }
  // The IPFS RPC API takes POST only, so the method is checked along with the path.
  EXPECT_EQ(api.requests().back(), "POST /api/v0/id");
}

TEST_F(HealthIntegration, a_down_node_still_probes_ipfs) {
  point_at_nothing();
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  const Json h = health(false, false);
  EXPECT_EQ(h["state"], "down");
  EXPECT_EQ(h["node"], false);
  // An unreachable node gives no heights, and the gap is then reported as 0; a reader has to look
  // at node before trusting behind.
  EXPECT_EQ(h["behind"], 0);
  EXPECT_EQ(h["ipfs"], true);
  EXPECT_EQ(h["phone"], false);
  // The whole list is compared, so one health check makes exactly one IPFS request.
  EXPECT_EQ(api.requests(), std::vector<std::string>{"POST /api/v0/id"});
}

// Each double lives in its own block, so its port setting ends with it before the next one starts.
TEST_F(HealthIntegration, ipfs_counts_only_with_a_2xx_answer_in_time) {
  standin::Node node;
  node.point_program_here(app_.path());
  {
    IpfsApiDouble api(503);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    EXPECT_EQ(health(true, true)["state"], "no_photos");
  }
  {
    // 204 is a success without a body, so the probe may not insist on one. The tunnel is off here,
    // which makes local_only the state once IPFS has passed.
    IpfsApiDouble api(204);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    EXPECT_EQ(health(true, false)["state"], "local_only");
  }
  {
    IpfsApiDouble api(200, /*silent=*/true);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(health(true, true)["ipfs"], false);
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that a slow IPFS gets at least 4.5 s to answer; the upper one shows
    // that the probe gives up by itself.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 60s);  // the double stays silent for as long as we wait
  }
}

// ---------------------------------------------------------------------------
// Money status

Result<Json> failed() {
  // The error text does not reach the answers: those expected below carry their own wording for a
  // node that is off.
  return std::unexpected(std::string("노드에 연결하지 못했습니다"));
}

// The field's presence and type decide. 0 means locked, and other whole numbers mean unlocked,
// even -5. A missing field, 1.5, or 2^63, which is one past the largest signed 64-bit value,
// counts as no passphrase. Only a failed call gives unknown. A balance that is not a number, such
// as "7", reads as 0.0.
TEST(MoneyStatus, wallet_state_follows_unlocked_until) {
  const struct {
    Result<Json> wallet;
    const char* state;
    double rvn;
  } cases[] = {
      {Json{{"balance", 12.5}, {"unlocked_until", 0}}, "locked", 12.5},
      {Json{{"balance", 3}, {"unlocked_until", 1'700'000'000}}, "unlocked", 3.0},
      {Json{{"unlocked_until", -5}}, "unlocked", 0.0},
      {Json{{"unlocked_until", std::numeric_limits<std::int64_t>::max()}}, "unlocked", 0.0},
      {Json{{"balance", "7"}}, "no_passphrase", 0.0},
      {Json{{"unlocked_until", 1.5}}, "no_passphrase", 0.0},
      {Json{{"unlocked_until", std::uint64_t{1} << 63}}, "no_passphrase", 0.0},
      {Json(nullptr), "no_passphrase", 0.0},
      {failed(), "unknown", 0.0},
  };
  for (const auto& c : cases) {
    const Json m = health::money_answer(Json::object(), c.wallet, Json::object(), Json::object());
    EXPECT_EQ(m["wallet"]["state"], c.state) << m;
    EXPECT_EQ(m["wallet"]["rvn"], c.rvn) << m;
  }
  // Node, wallet and asset list all fail at once here, yet the answer keeps its full shape, with
  // zeros for the numbers.
  const Json down = health::money_answer(failed(), failed(), Json::object(), failed());
  EXPECT_EQ(
      down["wallet"].dump(),
      Json({{"state", "unknown"}, {"rvn", 0.0}, {"why", "노드가 꺼져 있어 지갑 상태를 알 수 없습니다."}})
          .dump());
  EXPECT_EQ(down["node"].dump(), Json({{"ok", false},
                                       {"blocks", 0},
                                       {"behind", 0},
                                       {"why", "노드가 꺼져 있습니다. 결제 확인이 안 됩니다."}})
                                     .dump());
}

// Unusable numbers read as 0 before the subtraction. Blocks of -1 therefore give 5 - 0 = 5 and not
// 6, while headers of 7.5 give 0 - 5, which stops at 0. The wording changes between a gap of 20
// and 21, as in service health.
TEST(MoneyStatus, node_counts_read_what_is_there) {
  const struct {
    Json chain;
    std::uint64_t blocks, behind;
    const char* why;
  } cases[] = {
      {Json{{"blocks", 100}, {"headers", 120}}, 100, 20, "정상입니다."},
      {Json{{"blocks", 100}, {"headers", 121}}, 100, 21,
       "따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다."},
      {Json{{"blocks", 100}, {"headers", 90}}, 100, 0, "정상입니다."},
      {Json{{"headers", 30}}, 0, 30, "따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다."},
      {Json{{"blocks", -1}, {"headers", 5}}, 0, 5, "정상입니다."},
      {Json{{"blocks", 5}, {"headers", 7.5}}, 5, 0, "정상입니다."},
  };
  for (const auto& c : cases) {
    const Json n = health::money_answer(c.chain, Json::object(), Json::object(), Json::object())["node"];
    EXPECT_EQ(n["ok"], true);
    EXPECT_EQ(n["blocks"], c.blocks) << c.chain;
    EXPECT_EQ(n["behind"], c.behind) << c.chain;
    EXPECT_EQ(n["why"], c.why) << c.chain;
  }
}

TEST(MoneyStatus, songs_are_the_song_assets_in_name_order_without_tokens) {
  Json listed = Json::object();
  // B goes in before A, and this Json keeps insertion order, so the expected name order has to
  // come from sorting.
  listed["ZULTO/SONG/B"] = 3;
  listed["ZULTO/SONG/A"] = 1.5;
  listed["ZULTO/SONG/A!"] = 1;
  // Shares the letters but lacks the slash after SONG, so a looser prefix test would wrongly list
  // it.
  listed["ZULTO/SONGBOOK"] = 1;
  listed["OTHER"] = 9;
  // An unreadable amount keeps its row with 0.0 left; the song is not dropped.
  listed["ZULTO/SONG/C"] = "many";
  const Json share = {{"owed", 0.0}};
  const Json m = health::money_answer(Json::object(), Json::object(), share, listed);
  // The dump tells 3 from 3.0, which a plain comparison would not, so it also checks that whole
  // amounts come out as floating point.
  EXPECT_EQ(m["songs"].dump(), Json::array({Json{{"name", "ZULTO/SONG/A"}, {"left", 1.5}},
                                            Json{{"name", "ZULTO/SONG/B"}, {"left", 3.0}},
                                            Json{{"name", "ZULTO/SONG/C"}, {"left", 0.0}}})
                                   .dump());
  EXPECT_EQ(m["our_share"], share);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"node", "wallet", "our_share", "songs"}));
  // An asset list of the wrong type yields no songs instead of an error.
  EXPECT_EQ(health::money_answer(Json::object(), Json::object(), share, Json::array())["songs"],
            Json::array());
}

TEST_F(HealthIntegration, money_status_reads_the_node_s_wallet) {
  standin::Node node;
  node.point_program_here(app_.path());
  Json assets = Json::object();
  for (const char* name : {"ZULTO/SONG/B", "ZULTO/SONG/A", "ZULTO/SONG/A!", "OTHER"})
    assets[name] = Json{{"amount", 2}};
  // An encrypted wallet with unlocked_until at 0 is the locked case of the table above, now read
  // through real RPC calls.
  node.rpc("standin_set",
           Json::array({Json{{"encrypted", true}, {"unlocked_until", 0}, {"assets", assets}}}));

  const Json m = rt::block(health::money_status());
  EXPECT_EQ(m["node"]["ok"], true);
  EXPECT_EQ(m["wallet"]["state"], "locked");
  EXPECT_EQ(m["wallet"]["why"], "잠겨 있습니다. 자산을 보내려면 잠깐 열어야 합니다.");
  // ASSERT, because m is const and indexing past the end of a const array is undefined. Two of the
  // four assets remain: the name ending in ! and OTHER are filtered out.
  ASSERT_EQ(m["songs"].size(), 2u) << m;
  EXPECT_EQ(m["songs"][0]["name"], "ZULTO/SONG/A");
  EXPECT_EQ(m["songs"][1]["name"], "ZULTO/SONG/B");
  EXPECT_EQ(m["our_share"]["count"], 0);
}

TEST_F(HealthIntegration, money_status_with_the_node_down_does_not_guess_the_passphrase) {
  point_at_nothing();
  const Json m = rt::block(health::money_status());
  EXPECT_EQ(m["node"]["ok"], false);
  // A failed call must stay distinct from a reply without unlocked_until, which would read as
  // no_passphrase.
  EXPECT_EQ(m["wallet"]["state"], "unknown");
  EXPECT_EQ(m["songs"], Json::array());
  EXPECT_EQ(m["our_share"]["last_at"], nullptr);
}

}  // namespace
