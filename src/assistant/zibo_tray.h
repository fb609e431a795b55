// The tray icon and its menu: the texts in the companion's four languages, the
// two pictures, the menu's items and what choosing each does.
//
// The Linux panels (StatusNotifier hosts) send no left click and show no
// tooltip: the call item heads the menu and a middle click chooses it, the
// tooltip's text is the icon's title, and the badge is the attention picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"

namespace zibo_companion {

// Tray text `index` (0..5) in the language of `locale`: "ko", "ja", "zh",
// anything else English. 0..4 the five items, 5 the icon's title and the
// companion window's title.
std::string_view tray_copy(std::string_view locale, std::size_t index);

// The five fixed items' ids, in the order of their texts 0..4.
inline constexpr std::array<const char*, 5> kTrayItems = {"zibo-call", "zibo-large", "zibo-greeting",
                                                          "zibo-autostart", "zibo-quit"};

// The failure the tray reports ("companion-error") for each change it makes.
inline constexpr const char* kGreetingFailure = "지보 창 설정을 적용하지 못했어요.";
inline constexpr const char* kAutostartFailure = "자동 실행 설정을 바꾸지 못했어요.";

// The normal picture: 44 x 44 RGBA.
inline constexpr int kTraySide = 44;
const std::array<std::uint8_t, kTraySide * kTraySide * 4>& tray_image();

// The badge picture: its own 32 x 32 RGBA base with a red disc (237, 99, 69)
// over the pixels of the top-right 12 x 12 corner whose (x - 26)^2 + (y - 6)^2
// is below 31.
inline constexpr int kBadgeSide = 32;
const std::array<std::uint8_t, kBadgeSide * kBadgeSide * 4>& badge_image();

// Makes the icon and its menu in `locale`, the greeting item checked from
// `greeting` and the login item from the login file. False when the icon
// could not be made (the program then goes on without it).
bool build_tray(std::string_view locale, bool greeting);

// What choosing a menu item does, by id (the middle click chooses
// "zibo-call"). On the GTK thread.
void on_tray_item(const std::string& id);

// The icon's texts in another language, and the greeting item's check mark.
void relabel_tray(std::string_view locale);
void check_greeting(bool greeting);

}  // namespace zibo_companion
