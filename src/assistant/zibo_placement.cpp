/*
 * Places the companion window in physical pixels and lays out its bubble in logical ones. For a
 * wanted position, candidate() finds the closest allowed corner on one screen and nearest()
 * compares those across screens; clamp() and keep_inside() build on that pair, and
 * companion_sample() reports the range it implies. resize() instead divides by the window's scale,
 * lets companion_layout compute the frame, and then records it in the Resident. That stored layout
 * feeds the next resize(), so it has to match what was last applied to the window.
 */
#include "assistant/zibo_placement.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "common/json.h"

namespace zibo_companion {
namespace {

constexpr std::int64_t kMaxI32 = std::numeric_limits<std::int32_t>::max();

// The highest allowed left (or top) edge on a screen: its start plus the room
// the window leaves, never past the largest position.
std::int32_t last_edge(std::int32_t start, std::int32_t screen, std::int32_t window) {
  // A window larger than the screen leaves room 0, so its one allowed edge is the screen's start.
  // With start 1920, screen 1080 and window 300, room is 780 and the last edge 2700.
  const std::int64_t room = std::max<std::int64_t>(static_cast<std::int64_t>(screen) - window, 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(start + room, kMaxI32));
}

// std::clamp needs its low bound not above its high one, which the inner min guarantees. On a
// 1920x1080 screen at (0, 0), a 300x200 window wanted at (2500, -40) lands at (1620, 0).
Point candidate(Point position, Size size, const Rect& screen) {
  const auto right = last_edge(screen.x, screen.width, size.width);
  const auto bottom = last_edge(screen.y, screen.height, size.height);
  return Point{std::clamp(position.x, std::min(screen.x, right), right),
               std::clamp(position.y, std::min(screen.y, bottom), bottom)};
}

// Squares of 33-bit differences and their sum need more than 64 bits.
__extension__ typedef unsigned __int128 Wide;

// The square is enough for comparing, so no root is taken and no rounding can upset a tie.
Wide distance(Point a, Point b) {
  const std::int64_t dx = static_cast<std::int64_t>(a.x) - b.x;
  const std::int64_t dy = static_cast<std::int64_t>(a.y) - b.y;
  const auto ux = static_cast<Wide>(dx < 0 ? -dx : dx);
  const auto uy = static_cast<Wide>(dy < 0 ? -dy : dy);
  return ux * ux + uy * uy;
}

// The screen the window is nearest to, the earliest on ties.
std::optional<std::size_t> nearest(Point position, Size size, const std::vector<Rect>& screens) {
  std::optional<std::size_t> best;
  Wide best_distance = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto d = distance(position, candidate(position, size, screens[i]));
    // The first screen is taken whatever its distance, since nothing could be below the initial 0.
    // A window already inside a screen has distance 0 there.
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// A scale the window reports, or 1 when it cannot be read or makes no sense.
double scale_of(App& app) {
  const auto scale = app.scale_factor(kCompanionWindow);
  // resize() divides by this value, so zero, negative, infinite and NaN scales must not get
  // through.
  if (!scale || !std::isfinite(*scale) || *scale <= 0) return 1.0;
  return *scale;
}

}  // namespace

// A failed read becomes an empty list, which clamp() turns into (0, 0) rather than an error.
std::vector<Rect> monitors(App& app, std::string_view label) {
  auto screens = app.monitors(label);
  if (!screens) return {};
  return std::move(*screens);
}

Point clamp(Point position, Size size, const std::vector<Rect>& screens) {
  const auto best = nearest(position, size, screens);
  if (!best) return Point{0, 0};
  return candidate(position, size, screens[*best]);
}

// The answer is the position requested from the window after clamping; it is not read back.
Result<Point> keep_inside(App& app, std::string_view label, Point wanted) {
  const auto size = app.outer_size(label);
  if (!size) return fail(kApplyFailure);
  const auto position = clamp(wanted, *size, monitors(app, label));
  if (!app.move_to(label, position)) return fail(kApplyFailure);
  return position;
}

// Everything is read before anything is changed, so a failed read leaves both the window and the
// record as they were.
Result<void> resize(App& app, bool open, float bubble_height) {
  if (!app.has_window(kCompanionWindow)) return fail(kApplyFailure);
  const Settings now = settings(app);
  const double scale = scale_of(app);
  const auto screen = app.current_monitor(kCompanionWindow);
  if (!screen) return fail(kApplyFailure);
  const auto outer = app.outer_position(kCompanionWindow);
  if (!outer) return fail(kApplyFailure);
  Resident& resident = app.resident();
  const auto stored = resident.layout_copy();

  const double logical_w = screen->width / scale;
  const double logical_h = screen->height / scale;
  // Checked for opening only, so closing works on a screen of any size. A 1280x720 screen at scale
  // 2 is 640x360 logical, and its height of 360 refuses the bubble.
  if (open && (logical_w < 304 || logical_h < 400)) {
    // No room for the bubble on this screen: the owner reads the notice in
    // the main window instead.
    if (auto opened = app.open_main(); !opened) return fail(std::move(opened.error()));
    return fail(kApplyFailure);
  }

  const auto sx = static_cast<float>(screen->x / scale);
  const auto sy = static_cast<float>(screen->y / scale);
  // The window's corner plus the character's offset in the old layout gives where the character
  // stands now. An outer x of 1000 at scale 2 with bird_left 80 gives 580. This must use the
  // layout from before it is replaced below.
  const auto ax = static_cast<float>(outer->x / scale) + stored.bird_left;
  const auto ay = static_cast<float>(outer->y / scale) + stored.bird_top;
  const auto next = companion_layout::layout(sx, sy, static_cast<float>(logical_w), static_cast<float>(logical_h),
                                             now.size, open, ax, ay, bubble_height);

  if (!app.set_logical_size(kCompanionWindow, next.width, next.height)) return fail(kApplyFailure);
  if (!app.set_logical_position(kCompanionWindow, next.x, next.y)) return fail(kApplyFailure);
  {
    // Recorded once both window requests have succeeded, as the next call measures the character
    // from it.
    std::lock_guard guard(resident.layout_lock);
    resident.layout = next;
  }
  {
    std::lock_guard guard(resident.bubble_lock);
    resident.bubble = open;
  }
  // Sent after the record is updated, so a handler that looks at the Resident finds the new layout
  // and bubble state.
  if (!app.emit("", "companion-layout", companion_layout::to_json(next))) return fail(kApplyFailure);
  if (!app.emit("", "companion-bubble", Json(open))) return fail(kApplyFailure);
  return {};
}

Result<Json> companion_move(App& app, std::int32_t x, std::int32_t y, bool save) {
  if (!app.has_window(kCompanionWindow)) return fail(kApplyFailure);
  Resident& resident = app.resident();
  if (resident.settings_copy().simple_window) return fail(kMoveByFrame);
  const auto moved = keep_inside(app, kCompanionWindow, Point{x, y});
  if (!moved) return fail(std::move(moved.error()));
  if (save) {
    // Moves without save skip this check, as they leave the settings alone.
    assert(app.on_main_thread() && "the companion's settings are written on the main thread");
    // The position stays in memory even when the file cannot take it; the
    // next write of the settings carries it.
    std::lock_guard guard(resident.settings_lock);
    resident.settings.x = moved->x;
    resident.settings.y = moved->y;
    // The lock is still held here, so no other change made under it can come between the
    // assignment and the write.
    if (!persist(resident.settings)) return fail(kApplyFailure);
  }
  Json out = Json::object();
  out["x"] = moved->x;
  out["y"] = moved->y;
  return out;
}

// Position and size are required; an unknown cursor or an empty screen list becomes null in the
// answer instead of failing it.
Result<Json> companion_sample(App& app) {
  if (!app.has_window(kCompanionWindow)) return fail(kApplyFailure);
  const auto position = app.outer_position(kCompanionWindow);
  const auto size = app.outer_size(kCompanionWindow);
  if (!position || !size) return fail(kApplyFailure);
  const auto cursor = app.cursor_position();
  const auto screens = monitors(app, kCompanionWindow);
  // Chosen from where the window is now. A move towards another screen is clamped to that one and
  // may end outside these bounds.
  const auto best = nearest(*position, *size, screens);
  const double scale = scale_of(app);

  Json out = Json::object();
  out["x"] = position->x;
  out["y"] = position->y;
  out["scale"] = scale;
  if (cursor) {
    Json at = Json::object();
    at["x"] = cursor->x;
    at["y"] = cursor->y;
    out["cursor"] = std::move(at);
  } else {
    out["cursor"] = nullptr;
  }
  if (best) {
    const Rect& screen = screens[*best];
    Json bounds = Json::object();
    bounds["left"] = screen.x;
    bounds["top"] = screen.y;
    // Limits for the window's top-left corner, not the screen's own edges: 1920 wide at 0 with a
    // 300 wide window gives 1620.
    bounds["right"] = last_edge(screen.x, screen.width, size->width);
    bounds["bottom"] = last_edge(screen.y, screen.height, size->height);
    out["bounds"] = std::move(bounds);
  } else {
    out["bounds"] = nullptr;
  }
  return out;
}

}  // namespace zibo_companion
