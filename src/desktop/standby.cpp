#include "desktop/standby.h"

namespace display_mode {

rt::Task<Result<void>> standby_open() { co_return Result<void>{}; }
rt::Task<Result<void>> checked_standby_open() { co_return Result<void>{}; }
Result<void> open_standby() { return {}; }
Result<void> exit_standby() { return {}; }
Json standby_state() { return Json::object(); }
void register_standby_commands(lib::Table&) {}

}  // namespace display_mode
