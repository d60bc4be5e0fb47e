// A minimal AppIndicator with a two-entry menu, for testing the harness's tray helpers apart from
// the application. Prints "activated <label>" when an entry is chosen.
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <initializer_list>

namespace {

void on_activate(GtkMenuItem* item, gpointer) {
  std::printf("activated %s\n", gtk_menu_item_get_label(item));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Deprecated in Debian 13's library (0.5.94) for libayatana-appindicator-glib, which Debian 13
  // does not package: the application uses the same constructor (framework/linux/tray.cpp).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  AppIndicator* indicator = app_indicator_new("harness-tray", "dialog-information",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  G_GNUC_END_IGNORE_DEPRECATIONS
  GtkWidget* menu = gtk_menu_new();
  for (const char* label : {"First entry", "Second entry"}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
}
