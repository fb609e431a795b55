#include "desktop/mini_feed.h"

namespace mini_feed {

}  // namespace mini_feed
