#pragma once
// Semantic versions (semver.org 2.0.0): parsing, precedence, and the rule that a signature must
// name the version it was signed for.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;                     // build metadata, ignored by precedence

  // Equal in every part, build metadata included.
  bool operator==(const Version&) const = default;
};

// A strict semantic version ("1.2.3", "1.2.3-rc.1+build.5"); none when the text is not one.
std::optional<Version> parse_version(std::string_view text);

// Precedence order: build metadata is ignored; a pre-release ranks below its release.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Drops leading "v" characters ("v1.2.3" -> "1.2.3").
std::string_view without_v_prefix(std::string_view text);

// The signed-version rule: the signature's trusted comment must carry a tab-separated field
// "version:<version>" naming the offered version. Returns the failure text, or none when it holds.
std::optional<std::string> check_signed_version(std::string_view trusted_comment,
                                                std::string_view offered_version);

}  // namespace updater
