// check_node through the command handler, in a bundle laid out like the application's: the
// runtime beside this test executable, the real probe script in the resource folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "commands/command_handler.h"
#include "tests/commands/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AnswerBox;
using testing_support::fake_platform;
using testing_support::make_call;
using testing_support::PlatformLog;

// Gives each test its own empty folder, which doubles as the path handed to the probe. The process
// id in the name keeps parallel runs apart, and the spaces in it make the path one that would
// break if it were split into words on the way.
class CheckNode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bwc check node " + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<PlatformLog> log_ = std::make_shared<PlatformLog>();
  fw::App app_{config::settings(), fake_platform(log_)};
  fs::path dir_;
};

TEST_F(CheckNode, AnswersThroughTheReplyAfterTheHandlerReturned) {
  AnswerBox box;
  {
    fw::Call call = make_call(box, "check_node", {{"target", "custom"}, {"path", dir_.string()}});
    ASSERT_TRUE(commands::handle_command(app_, call));
  }
  // The call object is gone by now, so the answer has to arrive without it.
  fw::Answer answer = box.wait();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["status"], "granted") << answer.value.dump();
  // The probe must leave nothing behind in the folder it tried.
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(box.count(), 1u);
}

TEST_F(CheckNode, AbsentNullAndEmptyPathAllReachTheProbeAsEmpty) {
  // A missing key, a null and an empty string must end in the same status, and the unknown key
  // "extra" must not turn the call into an argument error.
  for (fw::Json args :
       {fw::Json{{"target", "custom"}}, fw::Json{{"target", "custom"}, {"path", nullptr}},
        fw::Json{{"target", "custom"}, {"path", ""}, {"extra", 1}}}) {
    AnswerBox box;
    {
      fw::Call call = make_call(box, "check_node", args);
      ASSERT_TRUE(commands::handle_command(app_, call));
    }
    fw::Answer answer = box.wait();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["status"], "unavailable") << args.dump();
  }
}

TEST_F(CheckNode, ConcurrentCallsAnswerEach) {
  std::vector<fs::path> folders;
  // All boxes exist before the first call, so the vector never grows and moves a box that is still
  // due an answer.
  std::vector<AnswerBox> boxes(3);
  for (int i = 0; i < 3; ++i) {
    folders.push_back(dir_ / ("folder " + std::to_string(i)));
    // Folder 1 is left out on purpose: with the expected pattern granted, unavailable, granted, an
    // answer delivered to the neighbouring call would show.
    if (i != 1) fs::create_directory(folders.back());
    fw::Call call = make_call(boxes[i], "check_node",
                              {{"target", "custom"}, {"path", folders.back().string()}});
    ASSERT_TRUE(commands::handle_command(app_, call));
  }
  // Waiting starts once all three calls are under way, so they may overlap.
  for (int i = 0; i < 3; ++i) {
    fw::Answer answer = boxes[i].wait();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["status"], i == 1 ? "unavailable" : "granted") << i;
  }
}

}  // namespace
