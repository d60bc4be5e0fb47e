/*
 * Pins down how version texts are parsed, ordered and matched against a signature. Parsing is
 * strict, and the ordering works on its results. The signature rule is looser about spelling but
 * stricter about equality: it tolerates a leading "v", yet wants pre-release and build to agree as
 * well.
 */
#include "services/updater/version.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(Version, ParsesOnlyStrictSemanticVersions) {
  for (const char* good : {"0.1.5", "1.0.0-rc.1", "1.0.0-alpha-1.x.7+build.5.a-b", "10.20.30+1"})
    EXPECT_TRUE(parse_version(good)) << good;
  // The last text has too many digits for a 64-bit number and must be refused, not wrapped. A
  // leading "v" is refused here too; accepting it is left to the callers.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
        "1.2.3+a_b", "v1.2.3", " 1.2.3", "1.2.x", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  auto v = parse_version("1.2.3-rc.1+b.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->patch, 3u);
  // The pre-release is split at its dots, while the build stays one string.
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "b.7");
}

TEST(Version, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {
      "0.1.4",      "0.1.5",        "0.1.6-alpha",   "0.1.6-alpha.1", "0.1.6-alpha.beta",
      "0.1.6-beta", "0.1.6-beta.2", "0.1.6-beta.11", "0.1.6-rc.1",    "0.1.6",
      "0.2.0",      "0.10.0",       "1.0.0"};
  // Checks neighbours in both directions. Numeric parts compare as numbers, so beta.2 precedes
  // beta.11, and a number ranks below a word, so alpha.1 precedes alpha.beta.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *parse_version(ascending[i]);
    auto b = *parse_version(ascending[i + 1]);
    EXPECT_TRUE(compare_precedence(a, b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(b, a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata is ignored for precedence but counts for equality.
  EXPECT_TRUE(compare_precedence(*parse_version("0.1.6+a"), *parse_version("0.1.6+b")) == 0);
  EXPECT_FALSE(*parse_version("0.1.6+a") == *parse_version("0.1.6+b"));
}

TEST(Version, SignedVersionRule) {
  const std::string missing = "The update signature does not specify the version it was signed for";
  struct Case {
    const char* trusted_comment;
    const char* offered;
    bool accepted;
  };
  const Case cases[] = {
      {"version:0.1.6", "0.1.6", true},
      {"timestamp:1765000000\tfile:u.tar.gz\tversion:0.1.6", "0.1.6", true},
      {"version:v0.1.6", "0.1.6", true},
      {"version:0.1.6", "v0.1.6", true},
      {"version:vv0.1.6", "0.1.6", true},
      {"version:0.1.6-rc.1+b.2", "0.1.6-rc.1+b.2", true},
      {"version:0.1.7", "0.1.6", false},
      {"version:0.1.6-rc.1", "0.1.6-rc.2", false},
      {"version:0.1.6-rc.1", "0.1.6", false},
      {"version:0.1.6+b.1", "0.1.6+b.2", false},
      {"version:0.1.6+b.1", "0.1.6", false},
      // The first field that begins with "version:" decides.
      {"version:0.1.7\tversion:0.1.6", "0.1.6", false},
      // A text that does not parse must be identical.
      {"version:nightly-42", "nightly-42", true},
      {"version:nightly-42", "nightly-43", false},
      {"version:0.1", "0.1", true},
      {"version:v0.1", "0.1", false},
      {"version:0.1.6", "0.1.6.0", false},
      {"version: 0.1.6", "0.1.6", false},
  };
  for (const Case& c : cases) {
    auto error = check_signed_version(c.trusted_comment, c.offered);
    EXPECT_EQ(!error, c.accepted) << c.trusted_comment << " / " << c.offered;
    if (error) {
      // A wrong version must not be reported as a missing one.
      EXPECT_EQ(error->find(missing), std::string::npos) << *error;
    }
  }
  // The field name is case-sensitive and must open a tab-separated field, so a leading space or
  // "file:" before it hides it.
  for (const char* no_field : {"", "timestamp:1765000000", "Version:0.1.6", " version:0.1.6",
                               "file:version:0.1.6", "v0.1.6"}) {
    auto error = check_signed_version(no_field, "0.1.6");
    ASSERT_TRUE(error) << no_field;
    EXPECT_EQ(error->rfind(missing, 0), 0u) << *error;
  }
}

}  // namespace
}  // namespace updater
