#include "plugin/plugin_search.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> Env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Whether a and b are one file; false when either is not there.
bool SameFile(const fs::path &a, const fs::path &b) {
  std::error_code error;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, error) && !error;
}

} // namespace

fs::path XdgFolder(const std::optional<std::string> &var,
                   const std::optional<std::string> &home,
                   const std::string &fallback) {
  if (var && fs::path(*var).is_absolute())
    return fs::path(*var) / "plghost";
  if (home && !home->empty())
    return fs::path(*home) / fallback / "plghost";
  return {};
}

std::vector<fs::path> PluginFolders(const PluginSearch &search) {
  std::vector<fs::path> folders;
  auto add = [&folders](const fs::path &folder) {
    if (folder.empty())
      return;
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
      normal = normal.parent_path(); // "a/" is "a"
    if (std::find(folders.begin(), folders.end(), normal) == folders.end())
      folders.push_back(normal);
  };
  if (!search.given.empty()) {
    for (const std::string &folder : search.given)
      add(folder);
    return folders;
  }
  if (search.listed) {
    size_t start = 0;
    while (start <= search.listed->size()) {
      const size_t end =
          std::min(search.listed->find(':', start), search.listed->size());
      add(search.listed->substr(start, end - start));
      start = end + 1;
    }
  }
  const fs::path data = XdgFolder(search.dataHome, search.home, ".local/share");
  if (!data.empty())
    add(data / "plugins");
  // Relative to the binary, so that a prefix moved as a whole still works.
  if (!search.exe.empty() && !search.installedRel.empty())
    add(search.exe.parent_path() / search.installedRel);
  if (SameFile(search.exe, search.buildExe))
    add(search.buildPlugins);
  return folders;
}

PluginSearch ThisProcessSearch(const std::vector<std::string> &given,
                               const fs::path &installedRel,
                               const fs::path &buildExe,
                               const fs::path &buildPlugins) {
  PluginSearch search;
  search.given = given;
  search.listed = Env("PLGHOST_PLUGINS");
  search.dataHome = Env("XDG_DATA_HOME");
  search.home = Env("HOME");
  std::error_code error;
  search.exe = fs::read_symlink("/proc/self/exe", error);
  search.installedRel = installedRel;
  search.buildExe = buildExe;
  search.buildPlugins = buildPlugins;
  return search;
}
