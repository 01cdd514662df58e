// The tray of pellix_desktop_tray_stand_in: the real window and shell, with this file linked in
// place of the system tray so tests can make the tray misbehave. PELLIX_TEST_TRAY says how:
//   refuse         building the tray fails, as a tray the desktop cannot show would;
//   open-on-close  after SIGUSR1, "Open Pellix" is chosen in the same main-loop turn as an
//                  accepted close of the window, as a click that arrives with the close would be;
//   linger-at-exit the process's exit handlers, when they run, say so on stderr and then take
//                  PELLIX_TEST_LINGER_MS, as a slow exit would, while work still runs.
// In every mode but refuse, SIGUSR2 chooses "Quit Pellix".

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/tray.h"
#include "platform/env.h"

namespace pellix {

namespace {

struct StandIn {
  TrayActions actions;
  bool close_seen = false;
};

GtkWidget* main_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (std::strcmp(gtk_widget_get_name(GTK_WIDGET(item->data)), "main") == 0) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// Always ready once armed, so it is dispatched in every main-loop turn after the sources that
// were there before it, the window system's events among them.
gboolean open_after_close(gpointer data) {
  auto* stand_in = static_cast<StandIn*>(data);
  if (!stand_in->close_seen) return G_SOURCE_CONTINUE;
  stand_in->actions.open();
  return G_SOURCE_REMOVE;
}

void linger() {
  std::fputs("pellix-test: exit handlers run\n", stderr);
  const std::string ms = env_text("PELLIX_TEST_LINGER_MS").value_or("0");
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
}

gboolean arm(gpointer data) {
  g_idle_add_full(G_PRIORITY_DEFAULT, open_after_close, data, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Status build_tray(const std::string&, TrayActions actions) {
  const std::string mode = env_text("PELLIX_TEST_TRAY").value_or("");
  if (mode == "refuse") return fail("the desktop refused the tray icon");
  auto* stand_in = new StandIn{std::move(actions)};  // lives as long as the process
  if (mode == "open-on-close") {
    GtkWidget* window = main_window();
    if (window == nullptr) return fail("no main window to watch");
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<StandIn*>(data)->close_seen = true;
                       return FALSE;
                     }),
                     stand_in);
    g_unix_signal_add(SIGUSR1, arm, stand_in);
  }
  if (mode == "linger-at-exit") std::atexit(linger);
  g_unix_signal_add(
      SIGUSR2,
      +[](gpointer data) -> gboolean {
        static_cast<StandIn*>(data)->actions.quit();
        return G_SOURCE_CONTINUE;
      },
      stand_in);
  return ok_status();
}

}  // namespace pellix
