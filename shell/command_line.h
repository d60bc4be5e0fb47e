#pragma once
// The executable's command line. Every option but a plain launch (and --show) is answered before
// the toolkit starts, so that none of them needs a display.

#include <string>
#include <vector>

namespace shell {

enum class Action {
  Launch,   // start, or show the window of the console that runs (also --show, --hidden)
  Help,     // --help: usage on standard output
  Version,  // --version
  Quit,     // --quit: end the running console as the tray's 退出 does; start nothing
  Invalid,  // an argument the console does not know: `error` says which
};

struct CommandLine {
  Action action = Action::Launch;
  // --hidden: a launch that starts with the window in the tray (launch at login), and leaves the
  // window of a console that already runs as it is.
  bool hidden = false;
  std::string error;
};

// `automation`: whether this build accepts --automation (only the build the tests drive does);
// elsewhere it is an unknown option like any other.
CommandLine parse_command_line(const std::vector<std::string>& args, bool automation);

// The text --help prints.
std::string usage_text();

// Acts on the options that need no display; a plain launch returns to the caller. Otherwise ends
// the process: status 0, or 2 for an unknown argument (with a message on standard error), or 1
// when the running console cannot be reached.
void answer_without_display(int argc, char** argv);

}  // namespace shell
