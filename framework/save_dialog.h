#pragma once
// The desktop's own dialog for choosing where to save a file (on Linux a native file chooser,
// which goes through the desktop portal where the session has one). One dialog at a time.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class App;

struct FileFilter {
  std::string name;                   // as the dialog lists it, e.g. "压缩包 (*.tar.gz)"
  std::vector<std::string> patterns;  // shell patterns, e.g. "*.tar.gz"
};

struct SaveDialogRequest {
  std::string title;
  std::string suggested_name;  // the file name the dialog starts with
  std::vector<FileFilter> filters;
  std::string window_label = "main";  // the dialog stays above this window
};

// The chosen path, or none when the user cancelled.
using SaveDialogAnswer = std::function<void(std::optional<std::filesystem::path>)>;

// Shows the dialog; `on_answer` is called once, on the main thread, when the user has chosen or
// cancelled (a file that exists is replaced only after the dialog has asked). Returns the reason
// when no dialog could be shown (one is shown already, or the desktop has none), and then never
// calls `on_answer`. On the main thread.
std::optional<std::string> choose_save_path(App& app, SaveDialogRequest request,
                                            SaveDialogAnswer on_answer);

}  // namespace fw
