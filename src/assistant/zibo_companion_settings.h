// The companion's settings, kept in "zibo-companion.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/core.h"

namespace zibo_companion {

// The one failure text of the companion's window and settings operations.
inline constexpr const char* kApplyFailure = "지보 창 설정을 적용하지 못했어요.";

// The file's name in the data folder.
inline constexpr const char* kSettingsFile = "zibo-companion.json";

// Every preference of the companion and its notice counters, in file order.
struct Settings {
  bool always_visible = false;
  std::uint8_t quiet_start = 22;  // local hour, 0..23
  std::uint8_t quiet_end = 8;     // equal to quiet_start: no quiet hours
  std::uint8_t daily_limit = 5;   // bubbles per local day, 0..20
  std::int32_t timezone = 0;      // minutes UTC is ahead of local time, -840..840
  std::string locale = "ko";      // "ko", "en", "ja" or "zh"
  bool notice_seen = false;
  std::int64_t alert_day = -1;  // local day the counter runs on; -1 none
  std::uint8_t alert_count = 0;
  std::int64_t muted_day = -1;  // local day muted by the owner; -1 none
  std::uint16_t size = 160;     // 120, 160 or 200
  bool greeting = true;
  bool sound = false;
  bool reduced = false;
  bool battery = false;
  bool resident_start = false;
  bool simple_window = false;
  std::string shortcut = "Alt+Space";
  std::optional<std::int32_t> x;  // saved window position, physical pixels
  std::optional<std::int32_t> y;

  bool operator==(const Settings&) const = default;
};

// The record as a JSON object: twenty keys in field order, x and y null when absent.
Json to_json(const Settings& settings);

// The file's bytes: that object without any whitespace.
std::string serialise(const Settings& settings);

// Reads an object of the record's keys (missing keys take their defaults) or
// an array of values in field order (at most twenty). An unknown or repeated
// key, a wrong JSON type or a number outside its field's type fails. The
// value check is not applied here.
Result<Settings> parse(const Json& value);

// Parses the text of the file: one JSON value with only whitespace around it
// (repeated keys refused), then parse().
Result<Settings> parse_text(std::string_view text);

// Whether the values are in their accepted ranges (size, shortcut, hours,
// limit, time zone, locale).
bool valid(const Settings& settings);

// The settings of "zibo-companion.json" in the folder; the defaults when the
// file is missing, unreadable, 2048 bytes or more, or fails parse or check.
Settings read_settings(const std::filesystem::path& folder);

// Writes the record whole, crash-safe, mode 0600, to "zibo-companion.json" in
// the app folder (paths::app_dir). Fails with kApplyFailure. Writers call it
// on the main thread only.
Result<void> persist(const Settings& settings);

// Unix time in whole seconds, 0 before 1970. Tests may set the clock.
std::int64_t now_seconds();
void set_clock_for_tests(std::int64_t (*clock)());

// The local day number of a Unix time: (now - timezone * 60) / 86400, rounded
// towards minus infinity.
std::int64_t local_day(std::int64_t now, std::int32_t timezone);

}  // namespace zibo_companion
