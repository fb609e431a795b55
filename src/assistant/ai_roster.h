// Cleaning a roster read from a photo.
#pragma once

namespace ai {}  // namespace ai
