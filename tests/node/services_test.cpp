// The start's pure parts (launcher explanations, the lock check, the log tail,
// the empty-chain test, the markers) and the children list's stops.
#include "node/services.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "common/json.h"
#include "services_testing.h"
#include "support/testing.h"

// Pins down the exact Korean sentences made from launcher and log text, the size and offset limits
// of the file probes, and what each way of stopping does to remembered children. The text and file
// tests call one function at a time on strings or a temporary folder. The children tests start
// real processes, hand their pids to services::remember, stop them and then ask waitpid what
// became of each. The remembered list and words_restore::RESCAN outlive a single test, so the
// fixture resets both afterwards.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Carries nothing of the launcher's text, unlike the general sentence, which quotes it.
const std::string kMasked =
    "노드가 켜지지 않았습니다. 복구 단어 설정 문제로 보입니다 — 내용은 보안을 위해 옮기지 않습니다.";
const std::string kNoDaemon = "이 컴퓨터에서는 노드를 뒤로 돌릴 수 없습니다. 프로그램을 다시 받아 주세요.";
const std::string kStoppedAtOnce = "노드가 켜지자마자 멈췄습니다. 레이븐 코어가 켜져 있는지 확인해 주세요.";
// Expected from both node_why and lock_line, so the two must keep the same wording.
const std::string kAlreadyRunning =
    "레이븐 코어가 이미 켜져 있습니다. 같은 지갑은 한 프로그램만 쓸 수 있습니다. 코어를 끄고 다시 눌러 "
    "주세요. "
    "돈은 그대로입니다.";

TEST(ServicesStart, node_why_explains_the_launcher_text_first_matching_row_first) {
  // Longer than the 200 characters node_why quotes, so its row expects 200 x's after the prefix.
  const std::string long_text(300, 'x');
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"Error: invalid MNEMONIC given", kMasked},
      // The words are hidden even when the text also speaks of the lock.
      {"Cannot obtain a lock: mnemonic words abandon ability", kMasked},
      {"Error: Cannot obtain a lock on data directory /d. Ravend is probably already running.",
       kAlreadyRunning},
      {"CANNOT OBTAIN A LOCK", kAlreadyRunning},
      {"ravend is Probably Already Running", kAlreadyRunning},
      {"Error: -daemon is not supported on this operating system", kNoDaemon},
      {"Error: -DAEMON IS NOT SUPPORTED", kNoDaemon},
      {"Error: Invalid port", "노드가 켜지지 않았습니다: Error: Invalid port"},
      {long_text, "노드가 켜지지 않았습니다: " + std::string(200, 'x')},
      {"", kStoppedAtOnce},
  };
  for (const auto& c : cases)
    EXPECT_EQ(services::node_why(c.text), c.why) << c.text;
}

TEST(ServicesStart, node_why_cuts_at_200_characters_not_bytes) {
  std::string korean;
  for (int i = 0; i < 250; ++i)
    korean += "노";
  // Each syllable takes three UTF-8 bytes, so 200 characters are 600 of the 750 bytes. A cut at
  // 200 bytes would split the 67th syllable, as 66 of them end at byte 198.
  EXPECT_EQ(services::node_why(korean), "노드가 켜지지 않았습니다: " + korean.substr(0, 200 * 3));
  // Invalid bytes are replaced, never passed on.
  EXPECT_EQ(services::node_why("bad \xff byte"), "노드가 켜지지 않았습니다: bad \xEF\xBF\xBD byte");
}

TEST(ServicesStart, lock_line_sees_either_phrase_in_any_case_and_nothing_else) {
  EXPECT_EQ(services::lock_line("2025 Cannot obtain a lock on data directory /x."), kAlreadyRunning);
  EXPECT_EQ(services::lock_line("ravend is PROBABLY ALREADY RUNNING"), kAlreadyRunning);
  EXPECT_EQ(services::lock_line("Using data directory /x\nDone loading\n"), std::nullopt);
  // Empty text gives no sentence here, while node_why("") explains a node that stopped at once.
  EXPECT_EQ(services::lock_line(""), std::nullopt);
}

TEST(ServicesStart, tail_since_reads_from_the_offset_at_most_64_kib) {
  TempDir dir;
  const auto log = dir / "debug.log";
  // 20 bytes on disk: 9 for the first line, 11 for the second with its invalid byte. Offsets count
  // these raw bytes, not the longer text after replacement. Offset 20 is therefore the exact end
  // and gives an empty string, not nullopt.
  write_file(log, "old line\nnew \xff line\n");
  EXPECT_EQ(services::tail_since(log, 0), "old line\nnew \xEF\xBF\xBD line\n");
  EXPECT_EQ(services::tail_since(log, 9), "new \xEF\xBF\xBD line\n");
  EXPECT_EQ(services::tail_since(log, 20), "");
  EXPECT_EQ(services::tail_since(log, 21), std::nullopt);  // past the end: a shortened log
  EXPECT_EQ(services::tail_since(dir / "missing.log", 0), std::nullopt);

  // From offset 10 there are 70,000 bytes left, more than the cap of 64 * 1024 = 65,536. An 'a' in
  // the result would mean the offset was ignored.
  write_file(log, std::string(10, 'a') + std::string(70'000, 'b'));
  const auto tail = services::tail_since(log, 10);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, std::string(65'536, 'b'));
}

TEST(ServicesStart, chain_is_empty_only_for_a_small_first_block_file) {
  TempDir dir;
  const auto blk = dir / "blocks" / "blk00000.dat";
  EXPECT_FALSE(services::chain_is_empty(dir.path()));  // missing
  // resize_file needs an existing file, so an empty one is written before it is grown.
  write_file(blk, "");
  fs::resize_file(blk, 500'000);
  EXPECT_TRUE(services::chain_is_empty(dir.path()));
  fs::resize_file(blk, 999'999);
  EXPECT_TRUE(services::chain_is_empty(dir.path()));
  // The limit itself no longer counts as small: 999,999 bytes is empty, 1,000,000 is not.
  fs::resize_file(blk, 1'000'000);
  EXPECT_FALSE(services::chain_is_empty(dir.path()));
  fs::remove(blk);
  fs::create_directories(blk);
  EXPECT_FALSE(services::chain_is_empty(dir.path()));  // not a regular file
}

TEST(ServicesStart, markers_are_files_holding_1_in_the_app_folder) {
  TempDir app;
  // Declared after the folder, so it is destroyed before the folder is.
  EnvGuard home("ZULTO_VEZAV_HOME", app.path().string());
  namespace m = services::marker;
  EXPECT_FALSE(m::exists(m::kChainstateHeal));
  EXPECT_TRUE(m::set(m::kChainstateHeal).has_value());
  EXPECT_TRUE(m::exists(m::kChainstateHeal));
  EXPECT_EQ(testing_support::read_file(app / "chainstate-heal"), "1");
  m::clear(m::kChainstateHeal);
  EXPECT_FALSE(fs::exists(app / "chainstate-heal"));
  m::clear(m::kChainstateHeal);  // twice is fine

  // Only existence counts, whatever the file holds, also through a link.
  write_file(app / "target", "0");
  fs::create_symlink(app / "target", app / "reindex-armed");
  EXPECT_TRUE(m::exists(m::kReindexArmed));
}

// ---------------------------------------------------------------------------
// Children.

pid_t spawn(const char* program, const char* arg) {
  // argv takes non-const char*, so the arguments are copied into writable strings that live until
  // the call returns.
  std::string p = program;
  std::string a = arg;
  char* argv[] = {p.data(), a.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself. A failure becomes 0, which the callers'
  // ASSERT_GT catches.
  if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

// True only when the child was already collected by someone else. waitpid gives 0 for a running
// child and the pid for an ended one still waiting; in that last case this very call collects it,
// so a second call would return true.
bool reaped(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class ServicesChildrenIntegration : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, when the flag may still be set and sleepers still remembered.
  void TearDown() override {
    words_restore::RESCAN = false;
    (void)services::services_stop();
  }
};

TEST_F(ServicesChildrenIntegration, services_stop_names_every_child_in_order_once) {
  const pid_t ipfs = spawn("sleep", "60");
  const pid_t ended = spawn("true", "");
  const pid_t tunnel = spawn("sleep", "60");
  // Checked before remembering: a signal sent to pid 0 would go to the test's whole process group.
  ASSERT_GT(ipfs, 0);
  ASSERT_GT(ended, 0);
  ASSERT_GT(tunnel, 0);
  services::remember("ipfs", ipfs);
  services::remember("ipfs", ended);
  services::remember("tunnel", tunnel);
  std::this_thread::sleep_for(100ms);  // "true" has ended, not yet reaped

  // One name per remembered child, so "ipfs" appears twice, and the child that had already ended
  // is still named and collected.
  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":["ipfs","ipfs","tunnel"]})"));
  EXPECT_TRUE(reaped(ipfs));
  EXPECT_TRUE(reaped(ended));
  EXPECT_TRUE(reaped(tunnel));
  // The first stop emptied the list, so no pid is kept that the system could give to another
  // process.
  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":[]})"));
}

TEST_F(ServicesChildrenIntegration, the_exit_during_a_rescan_stops_only_the_ipfs_children) {
  const pid_t ipfs = spawn("sleep", "60");
  const pid_t tunnel = spawn("sleep", "60");
  ASSERT_GT(ipfs, 0);
  ASSERT_GT(tunnel, 0);
  // Remembered first, so stopping by list position would hit the wrong child.
  services::remember("tunnel", tunnel);
  services::remember("ipfs", ipfs);

  words_restore::RESCAN = true;
  services::stop_on_exit();
  EXPECT_TRUE(reaped(ipfs));
  EXPECT_EQ(::waitpid(tunnel, nullptr, WNOHANG), 0) << "still running";

  words_restore::RESCAN = false;
  // The tunnel was kept in the list during the rescan, so this second call can still find it.
  services::stop_on_exit();
  EXPECT_TRUE(reaped(tunnel));
  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":[]})"));
}

TEST_F(ServicesChildrenIntegration, stop_ours_stops_every_child_of_that_name_only_and_never_the_node) {
  const pid_t a = spawn("sleep", "60");
  const pid_t b = spawn("sleep", "60");
  const pid_t other = spawn("sleep", "60");
  const pid_t node = spawn("sleep", "60");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(other, 0);
  ASSERT_GT(node, 0);
  services::remember("ipfs", a);
  // Sits between the two ipfs entries, so the stop has to go on past the first match and over
  // another name.
  services::remember("tunnel", other);
  services::remember("ipfs", b);
  services::remember("node", node);

  services::stop_ours("ipfs");
  EXPECT_TRUE(reaped(a));
  EXPECT_TRUE(reaped(b));
  EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "another name stays";

  // The wallet's node is stopped through its own shutdown, never killed.
  services::stop_ours("node");
  EXPECT_EQ(::waitpid(node, nullptr, WNOHANG), 0) << "the node stays";
  // The spared node also kept its entry; the ipfs entries are gone and the rest keep their order.
  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":["tunnel","node"]})"));
}

}  // namespace
