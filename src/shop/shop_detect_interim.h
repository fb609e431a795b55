// The shop's chain asset as the wallet holds it. Kept here only until the chain
// look-ups of the shop have their own module, which takes these two over.
#pragma once

#include <string>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace shop {

// The shop asset names in "listmyassets" answers: keys of ownership tokens ("!"
// at the end) whose name, trimmed, begins "SW.S." or "SHOP.", is longer than 5
// bytes and holds none of "!#$/~". Answers that are not objects are skipped.
// Each name once (untrimmed, without the "!"), sorted by bytes.
std::vector<std::string> owned_shops(const std::vector<Json>& listings);

// Asks the node for the wallet's ownership tokens under "SW.S.*" and then "SHOP*".
// {"asset": name} when exactly one shop asset is held, otherwise
// {"asset": null, "candidates": [names]}. Fails with the gateway's sentence only
// when the "SHOP*" listing fails; a failed "SW.S.*" listing is passed over.
rt::Task<Result<Json>> shop_detect_asset();

}  // namespace shop
