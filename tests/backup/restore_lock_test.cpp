// The restore exclusions: one operation in the process, one across processes
// (record locks that a second process really meets), the node's own ".lock"
// against the node itself, and the checks that notice a folder or lock file
// swapped, moved or linked while held.
#include "backup/restore_lock.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "support/lock_holder.h"
#include "support/standin.h"
#include "support/testing.h"

namespace restore_lock_test {
namespace {

namespace fs = std::filesystem;
using recover::RestoreOperation;
using recover::restore_lock::DataDirGuard;
using recover::restore_lock::RestoreSessionGuard;
using testing_support::EnvGuard;
using testing_support::Holder;
using testing_support::node_style_lock;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The first two refusals tell apart who is in the way: kOther is expected when this process
// already holds an operation or guard, kOtherCopy when a different process holds the session lock.
constexpr std::string_view kOther = "다른 복원이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.";
constexpr std::string_view kOtherCopy = "다른 Sablewick에서 복원이나 정리를 진행 중입니다. 끝난 뒤 다시 시도해 주세요.";
constexpr std::string_view kWords = "복구 단어로 지갑을 되살리는 중입니다. 끝나거나 되돌린 뒤 다시 시도해 주세요.";
// Ends in a colon and a space because the tests append the system's error text: EAGAIN for a lock
// another process holds, ELOOP for a symbolic link where the lock file belongs.
constexpr std::string_view kNotAlone = "노드 폴더를 단독으로 사용할 수 없습니다. 노드를 완전히 종료한 뒤 다시 시도해 주세요: ";
constexpr std::string_view kGuardChanged =
    "노드 폴더나 잠금 파일이 바뀌었습니다. 복원을 멈췄습니다. 폴더를 확인한 뒤 다시 시도해 주세요.";

// The fixture creates only the node folder. The app folder is left to the code under test, which
// is why the first test can check that it appears with mode 0700.
class RestoreLock : public testing::Test {
 protected:
  fs::path app() const { return root.path() / "app"; }
  fs::path node() const { return root.path() / "node"; }
  void SetUp() override { fs::create_directories(node()); }
  // Locals of a test body are gone before this runs, so a busy flag still set here was leaked by
  // some path. The words flag is process-wide and is cleared by hand, since a failed ASSERT may
  // leave a test before its own reset.
  void TearDown() override {
    EXPECT_FALSE(recover::RESTORE_BUSY.load());
    words_restore::BUSY.store(false);
  }
  TempDir root;
  // Must stay below root: members are initialised in declaration order, and this initialiser reads
  // root.path().
  EnvGuard home{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
};

TEST_F(RestoreLock, OneOperationAtATimeInTheProcess) {
  auto first = RestoreOperation::begin();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(mode_of(app() / ".sablewick-restore.lock"), 0600u);
  EXPECT_EQ(mode_of(app()), 0700u);
  auto second = RestoreOperation::begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kOther);
  // The job would succeed if it ran, so the refusal below can only come from the locking around
  // it.
  auto locked = recover::with_datadir_locked(app(), node(), [](const DataDirGuard&) { return Result<void>{}; });
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), kOther);
  { RestoreOperation gone = std::move(*first); }
  // The operation was moved into a local whose scope has ended. The flag must follow the move and
  // drop there, even though the moved-from result stays alive until the end of the test.
  EXPECT_FALSE(recover::RESTORE_BUSY.load());
  EXPECT_TRUE(RestoreOperation::begin());
}

// Both threads spin on one flag so that their calls to begin() overlap as closely as possible.
TEST_F(RestoreLock, TwoSurveysStartedTogetherAdmitOne) {
  std::atomic<int> admitted{0}, refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::mutex hold;
  // Keeps the winner's operation alive past its thread. If it were released at once, the slower
  // thread could be admitted as well, quite correctly, and the counts below would be wrong.
  std::vector<RestoreOperation> kept;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      auto op = RestoreOperation::begin();
      if (op) {
        ++admitted;
        // One entry is expected, but if both threads were ever admitted the unguarded push_back
        // calls would race and hide the real failure.
        std::lock_guard g(hold);
        kept.push_back(std::move(*op));
      } else {
        EXPECT_EQ(op.error(), kOther);
        ++refused;
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
  EXPECT_EQ(refused.load(), 1);
}

// Record locks belong to a process, so a conflict needs a real second one. The child moves its
// guard to the heap and never deletes it, which keeps the lock after the lambda has returned.
TEST_F(RestoreLock, ASecondCopyOfTheProgramHoldsTheSession) {
  // The child keeps its guard until it is told to go.
  Holder other([&] { return (new auto(RestoreSessionGuard::acquire(app())))->has_value(); });
  ASSERT_TRUE(other.held());
  auto op = RestoreOperation::begin();
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error(), kOtherCopy);
  // The in-process flag must be put back when the lock across processes is refused, or every later
  // attempt here would report a restore that does not exist.
  EXPECT_FALSE(recover::RESTORE_BUSY.load());
  auto job = recover::with_datadir_locked(app(), node(), [](const DataDirGuard&) { return Result<void>{}; });
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), kOtherCopy);
}

// SIGKILL runs no destructors, so the child cleans up nothing itself. The kernel drops a dead
// process's record locks, while the file stays behind: its mere presence must not count as a lock.
TEST_F(RestoreLock, AKilledHolderLeavesNoStaleLock) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto op = RestoreOperation::begin();
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(app() / ".sablewick-restore.lock"));
  EXPECT_TRUE(RestoreOperation::begin());
}

TEST_F(RestoreLock, AWordsRestoreKeepsRestoresOut) {
  words_restore::BUSY.store(true);
  auto busy = RestoreOperation::begin();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kWords);
  // With the flag cleared, the refusals in the loop below can only come from the saved stage file.
  words_restore::BUSY.store(false);
  // After a restart in mid-restore only the saved stage says so.
  for (const char* stage : {"set_aside", "creating", "undoing", "done"}) {
    write_file(app() / "words-restore.json", std::string(R"({"stage":")") + stage + R"("})");
    auto op = RestoreOperation::begin();
    if (std::string_view(stage) == "done") {
      EXPECT_TRUE(op) << stage;
    } else {
      ASSERT_FALSE(op) << stage;
      EXPECT_EQ(op.error(), kWords);
    }
  }
}

// Opening a FIFO can block until its other end is opened, so a plain open of the session file
// could hang the program here.
TEST_F(RestoreLock, ASessionFileThatIsNoFileIsRefusedWithoutHanging) {
  fs::create_directories(app());
  ::mkfifo((app() / ".sablewick-restore.lock").c_str(), 0600);
  auto fifo = RestoreOperation::begin();
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "복원 잠금 파일을 확인해 주세요.");
  fs::remove(app() / ".sablewick-restore.lock");
  fs::create_symlink(root.path() / "elsewhere", app() / ".sablewick-restore.lock");
  auto link = RestoreOperation::begin();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), std::string(kNotAlone) + std::strerror(ELOOP));
  // The link dangles, so an open that followed it with permission to create would have made this
  // file outside the app folder.
  EXPECT_FALSE(fs::exists(root.path() / "elsewhere"));
}

TEST_F(RestoreLock, TheSessionCheckNoticesAReplacedFile) {
  auto op = RestoreOperation::begin();
  ASSERT_TRUE(op);
  ASSERT_TRUE(op->session->check());
  // The lock stays with the renamed file, while the old name now leads to a new file nobody has
  // locked. Another process could lock that one and believe itself alone, so check() has to fail.
  fs::rename(app() / ".sablewick-restore.lock", app() / "moved");
  write_file(app() / ".sablewick-restore.lock", "");
  auto checked = op->session->check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "복원 잠금 파일이 바뀌었습니다. 복원을 멈추고 앱을 다시 열어 주세요.");
}

TEST_F(RestoreLock, TheGuardMakesAMissingNodeLockAndMeetsTheNodesLock) {
  {
    auto guard = DataDirGuard::acquire(node());
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(mode_of(node() / ".lock"), 0600u);
    EXPECT_EQ(read_file(node() / ".lock"), "");
    // A second guard in the process, and the free test, stand back.
    auto second = DataDirGuard::acquire(node());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kOther);
    EXPECT_FALSE(recover::datadir_free(node()));
    // Closing any descriptor of a file drops all record locks the process has on it. The refused
    // second guard and the free test must therefore not cost the first guard its lock, which is
    // asked here from inside and next from another process.
    EXPECT_TRUE(guard->check());
    // Another process sees the folder locked as it sees a running node.
    EXPECT_TRUE(standin::folder_locked(node()));
  }
  EXPECT_TRUE(recover::datadir_free(node()));
  Holder node_process([&] { return node_style_lock(node() / ".lock"); });
  ASSERT_TRUE(node_process.held());
  auto refused = DataDirGuard::acquire(node());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kNotAlone) + std::strerror(EAGAIN));
  EXPECT_FALSE(recover::datadir_free(node()));
}

TEST_F(RestoreLock, TheGuardNoticesItsFolderMovedOrRelinked) {
  const fs::path real = root.path() / "real", other = root.path() / "other", link = root.path() / "link";
  fs::create_directories(real);
  fs::create_directories(other);
  fs::create_directory_symlink(real, link);
  {
    auto guard = DataDirGuard::acquire(link);
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->canonical(), fs::canonical(real));
    EXPECT_TRUE(fs::exists(real / ".lock"));
    // The held folder is untouched, but the path the guard was given now leads to another one.
    // Work done through that path would land in a folder without the lock.
    fs::remove(link);
    fs::create_directory_symlink(other, link);
    auto checked = guard->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), kGuardChanged);
  }
  {
    auto guard = DataDirGuard::acquire(real);
    ASSERT_TRUE(guard);
    // Here the folder itself is replaced by a lookalike with its own lock file, so finding the
    // path and a ".lock" in it is not enough to pass.
    fs::rename(real, root.path() / "away");
    fs::create_directories(real);
    write_file(real / ".lock", "");
    auto checked = guard->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), kGuardChanged);
  }
}

TEST_F(RestoreLock, OnlyTheHeldFoldersWalletMayBeSwapped) {
  auto guard = DataDirGuard::acquire(node());
  ASSERT_TRUE(guard);
  const fs::path c = guard->canonical();
  const fs::path backup = root.path() / "backup";
  fs::create_directories(backup);
  write_file(backup / "wallet.dat", "w");
  // An odd spelling such as "//./wallet.dat" still names the wallet directly inside the held
  // folder and is accepted.
  EXPECT_TRUE(guard->check_wallet_paths(backup / "wallet.dat", fs::path(c.string() + "//./wallet.dat")));
  const std::string elsewhere = "확인한 노드 폴더의 지갑만 되돌릴 수 있습니다. 폴더를 다시 확인해 주세요.";
  // The alias leads to the held folder at this moment, yet is refused too: a link can be pointed
  // elsewhere between the check and the swap.
  fs::create_directory_symlink(c, root.path() / "alias");
  for (const fs::path& target : {root.path() / "backup" / "wallet.dat", root.path() / "alias" / "wallet.dat",
                                 c / "wallets" / "wallet.dat"}) {
    auto r = guard->check_wallet_paths(backup / "wallet.dat", target);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), elsewhere);
  }
  // A hard link is the lock file under a second name. Opening and closing it as a backup would
  // drop this process's record lock on the node folder.
  fs::create_hard_link(c / ".lock", backup / "linked.dat");
  auto same = guard->check_wallet_paths(backup / "linked.dat", c / "wallet.dat");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "지갑과 잠금 파일이 같은 파일입니다. 다른 백업을 골라 주세요.");
}

TEST_F(RestoreLock, WithDatadirLockedRunsTheJobUnderAllThreeLocks) {
  bool ran = false;
  auto r = recover::with_datadir_locked(app(), node(), [&](const DataDirGuard& guard) -> Result<void> {
    ran = true;
    EXPECT_TRUE(recover::RESTORE_BUSY.load());
    EXPECT_EQ(guard.canonical(), fs::canonical(node()));
    EXPECT_FALSE(recover::datadir_free(node()));
    EXPECT_TRUE(standin::folder_locked(node()));
    // A failing job shows two things at once: its error comes back unchanged, and all the locks
    // are released on that path as well.
    return fail("job said no");
  });
  EXPECT_TRUE(ran);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "job said no");
  EXPECT_TRUE(recover::datadir_free(node()));
  EXPECT_TRUE(RestoreOperation::begin());
}

TEST_F(RestoreLock, TheCleanUpStandsBackWhileARestoreRuns) {
  // A leftover for the clean-up to remove. The first call must leave it alone because an operation
  // is held, the second must delete it.
  write_file(app() / "restore-open" / "shop.json", "{}");
  {
    auto op = RestoreOperation::begin();
    ASSERT_TRUE(op);
    recover::청소();
    EXPECT_TRUE(fs::exists(app() / "restore-open" / "shop.json"));
  }
  recover::청소();
  EXPECT_FALSE(fs::exists(app() / "restore-open"));
  EXPECT_FALSE(recover::RESTORE_BUSY.load());
}

// The stand-in node's launcher probes the lock, lets it go and its daemon
// takes it again, as the real node does; a guard taken first keeps it out.
TEST(RestoreLockIntegration, TheNodeAndTheGuardKeepEachOtherOut) {
  {
    standin::Node running;
    auto refused = DataDirGuard::acquire(running.datadir());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string(kNotAlone) + std::strerror(EAGAIN));
    EXPECT_FALSE(recover::datadir_free(running.datadir()));
  }
  TempDir root;
  const fs::path dir = root.path() / "node";
  fs::create_directories(dir);
  auto guard = DataDirGuard::acquire(dir);
  ASSERT_TRUE(guard);
  const std::string command = standin::program().string() + " -datadir=" + dir.string() +
                              " -regtest -server=1 -daemon -rpcport=" + std::to_string(standin::free_port()) +
                              " >/dev/null 2>&1";
  // system() returns a wait status, not an exit code, so it is unpacked before the comparison with
  // 1.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Exit code 1 alone could have other causes; the log line shows that the lock was what stopped
  // the node.
  EXPECT_NE(read_file(dir / "debug.log").find("Cannot obtain a lock on data directory " + dir.string() +
                                              ". Ravend is probably already running."),
            std::string::npos);
}

}  // namespace
}  // namespace restore_lock_test
