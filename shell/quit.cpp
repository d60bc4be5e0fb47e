#include "shell/quit.h"

#include <algorithm>

#include "framework/exit_intent.h"
#include "manager/manager_process.h"
#include "services/installed_version/installed_version.h"
#include "shell/flags.h"

namespace shell {
namespace {

// No ExitIntent yet means set-up has not finished: there is no tray to come back from and no
// manager to keep, so nothing is gained by hiding.
bool exit_intended(fw::App& app) {
  auto intent = app.state<fw::ExitIntent>();
  return !intent || intent->value.load();
}

// Out of the way until the user asks for it again: hidden with no task-bar entry, the tray's
// "打开控制面板" being the way back; minimized and still listed while no tray host shows that.
void put_away(fw::App& app, std::string_view label) {
  auto window = app.window(label);
  if (!app.has_tray_host()) {
    if (window) window->minimize();
    return;
  }
  if (window) window->hide();
  app.set_activation_policy(fw::ActivationPolicy::Accessory);
}

// The tray host went away while the window was hidden: with no tray icon, nothing but a new launch
// would bring it back. It comes back as it is put away without a tray: minimized, in the task bar.
void list_hidden_window(fw::App& app) {
  auto window = app.window(kMainWindow);
  if (!window || !window->hidden()) return;
  app.set_activation_policy(fw::ActivationPolicy::Regular);
  window->minimize();  // first: the window is then shown minimized, never flashing up
  window->show();
}

}  // namespace

void show_main_window(fw::App& app, const fw::Activation& activation) {
  app.set_activation_policy(fw::ActivationPolicy::Regular);
  auto window = app.window(kMainWindow);
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus(activation);
  if (auto shown = app.state<MainWindowShown>(); shown && shown->hook) shown->hook();
}

void real_quit(fw::App& app) {
  fw::intend_exit(app);
  ALLOW_NATIVE_EXIT.store(true);
  app.exit(0);
}

void on_run_event(fw::App& app, fw::RunEvent& event) {
  switch (event.kind) {
    case fw::RunEvent::Kind::ExitRequested:
      if (exit_intended(app)) {
        manager::end_manager_supervision(app);  // the manager that runs now is the last one
        return;
      }
      event.prevent_exit = true;
      put_away(app, kMainWindow);
      return;
    case fw::RunEvent::Kind::Exit:
      manager::stop_manager(app);
      return;
    case fw::RunEvent::Kind::TrayHostLeft:
      list_hidden_window(app);
      return;
    case fw::RunEvent::Kind::TrayHostKnown:
      // A window still hidden now was started hidden: without a tray it is listed minimized.
      if (!app.has_tray_host()) list_hidden_window(app);
      return;
  }
}

void on_window_event(fw::App& app, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = true;
  put_away(app, event.label);
}

bool application_should_terminate(fw::App& app) {
  if (ALLOW_NATIVE_EXIT.load()) return true;
  if (!app.has_tray_host()) {
    put_away(app, kMainWindow);
    return false;
  }
  app.hide_application();
  app.set_activation_policy(fw::ActivationPolicy::Accessory);
  return false;
}

void on_second_launch(fw::App& app, std::vector<std::string> args, std::string /*cwd*/,
                      fw::Activation activation) {
  if (std::find(args.begin(), args.end(), "--quit") != args.end()) {
    app.post([&app] { real_quit(app); });
    return;
  }
  // A start at login while the console already runs: the window stays as the user left it.
  if (std::find(args.begin(), args.end(), "--hidden") != args.end()) return;
  app.post([&app, activation = std::move(activation)] {
    if (services::is_version_change(services::installed_change_now(app)))
      fw::restart_for_real(app);  // into the installed version
    else
      show_main_window(app, activation);
  });
}

void on_termination_signal(fw::App& app) {
  // Stopped here rather than only in the exit event, so the manager is gone even if the
  // session kills the console soon after its signal.
  manager::stop_manager(app);
  real_quit(app);
}

}  // namespace shell
