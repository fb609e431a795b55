#include "update/secure_update.h"

namespace secure_update {

Result<void> initialize_policy(const std::string& /*version*/) { return {}; }

void register_commands(lib::Table& /*table*/) {}

}  // namespace secure_update
