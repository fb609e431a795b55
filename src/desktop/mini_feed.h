// The mini feed's model: wallet rows, the deposit tracker, node health and the event queue.
#pragma once

namespace mini_feed {

}  // namespace mini_feed
