#include "shell/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/settings.h"
#include "framework/single_instance.h"
#include "services/process/version_option.h"

namespace shell {
namespace {

constexpr const char* kProgram = "brindlewood-console";

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

// Asks the running console to quit; with none running nothing starts.
[[noreturn]] void quit_running_console(const std::vector<std::string>& args) {
  // The error code keeps an unreadable working directory from throwing: the path is then empty and
  // the request is still sent.
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // The whole argument list is sent, because on_second_launch in the running console searches it
  // for "--quit".
  auto sent =
      fw::single_instance::notify(config::settings().identity.identifier, {args, cwd, {}, {}});
  if (!sent.ok()) {
    std::fprintf(stderr, "%s: cannot reach the running console: %s\n", kProgram,
                 sent.error().c_str());
    finish(1);
  }
  finish(0);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, bool automation) {
  CommandLine line;
  for (const std::string& arg : args) {
    Action action;
    if (arg == "--help" || arg == "-h") {
      action = Action::Help;
    } else if (arg == "--version") {
      action = Action::Version;
    } else if (arg == "--quit") {
      action = Action::Quit;
    } else if (arg == "--show" || (automation && arg == "--automation")) {
      action = Action::Launch;
    } else if (arg == "--hidden") {
      action = Action::Launch;
      line.hidden = true;
    } else {
      bool option = arg.starts_with("-");
      return {Action::Invalid, false,
              (option ? "unknown option '" : "unexpected argument '") + arg + "'"};
    }
    // The first option that answers by itself decides; --help wins over every other.
    if (action == Action::Help || line.action == Action::Launch) line.action = action;
  }
  return line;
}

std::string usage_text() {
  return std::string("Usage: ") + kProgram +
         " [--show | --hidden | --quit | --help | --version]\n"
         "Control panel for the Brindlewood Agent. Opens the console window and starts the Agent;\n"
         "when the console already runs, shows its window.\n"
         "\n"
         "  --show      show the window of the running console (start it if none runs)\n"
         "  --hidden    start with the window in the tray, as at login (minimized where the\n"
         "              desktop has no tray); when the console already runs, do nothing\n"
         "  --quit      quit the running console and stop the Agent, as the tray's 退出 does;\n"
         "              nothing happens when none runs\n"
         "  --help      print this help and exit\n"
         "  --version   print the version and exit\n";
}

void answer_without_display(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line = parse_command_line(args, config::settings().test.automation);
  switch (line.action) {
    // Back to main, which goes on to start the application.
    case Action::Launch:
      return;
    case Action::Help:
      std::fputs(usage_text().c_str(), stdout);
      finish(0);
    case Action::Version:
      // Given the original argv rather than the parsed line; the process ends with status 0
      // afterwards, whatever this call does when it returns.
      services::print_version_if_asked(argc, argv, config::settings());
      finish(0);
    case Action::Quit:
      quit_running_console(args);
    case Action::Invalid:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                   line.error.c_str(), kProgram);
      finish(2);
  }
}

}  // namespace shell
