// This computer's backup key, its paper text and pass-phrase envelope, and the
// locked-file format built on it.
#pragma once

namespace lockbox {}  // namespace lockbox
