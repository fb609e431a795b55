#include "desktop/companion_layout.h"

#include <algorithm>
#include <cmath>

#include "common/json.h"

namespace companion_layout {
namespace {

constexpr double kShareAt160 = 0.18;
constexpr double kBirdMin = 96;
constexpr double kBirdMax = 240;
constexpr double kGap = 24;
constexpr double kBubbleMinHeight = 100;
constexpr double kBubbleMinWidth = 288;
constexpr double kBubbleMaxWidth = 360;
constexpr double kMargin = 16;

// A scale factor of 0 upstream turns lengths into infinities or NaN; the
// comparisons below would then give nonsense or trip std::clamp's checks.
double finite(double v) {
  return std::isfinite(v) ? v : 0.0;
}

// Lower bound first, then upper, as the steps read; lo <= hi is not assumed.
double bound(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}

}  // namespace

Json to_json(const Layout& layout) {
  Json out = Json::object();
  out["x"] = layout.x;
  out["y"] = layout.y;
  out["width"] = layout.width;
  out["height"] = layout.height;
  out["bird"] = layout.bird;
  out["bird_left"] = layout.bird_left;
  out["bird_top"] = layout.bird_top;
  out["bubble_width"] = layout.bubble_width;
  out["bubble_height"] = layout.bubble_height;
  out["below"] = layout.below;
  return out;
}

Layout layout(const Monitor& monitor, std::uint16_t size, bool bubble, double cx_in, double cy_in, double wanted_in) {
  const Monitor m{finite(monitor.x), finite(monitor.y), finite(monitor.width), finite(monitor.height)};
  const double cx = finite(cx_in);
  const double cy = finite(cy_in);
  const double wanted = finite(wanted_in);

  Layout out;
  // The character grows with the monitor's height, within bounds, and never
  // outgrows the monitor itself.
  double bird = bound(static_cast<double>(size) * (kShareAt160 * m.height) / 160.0, kBirdMin, kBirdMax);
  bird = std::min({bird, m.width, m.height});
  const double room = std::max(m.height - bird - kGap, kBubbleMinHeight);
  out.bird = bird;
  out.bubble_width = bound(m.width - kMargin, kBubbleMinWidth, kBubbleMaxWidth);
  out.bubble_height = bound(wanted, kBubbleMinHeight, room);
  out.width = bubble ? out.bubble_width + kMargin : bird;
  out.height = bubble ? bird + out.bubble_height + kGap : bird;

  const double max_x = m.x + std::max(m.width - out.width, 0.0);
  const double max_y = m.y + std::max(m.height - out.height, 0.0);
  // Above when the space over the character holds the bubble and the gap: the
  // window then grows upwards and the character stays where it was.
  const bool above = bubble && out.bubble_height + kGap <= cy - m.y;
  const double top = above ? cy - out.bubble_height - kGap : cy;
  out.below = bubble && !above;
  out.x = bound(cx, m.x, max_x);
  out.y = bound(top, m.y, max_y);
  out.bird_left = bound(cx - out.x, 0.0, std::max(out.width - bird, 0.0));
  out.bird_top = above ? out.bubble_height + kGap : 0.0;
  return out;
}

}  // namespace companion_layout
