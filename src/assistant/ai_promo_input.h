// What a promotion draft is written from.
#pragma once

namespace ai {}  // namespace ai
