// Fixed texts of the assistant's tasks and the cleaning of their replies.
#pragma once

namespace ai {}  // namespace ai
