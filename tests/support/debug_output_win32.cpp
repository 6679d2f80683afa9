// GoogleTest on Windows copies each failure and skip message to a debugger
// through OutputDebugStringA. Wine raises an exception to deliver it, and
// where qemu runs Wine's 32-bit loader (see scripts/deps) the unwinding from
// that exception kills the test program, so a skip turned into a crash. The
// tests have no debugger to talk to: the messages still go to the console,
// and this import slot, linked ahead of kernel32's, drops the copy.
#include <windows.h>

namespace {
void WINAPI DropDebugString(LPCSTR) {}
} // namespace

extern "C" void(WINAPI *const plgOutputDebugStringA)(LPCSTR) __asm__(
    "__imp__OutputDebugStringA@4") = DropDebugString;
