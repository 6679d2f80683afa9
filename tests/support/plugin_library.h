// Opens a built plug-in by path, as a host does, and calls its exports.
#ifndef PLG_TESTS_PLUGIN_LIBRARY_H
#define PLG_TESTS_PLUGIN_LIBRARY_H

#include <string>

#include "scripted_host.h"

// The path of a built deliverable, e.g. PluginPath("DurmelleLink"); the
// directory comes from PLG_DIR in the environment, or the build's own.
std::string PluginPath(const std::string &name);

class PluginLibrary {
public:
  // Loads the library; a failure is a test failure and leaves ok() false.
  explicit PluginLibrary(const std::string &path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary &) = delete;
  PluginLibrary &operator=(const PluginLibrary &) = delete;

  bool ok() const { return init_ && getDirectLink_ && destroy_; }

  void Init(int32_t debug, const char *workDir,
            const scripted::HostFunctions &host = scripted::Functions());
  void GetDirectLink(const char *link);
  void Destroy();

  // The library's export by that name; null when it has none.
  void *Export(const char *name) const;

private:
  void *handle_ = nullptr;
  PlgInitFunc init_ = nullptr;
  PlgGetDirectLinkFunc getDirectLink_ = nullptr;
  PlgDestroyFunc destroy_ = nullptr;
};

#endif
