// Running one piece of work on several threads, with as many as can be had.
#pragma once

#include <cstddef>
#include <functional>

namespace fyldra::sys {

// Runs `work` on the calling thread and on up to `wanted` - 1 new threads
// at once, and returns when every copy has returned. A thread that cannot
// be started is done without, down to the calling thread alone, so `work`
// must share out its tasks itself (say, through an atomic counter) and
// finish them on however many threads run it. Returns how many ran it.
std::size_t run_on_threads(std::size_t wanted,
                           const std::function<void()>& work);

}  // namespace fyldra::sys
