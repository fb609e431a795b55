// The companion page's commands and the main window's opening from the other windows.
#pragma once

#include <optional>

#include "assistant/zibo_resident.h"
#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_companion {

// The moods the page shows.
bool mood(std::string_view kind);

// Shows the companion; with call, as called by the owner (bubble open,
// "call" notice, focus, expiry). While the main window is active it hides
// instead (and with call tells the main window to open its chat).
Result<void> show(App& app, bool call);

// Hides the companion, clears the hold and cancels a pending expiry.
Result<void> hide(App& app);

void companion_hold(App& app, bool hold);
Result<void> companion_dismiss(App& app, bool today);
Result<void> companion_click(App& app);
Result<void> companion_signal(App& app, std::string_view kind);
Result<void> companion_bubble(App& app, bool open, std::optional<double> height);
Result<void> companion_save(App& app, const Settings& value);
Json companion_settings(App& app);

// The text companion_settings answers about the global shortcut.
inline constexpr const char* kShortcutNotice =
    "전역 단축키는 공식 플러그인 설치가 필요해요. 지금은 메뉴바·트레이로 불러 주세요.";

// Registers this module's commands (the companion_* commands and
// mini_open_main). They act on APP; before setup stored it they fail.
void register_commands(lib::Table& table);

}  // namespace zibo_companion
