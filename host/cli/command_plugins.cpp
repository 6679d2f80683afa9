// plghost plugins: the plug-ins found, by folder, and the hosts each
// announced.
#include <filesystem>
#include <iostream>
#include <mutex>

#include "cli/command_settings.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "core/exit_codes.h"
#include "core/file_writes.h"
#include "core/printable.h"
#include "plugin/plugin_registry.h"

namespace fs = std::filesystem;

int RunPluginsCommand(const Options &o) {
  std::mutex logMutex;
  HostSettings settings;
  settings.logMutex = &logMutex;
  const fs::path work = MakePrivateTempDir("plghost-");
  int code = kExitOk;
  {
    const std::vector<fs::path> folders = SearchedFolders(o);
    if (o.verbose) {
      std::error_code error;
      for (const fs::path &folder : folders) {
        std::cerr << "plghost: searched " << Printable(folder.string())
                  << (fs::is_directory(folder, error) ? "" : " (not there)")
                  << "\n";
      }
    }
    PluginRegistry registry(folders, work, settings);
    TellNotes(o, registry);
    if (registry.plugins().empty()) {
      std::cerr << "plghost: no plug-ins in " << FolderList(folders) << "\n";
      code = kExitNoPlugin;
    }
    fs::path folder;
    for (const auto &plugin : registry.plugins()) {
      const fs::path file = plugin->path().filename();
      if (o.json) {
        std::cout << Dump(ToJson(*plugin)) << "\n";
        continue;
      }
      // Under a line of their folder.
      if (plugin->path().parent_path() != folder) {
        folder = plugin->path().parent_path();
        std::cout << Printable(folder.string()) << ":\n";
      }
      std::cout << "  " << Printable(file.string()) << ":";
      if (plugin->ok()) {
        for (const std::string &host : plugin->hosts())
          std::cout << " " << host;
      } else {
        std::cout << " " << plugin->error();
      }
      std::cout << "\n";
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return code;
}
