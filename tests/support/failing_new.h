// A global operator new (and new[], their nothrow forms and the matching
// deletes) that fails when alloc_gate says so, and the switch that arms it.
// Linux: linked into the plug-in test program, it replaces the allocator
// of the C++ runtime that the plug-ins share with it. Windows: each plug-in
// DLL carries its own runtime, so a test build of the plug-in links it and
// exports the switch as its fourth entry point.
#ifndef PLG_TESTS_FAILING_NEW_H
#define PLG_TESTS_FAILING_NEW_H

#include <cstdint>

#include "host_services.h"

extern "C" {

// after >= 0: the allocations after the next `after` fail (once != 0: only
// the first of them), returns 0. after < 0: allocations go through again,
// returns 1 when one failed since it was armed, else 0.
int32_t PLG_CALL PlgFailAllocations(int32_t after, int32_t once);

typedef int32_t(PLG_CALL *PlgFailAllocationsFunc)(int32_t after, int32_t once);

} // extern "C"

#endif
