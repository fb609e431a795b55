/*
 * Takes its value from `kWindowRule`, so changing that constant changes `kClock` too.
 */
#pragma once

#include "shell/window_rule.h"

inline constexpr int kClock = kWindowRule;
