/*
 * Carries the mini window's settings between the struct, the JSON file and the page, and works out
 * where the window may stand. A change arrives as JSON, is parsed into optional fields, laid over
 * the current settings, checked as a whole and stored before the window, the tray and the page
 * hear of it. The file goes the same way through strict type checks, a duplicate-key check and the
 * same range check, falling back to defaults. The placement functions are plain arithmetic on
 * physical pixels; thin wrappers feed them from the live window and move it. Those wrappers go
 * through the shared APP pointer and do nothing or fail while it is null.
 */
#include "desktop/mini_settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_in.h"
#include "desktop/mini.h"
#include "host/paths.h"
#include "shell/app.h"
#include "shell/rt.h"

namespace mini {
namespace {

// The limit is exclusive: 2047 bytes are still read, 2048 are refused.
constexpr std::size_t kMaxFileBytes = 2048;

// The index matters: in the array form of the file, value i belongs to key i. A key added here
// also needs a branch in take_field, or a file holding it is rejected.
constexpr std::array<std::string_view, 13> kFileKeys = {"size", "on_top", "mask", "capture_guard", "sound",
                                                        "os_notify", "need", "tz", "locale", "open",
                                                        "x", "y", "snap"};
// The keys mini_set takes, in the order an array of prefs lists its values.
constexpr std::array<std::string_view, 10> kPrefOrder = {"size", "on_top", "mask", "capture_guard", "sound",
                                                         "os_notify", "need", "tz", "locale", "snap"};

// Reads a value without converting between types, and leaves `out` untouched on failure. For the
// need field, 300 is over the unsigned 8-bit maximum of 255 and is refused; 1.0 is refused too, as
// it is not an integer in JSON terms.
template <class T>
bool take(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  } else {
    if (!v.is_number_integer()) return false;
    // The parser stores non-negative integers as unsigned, so these are compared unsigned; read as
    // signed first, a huge value could turn negative and pass the wrong test.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(u);
      return true;
    }
    // Here come the signed values, such as a tz of -540. For an unsigned T the minimum is 0, so -1
    // fails.
    const auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return false;
    out = static_cast<T>(i);
    return true;
  }
}

// One file field by key; false for a value of the wrong type.
bool take_field(Settings& s, std::string_view key, const Json& v) {
  if (key == "size") return take(v, s.size);
  if (key == "on_top") return take(v, s.on_top);
  if (key == "mask") return take(v, s.mask);
  if (key == "capture_guard") return take(v, s.capture_guard);
  if (key == "sound") return take(v, s.sound);
  if (key == "os_notify") return take(v, s.os_notify);
  if (key == "need") return take(v, s.need);
  if (key == "tz") return take(v, s.tz);
  if (key == "locale") return take(v, s.locale);
  if (key == "open") return take(v, s.open);
  if (key == "x" || key == "y") {
    auto& slot = key == "x" ? s.x : s.y;
    // Only the coordinates accept null, which stands for no saved position; for the other keys
    // null is a type error.
    if (v.is_null()) {
      slot.reset();
      return true;
    }
    // Goes through a plain integer because take has no form for an optional, and so the slot
    // changes only after the check passes.
    std::int32_t n = 0;
    if (!take(v, n)) return false;
    slot = n;
    return true;
  }
  if (key == "snap") return take(v, s.snap);
  return false;
}

// Two layers of result: the error means a mistyped value, while an empty optional means null,
// which mini_set treats as "leave this setting alone".
template <class T>
std::expected<std::optional<T>, std::string> pref(const Json& v, std::string_view key) {
  if (v.is_null()) return std::optional<T>{};
  T out{};
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    // need as an integer from 0 to 255; the range 1..12 is checked later.
    if (!take(v, out)) return std::unexpected("invalid value for " + std::string(key) + ", expected u8");
  } else {
    if (!take(v, out)) return std::unexpected("invalid type for " + std::string(key));
  }
  return std::optional<T>{out};
}

// The lambda deduces T from the slot, so the type declared in Prefs picks the check and the error
// text; changing a field's type there changes what the page may send.
std::expected<void, std::string> read_pref(Prefs& p, std::string_view key, const Json& v) {
  auto put = [&]<class T>(std::optional<T>& slot) -> std::expected<void, std::string> {
    auto r = pref<T>(v, key);
    if (!r) return std::unexpected(r.error());
    slot = *r;
    return {};
  };
  if (key == "size") return put(p.size);
  if (key == "on_top") return put(p.on_top);
  if (key == "mask") return put(p.mask);
  if (key == "capture_guard") return put(p.capture_guard);
  if (key == "sound") return put(p.sound);
  if (key == "os_notify") return put(p.os_notify);
  if (key == "need") return put(p.need);
  if (key == "tz") return put(p.tz);
  if (key == "locale") return put(p.locale);
  if (key == "snap") return put(p.snap);
  return std::unexpected("unknown field `" + std::string(key) + "`");
}

// Squared distances of two 32-bit coordinates overflow 64 bits.
__extension__ typedef __int128 Wide;

// Caps only the upper end, which is enough because callers pass a `b` of 0 or more. Both inputs
// come from 32-bit values, so the 64-bit sum cannot overflow: 2147483000 + 1000 gives 2147483647.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  return std::min<std::int64_t>(a + b, std::numeric_limits<std::int32_t>::max());
}

}  // namespace

// These are logical units, whereas the placement code counts physical pixels. keep_inside
// therefore asks the window for its outer size instead of using these numbers.
LogicalSize size_of(std::string_view size) {
  if (size == "xs") return {160, 40};
  if (size == "s") return {220, 60};
  if (size == "l") return {360, 260};
  return {300, 140};
}

// The one range check for both the file and mini_set. The tz limit of 840 minutes is 14 hours
// either way; x and y are not looked at, so a saved position may lie off every monitor.
bool valid(const Settings& s) {
  const bool size_ok = s.size == "s" || s.size == "m" || s.size == "l" || s.size == "xs";
  return size_ok && s.need >= 1 && s.need <= 12 && s.tz >= -840 && s.tz <= 840 &&
         (s.locale == "ko" || s.locale == "en");
}

// Matches a case-sensitive prefix: "en-US" gives "en", while "EN" and an empty text give "ko". The
// result therefore passes the locale test in valid.
std::string normalise_locale(std::string_view locale) {
  return locale.size() >= 2 && locale.starts_with("en") ? "en" : "ko";
}

std::string to_file_text(const Settings& s) {
  Json j = Json::object();
  j["size"] = s.size;
  j["on_top"] = s.on_top;
  j["mask"] = s.mask;
  j["capture_guard"] = s.capture_guard;
  j["sound"] = s.sound;
  j["os_notify"] = s.os_notify;
  j["need"] = s.need;
  j["tz"] = s.tz;
  j["locale"] = s.locale;
  j["open"] = s.open;
  j["x"] = s.x ? Json(*s.x) : Json(nullptr);
  j["y"] = s.y ? Json(*s.y) : Json(nullptr);
  j["snap"] = s.snap;
  // The strict handler throws on text that is not valid UTF-8; persist catches that before it
  // touches the file.
  return j.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// All or nothing: one unknown key, mistyped value or value out of range discards the whole text.
// Keys that are absent keep their defaults, so "{}" yields the default settings.
std::optional<Settings> from_file_text(std::string_view text) {
  // Size and nesting are tested before the parse, which also bounds how many key sets the callback
  // below can build up.
  if (text.size() >= kMaxFileBytes || !json_in::shallow_enough(text)) return std::nullopt;
  // The parser keeps one of two equal keys; a repeated key makes the file unusable instead.
  bool repeated = false;
  // One set of seen keys per nesting level. The parser reports an object's start at its own depth
  // and its keys one deeper, hence the minus 1 below: a top-level key arrives at depth 1 and uses
  // set 0.
  std::vector<std::set<std::string>> keys_at;
  auto watch = [&](int depth, Json::parse_event_t event, Json& value) {
    if (event == Json::parse_event_t::object_start) {
      keys_at.resize(static_cast<std::size_t>(depth) + 1);
      // A sibling object at the same depth starts afresh; without the clear, [{"a":1},{"a":2}]
      // would count as a repeat.
      keys_at[static_cast<std::size_t>(depth)].clear();
    } else if (event == Json::parse_event_t::key && depth >= 1) {
      auto& seen = keys_at[static_cast<std::size_t>(depth) - 1];
      if (!seen.insert(value.get<std::string>()).second) repeated = true;
    }
    // Returning false would make the parser drop the value, so repeats are only noted here and
    // judged after the parse.
    return true;
  };
  // The final false turns parse exceptions off; broken text comes back as a discarded value,
  // tested next.
  Json doc = Json::parse(text.begin(), text.end(), watch, false);
  if (doc.is_discarded() || repeated) return std::nullopt;
  Settings s;
  if (doc.is_object()) {
    for (const auto& [key, value] : doc.items()) {
      if (std::find(kFileKeys.begin(), kFileKeys.end(), key) == kFileKeys.end()) return std::nullopt;
      if (!take_field(s, key, value)) return std::nullopt;
    }
  } else if (doc.is_array()) {
    // A shorter array is fine and leaves the remaining fields at their defaults: ["s", false] sets
    // size and on_top only.
    if (doc.size() > kFileKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < doc.size(); ++i)
      if (!take_field(s, kFileKeys[i], doc[i])) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Types alone do not settle ranges: a need of 13 fits its 8-bit field and is stopped only here.
  if (!valid(s)) return std::nullopt;
  return s;
}

// A missing file and an unusable one look the same to the caller. The defaults have mask and
// capture_guard on, so losing the file does not reveal amounts.
Settings read_settings(const std::filesystem::path& folder) {
  auto text = atomic_file::read(folder / kSettingsFile);
  if (!text) return {};
  return from_file_text(*text).value_or(Settings{});
}

Settings read_settings() {
  return read_settings(paths::app_dir());
}

Result<void> persist(const std::filesystem::path& folder, const Settings& s) {
  std::string text;
  try {
    // The text is complete before any disk call, so a failure to serialise leaves the existing
    // file as it was.
    text = to_file_text(s);
  } catch (const std::exception&) {
    return fail(std::string(kApplyFailure));
  }
  if (!atomic_file::make_dirs(folder) || !atomic_file::write(folder / kSettingsFile, text, 0600))
    return fail(std::string(kApplyFailure));
  return {};
}

// tz, open, x and y are left out of this view; the page can send tz through mini_set but does not
// get it back here.
Json ui_settings(const Settings& s) {
  Json j = Json::object();
  j["size"] = s.size;
  j["on_top"] = s.on_top;
  j["snap"] = s.snap;
  j["mask"] = s.mask;
  j["capture_guard"] = s.capture_guard;
  j["sound"] = s.sound;
  j["os_notify"] = s.os_notify;
  j["need"] = s.need;
  j["locale"] = s.locale;
  j["os_notify_supported"] = true;
  // X11 hands every client every window's pixels: the guard cannot be kept.
  j["capture_guard_supported"] = app::content_protection_supported();
  return j;
}

// Stops at the first bad value and returns no partial prefs. An object may omit keys, but an array
// needs all ten places, with null for those to skip: "s" followed by nine nulls changes only the
// size.
std::expected<Prefs, std::string> read_prefs(const Json& value) {
  Prefs p;
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      // File keys such as "x" and "open" are refused here, since the page may not set them.
      if (std::find(kPrefOrder.begin(), kPrefOrder.end(), key) == kPrefOrder.end())
        return std::unexpected("unknown field `" + key + "`");
      if (auto r = read_pref(p, key, v); !r) return std::unexpected(r.error());
    }
    return p;
  }
  if (value.is_array()) {
    if (value.size() != kPrefOrder.size()) return std::unexpected("expected 10 values");
    for (std::size_t i = 0; i < kPrefOrder.size(); ++i)
      if (auto r = read_pref(p, kPrefOrder[i], value[i]); !r) return std::unexpected(r.error());
    return p;
  }
  return std::unexpected("expected the mini window's prefs");
}

// ---- Placement ----

std::int32_t trunc_i32(double v) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  // The comparison happens in double, before the cast, because casting a value out of range is
  // undefined. Both limits are exact as doubles; -2.7 gives -2.
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

// Finds the nearest allowed corner on each monitor and keeps the closest by squared distance. On a
// 1920x1080 monitor at 0,0, a 300x140 window at (1800, 1000) has limits 1620 and 940, so it goes
// to (1620, 940) at a squared distance of 180² + 60² = 36000.
Pos clamp(Pos p, std::int32_t w, std::int32_t h, const std::vector<Rect>& monitors) {
  if (monitors.empty()) return p;
  std::optional<Pos> best;
  Wide best_d = 0;
  for (const auto& m : monitors) {
    // A window wider than the monitor would give a negative span; the 0 pins it to the monitor's
    // left edge instead. The height works likewise.
    const std::int64_t max_x = sat_add(m.x, std::max<std::int64_t>(std::int64_t{m.width} - w, 0));
    const std::int64_t max_y = sat_add(m.y, std::max<std::int64_t>(std::int64_t{m.height} - h, 0));
    const std::int64_t cx = std::clamp<std::int64_t>(p.x, m.x, std::max<std::int64_t>(max_x, m.x));
    const std::int64_t cy = std::clamp<std::int64_t>(p.y, m.y, std::max<std::int64_t>(max_y, m.y));
    const Wide dx = p.x - cx;
    const Wide dy = p.y - cy;
    const Wide d = dx * dx + dy * dy;
    // Strictly less, so an equal distance keeps the earlier monitor.
    if (!best || d < best_d) {
      best = Pos{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)};
      best_d = d;
    }
  }
  return *best;
}

// Picks the monitor nearest to the window's centre, then treats each axis alone. With a threshold
// of 24 and a margin of 8, a 300-wide window on a 1920-wide monitor at 0 has targets 8 and 1612:
// dropped at x 1600 it moves to 1612, at x 30 to 8, at x 40 it stays.
Pos snap_to_edges(Pos p, std::int32_t w, std::int32_t h, const std::vector<Rect>& monitors, std::int32_t threshold,
                  std::int32_t margin) {
  if (monitors.empty()) return p;
  const Rect* mon = &monitors.front();
  if (monitors.size() > 1) {
    const std::int64_t cx = std::int64_t{p.x} + w / 2;
    const std::int64_t cy = std::int64_t{p.y} + h / 2;
    std::int64_t best = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const auto& m = monitors[i];
      // The gap from the centre to the monitor's span, 0 when the centre lies within it.
      const std::int64_t dx = std::max({std::int64_t{m.x} - cx, cx - (std::int64_t{m.x} + m.width), std::int64_t{0}});
      const std::int64_t dy =
          std::max({std::int64_t{m.y} - cy, cy - (std::int64_t{m.y} + m.height), std::int64_t{0}});
      const std::int64_t d = dx * dx + dy * dy;
      if (i == 0 || d < best) {
        best = d;
        mon = &m;
      }
    }
  }
  // Inclusive: a distance of exactly `threshold` still snaps.
  auto near = [threshold](std::int64_t a, std::int64_t b) { return (a > b ? a - b : b - a) <= threshold; };
  // The edges are computed in 64 bits and may fall outside 32; they are clamped before narrowing.
  auto to_i32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
  };
  Pos out = p;
  const std::int64_t left = std::int64_t{mon->x} + margin;
  const std::int64_t right = std::int64_t{mon->x} + mon->width - w - margin;
  if (near(p.x, left))
    out.x = to_i32(left);
  else if (near(p.x, right))
    out.x = to_i32(right);
  // Decided apart from x, so a window near a corner snaps on both axes and one near a single edge
  // keeps its other coordinate.
  const std::int64_t top = std::int64_t{mon->y} + margin;
  const std::int64_t bottom = std::int64_t{mon->y} + mon->height - h - margin;
  if (near(p.y, top))
    out.y = to_i32(top);
  else if (near(p.y, bottom))
    out.y = to_i32(bottom);
  return out;
}

// Uses the window's current outer size, so call it after a resize. The answer is the position
// asked for, not one read back from the window.
Result<Pos> keep_inside(Pos p) {
  Mini* m = APP.load();
  if (m == nullptr) return fail(std::string(kApplyFailure));
  auto size = m->shell->outer_size();
  if (!size) return fail(std::string(kApplyFailure));
  const Pos at = clamp(p, size->first, size->second, m->shell->monitors());
  if (!m->shell->move(at)) return fail(std::string(kApplyFailure));
  return at;
}

void snap_check(std::uint64_t gen) {
  // Each drag step may start its own wait; a check whose number is no longer the latest gives way
  // to the newer one.
  if (MOVE_GEN.load() != gen) return;
  Mini* m = APP.load();
  if (m == nullptr || !settings().snap) return;
  Shell& shell = *m->shell;
  if (!shell.exists()) return;
  auto pos = shell.outer_position();
  auto size = shell.outer_size();
  if (!pos || !size) return;
  const double scale = shell.scale_factor().value_or(1.0);
  // The distances scale with the display: at a scale of 1.5 the threshold is 36 pixels and the
  // margin 12. An unknown scale counts as 1.
  const Pos to = snap_to_edges(*pos, size->first, size->second, shell.monitors(), trunc_i32(24 * scale),
                               trunc_i32(8 * scale));
  if (to != *pos) (void)shell.move(to);
}

void snap_after_drag(std::uint64_t gen) {
  // The number is passed as a parameter, not captured: the coroutine keeps its parameters in its
  // own frame, while captures would die with this temporary lambda at the first suspension.
  rt::spawn([](std::uint64_t g) -> rt::Task<void> {
    co_await rt::sleep(std::chrono::milliseconds(300));
    // The window calls wait for the GTK loop: off the I/O threads.
    auto job = [g] { snap_check(g); };
    co_await rt::blocking(std::move(job));
  }(gen));
}

// ---- mini_set ----

Result<Json> mini_set(const Prefs& prefs) {
  Mini* m = APP.load();
  if (m == nullptr) return fail(std::string(kApplyFailure));
  const Settings cur = settings();
  // Changes are gathered in a copy, so each early return below leaves the current settings as they
  // are.
  Settings next = cur;
  if (prefs.size) next.size = *prefs.size;
  if (prefs.on_top) next.on_top = *prefs.on_top;
  if (prefs.mask) next.mask = *prefs.mask;
  if (prefs.capture_guard) next.capture_guard = *prefs.capture_guard;
  if (prefs.sound) next.sound = *prefs.sound;
  if (prefs.os_notify) next.os_notify = *prefs.os_notify;
  if (prefs.need) next.need = *prefs.need;
  if (prefs.tz) next.tz = *prefs.tz;
  if (prefs.locale) next.locale = normalise_locale(*prefs.locale);
  if (prefs.snap) next.snap = *prefs.snap;
  // Checks the merged result, so one bad field rejects the whole request.
  if (!valid(next)) return fail(std::string(kApplyFailure));

  Shell& shell = *m->shell;
  // Only a switch from on to off counts; turning either protection on is allowed while locked.
  const bool unmasks = cur.mask && !next.mask;
  const bool unguards = cur.capture_guard && !next.capture_guard;
  if ((unmasks || unguards) && shell.app_locked()) {
    sync_tray();
    return fail(std::string(kLockedRefusal));
  }
  // Stored before the window is touched: when this fails, the window still matches the old
  // settings.
  if (auto stored = store(next); !stored) return fail(stored.error());

  // Only fields that differ reach the window, and a failing window call does not undo the stored
  // change.
  if (shell.exists()) {
    if (next.on_top != cur.on_top) (void)shell.set_on_top(next.on_top);
    if (next.capture_guard != cur.capture_guard) (void)shell.set_capture_guard(next.capture_guard);
    if (next.size != cur.size) {
      const auto logical = size_of(next.size);
      (void)shell.resize(logical.width, logical.height);
      // Growing in place can push the window over a monitor's edge, as from 160x40 to 360x260, so
      // it is brought back inside.
      if (auto at = shell.outer_position()) (void)keep_inside(*at);
    }
  }
  sync_tray();
  shell.on_snapshot();
  if (visible()) shell.emit("mini-snapshot", snapshot());
  Json answer = Json::object();
  // Answers with the merged values, so the page sees what was really kept, such as "en" for a sent
  // "en-US".
  answer["settings"] = ui_settings(next);
  return answer;
}

void register_settings_commands(lib::Table& table) {
  table.sync("mini_set", {"prefs"}, [](Json value) -> Result<Json> {
    auto prefs = read_prefs(value);
    if (!prefs) return fail(lib::invalid_args_text("mini_set", "prefs", prefs.error()));
    return mini_set(*prefs);
  });
}

}  // namespace mini
