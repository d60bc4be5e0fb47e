#include "commands/command_handler.h"

#include <exception>
#include <string_view>
#include <variant>

#include "commands/agent_key.h"
#include "commands/args.h"
#include "commands/file_probe.h"
#include "commands/privacy_permissions.h"
#include "commands/saving.h"
#include "commands/updater_restart.h"
#include "framework/exit_intent.h"
#include "manager/manager_process.h"
#include "services/installed_version/installed_version.h"

namespace commands {
namespace {

void answer(const fw::Reply& reply, const fw::Result<fw::Json>& result) {
  if (result.ok())
    reply.ok(result.value());
  else
    reply.fail(result.error());
}

void check_node(fw::App& app, fw::Call& call) {
  auto target = required_string(call.args, call.name, "target");
  if (!target.ok()) return call.reply.fail(target.error());
  auto path = optional_string(call.args, call.name, "path");
  if (!path.ok()) return call.reply.fail(path.error());
  // Known before any work starts: no worker, no process.
  if (!is_file_probe_target(target.value()))
    return call.reply.fail("unknown file permission probe");

  app.spawn_blocking([&app, reply = call.reply, target = std::move(target.value()),
                      path = path.value().value_or("")] {
    try {
      auto paths = probe_paths(app);
      if (!paths.ok()) return reply.fail(paths.error());
      answer(reply, run_file_probe(paths.value(), target, path));
    } catch (const std::exception& e) {
      reply.fail(e.what());
    }
  });
}

// The page's form (argument `port` true): {"key", "port"}, or {"refused": code, "message": text}
// as an answer, so that the page tells refusals apart by their code and shows the text alone.
// Without it, as ever: the key as a string, or the refusal's text as the failure.
void answer_access(const fw::Reply& reply, bool with_port,
                   const std::variant<ServiceAccess, AccessRefusal>& access) {
  if (const auto* refused = std::get_if<AccessRefusal>(&access)) {
    if (!with_port) return reply.fail(refused->text);
    return reply.ok({{"refused", std::string(refused->code)}, {"message", refused->text}});
  }
  const auto& granted = std::get<ServiceAccess>(access);
  if (!with_port) return reply.ok(granted.key);
  reply.ok({{"key", granted.key}, {"port", granted.port}});
}

bool asks_for_port(const fw::Json& args) {
  auto port = args.is_object() ? args.find("port") : args.end();
  return port != args.end() && port->is_boolean() && port->get<bool>();
}

// The page sends the key to whoever listens on the manager's port, so it gets the key only while
// that is this user's: checked at every call. While the manager just started has not written its
// key yet, the file still holds one the service refuses: the answer waits for the new key on a
// pool thread, and the port is looked at once that wait is over.
void send_agent_key(fw::App& app, fw::Call& call) {
  auto manager_key = app.state<ManagerKey>();
  const bool with_port = asks_for_port(call.args);
  if (manager_key && manager_key->awaited())
    return app.spawn_blocking([manager_key, with_port, reply = call.reply] {
      manager_key->wait_for_key();
      answer_access(reply, with_port, service_access());
    });
  answer_access(call.reply, with_port, service_access());
}

// null while the bundle is the running version's; otherwise what it is now: {"kind": "newer" or
// "other", "version", "running"} once another version is installed under this one, {"kind":
// "removed", "running"} once the application has been removed.
fw::Json installed_change_json(const services::InstalledChange& change) {
  using Kind = services::InstalledChange::Kind;
  if (change.kind == Kind::Removed) return {{"kind", "removed"}, {"running", change.running}};
  return {{"kind", change.kind == Kind::Newer ? "newer" : "other"},
          {"version", change.version},
          {"running", change.running}};
}

void send_installed_update(fw::App& app, fw::Call& call) {
  auto installed = app.state<services::InstalledVersion>();
  auto change = installed ? installed->change() : std::nullopt;
  call.reply.ok(change ? installed_change_json(*change) : fw::Json(nullptr));
}

// Answers nothing when it works, as the process service's restart: the exit goes through on the
// main thread at once, the event loop runs no further task, and the call stays unanswered while the
// process makes way for the installed version. A removed application has nothing to start.
void restart_for_update(fw::App& app, fw::Call& call) {
  auto change = services::installed_change_now(app);
  if (change && !services::is_version_change(change))
    return call.reply.fail(services::manager_refusal_text(*change));
  fw::restart_for_real(app);
  app.spawn_blocking([&app, reply = call.reply] {
    app.post([reply] {
      reply.fail("The application did not restart: the request to exit was refused.");
    });
  });
}

// [{"what": "single-instance" or "tray", "error": text}]: what failed at start without ending it.
void send_startup_problems(fw::App& app, fw::Call& call) {
  fw::Json problems = fw::Json::array();
  for (const fw::StartupProblem& problem : app.startup_problems())
    problems.push_back({{"what", problem.what}, {"error", problem.error}});
  call.reply.ok(problems);
}

// The desktop's announcement of an outcome the page also shows, for screen readers. Nothing is
// announced for a window that is hidden: nobody is looking at it.
void announce_in_window(fw::App& app, fw::Call& call) {
  auto text = required_string(call.args, call.name, "text");
  if (!text.ok()) return call.reply.fail(text.error());
  auto assertive = call.args.find("assertive");
  if (assertive != call.args.end() && !assertive->is_boolean() && !assertive->is_null())
    return call.reply.fail("invalid args `assertive` for command `announce`: invalid type: " +
                           std::string(assertive->type_name()) + ", expected a boolean");
  const bool urgent =
      assertive != call.args.end() && assertive->is_boolean() && assertive->get<bool>();
  auto window = app.window(call.window_label);
  if (!window) return call.reply.fail("window not found: " + call.window_label);
  if (text.value().empty() || text.value().size() > 1000)
    return call.reply.fail("invalid args `text` for command `announce`: 1 to 1000 bytes expected");
  call.reply.ok(!window->hidden() && window->announce(text.value(), urgent));
}

void with_target(fw::Call& call, fw::Result<fw::Json> (*command)(const std::string&)) {
  auto target = required_string(call.args, call.name, "target");
  if (!target.ok()) return call.reply.fail(target.error());
  answer(call.reply, command(target.value()));
}

bool dispatch_command(fw::App& app, fw::Call& call) {
  const std::string_view name = call.name;
  if (name == "check_native")
    call.reply.ok(check_native());
  else if (name == "request_native")
    with_target(call, request_native);
  else if (name == "open_privacy_settings")
    with_target(call, [](const std::string& target) { return open_privacy_settings(target); });
  else if (name == "check_node")
    check_node(app, call);
  else if (name == "prepare_updater_restart")
    answer(call.reply, set_exit_intent(app, true));
  else if (name == "cancel_updater_restart")
    answer(call.reply, set_exit_intent(app, false));
  else if (name == "agent_key")
    send_agent_key(app, call);
  else if (name == "installed_update")
    send_installed_update(app, call);
  else if (name == "restart_for_update")
    restart_for_update(app, call);
  else if (name == "startup_problems")
    send_startup_problems(app, call);
  else if (name == "announce")
    announce_in_window(app, call);
  else if (name == "manager_state")
    call.reply.ok(manager::manager_state(app));
  else if (name == "restart_manager")
    answer(call.reply, manager::restart_manager(app));
  else if (name == "about")
    send_about(app, call);
  else if (name == "save_text_file")
    save_text_file(app, call);
  else if (name == "save_diagnostics")
    save_diagnostics(app, call);
  else
    return false;
  return true;
}

}  // namespace

bool handle_command(fw::App& app, fw::Call& call) {
  // The handler runs inside the event loop: a failure such as running out of memory or threads
  // becomes the call's error instead of ending the application.
  try {
    return dispatch_command(app, call);
  } catch (const std::exception& e) {
    call.reply.fail(e.what());
    return true;
  }
}

}  // namespace commands
