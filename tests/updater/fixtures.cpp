/*
 * Builds what the update tests run against, mostly by driving real programs. Key making, signing
 * and certificate making go through run, which starts a child on a pipe and waits for its end; the
 * HTTPS server is started by the same spawning helper but lives as long as its UpdateServer.
 * Failed setup steps throw std::runtime_error, so a test stops there instead of going on with half
 * a fixture. Archives are written with libarchive, and snapshot turns a folder into a map that two
 * equality checks can compare.
 */
#include "tests/updater/fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

// The pointers borrow the strings' own storage, so argv must outlive the result and stay
// unchanged. The closing null is what posix_spawnp takes as the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts a program with its standard output on a pipe (and, when asked, its standard input on
// another); answers the pid.
pid_t spawn_with_pipes(const std::vector<std::string>& argv, int* stdout_read, int* stdin_write) {
  // Without a stdin_write, in stays at -1 and the child shares the parent's standard input.
  int out[2], in[2] = {-1, -1};
  // Close-on-exec keeps the raw pipe ends out of the child; the copies made by dup2 lose that
  // flag, so the child holds just its standard streams.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (stdin_write && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (stdin_write) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  pid_t pid;
  auto args = c_argv(argv);
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or a reader would never see end of file after
  // the child exits.
  close(out[1]);
  if (stdin_write) close(in[0]);
  // posix_spawnp returns the error number itself, which is why it is kept and tested here after
  // the child's ends are closed.
  if (error != 0) throw std::runtime_error("could not start " + argv[0]);
  *stdout_read = out[0];
  if (stdin_write) *stdin_write = in[1];
  return pid;
}

// Reads byte by byte so that nothing past the newline is consumed. The newline is dropped, and end
// of file or a read error ends the line with what came so far.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, hence the mutable string.
  std::string pattern = (fs::temp_directory_path() / "bwc-updater-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links in the temporary folder's own path, so path() is the real location.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

int run(const std::vector<std::string>& argv, std::string* output) {
  int out;
  pid_t pid = spawn_with_pipes(argv, &out, nullptr);
  std::string text;
  char buffer[4096];
  // Drain the pipe before waiting: a child with more output than the pipe holds would block on
  // writing while waitpid blocked on the child.
  for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out);
  int status;
  waitpid(pid, &status, 0);
  if (output) *output = text;
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string base64(const std::string& bytes) {
  // The length counts a terminating zero: 3 bytes need 4 characters plus 1, so out starts at 5 and
  // is cut to 4 below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string unbase64(const std::string& text) {
  // Decoded data is never longer than its base64 text, so the text's size is room enough. Line
  // breaks are skipped; with no end pointer passed, other trailing characters make the decoding
  // fail.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64");
  out.resize(length);
  return out;
}

MinisignKey make_key(const fs::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  std::string ignored;
  // -W makes a key without a password, so no prompt can stall the test; -f replaces a key pair of
  // the same name.
  if (run({"minisign", "-G", "-W", "-f", "-p", key.public_file, "-s", key.secret_file}, &ignored) !=
      0)
    throw std::runtime_error("minisign -G failed");
  key.encoded_public = base64(read_file(key.public_file));
  return key;
}

std::string sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                 bool legacy) {
  // The signature is left beside the signed file, so "a.tar.gz" gains "a.tar.gz.minisig".
  fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",      "-s", key.secret_file, "-m", file,
                                   "-x",       signature, "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  std::string ignored;
  if (run(argv, &ignored) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(signature);
}

UpdateServer::UpdateServer(const fs::path& work_dir) {
  // A proxy from the environment must not stand between the client and the loopback server.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  served_ = work_dir / "served";
  fs::path certs = work_dir / "certs";
  fs::create_directories(served_);
  fs::create_directories(certs);
  std::string ignored;
  // The certificates must exist before the server starts, as it is handed their folder.
  if (run({BWC_TEST_SOURCE_DIR "/make_test_ca.sh", certs}, &ignored) != 0)
    throw std::runtime_error("making the test certificate authority failed");
  ca_file_ = certs / "ca.pem";

  int out;
  pid_ = spawn_with_pipes({"node", BWC_TEST_SOURCE_DIR "/https_server.cjs", served_, certs}, &out,
                          &stdin_fd_);
  // Blocks until the server prints its first line, a JSON object from server name to port;
  // {"main":4000} makes port("main") 4000.
  std::string line = read_line(out);
  close(out);
  // Parsing without exceptions turns bad or empty text, as from a server that died early, into a
  // non-object that the next check catches.
  auto ports = nlohmann::json::parse(line, nullptr, false);
  if (!ports.is_object()) throw std::runtime_error("the test server did not start");
  for (auto& [name, port] : ports.items()) ports_[name] = port.get<std::uint16_t>();
}

UpdateServer::~UpdateServer() {
  // waitpid comes last, so the child has ended and been reaped when the destructor returns.
  close(stdin_fd_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// The slash is added here, so path is given without a leading one.
std::string UpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port("main")) + "/" + path;
}

void write_tar_gz(const fs::path& file, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write test archive");
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_perm(e, m.mode);
    // A fixed time keeps the entries independent of the clock.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (m.kind) {
      case Member::Kind::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The tar header carries the size, so it has to be set before the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        break;
      case Member::Kind::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Kind::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.data.c_str());
        break;
      case Member::Kind::Hardlink:
        // In a tar a hard link is a regular entry that names its target and brings no content.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.data.c_str());
        break;
      case Member::Kind::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
      case Member::Kind::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    archive_write_header(a, e);
    if (m.kind == Member::Kind::File) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    // lstat describes a link itself, not its target. The mode includes the type bits in decimal: a
    // regular file with 0644 starts with "33188:".
    lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + ":";
    // Links are tested first because is_regular_file follows them.
    if (it->is_symlink())
      what += fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      what += read_file(it->path());
    out[fs::relative(it->path(), dir).string()] = what;
  }
  return out;
}

config::Settings test_settings(const std::string& endpoint, const std::string& ca_file,
                               const std::string& pubkey) {
  // Works on a copy; apart from these three updater fields the compiled-in values stay.
  config::Settings s = config::settings();
  s.updater.endpoints = {endpoint};
  s.updater.ca_file = ca_file;
  s.updater.pubkey = pubkey;
  return s;
}

}  // namespace testing_support
