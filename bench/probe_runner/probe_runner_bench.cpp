// How quickly the file access probe runner answers: the delay between a probe's end and its answer
// (compared with starting and collecting the same probe directly), and where the time limit falls.
// Run on demand: bench/run.sh.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "commands/file_probe.h"

// The program has to declare this itself; direct_run passes it on so that the child gets the
// bench's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's samples in run order. The list must not be empty.
// With an even count this is the upper of the two middle values: for 30 samples, index 15, the
// 16th smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same probe, started and collected directly: what any runner must spend.
double direct_run(const commands::ProbePaths& paths) {
  std::string node = paths.node.string(), probe = paths.probe.string();
  // argv wants writable strings, hence arrays rather than literals. The order (script, target,
  // path) matches what run_file_probe passes.
  char target[] = "desktop", path[] = "";
  char* argv[] = {node.data(), probe.data(), target, path, nullptr};
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, node.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  waitpid(pid, nullptr, 0);
  return ms(Clock::now() - start);
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("bwc-probe-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto script = [&](const char* name, const char* body) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before anything runs it.
    std::ofstream(dir / name) << body << "\n";
    return commands::ProbePaths{"/bin/sh", dir / name};
  };
  auto quick = script("quick.sh", R"(printf '{"status":"granted"}' >&1)");
  // Does the same work as quick.sh but discards the text, since direct_run captures nothing and
  // the child would print into the bench's own output.
  auto quiet = script("quiet.sh", R"(printf '{"status":"granted"}' > /dev/null)");
  auto hang = script("hang.sh", "sleep 600");

  const int runs = 30;
  std::vector<double> runner, direct;
  // The two kinds of run alternate, so a change in machine load falls on both medians alike.
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto answer = commands::run_file_probe(quick, "desktop", "");
    runner.push_back(ms(Clock::now() - start));
    if (!answer.ok()) std::fprintf(stderr, "probe failed: %s\n", answer.error().c_str());
    direct.push_back(direct_run(quiet));
  }
  double overhead = median(runner) - median(direct);
  std::printf(
      "probe runner: median %.1f ms per call, %.1f ms for the bare process, %.1f ms added\n",
      median(runner), median(direct), overhead);

  auto start = Clock::now();
  auto answer = commands::run_file_probe(hang, "desktop", "");
  double limit = ms(Clock::now() - start) / 1000.0;
  // A timeout comes back as a successful result, so ok() alone cannot tell it from a real answer.
  bool timed_out = answer.ok() && answer.value() == commands::probe_timeout_answer();
  std::printf("time limit: answered after %.3f s (%s)\n", limit,
              timed_out ? "timeout answer" : "unexpected answer");

  fs::remove_all(dir);
  // The lower bound matters too: an answer after 11.9 s means that the limit fell early, while
  // 12.05 s passes.
  bool ok = overhead < 20.0 && timed_out && limit >= 12.0 && limit < 12.1;
  std::printf("verdict: %s (wanted: under 20 ms added; time limit within 12 to 12.1 s)\n",
              ok ? "ok" : "SLOW");
  return 0;
}
