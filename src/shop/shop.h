// The shop settings in "shop.json".
#pragma once

#include "common/core.h"

namespace shop {

// The settings object; empty when the file is missing or not a JSON object.
Json shop_load();

}  // namespace shop
