#include "desktop/display_mode.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <system_error>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "desktop/app_lock.h"
#include "desktop/app_lock_commands.h"
#include "desktop/mini.h"
#include "desktop/display_state.h"
#include "desktop/display_tray.h"
#include "desktop/standby.h"
#include "host/paths.h"

namespace display_mode {
namespace {

constexpr std::array<std::string_view, 4> kModes = {"window", "menubar", "mini", "chip"};
constexpr std::array<std::string_view, 3> kTrayTexts = {"none", "balance", "alerts"};
constexpr std::array<std::string_view, 7> kKeys = {"mode",   "hide_dock", "tray_text", "dim_from",
                                                   "dim_to", "shift",     "locale"};
// The file is a few dozen bytes; anything this large is not ours.
constexpr std::size_t kMaxFileBytes = 2048;

bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Reads one flat object of scalars: a key given twice, a nested value or
// anything else than an object makes the whole text unusable.
class FlatObject final : public nlohmann::json_sax<Json> {
 public:
  Json fields = Json::object();
  bool ok = true;

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(v)); }
  bool binary(binary_t&) override { return refuse(); }
  bool start_object(std::size_t) override {
    if (depth_++ != 0) return refuse();
    started_ = true;
    return true;
  }
  bool key(string_t& k) override {
    if (!seen_.insert(k).second) return refuse();
    key_ = k;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return refuse(); }
  bool end_array() override { return refuse(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return refuse();
  }

 private:
  bool value(Json v) {
    if (depth_ != 1) return refuse();
    fields[key_] = std::move(v);
    return true;
  }
  bool refuse() {
    ok = false;
    return false;
  }
  int depth_ = 0;
  bool started_ = false;
  std::string key_;
  std::set<std::string> seen_;

 public:
  bool whole() const { return ok && started_ && depth_ == 0; }
};

std::optional<std::uint8_t> as_hour(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= 255) return static_cast<std::uint8_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0 && i <= 255) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Reads the seven fields of an object into an update; null leaves a field.
// Answers the first key that is not one of them or holds the wrong type.
std::expected<Prefs, std::string> prefs_of(const Json& fields) {
  Prefs p;
  for (const auto& [key, v] : fields.items()) {
    if (!one_of(key, kKeys)) return std::unexpected("unknown field `" + key + "`");
    if (v.is_null()) continue;
    const auto wrong = [&] { return std::unexpected("invalid type for `" + key + "`"); };
    if (key == "mode" || key == "tray_text" || key == "locale") {
      if (!v.is_string()) return wrong();
      (key == "mode" ? p.mode : key == "tray_text" ? p.tray_text : p.locale) = v.get<std::string>();
    } else if (key == "hide_dock" || key == "shift") {
      if (!v.is_boolean()) return wrong();
      (key == "shift" ? p.shift : p.hide_dock) = v.get<bool>();
    } else {
      const auto hour = as_hour(v);
      if (!hour) return wrong();
      (key == "dim_from" ? p.dim_from : p.dim_to) = *hour;
    }
  }
  return p;
}

void merge(Settings& into, const Prefs& p) {
  if (p.mode) into.mode = *p.mode;
  if (p.hide_dock) into.hide_dock = *p.hide_dock;
  if (p.tray_text) into.tray_text = *p.tray_text;
  if (p.dim_from) into.dim_from = *p.dim_from;
  if (p.dim_to) into.dim_to = *p.dim_to;
  if (p.shift) into.shift = *p.shift;
}

std::string no_tray(const Settings& s) {
  return s.locale == "en" ? kNoTrayEn : kNoTrayKo;
}

file_ops::Slot g_ops;

// The temporary beside the file, flushed, renamed over it, the folder flushed:
// a crash leaves the old settings or the new, never a torn file.
Result<void> write_file(const Settings& s) {
  const auto path = settings_path();
  if (!atomic_file::make_dirs(path.parent_path())) return fail(kChangeFailed);
  auto temp = path;
  temp += ".tmp";
  if (!file_ops::replace(g_ops.get(), path, temp, file_text(s), 0600, file_ops::Create::truncate))
    return fail(kChangeFailed);
  return {};
}

}  // namespace

std::expected<Prefs, std::string> read_prefs(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  return prefs_of(value);
}

bool valid(const Settings& s) {
  return one_of(s.mode, kModes) && one_of(s.tray_text, kTrayTexts) && s.dim_from < 24 && s.dim_to < 24 &&
         (s.locale == "ko" || s.locale == "en");
}

Json settings_json(const Settings& s) {
  Json out = Json::object();
  out["mode"] = s.mode;
  out["hide_dock"] = s.hide_dock;
  out["tray_text"] = s.tray_text;
  out["dim_from"] = s.dim_from;
  out["dim_to"] = s.dim_to;
  out["shift"] = s.shift;
  out["locale"] = s.locale;
  return out;
}

std::string file_text(const Settings& s) {
  return settings_json(s).dump();
}

Settings parse_settings(std::string_view bytes) {
  if (bytes.size() >= kMaxFileBytes) return {};
  FlatObject reader;
  const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!parsed || !reader.whole()) return {};
  auto update = prefs_of(reader.fields);
  if (!update) return {};
  // In the file a null is no value of its field.
  for (const auto& [key, v] : reader.fields.items())
    if (v.is_null()) return {};
  Settings out;
  merge(out, *update);
  if (update->locale) out.locale = *update->locale;
  if (!valid(out)) return {};
  return out;
}

std::filesystem::path settings_path() {
  return paths::app_file(kFileName);
}

Settings read_settings() {
  std::ifstream in(settings_path(), std::ios::binary);
  if (!in) return {};
  // One byte past the limit is enough to know the file is too large.
  std::string bytes(kMaxFileBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {};
  return parse_settings(bytes);
}

Settings settings() {
  if (auto held = state().copy()) return *held;
  return read_settings();
}

Json ui(const Settings& s) {
  Json supports = Json::object();
  // No Dock on this platform; the tray's menu opens on any click.
  supports["dock"] = false;
  supports["tray_text"] = true;
  supports["tray"] = desk().has_tray();
  supports["tray_click_menu"] = true;
  supports["os"] = "linux";
  Json out = Json::object();
  out["settings"] = settings_json(s);
  out["supports"] = std::move(supports);
  out["standby_open"] = desk().has_window(kStandbyLabel);
  return out;
}

Result<Json> set(const Prefs& update) {
  const Settings current = settings();
  Settings next = current;
  merge(next, update);
  if (update.locale) next.locale = update.locale->size() >= 2 && update.locale->starts_with("en") ? "en" : "ko";
  if (!valid(next)) return fail(kChangeFailed);
  if (next.mode != "window" && !desk().has_tray()) return fail(no_tray(next));
  if (auto written = write_file(next); !written) return std::unexpected(written.error());
  state().replace(next);
  if (next.mode != current.mode || next.hide_dock != current.hide_dock) {
    if (auto enacted = enact(next, false); !enacted) return std::unexpected(enacted.error());
  } else {
    sync_tray(next);
    on_snapshot();
  }
  return ui(next);
}

Result<void> enact(const Settings& s, bool keep_main_closed) {
  Desk& d = desk();
  if (s.mode != "window" && !d.has_tray()) return fail(no_tray(s));
  if (s.mode == "menubar") {
    d.mini_hide();
    if (d.has_window("main")) d.hide_window("main");
    d.set_dock_visible(!s.hide_dock);
  } else if (s.mode == "mini" || s.mode == "chip") {
    std::string size = "xs";
    if (s.mode == "mini") {
      size = d.mini_size();
      if (size == "xs") size = "m";
    }
    if (auto saved = d.mini_set_size(size); !saved) return saved;
    if (auto shown = d.mini_show(); !shown) return shown;
    if (d.has_window("main")) d.hide_window("main");
    d.set_dock_visible(true);
  } else {
    d.set_dock_visible(true);
    if (!keep_main_closed) {
      if (auto opened = d.open_main(); !opened) return opened;
    }
  }
  if (d.has_tray()) d.set_tray_click_menu(s.mode == "menubar");
  sync_tray(s);
  on_snapshot();
  return {};
}

void setup() {
  state().register_once(read_settings(), std::nullopt);
  desk().watch_lock();
  const Settings now = settings();
  if (now.mode == "window") return;
  if (!enact(now, true)) (void)desk().open_main();
}

bool starts_without_main() {
  return read_settings().mode != "window";
}

void on_main_event(const app::WindowEvent& event) {
  if (event.kind != app::WindowEvent::Kind::focus_gained) return;
  const Settings now = settings();
  if (now.mode == "menubar" && now.hide_dock) desk().set_dock_visible(true);
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) {
  return g_ops.use(ops);
}

void register_commands(lib::Table& table) {
  table.sync("display_mode_get", {}, [] { return ui(settings()); });
  table.task("display_mode_set", {"prefs"}, [](Json prefs) -> rt::Task<Result<Json>> {
    auto update = read_prefs(prefs);
    if (!update) co_return std::unexpected(lib::invalid_args_text("display_mode_set", "prefs", update.error()));
    // It writes the file and waits on the windows.
    auto job = [u = std::move(*update)] { return set(u); };
    co_return co_await rt::blocking(std::move(job));
  });
}

}  // namespace display_mode

// ---- The real desktop ----

namespace display_mode {
namespace {

// Runs fn on the GTK thread and waits for its answer (at once when already
// there); `dead` when the loop is gone.
template <class Fn>
auto on_gtk(Fn fn, std::invoke_result_t<Fn> dead) -> std::invoke_result_t<Fn> {
  using T = std::invoke_result_t<Fn>;
  if (app::on_gtk_thread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  app::on_main([done = std::move(done), fn = std::move(fn)]() mutable { done->set_value(fn()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return dead;
  }
}

template <class Fn>
void on_gtk_void(Fn fn) {
  (void)on_gtk(
      [fn = std::move(fn)]() mutable {
        fn();
        return true;
      },
      false);
}

// Tray changes are requests: from another thread they are queued for the GTK
// thread (in order) and not waited for, so a caller holding the tray lock never
// waits on a GTK thread that wants the same lock.
template <class Fn>
bool tray_request(Fn fn) {
  if (app::on_gtk_thread()) return fn();
  app::on_main([fn = std::move(fn)]() mutable { (void)fn(); });
  return true;
}

constexpr const char* kEveryWindow[] = {"main", "mini", "standby", "zibo-companion"};

class ShellDesk final : public Desk {
 public:
  bool has_window(std::string_view label) override {
    return on_gtk([l = std::string(label)] { return app::has_window(l); }, false);
  }
  void hide_window(std::string_view label) override {
    on_gtk_void([l = std::string(label)] { (void)app::hide_window(l); });
  }
  bool show_window(std::string_view label) override {
    return on_gtk([l = std::string(label)] { return app::show_window(l); }, false);
  }
  bool focus_window(std::string_view label) override {
    return on_gtk(
        [l = std::string(label)] {
          (void)app::present_window(l);
          return app::focus_window(l);
        },
        false);
  }
  void destroy_window(std::string_view label) override {
    on_gtk_void([l = std::string(label)] { (void)app::destroy_window(l); });
  }
  bool create_window(const app::WindowConfig& config) override {
    return on_gtk([config] { return app::create_window(config); }, false);
  }
  void on_window_events(std::string_view label, app::WindowEvents handler) override {
    on_gtk_void([l = std::string(label), h = std::move(handler)]() mutable { app::on_window_events(l, std::move(h)); });
  }
  bool set_fullscreen(std::string_view label) override {
    return on_gtk([l = std::string(label)] { return app::set_fullscreen(l, true); }, false);
  }
  bool move_window(std::string_view label, app::Point physical) override {
    return on_gtk([l = std::string(label), physical] { return app::move_window(l, physical); }, false);
  }
  void protect_from_capture(std::string_view label, bool on) override {
    on_gtk_void([l = std::string(label), on] { (void)app::set_content_protection(l, on); });
  }
  std::optional<app::Rect> standby_monitor() override {
    return on_gtk(
        []() -> std::optional<app::Rect> {
          if (app::has_window("main")) {
            if (auto m = app::current_monitor("main")) return m;
          }
          return app::primary_monitor();
        },
        std::nullopt);
  }
  Result<void> open_main() override { return app::open_main(); }
  void set_dock_visible(bool) override {}
  bool has_tray() override { return app::has_tray(); }
  // The panels open the indicator's menu on every click already.
  void set_tray_click_menu(bool) override {}
  bool tray_insert(std::size_t position, const app::TrayEntry& entry) override {
    return tray_request([position, entry] { return app::insert_tray_entry(position, entry); });
  }
  bool tray_remove(std::string_view id) override {
    return tray_request([i = std::string(id)] { return app::remove_tray_entry(i); });
  }
  bool tray_label(std::string_view id, const std::string& label) override {
    return tray_request([i = std::string(id), label] { return app::set_tray_label(i, label); });
  }
  bool tray_checked(std::string_view id, bool checked) override {
    return tray_request([i = std::string(id), checked] { return app::set_tray_checked(i, checked); });
  }
  bool tray_text(const std::optional<std::string>& text) override {
    return tray_request([t = text.value_or("")] { return app::set_tray_text(t); });
  }
  void emit(const std::string& label, const std::string& event, const Json& payload) override {
    if (!label.empty()) {
      app::emit(label, event, payload);
      return;
    }
    for (const char* each : kEveryWindow)
      app::emit(each, event, payload);
  }
  std::string mini_size() override { return mini::settings().size; }
  Result<void> mini_set_size(const std::string& size) override {
    mini::Prefs only;
    only.size = size;
    auto saved = mini::mini_set(only);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
  }
  Result<void> mini_show() override { return mini::show(); }
  void mini_hide() override { (void)mini::hide(); }
  bool mini_capture_guard() override { return mini::settings().capture_guard; }
  void mini_badge() override {
    const auto unseen = mini::with_feed([](mini::Feed& feed) { return feed.unseen; });
    mini::badge(unseen.value_or(0));
  }
  Json snapshot() override { return mini::snapshot(); }
  bool is_locked() override { return app_lock::is_locked(); }
  Result<void> lock(std::string_view reason) override {
    auto locked = app_lock::lock(reason);
    if (!locked) return std::unexpected(std::move(locked.error()));
    return {};
  }
  rt::Task<Result<void>> require_secret_to_lock() override { return app_lock::require_secret_to_lock(); }
  void watch_lock() override {
    static std::once_flag once;
    std::call_once(once, [] { app_lock::on_change([] { on_snapshot(); }); });
  }
  void spawn(rt::Task<void> task) override { rt::spawn(std::move(task)); }
};

std::shared_ptr<Desk>& desk_slot() {
  static std::shared_ptr<Desk> slot = std::make_shared<ShellDesk>();
  return slot;
}

}  // namespace

Desk& desk() {
  return *desk_slot();
}

void use_desk_for_tests(std::shared_ptr<Desk> replacement) {
  desk_slot() = std::move(replacement);
  state().reset();
}

}  // namespace display_mode
