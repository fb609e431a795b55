// AI keys kept in a file encrypted for this computer, with the owner's consent.
#pragma once

namespace ai {}  // namespace ai
