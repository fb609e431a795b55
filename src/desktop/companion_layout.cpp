#include "desktop/companion_layout.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace companion_layout {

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

Layout layout(float x, float y, float w, float h, std::uint16_t size, bool open, float ax, float ay,
              float bubble_height) {
  Layout out;
  // The character grows with the screen's height, within bounds, and never
  // outgrows the screen itself.
  float bird = std::clamp(static_cast<float>(size) * 0.18f * h / 160.0f, 96.0f, 240.0f);
  bird = std::min({bird, w, h});
  const float most = std::max(h - bird - 24.0f, 100.0f);
  const float bubble_h = std::clamp(bubble_height, 100.0f, most);
  const float bubble_w = std::clamp(w - 16.0f, 288.0f, 360.0f);
  out.bird = bird;
  out.bubble_width = bubble_w;
  out.bubble_height = bubble_h;
  out.width = open ? bubble_w + 16.0f : bird;
  out.height = open ? bird + bubble_h + 24.0f : bird;

  float top = ay;
  if (open && ay - y >= bubble_h + 24.0f) {
    top = ay - bubble_h - 24.0f;
    out.bird_top = bubble_h + 24.0f;
  } else {
    out.bird_top = 0;
    out.below = open;
  }
  out.x = std::clamp(ax, x, x + std::max(w - out.width, 0.0f));
  out.y = std::clamp(top, y, y + std::max(h - out.height, 0.0f));
  out.bird_left = std::clamp(ax - out.x, 0.0f, std::max(out.width - bird, 0.0f));
  return out;
}

}  // namespace companion_layout
