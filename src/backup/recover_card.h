// The printable recovery card and the lost-phone plan.
#pragma once

#include "shell/lib.h"

namespace recover {

void register_card_commands(lib::Table& t);

}  // namespace recover
