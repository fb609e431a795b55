#include "desktop/display_tray.h"

namespace display_mode {

std::string tray_amount(const Json&) { return "••••"; }
TrayLines tray_lines(const Json&, const Settings&) { return {}; }
Result<void> attach_tray_menu(std::vector<app::TrayEntry>&) { return {}; }
void on_menu(const std::string&) {}
void sync_tray(const Settings&) {}
void on_snapshot() {}

}  // namespace display_mode
