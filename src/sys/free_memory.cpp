// How much freed memory the C library's heaps keep, and handing it back.
#include "sys/free_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <climits>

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

void share_heaps(std::size_t heaps) {
  // Failing, each thread may keep a heap of its own: only memory is at
  // stake.
  (void)::mallopt(M_ARENA_MAX,
                  static_cast<int>(std::min<std::size_t>(heaps, INT_MAX)));
}

}  // namespace fyldra::sys
