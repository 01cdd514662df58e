// The floor of the window's start-up: the least a GTK window with one WebKitGTK view can do.
// A window of the program's default size, one web view with the settings the program gives its
// own, a tiny static page; nothing else (no application registration, no tray, no page script).
// Prints "first-frame" on standard output once a frame of the loaded page has been drawn (and a
// line for each step before it), then stays open until it is ended. bench/startup starts it beside
// the program.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Floor</title>"
    "</head><body><h1>Floor</h1><p>A tiny static page.</p></body></html>";

// The same wait the program's trace uses for its first frame: the page's next frame, and the
// task after it, which runs once that frame has been drawn.
constexpr const char* kAfterNextFrame =
    "await new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn)));";

// One line on standard output per step, for bench/startup --trace.
void milestone(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void on_frame_drawn(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "startup-floor: %s\n", error->message);
    g_error_free(error);
    std::exit(1);
  }
  g_object_unref(value);
  milestone("first-frame");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) milestone("page-committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  milestone("page-loaded");
  webkit_web_view_call_async_javascript_function(view, kAfterNextFrame, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_frame_drawn, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  milestone("main");
  // The program makes the same choices before GTK starts (src/app/main.cpp).
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("JSC_useJIT", "0", 0);
  gtk_init(&argc, &argv);
  milestone("gtk-ready");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The web view settings of the program's window (src/app/shell.cpp), tracing and tools off.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            webkit_web_context_get_default(),
                                            "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  milestone("window-shown");
  gtk_main();
  return 0;
}
