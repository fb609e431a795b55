// The tray's display submenu and its summary rows and title.
#pragma once

namespace display_mode {

}  // namespace display_mode
