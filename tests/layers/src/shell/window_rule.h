/*
 * Holds the constant, 1, that `kClock` is set from.
 */
#pragma once

inline constexpr int kWindowRule = 1;
