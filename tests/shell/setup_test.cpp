// The start-up steps: their order, the one failure that ends start-up, the
// choice between the phone server and the restore clean-up, and the steps
// that wait until the first screen is drawn.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/lib.h"

namespace {

// Stands in for the real start-up work: each recorded step appends its name to done, and the two
// answers can be set to fail before setup runs. The steps hold a pointer to this object, so it
// must stay in place until the last of them has run, later included.
struct Recorder {
  std::vector<std::string> done;
  Result<void> harden_answer;
  Result<void> companion_answer;
  bool phone = false;
  std::function<void()> later;  // what waits for the first screen

  lib::SetupSteps steps() {
    lib::SetupSteps s;
    // The inner function keeps the bare pointer, which is fine for the string literals passed
    // below but not for a temporary string's text.
    auto note = [this](const char* what) { return [this, what] { done.emplace_back(what); }; };
    s.import_cancel = note("import_cancel");
    // Recorded before answering, so a step that fails still shows in done.
    s.harden = [this] {
      done.emplace_back("harden");
      return harden_answer;
    };
    s.update_floor = note("update_floor");
    s.migrate_keys = note("migrate_keys");
    s.history_tidy = note("history_tidy");
    s.keep_awake = note("keep_awake");
    s.companion = [this] {
      done.emplace_back("companion");
      return companion_answer;
    };
    s.mini = note("mini");
    s.app_lock = note("app_lock");
    s.sweep_key_sheet = note("sweep_key_sheet");
    s.display_mode = note("display_mode");
    s.fit_main = note("fit_main");
    s.start_phone_server = note("phone_server");
    s.restore_cleanup = note("restore_cleanup");
    // Asking this leaves no entry in done; only the branch it selects does.
    s.phone_server_wanted = [this] { return phone; };
    s.start_boot = note("boot");
    // Keeps the function without running it, so a test decides when the first screen counts as
    // drawn.
    s.after_first_screen = [this](std::function<void()> fn) {
      done.emplace_back("after_first_screen");
      later = std::move(fn);
    };
    return s;
  }
};

TEST(Setup, runs_the_steps_in_order_and_tidies_restores_without_the_phone_server) {
  Recorder r;
  ASSERT_TRUE(lib::setup(r.steps()));
  ASSERT_TRUE(r.later);
  r.later();
  // history_tidy is filled in before keep_awake in steps(), yet runs only once the first screen is
  // up: the order belongs to setup, not to the struct.
  EXPECT_EQ(r.done, (std::vector<std::string>{"import_cancel", "harden", "update_floor", "migrate_keys", "keep_awake",
                                              "companion", "mini", "app_lock", "sweep_key_sheet", "display_mode",
                                              "fit_main", "after_first_screen", "history_tidy", "restore_cleanup",
                                              "boot"}));
}

TEST(Setup, starts_the_phone_server_instead_when_the_mode_serves_phones) {
  Recorder r;
  r.phone = true;
  ASSERT_TRUE(lib::setup(r.steps()));
  ASSERT_TRUE(r.later);
  r.later();
  // Entries 0 to 11 end with after_first_screen and history_tidy is 12, so 13 is the place
  // restore_cleanup has in the other mode.
  EXPECT_EQ(r.done[13], "phone_server");
  EXPECT_EQ(std::count(r.done.begin(), r.done.end(), "restore_cleanup"), 0);
}

TEST(Setup, a_companion_failure_ends_start_up_before_the_phone_server_and_the_boot) {
  Recorder r;
  r.phone = true;
  r.companion_answer = fail("트레이를 만들지 못했습니다");
  auto answer = lib::setup(r.steps());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "트레이를 만들지 못했습니다");
  EXPECT_EQ(r.done, (std::vector<std::string>{"import_cancel", "harden", "update_floor", "migrate_keys", "keep_awake",
                                              "companion"}));
  // Nothing was queued for the first screen either, so the phone server and the boot cannot start
  // afterwards.
  EXPECT_FALSE(r.later);
}

TEST(Setup, a_refused_app_folder_ends_start_up_before_every_later_step) {
  Recorder r;
  r.phone = true;
  r.harden_answer = fail("자료 폴더의 주인이 지금 사용자가 아닙니다");
  auto answer = lib::setup(r.steps());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "자료 폴더의 주인이 지금 사용자가 아닙니다");
  EXPECT_EQ(r.done, (std::vector<std::string>{"import_cancel", "harden"}));
}

}  // namespace
