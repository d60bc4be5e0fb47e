// The save dialog: a GtkFileChooserNative, which is the desktop portal's dialog where the session
// offers one (a sandbox, or GTK_USE_PORTAL=1) and GTK's own file chooser elsewhere.
#include <memory>
#include <utility>

#include "framework/linux/runtime.h"

namespace fw::linux_gtk {
namespace {

struct OpenDialog {
  GtkFileChooserNative* chooser;
  SaveDialogAnswer on_answer;
};

// The one dialog shown now, if any: a second request while it is open is refused.
OpenDialog* shown_dialog = nullptr;

std::optional<std::filesystem::path> chosen_path(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return std::nullopt;
  char* local = g_file_get_path(file);
  g_object_unref(file);
  if (!local) return std::nullopt;
  std::filesystem::path path(local);
  g_free(local);
  return path;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  shown_dialog = nullptr;
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) path = chosen_path(GTK_FILE_CHOOSER(dialog));
  g_object_unref(dialog);
  open->on_answer(std::move(path));
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& pattern : f.patterns)
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

}  // namespace

std::optional<std::string> show_save_dialog(SaveDialogRequest request, SaveDialogAnswer on_answer) {
  if (shown_dialog) return "A save dialog is open already.";
  const WindowEntry* parent = find_window(request.window_label);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(request.title.c_str(), parent ? parent->window : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "保存(_S)", "取消(_C)");
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  gtk_file_chooser_set_local_only(as_chooser, TRUE);
  gtk_file_chooser_set_current_name(as_chooser, request.suggested_name.c_str());
  add_filters(as_chooser, request.filters);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  shown_dialog = new OpenDialog{chooser, std::move(on_answer)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), shown_dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return std::nullopt;
}

}  // namespace fw::linux_gtk
