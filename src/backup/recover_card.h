// The printable recovery card (which computer this is, which shop it serves,
// where its backups are, what to do when it dies) and the lost-phone plan.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"

namespace recover {

// {"node", "shop_name", "backup_folder", "steps", "warnings"}. Never fails.
Json recovery_card();

// The card as one A4 HTML sheet, escaped for markup, dated `now_ymd` (as given).
std::string recovery_card_html(const Json& card, std::string_view now_ymd);

// Where the sheet goes: the home folder's "Desktop" when it is a folder, else
// the app folder (not created).
std::filesystem::path recovery_card_folder();

// Hands a file to the desktop's opener (SABLEWICK_FILE_OPENER, default
// /usr/bin/xdg-open) and waits for it; "브라우저를 열지 못했습니다: " and why.
Result<void> open_with_desktop(const std::filesystem::path& file);

// Writes "복구카드.html" and hands it to the desktop's opener
// (SABLEWICK_FILE_OPENER, default /usr/bin/xdg-open): {"path", "say"}.
Result<Json> recovery_card_print(std::string_view now_ymd);

// {"calm", "risk", "steps", "not_needed"}. Never fails.
Json phone_lost_plan();

// recovery_card, recovery_card_print, phone_lost_plan.
void register_card_commands(lib::Table& t);

}  // namespace recover
