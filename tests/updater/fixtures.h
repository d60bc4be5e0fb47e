#pragma once
// Fixtures for the update tests: temporary folders, minisign keys and signatures made with the
// real minisign, a local HTTPS server with a throw-away certificate authority, test archives and
// snapshots of a bundle folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"

namespace testing_support {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a program to its end; answers its exit status and, when asked, its standard output.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);
std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

struct MinisignKey {
  fs::path public_file, secret_file;
  std::string encoded_public;  // the public key file's text in base64, as the settings hold it
};
MinisignKey make_key(const fs::path& dir, const std::string& name);

// Signs `file` with minisign; answers the signature file's text (not base64).
std::string sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                 bool legacy = false);

// The local update server (https_server.cjs) and its certificate authority.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& work_dir);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  const fs::path& served_dir() const { return served_; }
  const fs::path& ca_file() const { return ca_file_; }
  std::string url(const std::string& path) const;  // on the main server
  std::uint16_t port(const std::string& server) const { return ports_.at(server); }

 private:
  fs::path served_, ca_file_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::map<std::string, std::uint16_t> ports_;
};

// A member of a test archive.
struct Member {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string data;  // file content, or the link target
  int mode = 0644;
};
// Writes a gzip-compressed tar with exactly these members, in order.
void write_tar_gz(const fs::path& file, const std::vector<Member>& members);

// Every entry under `dir`: type, mode, content or link target, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& dir);

// A copy of the compiled-in settings pointed at the test server and key.
config::Settings test_settings(const std::string& endpoint, const std::string& ca_file,
                               const std::string& pubkey);

}  // namespace testing_support
