#include "wallet_link/amounts.h"

namespace wallet_link {}  // namespace wallet_link
