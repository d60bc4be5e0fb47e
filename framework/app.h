#pragma once
// The application framework: one window with the system web view, the embedded interface, the
// command bridge, managed state, window and run events, tray, and platform services.
//
// Handlers run on the main thread, one at a time, unless noted. Everything that touches the
// windowing system goes through `Platform`, the one narrow interface to GTK, so the decision logic
// above it can be tested with a recording fake.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "framework/call.h"
#include "framework/resources.h"
#include "framework/result.h"
#include "framework/save_dialog.h"
#include "framework/state.h"

namespace fw {

class App;

enum class ActivationPolicy { Regular = 0, Accessory = 1 };

struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind;
  std::string label;
  bool prevent_close = false;
};

struct RunEvent {
  // TrayHostLeft: the tray host that showed the tray icon went away (the desktop's panel ended).
  // TrayHostKnown: whether a tray host shows the icon is known for the first time (once a run).
  enum class Kind { ExitRequested, Exit, TrayHostLeft, TrayHostKnown };
  Kind kind;
  std::optional<int> exit_code;  // ExitRequested: the requested status
  bool prevent_exit = false;     // ExitRequested only
};

// Something that failed at start without ending the application, for the page to show: `what` is
// "single-instance" (other launches may start consoles of their own) or "tray" (no tray icon),
// `error` the failure's text.
struct StartupProblem {
  std::string what;
  std::string error;
  bool operator==(const StartupProblem&) const = default;
};

using CommandHandler = std::function<bool(App&, Call&)>;  // false: the name is not a command
using SetupHandler = std::function<std::optional<std::string>(App&)>;  // error message, or none
using WindowEventHandler = std::function<void(App&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
// The launcher's focus token that came with a launch: `token` from XDG_ACTIVATION_TOKEN (Wayland),
// `startup_id` from DESKTOP_STARTUP_ID (X11); empty when the launcher gave none.
struct Activation {
  std::string token;
  std::string startup_id;
};

using SecondLaunchHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd,
                                               Activation activation)>;
// The desktop's request to terminate the application (Ctrl+Q, the application menu's Quit):
// true lets it end now, false cancels.
using TerminationHandler = std::function<bool(App&)>;
using TrayMenuHandler = std::function<void(App&, const std::string& id)>;

// A platform service: operations called from the page as "<name>:<operation>", each checked
// against the grant list before it runs.
struct Service {
  std::string name;
  std::map<std::string, std::function<void(App&, Call&)>, std::less<>> operations;
};

// What the tray says of the application's state: `icon` names the icon's variant (empty: the
// plain one; otherwise the symbolic icon "<identifier>-<icon>-symbolic"), `title` is the tooltip
// (the title where a host shows no tooltip), `state_line` the menu's disabled first entry (none
// while empty).
struct TrayState {
  std::string icon;
  std::string title;
  std::string state_line;
  bool operator==(const TrayState&) const = default;
};

// A desktop notification. One is shown per `tag` at a time: a newer one of the same tag replaces
// it. Activating it (its body) reaches the notification handler with the action "default"; each of
// `actions` (id, label) is offered as a button besides.
struct Notification {
  std::string tag;
  std::string summary;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;
};
using NotificationHandler =
    std::function<void(App&, const std::string& tag, const std::string& action)>;

struct TraySpec {
  std::string id;
  std::string tooltip;
  TrayState state;            // the state it starts with (an empty title: `tooltip`)
  const unsigned char* rgba;  // width * height * 4 bytes
  int width, height;
  bool template_image;
  std::vector<std::pair<std::string, std::string>> menu;  // (id, text), in order
  // The entry whose work a middle click on the icon does (none while empty).
  std::string middle_click;
  TrayMenuHandler on_menu;
};

// The narrow interface to the windowing system. Every request may fail (false) and never throws.
struct Platform {
  std::function<bool(std::string_view label)> has_window;
  std::function<bool(std::string_view label)> show_window;
  std::function<bool(std::string_view label)> hide_window;
  std::function<bool(std::string_view label)> unminimize_window;
  std::function<bool(std::string_view label)> minimize_window;
  // Whether the window is hidden (withdrawn, with no task-bar entry), as opposed to shown or
  // minimized.
  std::function<bool(std::string_view label)> window_hidden;
  // Brings the window to the front; the activation, when it has a token, is the launcher's
  // permission to take the focus.
  std::function<bool(std::string_view label, const Activation& activation)> focus_window;
  std::function<bool(std::string_view label, std::optional<std::string> theme)> set_window_theme;
  // Raises the desktop's accessibility announcement of `text` on the window, for screen readers;
  // false where the accessibility toolkit has none.
  std::function<bool(std::string_view label, const std::string& text, bool assertive)>
      announce_in_window;
  std::function<bool()> hide_application;  // hides every window of the application
  std::function<bool(ActivationPolicy)> set_activation_policy;
  // Whether the window is shown and has the keyboard focus: the user is looking at it.
  std::function<bool(std::string_view label)> window_focused;
  // Whether a tray host (a StatusNotifierItem host) shows the tray icon now.
  std::function<bool()> has_tray_host;
  // Changes what the tray `id` says of the state.
  std::function<void(std::string_view id, const TrayState&)> set_tray_state;
  // Shows a desktop notification; nothing, and no error, where the desktop has no notification
  // service.
  std::function<void(const Notification&)> notify;
  std::function<void(int code)> request_exit;       // leads to an ExitRequested run event
  std::function<void(std::function<void()>)> post;  // runs a task on the main thread
  // Runs a task on the main thread once `delay` has passed.
  std::function<void(std::chrono::milliseconds delay, std::function<void()>)> post_after;
  // Calls `on_end` on the main thread once the child `pid` has ended (and is not yet collected),
  // and again later while it answers false.
  std::function<void(int pid, std::function<bool()> on_end)> watch_process_end;
  // Calls `on_change` on the main thread whenever an entry of the folder changes (framework/
  // folder_watch.h); false when the folder cannot be watched.
  std::function<bool(const std::filesystem::path& folder, std::function<void()> on_change)>
      watch_folder;
  std::function<Result<std::string>(const TraySpec&)> create_tray;
  std::function<void(std::string_view label, std::string script)> run_script;
  // Shows the save dialog of framework/save_dialog.h: none once it is shown, else why not.
  std::function<std::optional<std::string>(SaveDialogRequest, SaveDialogAnswer)> show_save_dialog;
  // The toolkit's libraries as they run, as (name, version): ("GTK", "3.24.38"), ...
  std::function<std::vector<std::pair<std::string, std::string>>()> toolkit_versions;
  // The folders where the window and its web view keep the user's data, as (what, path):
  // "web-data", "web-cache", "window-state".
  std::function<std::vector<std::pair<std::string, std::string>>()> user_folders;
};

// A window found by its label. Requests report failure (false); callers may ignore it.
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  bool show() const;
  bool hide() const;
  bool unminimize() const;
  bool minimize() const;
  bool hidden() const;
  bool focused() const;
  bool set_focus(const Activation& activation = {}) const;
  bool set_theme(std::optional<std::string> theme) const;
  bool announce(const std::string& text, bool assertive) const;

 private:
  App* app_;
  std::string label_;
};

class App {
 public:
  App(const config::Settings& settings, Platform platform);

  const config::Settings& settings() const { return *settings_; }

  // Managed state.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return state_.get<T>();
  }

  ResourceTable& resources() { return resources_; }

  std::optional<Window> window(std::string_view label);
  bool set_activation_policy(ActivationPolicy policy);
  bool hide_application();
  // Whether the tray icon is shown: a tray host is there to show it.
  bool has_tray_host();

  // Asks the event loop to end with `code`; the run-event handler may prevent it.
  void exit(int code);
  // Ends the application like exit(0) and, after the exit event, starts the executable again.
  void restart();
  bool restart_requested() const { return restart_requested_; }
  // The run-event handler kept the application running: the restart is off.
  void restart_refused() { restart_requested_ = false; }

  // Runs `task` on the main thread.
  void post(std::function<void()> task);
  // Runs `task` on the main thread once `delay` has passed. Nothing cancels it: a task that may
  // have become pointless checks for itself.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task);
  // Calls `on_end` on the main thread when the child `pid` ends; `on_end` collects it and answers
  // true (false: it had not ended after all, ask again).
  void watch_process_end(int pid, std::function<bool()> on_end);
  // Calls `on_change` on the main thread whenever an entry of `folder` changes, a file renamed
  // over another included; false when the folder cannot be watched.
  bool watch_folder(const std::filesystem::path& folder, std::function<void()> on_change);
  // Runs blocking work on a worker of a bounded pool.
  void spawn_blocking(std::function<void()> task);

  // Sends one event to a channel that the page created, as `window.__bwcChannel(id, event)`.
  void emit_to_channel(std::string_view window_label, std::uint32_t channel, const Json& event);
  // Tells the page of a window something at once, as a plain `window` event named `event_name`
  // (letters, digits and "-" only), without waiting for it to ask.
  void dispatch_page_event(std::string_view window_label, std::string_view event_name);

  Result<std::string> create_tray(const TraySpec& spec);
  void set_tray_state(std::string_view id, const TrayState& state);

  // Desktop notifications, and what the user does with them (on the main thread).
  void notify(const Notification& notification);
  void set_notification_handler(NotificationHandler handler);
  void handle_notification_action(const std::string& tag, const std::string& action);

  // Services, reachable from the page as "<service>:<operation>".
  void register_service(Service service);
  const Service* find_service(std::string_view name) const;

  // Paths of the running bundle.
  Result<std::filesystem::path> executable_path() const;
  Result<std::filesystem::path> executable_dir() const;
  Result<std::filesystem::path> resource_dir() const;

  // The desktop's termination request (Ctrl+Q, the application menu's Quit) goes to this handler;
  // without one it ends the application.
  void set_termination_handler(TerminationHandler handler);
  bool should_terminate();
  // SIGTERM, SIGINT and SIGHUP go to this handler (on the main thread); without one they end the
  // process at once.
  void set_signal_handler(std::function<void(App&)> handler);
  void handle_signal();

  Platform& platform() { return platform_; }

  // Start-up failures the application runs on despite; on the main thread.
  void note_startup_problem(StartupProblem problem) {
    startup_problems_.push_back(std::move(problem));
  }
  const std::vector<StartupProblem>& startup_problems() const { return startup_problems_; }

 private:
  const config::Settings* settings_;
  Platform platform_;
  StateRegistry state_;
  ResourceTable resources_;
  std::vector<Service> services_;
  TerminationHandler termination_handler_;
  std::function<void(App&)> signal_handler_;
  NotificationHandler notification_handler_;
  bool restart_requested_ = false;
  std::vector<StartupProblem> startup_problems_;
};

// Collects the registrations, then builds and runs the application.
class Builder {
 public:
  Builder& single_instance(SecondLaunchHandler on_second_launch);
  Builder& service(Service service);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& on_window_event(WindowEventHandler handler);

  // Starts the toolkit and the application. A second launch of a single-instance application
  // hands its arguments to the running instance and ends this process with status 0 here.
  // Does not return: runs the event loop, then ends the process.
  [[noreturn]] void run(const config::Settings& settings, int argc, char** argv,
                        RunEventHandler on_run_event);

  struct Registrations {
    std::optional<SecondLaunchHandler> second_launch;
    std::vector<Service> services;
    CommandHandler command;
    SetupHandler setup;
    WindowEventHandler window_event;
  };

 private:
  Registrations r_;
};

// Routes one bridge call: a service operation (after the grant check) or a command.
void dispatch_call(App& app, const CommandHandler& command_handler, Call& call);

}  // namespace fw
