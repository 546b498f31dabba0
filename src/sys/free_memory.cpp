// Handing memory that is free again back to the system.
#include "sys/free_memory.hpp"

#include <malloc.h>

namespace fyldra::sys {

void return_free_memory() {
  // Whether any was returned is of no consequence.
  (void)::malloc_trim(0);
}

}  // namespace fyldra::sys
