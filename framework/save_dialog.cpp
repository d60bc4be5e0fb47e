/*
 * Forwards a save request to the platform's own dialog hook, when one is set.
 */
#include "framework/save_dialog.h"

#include "framework/app.h"

namespace fw {

std::optional<std::string> choose_save_path(App& app, SaveDialogRequest request,
                                            SaveDialogAnswer on_answer) {
  // With no hook, on_answer is dropped uncalled.
  if (!app.platform().show_save_dialog) return "This desktop offers no save dialog.";
  return app.platform().show_save_dialog(std::move(request), std::move(on_answer));
}

}  // namespace fw
