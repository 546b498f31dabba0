// Handing memory that is free again back to the system.
#pragma once

namespace fyldra::sys {

// Returns the free pages of every thread's heap to the system: memory a
// thread freed stays in its own heap otherwise, for that thread to use
// again, so that threads that each held a large piece once keep it all.
void return_free_memory();

}  // namespace fyldra::sys
