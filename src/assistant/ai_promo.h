// Promotion drafts.
#pragma once

namespace ai {}  // namespace ai
