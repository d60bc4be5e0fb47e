// The folder watch with the real file monitor: every way a package manager or a user replaces the
// version file in a folder is reported, the rename over the file included.
#include "framework/folder_watch.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

// Runs the main loop until `done` or five seconds have passed.
bool run_until(const bool& done) {
  bool timed_out = false;
  guint timer = g_timeout_add(
      5000, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
      &timed_out);
  while (!done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done;
}

TEST(FolderWatchTest, EveryWayOfReplacingAFileInTheFolderIsReported) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> change;
  };
  const Case cases[] = {
      {"renamed over it, as dpkg installs a file",
       [](const fs::path& file) {
         write_file(file.string() + ".dpkg-new", "0.1.6\n");
         fs::rename(file.string() + ".dpkg-new", file);
       }},
      {"rewritten in place", [](const fs::path& file) { write_file(file, "0.1.6\n"); }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
      {"moved in from elsewhere",
       [](const fs::path& file) {
         fs::path outside = file.parent_path().parent_path() / "outside";
         write_file(outside, "0.1.6\n");
         fs::rename(outside, file);
       }},
  };
  for (const Case& c : cases) {
    fs::path root = fs::temp_directory_path() / ("bwc-folder-watch-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Resources");
    fs::path file = root / "Resources" / "version";
    write_file(file, "0.1.5\n");

    // Shared: the watch outlives the case (it lasts for the process's life).
    auto seen = std::make_shared<bool>(false);
    ASSERT_TRUE(fw::watch_folder(root / "Resources", [seen] { *seen = true; })) << c.what;
    c.change(file);
    EXPECT_TRUE(run_until(*seen)) << c.what;
    fs::remove_all(root);
  }
}

}  // namespace
