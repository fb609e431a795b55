#include "desktop/mini_notice.h"

namespace mini_feed {
}  // namespace mini_feed
