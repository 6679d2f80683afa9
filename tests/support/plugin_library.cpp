/*
 * Puts the Windows loader and dlopen behind the same few helpers, so that PluginLibrary is written
 * once. The constructor opens the library and looks up its entry points, the calling methods go
 * through those pointers and do nothing when one is null, and the destructor unloads it. Pointers
 * obtained from Export must not be used after that.
 */
#include "plugin_library.h"

#include <cstdlib>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
void *Open(const std::string &path) { return LoadLibraryA(path.c_str()); }
void *Symbol(void *handle, const char *name) {
  return reinterpret_cast<void *>(
      GetProcAddress(static_cast<HMODULE>(handle), name));
}
void Close(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string LastError() { return "error " + std::to_string(GetLastError()); }
const char kSeparator = '\\';
#else
void *Open(const std::string &path) {
  // RTLD_NOW makes an unresolved function fail the load itself instead of a later call; RTLD_LOCAL
  // keeps the library's symbols out of the lookups of others.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void *Symbol(void *handle, const char *name) { return dlsym(handle, name); }
void Close(void *handle) { dlclose(handle); }
std::string LastError() {
  // dlerror clears the message as it returns it, so it is called once and its result kept.
  const char *e = dlerror();
  return e ? e : "unknown error";
}
const char kSeparator = '/';
#endif

} // namespace

std::string PluginPath(const std::string &name) {
  const char *dir = std::getenv("PLG_DIR");
  return std::string(dir ? dir : PLG_DEFAULT_DIR) + kSeparator + name + ".plg";
}

PluginLibrary::PluginLibrary(const std::string &path) {
  handle_ = Open(path);
  if (handle_ == nullptr) {
    ADD_FAILURE() << "cannot load " << path << ": " << LastError();
    return;
  }
  init_ = reinterpret_cast<PlgInitFunc>(Symbol(handle_, "PlgInit"));
  getDirectLink_ = reinterpret_cast<PlgGetDirectLinkFunc>(
      Symbol(handle_, "PlgGetDirectLink"));
  destroy_ = reinterpret_cast<PlgDestroyFunc>(Symbol(handle_, "PlgDestroy"));
  // The handle stays open even then, so Export still works and the destructor still closes it.
  if (!ok())
    ADD_FAILURE() << path << " lacks an entry point";
}

PluginLibrary::~PluginLibrary() {
  if (handle_)
    Close(handle_);
}

void PluginLibrary::Init(int32_t debug, const char *workDir,
                         const scripted::HostFunctions &host) {
  if (init_) {
    init_(host.getUrl, host.postUrl, host.addLog, host.getHostFunc,
          host.saveText, host.setResult, debug, workDir);
  }
}

void PluginLibrary::GetDirectLink(const char *link) {
  if (getDirectLink_)
    getDirectLink_(link);
}

void PluginLibrary::Destroy() {
  if (destroy_)
    destroy_();
}

void *PluginLibrary::Export(const char *name) const {
  return handle_ ? Symbol(handle_, name) : nullptr;
}
