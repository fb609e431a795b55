#include "assistant/zibo_tray.h"

#include <string>

#include <gtest/gtest.h>

namespace zibo_companion {
namespace {

struct CopyCase {
  const char* locale;
  std::size_t index;
  const char* text;
};

// The texts as the owner reads them, by language: Korean, English for every
// locale that is not one of the other three, Japanese and Chinese.
constexpr CopyCase kCopy[] = {
    {"ko", 0, "지보 부르기 / 숨기기"},
    {"ko", 1, "큰 화면 열기"},
    {"ko", 2, "시작 인사"},
    {"ko", 3, "로그인 때 자동 실행"},
    {"ko", 4, "종료 (손님 주문도 멈춥니다)"},
    {"ko", 5, "세이블윅 · 지보"},
    {"en", 0, "Call / hide Zibo"},
    {"en", 1, "Open main window"},
    {"en", 2, "Startup greeting"},
    {"en", 3, "Start at login"},
    {"en", 4, "Quit (also stops orders)"},
    {"en", 5, "Sablewick · Zibo"},
    {"ja", 0, "ジボを呼ぶ / 隠す"},
    {"ja", 4, "終了（注文受付も停止）"},
    {"ja", 5, "Sablewick · ジボ"},
    {"zh", 0, "呼叫 / 隐藏吉波"},
    {"zh", 3, "登录时启动"},
    {"zh", 5, "Sablewick · 吉波"},
    // Not one of the four: English, whatever it looks like.
    {"de", 1, "Open main window"},
    {"kor", 5, "Sablewick · Zibo"},
    {"KO", 0, "Call / hide Zibo"},
    {"", 2, "Startup greeting"},
};

TEST(TrayCopy, answers_each_text_in_the_locales_language_and_english_otherwise) {
  for (const auto& c : kCopy)
    EXPECT_EQ(tray_copy(c.locale, c.index), c.text) << c.locale << " " << c.index;
}

TEST(TrayPictures, the_normal_picture_is_44_square_rgba_and_not_blank) {
  const auto& image = tray_image();
  EXPECT_EQ(image.size(), 7744u);
  std::size_t drawn = 0;
  for (std::size_t i = 3; i < image.size(); i += 4)
    drawn += image[i] != 0 ? 1 : 0;
  EXPECT_GT(drawn, 200u) << "nothing to see on the panel";
  EXPECT_LT(drawn, 44u * 44u) << "a full square is no picture";
}

// The red disc covers exactly the corner pixels with (x-26)^2 + (y-6)^2 <= 30;
// every other pixel is the base picture's.
TEST(TrayPictures, the_badge_is_the_base_with_a_red_disc_in_the_top_right_corner) {
  const auto& badge = badge_image();
  ASSERT_EQ(badge.size(), 4096u);
  int red = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4;
      const bool disc = x >= 20 && y <= 11 && (x - 26) * (x - 26) + (y - 6) * (y - 6) <= 30;
      const bool is_red =
          badge[at] == 237 && badge[at + 1] == 99 && badge[at + 2] == 69 && badge[at + 3] == 255;
      if (disc) {
        EXPECT_TRUE(is_red) << x << "," << y;
        ++red;
      } else {
        EXPECT_FALSE(is_red) << x << "," << y << " is red outside the disc";
      }
    }
  }
  // The disc of radius about 5.5 around (26, 6).
  EXPECT_EQ(red, 97);
}

}  // namespace
}  // namespace zibo_companion
