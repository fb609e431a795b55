// Publishing a finished backup into a folder we do not control: the old file
// survives as "-previous", every refusal before the lock changes nothing, a
// failure after it puts both names back, and a power cut at any file call
// leaves the old backup or the new one whole.
#include "backup/backup_storage.h"

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"
#include "small_tmpfs.h"

namespace backup_storage_test {
namespace {

namespace fs = std::filesystem;
using testing_support::LoggingOps;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Opens the errors that promise the old backup is still in place, with the cause appended. Errors
// about a bad path or file name, a held lock or a failed rollback have their own text, so tests
// compare the whole message to tell the groups apart.
constexpr std::string_view kKeptLead =
    "백업을 저장하지 못했습니다. 기존 백업은 보존했습니다. 저장 공간과 폴더 권한을 확인한 뒤 다시 시도하세요: ";

// Entries of a folder, hidden ones too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // The iterator skips only "." and "..", and its order is unspecified, hence the sort. A leftover
  // lock or workspace, whose names start with a dot, therefore shows up in every comparison made
  // with this list.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Puts an Ops in for one scope.
struct Using {
  // The library keeps a bare pointer, so the Ops must outlive this object: declare it first, then
  // the Using. The destructor installs nullptr, not the Ops that was there before, so two of these
  // cannot be nested.
  explicit Using(file_ops::Ops* ops) { backup_storage::use_file_ops(ops); }
  ~Using() { backup_storage::use_file_ops(nullptr); }
};

// Sources are written to root/work and published into root/dest, so a listing of dest shows just
// what publishing put or left there.
class Publish : public testing::Test {
 protected:
  fs::path dest() const { return root.path() / "dest"; }
  fs::path t() const { return dest() / "backup.zip"; }
  fs::path p() const { return dest() / "backup-previous.zip"; }
  // The lock's name is built from the target's file name, so each target name in a folder has a
  // lock of its own.
  fs::path lock() const { return dest() / ".backup.zip.publish-lock"; }
  fs::path source(const std::string& content) {
    // The counter gives each call a new file, so an earlier source is never overwritten by a later
    // one in the same test.
    const fs::path s = root.path() / "work" / ("src-" + std::to_string(n_++));
    write_file(s, content);
    return s;
  }
  void SetUp() override { fs::create_directories(dest()); }
  TempDir root;

 private:
  int n_ = 0;
};

TEST(PreviousName, FollowsTheExtensionRules) {
  struct Case {
    const char* name;
    const char* previous;
  };
  // "-previous" goes before the last extension, except that a final .ztlock is set aside first:
  // x.zip.ztlock becomes x-previous.zip.ztlock, while notes.tar.gz splits only at .gz. A name with
  // no extension gets it at the end, and the case of the extension is kept.
  for (const Case c : {Case{"backup.zip", "backup-previous.zip"}, Case{"x.zip.ztlock", "x-previous.zip.ztlock"},
                       Case{"notes.tar.gz", "notes.tar-previous.gz"}, Case{"README", "README-previous"},
                       Case{"x.ZIP", "x-previous.ZIP"}, Case{"a.ztlock", "a-previous.ztlock"}}) {
    auto got = backup_storage::previous_path(fs::path("/d") / c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, fs::path("/d") / c.previous) << c.name;
  }
  // Nothing is left once the extensions are taken off. std::filesystem would call .profile a stem
  // without an extension, so its split alone does not give this refusal.
  for (const char* empty : {".zip", ".profile", ".zip.ztlock"}) {
    auto got = backup_storage::previous_path(fs::path("/d") / empty);
    ASSERT_FALSE(got) << empty;
    EXPECT_EQ(got.error(), "백업 파일 이름이 비어 있습니다. 다른 이름을 골라 주세요.");
  }
  // The byte 0xFF never occurs in valid UTF-8, so this name is refused as unreadable, with a
  // different message from an empty one.
  auto bad = backup_storage::previous_path(fs::path("/d") / std::string("\xff.zip"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "백업 파일 이름을 읽지 못했습니다. 저장할 파일 이름을 확인하세요.");
}

TEST(WorkspaceFolder, IsPrivateUniqueAndGoesUnlessKept) {
  TempDir root;
  // Read before the first make, because that workspace's name must end in this number. Another
  // make in between would shift it.
  const auto before = backup_storage::NEXT.load();
  fs::path gone, kept;
  {
    auto a = backup_storage::Workspace::make(root.path());
    auto b = backup_storage::Workspace::make(root.path());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    const std::string name = a->path().filename().string();
    const std::string lead = ".sw-backup-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(name.rfind(lead, 0), 0u) << name;
    EXPECT_TRUE(name.ends_with("-" + std::to_string(before))) << name;
    EXPECT_EQ(mode_of(a->path()), 0700u);
    // A file inside makes the folder non-empty, so its removal has to be recursive.
    write_file(a->path() / "inside", "x");
    gone = a->path();
    kept = b->path();
    // Only b is kept; a goes at the end of this scope. The paths are copied out first because both
    // objects are gone when they are checked.
    b->keep = true;
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(kept));
  // A relative parent and a missing one get the same refusal; the missing folder is not created on
  // the way.
  for (const fs::path& parent : {fs::path("relative"), root.path() / "missing"}) {
    auto w = backup_storage::Workspace::make(parent);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "백업 작업 폴더가 없습니다. 저장할 폴더를 다시 골라 주세요.");
  }
}

// The names move along as A, then B over A, then C over B: the latest is C, the previous is B, and
// A is gone. The first publication makes no previous copy because there is nothing to keep.
TEST_F(Publish, KeepsTheLastTwoAndLeavesNothingBehind) {
  ASSERT_TRUE(backup_storage::publish_file(source("A"), t()));
  EXPECT_EQ(read_file(t()), "A");
  EXPECT_FALSE(fs::exists(p()));
  ASSERT_TRUE(backup_storage::publish_file(source("B"), t()));
  ASSERT_TRUE(backup_storage::publish_file(source("C"), t()));
  EXPECT_EQ(read_file(t()), "C");
  EXPECT_EQ(read_file(p()), "B");
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"backup-previous.zip", "backup.zip"}));
  EXPECT_EQ(mode_of(t()), 0600u);
}

TEST_F(Publish, RefusesBeforeTouchingAnything) {
  ASSERT_TRUE(backup_storage::publish_file(source("old"), t()));
  // Run again after later refusals, so one that leaves a lock, a workspace or a previous copy
  // behind shows up as an extra name.
  const auto as_before = [&] {
    EXPECT_EQ(read_file(t()), "old");
    EXPECT_EQ(names_in(dest()), std::vector<std::string>{"backup.zip"});
  };
  auto empty = backup_storage::publish_file(source(""), t());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), std::string(kKeptLead) + "Refusing an empty completed backup");
  as_before();

  auto relative = backup_storage::publish_file(source("new"), "dest/backup.zip");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "백업 저장 경로가 올바르지 않습니다. 저장 폴더를 다시 골라 주세요.");

  // The last name holds U+0085, which UTF-8 stores as the two bytes C2 85. A check for bytes below
  // 0x20 and for 0x7F would let it through, so the test has to look at code points.
  for (const std::string name : {"back\nup.zip", "tab\t.zip", "del\x7f.zip", "c1\u0085.zip"}) {
    auto control = backup_storage::publish_file(source("new"), dest() / name);
    ASSERT_FALSE(control) << name;
    EXPECT_EQ(control.error(), "파일 이름에 줄바꿈이나 제어 문자가 있어 저장할 수 없습니다. 다른 이름을 골라 주세요.");
  }

  // With source and target the same file, the renames would move the source itself, so this is
  // refused with its own message.
  auto same = backup_storage::publish_file(t(), t());
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "작업 파일과 기존 백업이 같은 경로입니다. 별도 작업 폴더에서 다시 만들어 주세요.");
  as_before();

  // A link where the previous copy goes stops the publication before any rename.
  fs::create_symlink(root.path() / "elsewhere", p());
  // The link points to nothing, so a check that follows links would report that no previous copy
  // exists. The refusal depends on looking at the link itself.
  auto linked = backup_storage::publish_file(source("new"), t());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), std::string(kKeptLead) + "Expected a regular file, not a directory or symbolic link");
  EXPECT_EQ(read_file(t()), "old");
  // is_symlink rather than exists, since exists follows the dangling link and would be false.
  EXPECT_TRUE(fs::is_symlink(p()));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(Publish, ALeftLockBlocksOnlyItsName) {
  // Stands in for a lock left by an interrupted run. It is taken away by hand further down, and
  // only then does the name publish again.
  write_file(lock(), "Sablewick backup publication\nprocess=1\n");
  auto blocked = backup_storage::publish_file(source("new"), t());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "다른 백업이 저장 중이거나 이전 작업이 중단됐습니다. 백업 작업과 복구 사본을 확인한 뒤 다시 시도하세요. 잠금 "
            "파일: " +
                lock().string());
  EXPECT_FALSE(fs::exists(t()));
  // This passes while the first lock is still there, because other.zip is guarded by a different
  // lock file.
  EXPECT_TRUE(backup_storage::publish_file(source("other"), dest() / "other.zip"));
  fs::remove(lock());
  EXPECT_TRUE(backup_storage::publish_file(source("new"), t()));
  EXPECT_EQ(read_file(t()), "new");
}

TEST_F(Publish, TheLockFileSaysWhoHoldsIt) {
  std::string seen;
  // The hook sees each file call before it runs. Returning nullopt lets the call go ahead; a value
  // is used as its result instead, as with -EIO in a later test.
  LoggingOps spy([&](long, const std::string& op, const fs::path& path, std::string_view, int) -> std::optional<long> {
    // The lock is gone again once publish_file returns, so it is read in the middle, when the new
    // copy is being created and the lock must already be complete.
    if (op == "create" && path.filename() == "new-file") seen = read_file(lock());
    return std::nullopt;
  });
  Using use(&spy);
  ASSERT_TRUE(backup_storage::publish_file(source("new"), t()));
  EXPECT_EQ(seen, "Sablewick backup publication\nprocess=" + std::to_string(::getpid()) + "\n");
}

TEST_F(Publish, ASourceThatGrowsWhileCopiedIsRefused) {
  const fs::path s = source(std::string(100000, 'a'));
  bool copying = false, grown = false;
  LoggingOps growing([&](long, const std::string& op, const fs::path& path, std::string_view,
                         int) -> std::optional<long> {
    if (op == "create" && path.filename() == "new-file") copying = true;
    // Waits for the first write after new-file is created, so the source has been opened for
    // copying by then. The grown flag keeps it to one append of four bytes instead of one for each
    // write.
    if (op == "write" && copying && !grown) {
      grown = true;
      std::FILE* f = std::fopen(s.c_str(), "ab");
      std::fputs("more", f);
      std::fclose(f);
    }
    return std::nullopt;
  });
  Using use(&growing);
  auto r = backup_storage::publish_file(s, t());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(kKeptLead) + "Backup source changed while copying");
  EXPECT_FALSE(fs::exists(t()));
  // Not even the lock or the workspace with the partial copy may stay.
  EXPECT_EQ(names_in(dest()), std::vector<std::string>{});
}

TEST_F(Publish, ALatestChangedAfterItsSnapshotReplacesNothing) {
  ASSERT_TRUE(backup_storage::publish_file(source("first"), t()));
  ASSERT_TRUE(backup_storage::publish_file(source("second"), t()));
  LoggingOps meddling([&](long, const std::string& op, const fs::path& path, std::string_view,
                          int) -> std::optional<long> {
    // By the time next-previous is created the latest has been recorded, so this write makes T
    // differ from that record. Publishing on would bury someone else's file, so it has to stop.
    if (op == "create" && path.filename() == "next-previous") write_file(t(), "someone else's");
    return std::nullopt;
  });
  Using use(&meddling);
  auto r = backup_storage::publish_file(source("third"), t());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(kKeptLead)) << r.error();
  EXPECT_EQ(read_file(t()), "someone else's");
  // P must still be "first". Had the previous copy been moved forward before the change was
  // noticed, it would hold "second".
  EXPECT_EQ(read_file(p()), "first");
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"backup-previous.zip", "backup.zip"}));
}

// A check after the renames fails (the published copy differs from the
// source): both names go back to what they held, with nothing left over.
TEST_F(Publish, AFailedFinalCheckPutsBothNamesBack) {
  // With older backups, undoing means restoring two files; without them it means removing the new
  // one, so that dest ends up empty.
  for (const bool had_latest : {true, false}) {
    SCOPED_TRACE(had_latest);
    fs::remove_all(dest());
    fs::create_directories(dest());
    if (had_latest) {
      ASSERT_TRUE(backup_storage::publish_file(source("one"), t()));
      ASSERT_TRUE(backup_storage::publish_file(source("two"), t()));
    }
    // The later rewrite to THREE keeps the length at five bytes, so only a comparison of the
    // contents can notice it.
    const fs::path s = source("three");
    int dir_syncs = 0;
    LoggingOps changing([&](long, const std::string& op, const fs::path& path, std::string_view,
                            int) -> std::optional<long> {
      // The second flush of the destination comes after the rename into place.
      if (op == "sync_dir" && path == dest() && ++dir_syncs == 2) write_file(s, "THREE");
      return std::nullopt;
    });
    // Installed after the two setup publications, so their folder flushes do not add to dir_syncs.
    Using use(&changing);
    auto r = backup_storage::publish_file(s, t());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(kKeptLead) + "Backup readback did not match");
    if (had_latest) {
      EXPECT_EQ(read_file(t()), "two");
      EXPECT_EQ(read_file(p()), "one");
      EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"backup-previous.zip", "backup.zip"}));
    } else {
      EXPECT_EQ(names_in(dest()), std::vector<std::string>{});
    }
  }
}

TEST_F(Publish, ALockThatCannotBeRemovedFailsThePublicationAndGoesAtDrop) {
  ASSERT_TRUE(backup_storage::publish_file(source("old"), t()));
  bool refused = false;
  LoggingOps sticky([&](long, const std::string& op, const fs::path& path, std::string_view,
                        int) -> std::optional<long> {
    // Only the first attempt to remove the lock fails. That is enough to fail the publication and
    // roll it back, and the later attempt, made as the lock object goes away, succeeds.
    if (op == "unlink" && path == lock() && !refused) {
      refused = true;
      return -EIO;
    }
    return std::nullopt;
  });
  Using use(&sticky);
  auto r = backup_storage::publish_file(source("new"), t());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(kKeptLead) + file_ops::describe(EIO));
  EXPECT_EQ(read_file(t()), "old");
  // There was no previous copy before this publication, so undoing it must also remove the one it
  // made.
  EXPECT_FALSE(fs::exists(p()));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(Publish, AFailedRollbackKeepsTheLockAndTheOriginals) {
  ASSERT_TRUE(backup_storage::publish_file(source("one"), t()));
  ASSERT_TRUE(backup_storage::publish_file(source("two"), t()));
  const fs::path s = source("three");
  int dir_syncs = 0;
  LoggingOps stuck([&](long, const std::string& op, const fs::path& path, std::string_view,
                       int) -> std::optional<long> {
    // First the readback failure from the test above, to start a rollback. The next line then
    // refuses renames on T from that point; the dir_syncs condition lets the earlier rename, which
    // publishes the new copy, through.
    if (op == "sync_dir" && path == dest() && ++dir_syncs == 2) write_file(s, "THREE");
    if (op == "rename" && path == t() && dir_syncs >= 2) return -EROFS;  // putting T back
    return std::nullopt;
  });
  Using use(&stuck);
  auto r = backup_storage::publish_file(s, t());
  ASSERT_FALSE(r);
  fs::path workspace;
  // The workspace name holds a process id and a counter, so it is found by its lead. If it had
  // been cleaned up, the path would stay empty and the assertion below would stop the test.
  for (const auto& e : fs::directory_iterator(dest()))
    if (e.path().filename().string().starts_with(".sw-backup-")) workspace = e.path();
  ASSERT_FALSE(workspace.empty());
  // This message drops the usual lead, since the old backup is no longer in place. It names the
  // folder with the originals, the lock, and both causes: the first failure, then the one met
  // while undoing it.
  EXPECT_EQ(r.error(),
            "백업 저장과 원상 복구를 끝내지 못했습니다. 다시 저장하지 말고 보존한 원본을 확인하세요. 복구 폴더: " +
                workspace.string() + ". 잠금 파일: " + lock().string() +
                ". 원인: Backup readback did not match; " + file_ops::describe(EROFS));
  // The lock stays so that a later run cannot publish over a half-restored pair while the
  // originals sit in the workspace.
  EXPECT_TRUE(fs::exists(lock()));
  EXPECT_EQ(read_file(workspace / "old-latest"), "two");
  EXPECT_EQ(read_file(workspace / "old-previous"), "one");
  EXPECT_EQ(read_file(workspace / "RECOVERY.txt"),
            "Sablewick interrupted backup publication\nlatest=" + t().string() + "\nprevious=" + p().string() +
                "\nold-latest=true\nold-previous=true\n"
                "Do not delete these original copies while the destination lock exists.\n");
  // P was put back; T still holds the new copy, which the owner now sees.
  EXPECT_EQ(read_file(p()), "one");
}

// Two processes publishing the same name at once: each publication either
// completes or meets the other's lock, and the two names always hold whole
// backups of one of them.
TEST_F(Publish, TwoProcessesNeverMixTheirBackups) {
  constexpr int kRounds = 20;
  // The letter gives the process and the length gives the round: round 3 of 'a' is 30003 bytes of
  // a. A file mixed from two publications, or cut short, matches none of these.
  const auto content = [](char who, int round) { return std::string(30000 + round, who); };
  const auto publish_all = [&](char who) {
    int odd = 0;
    for (int i = 0; i < kRounds; ++i) {
      const fs::path s = root.path() / "work" / (std::string(1, who) + std::to_string(i));
      write_file(s, content(who, i));
      auto r = backup_storage::publish_file(s, t());
      // Meeting the other process's lock is an expected outcome; any other error counts. Only the
      // first sentence is compared.
      if (!r && !r.error().starts_with("다른 백업이 저장 중이거나 이전 작업이 중단됐습니다.")) ++odd;
    }
    return odd;
  };
  const pid_t child = ::fork();
  // _exit skips destructors, so the child does not run the fixture's cleanup while the parent
  // still uses the folder. Its result travels in the exit code, because a failed expectation in
  // the child would not reach the parent.
  if (child == 0) ::_exit(publish_all('b') == 0 ? 0 : 1);
  EXPECT_EQ(publish_all('a'), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = [&](const std::string& bytes) {
    for (const char who : {'a', 'b'})
      for (int i = 0; i < kRounds; ++i)
        if (bytes == content(who, i)) return true;
    return false;
  };
  EXPECT_TRUE(whole(read_file(t())));
  EXPECT_TRUE(whole(read_file(p())));
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"backup-previous.zip", "backup.zip"}));
}

// A destination that fills up halfway: the old backup and its previous copy
// stay whole and nothing else is left there.
TEST_F(Publish, AFullDestinationKeepsTheOldBackups) {
  // The two old files and the new one take 140000 of the 163840 bytes in the mount. Under 24000
  // remain, too few for another 40000-byte copy, so space runs out partway through.
  const std::string old_t(40000, 't'), old_p(40000, 'p');
  const fs::path s = source(std::string(60000, 'n'));
  // The body reports through its return code: 1 means it published after all, 2 a wrong error, 3
  // damaged backups, 4 leftovers. -1 means the mount could not be set up, and the test is skipped.
  const int code = small_tmpfs::run_in(dest(), "160k", [&] {
    write_file(p(), old_p);
    write_file(t(), old_t);
    auto r = backup_storage::publish_file(s, t());
    if (r) return 1;
    if (r.error() != std::string(kKeptLead) + std::strerror(ENOSPC)) return 2;
    if (read_file(t()) != old_t || read_file(p()) != old_p) return 3;
    if (names_in(dest()) != std::vector<std::string>{"backup-previous.zip", "backup.zip"}) return 4;
    return 0;
  });
  if (code == -1) GTEST_SKIP() << "this machine refuses user and mount namespaces";
  EXPECT_EQ(code, 0);
}

// A power cut at each file call of a publication over an existing T and P:
// T is the old or the new backup, P the old P or the old T, never a mix.
TEST_F(Publish, APowerCutAtAnyCallLeavesWholeBackups) {
  const std::string old_p(70000, 'p'), old_t(70000, 't'), fresh(140000, 'n');
  long at = 1;
  // Cuts at call 1, 2, 3 and so on, twice each, with and without tear, until a run ends before
  // reaching call number at. The folder is rebuilt each time, so no cut inherits the state of
  // another.
  for (bool finished = false; !finished; ++at) {
    for (const bool tear : {false, true}) {
      fs::remove_all(dest());
      fs::create_directories(dest());
      write_file(p(), old_p);
      write_file(t(), old_t);
      const fs::path s = source(fresh);
      finished = testing_support::killed_at(
          &backup_storage::use_file_ops, [&] { (void)backup_storage::publish_file(s, t()); }, at, tear);
      const std::string now_t = read_file(t()), now_p = read_file(p());
      SCOPED_TRACE("call " + std::to_string(at));
      EXPECT_TRUE(now_t == old_t || now_t == fresh);
      EXPECT_TRUE(now_p == old_p || now_p == old_t);
      // Between the two renames both names may hold old_t, which the checks above allow. A new T
      // beside the old P is not allowed, because old_t would then be under neither name.
      if (now_t == fresh) {
        EXPECT_EQ(now_p, old_t);
      }
      if (finished) {
        EXPECT_EQ(now_t, fresh);
        EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"backup-previous.zip", "backup.zip"}));
      } else if (fs::exists(lock()) && now_t == old_t && now_p == old_p) {
        // Stopped before any rename: a later run is blocked, the originals are whole.
        EXPECT_FALSE(backup_storage::publish_file(source("later"), t()));
      }
      if (finished) break;
    }
  }
  // Guards against a loop that ends early and tests nothing. at is one past the call number of the
  // finished run, so at least 19 calls have been cut.
  EXPECT_GT(at, 20);
}

}  // namespace
}  // namespace backup_storage_test
