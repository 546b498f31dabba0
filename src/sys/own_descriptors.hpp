// Threads whose tables of descriptors are their own: work that opens and
// closes many files runs there, its opens and closes never waiting for
// the other threads' on the process's table.
#pragma once

#include <functional>

namespace fyldra::sys {

// Runs `work` on a thread whose table of descriptors is its own, and
// returns once it has run: the thread holds the standard streams and what
// it opens itself, so that its opens and closes never wait for the other
// threads' on the process's table. Tasks that `work` runs run on that
// thread alone. `work` must use no descriptor opened elsewhere, and close
// what it opens. Where no such thread can be had, `work` runs on the
// calling thread. An exception from `work` is thrown here.
void run_with_own_descriptors(const std::function<void()>& work);

// Whether the calling thread's table of descriptors is its own: one that
// runs work for `run_with_own_descriptors`.
bool has_own_descriptors();

}  // namespace fyldra::sys
