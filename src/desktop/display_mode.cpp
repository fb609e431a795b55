#include "desktop/display_mode.h"

namespace display_mode {

bool starts_without_main() { return false; }
void setup() {}
void on_main_event(const app::WindowEvent&) {}
void register_commands(lib::Table&) {}

}  // namespace display_mode
