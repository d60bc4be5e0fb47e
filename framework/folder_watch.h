#pragma once
// Watching a folder for changes to the files in it (framework/linux/folder_watch.cpp).
//
// The folder is watched, not a file in it: a package manager installs a file by writing a new one
// beside it and renaming that over the old, and a watch on the file itself would follow the old,
// replaced one and see nothing of the new.

#include <filesystem>
#include <functional>

namespace fw {

// Calls `on_change` on the thread that runs the main loop whenever an entry of `folder` is
// created, changed, renamed, moved in or out, or deleted, for the rest of the process's life.
// False when the folder cannot be watched (nothing is then called).
bool watch_folder(const std::filesystem::path& folder, std::function<void()> on_change);

}  // namespace fw
