#pragma once
// The world the update flow tests share: one local update server, one certificate authority, the
// update key and another key, and helpers that publish signed updates and make installed bundles.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "services/updater/updater.h"
#include "tests/updater/fixtures.h"

namespace testing_support {

using updater::DownloadEvents;
using updater::OfferedUpdate;
using Kind = Member::Kind;

inline const std::string kBundleName = "Brindlewood Console.app";
inline const std::string kExecutable = "Contents/MacOS/brindlewood-console";

// Shared by every test of this program: one server, one certificate authority, two keys.
struct World {
  TempDir dir;
  UpdateServer server{dir.path()};
  MinisignKey key = make_key(dir.path(), "update");
  MinisignKey other_key = make_key(dir.path(), "other");
  int counter = 0;

  std::string unique(const std::string& stem) { return stem + "-" + std::to_string(++counter); }
};

inline World& world() {
  static World w;
  return w;
}

// The members of a bundle folder named `root` whose executable prints `version`.
inline std::vector<Member> bundle_members(const std::string& version,
                                          const std::string& root = kBundleName) {
  return {
      {root, Kind::Dir, "", 0755},
      {root + "/Contents", Kind::Dir, "", 0755},
      {root + "/Contents/MacOS", Kind::Dir, "", 0755},
      {root + "/" + kExecutable, Kind::File, "#!/bin/sh\necho " + version + "\n", 0755},
      {root + "/Contents/Resources", Kind::Dir, "", 0755},
      {root + "/Contents/Resources/manager", Kind::Dir, "", 0755},
      {root + "/Contents/Resources/manager/manager.cjs", Kind::File, "// " + version + "\n"},
      {root + "/Contents/Resources/current", Kind::Symlink, "manager", 0777},
      {root + "/Contents/Frameworks", Kind::Symlink, "Resources/../Resources", 0777},
  };
}

// An installed bundle in its own "Applications" folder, made from the same members.
struct InstalledBundle {
  TempDir dir;
  fs::path applications = dir.path() / "Applications";
  fs::path bundle = applications / kBundleName;

  InstalledBundle() {
    fs::create_directories(applications);
    fs::path archive = dir.path() / "installed.tar.gz";
    write_tar_gz(archive, bundle_members("0.1.5"));
    EXPECT_EQ(run({"tar", "-xzf", archive, "-C", applications}), 0);
    fs::remove(archive);
  }
  std::map<std::string, std::string> state() const { return snapshot(dir.path()); }
};

struct Published {
  fs::path archive;
  std::string signature_text;
  config::Settings settings;
};

inline std::string manifest_for(const std::string& version, const std::string& url,
                                const std::string& signature) {
  nlohmann::json m = {{"version", version},
                      {"notes", "Faster start.\nFewer surprises."},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"platforms",
                       {{"darwin-aarch64", {{"url", url + ".mac"}, {"signature", "unused"}}},
                        {"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

// Serves `archive` signed with `key` and a manifest offering `version`. `edit` may change the
// signature text or the served archive after signing.
inline Published publish(
    const std::vector<Member>& members, const std::string& version,
    const std::string& trusted_comment, bool legacy = false, const MinisignKey* key = nullptr,
    const std::function<void(std::string& signature, const fs::path& archive)>& edit = nullptr,
    const std::string& download_query = "") {
  World& w = world();
  std::string name = w.unique("update");
  fs::path archive = w.server.served_dir() / (name + ".tar.gz");
  write_tar_gz(archive, members);
  std::string signature = sign(key ? *key : w.key, archive, trusted_comment, legacy);
  if (edit) edit(signature, archive);
  std::string url = w.server.url(name + ".tar.gz" + download_query);
  write_file(w.server.served_dir() / (name + ".json"),
             manifest_for(version, url, base64(signature)));
  return {archive, signature,
          test_settings(w.server.url(name + ".json"), w.server.ca_file(), w.key.encoded_public)};
}

inline std::shared_ptr<OfferedUpdate> check_offers(const config::Settings& settings) {
  auto result = updater::check_for_update(settings);
  EXPECT_TRUE(result.ok()) << result.error();
  if (!result.ok() || !result.value()) return nullptr;
  return std::make_shared<OfferedUpdate>(*result.value());
}

}  // namespace testing_support
