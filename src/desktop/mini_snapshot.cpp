#include "desktop/mini_snapshot.h"

namespace mini_feed {
}  // namespace mini_feed
