// The plug-ins of a few folders, loaded and initialised once each, and the
// choice of plug-in for a link.
#ifndef PLGHOST_PLUGIN_REGISTRY_H
#define PLGHOST_PLUGIN_REGISTRY_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/url.h" // HostOf, for the callers that choose by host
#include "plugin/plugin_session.h"

class PluginRegistry {
public:
  // Loads every "*.plg" of each folder, folder by folder, each in name
  // order; folders that are not there are skipped. A file name met again
  // is not loaded, and a host announced again goes to the plug-in loaded
  // first; notes() tells of each. Each plug-in gets its own work directory
  // under workRoot.
  PluginRegistry(const std::vector<std::filesystem::path> &dirs,
                 const std::filesystem::path &workRoot,
                 const HostSettings &settings);
  PluginRegistry(const std::filesystem::path &dir,
                 const std::filesystem::path &workRoot,
                 const HostSettings &settings)
      : PluginRegistry(std::vector<std::filesystem::path>{dir}, workRoot,
                       settings) {}

  const std::vector<std::unique_ptr<PluginSession>> &plugins() const {
    return plugins_;
  }
  // The plug-in that announced the link's host, or null.
  PluginSession *ForLink(const std::string &link) const;
  // One line for each plug-in file or host that was left to another.
  const std::vector<std::string> &notes() const { return notes_; }

private:
  std::vector<std::unique_ptr<PluginSession>> plugins_;
  std::vector<std::string> notes_;
};

#endif
