#include "wallet_link/state.h"

namespace wallet_link {

rt::Semaphore GATE(1);

}  // namespace wallet_link
