// Starting and ending the application: single-instance check, toolkit, windows, set-up step, the
// event loop, run events and the restart into a new version.
#include "framework/linux/runtime.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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
  p.focus_window = [](std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_window_present(w); });
  };
  p.set_window_theme = [](std::string_view label, std::optional<std::string> theme) {
    const WindowEntry* w = find_window(label);
    return w && set_window_theme(*w, theme);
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
  p.request_exit = request_exit;
  p.post = post_to_main;
  p.create_tray = [](const TraySpec& spec) { return create_tray(runtime(), spec); };
  p.run_script = [](std::string_view label, std::string script) {
    if (const WindowEntry* w = find_window(label))
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  };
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
  return G_SOURCE_REMOVE;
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
  g_spawn_close_pid(pid);
}

// The children of a process that has just been started are those of the version that restarted
// into it (exec keeps the process and its children): its web processes, which end as soon as
// their connection to it is gone. Collected when they end, so that none stays behind as a zombie.
// A fresh start has none.
void collect_children_of_previous_version() {
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  GPid pid;
  while (children >> pid) g_child_watch_add(pid, collect_ended_child, nullptr);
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

// A launcher that starts the application with startup notification (the desktop entry asks for
// it) shows a busy pointer until the launched process says it has started. A second launch ends
// at once while the running instance shows its window: it says so itself, or the pointer would
// stay busy until the launcher gives up.
void complete_startup_notification(int argc, char** argv) {
  if (!g_getenv("DESKTOP_STARTUP_ID") || !gdk_init_check(&argc, &argv)) return;
  gdk_notify_startup_complete();
  gdk_display_flush(gdk_display_get_default());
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
  auto args = arguments(argc, argv);
  for (const std::string& a : args) rt.automation = rt.automation || a == "--automation";

  // Decided before the toolkit starts, so that a second launch ends quickly.
  if (r_.second_launch) {
    auto launch = single_instance::acquire(settings.identity.identifier, args, current_dir());
    if (!launch.ok()) fatal("failed to build the application: single instance: " + launch.error());
    if (!launch.value().primary) {
      complete_startup_notification(argc, argv);
      std::exit(0);
    }
    rt.instance = launch.value().instance;
  }

  g_set_prgname("brindlewood-console");
  g_set_application_name(settings.identity.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) fatal("failed to build the application: cannot open display");
  // Both parts of WM_CLASS are the program name, which the desktop entry names as StartupWMClass:
  // docks match the window to its entry whichever part they compare.
  gdk_set_program_class(g_get_prgname());
  set_application_icon(settings.identity.identifier);

  rt.app = new App(settings, gtk_platform());
  if (auto exe = rt.app->executable_path(); exe.ok()) rt.executable = exe.value().string();
  rt.handlers = std::move(r_);
  rt.on_run_event = std::move(on_run_event);
  for (Service& s : rt.handlers.services) rt.app->register_service(std::move(s));
  rt.handlers.services.clear();

  if (rt.handlers.second_launch) {
    single_instance::listen(rt.instance, [&rt](std::vector<std::string> a, std::string cwd) {
      (*rt.handlers.second_launch)(*rt.app, std::move(a), std::move(cwd));
    });
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, nullptr);

  g_idle_add(on_ready, nullptr);
  rt.loop_running = true;
  gtk_main();

  single_instance::stop_listening(rt.instance);
  RunEvent exit_event{RunEvent::Kind::Exit, rt.exit_code};
  if (rt.on_run_event) rt.on_run_event(*rt.app, exit_event);
  if (rt.app->restart_requested()) start_new_version(rt, argv);
  std::fflush(nullptr);
  std::_Exit(rt.exit_code);  // toolkit threads may still run: no static destructors
}

}  // namespace fw
