// Handing memory that is free again back to the system.
#pragma once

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

}  // namespace fyldra::sys
