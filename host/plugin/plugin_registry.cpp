#include "plugin/plugin_registry.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace fs = std::filesystem;

PluginRegistry::PluginRegistry(const std::vector<fs::path> &dirs,
                               const fs::path &workRoot,
                               const HostSettings &settings) {
  std::map<fs::path, fs::path> byFile; // file name: the one loaded
  for (const fs::path &dir : dirs) {
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir, error)) {
      if (entry.path().extension() == ".plg" && entry.is_regular_file(error))
        paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths) {
      const auto [first, added] = byFile.emplace(path.filename(), path);
      if (!added) {
        notes_.push_back(path.string() + " is not loaded: " +
                         first->second.string() + " comes first");
        continue;
      }
      plugins_.push_back(std::make_unique<PluginSession>(
          path, workRoot / path.stem(), settings));
    }
  }
  std::map<std::string, const PluginSession *> byHost;
  for (const auto &plugin : plugins_) {
    if (!plugin->ok())
      continue;
    for (const std::string &host : plugin->hosts()) {
      const auto [first, added] = byHost.emplace(host, plugin.get());
      if (!added && first->second != plugin.get()) {
        notes_.push_back("the host " + host + " of " + plugin->path().string() +
                         " goes to " + first->second->path().string() +
                         ", loaded first");
      }
    }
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
