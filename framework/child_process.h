#pragma once
// Child processes: starting, watching, signalling and collecting them. The system-specific work
// is framework/linux/child_process.cpp; callers decide what to run, with which environment and in
// which folder. A child is collected once, by whoever started it; until then its pid cannot be
// reused, so signalling it is safe.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw::child_process {

// A program bound to this application: it gets exactly the environment given, starts in `folder`
// with `input` as its standard input, writes to the null device, inherits no other descriptor
// and no signal handling of ours, and is ended with SIGTERM by the system when the thread that
// started it ends (even when this process dies without running its exit path).
struct BoundCommand {
  std::string program;
  std::vector<std::string> args;  // the whole argument list, its first entry the program's name
  std::vector<std::string> environment;  // "NAME=value"
  std::filesystem::path folder;
  std::filesystem::path input;
};

// Starts it and returns its pid once the program runs. A start that fails (the input cannot be
// opened, the folder or the program is missing) leaves no process behind and fails with the
// system's text: "No such file or directory (os error 2)". Call it from the main thread.
Result<pid_t> start_bound(const BoundCommand& command);

// Starts `program` with `args` (no shell; this application's standard streams, environment and
// working directory) and returns its pid at once. A background thread collects its end, so no
// finished process is left behind. Fails with the system's text when it cannot start.
Result<pid_t> start_detached(const std::string& program, const std::vector<std::string>& args);

// Runs `program` with `args` as start_detached does and waits for its end; false when it could not
// be started.
bool run_to_end(const std::string& program, const std::vector<std::string>& args);

// What a program run by run_captured left.
struct Captured {
  bool timed_out = false;  // it was killed at the time limit; nothing else is known then
  int wait_status = 0;     // the system's wait status (see describe in the caller)
  std::string output;      // everything it wrote to its standard output
};

// Runs `program` with `args` in a process group of its own, with signals at their defaults, and
// reads its standard output (its standard error is read and dropped) while it runs, so that a
// program that writes much is never stalled. When it ends, whatever it left running in its group
// is killed. After `time_limit` the whole group is killed and collected. Blocks: call it on a
// worker. Fails with the system's text.
Result<Captured> run_captured(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds time_limit);

// What a look at a child found.
struct EndSeen {
  bool running = false;            // it still runs
  std::optional<int> wait_status;  // it had ended and is collected now, with this status
};

// Collects the child `pid` if it has ended, without waiting. Neither running nor a status: it is
// not ours to collect (collected already).
EndSeen collect_if_ended(pid_t pid);

// Waits until the child `pid` has ended and collects it; false when it still runs after `limit`.
bool collect_within(pid_t pid, std::chrono::milliseconds limit);

// Kills the child `pid` (SIGKILL) and collects it.
void kill_and_collect(pid_t pid);

// Sends SIGKILL to the uncollected child `pid` (a stopped one ends too); its end is collected by
// whoever watches it.
void kill_now(pid_t pid);

// How a wait status reads: the exit status, or the signal that ended the process.
struct End {
  bool exited = false;
  int status = 0;  // exited: its exit status
  int signal = 0;  // otherwise: the signal that ended it, 0 when neither is known
  bool core_dumped = false;
};
End end_of(int wait_status);

// The system's name of a signal ("SIGKILL"), empty when it has none.
std::string signal_name(int signal);

}  // namespace fw::child_process
