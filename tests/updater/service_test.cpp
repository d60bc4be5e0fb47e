// The services as the page reaches them over the bridge: handles, channel events and answers,
// with the framework's main thread played by the test thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "services/process/process_service.h"
#include "services/process/version_option.h"
#include "services/updater/updater_service.h"
#include "tests/updater/world.h"

namespace {

using namespace testing_support;
using fw::Json;

// The main thread's task queue. Like the real one, a task posted from the main thread itself runs
// at once.
class MainThread {
 public:
  void post(std::function<void()> task) {
    if (std::this_thread::get_id() == id_) return task();
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }

  // Runs queued tasks until `done` holds. The wait has a generous bound only so that a broken
  // service fails the test instead of hanging it.
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, std::chrono::seconds(60), [&] { return !tasks_.empty(); }))
        return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

  bool has_tasks() {
    std::lock_guard lock(mutex_);
    return !tasks_.empty();
  }
  void wait_for_task() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(60), [&] { return !tasks_.empty(); });
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// What the page got for one call; shared with the reply, which may outlive the call.
struct Outcome {
  std::shared_ptr<std::optional<fw::Answer>> answer = std::make_shared<std::optional<fw::Answer>>();
  std::shared_ptr<std::size_t> scripts_before_answer = std::make_shared<std::size_t>(0);
};

class ServiceTest : public ::testing::Test {
 protected:
  void start(config::Settings settings) {
    settings_ = std::move(settings);
    fw::Platform p;
    p.post = [this](std::function<void()> task) { main_.post(std::move(task)); };
    p.run_script = [this](std::string_view label, std::string script) {
      EXPECT_EQ(label, "main");
      scripts_.push_back(std::move(script));
    };
    p.request_exit = [this](int code) { exit_requests_.push_back(code); };
    app_ = std::make_unique<fw::App>(settings_, std::move(p));
    app_->register_service(services::updater_service());
    app_->register_service(services::process_service());
  }

  // Dispatches a call like the bridge does and, when asked, runs the main thread until it is
  // answered.
  Outcome call(const std::string& name, Json args, bool wait = true) {
    Outcome out;
    auto answer = out.answer;
    auto* scripts = &scripts_;
    auto before = out.scripts_before_answer;
    {
      // Like the bridge, the answer reaches the page on the main thread.
      fw::Call c{name, std::move(args), "main", "bwc://localhost",
                 fw::Reply([this, answer, scripts, before](fw::Answer a) {
                   main_.post([answer, scripts, before, a = std::move(a)] {
                     *before = scripts->size();
                     *answer = a;
                   });
                 })};
      fw::dispatch_call(*app_, nullptr, c);
    }
    if (wait) {
      EXPECT_TRUE(main_.run_until([&] { return answer->has_value(); })) << name;
    }
    return out;
  }

  // The channel events the page received, in order.
  std::vector<Json> channel_events(std::uint32_t channel) {
    std::vector<Json> events;
    const std::string prefix =
        "window.__bwcChannel && window.__bwcChannel(" + std::to_string(channel) + ", ";
    for (const std::string& s : scripts_) {
      if (!s.starts_with(prefix)) continue;
      events.push_back(Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2)));
    }
    return events;
  }

  // Torn down from the bottom: the app first, then tasks that were never run (their replies
  // still reach `scripts_`).
  config::Settings settings_;
  std::vector<std::string> scripts_;
  std::vector<int> exit_requests_;
  MainThread main_;
  std::unique_ptr<fw::App> app_;
};

TEST_F(ServiceTest, CheckAndDownloadAnswerHandlesAndReportProgress) {
  Published p = publish(bundle_members("0.1.6"), "v0.1.6", "version:0.1.6");
  start(p.settings);

  Outcome check = call("updater:check", Json::object());
  ASSERT_TRUE(check.answer->value().ok) << check.answer->value().error;
  Json record = check.answer->value().value;
  EXPECT_EQ(record["version"], "0.1.6");
  EXPECT_EQ(record["currentVersion"], "0.1.5");
  EXPECT_EQ(record["body"], "Faster start.\nFewer surprises.");
  EXPECT_EQ(record["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(record["rawJson"]["version"], "v0.1.6");
  ASSERT_TRUE(record["rid"].is_number_unsigned());

  Outcome download = call("updater:download", {{"rid", record["rid"]}, {"onEvent", 42}});
  ASSERT_TRUE(download.answer->value().ok) << download.answer->value().error;
  EXPECT_TRUE(download.answer->value().value.is_number_unsigned());

  std::vector<Json> events = channel_events(42);
  ASSERT_GE(events.size(), 3u);
  const std::uint64_t size = fs::file_size(p.archive);
  EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);
  // Every event reached the page before the answer.
  EXPECT_EQ(*download.scripts_before_answer, scripts_.size());

  // Installing checks its handles before touching anything.
  Json rid = record["rid"], bytes = download.answer->value().value;
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"rid", rid}}, "The downloaded update handle is not valid."},
      {{{"rid", 9999}, {"bytesRid", bytes}}, "The update handle is not valid."},
      {{{"rid", bytes}, {"bytesRid", bytes}}, "The update handle is not valid."},
      {{{"rid", rid}, {"bytesRid", rid}}, "The downloaded update handle is not valid."},
      {{{"rid", "1"}, {"bytesRid", bytes}}, "The update handle is not valid."},
  };
  for (const Case& c : cases) {
    Outcome install = call("updater:install", c.args);
    EXPECT_FALSE(install.answer->value().ok) << c.args;
    EXPECT_EQ(install.answer->value().error, c.error) << c.args;
  }
  // A download belongs to the update it was made for.
  Json other = call("updater:check", Json::object()).answer->value().value;
  Outcome mismatched = call("updater:install", {{"rid", other["rid"]}, {"bytesRid", bytes}});
  EXPECT_EQ(mismatched.answer->value().error,
            "The downloaded update does not belong to this update.");
}

TEST_F(ServiceTest, FailuresArriveAsTheirTexts) {
  Published p = publish(bundle_members("0.1.6"), "0.1.6", "timestamp:1");
  config::Settings insecure = p.settings;
  start(p.settings);
  Json record = call("updater:check", Json::object()).answer->value().value;
  Outcome download = call("updater:download", {{"rid", record["rid"]}, {"onEvent", 1}});
  ASSERT_FALSE(download.answer->value().ok);
  EXPECT_EQ(download.answer->value().error.rfind(
                "The update signature does not specify the version it was signed for", 0),
            0u);
  EXPECT_EQ(call("updater:download", {{"rid", record["rid"]}}).answer->value().error,
            "The download needs a progress channel (`onEvent`).");

  insecure.updater.endpoints = {"http://127.0.0.1:1/latest.json"};
  start(insecure);
  EXPECT_EQ(call("updater:check", Json::object()).answer->value().error,
            "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(ServiceTest, RestartAsksTheFrameworkToExitAndReportsARefusal) {
  start(config::settings());
  // The shell keeps the application running: the page learns that nothing restarted.
  Outcome refused = call("process:restart", Json::object());
  EXPECT_EQ(exit_requests_, std::vector<int>{0});
  ASSERT_FALSE(refused.answer->value().ok);
  EXPECT_EQ(refused.answer->value().error,
            "The application did not restart: the request to exit was refused.");

  // The exit goes through: the event loop runs nothing more, and the call is never answered.
  Outcome accepted = call("process:restart", Json::object(), /*wait=*/false);
  main_.wait_for_task();
  EXPECT_TRUE(main_.has_tasks());
  EXPECT_FALSE(accepted.answer->has_value());
}

TEST(VersionOption, PrintsTheProductAndVersionOnlyWhenAsked) {
  const config::Settings& s = config::settings();
  char name[] = "brindlewood-console", version[] = "--version", other[] = "--automation";
  char* with[] = {name, other, version, nullptr};
  char* without[] = {name, other, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(services::print_version_if_asked(3, with, s));
  EXPECT_FALSE(services::print_version_if_asked(2, without, s));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Brindlewood Console 0.1.5\n");
}

}  // namespace
