#include "about/about_info.h"

#include "about/build_info.h"
#include "config/agent_folder.h"

namespace about {
namespace {

fw::Json pairs(const std::vector<std::pair<std::string, std::string>>& list, const char* key,
               const char* value) {
  fw::Json out = fw::Json::array();
  for (const auto& [k, v] : list) out.push_back({{key, k}, {value, v}});
  return out;
}

}  // namespace

fw::Json about_info(fw::App& app) {
  const BuildInfo& build = build_info();
  const fw::Platform& platform = app.platform();
  auto versions = platform.toolkit_versions ? platform.toolkit_versions()
                                            : std::vector<std::pair<std::string, std::string>>{};
  versions.emplace_back("Node.js", std::string(build.node_version));
  std::vector<std::pair<std::string, std::string>> folders{
      {"agent", config::agent_folder().string()}};
  if (platform.user_folders)
    for (auto& folder : platform.user_folders()) folders.push_back(std::move(folder));

  const config::Identity& identity = app.settings().identity;
  return {{"name", identity.product_name},
          {"version", identity.version},
          {"buildDate", build.date},
          {"commit", build.commit},
          {"versions", pairs(versions, "name", "version")},
          {"folders", pairs(folders, "what", "path")},
          {"licences", fw::Json::parse(build.licences)}};
}

}  // namespace about
