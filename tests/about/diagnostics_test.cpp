// The diagnostics archive as support receives it: its listing, the logs cut to their newest lines
// by source, and no credential anywhere in it, each planted where it would really be found.
#include "about/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "about/redaction.h"

namespace {

namespace fs = std::filesystem;

fs::path temporary_folder() {
  std::string pattern = (fs::temp_directory_path() / "bwc-diagnostics-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output of a shell command, which must succeed.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

std::string log_line(const char* source, const std::string& text) {
  return std::string("2027-01-04 09:00:00.000 [") + source + "] INFO " + text + "\n";
}

struct PlantedSecret {
  const char* what;
  std::string value;
};

const std::string kServiceKey = "5e1fa0c3" + std::string(56, 'b');
const std::vector<PlantedSecret> kSecrets{
    {"the service key", kServiceKey},
    {"the device token", "TOKEN-device-7f3a9c"},
    {"a pairing code typed in the page", "PAGE-CODE-9911"},
    {"a pairing code in the log", "PAIR-X7Q2"},
    {"a bearer token in the log", "BEARER-abc123def"},
    {"the proxy's password setting", "PROXY-secret-88d1"},
    {"the password in the proxy's address", "addr-pass-51c2"},
    {"an extension's credential setting", "EXT-api-key-4242"},
};

class DiagnosticsArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temporary_folder();
    agent_ = root_ / "agent";
    write(agent_ / "service-key", kServiceKey + "\n");
    write(
        agent_ / "config.json",
        R"({"deviceId":"dev-1234","serverUrl":"https://srv.example","token":"TOKEN-device-7f3a9c","pairedAt":"2027-01-01T00:00:00Z"})");
    write(
        agent_ / "settings.json",
        R"({"proxy":{"url":"http://alice:addr-pass-51c2@proxy.example:3128","password":"PROXY-secret-88d1"},"notifications":true})");
    write(agent_ / "extensions-state.json", R"({"disabled":["hello"],"trusted":{}})");
    write(agent_ / "extensions" / "hello" / "manifest.json", "{}");

    // The kept file holds 2,500 older Agent lines; the current file the newest of each source, four
    // of them the Agent's.
    std::string older;
    for (int i = 0; i < 2500; ++i) older += log_line("agent", "old line " + std::to_string(i));
    write(agent_ / "logs" / "manager.log.1", older);
    write(agent_ / "logs" / "manager.log",
          log_line("manager", "live log upgrade offered bwc.key." + kServiceKey) +
              log_line("agent", "request with Authorization: Bearer BEARER-abc123def") +
              log_line("manager", "pairing code: PAIR-X7Q2 refused by the server") +
              log_line("agent", "link sends TOKEN-device-7f3a9c in its hello") +
              log_line("agent", "proxy answered 407 for PROXY-secret-88d1") +
              log_line("agent", "newest agent line, exit code 1"));
  }
  void TearDown() override { fs::remove_all(root_); }

  about::DiagnosticsInput input() const {
    return {{{"name", "Brindlewood Console"}, {"version", "0.1.5"}},
            {{"manager", {{"state", "running"}}}},
            {{"connected", true},
             {"activities", {{{"time", "09:00"}, {"text", "已配对，配对码 PAGE-CODE-9911"}}}}},
            {{"extensions", {{{"id", "hello"}, {"settings", {{"apiKey", "EXT-api-key-4242"}}}}}}},
            {"PAGE-CODE-9911"},
            agent_,
            agent_ / "service-key",
            {"Debian GNU/Linux 12 (bookworm)", "Linux 6.1.0 x86_64"},
            {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}};
  }

  fs::path root_, agent_;
};

TEST_F(DiagnosticsArchive, HoldsWhatSupportNeedsAndNoSecret) {
  const fs::path archive = root_ / "out" / "diagnostics.tar.gz";
  fs::create_directories(archive.parent_path());
  auto written = about::write_archive(archive, about::diagnostics_files(input()));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(archive.parent_path()), {}), 1)
      << "nothing left beside it";

  std::set<std::string> listing;
  std::istringstream names(run("tar -tzf '" + archive.string() + "'"));
  for (std::string name; std::getline(names, name);) listing.insert(name);
  const std::string top = "brindlewood-console-diagnostics/";
  EXPECT_EQ(listing, (std::set<std::string>{
                         top + "about.json", top + "system.json", top + "console.json",
                         top + "agent-status.json", top + "extensions.json", top + "manager.log",
                         top + "agent.log", top + "settings/config.json",
                         top + "settings/settings.json", top + "settings/extensions-state.json"}));

  const fs::path unpacked = root_ / "unpacked";
  fs::create_directories(unpacked);
  run("tar -xzf '" + archive.string() + "' -C '" + unpacked.string() + "'");
  std::string everything;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked))
    if (entry.is_regular_file()) everything += read(entry.path());
  for (const PlantedSecret& secret : kSecrets)
    EXPECT_EQ(everything.find(secret.value), std::string::npos) << secret.what;
  EXPECT_NE(everything.find(about::kHidden), std::string::npos);

  // What is no secret stays as it was.
  const fs::path folder = unpacked / "brindlewood-console-diagnostics";
  for (const char* kept : {"dev-1234", "https://srv.example", "http://alice:", "proxy.example:3128",
                           "exit code 1", "XDG_SESSION_TYPE", "wayland", "bookworm"})
    EXPECT_NE(everything.find(kept), std::string::npos) << kept;
  EXPECT_NE(read(folder / "extensions.json").find("\"hello\""), std::string::npos);

  // Each log holds its own source's newest 2,000 lines, oldest first.
  std::istringstream agent_log(read(folder / "agent.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(agent_log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), about::kLogLinesKept);
  EXPECT_NE(lines.front().find("old line 504"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("newest agent line"), std::string::npos) << lines.back();
  const std::string manager_log = read(folder / "manager.log");
  EXPECT_NE(manager_log.find("live log upgrade offered bwc.key.[已隐藏]"), std::string::npos);
  EXPECT_EQ(manager_log.find("[agent]"), std::string::npos);
}

TEST_F(DiagnosticsArchive, ACreationThatFailsNamesThePathAndLeavesNothing) {
  const fs::path archive = root_ / "missing-folder" / "diagnostics.tar.gz";
  auto written = about::write_archive(archive, about::diagnostics_files(input()));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("Cannot write " + archive.string() + ": ", 0), 0u)
      << written.error();
  EXPECT_FALSE(fs::exists(archive.parent_path()));
}

struct TextCase {
  const char* in;
  const char* out;
};

class CredentialForms : public ::testing::TestWithParam<TextCase> {};

TEST_P(CredentialForms, AreHiddenInText) {
  about::Redactor redactor;
  EXPECT_EQ(redactor.text(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Redaction, CredentialForms,
    ::testing::Values(
        TextCase{"offered bwc.log, bwc.key.abc123", "offered bwc.log, bwc.key.[已隐藏]"},
        TextCase{"Authorization: Bearer eyJ.x-y_z", "Authorization: Bearer [已隐藏]"},
        TextCase{"proxy https://bob:pa55@host:8080/x", "proxy https://bob:[已隐藏]@host:8080/x"},
        TextCase{R"({"token":"t-1","name":"n"})", R"({"token":"[已隐藏]","name":"n"})"},
        TextCase{"proxyPassword=hunter2&user=bob", "proxyPassword=[已隐藏]&user=bob"},
        TextCase{"Pairing code: AB12CD34 refused", "Pairing code: [已隐藏] refused"},
        TextCase{"exit code 1, key pressed, https://host/path",
                 "exit code 1, key pressed, https://host/path"}));

TEST(SecretNames, AreToldByTheirName) {
  for (const char* name :
       {"token", "deviceToken", "password", "proxy_password", "clientSecret", "serviceKey",
        "apiKey", "pairCode", "pairing-code", "code", "proxyAuth", "Authorization", "cookie"})
    EXPECT_TRUE(about::is_secret_name(name)) << name;
  for (const char* name :
       {"deviceId", "serverUrl", "author", "exitCode", "keyboard", "name", "pairedAt", "url"})
    EXPECT_FALSE(about::is_secret_name(name)) << name;
}

}  // namespace
