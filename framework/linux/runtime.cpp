// Starting and ending the application: single-instance check, toolkit, windows, set-up step, the
// event loop, run events and the restart into a new version.
#include "framework/linux/runtime.h"

#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "framework/folder_watch.h"
#include "framework/process_launch.h"

namespace fw {
namespace linux_gtk {

Runtime& runtime() {
  static Runtime* instance = new Runtime;  // used until the process ends
  return *instance;
}

const WindowEntry* find_window(std::string_view label) {
  for (const WindowEntry& w : runtime().windows)
    if (w.label == label) return &w;
  return nullptr;
}

guint keep_source(guint source) {
  runtime().sources.insert(source);
  return source;
}

gboolean source_ended() {
  runtime().sources.erase(g_source_get_id(g_main_current_source()));
  return G_SOURCE_REMOVE;
}

void end_loop(Runtime& rt, int code) {
  rt.exit_code = code;
  if (rt.loop_running) {
    rt.loop_running = false;
    gtk_main_quit();
  }
}

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Nothing the event loop would have run stays pending once the application ends.
void end_sources(Runtime& rt) {
  end_tray(rt);
  for (guint source : std::exchange(rt.sources, {})) g_source_remove(source);
}

bool with_window(std::string_view label, void (*action)(GtkWindow*)) {
  const WindowEntry* w = find_window(label);
  if (!w) return false;
  action(w->window);
  return true;
}

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  delete task;
  return G_SOURCE_REMOVE;
}

void post_to_main(std::function<void()> task) {
  g_main_context_invoke(nullptr, run_posted, new std::function<void()>(std::move(task)));
}

gboolean run_delayed(gpointer data) {
  source_ended();
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// The timer is added from the main thread, wherever the request came from.
void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
  post_to_main([delay, task = std::move(task)] {
    keep_source(g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                                   run_delayed, new std::function<void()>(task), delete_task));
  });
}

// An exit request goes to the run-event handler, which may keep the application running.
void request_exit(int code) {
  post_to_main([code] {
    Runtime& rt = runtime();
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    if (rt.on_run_event) rt.on_run_event(*rt.app, event);
    if (event.prevent_exit)
      rt.app->restart_refused();
    else
      end_loop(rt, code);
  });
}

struct ProcessEndWatch {
  int fd;
  std::function<bool()> on_end;
};

gboolean ask_process_end(ProcessEndWatch* watch) {
  return watch->on_end() ? source_ended() : G_SOURCE_CONTINUE;
}

gboolean on_process_end(gint, GIOCondition, gpointer data) {
  return ask_process_end(static_cast<ProcessEndWatch*>(data));
}

gboolean check_process_end(gpointer data) {
  return ask_process_end(static_cast<ProcessEndWatch*>(data));
}

void end_process_watch(gpointer data) {
  auto* watch = static_cast<ProcessEndWatch*>(data);
  if (watch->fd >= 0) close(watch->fd);
  delete watch;
}

// The process's end wakes the main loop where the system can say when a process ends; elsewhere
// it is looked for once a second. The watch is added from the main thread.
void watch_for_process_end(int pid, std::function<bool()> on_end) {
  post_to_main([pid, on_end = std::move(on_end)] {
    int fd = process_launch::watch_process_end(pid);
    auto* watch = new ProcessEndWatch{fd, on_end};
    keep_source(fd >= 0 ? g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_process_end, watch,
                                             end_process_watch)
                        : g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, 1, check_process_end,
                                                     watch, end_process_watch));
  });
}

// Brings the window to the front with the launcher's permission where one came with the launch:
// under Wayland the compositor gives the focus only for the launcher's activation token; under
// X11 the startup id carries the launch's time and ends the launcher's busy pointer.
void present(GtkWindow* window, const Activation& activation) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    const std::string& token = activation.token.empty() ? activation.startup_id : activation.token;
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  } else if (!activation.startup_id.empty()) {
    gtk_window_set_startup_id(window, activation.startup_id.c_str());
  }
  gtk_window_present(window);
}

Platform gtk_platform() {
  Platform p;
  p.has_window = [](std::string_view label) { return find_window(label) != nullptr; };
  p.show_window = [](std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  };
  p.hide_window = [](std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  };
  p.unminimize_window = [](std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
  };
  p.minimize_window = [](std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_window_iconify(w); });
  };
  p.window_hidden = [](std::string_view label) {
    const WindowEntry* w = find_window(label);
    return w && !gtk_widget_get_visible(GTK_WIDGET(w->window));
  };
  p.focus_window = [](std::string_view label, const Activation& activation) {
    const WindowEntry* w = find_window(label);
    if (!w) return false;
    present(w->window, activation);
    return true;
  };
  p.set_window_theme = [](std::string_view label, std::optional<std::string> theme) {
    const WindowEntry* w = find_window(label);
    return w && set_window_theme(*w, theme);
  };
  p.announce_in_window = [](std::string_view label, const std::string& text, bool assertive) {
    const WindowEntry* w = find_window(label);
    return w && announce_in_window(*w, text, assertive);
  };
  p.hide_application = [] {
    for (const WindowEntry& w : runtime().windows) gtk_widget_hide(GTK_WIDGET(w.window));
    return true;
  };
  // Accessory: no task-bar entry, the Linux counterpart of an application without a Dock icon.
  p.set_activation_policy = [](ActivationPolicy policy) {
    for (const WindowEntry& w : runtime().windows)
      gtk_window_set_skip_taskbar_hint(w.window, policy == ActivationPolicy::Accessory);
    return true;
  };
  p.window_focused = [](std::string_view label) {
    const WindowEntry* w = find_window(label);
    return w && gtk_widget_get_visible(GTK_WIDGET(w->window)) && gtk_window_is_active(w->window);
  };
  p.has_tray_host = [] { return runtime().tray_host; };
  p.set_tray_state = [](std::string_view id, const TrayState& state) {
    set_tray_state(runtime(), id, state);
  };
  p.notify = [](const Notification& n) { notify(runtime(), n); };
  p.request_exit = request_exit;
  p.post = post_to_main;
  p.post_after = post_to_main_after;
  p.watch_process_end = watch_for_process_end;
  p.watch_folder = watch_folder;
  p.create_tray = [](const TraySpec& spec) { return create_tray(runtime(), spec); };
  p.run_script = [](std::string_view label, std::string script) {
    if (const WindowEntry* w = find_window(label))
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  };
  p.show_save_dialog = show_save_dialog;
  p.toolkit_versions = toolkit_versions;
  p.user_folders = [] { return user_folders(runtime().app->settings()); };
  return p;
}

gboolean on_ready(gpointer) {
  Runtime& rt = runtime();
  const config::Settings& s = rt.app->settings();
  if (s.main_window.create_at_start) create_window(rt, s.main_window);
  if (rt.handlers.setup) {
    if (auto error = rt.handlers.setup(*rt.app))
      fatal("Failed to setup app: error encountered during setup hook: " + *error);
  }
  return source_ended();
}

gboolean on_signal(gpointer) {
  Runtime& rt = runtime();
  rt.app->handle_signal();
  return G_SOURCE_CONTINUE;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

void collect_ended_child(GPid pid, gint /*status*/, gpointer) {
  source_ended();  // a child watch ends with its one call
  g_spawn_close_pid(pid);
}

// The children of a process that has just been started are those of the version that restarted
// into it (exec keeps the process and its children): its web processes, which end as soon as
// their connection to it is gone. Collected when they end, so that none stays behind as a zombie.
// A fresh start has none.
void collect_children_of_previous_version() {
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  GPid pid;
  while (children >> pid) keep_source(g_child_watch_add(pid, collect_ended_child, nullptr));
}

// Starts the executable again at the path it had at start: an installed update has put the new
// version there, while the running image now belongs to the replaced bundle.
[[noreturn]] void start_new_version(Runtime& rt, char** argv) {
  single_instance::release(rt.instance);
  if (rt.executable.empty())
    fatal("failed to restart: application executable directory unavailable");
  argv[0] = rt.executable.data();
  execv(rt.executable.c_str(), argv);
  fatal("failed to restart: " + std::string(std::strerror(errno)) + " (os error " +
        std::to_string(errno) + ")");
}

// The launcher's focus token for this launch, taken out of the environment so that no process
// started later inherits it.
single_instance::Request launch_request(int argc, char** argv) {
  single_instance::Request request{arguments(argc, argv), current_dir(), {}, {}};
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN")) request.activation_token = token;
  if (const char* id = g_getenv("DESKTOP_STARTUP_ID")) request.startup_id = id;
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  return request;
}

// The first launch's own token. GTK takes DESKTOP_STARTUP_ID itself; a Wayland launcher may give
// only XDG_ACTIVATION_TOKEN, which the compositor then expects when the window first shows.
void use_activation_token(const single_instance::Request& request) {
  GdkDisplay* display = gdk_display_get_default();
  if (!request.activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(display))
    gdk_wayland_display_set_startup_notification_id(display, request.activation_token.c_str());
}

}  // namespace
}  // namespace linux_gtk

Builder& Builder::single_instance(SecondLaunchHandler on_second_launch) {
  r_.second_launch = std::move(on_second_launch);
  return *this;
}

Builder& Builder::service(Service service) {
  r_.services.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  r_.command = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  r_.setup = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  r_.window_event = std::move(handler);
  return *this;
}

void Builder::run(const config::Settings& settings, int argc, char** argv,
                  RunEventHandler on_run_event) {
  using namespace linux_gtk;
  Runtime& rt = runtime();
  collect_children_of_previous_version();  // before this version starts processes of its own
  auto request = launch_request(argc, argv);
  for (const std::string& a : request.args)
    rt.automation = rt.automation || (settings.test.automation && a == "--automation");

  // Decided before the toolkit starts, so that a second launch ends at once: the running instance
  // shows its window with the launcher's token, which also ends the launcher's busy pointer.
  // One that cannot tell (its runtime folder is full, say) runs all the same and shows why.
  std::optional<std::string> instance_problem;
  if (r_.second_launch) {
    auto launch = single_instance::acquire(settings.identity.identifier, request);
    if (!launch.ok()) instance_problem = launch.error();
    if (launch.ok() && !launch.value().primary) std::exit(0);
    if (launch.ok()) rt.instance = launch.value().instance;
  }

  // The program name is the application's identifier, the name of its desktop entry: a Wayland
  // shell matches the window's application id to the entry by it, and X11 docks compare either
  // part of WM_CLASS, which both carry it.
  g_set_prgname(settings.identity.identifier.c_str());
  g_set_application_name(settings.identity.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) fatal("failed to build the application: cannot open display");
  gdk_set_program_class(g_get_prgname());
  use_activation_token(request);
  set_application_icon(settings.identity.identifier);

  rt.app = new App(settings, gtk_platform());
  if (auto exe = rt.app->executable_path(); exe.ok()) rt.executable = exe.value().string();
  rt.handlers = std::move(r_);
  rt.on_run_event = std::move(on_run_event);
  for (Service& s : rt.handlers.services) rt.app->register_service(std::move(s));
  rt.handlers.services.clear();

  if (rt.handlers.second_launch && !instance_problem) {
    auto listening = single_instance::listen(rt.instance, [&rt](single_instance::Request r) {
      (*rt.handlers.second_launch)(
          *rt.app, std::move(r.args), std::move(r.cwd),
          Activation{std::move(r.activation_token), std::move(r.startup_id)});
    });
    if (!listening.ok()) instance_problem = listening.error();
  }
  if (instance_problem) rt.app->note_startup_problem({"single-instance", *instance_problem});
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) keep_source(g_unix_signal_add(sig, on_signal, nullptr));

  keep_source(g_idle_add(on_ready, nullptr));
  rt.loop_running = true;
  gtk_main();

  single_instance::stop_listening(rt.instance);
  for (const WindowEntry& w : rt.windows) keep_window_geometry(w.window);
  RunEvent exit_event{RunEvent::Kind::Exit, rt.exit_code};
  if (rt.on_run_event) rt.on_run_event(*rt.app, exit_event);
  // After the exit event: until the manager has been stopped there, a signal still only wakes the
  // ended loop rather than ending the process by its default action.
  end_sources(rt);
  if (rt.app->restart_requested()) start_new_version(rt, argv);
  std::fflush(nullptr);
  std::_Exit(rt.exit_code);  // toolkit threads may still run: no static destructors
}

}  // namespace fw
