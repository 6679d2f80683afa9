// Where plghost looks for plug-ins: the folders in the order they are
// searched, from the options, the environment and where the binary runs.
#ifndef PLGHOST_PLUGIN_SEARCH_H
#define PLGHOST_PLUGIN_SEARCH_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct PluginSearch {
  std::vector<std::string> given;      // --plugins, in order
  std::optional<std::string> listed;   // $PLGHOST_PLUGINS
  std::optional<std::string> dataHome; // $XDG_DATA_HOME
  std::optional<std::string> home;     // $HOME
  std::filesystem::path exe;           // the running binary
  std::filesystem::path installedRel;  // installed plug-ins from its folder
  std::filesystem::path buildExe;      // the build tree's binary
  std::filesystem::path buildPlugins;  // the build tree's plug-ins
};

// The folders to search, first first, each once. Folders given with
// --plugins are the only ones; otherwise $PLGHOST_PLUGINS (separated by
// colons), the user's data folder, the installed folder next to the binary,
// and the build tree's folder when the binary is the build tree's own.
// Folders that are not there are in the list: loading skips them.
std::vector<std::filesystem::path> PluginFolders(const PluginSearch &search);

// The search of this process: its environment and /proc/self/exe, with the
// installed and build-tree places it was compiled with.
PluginSearch ThisProcessSearch(const std::vector<std::string> &given,
                               const std::filesystem::path &installedRel,
                               const std::filesystem::path &buildExe,
                               const std::filesystem::path &buildPlugins);

// The user's folder under an XDG base directory: $VAR (when absolute, as
// the XDG rules ask) or $HOME/fallback, then "plghost"; empty without
// either.
std::filesystem::path XdgFolder(const std::optional<std::string> &var,
                                const std::optional<std::string> &home,
                                const std::string &fallback);

#endif
