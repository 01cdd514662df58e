/*
 * Lets a WebKitWebDriver session drive the window. take_automation_flag strips the flag from argv.
 * allow_automation opens the web context to automation; when a session starts, it names the
 * application and answers every request for a new view with the existing one.
 */
#include "app/automation.h"

#include <cstring>

#include "base/version.h"
#include "update/semver.h"

namespace pellix {

bool automation_built() {
  return PELLIX_WEBDRIVER != 0;
}

bool take_automation_flag(int& argc, char** argv) {
  bool found = false;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    // Index 0, the program's name, is always kept, and every later copy of the flag is dropped.
    // The others shift down in order: {prog, --automation, x} becomes {prog, x} with argc 2.
    if (i > 0 && std::strcmp(argv[i], kAutomationFlag) == 0) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  // kept never exceeds argc, so the terminating null lands inside the original array.
  argv[kept] = nullptr;
  argc = kept;
  return found;
}

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pellix");
  if (Result<SemVer> version = parse_semver(kAppVersion)) {
    webkit_application_info_set_version(info, static_cast<guint64>(version->major),
                                        static_cast<guint64>(version->minor),
                                        static_cast<guint64>(version->patch));
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // A session that closes its window closes ours, as the user would: work in flight keeps the
  // program running with the window hidden.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                     gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(closing))));
                   }),
                   nullptr);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace pellix
