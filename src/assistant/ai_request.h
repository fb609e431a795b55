// One request to one provider.
#pragma once

namespace ai {}  // namespace ai
