// Starting and stopping the Agent manager with real processes. A recording stand-in takes the
// place of the Node.js runtime (see stand_in_runtime.cpp).

#include "manager/manager_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/agent_folder.h"
#include "framework/exit_intent.h"
#include "shell/flags.h"
#include "shell/quit.h"
#include "tests/shell/recording_desktop.h"

namespace manager {
namespace {

using shell::ALLOW_NATIVE_EXIT;
using shell::on_run_event;
using shell::on_termination_signal;
namespace fakes = shell::fakes;

namespace fs = std::filesystem;

// The console's version, which the manager is told.
constexpr const char* kConsoleVersion = "9.8.7";
using Strings = std::vector<std::string>;

const char* const kVariables[] = {"HOME",   "USERPROFILE", "PATH",        "TMPDIR",
                                  "USER",   "LOGNAME",     "SHELL",       "LANG",
                                  "LC_ALL", "http_proxy",  "HTTPS_PROXY", "BWC_AGENT_DIR"};

// Restores the variables above, the working directory and the umask when a test ends.
class ProcessStateGuard {
 public:
  // The umask can only be read by setting it, so 022 is in force for a moment until the body puts
  // the old one back.
  ProcessStateGuard() : cwd_(fs::current_path()), umask_(::umask(022)) {
    ::umask(umask_);
    // Names that are unset are left out of the map, which lets the destructor tell them from
    // variables set to an empty string.
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
  }
  // Runs after the fixture's TearDown, which may have deleted the directory the process is in;
  // going back works because cwd_ is an absolute path.
  ~ProcessStateGuard() {
    for (const char* name : kVariables) {
      auto it = saved_.find(name);
      if (it == saved_.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
    fs::current_path(cwd_);
    ::umask(umask_);
  }
  static void clear() {
    // Takes away what the test runner's own environment would otherwise add to the manager's.
    for (const char* name : kVariables) ::unsetenv(name);
  }

 private:
  fs::path cwd_;
  mode_t umask_;
  std::map<std::string, std::string> saved_;
};

// A file that does not exist reads as empty, so a missing record fails the comparison with its
// expected text and does not throw.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Splits records whose entries each end in a NUL: "a\0\0b\0" gives "a", "" and "b". Text after the
// last NUL is dropped.
Strings split_nul(const std::string& text) {
  Strings parts;
  std::string::size_type start = 0, end;
  while ((end = text.find('\0', start)) != std::string::npos) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Waits for a condition; gives up (false) after a generous limit so a fault fails instead of
// hanging.
template <class Condition>
bool eventually(Condition condition) {
  // A steady clock, so a change of the system time neither shortens nor extends the wait.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True once somebody else has waited for the child. A running child makes waitpid return 0; a
// zombie makes it return the pid, which gives false here but also collects it, so a second call
// would say true.
bool collected(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Covers zombies as well as running processes, since ECHILD for -1 means that there is no child of
// either kind. Like collected, it reaps a zombie it comes across.
bool has_no_children() {
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The state letter follows the command name, which is in parentheses and may itself contain spaces
// or a parenthesis, hence the search from the end. In "12 (bwc-node) Z 1" the last parenthesis is
// at 12 and the letter at 14. A process that is gone gives '?'.
char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

const std::string kEndedScript = "main: window.dispatchEvent(new Event('bwc-manager-ended'));";

const std::string kScript = "require('node:os');\nconsole.log('the manager');\n";

// Gives each test a bundle of its own: bin holds the runtime copy and its records, resources the
// manager script. The home folder is not created, so a start has to make it.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bwc-manager-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Symbolic links are resolved so that paths built from root equal the working directory the
    // child reports.
    root = fs::canonical(pattern);
    bin = root / "MacOS";
    resources = root / "Resources";
    fs::create_directories(bin);
    // A copy per test, because the records and the mode file lie next to the executable and
    // because some tests delete it or change its permissions.
    fs::copy_file(STAND_IN_RUNTIME, bin / "bwc-node");
    fs::permissions(bin / "bwc-node", fs::perms(0755));
    fs::create_directories(resources / "manager");
    std::ofstream(resources / "manager/manager.cjs") << kScript;
    ProcessStateGuard::clear();
    ::setenv("HOME", (root / "home").c_str(), 1);
  }

  void TearDown() override {
    // Kills what a failed test left behind. A pid that was already collected must not be in this
    // list, as the system may have given it to another process.
    for (pid_t pid : running) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root);
  }

  void set_mode(const std::string& mode) { std::ofstream(bin / "mode") << mode; }

  // Starts the manager and waits until the stand-in has recorded what it was given.
  std::optional<ManagerChild> start() {
    // The "ready" file of an earlier manager would end the wait at once and leave the old records
    // to be read, so callers remove it before they start a second one.
    auto child = start_manager(bin, resources, kConsoleVersion);
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return std::nullopt;
    // Noted before the wait, so that TearDown also ends a manager that never gets ready.
    running.push_back(child.value().pid);
    EXPECT_TRUE(eventually([&] { return fs::exists(bin / "ready"); }));
    return child.value();
  }

  // Bookkeeping only: it sends no signal and is called once the process has been collected.
  void stopped(pid_t pid) { std::erase(running, pid); }

  std::string record(const std::string& name) { return read_file(bin / name); }

  // Tables are built before any test folder exists, so they hold the text {root}, six characters
  // long, which is replaced here wherever it occurs.
  std::string expand(std::string text) {
    for (std::string::size_type at; (at = text.find("{root}")) != std::string::npos;)
      text.replace(at, 6, root.string());
    return text;
  }

  // Constructed before SetUp and destroyed after TearDown, so it saves the state before SetUp
  // clears the variables.
  ProcessStateGuard guard;
  fs::path root, bin, resources;
  std::vector<pid_t> running;
};

TEST_F(Manager, StartsWithTheContractedCommandStreamsFolderAndEnvironment) {
  ::setenv("HOME", (root / "users/me").c_str(), 1);  // missing parents are created
  ::setenv("USERPROFILE", "/elsewhere", 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("TMPDIR", "/var/tmp", 1);
  ::setenv("USER", "tester", 1);
  ::setenv("LOGNAME", "tester", 1);
  ::setenv("SHELL", "/bin/sh", 1);
  ::setenv("LANG", "zh_CN.UTF-8", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("http_proxy", "http://proxy.example:3128", 1);
  ::setenv("BWC_AGENT_DIR", "/stale/agent", 1);
  ::umask(027);

  auto child = start();
  ASSERT_TRUE(child);

  fs::path home = root / "users/me/.brindlewood-console";
  // The script is not among the arguments; it arrives on standard input, checked below.
  EXPECT_EQ(split_nul(record("args")),
            (Strings{(bin / "bwc-node").string(), "--input-type=commonjs"}));
  EXPECT_EQ(record("cwd"), home.string());
  EXPECT_EQ(record("stdin"), kScript);
  EXPECT_EQ(record("stdout"), "/dev/null");
  EXPECT_EQ(record("stderr"), "/dev/null");
  EXPECT_EQ(record("fds"), "");  // nothing else of the console's is inherited
  // Compared whole and in order, so an extra variable fails too. USERPROFILE and http_proxy are
  // set above but not passed on, and the stale BWC_AGENT_DIR is replaced by the folder under
  // resources.
  EXPECT_EQ(split_nul(record("env")),
            (Strings{
                "PWD=" + home.string(),
                "HOME=" + (root / "users/me").string(),
                "PATH=/usr/bin:/bin",
                "TMPDIR=/var/tmp",
                "USER=tester",
                "LOGNAME=tester",
                "SHELL=/bin/sh",
                "LANG=zh_CN.UTF-8",
                "LC_ALL=C.UTF-8",
                "BWC_AGENT_DIR=" + (resources / "agent").string(),
                "BWC_AGENT_ENTRY=" + (resources / "agent/agent.cjs").string(),
                "BWC_HOSTWRIGHT_ENTRY=" +
                    (resources / "agent/node_modules/@quillbeck/hostwright/dist/index.js").string(),
                std::string("BWC_CONSOLE_VERSION=") + kConsoleVersion,
                "BWC_HOME=" + home.string(),
            }));
  // Parents follow the umask: 0777 without 027 is 0750. The manager home gets 0700 whatever the
  // umask allows.
  for (const fs::path& created : {root / "users", root / "users/me"})
    EXPECT_EQ(fs::status(created).permissions(), fs::perms(0750)) << created;
  EXPECT_EQ(fs::status(home).permissions(), fs::perms(0700)) << "the manager home is private";

  // Returns after the child has been waited for, which is why its pid can leave the running list
  // right away.
  terminate_manager_child(*child);
  stopped(child->pid);
  EXPECT_TRUE(fs::exists(bin / "term"));
  EXPECT_TRUE(collected(child->pid));
}

struct EnvironmentCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> set;  // everything else is unset
  const char* working_dir;                               // under the test root
  const char* manager_home;                              // under the test root
  Strings copied;                                        // between PWD and the BWC_ variables
  const char* pwd;
};

// Three values in the first case are not UTF-8 for different reasons: a lone \xe9 at the end, the
// lead byte \xc3 with nothing after it, and \xed\xa0\x80, an encoded surrogate. HTTPS_PROXY is
// well formed but still not passed on.
const EnvironmentCase kEnvironmentCases[] = {
    {"unset and non-UTF-8 variables are absent, empty and multi-byte ones kept",
     {{"HOME", "{root}/h"},
      {"PATH", "/bin"},
      {"USER", ""},
      {"LOGNAME", "Zoë"},
      {"LANG", "fr_FR.ISO-8859-1\xe9"},
      {"LC_ALL", "caf\xc3"},
      {"SHELL", "/bin/\xed\xa0\x80sh"},
      {"HTTPS_PROXY", "http://proxy.example:3128"}},
     ".",
     "h/.brindlewood-console",
     {"HOME={root}/h", "PATH=/bin", "USER=", "LOGNAME=Zoë"},
     "{root}/h/.brindlewood-console"},
    {"without HOME the manager home is under USERPROFILE",
     {{"USERPROFILE", "{root}/profile"}, {"PATH", "/bin"}},
     ".",
     "profile/.brindlewood-console",
     {"PATH=/bin"},
     "{root}/profile/.brindlewood-console"},
    {"with HOME empty the manager home is under USERPROFILE",
     {{"HOME", ""}, {"USERPROFILE", "{root}/profile"}},
     ".",
     "profile/.brindlewood-console",
     {"HOME="},
     "{root}/profile/.brindlewood-console"},
    {"with HOME not valid UTF-8 the manager home is under USERPROFILE",
     {{"HOME", "{root}/h\xff"}, {"USERPROFILE", "{root}/profile"}},
     ".",
     "profile/.brindlewood-console",
     {},
     "{root}/profile/.brindlewood-console"},
    {"a relative home is taken from the working directory",
     {{"HOME", "rel"}},
     "work",
     "work/rel/.brindlewood-console",
     {"HOME=rel"},
     "{root}/work/rel/.brindlewood-console"},
};

TEST_F(Manager, PassesOnOnlyValidListedVariablesAndFindsTheHome) {
  for (const EnvironmentCase& c : kEnvironmentCases) {
    SCOPED_TRACE(c.name);
    ProcessStateGuard::clear();
    for (auto [name, value] : c.set) ::setenv(name, expand(value).c_str(), 1);
    fs::create_directories(root / c.working_dir);
    // The case with HOME set to "rel" depends on this: its home must come out as work/rel under
    // root, as an absolute path.
    fs::current_path(root / c.working_dir);
    fs::remove(bin / "ready");

    auto child = start();
    ASSERT_TRUE(child);

    Strings expected{"PWD=" + expand(c.pwd)};
    for (const std::string& copied : c.copied) expected.push_back(expand(copied));
    Strings env = split_nul(record("env"));
    // Must stop the test on a mismatch, because the lines below cut the five BWC_ variables off
    // the end and would run out of range on a shorter list.
    ASSERT_EQ(env.size(), expected.size() + 5);
    EXPECT_EQ(Strings(env.begin(), env.end() - 5), expected);
    // The manager takes its home from BWC_HOME: the folder the console reads the key from.
    EXPECT_EQ(env.back(), "BWC_HOME=" + (root / c.manager_home).string());
    // Evaluated in this process while the case's variables and working directory are still in
    // force, so both sides resolve the same input.
    EXPECT_EQ(env.back(), "BWC_HOME=" + config::agent_folder().string());
    EXPECT_EQ(record("cwd"), (root / c.manager_home).string());

    terminate_manager_child(*child);
    stopped(child->pid);
  }
}

// arrange damages a fresh bundle or home before the start; error is the complete text expected,
// system error number included.
struct FailureCase {
  const char* name;
  void (*arrange)(const fs::path& root, const fs::path& bin, const fs::path& resources);
  const char* error;
};

const FailureCase kFailureCases[] = {
    {"a file in place of the manager home",
     [](const fs::path& root, const fs::path&, const fs::path&) {
       // The home itself is fine here and the file sits at the last path component, so creating
       // the folder reports that it exists (17). In the next case the file is one level higher and
       // the path cannot be walked at all (20).
       fs::create_directories(root / "home");
       std::ofstream(root / "home/.brindlewood-console") << "not a folder";
     },
     "failed to start manager: File exists (os error 17)"},
    {"a file in place of the home folder",
     [](const fs::path& root, const fs::path&, const fs::path&) {
       std::ofstream(root / "home") << "not a folder";
     },
     "failed to start manager: Not a directory (os error 20)"},
    {"a missing manager script",
     [](const fs::path&, const fs::path&, const fs::path& resources) {
       fs::remove(resources / "manager/manager.cjs");
     },
     "failed to start manager: No such file or directory (os error 2)"},
    {"a missing runtime",
     [](const fs::path&, const fs::path& bin, const fs::path&) { fs::remove(bin / "bwc-node"); },
     "failed to start manager: No such file or directory (os error 2)"},
    {"a runtime that cannot be run",
     [](const fs::path&, const fs::path& bin, const fs::path&) {
       // Without any execute bit even root gets error 13 from exec, so the case holds under both
       // kinds of account.
       fs::permissions(bin / "bwc-node", fs::perms(0644));
     },
     "failed to start manager: Permission denied (os error 13)"},
};

TEST_F(Manager, StartFailuresCarryTheSystemErrorAndLeaveNoProcess) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the tree for each case, as the damage done by one, such as a deleted script, would
    // decide the next.
    TearDown();
    SetUp();
    c.arrange(root, bin, resources);

    auto child = start_manager(bin, resources, kConsoleVersion);

    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), c.error);
    // Also fails if the start forked a child and left it as a zombie after the exec failed.
    EXPECT_TRUE(has_no_children());
  }
}

struct StopCase {
  const char* mode;
  bool term_recorded;
};

// "exit": the manager ended long before the stop. "ignore-term": it is killed after the grace
// period (this case takes its full 5 s).
const StopCase kStopCases[] = {{"serve", true}, {"exit", false}, {"ignore-term", false}};

TEST_F(Manager, StopEndsAndCollectsTheManagerWhateverItDoes) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.mode);
    fs::remove(bin / "ready");
    set_mode(c.mode);
    auto child = start();
    ASSERT_TRUE(child);
    // The stop has to meet a process that is already dead but not collected, so the test waits for
    // the zombie state.
    if (std::string(c.mode) == "exit") {
      ASSERT_TRUE(eventually([&] { return process_state(child->pid) == 'Z'; }));
    }

    terminate_manager_child(*child);
    stopped(child->pid);

    EXPECT_TRUE(collected(child->pid));
    EXPECT_EQ(fs::exists(bin / "term"), c.term_recorded);
    // Otherwise the record from "serve" would still be there when the following modes expect none.
    fs::remove(bin / "term");
  }
}

TEST_F(Manager, ExitEventStopsTheHeldManagerOnce) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto child = start();
  ASSERT_TRUE(child);
  // The app shares ownership of the holder; the exit event below is given just the app and finds
  // the manager through it.
  ASSERT_TRUE(app.manage(std::make_shared<ManagerProcess>(*child)));

  fw::RunEvent exit{fw::RunEvent::Kind::Exit, std::nullopt};
  on_run_event(app, exit);
  stopped(child->pid);
  EXPECT_TRUE(collected(child->pid));
  EXPECT_TRUE(fs::exists(bin / "term"));

  // A second exit event finds the holder empty.
  fs::remove(bin / "term");
  on_run_event(app, exit);
  EXPECT_FALSE(fs::exists(bin / "term"));
  // Stopping the manager on exit asks nothing of the desktop.
  EXPECT_TRUE(desktop.actions.empty());
}

// The holder of a started manager, registered and watched as the set-up step does, starting
// again with the stand-in.
std::shared_ptr<ManagerProcess> supervised(fw::App& app, ManagerChild child, const fs::path& bin,
                                           const fs::path& resources) {
  // The paths are captured by value because the holder keeps the function and calls it for
  // restarts long after this call has returned.
  auto holder = std::make_shared<ManagerProcess>(
      child, [bin, resources] { return start_manager(bin, resources, kConsoleVersion); });
  // Registration comes before supervision, since supervise_manager is handed the app and not the
  // holder.
  EXPECT_TRUE(app.manage(holder));
  supervise_manager(app, child);
  return holder;
}

// The complete state object, so comparing with it checks the message and the restart offer
// together with the state name.
fw::Json state_of(const char* state, std::string_view message, bool can_restart) {
  return fw::Json{{"state", state}, {"message", message}, {"canRestart", can_restart}};
}

// Killed outright, the manager is collected when it ends instead of staying a zombie, and the
// holder is empty meanwhile, so no stop signals a pid that may since belong to another process.
// After the backoff a new manager starts and is watched in turn; the exit then stops that one.
TEST_F(Manager, AManagerThatEndsUnexpectedlyIsCollectedAndStartedAgainAfterTheBackoff) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto child = start();
  ASSERT_TRUE(child);
  auto holder = supervised(app, *child, bin, resources);
  ASSERT_EQ(desktop.process_watches.size(), 1u);
  // A copy, as the restart later adds a second watch to the list. The function returns true when
  // it has collected the ended manager and false while the manager still runs.
  auto on_end = desktop.process_watches[0];
  EXPECT_EQ(manager_state(app), state_of("running", "", false));

  EXPECT_FALSE(on_end()) << "collected while it still runs";
  EXPECT_NE(process_state(child->pid), 'Z');

  ::kill(child->pid, SIGKILL);
  // kill returns before the process is gone; calling the watch too early would find it running and
  // return false.
  ASSERT_TRUE(eventually([&] { return process_state(child->pid) == 'Z'; }));
  EXPECT_TRUE(on_end());
  stopped(child->pid);
  EXPECT_TRUE(collected(child->pid));
  EXPECT_FALSE(holder->holds_manager());
  EXPECT_EQ(manager_state(app), state_of("restarting", kRestartingText, false));
  // The page is told through posted work, so no script is recorded until the queue is run.
  desktop.run_posted();
  EXPECT_EQ(desktop.scripts, Strings{kEndedScript}) << "the page is told at once";
  ASSERT_EQ(desktop.delayed.size(), 1u);
  // The wait before the first restart is one second; run_delayed below performs it at once.
  EXPECT_EQ(desktop.delayed[0].first, std::chrono::milliseconds(1000));

  fs::remove(bin / "ready");
  desktop.run_delayed();
  ASSERT_TRUE(eventually([&] { return fs::exists(bin / "ready"); }));
  pid_t restarted = std::stoi(record("pid"));
  running.push_back(restarted);
  EXPECT_NE(restarted, child->pid);
  EXPECT_EQ(manager_state(app), state_of("running", "", false));
  ASSERT_EQ(desktop.process_watches.size(), 2u);
  // The second watch belongs to the new manager and leaves it alone while it runs.
  EXPECT_FALSE(desktop.process_watches[1]());

  fw::RunEvent exit{fw::RunEvent::Kind::Exit, std::nullopt};
  on_run_event(app, exit);
  stopped(restarted);
  EXPECT_TRUE(fs::exists(bin / "term"));
  EXPECT_TRUE(has_no_children());
  EXPECT_EQ(desktop.actions, Strings{"post"}) << "the page told, the window untouched";
}

// A manager that stopped answering (here: stopped outright) is killed by the holder, and its end
// is told by that cause and restarted like any unexpected end. A pid no longer held is left alone.
TEST_F(Manager, AHungManagerIsKilledAndToldAsUnresponsive) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto child = start();
  ASSERT_TRUE(child);
  auto holder = supervised(app, *child, bin, resources);
  ::kill(child->pid, SIGSTOP);
  // A stopped process still exists and is still held, but answers nothing, which is what a hang
  // looks like from outside.
  ASSERT_TRUE(eventually([&] { return process_state(child->pid) == 'T'; }));

  holder->end_hung(child->pid + 100000);  // not the held one: nothing happens
  EXPECT_EQ(process_state(child->pid), 'T');
  EXPECT_EQ(holder->held_pid(), child->pid);

  // The end has to be forced: a stopped process would leave an ordinary SIGTERM pending until it
  // was continued.
  holder->end_hung(child->pid);
  ASSERT_TRUE(eventually([&] { return process_state(child->pid) == 'Z'; }));
  EXPECT_TRUE(desktop.process_watches[0]());
  stopped(child->pid);
  EXPECT_EQ(holder->held_pid(), std::nullopt);
  // Differs from kRestartingText, so the holder must remember that it ended this manager as
  // unresponsive until the watch reports the end.
  EXPECT_EQ(manager_state(app), state_of("restarting", "Agent 管理器无响应，正在重新启动…", false));
  ASSERT_EQ(desktop.delayed.size(), 1u);
  EXPECT_EQ(desktop.delayed[0].first, std::chrono::milliseconds(1000));
}

// A manager that ends with a cause of its own is not started again: the cause is shown until the
// user restarts it, which starts a manager at once.
TEST_F(Manager, KnownCausesStayStoppedUntilTheUserRestarts) {
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"exit-3", "本机服务端口 43120 已被其他程序占用，Agent 无法启动。"},
      {"exit-7", "无法写入本机密钥：没有写入权限"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fakes::RecordingDesktop desktop;
    fw::App app(config::settings(), desktop.platform());
    fs::remove(bin / "ready");
    set_mode(c.mode);
    auto child = start();
    ASSERT_TRUE(child);
    supervised(app, *child, bin, resources);
    ASSERT_TRUE(eventually([&] { return process_state(child->pid) == 'Z'; }));
    EXPECT_TRUE(desktop.process_watches[0]());
    stopped(child->pid);
    EXPECT_EQ(manager_state(app), state_of("stopped", c.message, true));
    desktop.run_posted();
    EXPECT_EQ(desktop.scripts, Strings{kEndedScript}) << "the page is told at once";
    EXPECT_TRUE(desktop.delayed.empty()) << "no restart scheduled";

    set_mode("serve");
    fs::remove(bin / "ready");
    auto restarted = restart_manager(app);
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    EXPECT_EQ(restarted.value(), fw::Json(nullptr));
    ASSERT_TRUE(eventually([&] { return fs::exists(bin / "ready"); }));
    running.push_back(std::stoi(record("pid")));
    EXPECT_EQ(manager_state(app), state_of("running", "", false));
    // Succeeds without starting a second manager; the has_no_children check after the single stop
    // would notice one left over.
    EXPECT_EQ(restart_manager(app).value(), fw::Json(nullptr)) << "one runs: nothing more starts";

    stop_manager(app);
    // stop_manager has already collected the process, so TearDown must not signal its pid.
    running.clear();
    EXPECT_TRUE(has_no_children());
  }
}

// While the gate refuses (the bundle holds another version's files), neither the restart after
// an unexpected end nor the user's starts a manager: the state gives the gate's reason, with no
// restart to offer. Once the bundle changes so that the gate lets starts through, one starts.
TEST_F(Manager, NoManagerStartsWhileTheGateRefuses) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto child = start();
  ASSERT_TRUE(child);
  std::optional<std::string> refusal = "已安装新版本，请重新启动 Brindlewood Console";
  // The third argument is the gate. It returns the reason for refusing, or nullopt to let a start
  // through, and reads refusal by reference so that the test can change the answer while the
  // holder exists.
  auto holder = std::make_shared<ManagerProcess>(
      *child, [this] { return start_manager(bin, resources, kConsoleVersion); },
      [&refusal] { return refusal; });
  ASSERT_TRUE(app.manage(holder));
  supervise_manager(app, *child);

  ::kill(child->pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return process_state(child->pid) == 'Z'; }));
  EXPECT_TRUE(desktop.process_watches[0]());
  stopped(child->pid);
  fs::remove(bin / "ready");
  // The restart was scheduled by the end of the manager; the gate is asked when it falls due and
  // turns "restarting" into "stopped".
  desktop.run_delayed();
  EXPECT_EQ(manager_state(app), state_of("stopped", *refusal, false));
  auto pressed = restart_manager(app);
  ASSERT_FALSE(pressed.ok());
  EXPECT_EQ(pressed.error(), *refusal);
  EXPECT_FALSE(fs::exists(bin / "ready"));
  EXPECT_TRUE(has_no_children());

  start_if_refused(app);  // the bundle changed, to yet another version
  EXPECT_FALSE(fs::exists(bin / "ready"));

  refusal.reset();  // the bundle is the running version's again
  // Starts the manager directly: no delayed work is run here and the user presses nothing.
  start_if_refused(app);
  ASSERT_TRUE(eventually([&] { return fs::exists(bin / "ready"); }));
  running.push_back(std::stoi(record("pid")));
  EXPECT_EQ(manager_state(app), state_of("running", "", false));
  stop_manager(app);
  running.clear();
}

// The first start, as set-up makes it: a manager that cannot be started leaves the application
// running without one, stopped with the cause and the restart offered; a refusing gate starts none.
TEST_F(Manager, AFirstStartThatCannotStartOrIsRefusedLeavesAStoppedStateWithItsCause) {
  struct Case {
    const char* name;
    std::optional<std::string> refusal;
    fw::Json state;
  };
  const Case cases[] = {
      {"runtime missing", std::nullopt,
       state_of("stopped", "Agent 管理器无法启动：No such file or directory (os error 2)", true)},
      {"bundle removed", "Brindlewood Console 已被卸载，Agent 管理器无法再启动。",
       state_of("stopped", "Brindlewood Console 已被卸载，Agent 管理器无法再启动。", false)},
  };
  // Missing in both cases on purpose. In the second the message must still be the gate's, which
  // shows that the gate is asked before a start is tried.
  fs::remove(bin / "bwc-node");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingDesktop desktop;
    fw::App app(config::settings(), desktop.platform());
    // The holder begins empty, with nullopt in place of a child, and can start one only through
    // the function given to it.
    ASSERT_TRUE(app.manage(std::make_shared<ManagerProcess>(
        std::nullopt, [this] { return start_manager(bin, resources, kConsoleVersion); },
        [&c] { return c.refusal; })));
    start_first_manager(app);
    EXPECT_EQ(manager_state(app), c.state);
    // With no process there is nothing to watch, so no later end can be reported for this state.
    EXPECT_TRUE(desktop.process_watches.empty());
    EXPECT_TRUE(has_no_children());
  }
}

// Once the exit has been let through, a restart that falls due starts nothing, and neither does
// the user's.
TEST_F(Manager, NothingStartsOnceTheExitPathBegan) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto child = start();
  ASSERT_TRUE(child);
  supervised(app, *child, bin, resources);
  auto intent = std::make_shared<fw::ExitIntent>();
  ASSERT_TRUE(app.manage(intent));

  ::kill(child->pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return process_state(child->pid) == 'Z'; }));
  EXPECT_TRUE(desktop.process_watches[0]());
  stopped(child->pid);
  ASSERT_EQ(desktop.delayed.size(), 1u) << "a restart is due";

  // With this flag set the exit request below is not prevented. The Exit event itself is not sent,
  // so the test covers the time between the two, when a due restart could still slip in.
  intent->value.store(true);  // the tray's quit
  fw::RunEvent request{fw::RunEvent::Kind::ExitRequested, 0};
  on_run_event(app, request);
  ASSERT_FALSE(request.prevent_exit);
  fs::remove(bin / "ready");
  desktop.run_delayed();
  // The user's restart fails with an error here, unlike the one made while a manager is running,
  // which succeeds and does nothing.
  EXPECT_FALSE(restart_manager(app).ok());
  EXPECT_FALSE(fs::exists(bin / "ready"));
  EXPECT_TRUE(has_no_children());
}

// Covers two kinds of nothing: a holder without a manager, and an app in which no holder was
// registered.
TEST_F(Manager, EmptyOrMissingHolderStopsNothing) {
  ManagerProcess empty(std::nullopt);
  empty.stop();

  fakes::RecordingDesktop desktop;
  fw::App without_holder(config::settings(), desktop.platform());
  fw::RunEvent exit{fw::RunEvent::Kind::Exit, std::nullopt};
  on_run_event(without_holder, exit);

  EXPECT_TRUE(has_no_children());
}

TEST_F(Manager, TerminationSignalStopsTheManagerBeforeEndingWithStatusZero) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto child = start();
  ASSERT_TRUE(child);
  ASSERT_TRUE(app.manage(std::make_shared<ManagerProcess>(*child)));
  auto intent = std::make_shared<fw::ExitIntent>();
  ASSERT_TRUE(app.manage(intent));
  bool manager_gone_at_exit_request = false;
  // Checks the order from inside the exit request: at that moment the manager must already be
  // collected, not merely signalled. Checking after the call would not show which came first.
  desktop.on_exit_request = [&](int) { manager_gone_at_exit_request = collected(child->pid); };

  on_termination_signal(app);
  stopped(child->pid);

  EXPECT_TRUE(manager_gone_at_exit_request);
  EXPECT_EQ(desktop.actions, Strings{"exit 0"});
  EXPECT_TRUE(intent->value.load());
  EXPECT_TRUE(ALLOW_NATIVE_EXIT.load());
  fw::RunEvent request{fw::RunEvent::Kind::ExitRequested, 0};
  on_run_event(app, request);
  EXPECT_FALSE(request.prevent_exit);
  // The flag is global to the process, so leaving it set would let exits through in later tests.
  ALLOW_NATIVE_EXIT = false;
}

TEST_F(Manager, ConsoleKilledWithoutItsExitPathTakesTheManagerAlong) {
  // Orphans come to this process, so the manager's end can be observed and collected here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t console = ::fork();
  ASSERT_GE(console, 0);
  // This branch plays the console. It passes the manager's pid through the pipe, with -1 for a
  // failed start, and then waits to be killed.
  if (console == 0) {
    auto child = start_manager(bin, resources, kConsoleVersion);
    pid_t pid = child.ok() ? child.value().pid : -1;
    (void)!::write(pipe_fds[1], &pid, sizeof pid);
    // _exit skips the destructors and exit handlers copied from the test process.
    if (!child.ok()) ::_exit(1);
    while (true) ::pause();
  }
  running.push_back(console);  // killed and collected at the end whatever happens
  ::close(pipe_fds[1]);
  pid_t manager = -1;
  // Blocks until the pid arrives. This process has closed its own write end, so if the console
  // dies first the read returns 0 and the assertion fails instead of hanging.
  ASSERT_EQ(::read(pipe_fds[0], &manager, sizeof manager), static_cast<ssize_t>(sizeof manager));
  ::close(pipe_fds[0]);
  ASSERT_GT(manager, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(bin / "ready"); }));

  ::kill(console, SIGKILL);
  ::waitpid(console, nullptr, 0);
  stopped(console);

  int status = 0;
  // Once its parent is dead the manager becomes a child of this process and can be waited for;
  // until then waitpid returns -1 and the loop tries again.
  bool ended = eventually([&] { return ::waitpid(manager, &status, WNOHANG) == manager; });
  // Clean-up comes before the assertions, so a manager that survived does not outlive a failed
  // test and the subreaper setting is undone either way.
  if (!ended) {
    ::kill(manager, SIGKILL);
    ::waitpid(manager, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(fs::exists(bin / "term"));
  // A normal exit with status 0, together with the "term" record, shows that the manager ended
  // through its own handling and was not simply killed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace manager
