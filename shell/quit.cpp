#include "shell/quit.h"

#include "shell/flags.h"
#include "shell/manager_process.h"

namespace shell {
namespace {

// No ExitIntent yet means set-up has not finished: there is no tray to come back from and no
// manager to keep, so nothing is gained by hiding.
bool exit_intended(fw::App& app) {
  auto intent = app.state<ExitIntent>();
  return !intent || intent->value.load();
}

void hide_main_window(fw::App& app) {
  if (auto window = app.window(kMainWindow)) window->hide();
}

}  // namespace

void show_main_window(fw::App& app) {
  app.set_activation_policy(fw::ActivationPolicy::Regular);
  auto window = app.window(kMainWindow);
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

void real_quit(fw::App& app) {
  if (auto intent = app.state<ExitIntent>()) intent->value.store(true);
  ALLOW_NATIVE_EXIT.store(true);
  app.exit(0);
}

void on_run_event(fw::App& app, fw::RunEvent& event) {
  switch (event.kind) {
    case fw::RunEvent::Kind::ExitRequested:
      if (exit_intended(app)) return;
      event.prevent_exit = true;
      hide_main_window(app);
      app.set_activation_policy(fw::ActivationPolicy::Accessory);
      return;
    case fw::RunEvent::Kind::Exit:
      stop_manager(app);
      return;
  }
}

void on_window_event(fw::App& app, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = true;
  if (auto window = app.window(event.label)) window->hide();
  app.set_activation_policy(fw::ActivationPolicy::Accessory);
}

bool application_should_terminate(fw::App& app) {
  if (ALLOW_NATIVE_EXIT.load()) return true;
  app.hide_application();
  app.set_activation_policy(fw::ActivationPolicy::Accessory);
  return false;
}

void on_second_launch(fw::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  app.post([&app] { show_main_window(app); });
}

void on_termination_signal(fw::App& app) {
  // Stopped here rather than only in the exit event, so the manager is gone even if the
  // session kills the console soon after its signal.
  stop_manager(app);
  real_quit(app);
}

}  // namespace shell
