// How much freed memory the C library's heaps keep, and handing it back.
#pragma once

#include <cstddef>

namespace fyldra::sys {

// Returns the free pages of every thread's heap to the system: memory a
// thread freed stays in its own heap otherwise, for that thread to use
// again, so that threads that each held a large piece once keep it all.
void return_free_memory();

// Has every large block mapped on its own and unmapped as soon as it is
// freed. The C library otherwise raises the size from which it does so to
// that of each large block freed, and blocks up to that size then come
// from the heaps of the threads that ask: each thread's heap grows to the
// largest pieces it ever held, and keeps them.
void map_large_blocks();

// Has all threads share at most `heaps` heaps. The C library otherwise
// gives threads heaps of their own, up to eight a core, and each heap
// keeps the free pieces of what its threads held: memory that grows with
// the threads.
void share_heaps(std::size_t heaps);

}  // namespace fyldra::sys
