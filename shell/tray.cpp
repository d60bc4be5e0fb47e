#include "shell/tray.h"

#include "shell/quit.h"
#include "shell/tray_icon.h"

namespace shell {

fw::Result<std::string> create_tray(fw::App& app) {
  fw::TraySpec spec;
  spec.id = "main-tray";
  spec.tooltip = "Brindlewood Console";
  spec.rgba = kTrayIconRgba.data();
  spec.width = kTrayIconSize;
  spec.height = kTrayIconSize;
  spec.template_image = true;
  spec.menu = {{"about", "关于"}, {"open", "打开控制面板"}, {"quit", "退出"}};
  spec.middle_click = "open";
  spec.on_menu = on_tray_menu;
  return app.create_tray(spec);
}

void on_tray_menu(fw::App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "about") {
    show_main_window(app);
    app.dispatch_page_event("main", "bwc-show-about");
  } else if (id == "quit") {
    real_quit(app);
  }
}

}  // namespace shell
