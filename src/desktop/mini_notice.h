// Notices from batches of feed events, and the one amount text of the small windows.
#pragma once

namespace mini_feed {

}  // namespace mini_feed
