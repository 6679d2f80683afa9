// The count that decides which of a plug-in's allocations fail, for the
// tests that make them fail one after another. The failing operator new
// (failing_new.cpp) asks Fails() on every allocation. The state lives in
// this header so that every binary that includes it holds one copy without
// another source to link: the Linux test program, whose operator new the
// plug-ins share, and each test build of a Windows plug-in, which has its
// own.
#ifndef PLG_TESTS_ALLOC_GATE_H
#define PLG_TESTS_ALLOC_GATE_H

#include <cstdint>

namespace alloc_gate {

struct State {
  bool armed = false;
  // Only the one allocation fails, not every one after it too.
  bool once = false;
  // Allocations that still go through before the failing one.
  int32_t left = 0;
  // Whether an allocation failed since Arm.
  bool failed = false;
  // Above zero while the scripted host runs: its allocations are its own.
  int hostDepth = 0;
};
inline State state;

inline void Arm(int32_t after, bool once) {
  state.armed = true;
  state.once = once;
  state.left = after;
  state.failed = false;
}

// Allocations go through again; returns whether one failed since Arm.
inline bool Disarm() {
  state.armed = false;
  return state.failed;
}

// Counts one allocation and tells whether it fails.
inline bool Fails() {
  if (!state.armed || state.hostDepth > 0)
    return false;
  if (state.left > 0) {
    --state.left;
    return false;
  }
  state.armed = !state.once;
  state.failed = true;
  return true;
}

// While one lives, the scripted host runs: the allocations are not the
// plug-in's, so they are neither counted nor failed.
class HostSide {
public:
  HostSide() { ++state.hostDepth; }
  ~HostSide() { --state.hostDepth; }
  HostSide(const HostSide &) = delete;
  HostSide &operator=(const HostSide &) = delete;
};

// While one lives inside a HostSide, the host is calling back into the
// plug-in (its capture callback): the allocations are the plug-in's again.
class PluginSide {
public:
  PluginSide() : saved_(state.hostDepth) { state.hostDepth = 0; }
  ~PluginSide() { state.hostDepth = saved_; }
  PluginSide(const PluginSide &) = delete;
  PluginSide &operator=(const PluginSide &) = delete;

private:
  int saved_;
};

} // namespace alloc_gate

#endif
