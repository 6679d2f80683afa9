// The plug-ins of a directory, loaded and initialised once each, and the
// choice of plug-in for a link.
#ifndef PLGHOST_PLUGIN_REGISTRY_H
#define PLGHOST_PLUGIN_REGISTRY_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin_session.h"
#include "url.h" // HostOf, for the callers that choose by host

class PluginRegistry {
public:
  // Loads every "*.plg" in dir, in name order; each gets its own work
  // directory under workRoot.
  PluginRegistry(const std::filesystem::path &dir,
                 const std::filesystem::path &workRoot,
                 const HostSettings &settings);

  const std::vector<std::unique_ptr<PluginSession>> &plugins() const {
    return plugins_;
  }
  // The plug-in that announced the link's host, or null.
  PluginSession *ForLink(const std::string &link) const;

private:
  std::vector<std::unique_ptr<PluginSession>> plugins_;
};

#endif
