// The start-up order. A second launch ends inside the builder's run, before the set-up step could
// start a second manager; the quit interceptor is in place before the manager starts; the managed
// state exists before the tray, whose menu writes it.
#include "shell/run.h"

#include <chrono>
#include <memory>

#include "commands/agent_key.h"
#include "commands/command_handler.h"
#include "framework/app.h"
#include "framework/exit_intent.h"
#include "manager/manager_process.h"
#include "services/app_info/app_info.h"
#include "services/autostart/autostart.h"
#include "services/desktop_settings/desktop_settings.h"
#include "services/installed_version/installed_version.h"
#include "services/process/process_service.h"
#include "services/resources/resources.h"
#include "services/updater/updater_service.h"
#include "services/window_theme/window_theme.h"
#include "shell/command_line.h"
#include "shell/console_watch.h"
#include "shell/quit.h"
#include "shell/reconnect_on_network_return.h"
#include "shell/tray.h"
#include "system_proxy/system_proxy.h"

namespace shell {
namespace {

// How long the page's request for the service key may wait for the key of the manager started
// here: longer than a manager takes to start on a slow, busy machine; one that cannot serve (its
// port taken) never writes one, and the key found at start is then answered.
constexpr std::chrono::milliseconds kManagerKeyPatience{10000};

// Stand-in for the macOS application delegate hook: on Linux the framework's termination request
// (Ctrl+Q) is always there to be intercepted.
std::optional<std::string> install_quit_interceptor(fw::App& app) {
  app.set_termination_handler(application_should_terminate);
  return std::nullopt;
}

// Starts a manager from the running bundle; the page's next request for the service key waits for
// that manager's key. A bundle whose folders cannot be determined (removed under the running
// console, say) starts none: the page says why, and the console runs on.
fw::Result<manager::ManagerChild> start_bundled_manager(fw::App& app) {
  auto resource_dir = app.resource_dir();
  if (!resource_dir.ok()) return fw::Failure{"failed to start manager: " + resource_dir.error()};
  auto executable_dir = app.executable_dir();
  if (!executable_dir.ok())
    return fw::Failure{"failed to start manager: " + executable_dir.error()};
  if (auto key = app.state<commands::ManagerKey>()) key->manager_starting();
  return manager::start_manager(executable_dir.value(), resource_dir.value(),
                                app.settings().identity.version);
}

// One version at a time: a manager is started only from files of the console's own version. Once
// the bundle holds another version, the way forward is the console's own restart into it, which
// the page offers; while the window is hidden nobody could press that, and nothing typed can be
// lost, so the console restarts into it at once.
std::optional<std::string> refuse_start_from_other_version(fw::App& app) {
  auto change = services::installed_change_now(app);
  if (!change) return std::nullopt;
  auto window = app.window(kMainWindow);
  if (services::is_version_change(change) && window && window->hidden())
    app.post([&app] { fw::restart_for_real(app); });
  return services::manager_refusal_text(*change);
}

std::optional<std::string> setup(fw::App& app) {
  app.register_service(services::updater_service());
  app.register_service(services::process_service());
  if (auto error = install_quit_interceptor(app))
    return "failed to install macOS quit interceptor: " + *error;

  app.manage(
      std::make_shared<commands::ManagerKey>(commands::agent_key_path(), kManagerKeyPatience));
  // A manager refused while the bundle held another version starts once it is this one's again.
  services::watch_installed_version(app, [&app] {
    manager::start_if_refused(app);
    on_installed_change(app);
  });
  // Whatever happens to the manager from here on, at the first start too, the window and the tray
  // stay and the page says why it does not run.
  app.manage(std::make_shared<manager::ManagerProcess>(
      std::nullopt, [&app] { return start_bundled_manager(app); },
      [&app] { return refuse_start_from_other_version(app); }));
  app.manage(std::make_shared<fw::ExitIntent>());
  manager::start_first_manager(app);
  reconnect_agent_on_network_return(app);
  system_proxy::follow(app);
  app.set_signal_handler(on_termination_signal);
  services::refresh_autostart_entry(app);

  // Without a tray icon (its folder full, say) the console runs on as on a desktop without a tray
  // host, its window minimized rather than hidden, and the page shows why.
  auto tray = create_tray(app);
  if (!tray.ok()) app.note_startup_problem({"tray", tray.error()});
  start_console_watch(app);
  return std::nullopt;
}

// The compiled-in settings, with the main window left unshown for a launch with --hidden: it waits
// in the tray, or is listed minimized once it is known that no tray shows (quit.cpp).
config::Settings launch_settings(int argc, char** argv) {
  config::Settings settings = config::settings();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (parse_command_line(args, settings.test.automation).hidden)
    settings.main_window.visible = false;
  return settings;
}

}  // namespace

void run(int argc, char** argv) {
  // Lives as long as the application: run() never returns.
  const config::Settings settings = launch_settings(argc, argv);
  fw::Builder builder;
  builder.single_instance(on_second_launch)
      .service(services::autostart_service())
      .invoke_handler(commands::handle_command)
      .service(services::app_info_service())
      .service(services::window_theme_service())
      .service(services::resources_service())
      .service(services::notifications_service(on_notifications_switched))
      .setup(setup)
      .on_window_event(on_window_event);
  builder.run(settings, argc, argv, on_run_event);
}

}  // namespace shell
