// Keeping provider keys out of every text a provider sends back.
#pragma once

namespace ai {}  // namespace ai
