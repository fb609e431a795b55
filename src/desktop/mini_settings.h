// The mini window's settings file and its placement on the monitors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/lib.h"

namespace mini {

// The one sentence every failure of the mini window answers.
inline constexpr std::string_view kApplyFailure = "미니 창 설정을 적용하지 못했어요.";
// Turning amount hiding or capture protection off is refused while the app is locked.
inline constexpr std::string_view kLockedRefusal = "지갑이 잠긴 동안에는 금액 가리기·캡처 보호를 끌 수 없어요.";

inline constexpr std::string_view kSettingsFile = "mini-window.json";

// The saved settings; the declaration order is the file's key order.
struct Settings {
  std::string size = "m";  // "xs", "s", "m", "l"
  bool on_top = true;
  bool mask = true;           // amounts hidden in the window, its notices and its snapshot
  bool capture_guard = true;  // asked of the window system; X11 cannot give it
  bool sound = false;
  bool os_notify = true;
  std::uint8_t need = 1;  // confirmations, 1..12
  std::int32_t tz = 0;    // minutes east of UTC, -840..840
  std::string locale = "ko";  // "ko" or "en"
  bool open = false;
  std::optional<std::int32_t> x;  // physical pixels
  std::optional<std::int32_t> y;
  bool snap = true;

  bool operator==(const Settings&) const = default;
};

// What mini_set may change; each field optional (null counts as absent).
struct Prefs {
  std::optional<std::string> size;
  std::optional<bool> on_top;
  std::optional<bool> mask;
  std::optional<bool> capture_guard;
  std::optional<bool> sound;
  std::optional<bool> os_notify;
  std::optional<std::uint8_t> need;
  std::optional<std::int32_t> tz;
  std::optional<std::string> locale;
  std::optional<bool> snap;
};

// Reads the prefs from an object of the ten keys or an array of exactly ten
// values in that order; the reason when a key is unknown or a value mistyped.
std::expected<Prefs, std::string> read_prefs(const Json& value);

// Logical window size for a size value; anything unknown is "m".
struct LogicalSize {
  int width = 300;
  int height = 140;
};
LogicalSize size_of(std::string_view size);

// Whether every field holds an accepted value.
bool valid(const Settings& s);

// "en" for a locale starting with "en", else "ko".
std::string normalise_locale(std::string_view locale);

// The file's compact text, the thirteen keys in order.
std::string to_file_text(const Settings& s);
// Parses the file's text; none when anything in it cannot be used.
std::optional<Settings> from_file_text(std::string_view text);

// The settings from the file in `folder`; the defaults when it is missing,
// too large, damaged or out of range.
Settings read_settings(const std::filesystem::path& folder);
// The same from the program's data folder.
Settings read_settings();

// Writes the settings to the file in `folder`, owner-only and atomically.
Result<void> persist(const std::filesystem::path& folder, const Settings& s);

// The page's view: size, on_top, snap, mask, capture_guard, sound, os_notify,
// need, locale, os_notify_supported, and capture_guard_supported (false
// here: this platform cannot keep a window out of captures).
Json ui_settings(const Settings& s);

// ---- Placement ----
// One monitor, physical pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
struct Pos {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Pos&) const = default;
};

// The nearest point to `p` at which a w x h window lies inside one of the
// monitors (the earlier monitor on a tie); `p` itself without monitors.
Pos clamp(Pos p, std::int32_t w, std::int32_t h, const std::vector<Rect>& monitors);

// Snaps a dropped window to the nearest edges of its monitor when within
// `threshold`, keeping `margin` from them; the left and top edges win.
Pos snap_to_edges(Pos p, std::int32_t w, std::int32_t h, const std::vector<Rect>& monitors, std::int32_t threshold,
                  std::int32_t margin);

// trunc(v), saturating at the signed 32-bit range; 0 for a value that is not a number.
std::int32_t trunc_i32(double v);

// Moves the mini window into the nearest monitor and answers where it went.
Result<Pos> keep_inside(Pos p);

// Snaps the mini window to its edges 300 ms after the move numbered `gen`,
// unless a later move came meanwhile. Runs as a task.
void snap_after_drag(std::uint64_t gen);
// The check itself, once the wait is over: nothing unless `gen` is still the
// latest move and the snap setting is on.
void snap_check(std::uint64_t gen);

// mini_set: applies the prefs, stores them and answers {"settings": view}.
Result<Json> mini_set(const Prefs& prefs);

// Adds mini_set to the table.
void register_settings_commands(lib::Table& table);

}  // namespace mini
