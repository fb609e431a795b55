// Which model each provider is asked.
#pragma once

namespace ai {}  // namespace ai
