// Stands in for the Node.js runtime in tests. Placed as "bwc-node" in a temporary folder, it
// records what it was given into that folder: "args", "env" (NUL-separated), "cwd", "stdin",
// "stdout" and "stderr" (what the streams point at), "fds" (other open descriptors), then "ready".
// The file "mode" beside it chooses what follows: "serve" (default) waits for TERM and records it
// in "term"; "exit" ends at once; "ignore-term" ignores TERM and waits forever.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path record_dir;
std::string term_path;

void write_file(const std::string& name, const std::string& content) {
  std::ofstream(record_dir / (name + ".part"), std::ios::binary) << content;
  fs::rename(record_dir / (name + ".part"), record_dir / name);
}

std::string target_of(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

std::string other_descriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    int fd = std::stoi(name);
    if (fd > 2 && fd != dirfd(dir)) list += name + " -> " + target_of(fd) + "\n";
  }
  closedir(dir);
  return list;
}

void on_term(int) {
  int fd = open(term_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  record_dir = fs::read_symlink("/proc/self/exe").parent_path();
  term_path = (record_dir / "term").string();
  std::string mode;
  std::ifstream(record_dir / "mode") >> mode;
  if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
  if (mode.empty() || mode == "serve") signal(SIGTERM, on_term);

  std::string args, env;
  for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + '\0';
  for (char** e = environ; *e; ++e) env += std::string(*e) + '\0';
  std::string stdin_text((std::istreambuf_iterator<char>(std::cin.rdbuf())), {});
  std::printf("manager output that nobody reads\n");
  std::fprintf(stderr, "manager errors that nobody reads\n");
  std::fflush(stdout);

  write_file("args", args);
  write_file("env", env);
  write_file("cwd", fs::current_path().string());
  write_file("stdin", stdin_text);
  write_file("stdout", target_of(1));
  write_file("stderr", target_of(2));
  write_file("fds", other_descriptors());
  write_file("pid", std::to_string(getpid()));
  write_file("ready", "");

  if (mode == "exit") return 0;
  if (mode.starts_with("exit-")) return std::stoi(mode.substr(5));
  while (true) pause();
}
