#include "assistant/zibo_click.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "shell/app.h"

namespace zibo_companion {
namespace {

constexpr const char* kLabel = "zibo-companion";
constexpr std::chrono::milliseconds kEvery{500};

// What the waiting thread and the timer share.
struct Looks {
  std::shared_ptr<App> app;
  std::shared_ptr<ClickSwitch> click;
  std::atomic<bool> timing{false};  // a timer is running on the main loop
  std::atomic<bool> ended{false};   // the companion window is gone
};

bool switch_on(ClickSwitch& click) {
  std::lock_guard lock(click.lock);
  return click.on;
}

void end(Looks& looks) {
  {
    std::lock_guard lock(looks.click->lock);
    looks.ended.store(true);
  }
  looks.click->changed.notify_all();
}

// On the main loop while the switch is on; the first look at once.
void start_timer(const std::shared_ptr<Looks>& looks) {
  if (looks->ended.load() || looks->timing.exchange(true)) return;
  auto tick = [looks]() -> bool {
    if (looks->ended.load()) return false;
    if (!switch_on(*looks->click)) {
      looks->timing.store(false);
      // The switch may have come on again between the look and this stop.
      if (switch_on(*looks->click)) app::on_main([looks] { start_timer(looks); });
      return false;
    }
    if (!hit_test_pass(*looks->app)) {
      end(*looks);
      looks->timing.store(false);
      return false;
    }
    return true;
  };
  if (!tick()) return;
  app::repeat(kEvery, std::move(tick));
}

}  // namespace

bool passes_through(double cx, double cy, double wx, double wy, double w, double h, bool bubble,
                    bool simple_window) {
  if (bubble || simple_window) return false;
  const double dx = (cx - wx - 0.5 * w) / (0.46 * w);
  const double dy = (cy - wy - 0.53 * h) / (0.49 * h);
  const double sum = dx * dx + dy * dy;
  // A window without width or height gives no number: nothing there to click.
  return !(sum <= 1.0);
}

bool hit_test_pass(App& app) {
  if (!app::has_window(kLabel)) return false;
  const auto cursor = app::cursor_position();
  const auto place = app::inner_position(kLabel);
  const auto size = app::inner_size(kLabel);
  if (!cursor || !place || !size) return true;
  const bool bubble = app.resident().bubble_open();
  const bool simple = settings(app).simple_window;
  (void)app::set_ignore_cursor(kLabel, passes_through(cursor->x, cursor->y, place->x, place->y, size->width,
                                                      size->height, bubble, simple));
  return true;
}

Result<void> start_hit_test(std::shared_ptr<App> app, std::shared_ptr<ClickSwitch> click_switch) {
  auto looks = std::make_shared<Looks>();
  looks->app = std::move(app);
  looks->click = std::move(click_switch);
  try {
    std::thread([looks] {
      ClickSwitch& click = *looks->click;
      for (;;) {
        {
          std::unique_lock lock(click.lock);
          click.changed.wait(lock, [&] { return click.on || looks->ended.load(); });
          if (looks->ended.load()) return;
        }
        app::on_main([looks] { start_timer(looks); });
        std::unique_lock lock(click.lock);
        click.changed.wait(lock, [&] { return !click.on || looks->ended.load(); });
        if (looks->ended.load()) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    return fail("지보 창의 클릭 통과를 시작하지 못했어요.");
  }
  return {};
}

}  // namespace zibo_companion
