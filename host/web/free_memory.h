// Memory that serve's threads free goes back to the system: a server left
// running for months stays at what its queue holds, not at the peak of its
// busiest request.
#ifndef PLGHOST_FREE_MEMORY_H
#define PLGHOST_FREE_MEMORY_H

// glibc's malloc gives each thread that meets a busy arena one of its own,
// and keeps what a request freed there for that thread's next one: with
// the server's pool, every thread would hold the peak of the largest
// request it served. One arena for all of them; call before the server's
// threads start.
void ShareMallocArenas();

// Hands the pages that malloc holds free, between the chunks still in use
// too, back to the system.
void ReleaseFreeMemory();

#endif
