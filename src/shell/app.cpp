// The functions of app.h: the windows' own rules (their configurations, file
// drops, the save dialog's ask, the close request and the quit-flow commands)
// here, and everything that needs the display through the window system the
// program handed over (window_system.h). Nothing here touches GTK or WebKit.
#include "shell/app.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>

#include <glib.h>

#include "common/text.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "shell/window_system.h"
#include "shell/zibo_lifecycle.h"

namespace app {
namespace {

// The answers of a machine with no display, until a window system is handed over.
WindowSystem& no_display() {
  // Made on the first call, so it can already be used while statics of other files are being
  // constructed.
  static WindowSystem none;
  return none;
}

// Constant-initialised: a static's constructor in another file may reach the
// windows before this file's own statics are made.
constinit std::atomic<WindowSystem*> g_system{nullptr};

// The acquire load pairs with the exchange in use_window_system: a thread that sees the new
// pointer also sees the object behind it fully built.
WindowSystem& window_system() {
  WindowSystem* handed = g_system.load(std::memory_order_acquire);
  return handed != nullptr ? *handed : no_display();
}

// Outlives the event that request_close sends: a page that was not loaded yet misses the event but
// can still collect the request through zibo_take_close_request.
std::atomic<bool> g_close_requested{false};

// Set and run on the GTK thread.
std::function<Result<void>()>& main_opener() {
  static std::function<Result<void>()> opener;
  return opener;
}

// Whether the machine has a graphics device of its own.
bool has_graphics_device() {
  std::error_code ec;
  // With the error code, a missing /dev/dri gives an empty walk instead of an exception, and the
  // check below decides.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    // "renderD128" and "card0" count as a device; other entries, such as the "by-path" folder, do
    // not.
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return std::filesystem::exists("/dev/nvidia0", ec);
}

}  // namespace

// Stores only the address, so `system` must outlive its use here. The former system is returned so
// that a caller can put it back; the first call returns the no-display one.
WindowSystem& use_window_system(WindowSystem& system) {
  WindowSystem* before = g_system.exchange(&system, std::memory_order_acq_rel);
  return before != nullptr ? *before : no_display();
}

// Records the request and nothing more: unlike request_close it neither brings up the main window
// nor sends the event.
void mark_close_requested() {
  g_close_requested.store(true);
}

WindowConfig main_window_config() {
  WindowConfig c;
  c.label = "main";
  c.entry = "/index.html";
  c.title = "Sablewick Desktop";
  c.width = 1120;
  c.height = 780;
  c.min_width = 720;
  c.min_height = 480;
  return c;
}

// The three other windows start from one base: fixed size, no frame, hidden. An unknown label gets
// that base too, but falls through to nullopt, which open_window turns into false.
std::optional<WindowConfig> window_config(std::string_view label) {
  if (label == "main") return main_window_config();
  WindowConfig c;
  c.label = std::string(label);
  c.resizable = false;
  c.decorated = false;
  c.visible = false;
  if (label == "mini") {
    // The "m" size, until the mini window's size setting exists.
    c.entry = "/mini.html";
    c.title = "세이블윅 미니";
    c.width = 300;
    c.height = 140;
    c.always_on_top = true;
    c.focused = false;
    return c;
  }
  if (label == "standby") {
    c.entry = "/standby.html";
    c.title = "세이블윅 대기화면";
    // Width and height stay 0, which leaves the size to the window system; fullscreen fills the
    // monitor anyway.
    c.fullscreen = true;
    return c;
  }
  if (label == "zibo-companion") {
    // The default companion size, 160, until its settings exist.
    c.entry = "/companion.html";
    c.title = "세이블윅 · 지보";
    c.width = 160;
    c.height = 160;
    c.transparent = true;
    c.always_on_top = true;
    c.focused = false;
    return c;
  }
  return std::nullopt;
}

void choose_drawing() {
  // Without a graphics device the system's GL is a software renderer, on
  // which the engine's GPU drawing compiles its shaders on the processor and
  // holds the first frame back by several hundred milliseconds. Its own
  // processor drawing shows the same page sooner there. An owner's own
  // choice in the environment stands.
  if (!has_graphics_device()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

// A window configured as hidden, such as "mini", is created hidden and then shown by
// present_window. One that already exists is only presented, so its configuration is not applied
// again.
bool open_window(std::string_view label) {
  if (!has_window(label)) {
    const auto config = window_config(label);
    if (!config || !create_window(*config)) return false;
  }
  return present_window(label);
}

bool content_protection_supported() {
  return false;
}

bool set_content_protection(std::string_view, bool) {
  return false;
}

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // Only local files: a dragged web link or a file on another host has no path here.
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = name != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0);
    if (local) paths.push_back(text::utf8_lossy(name));
    // g_free accepts null, so skipped URIs need no branch of their own. The path was already
    // copied into `paths`.
    g_free(name);
    g_free(host);
  }
  return paths;
}

// The page and dropbox get the same strings, so a path the page sends back matches the remembered
// one. A drop without local files still sends the event, with an empty list.
void take_drop(const std::vector<std::string>& uris, const Sender& send) {
  const std::vector<std::string> paths = dropped_paths(uris);
  dropbox::remember(paths);
  send("drop-files", Json{{"paths", paths}});
}

// The flag is set before the window is brought up: a page loaded by that step can then find the
// request even if it misses the event. A failure to open is ignored, and the event is sent
// regardless.
void request_close() {
  g_close_requested.store(true);
  if (const auto& opener = main_opener())
    (void)opener();
  else
    (void)open_window("main");
  emit("main", "zibo-close-requested", Json(nullptr));
}

// An empty function brings back the fallback, open_window("main"). There is no lock around the
// opener, so this must run on the GTK thread like its users.
void set_main_opener(std::function<Result<void>()> open) {
  main_opener() = std::move(open);
}

Result<void> open_main() {
  auto run = []() -> Result<void> {
    // The opener is copied before it is called, so it stays alive even if set_main_opener replaces
    // it during the call.
    if (const auto opener = main_opener()) return opener();
    if (!open_window("main")) return fail("큰 화면을 열지 못했어요.");
    return {};
  };
  // On the GTK thread the work runs directly: queueing it and waiting here would block the very
  // loop that has to run it.
  if (on_gtk_thread()) return run();
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  // The pointer is moved into the queued function, leaving no owner here. If that function is
  // dropped without running, the promise dies with it and get() throws future_error; a copy kept
  // here would make get() wait forever.
  on_main([done = std::move(done), run] { done->set_value(run()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail("큰 화면을 열지 못했어요.");
  }
}

// The exchange hands one request to one caller: after a true answer the next call gives false
// until a new request is recorded. Several requests before a read count as one.
bool take_close_request() {
  return g_close_requested.exchange(false);
}

Result<SaveDialogAsk> read_save_dialog_ask(const std::variant<Json, lib::Bytes>& payload) {
  const std::string command(kSaveDialogCommand);
  SaveDialogAsk ask;
  // Two layers of answer: the outer result fails when the value has the wrong kind, while the
  // inner optional is empty when none was given, which keeps the default title.
  auto title = lib::detail::read_param<std::optional<std::string>>(command, "title", payload);
  if (!title) return fail(std::move(title.error()));
  if (*title) ask.title = std::move(**title);
  auto file = lib::detail::read_param<std::optional<std::string>>(command, "defaultName", payload);
  if (!file) return fail(std::move(file.error()));
  if (*file) {
    // Only the last part of the path is kept: "../../a/note.svg" becomes "note.svg" and "a/"
    // becomes empty. "." and ".." survive filename(), so they are turned away below and the name
    // stays empty.
    std::string name = std::filesystem::path(**file).filename().string();
    if (name != "." && name != "..") ask.name = std::move(name);
  }
  // Taken as raw JSON and walked by hand, so that a wrong value at any depth is reported under the
  // key "filters".
  auto filters = lib::detail::read_param<std::optional<Json>>(command, "filters", payload);
  if (!filters) return fail(std::move(filters.error()));
  if (!*filters) return ask;
  // `v` is the value that did not fit, not the whole list: for [{"name": 5}] the text describes
  // the 5.
  const auto refuse = [&](const Json& v) {
    return fail(lib::invalid_args_text(command, "filters",
                                       "invalid type: " + lib::detail::describe(v) +
                                           ", expected a list of {name: string, extensions: [string]}"));
  };
  if (!(*filters)->is_array()) return refuse(**filters);
  for (const Json& f : **filters) {
    if (!f.is_object()) return refuse(f);
    SaveDialogAsk::Filter filter;
    // A missing name or extension list is allowed and leaves that part empty, and the filter is
    // still added. A key that is present with null is refused, since null is neither a string nor
    // an array.
    if (auto n = f.find("name"); n != f.end()) {
      if (!n->is_string()) return refuse(*n);
      filter.name = n->get<std::string>();
    }
    if (auto exts = f.find("extensions"); exts != f.end()) {
      if (!exts->is_array()) return refuse(*exts);
      for (const Json& ext : *exts) {
        if (!ext.is_string()) return refuse(ext);
        filter.extensions.push_back(ext.get<std::string>());
      }
    }
    ask.filters.push_back(std::move(filter));
  }
  return ask;
}

void register_commands(lib::Table& table) {
  table.sync("zibo_take_close_request", {}, [] { return take_close_request(); });
  // quit() is queued through on_main instead of being called in the callback, so the loop is ended
  // from the GTK thread whichever thread finish_quit calls back on.
  table.sync("zibo_finish_quit", {}, [] {
    return zibo_lifecycle::finish_quit([] { on_main([] { quit(); }); });
  });
  // Clears only the quitting mark; a recorded close request is left for take_close_request.
  table.sync("zibo_cancel_quit", {}, [] { zibo_lifecycle::set_quitting(false); });
  // Synchronous commands from a window are served on the GTK thread.
  table.sync("zibo_hide_main", {}, []() -> Result<void> {
    // Checked before hiding, and with has_tray rather than tray_made: an icon that no host shows
    // would leave the owner no way back to a hidden window.
    if (!has_tray()) return fail("트레이를 사용할 수 없어요.");
    if (!hide_window("main")) return fail("창을 찾지 못했어요.");
    return {};
  });
  // A page asks the system for the owner's attention (a phone's payment
  // request arrived while the window was hidden): the main window's urgency
  // hint, cleared again when the window gets the focus or the page says so.
  table.sync("window_attention", {"critical"}, [](bool critical) -> Result<void> {
    if (!window_system().set_attention("main", critical)) return fail("창을 찾지 못했어요.");
    return {};
  });
}

// ---- Through the window system ----

bool init(const std::filesystem::path& webview_folder) {
  // This and the functions below look up the window system on every call, so one handed over later
  // takes effect from the next call on, and before that the no-display answers apply.
  return window_system().init(webview_folder);
}
// The handler belongs to the system in use at this moment. use_window_system swaps only the
// pointer, so a handler set before the swap is not carried over to the new system.
void set_command_handler(std::function<bool(lib::Call&&)> handler) {
  window_system().set_command_handler(std::move(handler));
}
bool create_window(const WindowConfig& config) {
  return window_system().create_window(config);
}
bool has_window(std::string_view label) {
  return window_system().has_window(label);
}
bool present_window(std::string_view label) {
  return window_system().present_window(label);
}
void fit_main_window() {
  window_system().fit_main_window();
}
std::optional<Point> outer_position(std::string_view label) {
  return window_system().outer_position(label);
}
std::optional<Size> outer_size(std::string_view label) {
  return window_system().outer_size(label);
}
std::optional<Point> inner_position(std::string_view label) {
  return window_system().inner_position(label);
}
std::optional<Size> inner_size(std::string_view label) {
  return window_system().inner_size(label);
}
bool move_window(std::string_view label, Point physical) {
  return window_system().move_window(label, physical);
}
bool resize_window(std::string_view label, double width, double height) {
  return window_system().resize_window(label, width, height);
}
// Takes logical pixels where move_window takes physical ones: on a monitor of scale 2, (100, 50)
// here is the place move_window calls (200, 100).
bool move_window_logical(std::string_view label, double x, double y) {
  return window_system().move_window_logical(label, x, y);
}
std::vector<Rect> monitors() {
  return window_system().monitors();
}
std::optional<Rect> current_monitor(std::string_view label) {
  return window_system().current_monitor(label);
}
std::optional<double> scale_factor(std::string_view label) {
  return window_system().scale_factor(label);
}
std::optional<Rect> primary_monitor() {
  return window_system().primary_monitor();
}
std::optional<Cursor> cursor_position() {
  return window_system().cursor_position();
}
// Three answers, here and in the two readers below: an optional that holds false still tests as
// true in a condition, so callers must look at the value, not only at its presence.
std::optional<bool> is_visible(std::string_view label) {
  return window_system().is_visible(label);
}
std::optional<bool> is_focused(std::string_view label) {
  return window_system().is_focused(label);
}
std::optional<bool> is_minimized(std::string_view label) {
  return window_system().is_minimized(label);
}
bool show_window(std::string_view label) {
  return window_system().show_window(label);
}
bool hide_window(std::string_view label) {
  return window_system().hide_window(label);
}
bool unminimize_window(std::string_view label) {
  return window_system().unminimize_window(label);
}
bool focus_window(std::string_view label) {
  return window_system().focus_window(label);
}
bool set_title(std::string_view label, const std::string& title) {
  return window_system().set_title(label, title);
}
bool set_always_on_top(std::string_view label, bool on) {
  return window_system().set_always_on_top(label, on);
}
bool set_decorated(std::string_view label, bool on) {
  return window_system().set_decorated(label, on);
}
bool set_fullscreen(std::string_view label, bool on) {
  return window_system().set_fullscreen(label, on);
}
bool destroy_window(std::string_view label) {
  return window_system().destroy_window(label);
}
bool set_ignore_cursor(std::string_view label, bool ignore) {
  return window_system().set_ignore_cursor(label, ignore);
}
bool composited() {
  return window_system().composited();
}
void on_window_events(std::string_view label, WindowEvents handler) {
  window_system().on_window_events(label, std::move(handler));
}
bool show_tray(const TraySpec& spec) {
  return window_system().show_tray(spec);
}
bool tray_made() {
  return window_system().tray_made();
}
bool has_tray() {
  return window_system().has_tray();
}
bool set_tray_label(std::string_view id, const std::string& label) {
  return window_system().set_tray_label(id, label);
}
bool set_tray_checked(std::string_view id, bool checked) {
  return window_system().set_tray_checked(id, checked);
}
bool set_tray_title(const std::string& title) {
  return window_system().set_tray_title(title);
}
bool set_tray_text(const std::string& text) {
  return window_system().set_tray_text(text);
}
bool insert_tray_entry(std::size_t position, const TrayEntry& entry) {
  return window_system().insert_tray_entry(position, entry);
}
bool remove_tray_entry(std::string_view id) {
  return window_system().remove_tray_entry(id);
}
bool set_tray_badge(bool on) {
  return window_system().set_tray_badge(on);
}
bool tray_badge() {
  return window_system().tray_badge();
}
void run() {
  window_system().run();
}
void quit() {
  window_system().quit();
}
// open_main relies on `fn` being either run or destroyed: a window system that kept it without
// running it would leave open_main waiting.
void on_main(std::function<void()> fn) {
  window_system().on_main(std::move(fn));
}
// open_main chooses between running directly and waiting by this answer; a wrong false on the GTK
// thread would make it wait for itself.
bool on_gtk_thread() {
  return window_system().on_gtk_thread();
}
void repeat(std::chrono::milliseconds interval, std::function<bool()> fn) {
  window_system().repeat(interval, std::move(fn));
}
void after_main_painted(std::function<void()> fn, std::chrono::milliseconds at_most) {
  window_system().after_main_painted(std::move(fn), at_most);
}
bool confirm(std::string_view title, std::string_view message) {
  return window_system().confirm(title, message);
}
void emit(const std::string& label, const std::string& event, const Json& payload) {
  window_system().emit(label, event, payload);
}
// Takes a function that makes the task, not a task already made, so the quit steps are created
// only when it is called.
void quit_on_stop_signals(std::function<rt::Task<std::string>()> quit_steps) {
  window_system().quit_on_stop_signals(std::move(quit_steps));
}

}  // namespace app
