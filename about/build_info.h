#pragma once
// What the build knew of itself, generated at build time (about/make-build-info.cjs).

#include <string_view>

namespace about {

struct BuildInfo {
  std::string_view date;          // YYYY-MM-DD (SOURCE_DATE_EPOCH where set)
  std::string_view commit;        // the repository's commit, abbreviated; "unknown" outside one
  std::string_view node_version;  // the Node.js that ships as bwc-node
  // JSON: {"notice": text, "components": [{"name", "version", "licence", "part"}],
  //        "texts": {licence id: text}}
  std::string_view licences;
};

const BuildInfo& build_info();

}  // namespace about
