/*
 * Turns the native probes' raw integers into status words, starts permission requests and opens
 * System Settings panes. check_native queries the probes on every call and passes each number to
 * the mapper for its scale, while request_native reports only that a request was made.
 * open_privacy_settings goes from target to pane name to URL and hands that to a detached opener.
 * Nothing is cached, so a changed permission shows up at the next check_native.
 */
#include "commands/privacy_permissions.h"

#include <array>
#include <utility>

#include "framework/child_process.h"
#include "native/permission_probes.h"

namespace commands {
namespace {

// "files" and "full-disk" have a pane but no branch in request_native, which fails for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPanes = {{
    {"accessibility", "Privacy_Accessibility"},
    {"screen", "Privacy_ScreenCapture"},
    {"input", "Privacy_ListenEvent"},
    {"camera", "Privacy_Camera"},
    {"microphone", "Privacy_Microphone"},
    {"files", "Privacy_FilesAndFolders"},
    {"full-disk", "Privacy_AllFiles"},
}};

}  // namespace

std::string_view trust_status(std::int32_t probe_result) {
  switch (probe_result) {
    case 1:
      return "granted";
    case 0:
      return "denied";
    default:
      return "unavailable";
  }
}

std::string_view media_status(std::int32_t authorization_status) {
  switch (authorization_status) {
    case 0:
      return "not-determined";
    case 1:  // restricted by policy: the user cannot grant it either
    case 2:
      return "denied";
    case 3:
      return "granted";
    default:
      return "unavailable";
  }
}

// The scale runs opposite to trust_status: 0 is granted and 1 denied, so swapping the two mappers
// would invert the answer. Any other number, such as 2, counts as undecided.
std::string_view input_status(std::int32_t hid_access) {
  switch (hid_access) {
    case 0:
      return "granted";
    case 1:
      return "denied";
    default:
      return "not-determined";
  }
}

fw::Json check_native() {
  fw::Json answer = fw::Json::object();
  answer["supported"] = true;
  answer["accessibility"] = trust_status(bwc_accessibility_check());
  answer["screen"] = trust_status(bwc_screen_check());
  answer["camera"] = media_status(bwc_camera_check());
  answer["microphone"] = media_status(bwc_microphone_check());
  answer["input"] = input_status(bwc_input_monitoring_check());
  return answer;
}

fw::Result<fw::Json> request_native(const std::string& target) {
  // The request's own result is not used: the panel checks again afterwards.
  if (target == "accessibility")
    bwc_accessibility_request();
  else if (target == "screen")
    bwc_screen_request();
  else if (target == "camera")
    bwc_camera_request();
  else if (target == "microphone")
    bwc_microphone_request();
  else if (target == "input")
    bwc_input_monitoring_request();
  else
    return fw::Failure{"unsupported permission"};
  return fw::Json::object({{"requested", target}});
}

// The returned view points at a string literal in kPanes, so it stays valid for the whole run.
std::optional<std::string_view> settings_pane(std::string_view target) {
  for (const auto& [name, pane] : kPanes)
    if (name == target) return pane;
  return std::nullopt;
}

std::string settings_pane_url(std::string_view pane) {
  return "x-apple.systempreferences:com.apple.preference.security?" + std::string(pane);
}

// An unknown target fails before any process starts. The null answer means the opener was started,
// not that the pane appeared.
fw::Result<fw::Json> open_privacy_settings(const std::string& target, const std::string& opener) {
  auto pane = settings_pane(target);
  if (!pane) return fw::Failure{"unknown settings pane"};
  auto started = fw::child_process::start_detached(opener, {settings_pane_url(*pane)});
  if (!started.ok()) return fw::Failure{started.error()};
  return fw::Json(nullptr);
}

}  // namespace commands
