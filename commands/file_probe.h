#pragma once
// The file access probe: runs permissions/probe.cjs with the bundled Node runtime and answers with
// the JSON value it prints, or with the timeout answer when it has not ended in time.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/call.h"
#include "framework/result.h"

namespace fw {
class App;
}

namespace commands {

inline constexpr std::chrono::milliseconds kProbeTimeLimit{12000};

bool is_file_probe_target(std::string_view target);

// {"status": "timeout", "detail": ...}
fw::Json probe_timeout_answer();

struct ProbePaths {
  std::filesystem::path node;   // bwc-node beside the running executable
  std::filesystem::path probe;  // permissions/probe.cjs in the resource folder
};

// Where the bundle keeps the runtime and the probe script.
fw::Result<ProbePaths> probe_paths(const fw::App& app);

// Runs the probe for one target with `path` ("" for none): checks that both files exist, starts
// `<node> <probe> <target> <path>`, reads its output while it runs, and answers the printed value.
// After `time_limit` the probe's process group is killed and the timeout answer is given. Blocks;
// call it on a worker.
fw::Result<fw::Json> run_file_probe(const ProbePaths& paths, const std::string& target,
                                    const std::string& path,
                                    std::chrono::milliseconds time_limit = kProbeTimeLimit);

// "exit status: 3", "signal: 9 (SIGKILL)": how the invalid-response error names the probe's end.
std::string describe_wait_status(int wait_status);

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace commands
