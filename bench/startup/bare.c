/* The baseline: the least a WebKitGTK program does to show a static page in a window. Same page
 * markup and window size as the application's placeholder interface. Given a file, it shows that
 * page instead (bench/idle: the application's page as it stands, with no script); SIGUSR1 hides
 * the window, as the application's Ctrl+W does. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\" />"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />"
    "<title>ui</title></head>"
    "<body><div id=\"root\"><button id=\"ping\">ping</button></div></body></html>";

static gboolean hide_window(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gchar* page = NULL;
  if (argc > 1 && !g_file_get_contents(argv[1], &page, NULL, NULL)) {
    g_printerr("cannot read %s\n", argv[1]);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 820, 900);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGUSR1, hide_window, window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page ? page : kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(page);
  return 0;
}
