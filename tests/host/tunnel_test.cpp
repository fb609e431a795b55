// The quick tunnel against a stand-in tunnel client: starting, reading the
// address, stopping, a child that dies, the heartbeat's restart, concurrent
// starts and the clean-up of stale copies; then the share links, the public
// base address and the opener's allow-list.

#include "host/tunnel.h"

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "common/text.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace tunnel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Long enough for a loaded machine; every wait ends at the event it waits for.
constexpr auto kPatience = 60s;

std::string suffix() {
  return std::string(tunnel::temporary_suffix());
}

// Announcements the tunnel started, as (asset, address).
struct Announcements {
  // Guards `seen`, which announcement tasks may fill from other threads. SetUp also takes it
  // directly to empty the list.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> seen;

  // The lock ends before the notification, so a woken waiter does not at once block on a mutex
  // that is still held.
  void add(std::string asset, std::string url) {
    {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::move(asset), std::move(url));
    }
    changed.notify_all();
  }
  // Returns a copy made under the lock, either when `count` entries are there or when patience
  // runs out. A timeout is not reported, so callers must check the size; the list may also hold
  // more than `count`.
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kPatience, [&] { return seen.size() >= count; });
    return seen;
  }
};

// One instance serves the whole process, created on first use. It outlives every fixture, so a
// late task from an earlier test still finds a valid object.
Announcements& announcements() {
  static Announcements a;
  return a;
}

// Each test records only its own announcements: one that an earlier test
// spawned (its stop's card, say) may still run after this test has begun.
std::atomic<int> g_generation{0};

// The strings are taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle by the time the body runs. An outdated generation is dropped but still
// answers with success.
rt::Task<Result<Json>> record_announcement(int generation, std::string asset, std::string url) {
  if (generation == g_generation.load()) announcements().add(std::move(asset), std::move(url));
  co_return Json::object();
}

tunnel::Announcer recorder() {
  // Each new recorder makes all earlier ones outdated. If this one gets 4, a task still carrying 3
  // no longer matches g_generation and records nothing.
  const int generation = ++g_generation;
  // The lambda is not itself a coroutine: it passes the captured number on as a parameter, so the
  // task does not depend on the lambda object staying alive.
  return [generation](std::string asset, std::string url) {
    return record_announcement(generation, std::move(asset), std::move(url));
  };
}

// Signal 0 delivers nothing and only checks that the process can be signalled. A child that has
// exited but was not waited for still counts as alive, so false here proves that the tunnel code
// also reaped it.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    program_ = dir_ / "bin" / "cloudflared";
    // A private copy, because tests change its permissions and because stale processes are
    // recognised by the full path of the program.
    fs::copy_file(SABLEWICK_FAKE_CLOUDFLARED, program_);
    fs::permissions(program_, fs::perms::owner_all);
    // emplace destroys the guard already held before it builds the new one, so a test can replace
    // any of these values midway.
    places_.emplace("SABLEWICK_CLOUDFLARED_PLACES", program_.string());
    suffix_.emplace("SABLEWICK_FAKE_TUNNEL_SUFFIX", suffix());
    log_.emplace("SABLEWICK_FAKE_TUNNEL_LOG", (dir_ / "starts.log").string());
    mode_.emplace("SABLEWICK_FAKE_TUNNEL_MODE", std::nullopt);
    noise_.emplace("SABLEWICK_FAKE_TUNNEL_NOISE", std::nullopt);
    home_.emplace("ZULTO_VEZAV_HOME", (dir_ / "app").string());
    // The folder must exist before name_the_shop() can write shop.json into it. The file itself is
    // not created, so a test starts without a shop asset.
    fs::create_directories(dir_ / "app");
    {
      // The lock is needed even between tests, since a task spawned by the previous one may be
      // adding an entry at this moment.
      std::lock_guard lock(announcements().mutex);
      announcements().seen.clear();
    }
    tunnel::set_announcer(recorder());
    tunnel::set_probe({});
  }

  // Runs before the members are destroyed, so the child is stopped while its folder and
  // environment are still in place. Tests that end with nothing running come through here too, so
  // stopping must be harmless then.
  void TearDown() override {
    tunnel::tunnel_stop();
    // A test's probe may hold references to its local variables, which are gone once the test body
    // has returned.
    tunnel::set_probe({});
    tunnel::set_announcer({});
  }

  // One line per start of the stand-in: "<pid> <arguments>".
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    // The log is read anew on each call. Some tests ask before anything has started, so a log that
    // does not exist yet has to read as empty.
    std::istringstream in(testing_support::read_file(dir_ / "starts.log"));
    // The flood mode adds lines of its own to the same log; counting them would make one start
    // look like two.
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("flooded")) lines.push_back(line);
    return lines;
  }

  // stol stops at the first character that is not a digit, so "4242 tunnel --url ..." gives 4242.
  // at() throws if there were fewer starts, so tests usually assert the count first.
  pid_t started_pid(std::size_t i) const { return static_cast<pid_t>(std::stol(starts().at(i))); }

  // Waits until the log holds a line that starts with `prefix`.
  bool log_shows(const std::string& prefix) const {
    // The steady clock keeps the deadline correct even if the system time is changed during the
    // wait.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      // Another process appends to the file, so each round reads it again from the beginning.
      std::istringstream in(testing_support::read_file(dir_ / "starts.log"));
      for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A child gets its environment when it is started, so this affects the next start and not one
  // already running.
  void set_mode(const char* mode) { mode_.emplace("SABLEWICK_FAKE_TUNNEL_MODE", mode); }

  // The asset is written exactly as given, blanks included, which lets a test check that the
  // reader trims it.
  void name_the_shop(const std::string& asset) {
    testing_support::write_file(dir_ / "app" / "shop.json", Json{{"chain_asset", asset}}.dump());
  }

  // Declared first and so destroyed last: the folder is still there while the guards below are
  // undone.
  TempDir dir_;
  fs::path program_;
  // `wait_` is left empty by SetUp; only the test for children without an address shortens the
  // wait.
  std::optional<EnvGuard> places_, suffix_, log_, mode_, noise_, home_, wait_;
};

// ---------------------------------------------------------------------------
// Finding the program and the status record.

TEST(TunnelPlaces, are_the_usual_install_places_in_order_without_the_search_path) {
  // This is a plain TEST because the fixture would set the variable, and the built-in list is used
  // only when it is unset.
  EnvGuard unset("SABLEWICK_CLOUDFLARED_PLACES", std::nullopt);
  EXPECT_EQ(tunnel::cloudflared_places(),
            (std::vector<std::string>{"/opt/homebrew/bin/cloudflared", "/usr/local/bin/cloudflared",
                                      "/usr/bin/cloudflared", "/snap/bin/cloudflared",
                                      "C:\\Program Files (x86)\\cloudflared\\cloudflared.exe"}));
}

TEST_F(TunnelTest, the_first_place_holding_a_regular_file_wins) {
  // A directory with the program's name: the path exists but is not a regular file, so the search
  // must pass over it.
  fs::create_directories(dir_ / "folder" / "cloudflared");
  fs::create_directories(dir_ / "later");
  fs::copy_file(program_, dir_ / "later" / "cloudflared");
  // Four candidates separated by colons: a missing path, a directory, the real copy and a later
  // copy. The third must win, which shows both that unusable entries are skipped and that the
  // search stops at the first match.
  const std::string places = (dir_ / "missing" / "cloudflared").string() + ":" +
                             (dir_ / "folder" / "cloudflared").string() + ":" + program_.string() + ":" +
                             (dir_ / "later" / "cloudflared").string();
  places_.emplace("SABLEWICK_CLOUDFLARED_PLACES", places);

  const Json status = tunnel::tunnel_status();
  EXPECT_EQ(testing_support::keys_in_order(status),
            (std::vector<std::string>{"installed", "running", "url", "how", "path"}));
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["url"].is_null());
  EXPECT_EQ(status["how"], "");
  EXPECT_EQ(status["path"], program_.string());
}

TEST_F(TunnelTest, without_the_program_the_status_offers_to_get_it_and_start_refuses) {
  // Replaces the list from SetUp with one path that does not exist, so no cloudflared that happens
  // to be installed on this machine can be found.
  places_.emplace("SABLEWICK_CLOUDFLARED_PLACES", (dir_ / "nowhere" / "cloudflared").string());
  const Json status = tunnel::tunnel_status();
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["how"], "받기");
  EXPECT_TRUE(status["path"].is_null());

  const auto started = tunnel::tunnel_start(8790);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "자동 설치는 중지되었습니다. 대표가 확인한 cloudflared를 OS 패키지 관리자로 설치해 주세요.");
  // The refusal must come before any process is started, so the log stays empty.
  EXPECT_TRUE(starts().empty());
}

// The refusal names the package and the command of this computer's package
// manager: each case is a search path holding these programs.
TEST_F(TunnelTest, the_install_command_never_installs_and_says_how_this_computer_installs_it) {
  constexpr const char* kOff =
      "자동 설치는 꺼져 있습니다. 대표가 공식 버전·체크섬을 확인한 뒤 OS 패키지 관리자로 설치해 주세요. "
      "필요한 패키지는 cloudflared 입니다. ";
  const struct {
    // These are the only programs on the search path for the row. With both apt-get and brew
    // present brew is named, and an empty list leads to the general instructions.
    std::vector<std::string> programs;
    const char* then;
  } cases[] = {
      {{"apt-get"},
       "이 컴퓨터에서는 터미널에서: Cloudflare 패키지 저장소(pkg.cloudflare.com)를 더한 뒤 sudo apt-get "
       "install cloudflared"},
      {{"dnf"},
       "이 컴퓨터에서는 터미널에서: Cloudflare 패키지 저장소(pkg.cloudflare.com)를 더한 뒤 sudo dnf install "
       "cloudflared"},
      {{"pacman"}, "이 컴퓨터에서는 터미널에서: sudo pacman -S cloudflared"},
      {{"apt-get", "brew"}, "이 컴퓨터에서는 터미널에서: brew install cloudflared"},
      {{},
       "Cloudflare 공식 안내(developers.cloudflare.com 의 「cloudflared 내려받기」)에서 이 컴퓨터에 맞는 "
       "것을 받아 설치해 주세요."},
  };
  for (const auto& c : cases) {
    // A new folder for each row, used as the entire PATH, hides the package managers really
    // installed on the machine running the test.
    testing_support::TempDir bin;
    for (const auto& program : c.programs) {
      // The scripts only have to exist and be executable to be found.
      testing_support::write_file(bin / program, "#!/bin/sh\nexit 1\n");
      ::chmod((bin / program).c_str(), 0755);
    }
    testing_support::EnvGuard path("PATH", bin.path().string());
    const auto answer = testing_support::command("tunnel_install");
    // The command answers with an error in every row, even when a package manager was found: it
    // tells the user what to type and installs nothing.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string(kOff) + c.then);
  }
}

// ---------------------------------------------------------------------------
// Start and stop.

TEST_F(TunnelTest, starts_reads_the_address_and_stops) {
  const auto started = tunnel::tunnel_start(18790);
  ASSERT_TRUE(started) << started.error();
  const std::string url = (*started)["url"];
  EXPECT_EQ((*started)["warning"],
            "이 주소는 임시입니다. 앱이나 터널을 다시 켜면 주소가 바뀌고, 이미 올린 링크는 열리지 않습니다.");
  // Asserted, because started_pid(0) on the next line would throw on an empty log.
  ASSERT_EQ(starts().size(), 1u);
  const pid_t child = started_pid(0);
  // The whole command line is compared because the clean-up of stale copies recognises a process
  // by exactly these arguments.
  EXPECT_EQ(starts()[0], std::to_string(child) + " tunnel --url http://127.0.0.1:18790 --no-autoupdate");
  EXPECT_EQ(url, "https://fake-" + std::to_string(child) + suffix());

  Json status = tunnel::tunnel_status();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["url"], url);
  EXPECT_TRUE(tunnel::ours_running());

  const auto again = tunnel::tunnel_start(18790);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "이미 켜져 있습니다.");
  // Still one line in the log: the second call was refused before it started a process.
  EXPECT_EQ(starts().size(), 1u);

  tunnel::tunnel_stop();
  status = tunnel::tunnel_status();
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["url"].is_null());
  EXPECT_FALSE(tunnel::ours_running());
  EXPECT_FALSE(alive(child)) << "the stopped child was not ended and reaped";
}

TEST_F(TunnelTest, the_address_is_found_on_the_eightieth_line_but_not_after_it) {
  noise_.emplace("SABLEWICK_FAKE_TUNNEL_NOISE", "77");  // the box's third line is the 80th
  const auto in_time = tunnel::tunnel_start(18791);
  ASSERT_TRUE(in_time) << in_time.error();
  // Without this stop the next start would be refused as already running and would never reach the
  // line limit.
  tunnel::tunnel_stop();

  noise_.emplace("SABLEWICK_FAKE_TUNNEL_NOISE", "78");
  const auto too_late = tunnel::tunnel_start(18791);
  ASSERT_FALSE(too_late);
  EXPECT_EQ(too_late.error(), "주소를 받지 못했습니다. 인터넷 연결을 확인해 주세요.");
  EXPECT_FALSE(tunnel::ours_running());
  // Index 1, because the log still holds the first, successful start at index 0.
  EXPECT_FALSE(alive(started_pid(1))) << "a child that gave no address was left running";
}

TEST_F(TunnelTest, a_child_that_gives_no_address_is_ended_and_nothing_is_kept) {
  // Keeps the case where nothing is printed short: the start gives up after a second and not after
  // its usual wait.
  wait_.emplace("SABLEWICK_TUNNEL_WAIT_SECONDS", "1");
  for (const char* mode : {"exit", "fail", "silent"}) {
    SCOPED_TRACE(mode);
    set_mode(mode);
    // The log grows over the three rounds, so the count before the start is also the index of this
    // round's child.
    const std::size_t before = starts().size();
    const auto started = tunnel::tunnel_start(18792);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "주소를 받지 못했습니다. 인터넷 연결을 확인해 주세요.");
    ASSERT_EQ(starts().size(), before + 1);
    EXPECT_FALSE(alive(started_pid(before)));
    const Json status = tunnel::tunnel_status();
    EXPECT_EQ(status["running"], false);
    EXPECT_TRUE(status["url"].is_null());
    EXPECT_FALSE(tunnel::ours_running());
  }
}

TEST_F(TunnelTest, a_program_that_cannot_be_run_is_reported_with_the_system_error) {
  // The file is still a regular file, so it is found as installed; only running it fails, because
  // no execute permission is left.
  fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_write);
  const auto started = tunnel::tunnel_start(18793);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("cloudflared를 실행하지 못했습니다: ")) << started.error();
  // The message must be longer than its fixed opening, so some system text follows it. The wording
  // differs between systems and is not compared.
  EXPECT_GT(started.error().size(), std::string("cloudflared를 실행하지 못했습니다: ").size());
  EXPECT_FALSE(tunnel::ours_running());
}

TEST_F(TunnelTest, the_child_keeps_running_while_it_writes_more_than_a_pipe_holds) {
  set_mode("flood");
  const auto started = tunnel::tunnel_start(18794);
  ASSERT_TRUE(started) << started.error();
  // A pipe has a limited capacity and a writer blocks once it is full. This log line can only
  // appear if the tunnel code goes on reading after it has found the address.
  EXPECT_TRUE(log_shows("flooded " + std::to_string(started_pid(0))))
      << "the child stalled on a full pipe: its output is not being read";
  EXPECT_EQ(tunnel::tunnel_status()["running"], true);
}

TEST_F(TunnelTest, two_starts_at_the_same_time_leave_one_child) {
  // Both threads wait on this gate, so the two starts overlap as closely as possible and do not
  // run one after the other.
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  // Each lambda holds its own copy of the shared future, which is what makes waiting from two
  // threads well defined.
  auto one = std::async(std::launch::async, [ready] {
    ready.wait();
    return tunnel::tunnel_start(18795);
  });
  auto two = std::async(std::launch::async, [ready] {
    ready.wait();
    return tunnel::tunnel_start(18795);
  });
  go.set_value();
  const auto a = one.get();
  const auto b = two.get();
  // Exactly one of the two must succeed; both succeeding or both failing makes the two values
  // equal and ends the test.
  ASSERT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(a ? b.error() : a.error(), "이미 켜져 있습니다.");
  EXPECT_EQ(starts().size(), 1u);
  // The status must show the winner's address, so the refused call has not overwritten the stored
  // state.
  EXPECT_EQ(tunnel::tunnel_status()["url"], a ? (*a)["url"] : (*b)["url"]);
}

// ---------------------------------------------------------------------------
// A child that dies and the heartbeat.

TEST_F(TunnelTest, a_child_that_dies_is_noticed_and_the_heartbeat_leaves_it_stopped) {
  const auto started = tunnel::tunnel_start(18796);
  ASSERT_TRUE(started) << started.error();
  ::kill(started_pid(0), SIGKILL);

  const auto until = std::chrono::steady_clock::now() + kPatience;
  Json status = tunnel::tunnel_status();
  // The death of the child is noticed some time after the signal, so the status is polled until it
  // changes or patience runs out.
  while (status["running"] == true && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    status = tunnel::tunnel_status();
  }
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["url"].is_null());
  EXPECT_FALSE(tunnel::ours_running());

  // A failing probe together with a due announcement is the strongest reason for a restart; since
  // the tunnel no longer counts as running, even that must start nothing.
  tunnel::set_probe([](const std::string&) { return false; });
  tunnel::heartbeat_check(true);
  EXPECT_EQ(starts().size(), 1u) << "the heartbeat restarted a tunnel that was stopped";
  EXPECT_FALSE(tunnel::ours_running());
}

TEST_F(TunnelTest, the_heartbeat_replaces_a_dead_address_and_announces_the_new_one) {
  // The blanks around the name are deliberate: the announcements expected below carry it trimmed.
  name_the_shop(" SW.S.CAFE ");
  const auto started = tunnel::tunnel_start(18797);
  ASSERT_TRUE(started) << started.error();
  const std::string first = (*started)["url"];
  // Announcements run in the background. Waiting for the first one here ties it to the first
  // address before the heartbeat replaces it.
  ASSERT_EQ(announcements().wait_for(1).size(), 1u);

  std::vector<std::string> probed;
  // Captures `probed` by reference, which is valid only while this test body runs; TearDown
  // removes the probe afterwards.
  tunnel::set_probe([&probed](const std::string& url) {
    probed.push_back(url);
    return false;
  });
  // Passing false means no repeat announcement is due, so whatever follows is caused by the dead
  // address alone.
  tunnel::heartbeat_check(false);
  // One call with the old address: the new one is not probed again within the same check.
  EXPECT_EQ(probed, std::vector<std::string>{first});
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_FALSE(alive(started_pid(0)));
  // The restart has to remember the port of the first start, because heartbeat_check() is not
  // given one.
  EXPECT_EQ(starts()[1], std::to_string(started_pid(1)) + " tunnel --url http://127.0.0.1:18797 --no-autoupdate");
  const Json status = tunnel::tunnel_status();
  ASSERT_EQ(status["running"], true);
  const std::string second = status["url"];
  // The addresses differ because they contain the process ids of two different children.
  EXPECT_NE(second, first);

  // Start, the offline card of the stop, the new start and the heartbeat's own.
  auto seen = announcements().wait_for(4);
  // The announcements run independently and may arrive in any order, so order is ignored. A
  // multiset is needed because the second address is announced twice and a plain set would merge
  // the two.
  std::multiset<std::pair<std::string, std::string>> got(seen.begin(), seen.end());
  EXPECT_EQ(got, (std::multiset<std::pair<std::string, std::string>>{
                     {"SW.S.CAFE", first}, {"SW.S.CAFE", ""}, {"SW.S.CAFE", second}, {"SW.S.CAFE", second}}));
}

TEST_F(TunnelTest, a_live_address_is_announced_again_only_on_the_ninth_cycle) {
  name_the_shop("SW.S.CAFE");
  const auto started = tunnel::tunnel_start(18798);
  ASSERT_TRUE(started) << started.error();
  const std::string url = (*started)["url"];
  ASSERT_EQ(announcements().wait_for(1).size(), 1u);
  tunnel::set_probe([](const std::string&) { return true; });

  // The caller keeps the counter and heartbeat_advance() changes it through a reference. It must
  // live outside the loop, or the ninth cycle would never come.
  int minutes = 0;
  for (int cycle = 1; cycle <= 18; ++cycle) {
    const bool reannounce = tunnel::heartbeat_advance(minutes);
    // Cycle 18 shows that the count starts again after each announcement and does not fire just
    // once.
    EXPECT_EQ(reannounce, cycle == 9 || cycle == 18) << "cycle " << cycle;
    // Checks only around the boundary: cycle 8 must stay silent and cycle 9 must announce. Cycle
    // 18 is left to the counter, so two entries are expected in all: the start and cycle 9.
    if (cycle == 8 || cycle == 9) tunnel::heartbeat_check(reannounce);
  }
  const auto seen = announcements().wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::make_pair(std::string("SW.S.CAFE"), url));
  // A live address must not lead to a restart, so the log still shows the one start.
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(TunnelTest, the_asset_for_announcements_comes_only_from_a_named_shop) {
  const fs::path file = dir_ / "app" / "shop.json";
  EXPECT_EQ(tunnel::announce_asset(), std::nullopt) << "no shop.json";
  // Broken JSON, a list in place of an object, a missing key, a number and a blank string all mean
  // no asset. Only a string with something left after trimming counts.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"not json", std::nullopt},
      {R"(["SW.S.CAFE"])", std::nullopt},
      {R"({"name":"cafe"})", std::nullopt},
      {R"({"chain_asset":42})", std::nullopt},
      {R"({"chain_asset":"  \t "})", std::nullopt},
      {R"({"chain_asset":"\n SW.S.CAFE "})", "SW.S.CAFE"},
  };
  for (const auto& [content, asset] : cases) {
    // The file is overwritten for each row while the process runs on, so the asset has to be read
    // again at every call and cannot be cached.
    testing_support::write_file(file, content);
    EXPECT_EQ(tunnel::announce_asset(), asset) << content;
  }
}

TEST_F(TunnelTest, without_a_shop_asset_nothing_is_announced) {
  // SetUp leaves no shop.json, so neither this start nor the stop after it has an asset to
  // announce.
  const auto started = tunnel::tunnel_start(18799);
  ASSERT_TRUE(started) << started.error();
  tunnel::tunnel_stop();
  // A later announcement with an asset is the first one seen.
  name_the_shop("SW.S.LATER");
  tunnel::announce_now("https://later" + suffix());
  // Proving silence by waiting would cost time and show little. This later announcement marks the
  // end instead: if the start or stop had announced anything, the list would hold more than this
  // one entry.
  const auto seen = announcements().wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "SW.S.LATER");
}

// ---------------------------------------------------------------------------
// Stale copies of earlier runs.

TEST_F(TunnelTest, only_our_own_stale_copy_towards_the_same_address_is_ended) {
  fs::create_directories(dir_ / "elsewhere");
  // The same file name and the same content in another folder, so only the full path tells it
  // apart from our program.
  const fs::path other_program = dir_ / "elsewhere" / "cloudflared";
  fs::copy_file(program_, other_program);
  fs::permissions(other_program, fs::perms::owner_all);
  const std::string local = "http://127.0.0.1:18800";
  const pid_t stale = testing_support::spawn_tied({program_.string(), "tunnel", "--url", local, "--no-autoupdate"});
  const pid_t other_port = testing_support::spawn_tied(
      {program_.string(), "tunnel", "--url", "http://127.0.0.1:188001", "--no-autoupdate"});
  const pid_t not_ours =
      testing_support::spawn_tied({other_program.string(), "tunnel", "--url", local, "--no-autoupdate"});
  // Each process must be up before the start, or the clean-up might not see it yet. The blank
  // after the id keeps 42 from matching a line of process 421.
  for (pid_t pid : {stale, other_port, not_ours})
    ASSERT_TRUE(log_shows(std::to_string(pid) + " ")) << "a stand-in did not come up";

  const auto started = tunnel::tunnel_start(18800);
  ASSERT_TRUE(started) << started.error();

  int status = 0;
  // The stale copy is a child of this test, so the test has to collect it, and in doing so learns
  // how it ended: by SIGTERM, not by an exit of its own.
  ASSERT_EQ(::waitpid(stale, &status, 0), stale);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  for (pid_t pid : {other_port, not_ours}) {
    // With WNOHANG a result of 0 means the child exists and has not ended. Both are then killed
    // and collected here, since the tunnel code rightly leaves them alone.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "a process that is not our stale tunnel was ended";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(tunnel::tunnel_status()["running"], true);
}

TEST(TunnelStaleLines, name_a_process_only_for_our_exact_command_line) {
  const std::string program = "/opt/shop/bin/cloudflared";
  const std::string local = "http://127.0.0.1:8790";
  const std::string ours = program + " tunnel --url " + local + " --no-autoupdate";
  // The test's own process id, used below to show that the caller never names itself, even when
  // the command line matches.
  const std::string own = std::to_string(::getpid());
  // The id must be greater than 1 and fit a pid_t: for kill(), 0 and negative numbers mean whole
  // process groups, and 1 is the system's first process. 2147483648 is one more than a signed
  // 32-bit number holds. Blanks around the line and a single leading plus are accepted. The
  // command must match from beginning to end, so an editor or a ps call that merely mentions it is
  // not named.
  const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
      {"4242 " + ours, 4242},
      {"   77   " + ours + "  ", 77},
      {"+4242 " + ours, 4242},
      {"2 " + ours, 2},
      {"1 " + ours, std::nullopt},
      {"0 " + ours, std::nullopt},
      {"-4242 " + ours, std::nullopt},
      {"+-4242 " + ours, std::nullopt},
      {own + " " + ours, std::nullopt},
      {"2147483648 " + ours, std::nullopt},
      {"12x " + ours, std::nullopt},
      {"4242", std::nullopt},
      {"4242 /usr/bin/cloudflared tunnel --url " + local + " --no-autoupdate", std::nullopt},
      {"4242 " + program + " tunnel --url " + local + "1 --no-autoupdate", std::nullopt},
      {"4242 " + program + " tunnel --url " + local + " --no-autoupdate --extra", std::nullopt},
      {"4242 vi " + ours, std::nullopt},
      {"4242 ps -axo pid=,command= " + ours, std::nullopt},
  };
  for (const auto& [line, pid] : cases)
    EXPECT_EQ(tunnel::stale_tunnel_pid(line, program, local), pid) << line;
}

// ---------------------------------------------------------------------------
// Reading the address from a line.

TEST(TunnelAddressLines, take_the_first_https_address_when_it_is_temporary) {
  const std::string s = suffix();
  const std::string addr = "https://calm-river" + s;
  // An address ends at a pipe sign or at white space, including the no-break and ideographic
  // spaces, which take several bytes in UTF-8. Only the first https address is judged: if a
  // documentation link comes first, the line gives nothing even though a temporary address
  // follows. The scheme must be in small letters, while the host may be in any case.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"INF |  " + addr + "   |", addr},
      {addr, addr},
      {"INF " + addr + "|more", addr},
      {"INF " + addr + "\t tail", addr},
      {"INF " + addr + "\xc2\xa0nbsp", addr},
      {"INF " + addr + "\xe3\x80\x80ideographic", addr},
      {"INF " + addr + "/path?q=1 |", addr + "/path?q=1"},
      {"INF HTTPS://CALM-RIVER" + s + " |", std::nullopt},
      {"INF https://CALM-RIVER" + text::ascii_lower(s) + " |", "https://CALM-RIVER" + text::ascii_lower(s)},
      {"INF see https://docs.example.invalid then " + addr, std::nullopt},
      {"INF http://calm-river" + s, std::nullopt},
      {"INF no address here", std::nullopt},
      {"", std::nullopt},
      {"INF https://", std::nullopt},
  };
  for (const auto& [line, address] : cases)
    EXPECT_EQ(tunnel::address_in_line(line), address) << line;
}

RC_GTEST_PROP(TunnelAddressLines, an_answer_is_a_clean_temporary_piece_at_the_first_https,
              (const std::string& before, const std::string& after)) {
  // RapidCheck fills `before` and `after` with arbitrary text, so the address may follow another
  // one or run straight on into more characters.
  const std::string line = before + "https://x" + suffix() + after;
  const auto address = tunnel::address_in_line(line);
  const std::size_t first = line.find("https://");
  // When the inserted address is the first one, it must be found.
  if (first == before.size()) RC_ASSERT(address.has_value());
  if (!address) return;
  RC_ASSERT(line.compare(first, address->size(), *address) == 0);
  RC_ASSERT(address->starts_with("https://"));
  RC_ASSERT(text::ascii_lower(*address).find(text::ascii_lower(suffix())) != std::string::npos);
  RC_ASSERT(address->find('|') == std::string::npos);
  for (char c : *address)
    RC_ASSERT(!text::is_space(c));
}

TEST(TunnelAddressLines, the_temporary_suffix_is_matched_without_regard_to_letter_case) {
  // The child prints the scheme in small letters; the host may come in any case.
  const std::string upper = "https://abc" + suffix();
  std::string shouted = upper;
  for (char& c : shouted)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The loop above also raised the scheme, which is only recognised in small letters. Its eight
  // characters are put back, so only the host differs in case.
  shouted.replace(0, 8, "https://");
  EXPECT_EQ(tunnel::address_in_line("at " + upper + " |"), upper);
  // The address comes back as it was written; ignoring case is for the comparison and must not
  // alter the result.
  EXPECT_EQ(tunnel::address_in_line("at " + shouted + " |"), shouted);
  EXPECT_EQ(tunnel::address_in_line("at https://shop.example.kr/menu"), std::nullopt);
  EXPECT_EQ(tunnel::address_in_line(""), std::nullopt);
}

// ---------------------------------------------------------------------------
// Percent-encoding.

TEST(TunnelUrlencode, keeps_only_unreserved_ascii) {
  // Every byte outside the unreserved set is encoded by itself with capital hex digits, so the
  // three UTF-8 bytes of 가 become %EA%B0%80 and a blank becomes %20, not a plus. The last row
  // gives its length explicitly because a zero byte would otherwise end the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b&c", "a%20b%26c"},
      {"~-._", "~-._"},
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"line\nnext", "line%0Anext"},
      {"가", "%EA%B0%80"},
      {"!*'();:@=+$,/?#[]%", "%21%2A%27%28%29%3B%3A%40%3D%2B%24%2C%2F%3F%23%5B%5D%25"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(tunnel::urlencode(in), out) << in;
}

TEST(TunnelUrlencode, agrees_with_the_strict_form_of_the_browser_encoder) {
  const std::vector<std::string> texts = {"a b&c", "커피 2잔 × SW.S.CAFE · 1.5 RVN", "line\nnext\r\ttab",
                                          "!'()*~-._", "http://127.0.0.1:8790/shops?x=1&y=2#f", "😀 ü ß"};
  Json input = Json::object();
  input["encode"] = texts;
  // All texts go to the script in one run, and the answers are matched to them by position.
  const Json out = oracle::run("url_parts.mjs", input);
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(tunnel::urlencode(texts[i]), out["encoded"][i].get<std::string>()) << texts[i];
}

// Decodes with a small decoder of its own, so the encoder is checked against the format and not
// against its own inverse.
RC_GTEST_PROP(TunnelUrlencode, decodes_back_and_uses_only_safe_characters, (const std::string& text)) {
  const std::string encoded = tunnel::urlencode(text);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      decoded.push_back(c);
      continue;
    }
    RC_ASSERT(c == '%');
    // Two digits must follow the percent sign; checking first keeps substr from returning a
    // shorter piece at the end.
    RC_ASSERT(i + 2 < encoded.size());
    const std::string hex = encoded.substr(i + 1, 2);
    for (char h : hex)
      RC_ASSERT((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'));
    // "EA" is read as 234 and stored as that single byte, which need not be a complete character.
    decoded.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    // Skips the two digits; the loop's own step then moves past the percent sign.
    i += 2;
  }
  RC_ASSERT(decoded == text);
}

// ---------------------------------------------------------------------------
// Share links.

TEST(TunnelShareTargets, fill_the_six_sites_and_the_three_manual_ones) {
  const std::string text = "2 × SW.S.CAFE · 1.5 RVN";
  // The link has a query of its own. Its & must arrive as %26, or the sharing site would take t=1
  // as one of its own parameters.
  const std::string link = "https://fake-1.trycloudflare.com/o?id=7&t=1";
  const Json out = tunnel::share_targets(text, link);
  const std::string t = "2%20%C3%97%20SW.S.CAFE%20%C2%B7%201.5%20RVN";
  const std::string u = "https%3A%2F%2Ffake-1.trycloudflare.com%2Fo%3Fid%3D7%26t%3D1";
  // Sites with a single text field get the text and the link joined by an encoded line break.
  const std::string both = t + "%0A" + u;

  // X and Telegram take text and link as separate parameters, in opposite order; Facebook takes
  // the link alone; the other three take the joined form. The order of the rows is part of the
  // expected result.
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"x", "X", "https://x.com/intent/tweet?text=" + t + "&url=" + u},
      {"threads", "스레드", "https://www.threads.net/intent/post?text=" + both},
      {"facebook", "페이스북", "https://www.facebook.com/sharer/sharer.php?u=" + u},
      {"telegram", "텔레그램", "https://t.me/share/url?url=" + u + "&text=" + t},
      {"line", "라인", "https://line.me/R/msg/text/?" + both},
      {"whatsapp", "왓츠앱", "https://wa.me/?text=" + both},
  };
  ASSERT_EQ(out["links"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [id, name, url] = expected[i];
    const Json& entry = out["links"][i];
    EXPECT_EQ(testing_support::keys_in_order(entry), (std::vector<std::string>{"id", "name", "url"}));
    EXPECT_EQ(entry["id"], id);
    EXPECT_EQ(entry["name"], name);
    EXPECT_EQ(entry["url"], url);
    // Each generated link must also pass the opener's allow-list, so a changed site address that
    // is not allowed there fails here and not when the user presses the button.
    EXPECT_TRUE(tunnel::share_allowed(entry["url"].get<std::string>())) << id;
  }
  EXPECT_EQ(out["manual"], Json::parse(R"([
    {"name":"인스타그램","why":"게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요."},
    {"name":"틱톡","why":"게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요."},
    {"name":"카카오톡","why":"카카오 개발자 앱키가 있어야 붙일 수 있습니다. 지금은 링크를 복사해 붙여넣으세요."}
  ])"));
}

TEST(TunnelShareTargets, a_browser_reads_back_the_text_and_the_link) {
  const std::string text = "커피 & 빵 = 행복?";
  // The fragment matters: an unencoded # would end the query and cut off the rest of the link.
  const std::string link = "http://192.168.0.10:8790/order?a=1&b=2#top";
  const Json out = tunnel::share_targets(text, link);
  Json input = Json::object();
  input["parse"] = Json::array();
  // The links are added in order, so index i below is the same site as in the previous test: 0 is
  // X, 4 is LINE and 5 is WhatsApp.
  for (const Json& entry : out["links"])
    input["parse"].push_back(entry["url"]);
  const Json parsed = oracle::run("url_parts.mjs", input)["parsed"];

  const auto params = [&](std::size_t i) { return parsed[i]["params"]; };
  const std::string joined = text + "\n" + link;
  EXPECT_EQ(params(0), Json::array({Json::array({"text", text}), Json::array({"url", link})}));
  EXPECT_EQ(params(1), Json::array({Json::array({"text", joined})}));
  EXPECT_EQ(params(2), Json::array({Json::array({"u", link})}));
  EXPECT_EQ(params(3), Json::array({Json::array({"url", link}), Json::array({"text", text})}));
  EXPECT_EQ(params(5), Json::array({Json::array({"text", joined})}));
  // LINE takes the whole query as the message.
  EXPECT_EQ(parsed[4]["pathname"], "/R/msg/text/");
  // There is no parameter name here, so the raw query is compared with the encoded message.
  EXPECT_EQ(parsed[4]["search"], "?" + tunnel::urlencode(joined));
  for (const Json& p : parsed)
    EXPECT_EQ(p["protocol"], "https:");
}

// ---------------------------------------------------------------------------
// The opener's allow-list.

class TunnelOpener : public ::testing::Test {
 protected:
  void SetUp() override { use_opener(0); }

  // An opener that writes its one argument to a file and ends with `code`.
  void use_opener(int code) {
    const fs::path script = dir_ / ("open-" + std::to_string(code));
    // printf with '%s' writes the argument without a line break and without interpreting percent
    // signs, so the file can be compared with the address byte for byte.
    testing_support::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened_file().string() + "'\nexit " +
                                            std::to_string(code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    opener_.emplace("SABLEWICK_SHARE_OPENER", script.string());
  }

  // The presence of this file is the evidence that the opener ran at all.
  fs::path opened_file() const { return dir_ / "opened"; }

  TempDir dir_;
  std::optional<EnvGuard> opener_;
};

TEST_F(TunnelOpener, opens_allowed_addresses_and_refuses_the_rest_without_starting_anything) {
  // An entry must match in scheme, host and the start of its path, with letter case respected.
  // x.com.evil.example begins with an allowed name but goes on past it, and port 87901 begins with
  // 8790 but is another port. An allowed host is not enough: x.com/home is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {tunnel::share_targets("hi", "http://127.0.0.1:8790/")["links"][2]["url"].get<std::string>(), true},
      {"http://127.0.0.1:8790/shops", true},
      {"http://127.0.0.1:8080/ipfs/bafyabc", true},
      {"https://twitter.com/intent/tweet?text=a", true},
      {"https://threads.net/intent/post?text=a", true},
      {"https://telegram.me/share/url?url=a", true},
      {"https://social-plugins.line.me/lineit/share?url=a", true},
      {"https://sharer.kakao.com/talk/friends/picker/link", true},
      {"https://www.openstreetmap.org/?mlat=37.5&mlon=127", true},
      {"https://evil.example/intent/tweet", false},
      {"https://x.com.evil.example/intent/", false},
      {"https://wa.me.evil.example/", false},
      {"https://X.com/intent/tweet", false},
      {"https://x.com/home", false},
      {"http://x.com/intent/tweet", false},
      {"https://www.openstreetmap.org/edit", false},
      {"http://127.0.0.1:87901/", false},
      {"http://127.0.0.1:8080/ipns/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    // Removes what an earlier row left behind, or a refused address would look as if it had been
    // opened.
    fs::remove(opened_file());
    const auto opened = tunnel::open_share(url);
    if (allowed) {
      ASSERT_TRUE(opened) << opened.error();
      // Reading the file straight away relies on open_share() returning only after the opener has
      // finished.
      EXPECT_EQ(testing_support::read_file(opened_file()), url);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), "이 주소는 열 수 없습니다.");
      EXPECT_FALSE(fs::exists(opened_file())) << "the opener ran for a refused address";
    }
  }
}

TEST_F(TunnelOpener, reports_an_opener_that_fails_or_cannot_run) {
  // The address used below is allowed, so the failure can come only from the opener: here it runs
  // but ends with 3.
  use_opener(3);
  auto opened = tunnel::open_share("http://127.0.0.1:8790/shops");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "브라우저가 exit status: 3 로 끝났습니다");

  // Now the program cannot be started at all, which has a message of its own, distinct from that
  // of an opener that ran and failed.
  opener_.emplace("SABLEWICK_SHARE_OPENER", (dir_ / "no-such-opener").string());
  opened = tunnel::open_share("http://127.0.0.1:8790/shops");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("브라우저를 열지 못했습니다: ")) << opened.error();
}

TEST_F(TunnelOpener, the_command_refuses_an_outside_address) {
  // Goes through the registered command, so it also covers the name of the argument and shows that
  // the allow-list applies on that way in.
  const auto answer = testing_support::command("open_share", Json{{"url", "https://evil.example/"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "이 주소는 열 수 없습니다.");
  EXPECT_FALSE(fs::exists(opened_file()));
}

// ---------------------------------------------------------------------------
// The public base address.

TEST_F(TunnelTest, the_public_base_is_the_tunnel_while_it_runs_else_the_shop_network) {
  // Nothing has been started yet, so the base is built from the given address and port and carries
  // the note about the local network.
  const auto local = testing_support::command("public_base", Json{{"localIp", "192.168.0.10"}, {"port", 8790}});
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(*local, Json::parse(R"({"base":"http://192.168.0.10:8790","public":false,
    "note":"이 주소는 같은 wifi 안에서만 열립니다. X에 올려도 밖에서는 안 보입니다."})"));

  const auto started = tunnel::tunnel_start(18801);
  ASSERT_TRUE(started) << started.error();
  const Json open = tunnel::public_base("192.168.0.10", 8790);
  // The tunnel's address is used and the arguments are ignored, although the port differs from the
  // tunnel's 18801. Comparing the whole object also shows that the note is gone.
  EXPECT_EQ(open, (Json{{"base", (*started)["url"]}, {"public", true}}));
}

}  // namespace
}  // namespace tunnel_test
