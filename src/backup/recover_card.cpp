#include "backup/recover_card.h"

namespace recover {

void register_card_commands(lib::Table&) {}

}  // namespace recover
