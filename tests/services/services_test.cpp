// Application information, window theme and resource handles as the page calls them.

#include <gtest/gtest.h>

#include "services/app_info/app_info.h"
#include "services/resources/resources.h"
#include "services/window_theme/window_theme.h"
#include "tests/commands/fake_app.h"

namespace {

using fw::Json;
using testing_support::AnswerBox;
using testing_support::fake_platform;
using testing_support::make_call;
using testing_support::PlatformLog;

// Runs service operations directly, without a page, and checks both the answer and its effect.
// Each test takes a service from its factory and passes it to run, which builds a call from the
// given window label, hands it to the named operation and waits for the answer. Effects show up in
// two places shared with the operations: log_, where the fake platform records theme changes, and
// the app's resource table. Both start empty, since every test gets a new fixture.
class Services : public ::testing::Test {
 protected:
  fw::Answer run(const fw::Service& service, const std::string& op, Json args = Json::object(),
                 const std::string& label = "main") {
    AnswerBox box;
    {
      fw::Call call = make_call(box, service.name + ":" + op, std::move(args), label);
      service.operations.at(op)(app_, call);
    }
    return box.wait();
  }

  // Must stay declared before app_: members are initialized in this order, and app_ is built with
  // this log.
  std::shared_ptr<PlatformLog> log_ = std::make_shared<PlatformLog>();
  fw::App app_{config::settings(), fake_platform(log_, {"main", "second"})};
};

TEST_F(Services, AppInfoAnswersTheIdentity) {
  fw::Service app = services::app_info_service();
  ASSERT_EQ(app.name, "app");
  // These are literals, so a change of version, name or identifier has to be made here as well.
  EXPECT_EQ(run(app, "version").value, "0.1.5");
  EXPECT_EQ(run(app, "name").value, "Brindlewood Console");
  EXPECT_EQ(run(app, "identifier").value, "com.ashgrove.brindlewood-console");
}

TEST_F(Services, WindowThemeGoesToTheCallingWindow) {
  fw::Service window = services::window_theme_service();
  ASSERT_EQ(window.name, "window");
  struct Case {
    Json args;
    std::string label;
    std::optional<std::string> theme;
  };
  // A null theme and a missing one mean the same: no theme of the window's own, passed on as
  // nullopt.
  const Case cases[] = {{{{"theme", "dark"}}, "main", "dark"},
                        {{{"theme", "light"}}, "second", "light"},
                        {{{"theme", nullptr}}, "main", std::nullopt},
                        {Json::object(), "main", std::nullopt}};
  for (const Case& c : cases) {
    fw::Answer answer = run(window, "set_theme", c.args, c.label);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, nullptr);
    // Calling back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(log_->themes.empty());
    EXPECT_EQ(log_->themes.back(), std::make_pair(c.label, c.theme)) << c.args.dump();
  }
}

TEST_F(Services, WindowThemeRefusesOtherValuesWithoutTouchingTheWindow) {
  fw::Service window = services::window_theme_service();
  // The match is exact: "Dark" fails on its capital letter, and the number 1 on its type.
  for (Json theme : {Json("Dark"), Json("system"), Json(1)}) {
    fw::Answer answer = run(window, "set_theme", {{"theme", theme}});
    EXPECT_FALSE(answer.ok) << theme.dump();
    EXPECT_NE(answer.error.find("invalid args `theme`"), std::string::npos) << answer.error;
  }
  // Here the theme is valid but the label is not among the app's two windows. This too must leave
  // the log empty.
  EXPECT_FALSE(run(window, "set_theme", {{"theme", "dark"}}, "gone").ok);
  EXPECT_TRUE(log_->themes.empty());
}

TEST_F(Services, ClosingAResourceReleasesIt) {
  fw::Service resources = services::resources_service();
  ASSERT_EQ(resources.name, "resources");
  auto object = std::make_shared<int>(7);
  fw::ResourceId rid = app_.resources().add(object);

  EXPECT_EQ(run(resources, "close", {{"rid", rid}}).value, nullptr);
  EXPECT_EQ(app_.resources().get<int>(rid), nullptr);
  // Only the test's own reference is left, so closing dropped the table's share and didn't merely
  // hide the id.
  EXPECT_EQ(object.use_count(), 1);

  // An id is good for one close. The second is refused with the id in the text, and so are a
  // missing, a negative and a string id below.
  fw::Answer again = run(resources, "close", {{"rid", rid}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "resource id " + std::to_string(rid) + " is invalid");
  for (Json args : {Json::object(), Json{{"rid", -1}}, Json{{"rid", "1"}}})
    EXPECT_FALSE(run(resources, "close", args).ok) << args.dump();
}

}  // namespace
