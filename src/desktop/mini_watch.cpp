#include "desktop/mini_watch.h"

namespace mini_watch {
}  // namespace mini_watch
