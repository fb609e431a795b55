#include "backup/recover_survey.h"

#include "shell/lib.h"

namespace recover {

Result<Json> restore_survey(const std::string&, const std::optional<std::string>&) { return fail("not yet"); }

Json survey_opened(const std::string&, const std::filesystem::path&) { return Json::object(); }

void register_survey_commands(lib::Table&) {}

}  // namespace recover
