// Where the companion window goes: laid out for its bubble, kept on a screen, moved by its page.
#pragma once

#include "common/core.h"

namespace zibo_companion {

}  // namespace zibo_companion
