#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app_lock.h"
#include "shell/lib.h"

namespace {

struct GateCase {
  const char* window;
  const char* command;
  bool locked;
  std::optional<std::string_view> refusal;
};

constexpr auto kNone = std::nullopt;
// The sentences as the owner reads them.
constexpr std::string_view kCompanion = "지보 작은 창에서는 이 작업을 할 수 없어요.";
constexpr std::string_view kMini = "미니 창에서는 이 작업을 할 수 없어요. 큰 화면을 열어 주세요.";
constexpr std::string_view kStandby = "대기화면에서는 이 작업을 할 수 없어요.";
constexpr std::string_view kLocked = "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.";

class GateRules : public ::testing::TestWithParam<GateCase> {
 protected:
  void TearDown() override { app_lock::set_locked(false); }
};

TEST_P(GateRules, refuses_with_the_first_rule_that_applies) {
  const auto& c = GetParam();
  app_lock::set_locked(c.locked);
  EXPECT_EQ(lib::gate_refusal(c.window, c.command), c.refusal) << c.window << " " << c.command;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, GateRules,
    ::testing::Values(
        // Main window, unlocked: everything passes, unknown names too.
        GateCase{"main", "send_rvn", false, kNone}, GateCase{"main", "no_such_command", false, kNone},
        // Mini window: its own five only, even where the lock would allow more.
        GateCase{"mini", "mini_state", false, kNone}, GateCase{"mini", "wallet_balance", false, kMini},
        GateCase{"mini", "Mini_state", false, kMini},
        // Standby screen: standby_state and standby_exit, not standby_open.
        GateCase{"standby", "standby_state", false, kNone}, GateCase{"standby", "standby_exit", false, kNone},
        GateCase{"standby", "standby_open", false, kStandby},
        GateCase{"standby", "mini_state", false, kStandby},
        // Companion: its list first, then the lock.
        GateCase{"zibo-companion", "companion_save", false, kNone},
        GateCase{"zibo-companion", "companion_save", true, kLocked},
        GateCase{"zibo-companion", "node_status", false, kCompanion},
        GateCase{"zibo-companion", "node_status", true, kCompanion},
        // Locked, main window: the allow-list only; unknown names get the lock sentence.
        GateCase{"main", "app_unlock", true, kNone}, GateCase{"main", "node_status", true, kNone},
        GateCase{"main", "today_ymd", true, kNone}, GateCase{"main", "auto_disable", true, kNone},
        GateCase{"main", "send_rvn", true, kLocked}, GateCase{"main", "no_such_command", true, kLocked},
        GateCase{"main", "node_statu", true, kLocked},
        // Labels compare exactly: near-misses are ordinary windows.
        GateCase{"Mini", "wallet_balance", false, kNone}, GateCase{"mini ", "wallet_balance", false, kNone},
        GateCase{"standby", "standby_open", true, kStandby},
        // The shell's services pass the same gate; moving the calling window
        // by its drag region stays with every window, locked or not.
        GateCase{"main", "shell:save_dialog", false, kNone}, GateCase{"main", "shell:save_dialog", true, kLocked},
        GateCase{"mini", "shell:save_dialog", false, kMini},
        GateCase{"standby", "shell:save_dialog", false, kStandby},
        GateCase{"zibo-companion", "shell:save_dialog", false, kCompanion},
        GateCase{"mini", "shell:start_dragging", false, kNone}, GateCase{"mini", "shell:start_dragging", true, kNone},
        GateCase{"zibo-companion", "shell:start_dragging", false, kNone},
        GateCase{"main", "shell:start_dragging", true, kNone}));

TEST(Gate, lock_allow_list_holds_its_84_names_and_the_window_lists_it_must) {
  const auto list = app_lock::allow_list();
  ASSERT_EQ(list.size(), 84u);
  EXPECT_EQ(list.front(), "app_lock_state");
  EXPECT_EQ(list.back(), "auto_disable");
  auto has = [&](std::string_view n) { return std::find(list.begin(), list.end(), n) != list.end(); };
  for (auto n : {"mini_set", "mini_show", "mini_seen", "mini_state", "mini_open_main", "standby_exit",
                 "standby_state"})
    EXPECT_TRUE(has(n)) << n;
  for (auto n : {"companion_save", "voice_consent", "voice_set_consent", "voice_transcribe",
                 "voice_open_microphone_settings"})
    EXPECT_FALSE(has(n)) << n;
}

TEST(Gate, a_refused_call_is_answered_with_the_sentence_and_runs_nothing) {
  // mode_set with malformed arguments from the mini window: the refusal, not an argument error.
  std::optional<lib::Answer> got;
  lib::Call call{"mini", "mode_set", Json::array({1, 2}), lib::Responder([&](lib::Answer a) { got = a; })};
  EXPECT_TRUE(lib::handle(std::move(call)));
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), kMini);
}

}  // namespace
