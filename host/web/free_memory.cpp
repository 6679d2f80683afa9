#include "web/free_memory.h"

#include <malloc.h>

namespace {

// The main arena alone: the only one whose free top malloc_trim hands
// back, and serve's threads seldom allocate at the same moment.
constexpr int kMallocArenas = 1;

} // namespace

void ShareMallocArenas() { mallopt(M_ARENA_MAX, kMallocArenas); }

void ReleaseFreeMemory() { malloc_trim(0); }
