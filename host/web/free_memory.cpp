#include "web/free_memory.h"

#include <malloc.h>

namespace {

// The main arena and one more: the queue's runners and the server's
// threads seldom allocate at the same moment.
constexpr int kMallocArenas = 2;

} // namespace

void ShareMallocArenas() { mallopt(M_ARENA_MAX, kMallocArenas); }

void ReleaseFreeMemory() { malloc_trim(0); }
