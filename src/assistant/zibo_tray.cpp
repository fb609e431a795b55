#include "assistant/zibo_tray.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "assistant/companion_window.h"
#include "assistant/zibo_companion_commands.h"
#include "assistant/zibo_resident.h"
#include "desktop/display_tray.h"
#include "desktop/mini.h"
#include "host/autostart.h"
#include "shell/app.h"

namespace zibo_companion {
namespace {

// Korean, English, Japanese, Chinese.
constexpr std::array<std::array<std::string_view, 4>, 6> kCopy = {{
    {"지보 부르기 / 숨기기", "Call / hide Zibo", "ジボを呼ぶ / 隠す", "呼叫 / 隐藏吉波"},
    {"큰 화면 열기", "Open main window", "メイン画面を開く", "打开主窗口"},
    {"시작 인사", "Startup greeting", "起動時のあいさつ", "启动问候"},
    {"로그인 때 자동 실행", "Start at login", "ログイン時に起動", "登录时启动"},
    {"종료 (손님 주문도 멈춥니다)", "Quit (also stops orders)", "終了（注文受付も停止）",
     "退出（也停止接单）"},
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
namespace {

std::string text(std::string_view locale, std::size_t index) {
  return std::string(tray_copy(locale, index));
}

bool login_file_exists() {
  std::error_code ec;
  return std::filesystem::exists(autostart::agent_path(), ec);
}

// The owner asked for a change that did not happen: the companion comes up
// to say so, the menu already showing the real state.
void report(App& app, const char* sentence) {
  (void)show(app, true);
  (void)app.emit("", "companion-error", Json(sentence));
}

void call_or_hide(App& app) {
  if (!app.has_window(kCompanionWindow)) return;
  const auto visible = app.is_visible(kCompanionWindow);
  if (visible && *visible)
    (void)hide(app);
  else
    (void)show(app, true);
}

void on_connection(bool connected) {
  if (connected) return;
  // The host went away: without a window on screen the owner would have no
  // way back into the program.
  if (app::is_visible("main").value_or(false) || app::is_visible(kCompanionWindow).value_or(false)) return;
  std::fprintf(stderr, "트레이 아이콘을 보여 줄 알림 영역이 없어 큰 화면을 엽니다.\n");
  (void)open_main();
}

}  // namespace

bool build_tray(std::string_view locale, bool greeting) {
  app::TraySpec spec;
  spec.title = text(locale, 5);
  spec.picture.assign(tray_image().begin(), tray_image().end());
  spec.picture_side = kTraySide;
  spec.badge.assign(badge_image().begin(), badge_image().end());
  spec.badge_side = kBadgeSide;
  using Kind = app::TrayEntry::Kind;
  // The call item heads the menu: the panels send no left click.
  spec.menu.push_back({Kind::item, kTrayItems[0], text(locale, 0), false, {}});
  spec.menu.push_back({Kind::item, kTrayItems[1], text(locale, 1), false, {}});
  spec.menu.push_back({Kind::check, kTrayItems[2], text(locale, 2), greeting, {}});
  spec.menu.push_back({Kind::check, kTrayItems[3], text(locale, 3), autostart::autostart_get(), {}});
  spec.menu.push_back({Kind::item, kTrayItems[4], text(locale, 4), false, {}});
  // Without the display submenu the display modes could not be left again.
  if (!display_mode::attach_tray_menu(spec.menu)) return false;
  // The mini window's submenu follows the display one; the tray does without
  // it rather than without the icon.
  if (auto mini_menu = mini::tray_submenu()) {
    const auto display = std::find_if(spec.menu.begin(), spec.menu.end(),
                                      [](const app::TrayEntry& e) { return e.id == "dm-display"; });
    spec.menu.insert(display == spec.menu.end() ? spec.menu.end() : display + 1, std::move(*mini_menu));
  }
  spec.middle_click = kTrayItems[0];
  spec.chosen = on_tray_item;
  spec.connection = on_connection;
  return app::show_tray(spec);
}

void on_tray_item(const std::string& id) {
  const auto held = APP.get();
  if (id == "zibo-quit") {
    app::request_close();
    return;
  }
  if (id.starts_with("dm-")) {
    display_mode::on_menu(id);
    return;
  }
  if (id.starts_with("mini-")) {
    mini::on_menu(id);
    return;
  }
  if (!held || !held->managed()) return;
  App& a = *held;
  if (id == "zibo-call") {
    call_or_hide(a);
  } else if (id == "zibo-large") {
    (void)open_main();
  } else if (id == "zibo-greeting") {
    Settings next = settings(a);
    next.greeting = !next.greeting;
    const auto saved = companion_save(a, next);
    (void)app::set_tray_checked("zibo-greeting", settings(a).greeting);
    if (!saved) report(a, kGreetingFailure);
  } else if (id == "zibo-autostart") {
    const auto set = autostart::autostart_set(!login_file_exists());
    (void)app::set_tray_checked("zibo-autostart", login_file_exists());
    if (!set) report(a, kAutostartFailure);
  }
}

void relabel_tray(std::string_view locale) {
  for (std::size_t i = 0; i < kTrayItems.size(); ++i)
    (void)app::set_tray_label(kTrayItems[i], text(locale, i));
  (void)app::set_tray_title(text(locale, 5));
}

void check_greeting(bool greeting) {
  (void)app::set_tray_checked("zibo-greeting", greeting);
}

}  // namespace zibo_companion
