/*
 * Sends calls through fw::dispatch_call and checks who answers them: the command handler for plain
 * names, a registered service for names of the form "service:operation", or an error. The fixture
 * holds an app with one service and a handler that records the names it is offered. Its dispatch()
 * builds a call for a given window label and origin, and returns what the reply delivered.
 */
#include <gtest/gtest.h>

#include "framework/app.h"

namespace {

struct Outcome {
  bool answered = false;
  fw::Answer answer;
};

// The reply writes to out by reference, so out must outlive the call and the copies of its reply.
fw::Call make_call(std::string name, Outcome& out, std::string label = "main",
                   std::string origin = "bwc://localhost") {
  return fw::Call{std::move(name), fw::Json::object(), std::move(label), std::move(origin),
                  fw::Reply([&out](fw::Answer a) {
                    out.answered = true;
                    out.answer = std::move(a);
                  })};
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : app_(config::settings(), fw::Platform{}) {
    fw::Service service{"app", {}};
    service.operations["version"] = [](fw::App&, fw::Call& c) { c.reply.ok("0.1.5"); };
    app_.register_service(std::move(service));
  }

  Outcome dispatch(std::string name, std::string label = "main",
                   std::string origin = "bwc://localhost") {
    Outcome out;
    {
      // The inner block destroys the call before out is returned. A reply dropped unanswered then
      // delivers its failure while out still exists.
      fw::Call call = make_call(std::move(name), out, std::move(label), std::move(origin));
      fw::dispatch_call(app_, handler_, call);
    }
    return out;
  }

  fw::App app_;
  std::vector<std::string> commands_seen_;
  // Records the name before deciding, so commands_seen_ also shows calls it declined. Returning
  // false declines a call.
  fw::CommandHandler handler_ = [this](fw::App&, fw::Call& c) {
    commands_seen_.push_back(c.name);
    if (c.name != "check_native") return false;
    c.reply.ok(fw::Json{{"supported", true}});
    return true;
  };
};

TEST_F(DispatchTest, PlainNamesGoToTheCommandHandlerFromAnyWindowOfTheInterface) {
  Outcome out = dispatch("check_native", "other");
  EXPECT_TRUE(out.answer.ok);
  EXPECT_EQ(commands_seen_, std::vector<std::string>{"check_native"});
}

TEST_F(DispatchTest, PagesFromElsewhereReachNoCommand) {
  Outcome out = dispatch("check_native", "main", "https://example.com");
  ASSERT_TRUE(out.answered);
  EXPECT_FALSE(out.answer.ok);
  EXPECT_NE(out.answer.error.find("not allowed"), std::string::npos);
  EXPECT_TRUE(commands_seen_.empty());
}

TEST_F(DispatchTest, DeclinedNamesAreNotFound) {
  Outcome out = dispatch("check_nativ");
  ASSERT_TRUE(out.answered);
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.error, "Command check_nativ not found");
}

// The first case runs; the next three change only the window or the origin and must be refused.
// The last three name services the fixture does not register.
TEST_F(DispatchTest, ServiceOperationsRunOnlyWhenGranted) {
  struct Case {
    const char* name;
    const char* label;
    const char* origin;
    bool runs;
  };
  for (Case c : std::initializer_list<Case>{
           {"app:version", "main", "bwc://localhost", true},
           {"app:version", "second", "bwc://localhost", false},
           {"app:version", "main", "https://example.com", false},
           {"app:version", "main", "http://127.0.0.1:5173", false},  // not a development build
           {"window:close", "main", "bwc://localhost", false},
           {"process:exit", "main", "bwc://localhost", false},
           {"nosuch:op", "main", "bwc://localhost", false},
       }) {
    Outcome out = dispatch(c.name, c.label, c.origin);
    ASSERT_TRUE(out.answered) << c.name;
    EXPECT_EQ(out.answer.ok, c.runs) << c.name << " from " << c.label << " at " << c.origin;
    if (!c.runs) {
      EXPECT_NE(out.answer.error.find(c.name), std::string::npos) << out.answer.error;
    }
  }
  // A refused service operation must not fall through to the command handler.
  EXPECT_TRUE(commands_seen_.empty());
}

// The fixture registers no autostart service, so dispatch has nothing to run and must still
// answer.
TEST_F(DispatchTest, AGrantedOperationWithoutServiceIsRefused) {
  Outcome out = dispatch("autostart:enable");
  ASSERT_TRUE(out.answered);
  EXPECT_FALSE(out.answer.ok);
}

}  // namespace
