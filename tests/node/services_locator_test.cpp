// The program locator: the fixed install places, the system's `which`, and the
// copy shipped beside the executable that is run from the app folder's "run"
// folder. Every search runs `which`, hence Integration.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_stamp.h"
#include "node/services.h"
#include "services_testing.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using services_testing::write_program;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class ServicesLocatorIntegration : public ::testing::Test {
 protected:
  // A name no machine has installed, fresh for each search kept apart.
  static std::string fresh_name() {
    static std::atomic<int> n{0};
    return "sw-locator-probe-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
  }
  std::optional<std::string> which(const std::string& name) { return services::which_from(name, exe_); }
  std::string run_copy(const std::string& name) const { return (app_ / "run" / name).string(); }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path home_ = tmp_ / "home";
  fs::path exe_ = tmp_ / "bundle" / "MacOS";  // D: the running executable's folder
  std::string name_ = fresh_name();
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard home_env_{"HOME", home_.string()};
  EnvGuard path_env_{"PATH", "/usr/bin:/bin"};
};

TEST_F(ServicesLocatorIntegration, an_installed_program_wins_over_the_shipped_one_and_is_not_copied) {
  write_program(home_ / ".local/bin" / name_, "installed");
  write_program(exe_ / "vendor" / name_, "shipped");
  EXPECT_EQ(which(name_), (home_ / ".local/bin" / name_).string());
  EXPECT_FALSE(fs::exists(app_ / "run"));
}

TEST_F(ServicesLocatorIntegration, the_which_answer_is_taken_trimmed_and_trusted_when_it_succeeds) {
  const fs::path fake_bin = tmp_ / "fake-bin";
  write_program(exe_ / "vendor" / name_, "shipped");
  const struct {
    const char* script;
    std::optional<std::string> answer;  // nothing: the search went on to the shipped copy
  } cases[] = {
      // A path that does not exist, with an invalid byte and blanks around it.
      {"#!/bin/sh\nprintf '  /nowhere/\\377%s \\n' \"$1\"\n", "/nowhere/\xEF\xBF\xBD" + name_},
      {"#!/bin/sh\necho /nowhere/$1\nexit 1\n", std::nullopt},
      {"#!/bin/sh\necho '   '\n", std::nullopt},
  };
  EnvGuard only_fake("PATH", fake_bin.string());
  for (const auto& c : cases) {
    write_program(fake_bin / "which", c.script);
    EXPECT_EQ(which(name_), c.answer.value_or(run_copy(name_))) << c.script;
  }
}

TEST_F(ServicesLocatorIntegration, a_which_that_cannot_be_started_moves_on) {
  EnvGuard nothing("PATH", (tmp_ / "empty").string());
  write_program(exe_ / "vendor" / name_, "shipped");
  EXPECT_EQ(which(name_), run_copy(name_));
}

TEST_F(ServicesLocatorIntegration, each_shipped_place_in_its_order_is_copied_into_the_run_folder_as_0755) {
  const fs::path places[] = {exe_ / "vendor",       exe_,
                             exe_ / "bin",          exe_ / "../Resources/vendor",
                             exe_ / "../Resources", exe_ / "../Resources/bin",
                             exe_ / "../lib"};
  fs::create_directories(exe_);
  // Filled from the last place to the first: each search must take the
  // earliest place that has the program.
  for (int i = 6; i >= 0; --i) {
    const std::string content = "build " + std::to_string(i) + std::string(static_cast<std::size_t>(i), '.');
    write_file(places[i] / name_, content);
    fs::permissions(places[i] / name_, fs::perms(0644));
    ASSERT_EQ(which(name_), run_copy(name_)) << i;
    EXPECT_EQ(read_file(run_copy(name_)), content) << i;
    EXPECT_EQ(mode_of(run_copy(name_)), 0755u) << i;
  }
  // No stray temporary copies.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_ / "run"))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ServicesLocatorIntegration, a_copy_with_the_same_content_stays_and_any_other_is_replaced) {
  write_program(exe_ / "vendor" / name_, "shipped-v1");
  const struct {
    const char* what;
    const char* before;
  } cases[] = {
      {"shorter", "localcopy"},
      // An update of the same size (a rebuilt program often keeps its size).
      {"same size, other content", "local-edit"},
  };
  for (const auto& c : cases) {
    write_file(app_ / "run" / name_, c.before);
    fs::permissions(app_ / "run" / name_, fs::perms(0644));
    ASSERT_EQ(which(name_), run_copy(name_)) << c.what;
    EXPECT_EQ(read_file(run_copy(name_)), "shipped-v1") << c.what;
    EXPECT_EQ(mode_of(run_copy(name_)), 0755u) << c.what;
  }

  // The same program is not copied again: a node running from it keeps its file.
  struct stat before {};
  ASSERT_EQ(::stat(run_copy(name_).c_str(), &before), 0);
  ASSERT_EQ(which(name_), run_copy(name_));
  struct stat after {};
  ASSERT_EQ(::stat(run_copy(name_).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(ServicesLocatorIntegration, a_copy_found_the_same_long_after_its_last_change_is_still_replaced_once_changed) {
  // Every file counts as settled: a lookup may go by the files' stamps alone.
  file_stamp::use_clock([] {
    const auto now = std::chrono::system_clock::now() + std::chrono::hours(1);
    return std::int64_t{std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()};
  });
  struct Restore {
    ~Restore() { file_stamp::use_clock(nullptr); }
  } restore;
  const fs::path shipped = exe_ / "vendor" / name_;
  write_program(shipped, "shipped-v1");
  ASSERT_EQ(which(name_), run_copy(name_));
  ASSERT_EQ(which(name_), run_copy(name_));
  const struct {
    const char* what;
    std::function<void()> change;
    const char* want;
  } cases[] = {
      // Edited in place to the same size, its modification time put back,
      // once the file system's clock has moved past the copy's last change.
      {"copy edited in place",
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(run_copy(name_).c_str(), &st), 0);
         for (;;) {
           timespec now {};
           ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
           if (now.tv_sec > st.st_ctim.tv_sec ||
               (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
             break;
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
         write_file(run_copy(name_), "local-edit");
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, run_copy(name_).c_str(), times, 0), 0);
       },
       "shipped-v1"},
      // A rebuilt program of the same size put in place.
      {"shipped program replaced", [&] { write_program(shipped, "shipped-v2"); }, "shipped-v2"},
  };
  for (const auto& c : cases) {
    c.change();
    ASSERT_EQ(which(name_), run_copy(name_)) << c.what;
    EXPECT_EQ(read_file(run_copy(name_)), c.want) << c.what;
    ASSERT_EQ(which(name_), run_copy(name_)) << c.what;
    EXPECT_EQ(read_file(run_copy(name_)), c.want) << c.what;
  }
}

TEST_F(ServicesLocatorIntegration, the_run_folder_and_a_missing_app_folder_are_made_private) {
  write_program(exe_ / "vendor" / name_, "shipped");
  ASSERT_EQ(which(name_), run_copy(name_));
  EXPECT_EQ(mode_of(app_), 0700u);
  EXPECT_EQ(mode_of(app_ / "run"), 0700u);
}

TEST_F(ServicesLocatorIntegration, the_shipped_path_is_answered_when_no_run_folder_can_be_made) {
  write_file(tmp_ / "a-file", "");
  EnvGuard app_is_a_file("ZULTO_VEZAV_HOME", (tmp_ / "a-file").string());
  write_program(exe_ / "vendor" / name_, "shipped");
  EXPECT_EQ(which(name_), (exe_ / "vendor" / name_).string());
}

TEST_F(ServicesLocatorIntegration, nothing_is_found_without_an_executable_folder) {
  write_program(exe_ / "vendor" / name_, "shipped");
  EXPECT_EQ(services::which_from(name_, std::nullopt), std::nullopt);
}

TEST_F(ServicesLocatorIntegration, looked_at_keeps_the_six_fixed_places_of_the_last_miss) {
  const std::string found_always = fresh_name();
  write_program(home_ / ".local/bin" / found_always, "installed");
  ASSERT_TRUE(which(found_always));
  EXPECT_TRUE(services::looked_at(found_always).empty());
  EXPECT_TRUE(services::looked_at(fresh_name()).empty());  // never searched

  EXPECT_EQ(which(name_), std::nullopt);
  const std::vector<std::string> six = {
      "/opt/homebrew/bin/" + name_,
      "/usr/local/bin/" + name_,
      (home_ / "RavencoinBuilds-4.8.0/macos-arm64" / name_).string(),
      "/Applications/Dirad-Qt.app/Contents/MacOS/" + name_,
      (home_ / "Applications/Dirad-Qt.app/Contents/MacOS" / name_).string(),
      (home_ / ".local/bin" / name_).string(),
  };
  EXPECT_EQ(services::looked_at(name_), six);

  // Found later: the earlier list stays.
  write_program(home_ / ".local/bin" / name_, "installed");
  ASSERT_TRUE(which(name_));
  EXPECT_EQ(services::looked_at(name_), six);

  // Missed again with another home: replaced.
  fs::remove(home_ / ".local/bin" / name_);
  EnvGuard other_home("HOME", (tmp_ / "other").string());
  EXPECT_EQ(which(name_), std::nullopt);
  EXPECT_EQ(services::looked_at(name_).back(), (tmp_ / "other" / ".local/bin" / name_).string());
}

TEST_F(ServicesLocatorIntegration, a_name_that_is_no_plain_file_name_finds_nothing) {
  write_program(exe_ / "vendor" / "x", "shipped");
  write_program(tmp_ / "x", "outside");
  const std::vector<std::string> names = {"", ".", "..", "../x", "vendor/x", "-a", std::string("x\0y", 3)};
  for (const auto& name : names) {
    EXPECT_EQ(which(name), std::nullopt) << name;
    EXPECT_TRUE(services::looked_at(name).empty()) << name;
  }
}

}  // namespace
