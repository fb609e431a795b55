// Two providers answering one question in turn.
#pragma once

namespace ai {}  // namespace ai
