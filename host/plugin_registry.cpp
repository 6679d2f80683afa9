/*
 * Opens one session per plug-in file at construction and later finds the one whose host list holds
 * a link's host. The registry owns the sessions, so a pointer from ForLink is good only while the
 * registry lives.
 */
#include "plugin_registry.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

PluginRegistry::PluginRegistry(const fs::path &dir, const fs::path &workRoot,
                               const HostSettings &settings) {
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".plg" && entry.is_regular_file(error)) {
      paths.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the first match in ForLink the same on each run.
  std::sort(paths.begin(), paths.end());
  for (const fs::path &path : paths) {
    plugins_.push_back(std::make_unique<PluginSession>(
        path, workRoot / path.stem(), settings));
  }
}

PluginSession *PluginRegistry::ForLink(const std::string &link) const {
  const std::string host = HostOf(link);
  for (const auto &plugin : plugins_) {
    if (!plugin->ok())
      continue;
    const auto &hosts = plugin->hosts();
    if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) {
      return plugin.get();
    }
  }
  return nullptr;
}
