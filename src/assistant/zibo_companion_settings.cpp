/*
 * Turns the settings record into JSON text and back, and keeps it on disk. Reading runs
 * read_settings, parse_text, parse and valid in that order, and a failure at one of these steps
 * gives the defaults instead of an error. Writing runs persist, serialise and to_json. One table,
 * kFields, drives parse for both the object and the array form, so it has to agree with to_json on
 * the keys. The time functions at the end share one replaceable clock.
 */
#include "assistant/zibo_companion_settings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "host/paths.h"

namespace zibo_companion {
namespace {

// The file is a few hundred bytes; anything this long is not ours.
constexpr std::size_t kMaxFileBytes = 2048;

// valid() compares against these exactly, so case and order of the keys in a name matter.
constexpr std::array<std::string_view, 3> kShortcuts = {"Alt+Space", "Alt+Shift+Space", "Control+Shift+Space"};
constexpr std::array<std::string_view, 4> kLocales = {"ko", "en", "ja", "zh"};

// A whole number of the JSON value within [lo, hi]; fractions, exponent
// forms and other types are none.
template <class T>
std::optional<T> whole(const Json& v) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // Parsed numbers without a minus sign arrive as unsigned, so this branch takes the usual case.
  // For a std::uint8_t field 255 passes and 300 is none, where a plain cast would have stored 44.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    // Negative numbers land here, as do signed values that code put into the Json itself; that is
    // why the unsigned case still tests the upper end.
    const auto n = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0 || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(hi)) return std::nullopt;
    } else {
      if (n < static_cast<std::int64_t>(lo) || n > static_cast<std::int64_t>(hi)) return std::nullopt;
    }
    return static_cast<T>(n);
  }
  return std::nullopt;
}

// Like the other read_ helpers, leaves out untouched when it answers false.
bool read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

template <class T>
bool read_whole(const Json& v, T& out) {
  const auto n = whole<T>(v);
  if (!n) return false;
  out = *n;
  return true;
}

bool read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_position(const Json& v, std::optional<std::int32_t>& out) {
  // Null is a good value here, meaning no saved position; for the other kinds of field it is a
  // wrong type.
  if (v.is_null()) {
    out.reset();
    return true;
  }
  const auto n = whole<std::int32_t>(v);
  if (!n) return false;
  out = *n;
  return true;
}

using Reader = bool (*)(const Json&, Settings&);

// Ties a key to the function that stores its value. The array form finds a field by its index in
// kFields, so moving an entry changes what an existing array means.
struct Field {
  std::string_view key;
  Reader read;
};

// The twenty fields in file order.
const std::array<Field, 20> kFields = {{
    {"always_visible", [](const Json& v, Settings& s) { return read_bool(v, s.always_visible); }},
    {"quiet_start", [](const Json& v, Settings& s) { return read_whole(v, s.quiet_start); }},
    {"quiet_end", [](const Json& v, Settings& s) { return read_whole(v, s.quiet_end); }},
    {"daily_limit", [](const Json& v, Settings& s) { return read_whole(v, s.daily_limit); }},
    {"timezone", [](const Json& v, Settings& s) { return read_whole(v, s.timezone); }},
    {"locale", [](const Json& v, Settings& s) { return read_text(v, s.locale); }},
    {"notice_seen", [](const Json& v, Settings& s) { return read_bool(v, s.notice_seen); }},
    {"alert_day", [](const Json& v, Settings& s) { return read_whole(v, s.alert_day); }},
    {"alert_count", [](const Json& v, Settings& s) { return read_whole(v, s.alert_count); }},
    {"muted_day", [](const Json& v, Settings& s) { return read_whole(v, s.muted_day); }},
    {"size", [](const Json& v, Settings& s) { return read_whole(v, s.size); }},
    {"greeting", [](const Json& v, Settings& s) { return read_bool(v, s.greeting); }},
    {"sound", [](const Json& v, Settings& s) { return read_bool(v, s.sound); }},
    {"reduced", [](const Json& v, Settings& s) { return read_bool(v, s.reduced); }},
    {"battery", [](const Json& v, Settings& s) { return read_bool(v, s.battery); }},
    {"resident_start", [](const Json& v, Settings& s) { return read_bool(v, s.resident_start); }},
    {"simple_window", [](const Json& v, Settings& s) { return read_bool(v, s.simple_window); }},
    {"shortcut", [](const Json& v, Settings& s) { return read_text(v, s.shortcut); }},
    {"x", [](const Json& v, Settings& s) { return read_position(v, s.x); }},
    {"y", [](const Json& v, Settings& s) { return read_position(v, s.y); }},
}};

// Null means the system clock. Atomic, so that it can be swapped while another thread asks for the
// time.
std::atomic<std::int64_t (*)()> g_clock{nullptr};

}  // namespace

// A key added here needs an entry in kFields as well: parse refuses unknown keys, so the next
// read_settings would drop the whole file for the defaults.
Json to_json(const Settings& s) {
  Json out = Json::object();
  out["always_visible"] = s.always_visible;
  out["quiet_start"] = s.quiet_start;
  out["quiet_end"] = s.quiet_end;
  out["daily_limit"] = s.daily_limit;
  out["timezone"] = s.timezone;
  out["locale"] = s.locale;
  out["notice_seen"] = s.notice_seen;
  out["alert_day"] = s.alert_day;
  out["alert_count"] = s.alert_count;
  out["muted_day"] = s.muted_day;
  out["size"] = s.size;
  out["greeting"] = s.greeting;
  out["sound"] = s.sound;
  out["reduced"] = s.reduced;
  out["battery"] = s.battery;
  out["resident_start"] = s.resident_start;
  out["simple_window"] = s.simple_window;
  out["shortcut"] = s.shortcut;
  // Both arms are Json so that the conditional has one type; read_position turns the null back
  // into an empty optional.
  out["x"] = s.x ? Json(*s.x) : Json(nullptr);
  out["y"] = s.y ? Json(*s.y) : Json(nullptr);
  return out;
}

std::string serialise(const Settings& settings) { return to_json(settings).dump(); }

Result<Settings> parse(const Json& value) {
  Settings out;
  if (value.is_array()) {
    // This bound also keeps kFields[i] inside the table. A shorter array leaves the later fields
    // at their defaults: [true, 23] sets always_visible and quiet_start, and quiet_end stays 8.
    if (value.size() > kFields.size()) return fail(kApplyFailure);
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!kFields[i].read(value[i], out)) return fail(kApplyFailure);
    }
    return out;
  }
  if (!value.is_object()) return fail(kApplyFailure);
  // Fields not named keep the defaults out was built with, so an empty object gives the default
  // record.
  for (const auto& [key, member] : value.items()) {
    const Field* field = nullptr;
    for (const auto& f : kFields) {
      if (f.key == key) field = &f;
    }
    if (field == nullptr || !field->read(member, out)) return fail(kApplyFailure);
  }
  return out;
}

Result<Settings> parse_text(std::string_view text) {
  // The parser keeps one of two equal keys silently; a file that names a
  // field twice is not one we wrote, so it counts as damaged.
  bool repeated = false;
  // One set of keys for each object still open, innermost last. {"x":1,"x":2} is a repeat, while
  // the same key in an outer and an inner object is not.
  std::vector<std::set<std::string>> open;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default:
        break;
    }
    // Answering false would make the parser drop the value from its result.
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value, tested below.
  const Json value = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return fail(kApplyFailure);
  return parse(value);
}

bool valid(const Settings& s) {
  // The window size is one of three steps, not a range: 150 fails.
  if (s.size != 120 && s.size != 160 && s.size != 200) return false;
  bool shortcut = false;
  for (const auto name : kShortcuts) shortcut = shortcut || name == s.shortcut;
  if (!shortcut) return false;
  // These fields are unsigned, so the upper ends are enough. Hour 23 passes and 24 fails; a limit
  // of 0 is accepted and means no bubbles.
  if (s.quiet_start >= 24 || s.quiet_end >= 24 || s.daily_limit > 20) return false;
  // 840 minutes are 14 hours either way.
  if (s.timezone < -840 || s.timezone > 840) return false;
  if (s.locale.size() != 2) return false;
  bool locale = false;
  for (const auto name : kLocales) locale = locale || name == s.locale;
  return locale;
}

Settings read_settings(const std::filesystem::path& folder) {
  // Only a regular file, and never more of it than the limit: whatever took
  // the file's place is not read whole.
  const auto path = folder / kSettingsFile;
  // With an error code the check answers false on trouble instead of throwing, which leads to the
  // defaults too.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Settings{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Settings{};
  // The buffer is as long as the limit, so filling it already proves the file too long: 2047 bytes
  // are accepted, 2048 are not.
  std::string bytes(kMaxFileBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read with the eof and fail bits set, which is the
  // normal case. Only the bad bit tells of a real read error.
  if (in.bad()) return Settings{};
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got >= kMaxFileBytes) return Settings{};
  bytes.resize(got);
  auto parsed = parse_text(bytes);
  if (!parsed || !valid(*parsed)) return Settings{};
  return std::move(*parsed);
}

// Does not call valid: a record out of range would be written, and then read back as the defaults.
Result<void> persist(const Settings& settings) {
  const auto folder = paths::app_dir();
  // The folder has to exist before the file can be written into it.
  if (!atomic_file::make_dirs(folder)) return fail(kApplyFailure);
  if (!atomic_file::write(folder / kSettingsFile, serialise(settings), 0600)) return fail(kApplyFailure);
  return {};
}

std::int64_t now_seconds() {
  // Loaded once, so the pointer tested is the one called. Its answer is passed on as it is,
  // without the clamp to 0 below.
  if (const auto clock = g_clock.load()) return clock();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

void set_clock_for_tests(std::int64_t (*clock)()) { g_clock.store(clock); }

std::int64_t local_day(std::int64_t now, std::int32_t timezone) {
  // The offset is subtracted, as it counts how far UTC is ahead. Nine hours east is -540: at 54000
  // (15:00 UTC) local is 54000 + 32400 = 86400, so day 1 has just begun.
  const std::int64_t local = now - static_cast<std::int64_t>(timezone) * 60;
  std::int64_t day = local / 86400;
  // Division rounds towards zero, so a negative remainder needs one day less. Time 0 with timezone
  // 60 gives -3600: the quotient is 0, the day is -1.
  if (local % 86400 < 0) --day;
  return day;
}

}  // namespace zibo_companion
