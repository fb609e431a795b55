// What a backup would restore, item by item, before anything is changed.
#pragma once

#include "shell/lib.h"

namespace recover {

void register_survey_commands(lib::Table& t);

}  // namespace recover
