/*
 * Builds the Linux tray icon as an application indicator whose GTK menu has two items, each
 * calling one of the given actions. The actions are moved to the heap and never freed, so the
 * pointers the signal handlers hold stay valid for as long as the menu can fire.
 */
#include <libayatana-appindicator/app-indicator.h>

#include "app/shell.h"
#include "app/tray.h"

namespace pellix {

namespace {

// Connects the item's activate signal to a plain function that calls *action, so `action` must
// outlive the item; build_tray passes members of its kept actions.
GtkWidget* menu_item(const char* text, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     (*static_cast<std::function<void()>*>(data))();
                   }),
                   action);
  return item;
}

}  // namespace

Status build_tray(const std::string& icon_path, TrayActions actions) {
  // Lives as long as the process, like the icon.
  auto* kept = new TrayActions(std::move(actions));
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item("Open Pellix", &kept->open));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item("Quit Pellix", &kept->quit));
  gtk_widget_show_all(menu);

  // The indicator is named by kApplicationId and drawn from `icon_path`.
  AppIndicator* indicator = app_indicator_new(kApplicationId, icon_path.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return fail("cannot create the tray icon");
  app_indicator_set_title(indicator, "Pellix");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The menu was shown beforehand, since the indicator displays its items only once they are
  // shown.
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  return ok_status();
}

}  // namespace pellix
