// Where the assistant's read tools get their answers: the node, prices, the ledger, fees, group buys, backups and the chain.
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
