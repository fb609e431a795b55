#include "assistant/zibo_tray.h"

#include <cmath>

namespace zibo_companion {
namespace {

// Korean, English, Japanese, Chinese.
constexpr std::array<std::array<std::string_view, 4>, 6> kCopy = {{
    {"지보 부르기 / 숨기기", "Call / hide Zibo", "ジボを呼ぶ / 隠す", "呼叫 / 隐藏吉波"},
    {"큰 화면 열기", "Open main window", "メイン画面を開く", "打开主窗口"},
    {"시작 인사", "Startup greeting", "起動時のあいさつ", "启动问候"},
    {"로그인 때 자동 실행", "Start at login", "ログイン時に起動", "登录时启动"},
    {"종료 (손님 주문도 멈춥니다)", "Quit (also stops orders)", "終了（注文受付も停止）", "退出（也停止接单）"},
    {"세이블윅 · 지보", "Sablewick · Zibo", "Sablewick · ジボ", "Sablewick · 吉波"},
}};

std::size_t column(std::string_view locale) {
  if (locale == "ko") return 0;
  if (locale == "ja") return 2;
  if (locale == "zh") return 3;
  return 1;
}

// The character's outline as the panels draw it: a round body with a head
// tuft and one eye left clear, in one dark colour whose coverage is its alpha
// (a template picture: the desktop tints it).
template <int Side>
std::array<std::uint8_t, Side * Side * 4> glyph() {
  std::array<std::uint8_t, Side * Side * 4> out{};
  const double unit = Side / 44.0;
  for (int y = 0; y < Side; ++y) {
    for (int x = 0; x < Side; ++x) {
      // Four samples a pixel, for soft edges.
      int covered = 0;
      for (int s = 0; s < 4; ++s) {
        const double px = (x + 0.25 + 0.5 * (s % 2)) / unit;
        const double py = (y + 0.25 + 0.5 * (s / 2)) / unit;
        const double bx = (px - 22) / 15.0;
        const double by = (py - 25) / 16.0;
        const bool body = bx * bx + by * by <= 1.0;
        const double tx = (px - 22) / 4.0;
        const double ty = (py - 8) / 5.0;
        const bool tuft = tx * tx + ty * ty <= 1.0;
        const double ex = px - 27;
        const double ey = py - 21;
        const bool eye = ex * ex + ey * ey <= 6.25;
        if ((body || tuft) && !eye) ++covered;
      }
      const std::size_t at = (static_cast<std::size_t>(y) * Side + static_cast<std::size_t>(x)) * 4;
      out[at + 0] = 34;
      out[at + 1] = 30;
      out[at + 2] = 28;
      out[at + 3] = static_cast<std::uint8_t>(covered * 255 / 4);
    }
  }
  return out;
}

}  // namespace

std::string_view tray_copy(std::string_view locale, std::size_t index) {
  return kCopy[index < kCopy.size() ? index : kCopy.size() - 1][column(locale)];
}

const std::array<std::uint8_t, kTraySide * kTraySide * 4>& tray_image() {
  static const auto image = glyph<kTraySide>();
  return image;
}

const std::array<std::uint8_t, kBadgeSide * kBadgeSide * 4>& badge_image() {
  static const auto image = [] {
    auto out = glyph<kBadgeSide>();
    for (int y = 0; y <= 11; ++y) {
      for (int x = 20; x <= 31; ++x) {
        if ((x - 26) * (x - 26) + (y - 6) * (y - 6) >= 31) continue;
        const std::size_t at = (static_cast<std::size_t>(y) * kBadgeSide + static_cast<std::size_t>(x)) * 4;
        out[at + 0] = 237;
        out[at + 1] = 99;
        out[at + 2] = 69;
        out[at + 3] = 255;
      }
    }
    return out;
  }();
  return image;
}

}  // namespace zibo_companion

namespace zibo_companion {

bool build_tray(std::string_view, bool) { return false; }
void on_tray_item(const std::string&) {}
void relabel_tray(std::string_view) {}
void check_greeting(bool) {}

}  // namespace zibo_companion
