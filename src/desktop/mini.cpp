#include "desktop/mini.h"

namespace mini {

void register_commands(lib::Table& /*table*/) {}

void setup() {}

}  // namespace mini
