#include "shell/run.h"

#include "framework/app.h"

namespace shell {

void run(int argc, char** argv) {
  fw::Builder builder;
  builder.single_instance([](fw::App& app, std::vector<std::string>, std::string) {
    app.post([&app] {
      if (auto w = app.window("main")) {
        w->show();
        w->set_focus();
      }
    });
  });
  builder.on_window_event([](fw::App& app, fw::WindowEvent& e) {
    e.prevent_close = true;
    if (auto w = app.window(e.label)) w->hide();
  });
  builder.run(config::settings(), argc, argv, [](fw::App&, fw::RunEvent&) {});
}

}  // namespace shell
