/*
 * Checks the theme the page asks for and applies it to the calling window, answering a failure at
 * the first step that does not succeed.
 */
#include "services/window_theme/window_theme.h"

#include <optional>
#include <string>

namespace services {
namespace {

void set_theme(fw::App& app, fw::Call& call) {
  std::optional<std::string> theme;
  if (auto it = call.args.find("theme"); it != call.args.end() && !it->is_null()) {
    // The type is tested before the text, and the spelling is exact: 5 and "Dark" are both refused
    // before the window is looked up.
    if (!it->is_string() || (*it != "light" && *it != "dark"))
      return call.reply.fail("invalid args `theme` for command `window:set_theme`: unknown theme " +
                             it->dump() + ", expected \"light\", \"dark\" or null");
    theme = it->get<std::string>();
  }
  auto window = app.window(call.window_label);
  if (!window) return call.reply.fail("window not found: " + call.window_label);
  if (!window->set_theme(std::move(theme)))
    return call.reply.fail("the theme of window " + call.window_label + " could not be set");
  call.reply.ok(nullptr);
}

}  // namespace

fw::Service window_theme_service() {
  fw::Service service{"window", {}};
  service.operations.emplace("set_theme", set_theme);
  return service;
}

}  // namespace services
