// The floor under the program's start: one GTK window with one WebKit view
// showing the main page from its built folder, and nothing else. The page
// names its scripts, styles and fonts from the root ("/assets/..."), so the
// folder is served under a scheme of its own as the program serves its
// embedded copy; from a file address those would not load at all. It writes
// the same line the program writes under its test switch when its first
// window paints, so that one measuring script times both from launch to that
// line and then sums the memory of each one's processes. Run by hand under a
// virtual display: first_paint_bare <page.html>.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

struct Paint {
  gint64 started = 0;
  bool loaded = false;
  bool painted = false;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Paint*>(data)->loaded = true;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* paint = static_cast<Paint*>(data);
  if (paint->loaded && !paint->painted) {
    paint->painted = true;
    std::fprintf(stderr, "bare: main painted %lld ms after start\n",
                 static_cast<long long>((g_get_monotonic_time() - paint->started) / 1000));
  }
  return FALSE;
}

// The program's own test for a graphics device, so that both draw the same
// way: without one the program has the engine draw on the processor.
bool has_graphics_device() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return std::filesystem::exists("/dev/nvidia0", ec);
}

constexpr const char* kScheme = "bare";

// The page's folder, set once before the first request.
std::string& page_folder() {
  static std::string folder;
  return folder;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string relative = path != nullptr ? path : "/";
  gchar* contents = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (relative.find("..") != std::string::npos ||
      !g_file_get_contents((page_folder() + relative).c_str(), &contents, &size, &error)) {
    if (error == nullptr) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "outside the page folder");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* type = g_content_type_guess(relative.c_str(), reinterpret_cast<const guchar*>(contents), size, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   mime != nullptr ? mime : "application/octet-stream");
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
}

// The page's languages from the desktop's, as the program takes them, so that
// both show the same texts in the same fonts.
void set_page_languages(WebKitWebContext* context) {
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
  for (const auto& t : tags) list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace

int main(int argc, char** argv) {
  Paint paint;
  paint.started = g_get_monotonic_time();
  if (!has_graphics_device()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage (with a display): first_paint_bare <page.html>\n");
    return 2;
  }
  const std::filesystem::path page = std::filesystem::absolute(argv[1]);
  page_folder() = page.parent_path().string();
  const std::string uri = std::string(kScheme) + "://page/" + page.filename().string();
  // Secure and CORS-enabled as the program registers its own: the page's
  // module scripts are loaded with crossorigin.
  WebKitWebContext* context = webkit_web_context_get_default();
  set_page_languages(context);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 780);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &paint);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), &paint);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
