/*
 * Runs the permission probe script under the bundled Node as a child process and turns its output
 * into the JSON answer for the page. The target is checked against a fixed list, both files must
 * exist, and the child runs under a time limit. Its output is then repaired to valid UTF-8 and
 * parsed. A timeout counts as a successful answer with its own status, whereas output that is not
 * JSON becomes a failure carrying the wait status and the text.
 */
#include "commands/file_probe.h"

#include <algorithm>
#include <array>

#include "framework/app.h"
#include "framework/child_process.h"

namespace commands {
namespace {

// Keep the count equal to the number of names: a larger one would leave empty entries at the end,
// and an empty target would then match.
constexpr std::array<std::string_view, 9> kTargets = {
    "ssd", "fda", "movies", "custom", "desktop", "library", "pictures", "documents", "downloads",
};

}  // namespace

bool is_file_probe_target(std::string_view target) {
  return std::find(kTargets.begin(), kTargets.end(), target) != kTargets.end();
}

fw::Json probe_timeout_answer() {
  return fw::Json::object(
      {{"status", "timeout"},
       {"detail", "可能正在等待 macOS 权限确认。请处理系统提示后再重新检测。"}});
}

// Only builds the two paths; whether the files exist is checked by run_file_probe.
fw::Result<ProbePaths> probe_paths(const fw::App& app) {
  auto exe_dir = app.executable_dir();
  if (!exe_dir.ok()) return fw::Failure{exe_dir.error()};
  auto resources = app.resource_dir();
  if (!resources.ok()) return fw::Failure{resources.error()};
  return ProbePaths{exe_dir.value() / "bwc-node", resources.value() / "permissions" / "probe.cjs"};
}

std::string describe_wait_status(int wait_status) {
  fw::child_process::End end = fw::child_process::end_of(wait_status);
  // An exit with code 3 gives "exit status: 3"; an end by signal 9 gives "signal: 9", with the
  // name in brackets if there is one.
  if (end.exited) return "exit status: " + std::to_string(end.status);
  if (end.signal != 0) {
    std::string text = "signal: " + std::to_string(end.signal);
    if (std::string name = fw::child_process::signal_name(end.signal); !name.empty())
      text += " (" + name + ")";
    if (end.core_dumped) text += " (core dumped)";
    return text;
  }
  return "unknown wait status: " + std::to_string(wait_status);
}

// The JSON parser rejects invalid UTF-8, so one bad byte inside a string would otherwise cost the
// whole answer.
std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms; like a stray
    // continuation byte, they keep length 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Counts the bytes accepted so far, the lead included; 0 means that the lead itself is
    // invalid.
    std::size_t valid = length == 0 ? 0 : 1;
    for (; valid < length && i + valid < bytes.size(); ++valid) {
      auto b = static_cast<unsigned char>(bytes[i + valid]);
      // Example: in E2 82 41 the third byte fails with valid at 2, so E2 82 becomes one
      // replacement and 41 is then read afresh as "A".
      if (b < (valid == 1 ? low : 0x80) || b > (valid == 1 ? high : 0xBF)) break;
    }
    if (length != 0 && valid == length) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      // The longest start of a valid sequence becomes one replacement character.
      text += kReplacement;
      // An invalid lead has valid at 0; stepping at least one byte keeps the loop moving.
      i += std::max<std::size_t>(valid, 1);
    }
  }
  return text;
}

fw::Result<fw::Json> run_file_probe(const ProbePaths& paths, const std::string& target,
                                    const std::string& path, std::chrono::milliseconds time_limit) {
  if (!is_file_probe_target(target)) return fw::Failure{"unknown file permission probe"};
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  if (!std::filesystem::is_regular_file(paths.node, ec) ||
      !std::filesystem::is_regular_file(paths.probe, ec))
    return fw::Failure{"Missing bundled Node or permission probe: " + paths.node.string() + " " +
                       paths.probe.string()};

  auto run = fw::child_process::run_captured(paths.node.string(),
                                             {paths.probe.string(), target, path}, time_limit);
  if (!run.ok()) return fw::Failure{run.error()};
  // Comes before parsing: whatever a probe printed before it ran out of time is not used.
  if (run.value().timed_out) return probe_timeout_answer();

  std::string text = decode_utf8_lossy(run.value().output);
  fw::Json value = fw::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The wait status is looked at only here, so a probe that exits with an error but prints valid
  // JSON still has its answer returned. Empty output is not JSON and fails.
  if (value.is_discarded())
    return fw::Failure{"Node exit=" + describe_wait_status(run.value().wait_status) +
                       " invalid response: " + text};
  return value;
}

}  // namespace commands
