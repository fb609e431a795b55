/*
 * Checks the lock state behind the free functions of app_lock: how it is read from its file,
 * written back, told to listeners and kept over a restart, and how wrong attempts lead to a wait.
 * The state is global to the program, so the fixture resets it and gives it a folder and a clock
 * of its own. The file is read at the first question and not when the folder is set, so a test can
 * still place a file or a witness after restart(). File calls go through a replaceable set of
 * operations, which the tests use to fail, hold up or cut off a write.
 */
#include "desktop/app_lock.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace fs = std::filesystem;
using testing_support::LoggingOps;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class AppLock : public ::testing::Test {
 protected:
  void SetUp() override {
    app_lock::reset_for_tests();
    app_lock::use_clock([this] { return clock_.load(); });
    app_lock::use_folder(dir_.path());
  }
  void TearDown() override {
    // Comes before the reset because a LoggingOps is a local of its test and is gone by now. After
    // an early return the module would still point to it.
    app_lock::use_file_ops(nullptr);
    app_lock::reset_for_tests();
  }
  // What a fresh start of the program would find.
  void restart() {
    // Drops what is in memory and leaves the folder alone, so the next question has to read the
    // files again.
    app_lock::reset_for_tests();
    app_lock::use_clock([this] { return clock_.load(); });
    app_lock::use_folder(dir_.path());
  }
  fs::path file() const { return dir_.path() / "app-lock.json"; }

  testing_support::TempDir dir_;
  std::atomic<std::int64_t> clock_{1'700'000'000};
};

TEST_F(AppLock, ReadsTheFileAsTheOwnerLeftItAndFailsClosedOnAnythingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    app_lock::State want;
  };
  const app_lock::State unlocked{};
  // What an unreadable state turns into: locked, with a "since" of 0 that stands apart from the
  // clock's times.
  const app_lock::State closed{true, "manual", 0};
  // A missing "since" is accepted, but a missing or unknown reason on a locked state is not:
  // "holiday" with since 9 gives since 0. An extra key closes the lock even where the text says
  // unlocked. Leftover reason and time beside a plain false are dropped.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, unlocked},
      {"store with since", R"({"locked":true,"reason":"store","since":1234})", {true, "store", 1234}},
      {"standby without since", R"({"locked":true,"reason":"standby"})", {true, "standby", std::nullopt}},
      {"only locked", R"({"locked":true})", closed},
      {"reason null", R"({"locked":true,"reason":null,"since":9})", closed},
      {"unknown reason", R"({"locked":true,"reason":"holiday","since":9})", closed},
      {"extra key", R"({"locked":false,"reason":null,"since":null,"x":1})", closed},
      {"not JSON", "locked", closed},
      {"empty", "", closed},
      {"locked not a bool", R"({"locked":"true"})", closed},
      {"since not an integer", R"({"locked":true,"reason":"store","since":1.5})", closed},
      {"array", "[]", closed},
      {"unlocked with leftovers", R"({"locked":false,"reason":"store","since":5})", unlocked},
  };
  for (const auto& c : cases) {
    // The restart makes the question below read the file of this case. Without it the state of the
    // case before would still be in memory.
    restart();
    std::error_code ec;
    fs::remove(file(), ec);
    if (c.text) write_file(file(), *c.text);
    EXPECT_EQ(app_lock::state(), c.want) << c.name;
    EXPECT_EQ(app_lock::command_allowed("display_mode_set"), !c.want.locked) << c.name;
    // Loading never writes.
    EXPECT_EQ(fs::exists(file()), c.text.has_value()) << c.name;
  }
}

// A read that fails is not taken for a missing file: with no file the app starts unlocked, with an
// error it locks.
TEST_F(AppLock, AFolderThatCannotBeReadLocks) {
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(app_lock::state(), (app_lock::State{true, "manual", 0}));
}

TEST_F(AppLock, LockAndReleaseWriteTheFileAndSurviveARestart) {
  std::vector<Json> events;
  int hooks = 0;
  app_lock::use_emitter([&](std::string_view event, const Json& payload) {
    EXPECT_EQ(event, "app-lock-changed");
    events.push_back(payload);
  });
  app_lock::on_change([&] { ++hooks; });

  // Before setup: the file changes, nothing is sent.
  ASSERT_TRUE(app_lock::lock("holiday"));
  // lock() does not refuse a reason it does not know. It locks and stores "manual" in its place.
  EXPECT_EQ(read_file(file()), R"({"locked":true,"reason":"manual","since":1700000000})");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(hooks, 0);
  // The mask leaves the permission bits alone: the owner may read and write, others may do
  // nothing.
  EXPECT_EQ((testing_support::mode_of(file()) & 0777), 0600u);

  // From here on a change reaches the emitter and the hook. The lock made before is not sent
  // afterwards, as the single event further down shows.
  app_lock::setup();
  const auto before = app_lock::unlocked_epoch();
  clock_ = 1'700'000'500;
  auto again = app_lock::lock("store");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (app_lock::State{true, "store", 1'700'000'000})) << "a second lock keeps the first since";
  // A lock over a lock still moves the epoch on by one, although nothing was unlocked in between.
  EXPECT_EQ(app_lock::unlocked_epoch().epoch, before.epoch + 1);
  ASSERT_EQ(events.size(), 1u);
  // The event carries the state and the reason but not the time, unlike the file and lock_view().
  EXPECT_EQ(events[0].dump(), R"({"locked":true,"reason":"store"})");
  EXPECT_EQ(hooks, 1);

  restart();
  EXPECT_EQ(app_lock::state(), (app_lock::State{true, "store", 1'700'000'000}));
  EXPECT_EQ(app_lock::lock_view(app_lock::state()).dump(),
            R"({"locked":true,"reason":"store","since":1700000000})");

  events.clear();
  // The restart is treated as a new start, so the emitter is set and setup() called again before
  // events are expected.
  app_lock::use_emitter([&](std::string_view, const Json& payload) { events.push_back(payload); });
  app_lock::setup();
  ASSERT_TRUE(app_lock::release());
  ASSERT_TRUE(app_lock::release()) << "releasing while unlocked still writes and tells";
  EXPECT_EQ(read_file(file()), R"({"locked":false,"reason":null,"since":null})");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].dump(), R"({"locked":false,"reason":null})");
  restart();
  EXPECT_FALSE(app_lock::is_locked());
}

// No setup() is called here, yet the refusal goes out, unlike a change of the lock. The payload is
// a bare JSON string, not an object.
TEST_F(AppLock, ARefusalGoesOutAsItsTextAlone) {
  std::vector<std::pair<std::string, Json>> sent;
  app_lock::use_emitter(
      [&](std::string_view event, const Json& payload) { sent.emplace_back(event, payload); });
  app_lock::tell_refused("NEEDS_WALLET_PASS:x");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "app-lock-refused");
  EXPECT_EQ(sent[0].second.dump(), R"("NEEDS_WALLET_PASS:x")");
}

// Code that takes an epoch, works for a while and then asks still_unlocked() learns of a lock in
// between even if it was released again. Asking is_locked() at the end would miss that.
TEST_F(AppLock, AnEpochFromBeforeALockAndAnUnlockNoLongerCounts) {
  const auto taken = app_lock::unlocked_epoch();
  ASSERT_TRUE(taken.unlocked);
  EXPECT_TRUE(app_lock::still_unlocked(taken.epoch));
  ASSERT_TRUE(app_lock::lock("manual"));
  EXPECT_FALSE(app_lock::still_unlocked(taken.epoch));
  ASSERT_TRUE(app_lock::release());
  EXPECT_FALSE(app_lock::still_unlocked(taken.epoch));
  EXPECT_TRUE(app_lock::still_unlocked(app_lock::unlocked_epoch().epoch));
}

TEST_F(AppLock, WhileLockedOnlyTheExactNamesOfTheListPass) {
  ASSERT_TRUE(app_lock::lock("manual"));
  for (const char* allowed : {"app_lock_state", "app_unlock", "services_start", "auto_disable", "mini_seen"})
    EXPECT_TRUE(app_lock::command_allowed(allowed)) << allowed;
  // One capital, one letter too few, one too many and the empty name are refused like a command
  // that is not on the list, so neither prefixes nor letter case are forgiven.
  for (const char* refused :
       {"App_lock_state", "app_lock_stat", "app_lock_statee", "", "display_mode_set", "companion_save"})
    EXPECT_FALSE(app_lock::command_allowed(refused)) << refused;
  // Adding a command to the list or taking one off has to change this number too.
  EXPECT_EQ(app_lock::allow_list().size(), 84u);
}

TEST_F(AppLock, AFailedWriteIsReportedAndTheLockStillHolds) {
  LoggingOps failing(
      [](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
        // A returned value takes the place of the real call, here as a full disk, and nullopt lets
        // the call run. The rename is what puts the new text under the file's name, so a failure
        // here leaves the old file standing.
        if (op == "rename") return -ENOSPC;
        return std::nullopt;
      });
  app_lock::use_file_ops(&failing);
  // The caller gets an error, but the state in memory is locked all the same. A full disk must not
  // keep the app open.
  auto locked = app_lock::lock("store");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "잠금 상태를 저장하지 못했어요.");
  EXPECT_TRUE(app_lock::is_locked());
  EXPECT_FALSE(app_lock::command_allowed("display_mode_set"));

  // The next write that succeeds brings the file up to date.
  app_lock::use_file_ops(nullptr);
  ASSERT_TRUE(app_lock::lock("store"));
  // Memory was right all along, so the restart is what shows that the second write reached the
  // file.
  restart();
  EXPECT_EQ(app_lock::state().reason, "store");
}

// A lock whose write is slow and a release that comes meanwhile: the file
// must end with the release, whichever write reaches the disk last.
TEST_F(AppLock, ALockRacingAReleaseEndsWithTheNewerAfterARestart) {
  // Guards in_write and go, which the held write and the test use to signal each other.
  std::mutex mu;
  std::condition_variable cv;
  bool in_write = false;
  bool go = false;
  std::atomic<int> creates{0};
  LoggingOps slow(
      [&](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
        // fetch_add gives the value before the addition, so just the first create is held, which
        // is the locker's. A later write passes, or the release would hang here as well.
        if (op == "create" && creates.fetch_add(1) == 0) {
          std::unique_lock lock(mu);
          in_write = true;
          cv.notify_all();
          cv.wait(lock, [&] { return go; });
        }
        return std::nullopt;
      });
  (void)app_lock::is_locked();  // loaded before the seam, so only writes pass it
  app_lock::use_file_ops(&slow);

  std::thread locker([] { (void)app_lock::lock("manual"); });
  {
    // The release may start only once the lock's write is under way. Otherwise it could come
    // first, and the lock would rightly be the newer one.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return in_write; });
  }
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    (void)app_lock::release();
    released = true;
    cv.notify_all();
  });
  // The release has changed the state in memory; its write has run (a writer
  // that writes whatever it copied) or waits for the slow one. Either way the
  // slow write may go on only now; the wait below is for the first case and
  // its length decides nothing in the second.
  while (app_lock::is_locked())
    std::this_thread::yield();
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(2), [&] { return released.load(); });
    go = true;
  }
  cv.notify_all();
  // Both threads must end before the operations are taken away, as they may still call into slow
  // and use the locals it refers to.
  locker.join();
  releaser.join();
  app_lock::use_file_ops(nullptr);

  EXPECT_FALSE(app_lock::is_locked());
  // The state in memory is unlocked whichever write came last. Reading the file again tells
  // whether the older lock was written over the release.
  restart();
  EXPECT_FALSE(app_lock::is_locked()) << read_file(file());
}

// Killed at every file call of a lock, a wrong attempt and the release after
// them: a restart finds states that were written, never a damaged file that
// locks by itself.
TEST_F(AppLock, AKillAtAnyFileCallLeavesTheOldStateOrTheNew) {
  // Static so that the lambda below can use it without a capture.
  static fs::path folder;
  folder = dir_.path();
  bool finished = false;
  // The number of the file call at which the run is cut off, counted from 1. The loop ends once a
  // run gets through all its calls, and the limit of 200 stops it if that does not happen, which
  // the last check then reports.
  for (long at = 1; !finished && at < 200; ++at) {
    for (bool tear : {false, true}) {
      std::error_code ec;
      // Both files and their temporary copies go, so what is found after a kill was left by this
      // run and not by an earlier one.
      fs::remove(file(), ec);
      fs::remove(dir_.path() / "app-lock.json.tmp", ec);
      fs::remove(dir_.path() / "app-lock-tries.json", ec);
      fs::remove(dir_.path() / "app-lock-tries.json.tmp", ec);
      finished = testing_support::killed_at(
          &app_lock::use_file_ops,
          [] {
            app_lock::reset_for_tests();
            app_lock::use_clock([] { return std::int64_t{77}; });
            app_lock::use_folder(folder);
            (void)app_lock::lock("store");
            (void)app_lock::note_wrong_attempt();
            (void)app_lock::release();
          },
          at, tear);
      restart();
      const auto s = app_lock::state();
      // The old state is unlocked, the new one a store lock at the clock's 77. A damaged file
      // would read as locked with "manual" and 0, which matches neither.
      const bool old_or_new = s == app_lock::State{} || s == app_lock::State{true, "store", 77};
      EXPECT_TRUE(old_or_new) << "call " << at << ": " << app_lock::lock_view(s).dump();
      // One wrong attempt is noted in the run, so the count is 0 before its write or after the
      // release, and 1 in between. A damaged file of attempts must not show up as a higher count.
      EXPECT_LE(app_lock::tries().failed, 1u) << "call " << at;
      if (finished) {
        EXPECT_FALSE(s.locked) << "the release ran to its end";
        EXPECT_EQ(app_lock::tries().failed, 0u);
      }
    }
  }
  EXPECT_TRUE(finished);
}

TEST_F(AppLock, WithoutAFolderTheLockLivesInMemoryOnly) {
  // Undoes the folder that SetUp gave, and none is set again.
  app_lock::reset_for_tests();
  ASSERT_TRUE(app_lock::lock("manual"));
  EXPECT_TRUE(app_lock::is_locked());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AppLock, AMissingFileLocksWhenTheWitnessRemembersALock) {
  struct Case {
    const char* name;
    // What the witness remembers, with no value when it cannot say. In that case a missing file
    // counts as unlocked, as on a first start.
    std::optional<bool> said;
    bool locked;
  };
  for (const Case c : {Case{"witness says locked", true, true}, Case{"witness says unlocked", false, false},
                       Case{"no keyring", std::nullopt, false}}) {
    restart();
    int asked = 0;
    // The first function is asked for the remembered state, the second is told of a new one. They
    // are set after the restart and before the first question, since that question loads the
    // state.
    app_lock::use_witness({[&] {
                             ++asked;
                             return c.said;
                           },
                           [](bool) {}});
    EXPECT_EQ(app_lock::is_locked(), c.locked) << c.name;
    EXPECT_EQ(asked, 1) << c.name;
  }
  // A file that is there is believed; the witness is not asked.
  write_file(file(), R"({"locked":false,"reason":null,"since":null})");
  restart();
  // The witness would say locked here, against the file. The unlocked answer and the count of 0
  // show that the file alone decided.
  int asked = 0;
  app_lock::use_witness({[&] {
                           ++asked;
                           return std::optional<bool>(true);
                         },
                         [](bool) {}});
  EXPECT_FALSE(app_lock::is_locked());
  EXPECT_EQ(asked, 0);
}

TEST_F(AppLock, TheWitnessHearsEveryWrittenState) {
  std::vector<bool> noted;
  // The witness knows nothing, so the state starts as unlocked. It is then told once for each
  // write, in the order of the writes.
  app_lock::use_witness(
      {[] { return std::optional<bool>(); }, [&](bool locked) { noted.push_back(locked); }});
  ASSERT_TRUE(app_lock::lock("manual"));
  ASSERT_TRUE(app_lock::release());
  EXPECT_EQ(noted, (std::vector<bool>{true, false}));
}

TEST(AppLockBackoff, WaitsFromTheFifthWrongAttemptUpToFifteenMinutes) {
  // The wait starts at 30 seconds and doubles: 30, 60, 120, 240, 480. The tenth would give 960 and
  // is cut to 900. The largest 32-bit count must give 900 too, so the doubling may not overflow on
  // the way.
  const std::vector<std::pair<std::uint32_t, std::int64_t>> table = {
      {0, 0},   {1, 0},   {4, 0},    {5, 30},   {6, 60},   {7, 120},
      {8, 240}, {9, 480}, {10, 900}, {11, 900}, {40, 900}, {4'294'967'295u, 900}};
  for (const auto& [n, wait] : table)
    EXPECT_EQ(app_lock::backoff_seconds(n), wait) << n;
}

TEST_F(AppLock, TheCountAndTheWaitSurviveARestartAndAnUnlockClearsThem) {
  ASSERT_TRUE(app_lock::lock("manual"));
  for (int i = 0; i < 4; ++i)
    (void)app_lock::note_wrong_attempt();
  EXPECT_EQ(app_lock::wait_left(), 0);
  EXPECT_EQ(app_lock::note_wrong_attempt().failed, 5u);
  EXPECT_EQ(app_lock::wait_left(), 30);

  // 30 - 10 = 20 seconds are left after the restart, so the file keeps the time at which the wait
  // ends and a new start does not begin it afresh.
  clock_ += 10;
  restart();
  EXPECT_EQ(app_lock::tries().failed, 5u);
  EXPECT_EQ(app_lock::wait_left(), 20);
  EXPECT_EQ(testing_support::mode_of(dir_.path() / "app-lock-tries.json") & 0777, 0600u);

  // 10 + 20 seconds end the first wait. The count goes on from 5, so the sixth wrong attempt
  // brings 60 seconds and not 30 again.
  clock_ += 20;
  EXPECT_EQ(app_lock::note_wrong_attempt().failed, 6u);
  EXPECT_EQ(app_lock::wait_left(), 60);

  ASSERT_TRUE(app_lock::release());
  // The count is read from disk once more, so the release must have cleared it there and not just
  // in memory.
  restart();
  EXPECT_EQ(app_lock::tries().failed, 0u);
  EXPECT_EQ(app_lock::wait_left(), 0);
}

TEST_F(AppLock, AClockSetBackDoesNotStretchTheWait) {
  // The stored end lies 100,000,000 seconds after the test's clock, as if the clock had been set
  // back since. The wait is cut to 900 seconds, the backoff for 12 attempts, so the owner is not
  // shut out for years.
  write_file(dir_.path() / "app-lock-tries.json", R"({"failed":12,"retry_at":1800000000})");
  EXPECT_EQ(app_lock::tries().failed, 12u);
  EXPECT_EQ(app_lock::wait_left(), 900);
}

}  // namespace
