// The command line: which options answer by themselves, and what an unknown one gets.

#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

// Feeds a table of argument lists to parse_command_line and compares the action, the error text
// and the hidden flag of each result, then looks through usage_text for the option names. The rows
// also fix which option wins when several are given: help and version beat quit, and an unknown
// option beats help even when it comes second.
TEST(CommandLine, EachArgumentListLeadsToItsAction) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    // Compared exactly, so a row that is not Invalid also demands an empty error.
    std::string error;
    bool automation = false;  // the build accepts --automation
    // Rows are filled by position: one that sets this must spell out automation first, as in "",
    // false, true.
    bool hidden = false;      // a launch with the window in the tray
  };
  // clang-format off
  const Case cases[] = {
      {{},                          Action::Launch,  ""},
      {{"--show"},                  Action::Launch,  ""},
      {{"--automation"},            Action::Invalid, "unknown option '--automation'"},
      {{"--automation"},            Action::Launch,  "", true},
      {{"--help", "--automation"},  Action::Invalid, "unknown option '--automation'"},
      {{"--help"},                  Action::Help,    ""},
      {{"-h"},                      Action::Help,    ""},
      {{"--version"},               Action::Version, ""},
      {{"--quit"},                  Action::Quit,    ""},
      {{"--quit", "--help"},        Action::Help,    ""},
      {{"--version", "--quit"},     Action::Version, ""},
      {{"--show", "--quit"},        Action::Quit,    ""},
      {{"--hidden"},                Action::Launch,  "", false, true},
      {{"--hidden", "--show"},      Action::Launch,  "", false, true},
      {{"--hidden", "--quit"},      Action::Quit,    "", false, true},
      {{"--hidden", "--help"},      Action::Help,    "", false, true},
      {{"--frobnicate"},            Action::Invalid, "unknown option '--frobnicate'"},
      {{"--help", "-x"},            Action::Invalid, "unknown option '-x'"},
      {{"notes.txt"},               Action::Invalid, "unexpected argument 'notes.txt'"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The empty argument list leaves this trace blank; the failing row is then the first one.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    SCOPED_TRACE(c.automation ? "a build that accepts --automation" : "the application's build");
    CommandLine line = parse_command_line(c.args, c.automation);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.error, c.error);
    // Checked whatever the action: --hidden with --quit gives Quit and still reports hidden as
    // true.
    EXPECT_EQ(line.hidden, c.hidden);
  }
}

TEST(CommandLine, UsageNamesEveryOption) {
  std::string usage = usage_text();
  EXPECT_TRUE(usage.starts_with("Usage: brindlewood-console "));
  // A plain substring search, so it proves that the name occurs, not that it is explained.
  for (const char* option : {"--show", "--hidden", "--quit", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace shell
