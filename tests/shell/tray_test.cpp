// The tray: what is handed to the desktop, and the glyph's shape.

#include "shell/tray.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "framework/exit_intent.h"
#include "shell/flags.h"
#include "shell/tray_icon.h"
#include "tests/shell/recording_desktop.h"

namespace shell {
namespace {

TEST(Tray, HandsOverTheIconMenuAndHandler) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  ASSERT_TRUE(app.manage(std::make_shared<fw::ExitIntent>()));

  auto created = create_tray(app);

  ASSERT_TRUE(created.ok());
  ASSERT_EQ(desktop.trays.size(), 1u);
  const fw::TraySpec& spec = desktop.trays[0];
  EXPECT_EQ(spec.id, "main-tray");
  EXPECT_EQ(spec.tooltip, "Brindlewood Console");
  EXPECT_TRUE(spec.template_image);
  EXPECT_EQ(spec.width, 32);
  EXPECT_EQ(spec.height, 32);
  EXPECT_EQ(spec.rgba, kTrayIconRgba.data());
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(spec.menu,
            (std::vector<Entry>{{"about", "关于"}, {"open", "打开控制面板"}, {"quit", "退出"}}));
  EXPECT_EQ(spec.middle_click, "open");

  // The registered handler is the tray's: "open" brings the window back.
  ASSERT_TRUE(spec.on_menu);
  spec.on_menu(app, "open");
  EXPECT_EQ(desktop.actions, (std::vector<std::string>{"policy regular", "show main",
                                                       "unminimize main", "focus main"}));

  // "about" brings it back too, then tells its page to show the About view.
  desktop.actions.clear();
  spec.on_menu(app, "about");
  EXPECT_EQ(desktop.actions, (std::vector<std::string>{"policy regular", "show main",
                                                       "unminimize main", "focus main", "post"}));
  for (auto& task : desktop.posted) task();
  EXPECT_EQ(desktop.scripts,
            (std::vector<std::string>{"main: window.dispatchEvent(new Event('bwc-show-about'));"}));
}

TEST(Tray, FailureComesBackToTheCaller) {
  fakes::RecordingDesktop desktop;
  fw::Platform platform = desktop.platform();
  platform.create_tray = [](const fw::TraySpec&) -> fw::Result<std::string> {
    return fw::Failure{"no status area"};
  };
  fw::App app(config::settings(), std::move(platform));

  auto created = create_tray(app);

  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "no status area");
}

unsigned alpha(int x, int y) {
  return kTrayIconRgba[(y * kTrayIconSize + x) * 4 + 3];
}

TEST(TrayIcon, BlackGlyphOfRingsBarsAndCurveOnTransparentGround) {
  ASSERT_EQ(kTrayIconRgba.size(), 4096u);
  for (std::size_t i = 0; i < kTrayIconRgba.size(); i += 4) {
    ASSERT_EQ(kTrayIconRgba[i] | kTrayIconRgba[i + 1] | kTrayIconRgba[i + 2], 0)
        << "pixel " << i / 4;
  }
  // Rings: solid on the stroke, open in the middle, near each corner.
  for (auto [cx, cy] : {std::pair{7, 7}, {25, 7}, {7, 25}, {25, 25}}) {
    SCOPED_TRACE(::testing::Message() << "ring at " << cx << "," << cy);
    EXPECT_EQ(alpha(cx, cy), 0u);
    EXPECT_EQ(alpha(cx - 4, cy), 255u);
    EXPECT_EQ(alpha(cx + 3, cy), 255u);
    EXPECT_EQ(alpha(cx, cy - 4), 255u);
    EXPECT_EQ(alpha(cx, cy + 3), 255u);
  }
  EXPECT_EQ(alpha(16, 6), 255u);  // bar between the upper rings
  EXPECT_EQ(alpha(16, 9), 0u);
  EXPECT_EQ(alpha(24, 16), 255u);  // bar between the right-hand rings
  EXPECT_EQ(alpha(21, 16), 0u);
  EXPECT_GT(alpha(13, 16), 128u);  // the curve, bowed towards the upper-left
  EXPECT_EQ(alpha(19, 19), 0u);
  EXPECT_EQ(alpha(0, 0), 0u);
  EXPECT_EQ(alpha(31, 31), 0u);
}

}  // namespace
}  // namespace shell
