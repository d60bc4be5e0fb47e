/*
 * Works out where the Agent's folder lies under the user's home and tells whether another account
 * could tamper with it. The location comes from the environment first and the account database
 * second, and text that is not valid UTF-8 is passed over. The check is separate: it takes a
 * folder from the caller, inspects it and two entries inside it, and gives the first problem as
 * text for the user, or nothing.
 */
#include "config/agent_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace config {
namespace {

namespace fs = std::filesystem;

bool usable(const char* value) {
  return value && *value && is_valid_utf8(value);
}

std::string account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fallback size. The entry's strings
  // point into this buffer, so the result is copied out before it goes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {};
  return usable(found->pw_dir) ? found->pw_dir : std::string();
}

std::string account_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      usable(found->pw_name))
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::optional<std::string> folder_problem(const fs::path& folder, bool must_be_folder) {
  const std::string name = folder.string();
  struct stat info = {};
  // lstat looks at the link itself, where stat would report on its target. A missing folder is no
  // problem.
  if (::lstat(folder.c_str(), &info) != 0) {
    int error = errno;
    if (error == ENOENT) return std::nullopt;
    return "无法检查 " + name + "（" + std::system_category().message(error) + "）";
  }
  if (S_ISLNK(info.st_mode)) return name + " 是符号链接";
  if (must_be_folder && !S_ISDIR(info.st_mode)) return name + " 不是文件夹";
  if (info.st_uid != ::geteuid())
    return name + " 属于其他账户（" + account_name(info.st_uid) + "）";
  // Mode 0775 has the group write bit and is refused; 0755 passes, since reading by others is not
  // judged here.
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return name + " 允许其他账户写入（权限 " + mode + "）";
  }
  return std::nullopt;
}

}  // namespace

fs::path home_folder() {
  fs::path home;
  if (const char* value = std::getenv("HOME"); usable(value)) {
    home = value;
  } else if (const char* profile = std::getenv("USERPROFILE"); usable(profile)) {
    home = profile;
  } else if (std::string account = account_home(); !account.empty()) {
    home = account;
  } else {
    home = ".";
  }
  // A relative home is resolved against the working directory. Normalising works on the text
  // alone: /home/a/../b becomes /home/b without following links.
  std::error_code ec;
  fs::path absolute = fs::absolute(home, ec);
  return ec ? home : absolute.lexically_normal();
}

fs::path agent_folder() {
  return home_folder() / ".brindlewood-console";
}

std::optional<std::string> agent_folder_problem(const fs::path& folder) {
  if (auto problem = folder_problem(folder, true)) return problem;
  // A file of the user's in their place is no trust problem: the log stays in memory, the
  // extensions unlisted.
  for (const char* name : {"logs", "extensions"}) {
    if (auto problem = folder_problem(folder / name, false)) return problem;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    // The second byte has tighter limits after four lead bytes: E0 and F0 would allow overlong
    // forms, ED surrogates, F4 values above U+10FFFF.
    int extra;
    unsigned min, max = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      extra = 1, min = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      extra = 2, min = byte == 0xE0 ? 0xA0 : 0x80, max = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      extra = 3, min = byte == 0xF0 ? 0x90 : 0x80, max = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    // Catches a sequence cut off by the end: E2 82 leaves 2 bytes where `extra` is 2, so 2 <= 2
    // fails it before the missing third byte is read.
    if (text.size() - i <= static_cast<std::size_t>(extra)) return false;
    auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < min || second > max) return false;
    for (int k = 2; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace config
