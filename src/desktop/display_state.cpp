/*
 * Builds the one State on the first call to state().
 */
#include "desktop/display_state.h"

namespace display_mode {

State& state() {
  static State s;
  return s;
}

}  // namespace display_mode
