/*
 * Runs the mini window: its settings, place, notices, tray entries and commands. setup creates the
 * single Mini state and publishes it through APP; the functions here that need it look it up there
 * and do nothing, fail or answer defaults while it is null. Window work goes through the Shell
 * interface, whose desktop version hands it to the GTK thread. Settings and feed data have a lock
 * each. Because window calls may wait for the GTK thread, they are made before the feed lock is
 * taken or after it is released. Queued events leave through deliver, as a page event or an
 * operating-system notice.
 */
#include "desktop/mini.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <type_traits>

#include <boost/asio/post.hpp>
#include <libnotify/notify.h>

#include "common/json.h"
#include "desktop/app_lock.h"
#include "desktop/display_mode.h"
#include "desktop/display_tray.h"
#include "desktop/mini_watch.h"
#include "host/awake.h"
#include "host/mode.h"
#include "host/paths.h"
#include "shell/rt.h"

namespace mini {

// Points at the object held by owned(). Posted work may keep this raw pointer because a state,
// once installed, is not destroyed while the process runs.
std::atomic<Mini*> APP{nullptr};
// Counts window moves. Every move takes a new number and passes it to its snap check, so a check
// from an earlier move can be told apart from the latest one.
std::atomic<std::uint64_t> MOVE_GEN{0};

namespace {

constexpr const char* kLabel = "mini";
// The name the notification service shows the notices under.
constexpr const char* kAppId = "sablewick";

Result<void> failed() {
  return fail(std::string(kApplyFailure));
}

bool english(const Settings& s) {
  return s.locale == "en";
}

// ---- The clock ----
std::mutex g_clock_mutex;
// Empty means the system clock.
std::function<std::uint64_t()> g_clock;

// ---- The tray entries that change at run time ----
// Registered when the tray is built with the submenu; without them the tray
// updates do nothing.
struct TrayItems {
  // These ids must equal the ones tray_submenu gives its entries; otherwise sync_tray addresses
  // entries that do not exist.
  std::string toggle = "mini-toggle";
  std::string top = "mini-top";
  std::string mask = "mini-mask";
  std::string snap = "mini-snap";
};
std::atomic<bool> g_tray_items{false};

// ---- The program's window system ----

// Runs fn on the GTK thread and answers its answer: at once on that thread,
// else by waiting for the loop; `dead` when the loop ended first.
template <typename Fn>
auto on_gtk(Fn fn, std::invoke_result_t<Fn> dead) -> std::invoke_result_t<Fn> {
  using T = std::invoke_result_t<Fn>;
  // Posting and then waiting on the GTK thread itself would block the very loop that has to run
  // the posted work.
  if (app::on_gtk_thread()) return fn();
  // A promise cannot be copied, so a shared pointer makes the closure copyable. The closure takes
  // over the sole reference: if it is dropped without running, the promise dies with it and get()
  // throws the future_error caught below.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  app::on_main([done = std::move(done), fn = std::move(fn)]() mutable { done->set_value(fn()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return dead;
  }
}

// Window calls wait for the GTK thread, so a caller must not hold a lock that thread may be
// waiting for. Tray calls are posted and return at once.
class DesktopShell final : public Shell {
 public:
  bool exists() override {
    return on_gtk([] { return app::has_window(kLabel); }, false);
  }

  bool create(const Settings& s) override {
    return on_gtk(
        [s] {
          auto config = app::window_config(kLabel);
          if (!config) return false;
          const auto size = size_of(s.size);
          config->title = english(s) ? "Sablewick mini" : "세이블윅 미니";
          config->width = size.width;
          config->height = size.height;
          config->resizable = false;
          config->decorated = false;
          config->transparent = false;
          // Created hidden, so that show() can size and place the window before it appears.
          config->visible = false;
          config->focused = false;
          config->always_on_top = s.on_top;
          // Registered before the window is created, so that its first events already find the
          // handler.
          app::on_window_events(kLabel, [](const app::WindowEvent& e) { on_window_event(e); });
          if (!app::create_window(*config)) return false;
          // X11 cannot keep a window out of captures; asking still records the wish.
          (void)app::set_content_protection(kLabel, s.capture_guard);
          return true;
        },
        false);
  }

  std::optional<bool> is_visible() override {
    return on_gtk([] { return app::is_visible(kLabel); }, std::optional<bool>{});
  }
  bool show() override {
    return on_gtk([] { return app::show_window(kLabel); }, false);
  }
  bool hide() override {
    return on_gtk([] { return app::hide_window(kLabel); }, false);
  }
  bool resize(int w, int h) override {
    return on_gtk([w, h] { return app::resize_window(kLabel, w, h); }, false);
  }
  std::optional<Pos> outer_position() override {
    return on_gtk(
        []() -> std::optional<Pos> {
          auto p = app::outer_position(kLabel);
          if (!p) return std::nullopt;
          return Pos{p->x, p->y};
        },
        std::optional<Pos>{});
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override {
    using Answer = std::optional<std::pair<std::int32_t, std::int32_t>>;
    return on_gtk(
        []() -> Answer {
          auto s = app::outer_size(kLabel);
          if (!s) return std::nullopt;
          return std::pair{s->width, s->height};
        },
        Answer{});
  }
  bool move(Pos p) override {
    return on_gtk([p] { return app::move_window(kLabel, app::Point{p.x, p.y}); }, false);
  }
  std::optional<double> scale_factor() override {
    return on_gtk([] { return app::scale_factor(kLabel); }, std::optional<double>{});
  }
  bool set_on_top(bool on) override {
    return on_gtk([on] { return app::set_always_on_top(kLabel, on); }, false);
  }
  bool set_capture_guard(bool on) override {
    return on_gtk([on] { return app::set_content_protection(kLabel, on); }, false);
  }
  std::vector<Rect> monitors() override {
    return on_gtk(
        [] {
          std::vector<Rect> out;
          for (const auto& m : app::monitors()) out.push_back(Rect{m.x, m.y, m.width, m.height});
          return out;
        },
        std::vector<Rect>{});
  }
  void emit(const std::string& event, const Json& payload) override { app::emit(kLabel, event, payload); }
  bool standby_exists() override {
    return on_gtk([] { return app::has_window("standby"); }, false);
  }

  // The tray calls are posted, not waited for: delivery updates the badge
  // under the feed lock, which a page's call on the GTK thread may be waiting
  // for. Without an icon they change nothing.
  bool tray_made() override { return true; }
  void set_tray_label(std::string_view id, const std::string& label) override {
    app::on_main([i = std::string(id), label] { (void)app::set_tray_label(i, label); });
  }
  void set_tray_checked(std::string_view id, bool checked) override {
    app::on_main([i = std::string(id), checked] { (void)app::set_tray_checked(i, checked); });
  }
  void set_tray_title(const std::optional<std::string>& title) override {
    // The indicator's label is the text the panels show beside the icon.
    app::on_main([t = title.value_or("")] { (void)app::set_tray_text(t); });
  }
  void set_tray_tooltip(const std::string&) override {
    // An AppIndicator has no tooltip; the panels show nothing on hovering it.
  }

  void notify(const std::string& title, const std::string& body, bool sound) override {
    os_notify(kAppId, title, body, sound);
  }

  bool app_locked() override { return app_lock::is_locked(); }
  std::string display_mode() override { return display_mode::settings().mode; }
  std::string tray_text() override { return display_mode::settings().tray_text; }
  void on_snapshot() override { display_mode::on_snapshot(); }
  // Answers an empty text when the mode is missing or not a text, which then simply fails
  // comparisons such as the one with "shop".
  std::string usage_mode() override {
    const Json m = mode::mode_get();
    if (m.is_object() && m.contains("mode") && m["mode"].is_string()) return m["mode"].get<std::string>();
    return {};
  }
  Json awake_status() override { return awake::awake_status(); }
};

// The owned state, kept for the process's life.
std::unique_ptr<Mini>& owned() {
  static std::unique_ptr<Mini> state;
  return state;
}

Mini* state() {
  return APP.load();
}

// The label names what the next click will do, not the present state.
std::string toggle_label(bool shown, bool en) {
  if (shown) return en ? "Hide mini window" : "미니 창 닫기";
  return en ? "Show mini window" : "미니 창 열기";
}

// The default place: 24 logical pixels in from the first monitor's right
// edge and 48 below its top.
Pos default_position(Shell& shell, const Settings& s, const std::vector<Rect>& monitors) {
  if (monitors.empty()) return {};
  const Rect& m = monitors.front();
  const double scale = shell.scale_factor().value_or(1.0);
  // Widened to 64 bits so that adding a monitor's offset and width cannot overflow; the result is
  // clamped to 32 bits at the end.
  const std::int64_t w = size_of(s.size).width;
  // The gap and the window width are both scaled. A window 300 wide at scale 2 on a 3840-pixel
  // monitor starting at 0 lands at 3840 - 648 = 3192, with y at 96.
  const std::int64_t x = std::int64_t{m.x} + m.width - trunc_i32(static_cast<double>(w + 24) * scale);
  const std::int64_t y = std::int64_t{m.y} + trunc_i32(48 * scale);
  auto to_i32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
  };
  return Pos{to_i32(x), to_i32(y)};
}

// Brings the three views of the state up to date: the mini tray entries, the display rows and, if
// it can be seen, the page.
void refresh_after_change(Mini& m) {
  sync_tray();
  m.shell->on_snapshot();
  if (visible()) m.shell->emit("mini-snapshot", snapshot());
}

// Shows the window first, since its outer size is needed for the right and bottom corners. Each
// early exit puts the tray entries back in step.
void corner(std::string_view suffix) {
  Mini* m = state();
  if (m == nullptr || !show()) {
    sync_tray();
    return;
  }
  Shell& shell = *m->shell;
  auto size = shell.outer_size();
  const auto monitors = shell.monitors();
  if (!size || monitors.empty()) {
    sync_tray();
    return;
  }
  const auto scale = shell.scale_factor();
  // 16 logical pixels, so 32 at scale 2; with no known scale, 16 is used as it is.
  const std::int64_t margin = scale ? trunc_i32(16 * *scale) : 16;
  const Rect& mon = monitors.front();
  const std::int64_t left = std::int64_t{mon.x} + margin;
  // On a 1920-pixel monitor starting at 0, a window 300 wide with margin 16 gets x = 1920 - 300 -
  // 16 = 1604.
  const std::int64_t right = std::int64_t{mon.x} + mon.width - size->first - margin;
  const std::int64_t top = std::int64_t{mon.y} + margin;
  const std::int64_t bottom = std::int64_t{mon.y} + mon.height - size->second - margin;
  // Top right is the starting choice, so "tr" needs no branch and an unlisted suffix lands there
  // too.
  std::int64_t x = right;
  std::int64_t y = top;
  if (suffix == "tl") {
    x = left;
  } else if (suffix == "bl") {
    x = left;
    y = bottom;
  } else if (suffix == "br") {
    y = bottom;
  }
  auto to_i32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
  };
  if (!keep_inside(Pos{to_i32(x), to_i32(y)})) sync_tray();
}

}  // namespace

// ---- Time ----

std::uint64_t now() {
  {
    std::lock_guard lock(g_clock_mutex);
    // Called with the clock lock held: a test clock must not call now() or set_clock_for_tests
    // itself, since the mutex is not recursive.
    if (g_clock) return g_clock();
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A system clock set before 1970 reads as 0 instead of wrapping to a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void set_clock_for_tests(std::function<std::uint64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

// ---- State ----

void install_for_tests(std::unique_ptr<Mini> fresh) {
  // Lookups move to the new state before the old one is retired below.
  APP.store(fresh.get());
  // A snap check still waiting from an earlier state must not act on this one.
  MOVE_GEN.fetch_add(1);
  // The old state stays alive: a task of an earlier test may still hold it.
  static std::vector<std::unique_ptr<Mini>> retired;
  if (owned()) retired.push_back(std::move(owned()));
  owned() = std::move(fresh);
  g_tray_items.store(false);
}

void setup() {
  // A second call changes nothing.
  if (state() != nullptr) return;
  const auto folder = paths::app_dir();
  Settings s = read_settings(folder);
  std::error_code ec;
  // Tells real settings from defaults for watch_wanted. With the error code overload, a folder
  // that cannot be read counts as not saved instead of throwing.
  const bool saved = std::filesystem::is_regular_file(folder / kSettingsFile, ec);
  owned() = std::make_unique<Mini>(std::move(s), saved, folder, std::make_unique<DesktopShell>());
  // Published only once the object is complete, and before the watcher and show(), as show() fails
  // without a state.
  APP.store(owned().get());
  mini_watch::start();
  if (settings().open) (void)show();
}

// Returns a copy taken under the lock, or default settings before setup. To change something, edit
// the copy and pass it to store().
Settings settings() {
  Mini* m = state();
  if (m == nullptr) return {};
  std::lock_guard lock(m->settings_lock);
  return m->settings;
}

Result<void> store(const Settings& s) {
  Mini* m = state();
  if (m == nullptr) return failed();
  // The file is written first, so a failed write leaves the settings in memory as they were. The
  // lock is taken after the write and is not held during file access.
  if (auto written = persist(m->folder, s); !written) return fail(written.error());
  // From here on watch_wanted takes the os_notify setting into account.
  m->settings_saved.store(true);
  std::lock_guard lock(m->settings_lock);
  m->settings = s;
  return {};
}

// ---- The window ----

bool visible() {
  // A window that does not exist, or whose state cannot be read, counts as not visible.
  Mini* m = state();
  if (m == nullptr || !m->shell->exists()) return false;
  return m->shell->is_visible().value_or(false);
}

// Creates the window if needed, then sizes, places, stores and shows it, in that order. Calling it
// on a visible window applies the stored size and place again.
Result<void> show() {
  Mini* m = state();
  if (m == nullptr) return failed();
  Shell& shell = *m->shell;
  Settings s = settings();
  if (!shell.exists() && !shell.create(s)) return failed();
  const auto size = size_of(s.size);
  (void)shell.resize(size.width, size.height);
  const auto monitors = shell.monitors();
  Pos at = default_position(shell, s, monitors);
  // Each saved coordinate replaces the default separately, so a saved x without a saved y keeps
  // the default height.
  if (s.x) at.x = *s.x;
  if (s.y) at.y = *s.y;
  auto placed = keep_inside(at);
  if (!placed) return fail(placed.error());
  // What gets stored is the place keep_inside answered, which may differ from the one asked for.
  s.x = placed->x;
  s.y = placed->y;
  s.open = true;
  if (auto stored = store(s); !stored) return stored;
  if (!shell.show()) return failed();
  refresh_after_change(*m);
  return {};
}

Result<void> hide() {
  Mini* m = state();
  if (m == nullptr) return failed();
  // A window that was never created already counts as hidden, so only the setting changes.
  if (m->shell->exists() && !m->shell->hide()) return failed();
  Settings s = settings();
  s.open = false;
  if (auto stored = store(s); !stored) return stored;
  sync_tray();
  return {};
}

void on_window_event(const app::WindowEvent& event) {
  Mini* m = state();
  if (m == nullptr) return;
  switch (event.kind) {
    case app::WindowEvent::Kind::moved: {
      {
        // A drag sends many moves, so the place goes to memory alone here; the file is written
        // when the focus is lost. The inner block frees the lock before the snap check is started.
        std::lock_guard lock(m->settings_lock);
        m->settings.x = event.position.x;
        m->settings.y = event.position.y;
      }
      // fetch_add answers the old value, so adding 1 gives this move its own number: a counter at
      // 41 becomes 42 and 42 is passed on.
      snap_after_drag(MOVE_GEN.fetch_add(1) + 1);
      return;
    }
    case app::WindowEvent::Kind::close_requested:
      // The window is never closed, only hidden.
      (void)hide();
      return;
    case app::WindowEvent::Kind::focus_lost:
      // How a dragged position reaches the file; written off the GTK thread.
      boost::asio::post(rt::blocking_pool(), [m] { (void)persist(m->folder, settings()); });
      return;
    default:
      return;
  }
}

// ---- Watching, delivery and the badge ----

bool watch_wanted() {
  Mini* m = state();
  if (m == nullptr) return false;
  Shell& shell = *m->shell;
  if (visible()) return true;
  if (shell.standby_exists()) return true;
  if (shell.display_mode() != "window") return true;
  if (shell.app_locked()) return true;
  // The default for os_notify does not count as a wish; it matters only after settings have been
  // saved.
  if (!m->settings_saved.load()) return false;
  return settings().os_notify;
}

void order_notice() {
  Mini* m = state();
  if (m == nullptr || m->shell->usage_mode() != "shop" || !watch_wanted()) return;
  mini_feed::Event e;
  // Capped before the cast, so that an oversized clock value cannot turn negative in the signed
  // field.
  e.at = static_cast<std::int64_t>(std::min<std::uint64_t>(now(), std::numeric_limits<std::int64_t>::max()));
  e.sale = true;
  e.kind = mini_feed::Kind::order;
  // Taken only now because watch_wanted above may wait for the GTK thread, which could itself be
  // waiting for this lock.
  std::lock_guard lock(m->feed_lock);
  m->feed.bundler.push(e);
}

void deliver() {
  Mini* m = state();
  if (m == nullptr) return;
  const Settings s = settings();
  std::optional<mini_feed::Notice> notice;
  {
    std::lock_guard lock(m->feed_lock);
    auto& feed = m->feed;
    const auto at = static_cast<std::int64_t>(std::min<std::uint64_t>(now(), std::numeric_limits<std::int64_t>::max()));
    // Checked before last_delivery is set, so a pass with nothing to send does not start a new
    // 60-second wait.
    if (feed.bundler.items.empty()) return;
    // After a delivery at 1000, a call at 1059 leaves the events queued and one at 1060 sends
    // everything gathered so far in one notice.
    if (feed.bundler.last_delivery && at - *feed.bundler.last_delivery < 60) return;
    feed.bundler.last_delivery = at;
    std::vector<mini_feed::Event> taken = std::move(feed.bundler.items);
    // A moved-from vector has unspecified contents; clearing it makes the queue surely empty.
    feed.bundler.items.clear();
    // A recovered node goes into the notice but is not counted as unseen: three events with one
    // recovery add 2.
    const auto counted = std::count_if(taken.begin(), taken.end(), [](const mini_feed::Event& e) {
      return e.kind != mini_feed::Kind::node_recovered;
    });
    // Added in 64 bits, then capped, so the counter stops at its maximum instead of wrapping to a
    // small number.
    const std::uint64_t sum = std::uint64_t{feed.unseen} + static_cast<std::uint64_t>(counted);
    feed.unseen = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    notice = mini_feed::notice(taken, s.mask, s.locale);
    feed.last_notice = notice;
    // Runs under the feed lock and takes the settings lock inside it. Code holding the settings
    // lock must therefore not ask for the feed lock, or the two could block each other.
    badge(feed.unseen);
  }
  if (!notice) return;
  // Asked after the feed lock is released, since the answer may wait for the GTK thread. A visible
  // window gets the notice itself; the system notice is used only when it is not visible.
  if (visible())
    m->shell->emit("mini-notice", mini_feed::to_json(*notice));
  else if (s.os_notify)
    m->shell->notify(notice->title, notice->body, s.sound);
}

std::string tooltip_text(std::uint32_t n, bool en) {
  std::string text = en ? "Sablewick · Zibo" : "세이블윅 · 지보";
  if (n > 0) text += en ? " · " + std::to_string(n) + " new" : " · 새 소식 " + std::to_string(n);
  return text;
}

void badge(std::uint32_t n) {
  Mini* m = state();
  if (m == nullptr) return;
  Shell& shell = *m->shell;
  const bool en = english(settings());
  if (!shell.tray_made()) return;
  // The title has one writer per setting: for "alerts" it is written here, otherwise by
  // display_mode::on_snapshot. Zero clears it and 120 shows as "99".
  if (shell.tray_text() == "alerts")
    shell.set_tray_title(n > 0 ? std::optional<std::string>(std::to_string(std::min<std::uint32_t>(n, 99)))
                               : std::nullopt);
  shell.set_tray_tooltip(tooltip_text(n, en));
}

void mini_seen() {
  Mini* m = state();
  if (m == nullptr) return;
  {
    // Released at the end of this block because snapshot() below takes the same lock, which is not
    // recursive.
    std::lock_guard lock(m->feed_lock);
    m->feed.unseen = 0;
  }
  badge(0);
  m->shell->on_snapshot();
  if (visible()) m->shell->emit("mini-snapshot", snapshot());
}

Json snapshot() {
  Mini* m = state();
  if (m == nullptr) return Json::object();
  // Settings, usage mode and awake status are gathered before the feed lock, so none of these
  // calls runs while it is held.
  const Settings s = settings();
  const std::string mode = m->shell->usage_mode();
  const Json awake = m->shell->awake_status();
  mini_feed::SnapshotInputs in;
  in.locale = s.locale;
  in.now = static_cast<std::int64_t>(std::min<std::uint64_t>(now(), std::numeric_limits<std::int64_t>::max()));
  in.tz = s.tz;
  in.need = s.need;
  in.mask = s.mask;
  // The type is checked first because get<bool>() throws on any other type; a missing or odd value
  // counts as not holding.
  in.holding = awake.is_object() && awake.contains("holding") && awake["holding"].is_boolean() &&
               awake["holding"].get<bool>();
  if (s.locale != "en" && awake.is_object() && awake.contains("note") && awake["note"].is_string())
    in.note = awake["note"].get<std::string>();
  in.shop = mode == "shop";
  // Held until the return, as the tracker and health are read in place, not copied.
  std::lock_guard lock(m->feed_lock);
  const auto& feed = m->feed;
  in.balances = feed.balances;
  in.lock = feed.lock_label.empty() ? "unknown" : feed.lock_label;
  in.unseen = feed.unseen;
  Json out = mini_feed::snapshot(feed.tracker, feed.health, in);
  out["watching"] = feed.tracker.primed;
  // The key is present in either case, with null when there has been no notice.
  out["notice"] = feed.last_notice ? mini_feed::to_json(*feed.last_notice) : Json(nullptr);
  return out;
}

// ---- The tray ----

Result<app::TrayEntry> tray_submenu() {
  // Not settings(), which answers plain defaults until setup has run.
  const Settings s = read_settings();
  const bool en = english(s);
  using K = app::TrayEntry::Kind;
  // The ids passed in are a contract: on_menu matches them and cuts the size or corner off their
  // end, so a renamed entry must be changed there too.
  auto item = [](K kind, std::string id, std::string label, bool checked = false) {
    app::TrayEntry e;
    e.kind = kind;
    e.id = std::move(id);
    e.label = std::move(label);
    e.checked = checked;
    return e;
  };
  app::TrayEntry menu = item(K::submenu, "mini-menu", en ? "Mini window" : "미니 창");
  // Starts with the "Show" label; sync_tray corrects it once the window is visible.
  menu.entries.push_back(item(K::item, "mini-toggle", toggle_label(false, en)));
  menu.entries.push_back(item(K::separator, "", ""));
  menu.entries.push_back(item(K::item, "mini-size-s", en ? "Small (one line)" : "작게 (한 줄)"));
  menu.entries.push_back(item(K::item, "mini-size-m", en ? "Medium" : "보통"));
  menu.entries.push_back(item(K::item, "mini-size-l", en ? "Large" : "크게"));
  menu.entries.push_back(item(K::check, "mini-top", en ? "Keep on top" : "항상 위에", s.on_top));
  menu.entries.push_back(item(K::check, "mini-mask", en ? "Hide amounts" : "금액 가리기", s.mask));
  menu.entries.push_back(item(K::check, "mini-snap", en ? "Snap to screen edges" : "가장자리에 붙이기", s.snap));
  app::TrayEntry corners = item(K::submenu, "mini-corners", en ? "Move to corner" : "구석으로 보내기");
  corners.entries.push_back(item(K::item, "mini-corner-tr", en ? "Top right" : "오른쪽 위"));
  corners.entries.push_back(item(K::item, "mini-corner-br", en ? "Bottom right" : "오른쪽 아래"));
  corners.entries.push_back(item(K::item, "mini-corner-tl", en ? "Top left" : "왼쪽 위"));
  corners.entries.push_back(item(K::item, "mini-corner-bl", en ? "Bottom left" : "왼쪽 아래"));
  menu.entries.push_back(std::move(corners));
  // Turns on sync_tray, which does nothing before the submenu has been built.
  g_tray_items.store(true);
  return menu;
}

// Writes the entries from the settings in force and the window's real visibility, so it also
// undoes a check mark that a failed click left wrong.
void sync_tray() {
  Mini* m = state();
  if (m == nullptr || !g_tray_items.load()) return;
  const TrayItems items;
  const Settings s = settings();
  const bool en = english(s);
  Shell& shell = *m->shell;
  shell.set_tray_label(items.toggle, toggle_label(visible(), en));
  shell.set_tray_checked(items.top, s.on_top);
  shell.set_tray_checked(items.mask, s.mask);
  shell.set_tray_checked(items.snap, s.snap);
}

void on_menu(std::string_view id) {
  Mini* m = state();
  if (m == nullptr) return;
  // A click may already have flipped the mark in the menu, so a failed action needs it put back.
  auto settled = [](bool ok) {
    if (!ok) sync_tray();
  };
  if (id == "mini-toggle") {
    settled(visible() ? hide().has_value() : show().has_value());
  } else if (id == "mini-size-s" || id == "mini-size-m" || id == "mini-size-l") {
    Prefs p;
    // "mini-size-m" yields the size "m". The show() that follows resizes the window and also opens
    // it if it was hidden.
    p.size = std::string(id.substr(std::string_view("mini-size-").size()));
    auto set = mini_set(p);
    settled(set.has_value() && show().has_value());
  } else if (id == "mini-top" || id == "mini-mask" || id == "mini-snap") {
    // The new value is the opposite of the stored setting, not of the mark in the menu.
    const Settings s = settings();
    Prefs p;
    if (id == "mini-top") p.on_top = !s.on_top;
    if (id == "mini-mask") p.mask = !s.mask;
    if (id == "mini-snap") p.snap = !s.snap;
    settled(mini_set(p).has_value());
  } else if (id.starts_with("mini-corner-")) {
    corner(id.substr(std::string_view("mini-corner-").size()));
  }
}

// ---- Operating-system notices ----

void os_notify(const std::string& app_id, const std::string& title, const std::string& body, bool sound) {
  // A thread of its own keeps a slow notification service from holding up the caller. It is
  // detached and may outlive the call, so the texts are captured as copies.
  std::thread([app_id, title, body, sound] {
    // Shared by all these threads, so that two notices at once do not both initialise the library.
    // A failed start drops this notice, and the next one tries again.
    static std::mutex init_mutex;
    {
      std::lock_guard lock(init_mutex);
      if (!notify_is_initted() && !notify_init(app_id.c_str())) return;
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (n == nullptr) return;
    // The freedesktop sound theme's name for a short message chime.
    if (sound) notify_notification_set_hint_string(n, "sound-name", "message-new-instant");
    // Filled in on failure and then owned by this code, so it has to be freed; the failure itself
    // is not reported.
    GError* error = nullptr;
    (void)notify_notification_show(n, &error);
    if (error != nullptr) g_error_free(error);
    // Gives up this code's reference only; a notice already handed to the service stays on screen.
    g_object_unref(n);
  }).detach();
}

// ---- Commands ----

void register_commands(lib::Table& table) {
  // Settings and snapshot are read one after the other, each under its own lock, so a change in
  // between can show in just one of them.
  table.sync("mini_state", {}, []() -> Result<Json> {
    Json answer = Json::object();
    answer["settings"] = ui_settings(settings());
    answer["snapshot"] = snapshot();
    return answer;
  });
  table.task("mini_show", {"visible"}, [](bool shown) -> rt::Task<Result<Json>> {
    // The window calls wait for the GTK loop: off the I/O threads.
    auto job = [shown] { return shown ? show() : hide(); };
    auto done = co_await rt::blocking(std::move(job));
    // A failure passes on its message; success answers null, since there is nothing to report.
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
  });
  table.sync("mini_seen", {}, []() -> Result<Json> {
    mini_seen();
    return Json(nullptr);
  });
}

}  // namespace mini
