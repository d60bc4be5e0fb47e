// The probe runner with stand-in probe scripts run by /bin/sh in place of the Node runtime.

#include "commands/file_probe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fw::Json;

// Gives each test its own folder, named after the process id and the test so that parallel runs
// stay apart. The spaces in the name are useful: each script path also checks that paths with
// spaces reach the runtime whole.
class ProbeRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        fs::temp_directory_path() / ("bwc probe " + std::to_string(getpid()) + " " + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the body to the same probe.sh each time, so a second call in one test also changes what
  // earlier returned paths run. The script needs no execute permission because /bin/sh gets it as
  // an argument. The temporary stream closes at the end of its statement, so the file is complete
  // before anything runs it.
  commands::ProbePaths stand_in(const std::string& body) {
    fs::path script = dir_ / "probe.sh";
    std::ofstream(script) << body << "\n";
    return {"/bin/sh", script};
  }

  fs::path dir_;
};

// The process ids a stand-in wrote to `file`, one per line.
std::vector<pid_t> read_pids(const fs::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  // Ends at the first failed read, so a missing file gives an empty list; callers check the size
  // to notice that.
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Gone, or a zombie that only the container's init could collect.
bool is_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  try {
    line.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::ios_base::failure&) {
    return true;  // it was collected between the open and the read (ESRCH)
  }
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// A killed process that is not our child ends shortly after the signal; wait for that (the bound
// only guards against a hung test).
// Decided by the first look that finds it gone: a second look could meet a new process that has
// taken the freed id, as happens soon in a busy PID namespace.
bool not_running(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (is_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// `ok` decides which of `value` and `error` is compared; the other one is not looked at.
struct OutputCase {
  std::string label;
  std::string script;
  bool ok;
  Json value;
  std::string error;
};

// The output decides, not the exit status: valid JSON followed by exit 1 is still an answer.
// Otherwise the error tells how the process ended and then repeats its output, trailing newlines
// included. For "killed", the shell prints {"status": and then kills itself, which gives signal 9
// and that fragment.
TEST_F(ProbeRunner, AnswersWhatTheProbePrinted) {
  const OutputCase cases[] = {
      {"object, exit 1",
       R"(printf '{"status":"granted","detail":"d"}'; exit 1)",
       true,
       {{"status", "granted"}, {"detail", "d"}},
       ""},
      {"blank lines around",
       R"(printf '\n\n  {"status":"denied"}  \n\n')",
       true,
       {{"status", "denied"}},
       ""},
      {"any JSON value", R"(printf '[1, "two"]')", true, Json::array({1, "two"}), ""},
      {"standard error ignored",
       R"(echo noise >&2; printf '{"status":"granted"}')",
       true,
       {{"status", "granted"}},
       ""},
      {"nothing", "exit 0", false, nullptr, "Node exit=exit status: 0 invalid response: "},
      {"two objects", R"(printf '{"a":1}\n{"b":2}\n')", false, nullptr,
       "Node exit=exit status: 0 invalid response: {\"a\":1}\n{\"b\":2}\n"},
      {"not JSON, exit 3", "printf 'Error: Cannot find module'; exit 3", false, nullptr,
       "Node exit=exit status: 3 invalid response: Error: Cannot find module"},
      {"killed", R"(printf '{"status":'; kill -9 $$)", false, nullptr,
       "Node exit=signal: 9 (SIGKILL) invalid response: {\"status\":"},
      {"terminated", "kill -TERM $$", false, nullptr,
       "Node exit=signal: 15 (SIGTERM) invalid response: "},
      {"invalid UTF-8", R"(printf 'a\377\300\257b'; exit 2)", false, nullptr,
       "Node exit=exit status: 2 invalid response: a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
  };
  for (const OutputCase& c : cases) {
    auto answer = commands::run_file_probe(stand_in(c.script), "desktop", "");
    // Stops the test on a mismatch, so that value() is not asked of a failure nor error() of a
    // success.
    ASSERT_EQ(answer.ok(), c.ok) << c.label << ": " << (answer.ok() ? "" : answer.error());
    if (c.ok)
      EXPECT_EQ(answer.value(), c.value) << c.label;
    else
      EXPECT_EQ(answer.error(), c.error) << c.label;
  }
  // The value goes on as printed: its members keep their order, nested ones too.
  const std::string printed =
      R"({"status":"granted","detail":"d","zeta":{"y":1,"b":[{"k":0,"a":1}]},"alpha":null})";
  // The text itself serves as the printf format inside single quotes, so it must hold no percent
  // sign, backslash or single quote.
  auto ordered = commands::run_file_probe(stand_in("printf '" + printed + "'"), "desktop", "");
  ASSERT_TRUE(ordered.ok()) << ordered.error();
  // Compares the dumped text, which makes the order of the members part of the check.
  EXPECT_EQ(ordered.value().dump(), printed);
}

TEST_F(ProbeRunner, PassesFourWordsUnchanged) {
  // Arguments come back as a JSON array built by the stand-in, one element per word.
  auto paths = stand_in(
      R"(printf '['; sep=''; for a in "$0" "$@"; do printf '%s"%s"' "$sep" "$a"; sep=','; done; printf ']')");
  struct Case {
    std::string target, path;
  };
  const Case cases[] = {{"custom", "  /Volumes/My Disk/a b  "},
                        {"custom", ""},
                        {"desktop", ""},
                        {"ssd", "/also/passed/for/other/targets"}};
  for (const Case& c : cases) {
    auto answer = commands::run_file_probe(paths, c.target, c.path);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), Json::array({paths.probe.string(), c.target, c.path}));
  }
}

// One mebibyte is more than a Linux pipe buffers by default (64 KiB). A runner that waited for the
// exit before reading would leave the probe blocked in its write until the deadline.
TEST_F(ProbeRunner, CollectsOutputLargerThanAPipeHolds) {
  auto answer = commands::run_file_probe(
      stand_in(
          R"(printf '{"status":"granted","detail":"'; head -c 1048576 /dev/zero | tr '\0' x; printf '"}')"),
      "fda", "");
  // Cut to 200 characters because the error may repeat the whole output.
  ASSERT_TRUE(answer.ok()) << answer.error().substr(0, 200);
  EXPECT_EQ(answer.value()["detail"].get<std::string>().size(), 1048576u);
}

// The shell records its own id and then that of its background sleep, and `wait` keeps it alive
// past the deadline. Both must be gone afterwards, so killing the direct child alone would not
// pass.
TEST_F(ProbeRunner, AHangingProbeTimesOutAndNothingIsLeftRunning) {
  fs::path pids = dir_ / "pids";
  auto paths = stand_in("echo $$ > '" + pids.string() + "'; sleep 600 & echo $! >> '" +
                        pids.string() + "'; wait");

  auto started = std::chrono::steady_clock::now();
  auto answer = commands::run_file_probe(paths, "documents", "");
  auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(answer.ok()) << answer.error();
  // A timeout is a successful result with a fixed answer, not an error.
  EXPECT_EQ(answer.value(), commands::probe_timeout_answer());
  EXPECT_EQ(answer.value()["detail"], "可能正在等待 macOS 权限确认。请处理系统提示后再重新检测。");
  EXPECT_GE(elapsed, std::chrono::seconds(12));
  // The upper bound is loose on purpose: the runner is woken at the deadline, and a busy machine
  // may add scheduling delay (precise timing belongs in bench/).
  EXPECT_LT(elapsed, std::chrono::seconds(13));
  auto left = read_pids(pids);
  // Proves that both processes had started; with an empty list the loop below would pass without
  // checking anything.
  ASSERT_EQ(left.size(), 2u);
  for (pid_t pid : left) EXPECT_TRUE(not_running(pid)) << pid;
}

// The background sleep inherits standard output, so the pipe reaches no end of file when the probe
// exits. A runner that read until end of file would not return with the probe, so its exit has to
// count as the end of the output.
TEST_F(ProbeRunner, WhatTheProbeStartedEndsWithIt) {
  fs::path pids = dir_ / "pids";
  // The background process keeps the output pipe open after the probe has answered.
  auto answer = commands::run_file_probe(
      stand_in("sleep 600 & echo $! > '" + pids.string() + "'; printf '{\"status\":\"granted\"}'"),
      "pictures", "");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), (Json{{"status", "granted"}}));
  auto left = read_pids(pids);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(not_running(left[0]));
}

// Each probe prints the path it was given ($2, after the target in $1), so output that went to the
// wrong call shows as a wrong number. The 0.3 second sleep makes the runs overlap.
TEST_F(ProbeRunner, ConcurrentCallsRunTheirOwnProbes) {
  auto paths = stand_in(R"(sleep 0.3; printf '{"path":"%s"}' "$2")");
  // Declared after `paths`, so destroyed before it: futures from std::async wait for their
  // threads, which keeps the captured reference valid even if an assertion returns early.
  std::vector<std::future<fw::Result<Json>>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&paths, i] {
      return commands::run_file_probe(paths, "custom", "/folder/" + std::to_string(i));
    }));
  for (int i = 0; i < 4; ++i) {
    auto answer = calls[i].get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value()["path"], "/folder/" + std::to_string(i));
  }
}

// Covers a missing script, a missing runtime, both missing, and a folder in place of the script.
// The message is the same for all four and names both paths, whichever one is at fault.
TEST_F(ProbeRunner, MissingFilesAreNamedBeforeAnythingStarts) {
  fs::path script = dir_ / "probe.cjs";
  std::ofstream(script) << "exit 0\n";
  fs::create_directory(dir_ / "a folder");
  const commands::ProbePaths cases[] = {
      {"/bin/sh", dir_ / "missing.cjs"},
      {dir_ / "bwc-node", script},
      {dir_ / "bwc-node", dir_ / "missing.cjs"},
      {"/bin/sh", dir_ / "a folder"},
  };
  for (const auto& paths : cases) {
    auto answer = commands::run_file_probe(paths, "desktop", "");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Missing bundled Node or permission probe: " + paths.node.string() +
                                  " " + paths.probe.string());
  }
}

TEST_F(ProbeRunner, ARuntimeThatCannotStartGivesTheSystemError) {
  fs::path node = dir_ / "bwc-node";
  std::ofstream(node) << "not a program\n";
  // The file exists, so the check for missing files passes, but without an execute bit it cannot
  // be started, even by root. The error is therefore the system's EACCES, 13.
  fs::permissions(node, fs::perms::owner_read | fs::perms::owner_write);
  auto paths = stand_in("exit 0");
  auto answer = commands::run_file_probe({node, paths.probe}, "desktop", "");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Permission denied (os error 13)");
}

// The match is exact: no other case, no outer spaces. "files" and "full-disk" are names of
// settings panes, not of probe targets.
TEST(ProbeTargets, OnlyTheNineWords) {
  for (const char* t : {"ssd", "fda", "movies", "custom", "desktop", "library", "pictures",
                        "documents", "downloads"})
    EXPECT_TRUE(commands::is_file_probe_target(t)) << t;
  for (const char* t : {"Desktop", "files", "full-disk", "", " ssd", "home"})
    EXPECT_FALSE(commands::is_file_probe_target(t)) << t;
}

// A sequence that starts validly and is cut short becomes one replacement character: E6 96 gives
// one. A byte that cannot continue what came before is replaced by itself, so ED A0 80 gives three
// and F4 90 80 80 gives four.
TEST(Utf8Decoding, InvalidSequencesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain 文字 ✓", "plain 文字 ✓"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE6\x96", "\xEF\xBF\xBD"},                              // cut short at the end
      {"\xE6\x96x", "\xEF\xBF\xBDx"},                            // cut short inside
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(commands::decode_utf8_lossy(bytes), text);
}

}  // namespace
