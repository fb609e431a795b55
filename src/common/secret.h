// Wiping secrets from memory. Pass phrases and recovery words pass through
// buffers that outlive their use (a bridge message, its parsed JSON, a text
// moved from): each is overwritten once read, so a later memory dump or a
// reused allocation cannot show it.
#pragma once

#include <cstddef>
#include <string>

#include "common/core.h"

namespace secret {

// Overwrites bytes with zeros in a way the compiler may not drop.
void wipe(void* data, std::size_t size) noexcept;

// Overwrites a text's whole buffer (also what a short text keeps inside the
// object, and what a moved-from text left behind) and empties it.
void wipe(std::string& text) noexcept;

// Overwrites every text inside the value and empties it; the shape stays
// (the keys are names, not secrets).
void wipe(Json& value) noexcept;

// Wipes a text or a JSON value on every way out of a scope.
template <class T>
struct WipeOnExit {
  T* value;
  ~WipeOnExit() { wipe(*value); }
};
using WipeText = WipeOnExit<std::string>;
using WipeJson = WipeOnExit<Json>;

}  // namespace secret
