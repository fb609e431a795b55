// The snapshot record the small windows, the lock screen and the tray show.
#pragma once

namespace mini_feed {

}  // namespace mini_feed
