/*
 * Turns requests on windows and the application into calls of the Platform functions, and routes
 * the page's bridge calls. Window is a light handle of an App pointer and a label; App holds the
 * Platform, the services and the handlers that others install. A bridge call goes through
 * dispatch_call, which works out whether the page is local, asks the grant list, and then runs a
 * service operation or the command handler. Scripts for the page are posted to the main thread.
 */
#include "framework/app.h"

#include <unistd.h>

#include <cctype>
#include <csignal>
#include <system_error>

#include "config/grants.h"
#include "framework/executable_path.h"
#include "framework/worker_pool.h"

namespace fw {

bool Window::show() const {
  return app_->platform().show_window(label_);
}
bool Window::hide() const {
  return app_->platform().hide_window(label_);
}
bool Window::unminimize() const {
  return app_->platform().unminimize_window(label_);
}
bool Window::minimize() const {
  return app_->platform().minimize_window(label_);
}
bool Window::hidden() const {
  return app_->platform().window_hidden(label_);
}
// This member of Platform may be left empty, and then the answer is false. Calling an empty
// std::function would throw, so members used without such a test have to be filled.
bool Window::focused() const {
  return app_->platform().window_focused && app_->platform().window_focused(label_);
}
bool Window::set_focus(const Activation& activation) const {
  return app_->platform().focus_window(label_, activation);
}
bool Window::set_theme(std::optional<std::string> theme) const {
  return app_->platform().set_window_theme(label_, std::move(theme));
}
bool Window::announce(const std::string& text, bool assertive) const {
  return app_->platform().announce_in_window &&
         app_->platform().announce_in_window(label_, text, assertive);
}

// Only the address of the settings is kept, so they must outlive the App.
App::App(const config::Settings& settings, Platform platform)
    : settings_(&settings), platform_(std::move(platform)) {}

// The window is looked up once, here. The handle copies the label, so the caller's view may end,
// but it does not keep the window in existence.
std::optional<Window> App::window(std::string_view label) {
  if (!platform_.has_window(label)) return std::nullopt;
  return Window(*this, std::string(label));
}

bool App::set_activation_policy(ActivationPolicy policy) {
  return platform_.set_activation_policy(policy);
}

bool App::hide_application() {
  return platform_.hide_application();
}

bool App::has_tray_host() {
  return platform_.has_tray_host();
}

void App::exit(int code) {
  platform_.request_exit(code);
}

void App::restart() {
  // Set before the exit is requested, so whatever handles that request already sees a restart;
  // restart_refused() clears it when the exit is prevented.
  restart_requested_ = true;
  platform_.request_exit(0);
}

void App::post(std::function<void()> task) {
  platform_.post(std::move(task));
}

void App::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  platform_.post_after(delay, std::move(task));
}

void App::watch_process_end(int pid, std::function<bool()> on_end) {
  // Without platform support the callback is dropped and never runs.
  if (platform_.watch_process_end) platform_.watch_process_end(pid, std::move(on_end));
}

bool App::watch_folder(const std::filesystem::path& folder, std::function<void()> on_change) {
  return platform_.watch_folder && platform_.watch_folder(folder, std::move(on_change));
}

void App::spawn_blocking(std::function<void()> task) {
  // The task runs off the main thread, so work on windows has to go back through post().
  run_blocking(std::move(task));
}

// Channel 7 with {"a":1} ends in the call window.__bwcChannel(7, {"a":1}). The replace handler
// turns invalid UTF-8 into a replacement character, where the default would throw.
void App::emit_to_channel(std::string_view window_label, std::uint32_t channel, const Json& event) {
  // The page defines the receiver itself; a page without one ignores the event.
  std::string script = "window.__bwcChannel && window.__bwcChannel(" + std::to_string(channel) +
                       ", " + event.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  // The task may run after this function has returned, so it needs its own copy of the label.
  std::string label(window_label);
  post([this, label, script = std::move(script)] { platform_.run_script(label, script); });
}

void App::dispatch_page_event(std::string_view window_label, std::string_view event_name) {
  // The name goes unescaped between single quotes in the script. "state-changed" passes; "it's"
  // would end the literal early, so the event is silently dropped. The cast is needed because
  // isalnum is undefined for negative char values.
  for (char c : event_name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return;
  std::string script = "window.dispatchEvent(new Event('" + std::string(event_name) + "'));";
  std::string label(window_label);
  post([this, label, script = std::move(script)] { platform_.run_script(label, script); });
}

Result<std::string> App::create_tray(const TraySpec& spec) {
  return platform_.create_tray(spec);
}

void App::set_tray_state(std::string_view id, const TrayState& state) {
  if (platform_.set_tray_state) platform_.set_tray_state(id, state);
}

void App::notify(const Notification& notification) {
  if (platform_.notify) platform_.notify(notification);
}

void App::set_notification_handler(NotificationHandler handler) {
  notification_handler_ = std::move(handler);
}

void App::handle_notification_action(const std::string& tag, const std::string& action) {
  if (notification_handler_) notification_handler_(*this, tag, action);
}

// A service of the same name is replaced whole; its operations are not merged with the earlier
// ones.
void App::register_service(Service service) {
  for (Service& existing : services_) {
    if (existing.name == service.name) {
      existing = std::move(service);
      return;
    }
  }
  services_.push_back(std::move(service));
}

// The pointer leads into the services_ vector, so registering another service may invalidate it.
const Service* App::find_service(std::string_view name) const {
  for (const Service& s : services_)
    if (s.name == name) return &s;
  return nullptr;
}

Result<std::filesystem::path> App::executable_path() const {
  return running_executable_path();
}

Result<std::filesystem::path> App::executable_dir() const {
  auto exe = executable_path();
  if (!exe.ok() || !exe.value().has_parent_path())
    return Failure{"application executable directory unavailable"};
  return exe.value().parent_path();
}

Result<std::filesystem::path> App::resource_dir() const {
  auto exe = executable_path();
  if (!exe.ok()) return Failure{"resource directory unavailable: " + exe.error()};
  std::error_code ec;
  // canonical() needs the folder to exist and resolves links and "..": /opt/x/bin/console gives
  // /opt/x/Resources. With the error code it reports a failure without throwing.
  auto dir = std::filesystem::canonical(exe.value().parent_path() / ".." / "Resources", ec);
  if (ec)
    return Failure{"resource directory unavailable: " + ec.message() + " (os error " +
                   std::to_string(ec.value()) + ")"};
  return dir;
}

void App::set_termination_handler(TerminationHandler handler) {
  termination_handler_ = std::move(handler);
}

bool App::should_terminate() {
  return !termination_handler_ || termination_handler_(*this);
}

void App::set_signal_handler(std::function<void(App&)> handler) {
  signal_handler_ = std::move(handler);
}

// Without a handler the process ends with status 143 (128 + 15), and _exit skips destructors and
// exit handlers.
void App::handle_signal() {
  if (signal_handler_)
    signal_handler_(*this);
  else
    _exit(128 + SIGTERM);
}

namespace {

// "updater:check" -> ("updater", "check"); plain command names have no colon.
bool split_service_call(std::string_view name, std::string_view& service, std::string_view& op) {
  // Splits at the first colon, as the grant list does, so both see the same pair. The results are
  // views into `name`, and stay untouched when there is no colon.
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  service = name.substr(0, colon);
  op = name.substr(colon + 1);
  return true;
}

// The embedded interface, or in a development build the development server that stands in for it.
bool is_local_content(const App& app, const std::string& origin) {
  const config::InterfaceSource& ui = app.settings().ui;
  if (origin == ui.scheme + "://localhost") return true;
  return ui.use_dev_server && ui.dev_url.starts_with(origin + "/");
}

}  // namespace

void dispatch_call(App& app, const CommandHandler& command_handler, Call& call) {
  bool local = is_local_content(app, call.origin);
  std::string_view service_name, op_name;
  if (split_service_call(call.name, service_name, op_name)) {
    // Checked before the service is looked up, so a call without a grant gets the same refusal
    // whether or not the service exists.
    if (!config::is_granted(call.name, call.window_label, local)) {
      call.reply.fail(call.name + " not allowed. The grant list does not allow the operation `" +
                      call.name + "` for window `" + call.window_label + "`");
      return;
    }
    if (const Service* service = app.find_service(service_name)) {
      if (auto op = service->operations.find(op_name); op != service->operations.end()) {
        op->second(app, call);
        return;
      }
    }
    call.reply.fail(call.name + " not allowed. The operation is not available");
    return;
  }
  // Native commands serve the application's own interface only, never a page from elsewhere;
  // the Agent's key goes to the main window alone.
  if (!local) {
    call.reply.fail("Command " + call.name +
                    " not allowed: the page is not the application's interface");
    return;
  }
  // `local` is true by now, so only a command bound to the main window can be refused here.
  if (!config::is_command_allowed(call.name, call.window_label, local)) {
    call.reply.fail("Command " + call.name +
                    " not allowed: the grant list does not allow it for window `" +
                    call.window_label + "`");
    return;
  }
  // A handler that answers false must not have replied, since the failure is sent here.
  if (!command_handler || !command_handler(app, call))
    call.reply.fail("Command " + call.name + " not found");
}

}  // namespace fw
