#include "shell/app.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include <sys/random.h>

#include <boost/asio/post.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assistant/zibo_lifecycle.h"
#include "common/hex.h"
#include "common/proc.h"
#include "host/paths.h"
#include "shell/embedded.h"
#include "shell/lib.h"

namespace app {
namespace {

constexpr const char* kScheme = "sablewick";
constexpr const char* kOrigin = "sablewick://app";
constexpr std::string_view kDragCommand = "shell:start_dragging";

struct Window {
  std::string label;
  std::string nonce;  // what every message from this window's pages starts with
  unsigned serial = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last button press in the page, for moving the window from a drag region.
  bool pressed = false;
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
  bool loaded = false;
  bool painted = false;
};

struct State {
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  unsigned next_serial = 1;
  gint64 started = 0;
};

State& state() {
  static State s;
  return s;
}

std::atomic<bool> g_close_requested{false};

// Test-only: a script the main window runs after its page has loaded; its
// title changes and first paint are then written to stderr.
const char* test_script() {
  static const char* script = std::getenv("SABLEWICK_TEST_SCRIPT");
  return script != nullptr && *script != '\0' ? script : nullptr;
}

Window* find_window(const std::string& label) {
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

// The answer goes back only to the page load of the window that asked; a
// window closed and made again under the same label gets a new serial.
void reply(const std::string& label, unsigned serial, const Json& id, const lib::Answer& answer) {
  Window* w = find_window(label);
  if (w == nullptr || w->serial != serial) return;
  const Json value = answer ? *answer : Json(answer.error());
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

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  const std::string text(raw);
  g_free(raw);
  // Framed pages of other origins can reach the handler too, but never see
  // the nonce; and only our own pages may call, whatever the frame says.
  if (!starts_with_nonce(text, w->nonce)) return;
  const char* uri = webkit_web_view_get_uri(w->view);
  if (uri == nullptr || std::string_view(uri).rfind(kOrigin, 0) != 0) return;

  const Json message =
      Json::parse(text.begin() + static_cast<std::ptrdiff_t>(w->nonce.size()), text.end(), nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return;
  const Json id = message.value("id", Json(nullptr));
  const std::string name = message["cmd"].get<std::string>();
  Json args = message.value("args", Json::object());

  const std::string label = w->label;
  const unsigned serial = w->serial;
  if (name == kDragCommand) {
    if (w->pressed)
      gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->button), w->root_x, w->root_y,
                                 w->time);
    reply(label, serial, id, Json(nullptr));
    return;
  }
  lib::Responder respond([label, serial, id](lib::Answer answer) {
    on_main([label, serial, id, answer = std::move(answer)] { reply(label, serial, id, answer); });
  });
  lib::Call call{label, name, std::move(args), respond};
  if (!lib::handle(std::move(call))) respond(std::unexpected(lib::not_found_text(name)));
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

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto file = embedded::find(path != nullptr ? path : "/");
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no pages are embedded");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string body = embedded::unpack(*file);
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  const std::string_view full_type = file->entry->mime;
  const std::string mime(full_type.substr(0, full_type.find(';')));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->entry->mime);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(embedded::content_policy()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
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
  boost::asio::post(rt::blocking_pool(), [uri] { (void)proc::run({"xdg-open", uri}); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr) open_outside(uri);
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

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w->loaded) return;
  w->loaded = true;
  if (w->label != "main" || test_script() == nullptr) return;
  const std::string script = test_script();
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

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  std::fprintf(stderr, "sablewick: title %s\n", title != nullptr ? title : "");
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->loaded && !w->painted) {
    w->painted = true;
    std::fprintf(stderr, "sablewick: %s painted %lld ms after start\n", w->label.c_str(),
                 static_cast<long long>((g_get_monotonic_time() - state().started) / 1000));
  }
  return FALSE;
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer) {
  request_close();
  return TRUE;
}

void on_destroy(GtkWidget* widget, gpointer) {
  auto& windows = state().windows;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->second->window == widget) {
      windows.erase(it);
      return;
    }
  }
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

gboolean run_function(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_function(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

WindowConfig main_window_config() {
  return WindowConfig{"main", "/index.html", "Sablewick Desktop", 1120, 780, 720, 480};
}

bool init() {
  auto& s = state();
  s.started = g_get_monotonic_time();
  if (!gtk_init_check(nullptr, nullptr)) return false;

  const std::string folder = paths::app_file("webview").string();
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (folder + "/data").c_str(),
                                      "base-cache-directory", (folder + "/cache").c_str(), nullptr);
  s.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(s.context, kScheme, on_scheme_request, nullptr, nullptr);
  // Secure and CORS-enabled: module scripts, fetch and synchronous requests
  // work on our own origin, and its local storage is kept.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return true;
}

bool create_window(const WindowConfig& config) {
  auto& s = state();
  if (s.context == nullptr || find_window(config.label) != nullptr) return false;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = config.label;
  w->nonce = make_nonce();
  w->serial = s.next_serial++;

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

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  if (test_script() != nullptr) {
    g_signal_connect(w->view, "notify::title", G_CALLBACK(on_title), w);
    g_signal_connect_after(w->view, "draw", G_CALLBACK(on_draw), w);
  }

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  if (config.label == "main")
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), nullptr);

  s.windows.emplace(config.label, std::move(owned));
  webkit_web_view_load_uri(w->view, (std::string(kOrigin) + config.entry).c_str());
  gtk_widget_show_all(w->window);
  return true;
}

void run() {
  gtk_main();
}

void quit() {
  gtk_main_quit();
}

void on_main(std::function<void()> fn) {
  // Default priority, not idle: a page that animates keeps the loop busy, and
  // answers must not wait for it to go quiet.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_function, new std::function<void()>(std::move(fn)), drop_function);
}

void emit(const std::string& label, const std::string& event, const Json& payload) {
  on_main([label, event, payload] {
    Window* w = find_window(label);
    if (w == nullptr) return;
    evaluate(w->view, "typeof window.__SABLEWICK_EVENT__ === 'function' && window.__SABLEWICK_EVENT__(" +
                          dump(event) + ", " + dump(payload) + ");");
  });
}

void request_close() {
  g_close_requested.store(true);
  if (Window* w = find_window("main")) gtk_window_present(GTK_WINDOW(w->window));
  emit("main", "zibo-close-requested", Json(nullptr));
}

void close_on_stop_signals() {
  auto close = [](gpointer) -> gboolean {
    request_close();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, close, nullptr);
  g_unix_signal_add(SIGTERM, close, nullptr);
}

bool take_close_request() {
  return g_close_requested.exchange(false);
}

void register_commands(lib::Table& table) {
  table.sync("zibo_take_close_request", {}, [] { return take_close_request(); });
  table.sync("zibo_finish_quit", {}, []() -> Result<void> {
    if (!zibo_lifecycle::quitting() || zibo_lifecycle::active() != 0)
      return std::unexpected(std::string("종료 준비가 끝나지 않았어요."));
    on_main([] { quit(); });
    return {};
  });
  table.sync("zibo_cancel_quit", {}, [] { zibo_lifecycle::set_quitting(false); });
  table.task("zibo_prepare_quit", {}, []() -> rt::Task<Result<Json>> {
    if (!zibo_lifecycle::start_quitting())
      co_return std::unexpected(std::string("진행 중인 전송이 끝난 뒤 종료해 주세요."));
    co_return Json{{"lock", "unknown"}};
  });
  table.sync("zibo_hide_main", {}, [] {
    on_main([] {
      if (Window* w = find_window("main")) gtk_widget_hide(w->window);
    });
  });
  table.task("zibo_lifecycle_status", {}, []() -> rt::Task<Result<Json>> {
    co_return Json{{"lock", "unknown"}, {"active", zibo_lifecycle::active()}, {"tray", false}};
  });
}

}  // namespace app
