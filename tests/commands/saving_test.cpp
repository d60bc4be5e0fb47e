// save_text_file as the page calls it, on a desktop whose save dialog answers as the test says:
// the text lands exactly at the chosen path, a cancel answers null, and each failure its text.
// (tests/e2e/about.test.cjs drives GTK's own dialog.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/command_handler.h"
#include "commands/saving.h"
#include "fake_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::AnswerBox;
using testing_support::fake_platform;
using testing_support::make_call;
using testing_support::PlatformLog;

// Reads the file byte for byte, so line endings and an embedded zero byte stay in the comparison.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SaveTextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string, and dir_
    // takes its value only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "bwc-save-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The dialog answers `chosen` (none: cancelled), or refuses with `refusal`.
  fw::Answer save(fw::Json args, std::optional<fs::path> chosen,
                  std::optional<std::string> refusal = std::nullopt) {
    fw::Platform platform = fake_platform(std::make_shared<PlatformLog>());
    // Records every request, even one it refuses. A refusal is returned as text without calling
    // on_answer; otherwise the answer is given before this function returns, and the empty
    // optional means that the dialog was shown.
    platform.show_save_dialog = [this, chosen, refusal](fw::SaveDialogRequest request,
                                                        fw::SaveDialogAnswer on_answer) {
      requests_.push_back(request);
      if (refusal) return refusal;
      on_answer(chosen);
      return std::optional<std::string>();
    };
    fw::App app(config::settings(), std::move(platform));
    AnswerBox box;
    {
      fw::Call call = make_call(box, "save_text_file", std::move(args));
      // True is expected in the failing cases too, such as a missing text: the command was taken
      // on, and its failure travels in the answer.
      EXPECT_TRUE(commands::handle_command(app, call));
    }
    // The app is local to this function and stays alive until the answer has arrived.
    return box.wait();
  }

  fs::path dir_;
  std::vector<fw::SaveDialogRequest> requests_;
};

TEST_F(SaveTextFile, WritesTheTextExactlyWhereTheUserChose) {
  // The s suffix keeps the whole literal. Built from a plain character pointer, the string would
  // end at the zero byte after "second" and the test would lose its hardest part.
  const std::string text = "第一行\r\n\tsecond\0line\n"s;
  const fs::path file = dir_ / "saved.log";
  // The old content is longer than the new, so a write that failed to truncate would leave a tail
  // behind and break the comparison.
  std::ofstream(file) << "what was there before, longer than the new text by far";

  auto answer =
      save({{"text", text}, {"suggested_name", "console.log"}, {"title", "保存日志"}}, file);

  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, file.string());
  EXPECT_EQ(read(file), text);
  // The one entry is the chosen file itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << "nothing left beside it";
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].title, "保存日志");
  EXPECT_EQ(requests_[0].suggested_name, "console.log");
  EXPECT_EQ(requests_[0].window_label, "main");
}

TEST_F(SaveTextFile, AnswersNullOrTheFailure) {
  struct Case {
    const char* what;
    fw::Json args;
    std::optional<fs::path> chosen;
    std::optional<std::string> refusal;
    fw::Answer expected;
  };
  // The parent folder is not created, so opening the file for writing fails whatever its name.
  const fs::path missing = dir_ / "no-such-folder" / "x.log";
  // The expected answer reads as ok, value, error. Cancelling counts as success with a null value,
  // unlike the three failures. In the "no text" case the dialog stands ready to answer with a
  // usable path, so the missing argument alone causes the failure.
  const std::vector<Case> cases{
      {"cancelled",
       {{"text", "t"}, {"suggested_name", "a.log"}},
       std::nullopt,
       std::nullopt,
       {true, nullptr, ""}},
      {"another dialog open",
       {{"text", "t"}, {"suggested_name", "a.log"}},
       dir_ / "a.log",
       "A save dialog is open already.",
       {false, nullptr, "A save dialog is open already."}},
      {"a folder that is gone",
       {{"text", "t"}, {"suggested_name", "a.log"}},
       missing,
       std::nullopt,
       {false, nullptr,
        "Cannot write " + missing.string() + ": No such file or directory (os error 2)"}},
      {"no text",
       {{"suggested_name", "a.log"}},
       dir_ / "a.log",
       std::nullopt,
       {false, nullptr,
        "invalid args `text` for command `save_text_file`: command save_text_file missing "
        "required key text"}},
  };
  for (const Case& c : cases) {
    auto answer = save(c.args, c.chosen, c.refusal);
    EXPECT_EQ(answer.ok, c.expected.ok) << c.what;
    EXPECT_EQ(answer.value, c.expected.value) << c.what;
    EXPECT_EQ(answer.error, c.expected.error) << c.what;
  }
  // The cases share one folder, so a single count after the loop covers them together. Two of them
  // name "a.log" inside it, which would appear here had either one written.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 0) << "nothing written";
}

}  // namespace
