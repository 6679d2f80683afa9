/*
 * Ties AllocFailures to the switch that makes allocations fail: on Windows an export of the loaded
 * plug-in, elsewhere a function of this program. Arm and Disarm both go through that pointer and
 * do nothing when it is null.
 */
#include "alloc_failures.h"

#include <gtest/gtest.h>

#ifdef _WIN32

std::string FailingPluginPath(const std::string &name) {
  return std::string(PLG_FAILING_DIR) + '\\' + name + "-failing-new.plg";
}

AllocFailures::AllocFailures(const PluginLibrary &plugin)
    : switch_(reinterpret_cast<PlgFailAllocationsFunc>(
          plugin.Export("PlgFailAllocations"))) {
  if (!ok())
    ADD_FAILURE() << "the plug-in exports no PlgFailAllocations";
}

#else

// The plug-ins allocate through this program's operator new.
std::string FailingPluginPath(const std::string &name) {
  return PluginPath(name);
}

AllocFailures::AllocFailures(const PluginLibrary &)
    : switch_(PlgFailAllocations) {}

#endif

void AllocFailures::Arm(int32_t after, bool once) {
  if (switch_)
    switch_(after, once ? 1 : 0);
}

// A negative count tells the switch to disarm.
bool AllocFailures::Disarm() { return switch_ && switch_(-1, 0) != 0; }
