// The owner's own OpenAI-compatible endpoint.
#pragma once

namespace ai {}  // namespace ai
