// Handing memory that is free again back to the system.
#include "sys/free_memory.hpp"

#include <malloc.h>

namespace fyldra::sys {

void return_free_memory() {
  // Whether any was returned is of no consequence.
  (void)::malloc_trim(0);
}

void map_large_blocks() {
  // A fixed threshold turns the raising off. Failing, it stays as it was:
  // only memory is at stake.
  constexpr int k_large_block = 256 * 1024;
  (void)::mallopt(M_MMAP_THRESHOLD, k_large_block);
}

}  // namespace fyldra::sys
