// Where the companion window goes: laid out for its bubble, kept on a screen, moved by its page.
#pragma once

#include <vector>

#include "assistant/zibo_resident.h"
#include "common/core.h"

namespace zibo_companion {

// Bubble heights: when the companion is called (and the bubble command's
// default), and for notices and closing.
inline constexpr float kCallHeight = 220;
inline constexpr float kNoticeHeight = 140;

// The text of a move asked of the plain window, which only its frame moves.
inline constexpr const char* kMoveByFrame = "창틀로 지보를 옮겨 주세요.";

// The screens of the window's display in the shell's order; empty when they
// cannot be read.
std::vector<Rect> monitors(App& app, std::string_view label);

// The position nearest to (x, y) at which a window of that size lies within
// one screen: the nearest screen wins, the earlier one on a tie; (0, 0)
// without screens.
Point clamp(Point position, Size size, const std::vector<Rect>& screens);

// Moves the window to the clamped position and answers it.
Result<Point> keep_inside(App& app, std::string_view label, Point wanted);

// Opens or closes the bubble around the character, keeping the character in
// place and the window on its screen; sends "companion-layout" and
// "companion-bubble". On a screen too small for the bubble it opens the main
// window instead and fails.
Result<void> resize(App& app, bool open, float bubble_height);

// The page's move of the window, physical pixels; with save, the settings
// file keeps the position. Answers {"x", "y"} of where the window went.
Result<Json> companion_move(App& app, std::int32_t x, std::int32_t y, bool save);

// Where the window is, its scale, the cursor and the range of positions its
// screen allows.
Result<Json> companion_sample(App& app);

}  // namespace zibo_companion
