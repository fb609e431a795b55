// Recognising and taking out generated pictures.
#pragma once

namespace ai {}  // namespace ai
