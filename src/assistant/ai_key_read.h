// Reading a provider's key wherever it is kept.
#pragma once

namespace ai {}  // namespace ai
