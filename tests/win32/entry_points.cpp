// The three entry points with next to nothing behind them, but a use of the
// C++ runtime, for DLLs that break the deliverable form on purpose.
#include <string>

#include "host_services.h"

extern "C" {

void PLG_CALL PlgInit(GetUrlFunc, PostUrlFunc, AddLogFunc, GetHostFuncFunc,
                      SaveTextFunc, SetResultFunc setResult, int32_t,
                      const char *workDir) {
  static std::string dir;
  dir = workDir ? workDir : "";
  if (setResult)
    setResult(dir.c_str());
}

void PLG_CALL PlgGetDirectLink(const char *) {}

void PLG_CALL PlgDestroy(void) {}

} // extern "C"
