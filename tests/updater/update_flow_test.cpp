// The update steps against a real HTTPS server on loopback, with archives signed by the real
// minisign: check, download with progress, verification, installation and every refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "services/updater/bundle_install.h"
#include "services/updater/updater.h"
#include "tests/updater/fixtures.h"
#include "tests/updater/world.h"

namespace updater {
namespace {

using namespace testing_support;
using Kind = Member::Kind;

// Records what a download reports, for comparison once it is over. Runs of progress calls collapse
// into one "Progress" entry, because the number of chunks depends on how the transfer is split;
// the byte count in `received` still adds up every chunk.
struct Events {
  std::vector<std::string> order;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;

  // The three callbacks capture `this`, so the Events object must stay where it is and outlive the
  // download that uses them.
  DownloadEvents callbacks() {
    return {[this](std::optional<std::uint64_t> t) {
              order.push_back("Started");
              total = t;
            },
            [this](std::size_t n) {
              // `order.back()` needs a non-empty list, so the start callback has to run before the
              // first chunk arrives.
              if (order.back() != "Progress") order.push_back("Progress");
              received += n;
            },
            [this] { order.push_back("Finished"); }};
  }
};

// Asks the descriptor itself for the size, which needs no path and leaves the read position where
// it was.
std::uint64_t size_of_fd(int fd) {
  struct stat st;
  fstat(fd, &st);
  return static_cast<std::uint64_t>(st.st_size);
}

// A download object over a served file, as if it had been downloaded, to show that installing
// verifies again by itself.
std::unique_ptr<DownloadedUpdate> pretend_downloaded(std::shared_ptr<OfferedUpdate> update,
                                                     const fs::path& archive) {
  // Opens the served archive directly and skips `download_update`, which would already have
  // refused a bad signature. Only this way does a badly signed file reach the verification inside
  // `install_update`.
  return std::make_unique<DownloadedUpdate>(std::move(update), open(archive.c_str(), O_RDONLY));
}

// Points the installation at the bundle in the test's own temporary folder, with `kExecutable` as
// the path of the program inside it.
Status install_into(const InstalledBundle& installed, const DownloadedUpdate& download,
                    const config::Settings& settings) {
  return install_update(download, settings, installed.bundle, kExecutable);
}

// Publishes one release per case and checks it against the running version 0.1.5. A pre-release
// ranks below its own release, so 0.1.6-rc.1 is newer than 0.1.5 while 0.1.5-rc.9 is older. Build
// metadata does not count, so 0.1.5+build.9 is no newer than 0.1.5.
TEST(UpdateCheck, OffersOnlyNewerReleases) {
  struct Case {
    const char* version;
    bool offered;
  };
  for (Case c :
       {Case{"0.1.6", true}, Case{"v0.1.6", true}, Case{"0.1.6-rc.1", true}, Case{"1.0.0", true},
        Case{"0.1.5", false}, Case{"v0.1.5", false}, Case{"0.1.5+build.9", false},
        Case{"0.1.5-rc.9", false}, Case{"0.1.4", false}, Case{"0.0.99", false}}) {
    Published p =
        publish(bundle_members(c.version), c.version, std::string("version:") + c.version);
    auto result = check_for_update(p.settings);
    // Having nothing newer is a success that holds an empty optional, not an error, so the status
    // is checked before the offer.
    ASSERT_TRUE(result.ok()) << c.version << ": " << result.error();
    ASSERT_EQ(result.value().has_value(), c.offered) << c.version;
    if (!c.offered) continue;
    const OfferedUpdate& u = *result.value();
    // The offer keeps the version as the manifest spells it: "v0.1.6" stays "v0.1.6", although the
    // comparison accepts the prefix.
    EXPECT_EQ(u.version, c.version);
    EXPECT_EQ(u.current_version, "0.1.5");
    EXPECT_EQ(u.manifest.notes, "Faster start.\nFewer surprises.");
    EXPECT_EQ(u.manifest.pub_date, "2026-12-01T10:00:00Z");
    // The raw manifest travels with the offer, so the signature chosen for this platform can be
    // compared with the entry it came from.
    EXPECT_EQ(u.manifest.raw["platforms"]["linux-x86_64"]["signature"], u.manifest.signature);
  }
}

TEST(UpdateCheck, RefusesInsecureOrUntrustedServersAndBadManifests) {
  World& w = world();
  Published p = publish(bundle_members("0.1.6"), "0.1.6", "version:0.1.6");
  // Takes what follows the last slash of the endpoint, so that `at` can request the same manifest
  // from the servers on other ports.
  std::string manifest_path =
      p.settings.updater.endpoints[0].substr(p.settings.updater.endpoints[0].rfind('/') + 1);
  auto at = [&](const std::string& server, const std::string& scheme = "https") {
    return scheme + "://127.0.0.1:" + std::to_string(w.server.port(server)) + "/" + manifest_path;
  };
  // The three files below each fail at a different stage: the first breaks off after a comma and
  // is not JSON, the second is well formed but has no entry for linux-x86_64, and the third has a
  // version with four numbers.
  write_file(w.server.served_dir() / "broken.json", "{\"version\": \"0.1.6\", ");
  write_file(
      w.server.served_dir() / "other-platform.json",
      R"({"version":"0.1.6","platforms":{"darwin-aarch64":{"url":"https://x","signature":"S"}}})");
  write_file(w.server.served_dir() / "not-semver.json",
             R"({"version":"0.1.6.1","url":"https://x","signature":"S"})");

  const std::string insecure =
      "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    std::string endpoint;
    std::string message_start;
  };
  // The upper-case "HTTP" and the address without any scheme show that the https rule does not
  // hinge on one spelling. The redirect case starts on https and is refused only because of where
  // it leads. For the untrusted and wrong-host servers just the opening of the message is
  // compared, since the rest is the detail of the failed connection.
  const Case cases[] = {
      {at("http", "http"), insecure},
      {"HTTP://127.0.0.1:" + std::to_string(w.server.port("http")) + "/" + manifest_path, insecure},
      {"ftp://127.0.0.1/latest.json", insecure},
      {"127.0.0.1/latest.json", insecure},
      {w.server.url("redirect/http/" + manifest_path),
       "Could not fetch the update manifest: the server redirected to an address that does not use "
       "https."},
      {at("untrusted"), "Could not fetch the update manifest: "},
      {at("wrongHost"), "Could not fetch the update manifest: "},
      {w.server.url("missing.json"),
       "Could not fetch the update manifest: the server answered with status 404."},
      {w.server.url("broken.json"), "The update manifest is invalid: it is not JSON."},
      {w.server.url("other-platform.json"),
       "The update manifest offers no release for this platform (linux-x86_64)."},
      {w.server.url("not-semver.json"),
       "The update manifest's version \"0.1.6.1\" is not a semantic version."},
  };
  for (const Case& c : cases) {
    config::Settings s = p.settings;
    s.updater.endpoints = {c.endpoint};
    auto result = check_for_update(s);
    ASSERT_FALSE(result.ok()) << c.endpoint;
    // `rfind` with position 0 can match only at the very start, so this is a prefix test. The
    // other tests here use the same idiom.
    EXPECT_EQ(result.error().rfind(c.message_start, 0), 0u) << c.endpoint << ": " << result.error();
    // The insecure-endpoint text has no variable part, so it is compared in full, which also
    // catches anything appended to it.
    if (c.message_start == insecure) {
      EXPECT_EQ(result.error(), insecure);
    }
  }

  // The same server is trusted once its authority is, and a redirect that stays on https is fine.
  for (const std::string& endpoint :
       {at("main"), w.server.url("redirect/https/" + manifest_path)}) {
    // Each round changes only the endpoint in a copy of the good settings, so a failure can only
    // come from the address.
    config::Settings s = p.settings;
    s.updater.endpoints = {endpoint};
    EXPECT_TRUE(check_offers(s)) << endpoint;
  }
  // Without the test authority the server's certificate is not trusted.
  config::Settings s = p.settings;
  s.updater.ca_file.clear();
  EXPECT_FALSE(check_for_update(s).ok());
}

TEST(UpdateDownload, ProgressAddsUpToTheBytesReceived) {
  // The second round adds "?chunked" to the archive's address, and then no total size is known in
  // advance. Progress must add up to the same size either way.
  for (const std::string query : {"", "?chunked"}) {
    Published p =
        publish(bundle_members("0.1.6"), "0.1.6", "version:0.1.6", false, nullptr, nullptr, query);
    auto update = check_offers(p.settings);
    ASSERT_TRUE(update);
    Events events;
    auto download = download_update(update, p.settings, events.callbacks());
    ASSERT_TRUE(download.ok()) << download.error();
    std::uint64_t size = fs::file_size(p.archive);
    EXPECT_EQ(events.order, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(events.received, size);
    // The descriptor must hold the whole archive, since installing reads from it and not from the
    // network.
    EXPECT_EQ(size_of_fd(download.value()->fd()), size);
    // With a plain query the start event carries the archive's size; with the chunked one it
    // carries an empty optional, never a zero.
    EXPECT_EQ(events.total, query.empty() ? std::optional(size) : std::nullopt);
  }
}

TEST(UpdateInstall, GoodUpdateInBothSignatureModesReplacesTheBundle) {
  // Runs the whole path twice, once for each signature mode. The trusted comment puts a timestamp
  // first, so the version has to be found as the second tab-separated field.
  for (bool legacy : {false, true}) {
    Published p =
        publish(bundle_members("0.1.6"), "0.1.6", "timestamp:1765000000\tversion:0.1.6", legacy);
    auto update = check_offers(p.settings);
    ASSERT_TRUE(update);
    Events events;
    auto download = download_update(update, p.settings, events.callbacks());
    ASSERT_TRUE(download.ok()) << download.error();

    InstalledBundle installed;
    Status status = install_into(installed, *download.value(), p.settings);
    ASSERT_TRUE(status.ok()) << status.error();
    std::string output;
    // Running the installed program proves more than finding the file: it must have come through
    // with its contents and its execute permission.
    EXPECT_EQ(run({(installed.bundle / kExecutable).string()}, &output), 0);
    EXPECT_EQ(output, "0.1.6\n");
    EXPECT_EQ(read_file(installed.bundle / "Contents/Resources/current/manager.cjs"), "// 0.1.6\n");
    // Nothing is left beside the bundle.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.applications), {}), 1);
  }
}

// Every signature problem is refused on download, and again on install (which verifies by
// itself), leaving the installed bundle byte for byte unchanged.
TEST(UpdateInstall, SignatureRefusalsLeaveTheBundleUnchanged) {
  World& w = world();
  const std::string missing = "The update signature does not specify the version it was signed for";
  // Flips the lowest bit of the middle byte. The length stays the same, so only the signature over
  // the contents can reveal the change.
  auto tamper = [](std::string&, const fs::path& archive) {
    std::string bytes = read_file(archive);
    bytes[bytes.size() / 2] ^= 0x01;
    write_file(archive, bytes);
  };
  // Makes a signature from the other key claim the trusted key's id. In minisign's format both
  // decoded records begin with two bytes of algorithm and eight bytes of key id, so bytes 2 to 9
  // are copied across. The id comparison then passes, and the cryptographic check has to refuse
  // the file.
  auto rewrite_key_id = [&w](std::string& signature, const fs::path&) {
    std::string pub =
        unbase64(read_file(w.key.public_file).substr(read_file(w.key.public_file).find('\n') + 1));
    // The encoded record is the second line of the signature text, between the first and second
    // newline. The line with the trusted comment comes later and is left alone.
    std::size_t start = signature.find('\n') + 1, end = signature.find('\n', start);
    std::string record = unbase64(signature.substr(start, end - start));
    record.replace(2, 8, pub.substr(2, 8));
    signature.replace(start, end - start, base64(record));
  };
  // Turns a comment signed for 0.1.7 into one that names the offered 0.1.6. The version rule would
  // now be satisfied and the archive still matches its signature, so only the separate signature
  // over the trusted comment can refuse it. Both texts are 13 characters long.
  auto edit_comment = [](std::string& signature, const fs::path&) {
    std::size_t at = signature.find("version:0.1.7");
    signature.replace(at, 13, "version:0.1.6");
  };
  // A null `key` signs with the key the settings trust, and an empty `edit` publishes archive and
  // signature as they were made.
  struct Case {
    std::string name;
    std::string offered;
    std::string trusted_comment;
    const MinisignKey* key;
    std::function<void(std::string&, const fs::path&)> edit;
    std::string message_start;
  };
  // The version cases are all correctly signed, so the refusal comes from comparing the signed
  // version with the offered one. That comparison is stricter than the ordering of releases:
  // 0.1.6+b.1 and 0.1.6+b.2 rank equal, yet a signature for one does not cover the other.
  const Case cases[] = {
      {"tampered archive", "0.1.6", "version:0.1.6", nullptr, tamper,
       "The update signature does not match the downloaded file."},
      {"another key", "0.1.6", "version:0.1.6", &w.other_key, nullptr,
       "The update was signed with another key"},
      {"another key, key id rewritten", "0.1.6", "version:0.1.6", &w.other_key, rewrite_key_id,
       "The update signature does not match the downloaded file."},
      {"edited trusted comment", "0.1.6", "version:0.1.7", nullptr, edit_comment,
       "The trusted comment of the update signature is not signed by the update key."},
      {"no version field", "0.1.6", "timestamp:1765000000\tfile:update.tar.gz", nullptr, nullptr,
       missing},
      {"another version", "0.1.6", "version:0.1.7", nullptr, nullptr,
       "The update signature was made for version 0.1.7, not for the offered version 0.1.6."},
      {"another pre-release", "0.1.6-rc.1", "version:0.1.6-rc.2", nullptr, nullptr,
       "The update signature was made for version 0.1.6-rc.2"},
      {"another build", "0.1.6+b.1", "version:0.1.6+b.2", nullptr, nullptr,
       "The update signature was made for version 0.1.6+b.2"},
      {"not a version", "0.1.6", "version:release-0.1.6", nullptr, nullptr,
       "The update signature was made for version release-0.1.6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Published p =
        publish(bundle_members(c.offered), c.offered, c.trusted_comment, false, c.key, c.edit);
    auto update = check_offers(p.settings);
    ASSERT_TRUE(update);
    Events events;
    auto download = download_update(update, p.settings, events.callbacks());
    ASSERT_FALSE(download.ok());
    EXPECT_EQ(download.error().rfind(c.message_start, 0), 0u) << download.error();

    InstalledBundle installed;
    auto before = installed.state();
    // The installer must give the same reason as the download did for the same offer and the same
    // archive.
    Status status = install_into(installed, *pretend_downloaded(update, p.archive), p.settings);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind(c.message_start, 0), 0u) << status.error();
    EXPECT_EQ(installed.state(), before);
  }

  // Equal versions written differently are accepted.
  for (auto [offered, comment] :
       {std::pair{"v0.1.6", "version:0.1.6"}, std::pair{"0.1.6", "version:v0.1.6"},
        std::pair{"0.1.6-rc.1+b.1", "file:x\tversion:0.1.6-rc.1+b.1"}}) {
    Published p = publish(bundle_members("0.1.6"), offered, comment);
    auto update = check_offers(p.settings);
    ASSERT_TRUE(update);
    Events events;
    auto download = download_update(update, p.settings, events.callbacks());
    EXPECT_TRUE(download.ok()) << offered << " / " << comment << ": " << download.error();
  }
}

// All these archives carry a valid signature, so the download succeeds and the refusal has to come
// from examining the contents during installation.
TEST(UpdateInstall, UnsafeArchivesLeaveTheBundleUnchanged) {
  const std::string root = kBundleName;
  // Appends the bad members to a complete, good bundle, so that nothing but the addition can be
  // the cause of the refusal.
  auto with = [&](std::vector<Member> extra) {
    auto members = bundle_members("0.1.6");
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
  };
  World& w = world();
  fs::path outside_target = w.dir.path() / w.unique("absolute-target");
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string message_part;
  };
  // The link through a link needs care. Inside Contents, "here" points to "..", the bundle's root,
  // so "here/.." is the folder above the bundle. Read as plain text, "here/.." would collapse to
  // Contents itself and look harmless. The two executable cases differ in that the first lacks the
  // file, while the second has it with mode 0644.
  std::vector<Case> cases = {
      {"dot-dot path", with({{root + "/../escaped", Kind::File, "x"}}), "unsafe path"},
      {"dot-dot inside", with({{root + "/Contents/../../escaped", Kind::File, "x"}}),
       "unsafe path"},
      {"absolute path", with({{outside_target.string(), Kind::File, "x"}}), "unsafe path"},
      {"link outside", with({{root + "/Contents/up", Kind::Symlink, "../../..", 0777}}),
       "a link points outside the bundle"},
      {"absolute link", with({{root + "/Contents/etc", Kind::Symlink, "/etc", 0777}}),
       "a link points outside the bundle"},
      {"link through a link",
       with({{root + "/Contents/here", Kind::Symlink, "..", 0777},
             {root + "/Contents/away", Kind::Symlink, "here/..", 0777}}),
       "a link points outside the bundle"},
      {"hard link outside", with({{root + "/Contents/passwd", Kind::Hardlink, "/etc/passwd"}}),
       "a hard link points outside"},
      {"device", with({{root + "/Contents/null", Kind::CharDevice, "", 0666}}),
       "device or other special file"},
      {"fifo", with({{root + "/Contents/pipe", Kind::Fifo, "", 0644}}),
       "device or other special file"},
      {"no executable",
       {{root, Kind::Dir, "", 0755}, {root + "/Contents", Kind::Dir, "", 0755}},
       "the new bundle does not contain the executable"},
      {"executable not executable",
       {{root + "/" + kExecutable, Kind::File, "#!/bin/sh\n", 0644}},
       "the new bundle does not contain the executable"},
      {"two folders", with({{"Other.app/x", Kind::File, "x"}}), "exactly one application bundle"},
      {"empty", {}, "exactly one application bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Published p = publish(c.members, "0.1.6", "version:0.1.6");
    auto update = check_offers(p.settings);
    ASSERT_TRUE(update);
    // An empty set of callbacks is accepted: a download does not need a listener.
    auto download = download_update(update, p.settings, {});
    ASSERT_TRUE(download.ok()) << download.error();

    InstalledBundle installed;
    auto before = installed.state();
    Status status = install_into(installed, *download.value(), p.settings);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(c.message_part), std::string::npos) << status.error();
    EXPECT_EQ(status.error().rfind("The update archive was refused: ", 0), 0u) << status.error();
    EXPECT_EQ(installed.state(), before);
    // An error status alone would not show that nothing was written first, so the places where the
    // escaping members could land are checked as well.
    EXPECT_FALSE(fs::exists(outside_target));
    EXPECT_FALSE(fs::exists(installed.dir.path() / "escaped"));
  }
}

// Calls `install_bundle` directly, below the signature check, because damaged files would
// otherwise be refused earlier and because the limits can be passed in here.
TEST(UpdateInstall, DamagedAndOversizedArchivesLeaveTheBundleUnchanged) {
  TempDir scratch;
  fs::path good = scratch.path() / "good.tar.gz";
  write_tar_gz(good, bundle_members("0.1.6"));
  std::string bytes = read_file(good);
  auto file_with = [&](const std::string& name, const std::string& content) {
    write_file(scratch.path() / name, content);
    return scratch.path() / name;
  };
  // The first limit bounds the unpacked size, here 1 << 20 or 1,048,576 bytes, and the second the
  // number of entries.
  const ExtractLimits roomy{1 << 20, 1000};
  struct Case {
    std::string name;
    fs::path archive;
    ExtractLimits limits;
    std::string message_part;
  };
  // Eight bytes is the length of gzip's closing checksum and size, so even a loss confined to the
  // end must be refused. An empty `message_part` is found in any text, which leaves just the
  // common prefix to be compared. The last two cases use the intact archive and lower one limit
  // each.
  const Case cases[] = {
      {"truncated", file_with("truncated", bytes.substr(0, bytes.size() / 2)), roomy, ""},
      {"cut at the end", file_with("cut", bytes.substr(0, bytes.size() - 8)), roomy, ""},
      {"not an archive", file_with("text", "just text\n"), roomy, ""},
      {"too large", good, {20, 1000}, "larger than allowed"},
      {"too many files", good, {1 << 20, 3}, "too many files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledBundle installed;
    auto before = installed.state();
    // The descriptor is opened anew for each case, so reading starts at the beginning, and the
    // test closes it after the call.
    int fd = open(c.archive.c_str(), O_RDONLY);
    Status status = install_bundle(fd, installed.bundle, kExecutable, c.limits);
    close(fd);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("The update archive was refused: ", 0), 0u) << status.error();
    EXPECT_NE(status.error().find(c.message_part), std::string::npos) << status.error();
    EXPECT_EQ(installed.state(), before);
  }
  // The same good archive goes in with room to spare.
  InstalledBundle installed;
  int fd = open(good.c_str(), O_RDONLY);
  Status status = install_bundle(fd, installed.bundle, kExecutable, roomy);
  close(fd);
  EXPECT_TRUE(status.ok()) << status.error();
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

// The release script's archive, signature and manifest are accepted end to end.
TEST(ReleaseScript, PublishesAnUpdateTheApplicationAccepts) {
  World& w = world();
  TempDir build;
  fs::path built = build.path() / "build";
  fs::create_directories(built);
  fs::path archive = build.path() / "bundle.tar.gz";
  auto members = bundle_members("0.1.6");
  // Index 3 has to be the bundle's executable, so this depends on the order in which
  // `bundle_members` lists its entries. The replacement prints the product name with the version,
  // the line expected again after installation.
  members[3].data = "#!/bin/sh\necho 'Brindlewood Console 0.1.6'\n";
  write_tar_gz(archive, members);
  ASSERT_EQ(run({"tar", "-xzf", archive, "-C", built}), 0);
  // The quotes and the line break must be escaped when the script writes the JSON manifest, and
  // come back unchanged in the notes.
  write_file(build.path() / "notes.txt", "Release \"notes\"\nsecond line");

  // The output folder lies inside the served directory, so whatever the script writes is at once
  // reachable under `base_url`.
  fs::path out = w.server.served_dir() / w.unique("release");
  const std::string base_url = w.server.url(out.filename().string());
  const std::string script = BWC_TEST_SOURCE_DIR "/../../scripts/release/make-update.sh";
  std::string log;
  auto release = [&](const std::string& version, const std::string& target) {
    return run({script, "--bundle", (built / kBundleName).string(), "--version", version,
                "--secret-key", w.key.secret_file, "--base-url", base_url, "--out", out, "--target",
                target, "--notes-file", build.path() / "notes.txt"},
               &log);
  };
  // A bundle that reports another version is not signed.
  EXPECT_NE(release("0.1.7", "linux-x86_64"), 0);
  // Both runs write to the same folder. The second must add its platform to the existing manifest
  // rather than replace it, which the count of two platforms below confirms.
  ASSERT_EQ(release("0.1.6", "darwin-aarch64"), 0) << log;
  ASSERT_EQ(release("0.1.6", "linux-x86_64"), 0) << log;

  auto manifest = nlohmann::json::parse(read_file(out / "latest.json"));
  EXPECT_EQ(manifest["platforms"].size(), 2u);
  config::Settings settings =
      test_settings(base_url + "/latest.json", w.server.ca_file(), w.key.encoded_public);
  auto update = check_offers(settings);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->manifest.notes, "Release \"notes\"\nsecond line");
  auto download = download_update(update, settings, {});
  ASSERT_TRUE(download.ok()) << download.error();

  InstalledBundle installed;
  Status status = install_into(installed, *download.value(), settings);
  ASSERT_TRUE(status.ok()) << status.error();
  std::string reported;
  run({(installed.bundle / kExecutable).string()}, &reported);
  EXPECT_EQ(reported, "Brindlewood Console 0.1.6\n");
}

}  // namespace
}  // namespace updater
