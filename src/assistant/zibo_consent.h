// The owner's consent to share the shop's data with the assistant's tools, kept in "zibo-consent.json".
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
