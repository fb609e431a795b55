#include "shell/app_gtk.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/random.h>

#include <boost/asio/post.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "common/atomic_file.h"
#include "common/hex.h"
#include "common/proc.h"
#include "common/secret.h"
#include "common/text.h"
#include "shell/call_text.h"
#include "shell/dropbox.h"
#include "shell/embedded.h"
#include "shell/fit.h"
#include "shell/lib.h"
#include "shell/save_grant.h"
#include "shell/window_system.h"
#include "shell/zibo_lifecycle.h"

// Last: Xlib defines short macros (None, Status, Bool) that nothing above may see.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace app {

// The windows on GTK and WebKit. Everything runs on the GTK thread, except
// emit() and on_main(), which any thread may call (app.h).
class GtkWindowSystem final : public WindowSystem {
 public:
  bool init(const std::filesystem::path& webview_folder) override;
  void set_command_handler(std::function<bool(lib::Call&&)> handler) override;

  bool create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) override;
  bool present_window(std::string_view label) override;
  void fit_main_window() override;

  std::optional<Point> outer_position(std::string_view label) override;
  std::optional<Size> outer_size(std::string_view label) override;
  std::optional<Point> inner_position(std::string_view label) override;
  std::optional<Size> inner_size(std::string_view label) override;
  bool move_window(std::string_view label, Point physical) override;
  bool resize_window(std::string_view label, double width, double height) override;
  bool move_window_logical(std::string_view label, double x, double y) override;
  std::vector<Rect> monitors() override;
  std::optional<Rect> current_monitor(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  std::optional<Rect> primary_monitor() override;
  std::optional<Cursor> cursor_position() override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<bool> is_focused(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool set_title(std::string_view label, const std::string& title) override;
  bool set_always_on_top(std::string_view label, bool on) override;
  bool set_decorated(std::string_view label, bool on) override;
  bool set_fullscreen(std::string_view label, bool on) override;
  bool destroy_window(std::string_view label) override;
  bool set_ignore_cursor(std::string_view label, bool ignore) override;
  bool composited() override;
  bool set_attention(std::string_view label, bool urgent) override;
  void on_window_events(std::string_view label, WindowEvents handler) override;

  bool show_tray(const TraySpec& spec) override;
  bool tray_made() override;
  bool has_tray() override;
  bool set_tray_label(std::string_view id, const std::string& label) override;
  bool set_tray_checked(std::string_view id, bool checked) override;
  bool set_tray_title(const std::string& title) override;
  bool set_tray_text(const std::string& text) override;
  bool insert_tray_entry(std::size_t position, const TrayEntry& entry) override;
  bool remove_tray_entry(std::string_view id) override;
  bool set_tray_badge(bool on) override;
  bool tray_badge() override;

  void run() override;
  void quit() override;
  void on_main(std::function<void()> fn) override;
  bool on_gtk_thread() override;
  void repeat(std::chrono::milliseconds interval, std::function<bool()> fn) override;
  void after_main_painted(std::function<void()> fn, std::chrono::milliseconds at_most) override;
  bool confirm(std::string_view title, std::string_view message) override;
  void emit(const std::string& label, const std::string& event, const Json& payload) override;
  void quit_on_stop_signals(std::function<rt::Task<std::string>()> quit_steps) override;
};

namespace {

constexpr const char* kScheme = "sablewick";
constexpr const char* kOrigin = "sablewick://app";
constexpr std::string_view kShellPrefix = "shell:";
constexpr std::string_view kOpenDialogCommand = "shell:open_dialog";
// Test-only (a window test runs): a file drop as the window would take it.
constexpr std::string_view kTestDropCommand = "shell:test_drop";
// Larger packed files are unpacked on the blocking pool: the fonts and the
// speech runtime would otherwise hold the window still while they inflate.
constexpr std::size_t kUnpackOnWorker = 256 * 1024;
constexpr const char* kUriList = "text/uri-list";

struct Window {
  std::string label;
  WindowConfig config;  // config.entry: the page path
  std::string nonce;  // what every message from this window's pages starts with
  unsigned serial = 0;
  GtkWidget* window = nullptr;
  // Made when the window is first shown: a hidden window's page would cost a
  // page process of its own while nobody sees it.
  WebKitWebView* view = nullptr;
  // The last button press in the page, for moving the window from a drag region.
  bool pressed = false;
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
  bool loaded = false;
  bool painted = false;
  unsigned page_deaths = 0;  // page processes that died under this window
  bool dragging = false;  // files from outside are over the window
  // The frame's last place and the content's last size, to tell a move from a resize.
  std::optional<Point> last_position;
  std::optional<Size> last_size;
};

struct TrayItemWidget {
  GtkWidget* widget = nullptr;
  gulong handler = 0;  // "activate", blocked while the program sets a check mark
};

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // the top menu
  std::map<std::string, TrayItemWidget, std::less<>> items;
  std::function<void(const std::string&)> chosen;
  std::function<void(bool)> connection;
  bool told_absent = false;
  bool badge = false;
};

struct State {
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  // Window events by label, kept across a window made again.
  std::map<std::string, WindowEvents, std::less<>> handlers;
  unsigned next_serial = 1;
  gint64 started = 0;
  // The main window has drawn its loaded page once; what waits for that.
  bool main_painted = false;
  std::vector<std::function<void()>> after_main_paint;
  Tray tray;
  // The web context's data and the tray's icon files; named by init().
  std::filesystem::path webview;
};

State& state() {
  static State s;
  return s;
}

// Set once before the first window; read on the GTK thread.
std::function<bool(lib::Call&&)>& command_handler() {
  static std::function<bool(lib::Call&&)> handler;
  return handler;
}

// The thread that opened the display: the only one that may touch GTK.
std::atomic<std::thread::id> g_gtk_thread{};
// Read by the quit flow's status from the runtime; written on the GTK thread.
std::atomic<bool> g_tray_made{false};
// A notification host shows the icon: the tray counts only then.
std::atomic<bool> g_tray_connected{false};

// Test-only: a script every window runs after its page has loaded; the
// windows' title changes and first paints are then written to stderr.
const char* test_script() {
  static const char* script = std::getenv("SABLEWICK_TEST_SCRIPT");
  return script != nullptr && *script != '\0' ? script : nullptr;
}

// Test-only: labels of windows to open at start besides the main window,
// separated by commas ("mini,standby").
const char* test_open() {
  static const char* labels = std::getenv("SABLEWICK_TEST_OPEN");
  return labels != nullptr && *labels != '\0' ? labels : nullptr;
}

Window* find_window(std::string_view label) {
  auto& windows = state().windows;
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

std::string make_nonce() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return hex::encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Whether the view shows one of our own pages. Answers and events carry the
// owner's data; a page of any other address must never receive them, whatever
// brought it into the view.
bool is_own_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

bool shows_own_page(const Window* w) {
  return w->view != nullptr && is_own_uri(webkit_web_view_get_uri(w->view));
}

// --- raw-byte answers --------------------------------------------------------
// A command's raw bytes wait here, on the GTK thread only, under a one-time
// token until the asking window's page fetches them from kRawPath. Bound to
// that window: another window's page asking for the token gets nothing, and
// the entry is gone either way. Unfetched answers go after a minute, and at
// most kRawPerWindow wait per window, so a page that never fetches cannot
// pile up model pieces in memory.
struct RawAnswer {
  std::string label;
  unsigned serial = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::chrono::steady_clock::time_point made;
};
constexpr std::size_t kRawPerWindow = 4;
constexpr std::chrono::seconds kRawLife{60};
std::map<std::string, RawAnswer, std::less<>>& raw_answers() {
  static std::map<std::string, RawAnswer, std::less<>> m;
  return m;
}

std::string keep_raw(const std::string& label, unsigned serial, std::vector<std::uint8_t> bytes) {
  auto& m = raw_answers();
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(m, [now](const auto& e) { return now - e.second.made > kRawLife; });
  for (;;) {
    auto oldest = m.end();
    std::size_t count = 0;
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (it->second.label != label) continue;
      ++count;
      if (oldest == m.end() || it->second.made < oldest->second.made) oldest = it;
    }
    if (count < kRawPerWindow) break;
    m.erase(oldest);
  }
  std::string token = make_nonce();
  m.emplace(token, RawAnswer{label, serial, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), now});
  return token;
}

// The kept bytes of the token when the asking view is the window they were
// kept for; the token is used up in any case.
std::shared_ptr<const std::vector<std::uint8_t>> take_raw(std::string_view token, WebKitWebView* asking) {
  auto& m = raw_answers();
  const auto it = m.find(token);
  if (it == m.end()) return nullptr;
  RawAnswer entry = std::move(it->second);
  m.erase(it);
  if (std::chrono::steady_clock::now() - entry.made > kRawLife) return nullptr;
  Window* w = find_window(entry.label);
  if (w == nullptr || w->serial != entry.serial || w->view == nullptr || w->view != asking) return nullptr;
  return entry.bytes;
}
// --- end raw-byte answers ----------------------------------------------------

// The answer goes back only to the page load of the window that asked; a
// window closed and made again under the same label gets a new serial.
void reply(const std::string& label, unsigned serial, const Json& id, lib::Answer answer) {
  Window* w = find_window(label);
  if (w == nullptr || w->serial != serial || !shows_own_page(w)) return;
  // --- raw-byte answers: never evaluated as script; the page fetches them.
  if (answer && lib::is_raw(*answer)) {
    const std::string token = keep_raw(label, serial, std::move(answer->get_binary()));
    evaluate(w->view, "typeof window.__SABLEWICK_REPLY__ === 'function' && window.__SABLEWICK_REPLY__(" +
                          dump(id) + ", true, null, " + dump(Json(token)) + ");");
    return;
  }
  // --- end raw-byte answers
  const Json value = answer ? *answer : lib::failure_value(answer.error());
  evaluate(w->view, "typeof window.__SABLEWICK_REPLY__ === 'function' && window.__SABLEWICK_REPLY__(" +
                        dump(id) + ", " + (answer ? "true" : "false") + ", " + dump(value) + ");");
}

bool starts_with_nonce(std::string_view text, std::string_view nonce) {
  if (text.size() < nonce.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < nonce.size(); ++i)
    diff |= static_cast<unsigned char>(text[i] ^ nonce[i]);
  return diff == 0;
}

// Who asked for a save dialog: the window, and the page's responder.
struct SaveAsker {
  std::string window;
  lib::Responder respond;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The responder of the page that opened the dialog: the path goes back to it alone.
  std::unique_ptr<SaveAsker> asker(static_cast<SaveAsker*>(data));
  Json chosen(nullptr);
  // A cancelled dialog withdraws the window's earlier choice too.
  save_grant::take(asker->window);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(file);
      save_grant::remember(asker->window, std::string(file));
      g_free(file);
    }
  }
  g_object_unref(dialog);
  asker->respond(std::move(chosen));
}

// The system's save dialog over the asking window; answers the chosen path,
// or null when cancelled.
void open_save_dialog(Window* w, const SaveDialogAsk& ask, const lib::Responder& respond) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      ask.title.c_str(), GTK_WINDOW(w->window), GTK_FILE_CHOOSER_ACTION_SAVE, "저장", "취소");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!ask.name.empty()) gtk_file_chooser_set_current_name(chooser, ask.name.c_str());
  for (const auto& f : ask.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes it
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), (new SaveAsker{w->label, respond}));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveAsker> asker(static_cast<SaveAsker*>(data));
  Json chosen(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = text::utf8_lossy(file);
      g_free(file);
    }
  }
  g_object_unref(dialog);
  asker->respond(std::move(chosen));
}

// The system's open dialog for one file, or one folder, over the asking
// window; answers the chosen path, or null when cancelled. The extension "*"
// stands for every file.
void open_open_dialog(Window* w, const SaveDialogAsk& ask, bool folder, const lib::Responder& respond) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(ask.title.c_str(), GTK_WINDOW(w->window),
                                  folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  "열기", "취소");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (!folder) {
    for (const auto& f : ask.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), (new SaveAsker{w->label, respond}));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The shell's own services, after the same gate as the program's commands.
void serve_shell(Window* w, lib::Call&& call) {
  if (auto refusal = lib::gate_refusal(call.window, call.name)) {
    call.respond(std::unexpected(std::string(*refusal)));
    return;
  }
  if (call.name == lib::kDragService) {
    if (w->pressed)
      gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->button), w->root_x, w->root_y,
                                 w->time);
    call.respond(Json(nullptr));
    return;
  }
  if (call.name == kSaveDialogCommand) {
    auto ask = read_save_dialog_ask(call.payload);
    if (!ask) {
      call.respond(std::unexpected(std::move(ask.error())));
      return;
    }
    open_save_dialog(w, *ask, call.respond);
    return;
  }
  if (call.name == kOpenDialogCommand) {
    auto ask = read_save_dialog_ask(call.payload);
    if (!ask) {
      call.respond(std::unexpected(std::move(ask.error())));
      return;
    }
    auto folder = lib::detail::read_param<std::optional<bool>>(std::string(kOpenDialogCommand), "folder", call.payload);
    if (!folder) {
      call.respond(std::unexpected(std::move(folder.error())));
      return;
    }
    open_open_dialog(w, *ask, folder->value_or(false), call.respond);
    return;
  }
  if (call.name == kTestDropCommand && test_script() != nullptr) {
    auto uris = lib::detail::read_param<std::vector<std::string>>(std::string(kTestDropCommand), "uris", call.payload);
    if (!uris) {
      call.respond(std::unexpected(std::move(uris.error())));
      return;
    }
    const std::string label = w->label;
    take_drop(*uris, [label](const std::string& event, const Json& payload) { emit(label, event, payload); });
    call.respond(Json(nullptr));
    return;
  }
  call.respond(std::unexpected(lib::not_found_text(call.name)));
}

// A channel's texts go to the page load that passed it, as the answer does.
void channel_text(const std::string& label, unsigned serial, std::uint64_t id, const std::string& text) {
  Window* w = find_window(label);
  if (w == nullptr || w->serial != serial || !shows_own_page(w)) return;
  evaluate(w->view, "typeof window.__SABLEWICK_CHANNEL__ === 'function' && window.__SABLEWICK_CHANNEL__(" +
                        std::to_string(id) + ", " + dump(Json(text)) + ");");
}

// The call's channels when its arguments pass any, else none.
std::shared_ptr<lib::Channels> channels_of(const Json& args, const std::string& label, unsigned serial) {
  if (!args.is_object()) return nullptr;
  const bool any = std::any_of(args.begin(), args.end(),
                               [](const Json& v) { return v.is_object() && v.contains(lib::kChannelMark); });
  if (!any) return nullptr;
  return std::make_shared<lib::Channels>([label, serial](std::uint64_t id, const std::string& text) {
    on_main([label, serial, id, text] { channel_text(label, serial, id, text); });
  });
}

// Wipes a message's text on every way out: a call may carry a pass phrase.
using secret::WipeJson;
using secret::WipeText;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  std::string text(raw);
  secret::wipe(raw, text.size());
  g_free(raw);
  const WipeText wipe_text{&text};
  // Framed pages of other origins can reach the handler too, but never see
  // the nonce; and only our own pages may call, whatever the frame says.
  if (!starts_with_nonce(text, w->nonce)) return;
  if (!shows_own_page(w)) return;

  // A file's bytes arrive as an array of numbers: read into one buffer, not a
  // JSON value for every byte.
  Json message = call_text::read(std::string_view(text).substr(w->nonce.size()));
  const WipeJson wipe_message{&message};
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return;
  const Json id = message.value("id", Json(nullptr));
  const std::string name = message["cmd"].get<std::string>();
  // Taken out, not copied: the payload is the one copy, wiped once read.
  Json args = Json::object();
  if (auto it = message.find("args"); it != message.end()) args = std::move(*it);

  const std::string label = w->label;
  const unsigned serial = w->serial;
  lib::Responder respond([label, serial, id](lib::Answer answer) {
    on_main([label, serial, id, answer = std::move(answer)]() mutable { reply(label, serial, id, std::move(answer)); });
  });
  lib::Call call{label, name, std::move(args), respond};
  call.channels = channels_of(std::get<Json>(call.payload), label, serial);
  if (name.starts_with(kShellPrefix)) {
    serve_shell(w, std::move(call));
    return;
  }
  const auto& handler = command_handler();
  if (!handler || !handler(std::move(call))) respond(std::unexpected(lib::not_found_text(name)));
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->pressed = true;
  w->button = event->button;
  w->root_x = static_cast<gint>(event->x_root);
  w->root_y = static_cast<gint>(event->y_root);
  w->time = event->time;
  return FALSE;
}

void finish_request(WebKitURISchemeRequest* request, const embedded::Entry& entry,
                    std::shared_ptr<const std::string> body) {
  // The stream reads the string in place and lets it go with the last reader.
  auto* owner = new std::shared_ptr<const std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*owner)->data(), (*owner)->size(),
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, owner);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  const std::string_view full_type = entry.mime;
  const std::string mime(full_type.substr(0, full_type.find(';')));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", entry.mime);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              embedded::content_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// --- raw-byte answers
void finish_raw(WebKitURISchemeRequest* request, std::shared_ptr<const std::vector<std::uint8_t>> body) {
  auto* owner = new std::shared_ptr<const std::vector<std::uint8_t>>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*owner)->data(), (*owner)->size(),
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p); }, owner);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy", embedded::content_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Answers a request for a kept raw answer; false when the path is not one.
bool serve_raw(WebKitURISchemeRequest* request, std::string_view path) {
  if (!path.starts_with(lib::kRawPath)) return false;
  auto bytes = take_raw(path.substr(lib::kRawPath.size()), webkit_uri_scheme_request_get_web_view(request));
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such answer");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return true;
  }
  finish_raw(request, std::move(bytes));
  return true;
}
// --- end raw-byte answers

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && serve_raw(request, path)) return;  // raw-byte answers
  const auto file = embedded::find(path != nullptr ? path : "/");
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no pages are embedded");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (file->packed.size() <= kUnpackOnWorker) {
    finish_request(request, *file->entry, std::make_shared<const std::string>(embedded::unpack(*file)));
    return;
  }
  // The request is answered on this thread once the worker is done; the
  // reference keeps it alive if its page goes away meanwhile.
  g_object_ref(request);
  boost::asio::post(rt::blocking_pool(), [request, packed = *file] {
    auto body = std::make_shared<const std::string>(embedded::unpack(packed));
    on_main([request, entry = packed.entry, body] {
      finish_request(request, *entry, body);
      g_object_unref(request);
    });
  });
}

bool opens_outside(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (uri.size() < scheme.size()) continue;
    if (g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

void open_outside(const std::string& uri) {
  if (!opens_outside(uri)) return;
  // The opener may wait for the browser to start: not on the quick pool.
  rt::post_waiting([uri] { (void)proc::run({"xdg-open", uri}); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The window itself shows only our own pages: the bridge and every event
    // belong to them. A page elsewhere opens in the owner's browser instead.
    // Frames may show other addresses (the content policy says which); only
    // the response tells a navigation of the window from one of a frame.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (is_own_uri(uri)) return FALSE;
    if (uri != nullptr) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // No frame of ours ever shows a local file; a file dropped where the drop
    // handler did not take it would otherwise replace the page.
    if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  } else if (uri != nullptr) {
    open_outside(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(top), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (!alert) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  return TRUE;
}

// The microphone, for asking Zibo by voice: only our own pages may have it,
// and only the microphone (no camera, no screen). Every other request gets
// the engine's own answer, which refuses.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool devices = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (!media && !devices) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string ours = std::string(kScheme) + "://";
  bool allow = uri != nullptr && g_ascii_strncasecmp(uri, ours.c_str(), ours.size()) == 0;
  if (allow && media) {
    auto* ask = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = webkit_user_media_permission_is_for_audio_device(ask) && !webkit_user_media_permission_is_for_video_device(ask) &&
            !webkit_user_media_permission_is_for_display_device(ask);
  }
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

void load_page(Window* w);

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && !is_own_uri(webkit_web_view_get_uri(view))) {
    // Whatever slipped past the response check (a page with no response of
    // its own) is replaced by the window's own page at once.
    load_page(w);
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED && w->loaded && test_script() != nullptr) {
    // The page loaded itself again: a new document took the window's. A test's
    // script runs on the first load only, so a test learns of it at once
    // instead of waiting for steps that will not come.
    std::fprintf(stderr, "%s 창의 화면을 다시 불러왔습니다.\n", w->label.c_str());
  }
  if (event != WEBKIT_LOAD_FINISHED || w->loaded) return;
  w->loaded = true;
  if (test_script() == nullptr) return;
  // The script learns whether its page is a fresh start or a reload after a
  // page process died, so that it does not repeat what it already did.
  const std::string script =
      "window.__SABLEWICK_TEST_PAGE_DEATHS__ = " + std::to_string(w->page_deaths) + ";\n" + test_script();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) {
          std::fprintf(stderr, "sablewick: test script failed: %s\n", error->message);
          g_error_free(error);
        }
        if (value != nullptr) g_object_unref(value);
      },
      nullptr);
}

// A refused or failed load of another address leaves our page in place; the
// engine's error page would take the window instead, with no bridge to quit by.
// Should the view not be back on our page once the failure has settled, the
// page is loaded again rather than left without answers.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  if (is_own_uri(uri)) return FALSE;
  const auto* w = static_cast<const Window*>(data);
  on_main([label = w->label, serial = w->serial] {
    Window* now = find_window(label);
    if (now != nullptr && now->serial == serial && !shows_own_page(now)) load_page(now);
  });
  return TRUE;
}

// A page whose process died (a crash, the memory limit) leaves a blank window
// that cannot even be quit: load it again. (The program never ends a page
// process itself; an ending it asked for is left alone.) A quit the main page
// had begun dies with it: the moving calls it held back are let go, and the
// page is asked again, so the owner's quit comes back as the quit dialog
// instead of leaving sends refused with no dialog to cancel.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* w = static_cast<Window*>(data);
  std::fprintf(stderr, "%s 창의 화면이 멈춰(%d) 다시 불러옵니다.\n", w->label.c_str(), static_cast<int>(reason));
  if (w->label == "main" && zibo_lifecycle::quitting()) {
    zibo_lifecycle::set_quitting(false);
    mark_close_requested();
  }
  ++w->page_deaths;
  w->loaded = false;
  load_page(w);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const auto* w = static_cast<const Window*>(data);
  const char* title = webkit_web_view_get_title(view);
  std::fprintf(stderr, "sablewick: %s title %s\n", w->label.c_str(), title != nullptr ? title : "");
}

void load_page(Window* w) {
  webkit_web_view_load_uri(w->view, (std::string(kOrigin) + w->config.entry).c_str());
}

// The steps that waited for the main window's first paint (or for their
// time to run out), each once.
void run_after_main_paint() {
  std::vector<std::function<void()>> waiting = std::move(state().after_main_paint);
  state().after_main_paint.clear();
  for (auto& step : waiting)
    step();
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->loaded && !w->painted) {
    w->painted = true;
    if (w->label == "main" && !state().main_painted) {
      state().main_painted = true;
      // After this draw has reached the screen, not inside it.
      on_main(run_after_main_paint);
    }
    if (test_script() != nullptr) {
      std::fprintf(stderr, "sablewick: %s painted %lld ms after start\n", w->label.c_str(),
                    static_cast<long long>((g_get_monotonic_time() - state().started) / 1000));
    }
  }
  return FALSE;
}

// The urgency hint on a toplevel. GTK writes the X hints of a withdrawn
// (hidden) window only when it is shown again, which is exactly when the hint
// matters least, so on X11 the hints are written at once as well.
void set_urgency(GtkWidget* window, bool urgent) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), urgent ? TRUE : FALSE);
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const ::Window xid = GDK_WINDOW_XID(surface);
  XWMHints* hints = XGetWMHints(display, xid);
  if (hints == nullptr) hints = XAllocWMHints();
  if (hints == nullptr) return;
  if (urgent)
    hints->flags |= XUrgencyHint;
  else
    hints->flags &= ~XUrgencyHint;
  XSetWMHints(display, xid, hints);
  XFree(hints);
  XFlush(display);
}

// The owner came to the window: whatever asked for attention has it.
gboolean on_main_focus(GtkWidget* window, GdkEvent*, gpointer) {
  set_urgency(window, false);
  return FALSE;
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer) {
  request_close();
  return TRUE;
}

// The handler of the window's label, copied: it may replace itself.
WindowEvents handler_of(std::string_view label) {
  auto& handlers = state().handlers;
  auto it = handlers.find(label);
  return it == handlers.end() ? WindowEvents{} : it->second;
}

void tell(std::string_view label, WindowEvent event) {
  if (auto handler = handler_of(label)) handler(event);
}

int scale_of(GtkWidget* window) {
  const int scale = gtk_widget_get_scale_factor(window);
  return scale > 0 ? scale : 1;
}

// Any other window with an owner is its owner's to close or keep.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  const auto* w = static_cast<const Window*>(data);
  const WindowEvents handler = handler_of(w->label);
  if (!handler) return FALSE;
  handler(WindowEvent{WindowEvent::Kind::close_requested, {}});
  return TRUE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const int scale = scale_of(widget);
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const Point place{x * scale, y * scale};
  const Size size{width * scale, height * scale};
  const bool moved = !w->last_position || w->last_position->x != place.x || w->last_position->y != place.y;
  const bool resized = !w->last_size || w->last_size->width != size.width || w->last_size->height != size.height;
  w->last_position = place;
  w->last_size = size;
  const std::string label = w->label;
  if (resized) tell(label, WindowEvent{WindowEvent::Kind::resized, {}});
  if (moved) tell(label, WindowEvent{WindowEvent::Kind::moved, place});
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  tell(static_cast<const Window*>(data)->label, WindowEvent{WindowEvent::Kind::focus_gained, {}});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  tell(static_cast<const Window*>(data)->label, WindowEvent{WindowEvent::Kind::focus_lost, {}});
  return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer) {
  auto& windows = state().windows;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->second->window == widget) {
      const std::string label = it->first;
      windows.erase(it);
      tell(label, WindowEvent{WindowEvent::Kind::destroyed, {}});
      return;
    }
  }
}

// Files dragged in from outside (a file manager); drags that start in our own
// pages, and drags of text, stay with WebKit.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// The drag handlers run before WebKit's own and end the signal for file
// drags, so that WebKit never sees them and never navigates to the file.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!is_file_drag(context)) return FALSE;
  if (!w->dragging) {
    w->dragging = true;
    emit(w->label, "drop-enter", Json::object());
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK also sends this just before a drop.
void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->dragging) return;
  w->dragging = false;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  emit(w->label, "drop-leave", Json::object());
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                  guint time, gpointer user) {
  if (!is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const auto* w = static_cast<const Window*>(user);
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u != nullptr; ++u)
      uris.emplace_back(*u);
    g_strfreev(list);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  const std::string label = w->label;
  take_drop(uris, [label](const std::string& event, const Json& payload) { emit(label, event, payload); });
}

// The tray icon's picture, kept as a file because the notification area
// takes an icon by name or by file. Written only when it differs. Given as a
// whole path: with an icon folder instead, the library's fallback icon reads
// past the end of GTK's search-path list.
std::string tray_icon_file() {
  const auto file = embedded::find("/vezav-head.png");
  if (!file || std::string_view(file->entry->path) != "/vezav-head.png") return {};
  const std::filesystem::path folder = state().webview / "tray";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  const std::filesystem::path target = folder / "sablewick-tray.png";
  const std::string bytes = embedded::unpack(*file);
  const auto current = atomic_file::read(target);
  if (!current || *current != bytes) {
    if (!atomic_file::write(target, bytes)) return {};
  }
  return target.string();
}

// A picture of the tray as a PNG file beside the icon's, written only when it
// differs; the whole path, or empty when it cannot be written.
std::string tray_picture_file(const std::vector<std::uint8_t>& rgba, int side, const char* name) {
  if (side <= 0 || rgba.size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4,
                                               nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!encoded) return {};
  const std::string bytes(png, size);
  g_free(png);
  const std::filesystem::path folder = state().webview / "tray";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  const std::filesystem::path target = folder / name;
  const auto current = atomic_file::read(target);
  if (!current || *current != bytes) {
    if (!atomic_file::write(target, bytes)) return {};
  }
  return target.string();
}

void on_tray_item(GtkMenuItem*, gpointer data) {
  const std::string id(static_cast<const char*>(data));
  // Copied: the handler may change the menu.
  const auto chosen = state().tray.chosen;
  if (chosen) chosen(id);
}

void on_tray_connection(AppIndicator*, gboolean connected, gpointer) {
  Tray& tray = state().tray;
  g_tray_connected.store(connected != FALSE);
  if (tray.connection) tray.connection(connected != FALSE);
  if (connected || tray.told_absent) return;
  tray.told_absent = true;
  std::fprintf(stderr, "알림 영역을 찾지 못해 트레이 아이콘 없이 계속합니다.\n");
}

GtkWidget* tray_menu(const std::vector<TrayEntry>& entries);

// One entry's widget, recorded under its id (when it has one) so that later
// changes can find it.
GtkWidget* tray_widget(const TrayEntry& entry) {
  Tray& tray = state().tray;
  GtkWidget* widget = nullptr;
  switch (entry.kind) {
    case TrayEntry::Kind::separator:
      widget = gtk_separator_menu_item_new();
      break;
    case TrayEntry::Kind::submenu:
      widget = gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), tray_menu(entry.entries));
      break;
    case TrayEntry::Kind::check:
      widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked ? TRUE : FALSE);
      break;
    case TrayEntry::Kind::item:
      widget = gtk_menu_item_new_with_label(entry.label.c_str());
      break;
  }
  if (entry.kind == TrayEntry::Kind::item || entry.kind == TrayEntry::Kind::check) {
    const gulong handler = g_signal_connect_data(widget, "activate", G_CALLBACK(on_tray_item),
                                                 g_strdup(entry.id.c_str()),
                                                 [](gpointer data, GClosure*) { g_free(data); },
                                                 static_cast<GConnectFlags>(0));
    tray.items[entry.id] = TrayItemWidget{widget, handler};
  } else if (!entry.id.empty()) {
    tray.items[entry.id] = TrayItemWidget{widget, 0};
  }
  if (!entry.enabled) gtk_widget_set_sensitive(widget, FALSE);
  return widget;
}

GtkWidget* tray_menu(const std::vector<TrayEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayEntry& entry : entries)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), tray_widget(entry));
  return menu;
}

// Defined before any page script, in the top frame only. The nonce lives in a
// closure, so even the page's own scripts cannot read it off a property.
std::string bridge_script(const std::string& label, const std::string& nonce) {
  return "(() => {\n"
         "  const nonce = " +
         dump(nonce) +
         ";\n"
         "  const handler = window.webkit.messageHandlers.sablewick;\n"
         "  Object.defineProperty(window, '__SABLEWICK_WINDOW__', { value: " +
         dump(label) +
         " });\n"
         "  Object.defineProperty(window, '__SABLEWICK_POST__', {\n"
         "    value: (text) => handler.postMessage(nonce + String(text)),\n"
         "  });\n"
         "})();\n";
}

// Steps queued for the GTK thread that have not run yet. Once the loop has
// ended nothing would ever run them, so they are dropped there: a thread that
// waits for a step's answer (a promise the step holds) then hears that the
// loop is gone instead of waiting for ever, and the runtime's threads can be
// joined at exit.
struct QueuedSteps {
  std::mutex mutex;
  std::unordered_set<std::function<void()>*> pending;
  bool ended = false;
};

QueuedSteps& queued_steps() {
  static auto* steps = new QueuedSteps;  // outlives every thread that queues
  return *steps;
}

gboolean run_function(gpointer data) {
  auto* queued = static_cast<std::function<void()>*>(data);
  std::function<void()> step;
  {
    auto& steps = queued_steps();
    std::lock_guard lock(steps.mutex);
    steps.pending.erase(queued);
    step = std::move(*queued);
  }
  if (step) step();
  return G_SOURCE_REMOVE;
}

void drop_function(gpointer data) {
  auto* queued = static_cast<std::function<void()>*>(data);
  {
    auto& steps = queued_steps();
    std::lock_guard lock(steps.mutex);
    steps.pending.erase(queued);
  }
  delete queued;
}

// The loop has ended: the steps still waiting are dropped, outside the lock
// (what they hold may queue again, which is then dropped at once).
void drop_queued_steps() {
  std::vector<std::function<void()>> dropped;
  {
    auto& steps = queued_steps();
    std::lock_guard lock(steps.mutex);
    steps.ended = true;
    dropped.reserve(steps.pending.size());
    for (auto* queued : steps.pending) dropped.push_back(std::move(*queued));
  }
}

}  // namespace

// The pages follow the desktop's language: LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG as the desktop reads them ("ko_KR.UTF-8" becomes "ko-KR").
static void set_page_languages(WebKitWebContext* context) {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag(*name);
    if (tag == "C" || tag == "POSIX" || tag.starts_with("C.")) continue;
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  for (const auto& t : tags)
    list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

void GtkWindowSystem::set_command_handler(std::function<bool(lib::Call&&)> handler) {
  command_handler() = std::move(handler);
}

bool GtkWindowSystem::init(const std::filesystem::path& webview_folder) {
  auto& s = state();
  s.started = g_get_monotonic_time();
  s.webview = webview_folder;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  g_gtk_thread.store(std::this_thread::get_id());

  const std::string folder = webview_folder.string();
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (folder + "/data").c_str(),
                                      "base-cache-directory", (folder + "/cache").c_str(), nullptr);
  s.context = webkit_web_context_new_with_website_data_manager(data);
  set_page_languages(s.context);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(s.context, kScheme, on_scheme_request, nullptr, nullptr);
  // Secure and CORS-enabled: module scripts, fetch and synchronous requests
  // work on our own origin, and its local storage is kept.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return true;
}

namespace {

// Makes the window's page view, puts it in the window and loads its page.
void make_view(Window* w) {
  auto& s = state();
  const WindowConfig& config = w->config;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::sablewick", G_CALLBACK(on_message), w);
  webkit_user_content_manager_register_script_message_handler(content, "sablewick");
  const std::string source = bridge_script(config.label, w->nonce);
  const gchar* const allow[] = {"sablewick://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  for (const std::string& start : config.start_scripts) {
    WebKitUserScript* own = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, own);
    webkit_user_script_unref(own);
  }

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Recording a spoken question needs the page's media capture.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Window tests record from the engine's stand-in microphone, a test tone.
  if (test_script() != nullptr && std::getenv("SABLEWICK_TEST_MOCK_CAPTURE") != nullptr)
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect_after(w->view, "draw", G_CALLBACK(on_draw), w);
  if (test_script() != nullptr) {
    g_signal_connect(w->view, "notify::title", G_CALLBACK(on_title), w);
    std::fprintf(stderr, "sablewick: %s view made %lld ms after start\n", w->label.c_str(),
                 static_cast<long long>((g_get_monotonic_time() - s.started) / 1000));
  }

  // A window that cannot be resized takes the size its content asks for.
  if (config.width > 0 && config.height > 0 && !config.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(w->view), config.width, config.height);
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  if (config.label == "main") {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w);
  }
  load_page(w);
  gtk_widget_show(GTK_WIDGET(w->view));
}

}  // namespace

bool GtkWindowSystem::create_window(const WindowConfig& config) {
  auto& s = state();
  if (s.context == nullptr || find_window(config.label) != nullptr) return false;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = config.label;
  w->config = config;
  w->nonce = make_nonce();
  w->serial = s.next_serial++;

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, config.title.c_str());
  if (config.width > 0 && config.height > 0) gtk_window_set_default_size(window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorated ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, config.focused ? TRUE : FALSE);
  if (config.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
      gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
  }
  if (config.fullscreen) {
    // A fixed size would hold the window manager back from filling the screen.
    gtk_window_set_resizable(window, TRUE);
    gtk_window_fullscreen(window);
  }
  if (config.label == "main") {
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_main_focus), nullptr);
  } else {
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  }
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), nullptr);

  s.windows.emplace(config.label, std::move(owned));
  if (config.visible) {
    make_view(w);
    gtk_widget_show(w->window);
  }
  return true;
}

bool GtkWindowSystem::has_window(std::string_view label) {
  return find_window(label) != nullptr;
}

bool GtkWindowSystem::present_window(std::string_view label) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  if (w->view == nullptr) make_view(w);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

void GtkWindowSystem::fit_main_window() {
  Window* w = find_window("main");
  if (w == nullptr) return;
  GdkWindow* surface = gtk_widget_get_window(w->window);
  if (surface == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (monitor == nullptr) return;
  // GTK measures in logical pixels; the cap is worked out on physical ones.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  const auto size =
      fit::cap_and_size(area.width * scale, area.height * scale, scale, width * scale, height * scale);
  if (!size) return;
  gtk_window_resize(GTK_WINDOW(w->window), size->width, size->height);
  gtk_window_move(GTK_WINDOW(w->window), area.x + (area.width - size->width) / 2,
                  area.y + (area.height - size->height) / 2);
}

// ---- Window state and geometry ----

namespace {

GtkWindow* gtk_of(std::string_view label) {
  Window* w = find_window(label);
  return w == nullptr ? nullptr : GTK_WINDOW(w->window);
}

Rect physical(const GdkRectangle& r, int scale) {
  return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

}  // namespace

std::optional<Point> GtkWindowSystem::outer_position(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  const int scale = scale_of(GTK_WIDGET(window));
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(window, &x, &y);
  return Point{x * scale, y * scale};
}

std::optional<Size> GtkWindowSystem::outer_size(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  const int scale = scale_of(GTK_WIDGET(window));
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    if (frame.width > 0 && frame.height > 0) return Size{frame.width * scale, frame.height * scale};
  }
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(window, &width, &height);
  return Size{width * scale, height * scale};
}

std::optional<Point> GtkWindowSystem::inner_position(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return std::nullopt;
  const int scale = scale_of(GTK_WIDGET(window));
  gint x = 0;
  gint y = 0;
  gdk_window_get_origin(surface, &x, &y);
  return Point{x * scale, y * scale};
}

std::optional<Size> GtkWindowSystem::inner_size(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  const int scale = scale_of(GTK_WIDGET(window));
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(window, &width, &height);
  return Size{width * scale, height * scale};
}

bool GtkWindowSystem::move_window(std::string_view label, Point place) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return false;
  const int scale = scale_of(GTK_WIDGET(window));
  gtk_window_move(window, place.x / scale, place.y / scale);
  return true;
}

bool GtkWindowSystem::resize_window(std::string_view label, double width, double height) {
  Window* w = find_window(label);
  if (w == nullptr || !(width >= 1) || !(height >= 1) || width > 1e5 || height > 1e5) return false;
  const int wide = static_cast<int>(std::lround(width));
  const int high = static_cast<int>(std::lround(height));
  w->config.width = wide;
  w->config.height = high;
  // A window that cannot be resized by hand takes its page's size.
  if (!w->config.resizable && w->view != nullptr) gtk_widget_set_size_request(GTK_WIDGET(w->view), wide, high);
  gtk_window_resize(GTK_WINDOW(w->window), wide, high);
  return true;
}

bool GtkWindowSystem::move_window_logical(std::string_view label, double x, double y) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr || !std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6)
    return false;
  gtk_window_move(window, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  return true;
}

std::vector<Rect> GtkWindowSystem::monitors() {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    out.push_back(physical(area, std::max(1, gdk_monitor_get_scale_factor(monitor))));
  }
  return out;
}

std::optional<Rect> GtkWindowSystem::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return physical(area, std::max(1, gdk_monitor_get_scale_factor(monitor)));
}

namespace {

GdkMonitor* monitor_of(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return nullptr;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)))
    return gdk_display_get_monitor_at_window(display, surface);
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(window, &x, &y);
  return gdk_display_get_monitor_at_point(display, x, y);
}

}  // namespace

std::optional<Rect> GtkWindowSystem::current_monitor(std::string_view label) {
  GdkMonitor* monitor = monitor_of(label);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return physical(area, std::max(1, gdk_monitor_get_scale_factor(monitor)));
}

std::optional<double> GtkWindowSystem::scale_factor(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  return static_cast<double>(scale_of(GTK_WIDGET(window)));
}

std::optional<Cursor> GtkWindowSystem::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return std::nullopt;
  GdkScreen* screen = nullptr;
  gdouble x = 0;
  gdouble y = 0;
  gdk_device_get_position_double(pointer, &screen, &x, &y);
  if (screen == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
  const int scale = monitor == nullptr ? 1 : std::max(1, gdk_monitor_get_scale_factor(monitor));
  return Cursor{x * scale, y * scale};
}

std::optional<bool> GtkWindowSystem::is_visible(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
}

std::optional<bool> GtkWindowSystem::is_focused(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  return gtk_window_has_toplevel_focus(window) != FALSE;
}

std::optional<bool> GtkWindowSystem::is_minimized(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return std::nullopt;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return false;
  return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkWindowSystem::show_window(std::string_view label) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  if (w->view == nullptr) make_view(w);
  gtk_widget_show(w->window);
  return true;
}

bool GtkWindowSystem::hide_window(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return false;
  gtk_widget_hide(GTK_WIDGET(window));
  return true;
}

bool GtkWindowSystem::unminimize_window(std::string_view label) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return false;
  gtk_window_deiconify(window);
  return true;
}

bool GtkWindowSystem::focus_window(std::string_view label) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  if (w->view == nullptr) make_view(w);
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

bool GtkWindowSystem::set_title(std::string_view label, const std::string& title) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  w->config.title = title;
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return true;
}

bool GtkWindowSystem::set_always_on_top(std::string_view label, bool on) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  w->config.always_on_top = on;
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on ? TRUE : FALSE);
  return true;
}

bool GtkWindowSystem::set_decorated(std::string_view label, bool on) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  w->config.decorated = on;
  gtk_window_set_decorated(GTK_WINDOW(w->window), on ? TRUE : FALSE);
  return true;
}

bool GtkWindowSystem::set_fullscreen(std::string_view label, bool on) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  w->config.fullscreen = on;
  // GTK turns a window the owner may not resize into fixed size hints, which
  // the window manager honours over the full-screen request; without a frame
  // the owner cannot resize it anyway.
  if (on) {
    gtk_window_set_resizable(GTK_WINDOW(w->window), TRUE);
    gtk_window_fullscreen(GTK_WINDOW(w->window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(w->window));
    gtk_window_set_resizable(GTK_WINDOW(w->window), w->config.resizable ? TRUE : FALSE);
  }
  return true;
}

bool GtkWindowSystem::destroy_window(std::string_view label) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  // The destroy handler drops the record and tells the label's handler.
  gtk_widget_destroy(w->window);
  return true;
}

bool GtkWindowSystem::set_ignore_cursor(std::string_view label, bool ignore) {
  GtkWindow* window = gtk_of(label);
  if (window == nullptr) return false;
  // The toplevel's input shape bounds its children's (the page's own X window).
  if (ignore) {
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), none);
    cairo_region_destroy(none);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nullptr);
  }
  return true;
}

bool GtkWindowSystem::composited() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen != nullptr && gdk_screen_is_composited(screen) != FALSE;
}

void GtkWindowSystem::on_window_events(std::string_view label, WindowEvents handler) {
  state().handlers[std::string(label)] = std::move(handler);
}

bool GtkWindowSystem::show_tray(const TraySpec& spec) {
  Tray& tray = state().tray;
  if (tray.indicator != nullptr) return true;
  std::string icon = tray_picture_file(spec.picture, spec.picture_side, "sablewick-tray.png");
  if (icon.empty()) icon = tray_icon_file();
  if (icon.empty()) icon = "sablewick";
  tray.indicator = app_indicator_new("sablewick", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray.indicator == nullptr) return false;
  const std::string badge = tray_picture_file(spec.badge, spec.badge_side, "sablewick-tray-badge.png");
  if (!badge.empty()) app_indicator_set_attention_icon_full(tray.indicator, badge.c_str(), "");
  app_indicator_set_title(tray.indicator, spec.title.c_str());
  tray.chosen = spec.chosen;
  tray.connection = spec.connection;
  g_signal_connect(tray.indicator, "connection-changed", G_CALLBACK(on_tray_connection), nullptr);

  tray.items.clear();
  GtkWidget* menu = tray_menu(spec.menu);
  tray.menu = menu;
  gtk_widget_show_all(menu);
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
  if (auto it = tray.items.find(spec.middle_click); it != tray.items.end())
    app_indicator_set_secondary_activate_target(tray.indicator, it->second.widget);
  app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
  gboolean connected = FALSE;
  g_object_get(tray.indicator, "connected", &connected, nullptr);
  g_tray_connected.store(connected != FALSE);
  g_tray_made.store(true);
  return true;
}

bool GtkWindowSystem::tray_made() {
  return g_tray_made.load();
}

bool GtkWindowSystem::has_tray() {
  return g_tray_made.load() && g_tray_connected.load();
}

bool GtkWindowSystem::set_tray_label(std::string_view id, const std::string& label) {
  auto& items = state().tray.items;
  auto it = items.find(id);
  if (it == items.end()) return false;
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.widget), label.c_str());
  return true;
}

bool GtkWindowSystem::set_tray_checked(std::string_view id, bool checked) {
  auto& items = state().tray.items;
  auto it = items.find(id);
  if (it == items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return false;
  // Setting the mark would fire the item as if the owner had chosen it.
  g_signal_handler_block(it->second.widget, it->second.handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked ? TRUE : FALSE);
  g_signal_handler_unblock(it->second.widget, it->second.handler);
  return true;
}

bool GtkWindowSystem::set_tray_title(const std::string& title) {
  Tray& tray = state().tray;
  if (tray.indicator == nullptr) return false;
  app_indicator_set_title(tray.indicator, title.c_str());
  return true;
}

bool GtkWindowSystem::set_tray_text(const std::string& text) {
  Tray& tray = state().tray;
  if (tray.indicator == nullptr) return false;
  // The guide is the widest text the panels should make room for.
  app_indicator_set_label(tray.indicator, text.c_str(), text.empty() ? "" : "99");
  return true;
}

bool GtkWindowSystem::insert_tray_entry(std::size_t position, const TrayEntry& entry) {
  Tray& tray = state().tray;
  if (tray.menu == nullptr || entry.id.empty() || tray.items.contains(entry.id)) return false;
  GtkWidget* widget = tray_widget(entry);
  if (widget == nullptr) return false;
  const auto at = static_cast<gint>(std::min<std::size_t>(position, 1000));
  gtk_menu_shell_insert(GTK_MENU_SHELL(tray.menu), widget, at);
  gtk_widget_show_all(widget);
  return true;
}

bool GtkWindowSystem::remove_tray_entry(std::string_view id) {
  Tray& tray = state().tray;
  auto it = tray.items.find(id);
  if (it == tray.items.end()) return false;
  GtkWidget* widget = it->second.widget;
  tray.items.erase(it);
  gtk_widget_destroy(widget);
  return true;
}

bool GtkWindowSystem::set_tray_badge(bool on) {
  Tray& tray = state().tray;
  if (tray.indicator == nullptr) return false;
  tray.badge = on;
  app_indicator_set_status(tray.indicator, on ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

bool GtkWindowSystem::tray_badge() {
  return state().tray.badge;
}

void GtkWindowSystem::run() {
  if (const char* labels = test_open()) {
    const std::string list = labels;
    on_main([list] {
      std::size_t from = 0;
      while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        if (auto config = window_config(std::string_view(list).substr(from, comma - from))) {
          app::create_window(*config);
          app::present_window(config->label);
        }
        from = comma + 1;
      }
    });
  }
  {
    auto& steps = queued_steps();
    std::lock_guard lock(steps.mutex);
    steps.ended = false;
  }
  gtk_main();
  drop_queued_steps();
}

void GtkWindowSystem::quit() {
  gtk_main_quit();
}

bool GtkWindowSystem::on_gtk_thread() {
  return g_gtk_thread.load() == std::this_thread::get_id();
}

void GtkWindowSystem::repeat(std::chrono::milliseconds interval, std::function<bool()> fn) {
  const auto ms = static_cast<guint>(std::clamp<std::int64_t>(interval.count(), 1, 3'600'000));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::function<bool()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

void GtkWindowSystem::after_main_painted(std::function<void()> fn, std::chrono::milliseconds at_most) {
  auto& s = state();
  if (s.context == nullptr || s.main_painted) {
    fn();
    return;
  }
  s.after_main_paint.push_back(std::move(fn));
  repeat(at_most, [] {
    run_after_main_paint();
    return false;
  });
}

void GtkWindowSystem::on_main(std::function<void()> fn) {
  // Default priority, not idle: a page that animates keeps the loop busy, and
  // answers must not wait for it to go quiet.
  auto* queued = new std::function<void()>(std::move(fn));
  {
    auto& steps = queued_steps();
    std::unique_lock lock(steps.mutex);
    if (steps.ended) {
      std::function<void()> dropped = std::move(*queued);
      delete queued;
      lock.unlock();
      return;  // the loop is over: `dropped` goes here, outside the lock
    }
    steps.pending.insert(queued);
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_function, queued, drop_function);
}

void GtkWindowSystem::emit(const std::string& label, const std::string& event, const Json& payload) {
  on_main([label, event, payload] {
    Window* w = find_window(label);
    if (w == nullptr || !shows_own_page(w)) return;
    evaluate(w->view, "typeof window.__SABLEWICK_EVENT__ === 'function' && window.__SABLEWICK_EVENT__(" +
                          dump(event) + ", " + dump(payload) + ");");
  });
}

void GtkWindowSystem::quit_on_stop_signals(std::function<rt::Task<std::string>()> quit_steps) {
  static std::function<rt::Task<std::string>()> steps;
  steps = std::move(quit_steps);
  // Served on the GTK thread, which the quit's waiting never holds: a second
  // signal is heard while the first one's quit still waits.
  auto stop = [](gpointer data) -> gboolean {
    static bool asked = false;
    const int sig = GPOINTER_TO_INT(data);
    if (asked) {
      std::fprintf(stderr, "종료 신호를 또 받아 바로 끝냅니다.\n");
      std::fflush(stderr);
      std::_Exit(128 + sig);
    }
    asked = true;
    std::fprintf(stderr, "종료 신호를 받았습니다. 진행 중인 전송을 기다린 뒤 지갑을 잠그고 끝냅니다.\n");
    rt::spawn([]() -> rt::Task<void> {
      const std::string done = co_await steps();
      std::fprintf(stderr, "%s\n", done.c_str());
      app::on_main([] { app::quit(); });
    }());
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, stop, GINT_TO_POINTER(SIGINT));
  g_unix_signal_add(SIGTERM, stop, GINT_TO_POINTER(SIGTERM));
}

bool GtkWindowSystem::confirm(std::string_view title, std::string_view message) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  on_main([done = std::move(done), t = std::string(title), m = std::string(message)] {
    Window* w = find_window("main");
    GtkWidget* box = gtk_message_dialog_new(
        w != nullptr ? GTK_WINDOW(w->window) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_OK_CANCEL, "%s", m.c_str());
    gtk_window_set_title(GTK_WINDOW(box), t.c_str());
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    done->set_value(response == GTK_RESPONSE_OK);
  });
  // A loop that ends before running the dialog drops the job and its promise:
  // that reads as no.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

bool GtkWindowSystem::set_attention(std::string_view label, bool urgent) {
  Window* w = find_window(label);
  if (w == nullptr) return false;
  set_urgency(w->window, urgent);
  return true;
}

WindowSystem& gtk_window_system() {
  static GtkWindowSystem system;
  return system;
}

}  // namespace app
