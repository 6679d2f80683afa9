/*
 * Replaces the global allocation functions with ones built on malloc and free that ask alloc_gate
 * first. The throwing forms use Allocate, and the nothrow forms turn its exception into null.
 * PlgFailAllocations arms and disarms the gate.
 */
#include "failing_new.h"

#include <cstdlib>
#include <new>

#include "alloc_gate.h"

namespace {

void *Allocate(std::size_t size) {
  // Asked before malloc, so a refused allocation leaves no block behind.
  if (alloc_gate::Fails())
    throw std::bad_alloc();
  // malloc(0) may answer null; new answers a distinct pointer.
  void *block = std::malloc(size ? size : 1);
  if (block == nullptr)
    throw std::bad_alloc();
  return block;
}

void *AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

} // namespace

void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return AllocateOrNull(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return AllocateOrNull(size);
}

// Both helpers take their blocks from malloc, so free suits each form of delete, and the size is
// not needed.
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept {
  std::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
  std::free(block);
}

extern "C" int32_t PLG_CALL PlgFailAllocations(int32_t after, int32_t once) {
  if (after < 0)
    return alloc_gate::Disarm() ? 1 : 0;
  alloc_gate::Arm(after, once != 0);
  return 0;
}
