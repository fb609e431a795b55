// The floor under the program's start: one GTK window with one WebKit view
// showing the main page's HTML from a file, and nothing else. It writes the
// same line the program writes under its test switch when its first window
// paints, so that one measuring script times both from launch to that line
// and then sums the memory of each one's processes. Run by hand under a
// virtual display: first_paint_bare <page.html>.
#include <cstdio>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  Paint paint;
  paint.started = g_get_monotonic_time();
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage (with a display): first_paint_bare <page.html>\n");
    return 2;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
  if (uri == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 780);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // The page's scripts and styles sit beside it in the same folder.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &paint);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), &paint);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
