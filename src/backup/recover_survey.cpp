#include "backup/recover_survey.h"

namespace recover {

void register_survey_commands(lib::Table&) {}

}  // namespace recover
