// Starting threads: detached, on a small stack, with every signal blocked.
#pragma once

namespace fyldra::sys {

// Starts a detached thread that runs `run(argument)`, with a small stack
// (the threads run no deep recursion, and leave address space for memory
// where a limit is set on it) and every signal blocked, so that stop
// signals are taken by the main thread. False when none can be started.
// Every thread of the program is started here: the task runner's workers,
// the threads with descriptor tables of their own, and services such as
// the drawing of a progress line, which run until the process ends.
bool start_thread(void* (*run)(void*), void* argument);

}  // namespace fyldra::sys
