/*
 * Checks parse_manifest on literal JSON for one platform, linux-x86_64. The first test covers the
 * two places a release may stand, the second the texts that must be refused and how each message
 * begins.
 */
#include "services/updater/manifest.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(Manifest, ReadsThePlatformEntryOrTheTopLevel) {
  // Two platforms with different values show that the entry is picked by name and not by position.
  auto m = parse_manifest(R"({"version":"0.1.6","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",
      "platforms":{"darwin-aarch64":{"url":"https://x/mac","signature":"MAC"},
                   "linux-x86_64":{"url":"https://x/linux","signature":"LINUX"}}})",
                          "linux-x86_64");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m.value().version, "0.1.6");
  EXPECT_EQ(m.value().notes, "Fixes");
  EXPECT_EQ(m.value().pub_date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(m.value().url, "https://x/linux");
  EXPECT_EQ(m.value().signature, "LINUX");
  // raw keeps the whole document, including the platform that was not chosen.
  EXPECT_EQ(m.value().raw["platforms"].size(), 2u);

  // Without platforms the top-level url is used. The version keeps its leading "v", and absent
  // optional fields stay empty.
  auto top =
      parse_manifest(R"({"version":"v0.1.6","url":"https://x/a","signature":"S"})", "linux-x86_64");
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_EQ(top.value().version, "v0.1.6");
  EXPECT_FALSE(top.value().notes);
  EXPECT_FALSE(top.value().pub_date);
  EXPECT_EQ(top.value().url, "https://x/a");
}

TEST(Manifest, RefusesWhatCannotBeInstalled) {
  struct Case {
    const char* text;
    const char* message_start;
  };
  // Where platforms exists but lacks this platform, the top-level url and signature do not step
  // in. An entry that is found must itself be complete, as the last case shows.
  const Case cases[] = {
      {"", "The update manifest is invalid: it is not JSON."},
      {"{\"version\":", "The update manifest is invalid: it is not JSON."},
      {"[1]", "The update manifest is invalid: it is not a JSON object."},
      {R"({"url":"https://x","signature":"S"})", "The update manifest is invalid: `version`"},
      {R"({"version":6,"url":"https://x","signature":"S"})",
       "The update manifest is invalid: `version`"},
      {R"({"version":"0.1.6","signature":"S"})", "The update manifest is invalid: `url`"},
      {R"({"version":"0.1.6","url":"https://x"})", "The update manifest is invalid: `signature`"},
      {R"({"version":"0.1.6","platforms":[]})", "The update manifest is invalid: `platforms`"},
      {R"({"version":"0.1.6","url":"https://x","signature":"S",
           "platforms":{"darwin-aarch64":{"url":"https://x","signature":"S"}}})",
       "The update manifest offers no release for this platform (linux-x86_64)."},
      {R"({"version":"0.1.6","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "The update manifest is invalid: `signature`"},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(m.ok()) << c.text;
    // rfind from position 0 can match just at the start, so this is a prefix test; cases ending at
    // a field name leave the rest of the wording open.
    EXPECT_EQ(m.error().rfind(c.message_start, 0), 0u) << m.error();
  }
}

}  // namespace
}  // namespace updater
