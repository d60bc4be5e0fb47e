/*
 * Turns version text into comparable parts, orders them, and ties a signature to the offered
 * version. Parsing cuts the text into views with one splitter and refuses the whole text at the
 * first bad piece. Ordering relies on what parsing has refused, such as leading zeros, so a
 * Version filled by hand must keep to the same rules. The signature check reuses the splitter for
 * its tab-separated fields and the parser for both versions.
 */
#include "services/updater/version.h"

#include <algorithm>
#include <charconv>

namespace updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses "01" but takes "0". A number beyond 64 bits, such as 18446744073709551616, makes
// from_chars report an error and gives none instead of wrapping.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Gives at least one part and keeps empty ones: "1..2" becomes "1", "" and "2", so the callers'
// checks can refuse the gap. The parts are views into `s` and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  bool a_numeric = is_digits(a), b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Numeric identifiers have no leading zeros, so the longer one is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Digits of equal length sort as text just as they do as numbers: "10" before "11". "9"
    // against "10" was already decided by length.
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters or hyphens: "1.0.0-1" comes before
  // "1.0.0-alpha".
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // Build metadata is cut off before the search for '-', since it may hold hyphens itself: in
  // "1.0.0+a-b" the hyphen starts no pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (std::string_view id : split(build, '.'))
      if (!is_identifier(id)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y.2" yields
  // "x-y" and "2".
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      // All-digit identifiers must also parse as numbers, which refuses "rc.01".
      // compare_identifiers depends on this when it ranks by length.
      if (!is_identifier(id) || (is_digits(id) && !parse_number(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // With all shared identifiers equal, the longer list ranks higher: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string_view without_v_prefix(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::optional<std::string> check_signed_version(std::string_view trusted_comment,
                                                std::string_view offered_version) {
  constexpr std::string_view kPrefix = "version:";
  std::optional<std::string_view> signed_text;
  // The first "version:" field decides and later ones are ignored. A comment without tabs is a
  // single field.
  for (std::string_view field : split(trusted_comment, '\t')) {
    if (field.starts_with(kPrefix)) {
      signed_text = field.substr(kPrefix.size());
      break;
    }
  }
  if (!signed_text)
    return "The update signature does not specify the version it was signed for: its trusted "
           "comment has no \"version:\" field.";

  auto signed_version = parse_version(without_v_prefix(*signed_text));
  auto offered = parse_version(without_v_prefix(offered_version));
  // Parsed versions must agree in every part, so "v1.2.0" matches "1.2.0", but "1.2.0+5" does not
  // match "1.2.0+6". If either does not parse, the raw texts must be identical, any leading "v"
  // included.
  bool same =
      signed_version && offered ? *signed_version == *offered : *signed_text == offered_version;
  if (same) return std::nullopt;
  return "The update signature was made for version " + std::string(*signed_text) +
         ", not for the offered version " + std::string(offered_version) + ".";
}

}  // namespace updater
