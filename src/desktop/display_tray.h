// The tray's display submenu, its three summary rows and the text beside the
// icon, following each wallet snapshot.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/core.h"
#include "desktop/display_mode.h"
#include "shell/app.h"

namespace display_mode {

// The texts made from one snapshot.
struct TrayLines {
  std::string status;
  std::string balance;
  std::string alerts;
  std::optional<std::string> title;  // none: no text beside the icon

  bool operator==(const TrayLines&) const = default;
};

// The confirmed balance cut (not rounded) to at most two decimals, trailing
// zeros dropped; "••••" when it is not a text.
std::string tray_amount(const Json& confirmed);

// The rows and title for a snapshot in the settings' language and tray text.
TrayLines tray_lines(const Json& snapshot, const Settings& s);

// Builds the display submenu into the companion's tray menu (before the icon
// is made) and registers the module's state with the saved settings.
Result<void> attach_tray_menu(std::vector<app::TrayEntry>& menu);

// A click on an item whose id starts with "dm-". On the GTK thread; returns at once.
void on_menu(const std::string& id);

// Sets the mode items' check marks and refreshes the mini window's badge.
void sync_tray(const Settings& s);

// Takes a fresh snapshot, hands it to the standby window and (while locked)
// the main window, and rewrites the tray's rows and text. Nothing before the
// state is registered.
void on_snapshot();

}  // namespace display_mode
