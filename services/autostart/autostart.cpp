/*
 * Turns launch at login on and off by writing or removing one per-user file, whose presence alone
 * means on. The path comes from the name and the environment, the text from the name, executable
 * and arguments; both are worked out afresh on each call, so nothing is kept in between. The
 * page's operations and the refresh at set-up share these functions. Errors travel up as results:
 * the service hands them to the page, the refresh prints them.
 */
#include "services/autostart/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace services {
namespace autostart {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

fw::Result<fs::path> home_dir() {
  // An empty HOME counts as unset: used as it is, it would make the entry's path relative to the
  // working directory.
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return fs::path(pw->pw_dir);
  return fw::Failure{"the home directory could not be determined"};
}

// Values of type string in a desktop entry: backslash, newline, tab and carriage return escaped.
std::string key_file_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// enable writes this text and refresh compares against it, so both must build it here: after one
// changed byte in the format, refresh no longer recognises entries written before.
std::string entry_text(std::string_view name, const fs::path& executable, const Arguments& args) {
#ifdef __APPLE__
  return launch_agent_plist(name, executable, args);
#else
  return desktop_entry(name, executable, args);
#endif
}

// The canonical running executable, as the entry names it.
fw::Result<fs::path> running_executable(fw::App& app) {
  auto exe = app.executable_path();
  if (!exe.ok()) return fw::Failure{exe.error()};
  std::error_code ec;
  // Resolves symbolic links, so the entry names the file itself, and fails when that file no
  // longer exists.
  auto canonical = fs::canonical(exe.value(), ec);
  if (ec) return fw::Failure{error_text(ec)};
  return canonical;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ' ' || c == '-' || c == '_' || c == '.';
    // Works byte by byte: "a/b" gives "a_b", and a letter that takes two bytes in UTF-8 gives two
    // underscores.
    out += plain ? c : '_';
  }
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out.empty() ? std::string("application") : out;
}

fw::Result<fs::path> entry_path(std::string_view name) {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home.ok()) return home;
  return home.value() / "Library" / "LaunchAgents" / (safe_file_name(name) + ".plist");
#else
  fs::path config;
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else {
    auto home = home_dir();
    if (!home.ok()) return home;
    config = home.value() / ".config";
  }
  return config / "autostart" / (safe_file_name(name) + ".desktop");
#endif
}

std::string exec_argument(std::string_view argument) {
  // Quoted, with the characters that stay special inside double quotes escaped; a percent sign is
  // doubled so it is not read as a field code. The key file's own escaping applies on top.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // For a$b the quoted form is "a\$b", and the key file's escaping doubles the backslash: "a\\$b".
  // A single backslash thus ends up as four. A reader undoes the two layers in reverse order.
  return key_file_value(quoted);
}

std::string desktop_entry(std::string_view name, const fs::path& executable,
                          const Arguments& args) {
  // Exec is a command line, so each part needs both layers of escaping; TryExec below is a plain
  // path and gets only the key file's, since quotes would become part of it.
  std::string command = exec_argument(executable.string());
  for (const std::string& arg : args) command += " " + exec_argument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         key_file_value(name) +
         "\n"
         "Exec=" +
         command +
         "\n"
         // Once the executable is gone (the application removed), the session skips the entry
         // instead of failing to start it at every login.
         "TryExec=" +
         key_file_value(executable.string()) +
         "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string launch_agent_plist(std::string_view name, const fs::path& executable,
                               const Arguments& args) {
  // launchd takes each array element as one argument, so spaces need no quoting and only XML's
  // special characters are escaped. The executable comes first, as argument 0.
  std::string program_arguments = "    <string>" + xml_text(executable.string()) + "</string>\n";
  for (const std::string& arg : args)
    program_arguments += "    <string>" + xml_text(arg) + "</string>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>" +
         xml_text(name) +
         "</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n" +
         program_arguments +
         "  </array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "</dict>\n"
         "</plist>\n";
}

fw::Result<bool> is_enabled(std::string_view name) {
  auto path = entry_path(name);
  if (!path.ok()) return fw::Failure{path.error()};
  std::error_code ec;
  // A missing file gives false without an error; ec is set only when the check itself fails, as in
  // a folder that may not be searched.
  bool exists = fs::exists(path.value(), ec);
  if (ec) return fw::Failure{error_text(ec)};
  return exists;
}

namespace {

// Makes `dir` and the folders above it that are missing; gives those it made, the deepest first.
std::vector<fs::path> make_folders(const fs::path& dir, std::error_code& ec) {
  // Noted before anything is created, since afterwards new and old folders look alike. With only
  // /home/u present, /home/u/.config/autostart gives autostart, then .config.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec) && !ec; p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so without this a missing root would keep the loop going for
    // ever.
    if (p == p.parent_path()) break;
  }
  if (ec) return {};
  fs::create_directories(dir, ec);
  // Returned even when creation failed partway, so the caller can remove what was made.
  return missing;
}

// Removes the folders a failed enable made (empty by then), so that the failure leaves nothing.
void remove_folders(const std::vector<fs::path>& made) {
  std::error_code ignored;
  // Deepest first, as fs::remove takes only empty folders; one that was never made, or holds
  // something by now, is passed over.
  for (const fs::path& dir : made) fs::remove(dir, ignored);
}

}  // namespace

fw::Result<bool> enable(std::string_view name, const fs::path& executable, const Arguments& args) {
  auto path = entry_path(name);
  if (!path.ok()) return fw::Failure{path.error()};
  std::error_code ec;
  // Empty when the folder was already there: a later failure then removes no folder.
  const std::vector<fs::path> made = make_folders(path.value().parent_path(), ec);
  if (ec) {
    remove_folders(made);
    return fw::Failure{error_text(ec)};
  }

  // Written beside the entry and renamed over it, so a half-written entry is never seen.
  fs::path partial = path.value();
  // The process id keeps two running copies from writing the same partial file; staying in the
  // entry's folder lets the rename replace the entry in one step.
  partial += ".partial-" + std::to_string(getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << entry_text(name, executable, args);
    // Closed before the check because buffered text may be written out only now, so a full disk
    // can show up here. The check also catches a file that could not be opened.
    out.close();
    if (!out) {
      // Saved first, as the removals below may change errno. Where it is 0, EIO stands in, since 0
      // would read as success.
      int error = errno;
      fs::remove(partial, ec);
      remove_folders(made);
      return fw::Failure{error_text(std::error_code(error ? error : EIO, std::system_category()))};
    }
  }
  fs::rename(partial, path.value(), ec);
  if (ec) {
    // A second code, so that the removal cannot overwrite the rename's error reported below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    remove_folders(made);
    return fw::Failure{error_text(ec)};
  }
  return true;
}

fw::Result<bool> refresh(std::string_view name, const fs::path& executable, const Arguments& args) {
  auto path = entry_path(name);
  if (!path.ok()) return fw::Failure{path.error()};
  std::ifstream in(path.value(), std::ios::binary);
  if (!in) return false;  // launch at login is off
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the very text an earlier version wrote for this executable, with no arguments: an entry
  // of another copy of the application, or one the user edited, is theirs.
  if (args.empty() || text != entry_text(name, executable, {})) return false;
  // The rewritten entry carries the arguments and so no longer matches the text above: the next
  // set-up leaves it alone.
  auto written = enable(name, executable, args);
  if (!written.ok()) return written;
  return true;
}

fw::Result<bool> disable(std::string_view name) {
  auto path = entry_path(name);
  if (!path.ok()) return fw::Failure{path.error()};
  std::error_code ec;
  // A missing file makes remove return false without setting ec, so disabling twice succeeds. The
  // folders stay.
  fs::remove(path.value(), ec);
  if (ec) return fw::Failure{error_text(ec)};
  return true;
}

}  // namespace autostart

fw::Service autostart_service() {
  using Operation = std::function<void(fw::App&, fw::Call&)>;
  fw::Service service{"autostart", {}};
  service.operations.emplace("is_enabled", Operation([](fw::App& app, fw::Call& call) {
                               auto enabled = autostart::is_enabled(app.settings().autostart.name);
                               if (enabled.ok())
                                 call.reply.ok(enabled.value());
                               else
                                 call.reply.fail(enabled.error());
                             }));
  service.operations.emplace("enable", Operation([](fw::App& app, fw::Call& call) {
                               auto exe = autostart::running_executable(app);
                               if (!exe.ok()) return call.reply.fail(exe.error());
                               const auto& entry = app.settings().autostart;
                               auto done =
                                   autostart::enable(entry.name, exe.value(), entry.extra_args);
                               if (done.ok())
                                 call.reply.ok(nullptr);
                               else
                                 call.reply.fail(done.error());
                             }));
  service.operations.emplace("disable", Operation([](fw::App& app, fw::Call& call) {
                               auto done = autostart::disable(app.settings().autostart.name);
                               if (done.ok())
                                 call.reply.ok(nullptr);
                               else
                                 call.reply.fail(done.error());
                             }));
  return service;
}

void refresh_autostart_entry(fw::App& app) {
  auto exe = autostart::running_executable(app);
  const auto& entry = app.settings().autostart;
  // A failed path lookup is folded into the same result, so one report below serves both; a false
  // answer, meaning nothing was rewritten, stays silent.
  auto done = exe.ok() ? autostart::refresh(entry.name, exe.value(), entry.extra_args)
                       : fw::Result<bool>(fw::Failure{exe.error()});
  if (!done.ok())
    std::fprintf(stderr, "brindlewood-console: cannot update the launch-at-login entry: %s\n",
                 done.error().c_str());
}

}  // namespace services
