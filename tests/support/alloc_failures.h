// Makes the allocations of a loaded plug-in's own code fail, for the tests
// that show that no failure leaves an entry point or breaks the plug-in.
// One interface over the two platforms (see failing_new.h): on Linux the
// plug-in is the deliverable and the switch is this program's; on Windows
// the plug-in is a test build of the deliverable that exports the switch.
#ifndef PLG_TESTS_ALLOC_FAILURES_H
#define PLG_TESTS_ALLOC_FAILURES_H

#include <cstdint>
#include <string>

#include "failing_new.h"
#include "plugin_library.h"

// The path of the build of plug-in name whose allocations can fail.
std::string FailingPluginPath(const std::string &name);

class AllocFailures {
public:
  // For a plug-in loaded from FailingPluginPath; one without the switch is
  // a test failure and leaves ok() false. The switch may lie in the
  // library: disarm before the library goes.
  explicit AllocFailures(const PluginLibrary &plugin);
  AllocFailures(const AllocFailures &) = delete;
  AllocFailures &operator=(const AllocFailures &) = delete;

  bool ok() const { return switch_ != nullptr; }

  // The plug-in's allocations after the next `after` fail: only the first
  // of them when once, else every one until Disarm.
  void Arm(int32_t after, bool once);
  // Allocations go through again; returns whether one failed since Arm.
  bool Disarm();

private:
  PlgFailAllocationsFunc switch_ = nullptr;
};

#endif
