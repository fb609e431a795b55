// The automatic daily backup against the stand-in node: what the first run of
// a day makes, that later runs touch nothing (not even the node) until
// something is missing, the copies at drives and cloud folders and their
// partial failures, the remembered status and the companion's notice. Real
// drives come from mounts in a mount namespace the test makes itself: tmpfs
// sticks (one read-only) and a FAT image through FUSE.
#include "backup/backup_auto.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/backup_folders.h"
#include "backup/backup_places.h"
#include "common/json.h"
#include "common/proc.h"
#include "shell/rt.h"
#include "shell/zibo_companion.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace backup_auto_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;

// This is exactly 20148 days of 86400 seconds, so it falls on a UTC midnight. One second less
// belongs to the day before, while the offsets of 60 to 3600 seconds used below stay inside the
// same day.
constexpr std::int64_t kMarch1 = 1740787200;  // 2025-03-01 00:00:00 UTC
constexpr const char* kDay = "2025-03-01";
// The tests compare these messages whole, so a change to the program's wording has to be repeated
// here, down to the punctuation.
constexpr const char* kBusy = "다른 백업이 진행 중입니다. 끝난 뒤 다시 눌러 주세요.";
constexpr const char* kSomeFailed =
    "일부 외부 백업을 저장하지 못했습니다. 연결과 여유 공간을 확인하고 다시 백업하세요.";
constexpr const char* kStatusFailed = "백업 상태를 저장하지 못했습니다. 설정 폴더의 여유 공간과 권한을 확인하세요.";
// Which of the three notes a run carries depends on where copies succeeded: nowhere outside this
// computer, on a drive only, or on a drive and in a cloud folder.
constexpr const char* kNoteLocal = "이 컴퓨터의 백업만 확인했습니다. USB 등 별도 기기에도 백업하세요.";
constexpr const char* kNoteBoth =
    "이 컴퓨터·외장 디스크·클라우드 동기화 폴더에 저장했습니다. 클라우드 업로드 완료는 동기화 앱에서 확인하세요.";
constexpr const char* kNoteDrive = "이 컴퓨터와 외장 디스크에 백업을 저장했습니다.";

TEST(AutoDay, the_day_is_the_utc_calendar_date_of_the_call) {
  // The table sits on the edges. For -1 the division has to round down: cutting -1 / 86400 to 0
  // would answer 1970-01-01 instead of 1969-12-31. 951782400 is the leap day of a century year,
  // and the last pair shows the year growing to a fifth digit.
  const std::pair<std::int64_t, const char*> cases[] = {
      {kMarch1, "2025-03-01"},
      {kMarch1 - 1, "2025-02-28"},
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {951782400, "2000-02-29"},
      {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"},
  };
  for (const auto& [now, day] : cases) EXPECT_EQ(backup::day_of(now), day) << now;
  // 08:59 on 2 March nine hours east of UTC is still 1 March in UTC.
  EXPECT_EQ(backup::day_of(kMarch1 + 86400 + 8 * 3600 + 59 * 60 - 9 * 3600), "2025-03-01");
}

// Counts the companion's notices of each kind.
class Notices {
 public:
  // The callback keeps a pointer to this object, so the object has to stay where it was built for
  // as long as the notifier is set.
  Notices() {
    zibo_companion::set_notifier([this](std::string_view kind) {
      // The lock lets a notice arrive on another thread while the test reads the count.
      std::lock_guard lock(mutex_);
      kinds_.emplace_back(kind);
    });
  }
  // Replacing the callback with an empty one before the members are destroyed keeps a late notice
  // from reaching a dead mutex and vector.
  ~Notices() { zibo_companion::set_notifier({}); }
  std::size_t backups() {
    std::lock_guard lock(mutex_);
    // std::count returns a signed number; the cast lets the tests compare it with 0u or 1u without
    // mixing signs.
    return static_cast<std::size_t>(std::count(kinds_.begin(), kinds_.end(), "backup"));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> kinds_;
};

// A program's folders in a fresh home, and the stand-in node it backs up.
class Program {
 public:
  // Members are built from top to bottom, and that order matters: the paths derive from root, the
  // guards from the paths, and the node comes up once the environment is in place. Destruction
  // runs the other way, so the node goes first and root last.
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path app = root.path() / "app";
  EnvGuard home_var{"HOME", home.string()};
  EnvGuard data{"XDG_DATA_HOME", (root.path() / "share").string()};
  EnvGuard app_var{"ZULTO_VEZAV_HOME", app.string()};
  // auto_command passes no places, so the command looks for them itself. This points it at a
  // folder that nothing here creates, which fits the empty cloud list the first test expects.
  EnvGuard storage{"SABLEWICK_CLOUD_STORAGE", (root.path() / "cloud-storage").string()};
  EnvGuard one_drive{"OneDrive", std::nullopt};
  standin::Node node;

  Program() {
    fs::create_directories(home);
    fs::create_directories(app);
    node.point_program_here(app);
    write_file(app / "shop.json", R"({"name":"카페"})");
  }
  fs::path backups() const { return app / "backups"; }
  // How often the node was asked `method` so far.
  std::size_t asked(const std::string& method) {
    std::size_t n = 0;
    // Reading the record is itself an RPC to the node, so callers compare counts of named methods
    // and not the total number of requests. A record without a method counts as no match.
    for (const auto& r : node.rpc("standin_requests")) {
      if (r.value("method", "") == method) ++n;
    }
    return n;
  }
};

// The entry has the same three keys, in the same order, as the ones external_drives() answers in
// the namespace tests below, so auto_to can be fed drives that are really plain folders.
Json drive(const std::string& name, const fs::path& path, bool writable) {
  Json d = Json::object();
  d["name"] = name;
  d["path"] = path.string();
  d["writable"] = writable;
  return d;
}

// Unlike a drive, a cloud folder carries no writable flag. Whether it can be written shows only
// when a copy is tried, and a failure then appears in its entry of the result.
Json cloud(const std::string& name, const fs::path& path) {
  Json c = Json::object();
  c["name"] = name;
  c["path"] = path.string();
  return c;
}

// Runs the registered command with a fixed clock. The tests that choose their own drives and cloud
// folders call auto_to directly instead; the ones that look at the status file and the notices
// come through here.
Json auto_command(std::int64_t now) {
  lib::Table table;
  backup::register_auto_commands(table);
  Json args = Json::object();
  args["nowUnix"] = now;
  auto r = testing_support::command(table, "backup_auto", args);
  EXPECT_TRUE(r) << r.error();
  // A null answer after a failed command lets the caller go on to its own comparisons, which then
  // fail, instead of reading a result that is not there.
  return r ? *r : Json();
}

// notices is declared after program, so it is destroyed first and the callback is detached before
// the node and the folders go.
class AutoBackupIntegration : public testing::Test {
 protected:
  Program program;
  Notices notices;
};

TEST_F(AutoBackupIntegration, the_first_run_makes_the_days_generation_and_the_second_touches_nothing) {
  const Json first = auto_command(kMarch1);
  // The key order is pinned as well as the values, because the status file is compared further
  // down as dumped text, where the order shows.
  EXPECT_EQ(testing_support::keys_in_order(first),
            (std::vector<std::string>{"made", "dest", "local_complete", "outside", "cloud", "warning", "note"}));
  const fs::path gen = program.backups() / kDay;
  EXPECT_EQ(first["made"], kDay);
  EXPECT_EQ(first["dest"], gen.string());
  EXPECT_EQ(first["local_complete"], true);
  EXPECT_EQ(first["outside"], Json::array());
  EXPECT_EQ(first["cloud"], Json::array());
  EXPECT_EQ(first["warning"], "");
  EXPECT_EQ(first["note"], kNoteLocal);
  EXPECT_TRUE(backup::complete_snapshot(gen));
  // The generation holds a copy of the wallet, so the folder above it is open to its owner only.
  EXPECT_EQ(testing_support::mode_of(program.backups()), 0700u);
  // The file holds the compact dump of the very answer the caller got, with no indentation and no
  // trailing newline.
  EXPECT_EQ(read_file(program.app / "backup-auto-status.json"), first.dump());
  EXPECT_EQ(Json::parse(read_file(program.app / "backup-last.json"))["dest"], gen.string());
  // A run that saved only on this computer still counts as clean: the advice to use another device
  // is in the note, and the note alone raises no notice.
  EXPECT_EQ(notices.backups(), 0u);

  // The sum after the first run is the baseline. If the later run asked for either the wallet copy
  // or the wallet's state, the sum would grow.
  const auto asked = program.asked("backupwallet") + program.asked("getwalletinfo");
  const Json second = auto_command(kMarch1 + 3600);
  EXPECT_EQ(second, Json::parse(R"({"skipped":"오늘의 검증된 백업이 있습니다","dest":")" + gen.string() +
                                R"(","local_complete":true})"));
  EXPECT_EQ(program.asked("backupwallet") + program.asked("getwalletinfo"), asked) << "the node was asked";
  // A skipped run is remembered too, so the status file shows the latest answer and no longer the
  // one that made the generation.
  EXPECT_EQ(read_file(program.app / "backup-auto-status.json"), second.dump());
  EXPECT_EQ(notices.backups(), 0u);

  // The next UTC day makes its own generation.
  const Json next = auto_command(kMarch1 + 86400);
  EXPECT_EQ(next["made"], "2025-03-02");
}

TEST_F(AutoBackupIntegration, copies_go_to_writable_drives_and_every_cloud_folder_and_failures_stay_apart) {
  const fs::path usb = program.root.path() / "usb";
  const fs::path ro = program.root.path() / "ro";
  const fs::path box = program.root.path() / "box";
  fs::create_directories(usb);
  fs::create_directories(ro);
  fs::create_directories(box);
  // A regular file where a folder is expected makes this copy fail for every user, root included,
  // which a folder without write permission would not.
  write_file(program.root.path() / "not-a-folder", "x");
  Json drives = Json::array();
  drives.push_back(drive("USB", usb, true));
  drives.push_back(drive("RO", ro, false));
  Json pathless = Json::object();
  pathless["name"] = "no path";
  pathless["writable"] = true;
  drives.push_back(pathless);
  Json clouds = Json::array();
  clouds.push_back(cloud("Box", box));
  clouds.push_back(cloud("Gone", program.root.path() / "not-a-folder"));

  // rt::block waits for the asynchronous run to finish, so the files can be looked at right after
  // it.
  const Json run = rt::block(backup::auto_to(drives, clouds, kMarch1));
  const fs::path locked = usb / "Sablewick-Backup" / "Sablewick.zip.ztlock";
  const fs::path in_box = box / "Sablewick-Backup" / "Sablewick.zip.ztlock";
  // One entry for three drives: neither the read-only drive nor the one without a path appears,
  // not even as a failure.
  EXPECT_EQ(run["outside"], Json::parse(R"([{"ok":true,"drive":"USB","path":")" + locked.string() +
                                        R"(","locked":true}])"));
  ASSERT_EQ(run["cloud"].size(), 2u);
  EXPECT_EQ(run["cloud"][0], Json::parse(R"({"ok":true,"where":"Box","path":")" + in_box.string() +
                                         R"(","wallet":true,"locked":true})"));
  // A failed entry has no path and no locked key. It gives the reason in why instead.
  EXPECT_EQ(testing_support::keys_in_order(run["cloud"][1]),
            (std::vector<std::string>{"ok", "where", "wallet", "why"}));
  EXPECT_EQ(run["cloud"][1]["ok"], false);
  EXPECT_EQ(run["cloud"][1]["where"], "Gone");
  EXPECT_EQ(run["cloud"][1]["wallet"], false);
  EXPECT_EQ(run["cloud"][1]["why"], "폴더가 아닙니다. 저장할 폴더를 고르세요.");
  // The broken cloud folder alone causes this warning: the last run of this test has the path-less
  // drive but not that folder, and its warning is empty.
  EXPECT_EQ(run["warning"], kSomeFailed);
  // One success of each kind is enough for this note. Box was saved, so the cloud is named
  // although Gone failed.
  EXPECT_EQ(run["note"], kNoteBoth);
  EXPECT_TRUE(fs::is_empty(ro)) << "a read-only drive gets nothing";
  EXPECT_TRUE(backup::daily_copy_complete(usb, true, kDay));
  EXPECT_TRUE(backup::daily_copy_complete(box, true, kDay));

  // With the path-less drive and the broken cloud gone, the day's work is done.
  drives.erase(2);
  clouds.erase(1);
  const Json done = rt::block(backup::auto_to(drives, clouds, kMarch1 + 60));
  // The read-only drive is still in the list and still has no copy, so a place that cannot be
  // written does not count as missing one.
  EXPECT_EQ(done["skipped"], "오늘의 검증된 백업이 있습니다");
  // A cloud folder that appears later gets its copy at the next call.
  const fs::path fresh = program.root.path() / "fresh";
  fs::create_directories(fresh);
  clouds.push_back(cloud("Fresh", fresh));
  const Json later = rt::block(backup::auto_to(drives, clouds, kMarch1 + 90));
  ASSERT_TRUE(later.contains("made")) << later.dump();
  // null means that the day's generation was already there and the run only saw to the copies. Box
  // is reported again next to Fresh, hence two cloud entries.
  EXPECT_EQ(later["made"], nullptr);
  EXPECT_EQ(later["cloud"].size(), 2u);
  EXPECT_TRUE(backup::daily_copy_complete(fresh, true, kDay));
  // A drive entry without a text path is a place that cannot be checked.
  drives.push_back(pathless);
  const Json again = rt::block(backup::auto_to(drives, clouds, kMarch1 + 120));
  ASSERT_TRUE(again.contains("made")) << again.dump();
  // The path-less drive claims to be writable, so the day cannot be called done and the run is not
  // skipped. Yet there is nowhere to write, so it adds neither an entry nor a warning.
  EXPECT_EQ(again["made"], nullptr);
  EXPECT_EQ(again["outside"].size(), 1u) << "the path-less drive gets no entry";
  EXPECT_EQ(again["warning"], "");
}

TEST_F(AutoBackupIntegration, turning_the_usb_lock_off_adds_a_plain_copy_and_makes_no_new_generation) {
  const fs::path usb = program.root.path() / "usb";
  fs::create_directories(usb);
  Json drives = Json::array();
  drives.push_back(drive("USB", usb, true));
  // The rest of the test copies this generation, so a failure here ends the test at once.
  ASSERT_EQ(rt::block(backup::auto_to(drives, Json::array(), kMarch1))["made"], kDay);

  // Eight older complete generations: a run that makes nothing prunes nothing.
  const fs::path today = program.backups() / kDay;
  // The names run from 2025-02-01 to 2025-02-08. A single digit follows the fixed zero, so the
  // loop must not go past 9.
  for (int d = 1; d <= 8; ++d) {
    fs::copy(today, program.backups() / ("2025-02-0" + std::to_string(d)), fs::copy_options::recursive);
  }
  // The setting is read anew by each run. From here on a drive is due a plain Sablewick.zip, and
  // the locked archive made above no longer satisfies the day.
  ASSERT_TRUE(backup::usb_lock_set(false));
  const Json run = rt::block(backup::auto_to(drives, Json::array(), kMarch1 + 60));
  EXPECT_EQ(run["made"], nullptr);
  EXPECT_EQ(run["outside"], Json::parse(R"([{"ok":true,"drive":"USB","path":")" +
                                        (usb / "Sablewick-Backup" / "Sablewick.zip").string() +
                                        R"(","locked":false}])"));
  EXPECT_EQ(run["note"], kNoteDrive);
  EXPECT_TRUE(backup::daily_copy_complete(usb, false, kDay));
  EXPECT_TRUE(backup::daily_copy_complete(usb, true, kDay)) << "the locked copy stays";
  std::size_t kept = 0;
  // complete_snapshot gives a bool that adds 0 or 1. Eight copies and today's generation make 9,
  // which also shows that a generation stays valid under another day's name.
  for (const auto& e : fs::directory_iterator(program.backups())) kept += backup::complete_snapshot(e.path());
  EXPECT_EQ(kept, 9u);
}

TEST_F(AutoBackupIntegration, an_entry_of_the_days_name_that_is_no_generation_gets_a_retry_beside_it) {
  // A regular file now holds the name that the day's generation would take. The run must neither
  // replace nor remove it, which the content check below confirms.
  write_file(program.backups() / kDay, "left by someone");
  const Json run = rt::block(backup::auto_to(Json::array(), Json::array(), kMarch1));
  // The empty default turns a missing dest into a failed name match instead of an exception.
  const std::string dest = run.value("dest", "");
  EXPECT_TRUE(std::regex_match(fs::path(dest).filename().string(), std::regex("2025-03-01-retry-[0-9a-f]{16}")))
      << dest;
  EXPECT_TRUE(backup::complete_snapshot(dest));
  EXPECT_EQ(read_file(program.backups() / kDay), "left by someone");
  // The day is also found under its retry name, so a leftover entry does not make the day look as
  // if it had no backup.
  EXPECT_EQ(backup::complete_day(program.backups(), kDay), fs::path(dest));
}

TEST_F(AutoBackupIntegration, failures_are_remembered_and_raise_the_notice_but_a_busy_gate_does_neither) {
  // The node cannot copy its wallet.
  Json fault = Json::object();
  fault["method"] = "backupwallet";
  fault["mode"] = "error";
  // The fault is used up by one call, so the runs further down succeed without the node being
  // reset.
  fault["times"] = 1;
  Json params = Json::array();
  params.push_back(fault);
  program.node.rpc("standin_fault", params);
  const Json failed = auto_command(kMarch1);
  EXPECT_EQ(failed, Json::parse(R"({"error":"지갑을 백업하지 못했습니다. 노드가 켜져 있고 연결되는지 확인한 뒤 )"
                                R"(다시 백업하세요. 기존 백업은 교체하지 않았습니다.","local_complete":false})"));
  // An error answer goes into the status file just like a success.
  EXPECT_EQ(read_file(program.app / "backup-auto-status.json"), failed.dump());
  EXPECT_EQ(notices.backups(), 1u);

  // Another backup holds the gate: answered at once, nothing remembered, no notice.
  {
    // The permit is tied to this block. Its release at the closing brace lets the later runs
    // through; held any longer, they would all answer busy.
    auto permit = backup::GatePermit::try_take();
    ASSERT_TRUE(permit);
    // The answer is this one key, without dest or local_complete, because the run stopped before
    // it looked at any backup.
    EXPECT_EQ(auto_command(kMarch1), Json::parse(std::string(R"({"skipped":")") + kBusy + "\"}"));
  }
  EXPECT_EQ(read_file(program.app / "backup-auto-status.json"), failed.dump());
  EXPECT_EQ(notices.backups(), 1u);

  // The status cannot be written: an otherwise clean run gains exactly that warning.
  fs::remove(program.app / "backup-auto-status.json");
  // A folder under the file's name makes the write fail whatever the user's rights are. The file
  // from the failed run has to be removed first, or the folder could not be made.
  fs::create_directories(program.app / "backup-auto-status.json");
  const Json unsaved = auto_command(kMarch1);
  EXPECT_EQ(unsaved["made"], kDay);
  EXPECT_EQ(unsaved["warning"], kStatusFailed);
  // The backup itself succeeded, so it is the warning that raises this notice.
  EXPECT_EQ(notices.backups(), 2u);
  // Nothing to do, but the status still cannot be written: the warning goes last.
  const Json quiet = auto_command(kMarch1);
  // A skipped answer has no warning key of its own, so the key is added at the end. Where one
  // exists already it keeps its place, as AutoRemember below shows.
  EXPECT_EQ(testing_support::keys_in_order(quiet),
            (std::vector<std::string>{"skipped", "dest", "local_complete", "warning"}));
  EXPECT_EQ(quiet["warning"], kStatusFailed);
  // Even a run that had nothing to do raises the notice when it carries a warning.
  EXPECT_EQ(notices.backups(), 3u);
}

TEST_F(AutoBackupIntegration, backup_now_writes_a_random_generation_into_the_chosen_folder) {
  const fs::path chosen = program.root.path() / "chosen";
  fs::create_directories(chosen);
  lib::Table table;
  backup::register_folder_commands(table);
  Json args = Json::object();
  args["dest"] = chosen.string();
  const auto made = testing_support::command(table, "backup_now", args);
  ASSERT_TRUE(made) << made.error();
  const fs::path gen = (*made)["dest"].get<std::string>();
  EXPECT_EQ(gen.parent_path(), chosen);
  // The name holds 16 random hex digits and no date, so several manual backups can lie side by
  // side in one folder.
  EXPECT_TRUE(std::regex_match(gen.filename().string(), std::regex("Sablewick-[0-9a-f]{16}"))) << gen;
  EXPECT_TRUE(backup::complete_snapshot(gen));
  EXPECT_EQ((*made)["done"][0]["name"], "wallet.dat");
  EXPECT_EQ((*made)["last"]["dest"], gen.string());
  EXPECT_EQ((*made)["last"]["count"], (*made)["done"].size());
  std::size_t entries = 0;
  // Any entry other than the generation adds 100, so only the generation by itself gives 1. With
  // one leftover working file the sum would be 101, and with nothing there at all it would be 0.
  for (const auto& e : fs::directory_iterator(chosen)) entries += e.path() == gen ? 1 : 100;
  EXPECT_EQ(entries, 1u) << "only the generation is left in the chosen folder";
  EXPECT_EQ(testing_support::mode_of(gen), 0700u);
  // The gate is free again afterwards.
  EXPECT_TRUE(backup::GatePermit::try_take());
}

TEST(AutoRemember, a_warning_that_cannot_be_saved_is_extended_not_replaced) {
  TempDir root;
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
  // This also creates the app folder above it, so the blocked status name is the only thing in the
  // way of the write.
  fs::create_directories(root.path() / "app" / "backup-auto-status.json");
  Json result = Json::object();
  result["made"] = nullptr;
  result["warning"] = kSomeFailed;
  result["note"] = kNoteLocal;
  const Json out = backup::remember_auto_result(result);
  // Both messages survive, joined by one space with the older one first.
  EXPECT_EQ(out["warning"], std::string(kSomeFailed) + " " + kStatusFailed);
  EXPECT_EQ(testing_support::keys_in_order(out), (std::vector<std::string>{"made", "warning", "note"}));
}

// ---------------------------------------------------------------------------
// Real drives, mounted in a mount namespace of the test's own.

constexpr const char* kScenarioVar = "SABLEWICK_BACKUP_DRIVES_SCENARIO";
// The outer test passes its folder to the inner process through this variable, which the setup
// script also reads to set $R.
constexpr const char* kRootVar = "SABLEWICK_BACKUP_DRIVES_ROOT";

// An unset variable gives nothing, which marks the outer run. Nothing compares unequal to every
// scenario name, so the tests inside the namespace skip themselves there.
std::optional<std::string> scenario() {
  const char* set = std::getenv(kScenarioVar);
  if (set == nullptr) return std::nullopt;
  return std::string(set);
}

// Runs this test binary again for `test` inside a new user and mount namespace
// prepared by `setup` (a shell script; $R is the test's folder) and cleaned by
// `cleanup`; nothing when this machine refuses such namespaces.
std::optional<proc::Output> run_in_mounts(const fs::path& root, const std::string& name, const std::string& setup,
                                          const std::string& cleanup, const std::string& test) {
  // Tries the same kind of namespace with a command that does nothing, which tells a refusing
  // machine from a failing test. The flags ask for a user namespace (-U) in which the caller is
  // mapped to root (-r), so that it may mount, and a mount namespace (-m).
  const auto can = proc::run({"unshare", "-Urm", "true"});
  if (!can || can->exit_code != 0) return std::nullopt;
  // The link is resolved here because inside the script /proc/self/exe would name the shell.
  const auto self = fs::read_symlink("/proc/self/exe").string();
  // Both variables are set in this process, inherited by the child and put back when the function
  // returns.
  EnvGuard mark(kScenarioVar, name);
  EnvGuard where(kRootVar, root.string());
  proc::Options options;
  options.timeout = std::chrono::seconds(240);
  // After the script text, sh takes self as $0 and the filter as "$@", so the script runs the
  // binary without quoting its path again. A failing setup step ends the script under set -e. It
  // is switched off before the test, so that a failing test still reaches the cleanup and its exit
  // code, kept in rc, is what the script returns.
  const auto ran = proc::run({"unshare", "-Urm", "sh", "-c",
                              "R=\"$" + std::string(kRootVar) + "\"; set -e; " + setup +
                                  "; set +e; \"$0\" \"$@\"; rc=$?; " + cleanup + "; exit $rc",
                              self, "--gtest_filter=" + test},
                             options);
  if (!ran) return std::nullopt;
  return *ran;
}

// Call this only after scenario() has matched. In an outer run the variable is unset, and a path
// must not be built from the null pointer getenv then returns.
fs::path scenario_root() { return fs::path(std::getenv(kRootVar)); }

TEST(BackupDrivesMachine, tmpfs_sticks_one_read_only_in_a_mount_namespace) {
  // The inner process has the scenario variable set, so this stops it from starting yet another
  // run of itself.
  if (scenario()) GTEST_SKIP() << "outer run only";
  TempDir root;
  // Mount points have to exist before the script mounts on them. The space in "USB RO" also
  // exercises the quoting in the script and the drive list.
  fs::create_directories(root.path() / "media" / "USB1");
  fs::create_directories(root.path() / "media" / "USB RO");
  fs::create_directories(root.path() / "media" / "bound");
  fs::create_directories(root.path() / "elsewhere");
  fs::create_directories(root.path() / "home" / "stuff");
  const auto ran = run_in_mounts(root.path(), "tmpfs",
                                 "mount -t tmpfs usb1 \"$R/media/USB1\"; "
                                 "mount -t tmpfs usbro \"$R/media/USB RO\"; "
                                 "mount -o remount,ro \"$R/media/USB RO\"; "
                                 "mount --bind \"$R/home/stuff\" \"$R/media/bound\"; "
                                 "mount -t tmpfs other \"$R/elsewhere\"",
                                 "true", "BackupDrivesInNamespace.tmpfs");
  if (!ran) GTEST_SKIP() << "this machine refuses unprivileged mount namespaces (unshare -Urm)";
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  // The exit code alone proves too little, as a skipped test also ends with 0. GoogleTest counts
  // only passed tests on this line, so an inner skip would print 0 tests and fail here.
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

// The drive roots and home of a scenario, and the stand-in node it backs up.
class DriveProgram {
 public:
  // The folder belongs to the outer test, so this is a plain path and nothing here removes it,
  // unlike the TempDir in Program.
  fs::path root = scenario_root();
  fs::path home = root / "home";
  fs::path app = root / "app";
  EnvGuard home_var{"HOME", home.string()};
  EnvGuard data{"XDG_DATA_HOME", (root / "share").string()};
  EnvGuard app_var{"ZULTO_VEZAV_HOME", app.string()};
  // Confines the search for drives to the media folder, so a real stick in the machine cannot
  // enter the expected lists.
  EnvGuard roots{"SABLEWICK_DRIVE_ROOTS", (root / "media").string()};
  EnvGuard storage{"SABLEWICK_CLOUD_STORAGE", (root / "cloud-storage").string()};
  EnvGuard one_drive{"OneDrive", std::nullopt};
  standin::Node node;
  DriveProgram() {
    fs::create_directories(app);
    node.point_program_here(app);
    write_file(app / "shop.json", R"({"name":"카페"})");
  }
};

TEST(BackupDrivesInNamespace, tmpfs) {
  if (scenario() != "tmpfs") GTEST_SKIP() << "runs inside the namespace its outer test makes";
  // Built only after the scenario check, because its first member reads the root variable.
  DriveProgram p;
  const fs::path usb = p.root / "media" / "USB1";
  const fs::path ro = p.root / "media" / "USB RO";
  // The bound folder lives on the home folder's file system and "elsewhere" is
  // outside the roots: neither is a drive. The read-only stick keeps its mode
  // bits, yet is not writable.
  EXPECT_EQ(backup::external_drives(),
            Json::parse(R"({"drives":[{"name":"USB1","path":")" + usb.string() +
                        R"(","writable":true},{"name":"USB RO","path":")" + ro.string() + R"(","writable":false}]})"));

  Notices notices;
  // No drive list is passed here: the command has to find USB1 itself through the drive roots.
  const Json run = auto_command(kMarch1);
  EXPECT_EQ(run["made"], kDay) << run.dump();
  EXPECT_EQ(run["outside"], Json::parse(R"([{"ok":true,"drive":"USB1","path":")" +
                                        (usb / "Sablewick-Backup" / "Sablewick.zip.ztlock").string() +
                                        R"(","locked":true}])"));
  EXPECT_EQ(run["warning"], "");
  EXPECT_EQ(run["note"], kNoteDrive);
  EXPECT_TRUE(backup::daily_copy_complete(usb, true, kDay));
  EXPECT_TRUE(fs::is_empty(ro));
  EXPECT_EQ(notices.backups(), 0u);
  // The read-only stick never gets a copy, and the day is complete all the same.
  EXPECT_EQ(auto_command(kMarch1 + 60)["skipped"], "오늘의 검증된 백업이 있습니다");
}

// Whether FUSE can mount here: the tools are installed and /dev/fuse opens.
std::optional<std::string> fuse_missing() {
  for (const char* tool : {"fusefat", "mkfs.fat", "fusermount"}) {
    // command -v is built into the shell, so it has to be run through sh.
    const auto found = proc::run({"sh", "-c", std::string("command -v ") + tool});
    if (!found || found->exit_code != 0) return std::string(tool) + " is not installed";
  }
  // Opening the device tests the permission too; the node can exist and still refuse this user.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  ::close(fd);
  return std::nullopt;
}

TEST(BackupDrivesMachine, a_fat_stick_through_fuse) {
  if (scenario()) GTEST_SKIP() << "outer run only";
  if (const auto why = fuse_missing()) GTEST_SKIP() << "FUSE is not available: " << *why;
  TempDir root;
  fs::create_directories(root.path() / "media" / "STICK");
  // -C creates the image file itself. The size is in blocks of 1024 bytes, so 32768 makes 32 MiB.
  const auto made = proc::run({"mkfs.fat", "-C", (root.path() / "stick.img").string(), "32768"});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().message());
  // fusefat keeps serving the mount from a process of its own, so this scenario needs a real
  // cleanup step. The tmpfs mounts disappear with their namespace, which is why their cleanup is
  // just true. The rw+ option is what allows writing to the image.
  const auto ran = run_in_mounts(root.path(), "fat", "fusefat -o rw+ \"$R/stick.img\" \"$R/media/STICK\" >/dev/null",
                                 "fusermount -u \"$R/media/STICK\"", "BackupDrivesInNamespace.fat");
  if (!ran) GTEST_SKIP() << "this machine refuses unprivileged mount namespaces (unshare -Urm)";
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

TEST(BackupDrivesInNamespace, fat) {
  if (scenario() != "fat") GTEST_SKIP() << "runs inside the namespace its outer test makes";
  DriveProgram p;
  const fs::path stick = p.root / "media" / "STICK";
  EXPECT_EQ(backup::external_drives(),
            Json::parse(R"({"drives":[{"name":"STICK","path":")" + stick.string() + R"(","writable":true}]})"));
  const Json run = auto_command(kMarch1);
  EXPECT_EQ(run["made"], kDay) << run.dump();
  // An assertion, because the next check reads entry 0.
  ASSERT_EQ(run["outside"].size(), 1u) << run.dump();
  EXPECT_EQ(run["outside"][0]["ok"], true) << run.dump();
  EXPECT_TRUE(backup::daily_copy_complete(stick, true, kDay));

  // A manual generation on the stick. FAT through FUSE has no no-replace
  // rename, and this FUSE driver loses a renamed folder's entries: whatever
  // happens, success is only ever answered for a generation the check accepts.
  lib::Table table;
  backup::register_folder_commands(table);
  Json args = Json::object();
  args["dest"] = stick.string();
  const auto now = testing_support::command(table, "backup_now", args);
  if (now) {
    EXPECT_TRUE(backup::complete_snapshot((*now)["dest"].get<std::string>()));
  } else {
    // This is the one accepted failure. Any other error text, such as one about a busy gate, fails
    // the test.
    EXPECT_EQ(now.error(), "저장한 백업을 확인하지 못했습니다. 기존 백업은 지우지 말고 다시 백업하세요.");
  }
}

}  // namespace
}  // namespace backup_auto_test
