// The AI provider keys in the keyring, one item per provider and generation.
#pragma once

namespace ai {}  // namespace ai
