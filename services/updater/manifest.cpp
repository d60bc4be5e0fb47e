/*
 * Turns the manifest text into a Manifest, or into a failure text at the first rule it breaks. The
 * version and notes come from the top level, the address and signature from the entry chosen for
 * the target.
 */
#include "services/updater/manifest.h"

namespace updater {
namespace {

using nlohmann::json;

// A value of another type counts as absent, so a `version` of 2 instead of "2" is reported as
// missing.
std::optional<std::string> optional_text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Failure invalid(const std::string& why) {
  return Failure{"The update manifest is invalid: " + why};
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view target) {
  json raw = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (raw.is_discarded()) return invalid("it is not JSON.");
  if (!raw.is_object()) return invalid("it is not a JSON object.");

  Manifest m;
  auto version = optional_text(raw, "version");
  if (!version) return invalid("`version` is missing.");
  m.version = *version;
  m.notes = optional_text(raw, "notes");
  m.pub_date = optional_text(raw, "pub_date");

  // Once `platforms` exists, a top-level `url` or `signature` is ignored, even when the target has
  // no entry.
  const json* entry = &raw;
  if (auto platforms = raw.find("platforms"); platforms != raw.end()) {
    if (!platforms->is_object()) return invalid("`platforms` is not an object.");
    auto it = platforms->find(std::string(target));
    if (it == platforms->end())
      return Failure{"The update manifest offers no release for this platform (" +
                     std::string(target) + ")."};
    if (!it->is_object())
      return invalid("the entry for " + std::string(target) + " is not an object.");
    entry = &*it;
  }
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || url->empty()) return invalid("`url` is missing.");
  if (!signature || signature->empty()) return invalid("`signature` is missing.");
  m.url = *url;
  m.signature = *signature;
  // Moved last, because `entry` points into `raw` until the address and signature are copied out.
  m.raw = std::move(raw);
  return m;
}

}  // namespace updater
