#include "shell/fit.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* what;
  int monitor_w, monitor_h;  // physical pixels
  double scale;
  int win_w, win_h;  // physical pixels
  std::optional<fit::Size> want;
};

const Case kCases[] = {
    // 1440 x 900 caps at 1400 x 810.
    {"too wide and too tall", 1440, 900, 1, 1600, 1000, fit::Size{1400, 810}},
    {"too tall only keeps its width", 1440, 900, 1, 1200, 1000, fit::Size{1200, 810}},
    {"too wide only keeps its height", 1440, 900, 1, 1500, 700, fit::Size{1400, 700}},
    {"fits", 1440, 900, 1, 1200, 800, std::nullopt},
    {"exactly the cap fits", 1440, 900, 1, 1400, 810, std::nullopt},
    {"one pixel over the cap", 1440, 900, 1, 1401, 810, fit::Size{1400, 810}},
    // 700 x 500 would cap below the floor: 720 x 480 instead.
    {"small screen gives the floor", 700, 500, 1, 800, 600, fit::Size{720, 480}},
    {"smaller than the floor is left alone", 700, 500, 1, 700, 470, std::nullopt},
    // Scale 2: the same 1440 x 900 logical screen in physical pixels.
    {"scale 2 works on logical pixels", 2880, 1800, 2, 3200, 2000, fit::Size{1400, 810}},
    {"scale 2 fits", 2880, 1800, 2, 2400, 1600, std::nullopt},
    {"scale 2 on a 1024 x 640 logical screen", 2048, 1280, 2, 2240, 1560, fit::Size{984, 550}},
    // A fractional cap is rounded down so the window stays inside it.
    {"scale 1.5 rounds the cap down", 2560, 1440, 1.5, 2700, 1500, fit::Size{1666, 870}},
    {"no scale", 1440, 900, 0, 1600, 1000, std::nullopt},
    {"no monitor size", 0, 0, 1, 1600, 1000, std::nullopt},
};

TEST(Fit, shrinks_only_a_window_larger_than_the_screen_less_its_margins) {
  for (const Case& c : kCases) {
    EXPECT_EQ(fit::cap_and_size(c.monitor_w, c.monitor_h, c.scale, c.win_w, c.win_h), c.want) << c.what;
  }
}

}  // namespace
