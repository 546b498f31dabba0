// The task runner: worker threads kept for the life of the process and
// one queue of tasks that every parallel step shares.
#pragma once

#include <cstddef>
#include <functional>

namespace fyldra::sys {

// Sets how many threads may run tasks at once, the calling thread of each
// `run_tasks` included (at least 1; the caller sets the cap). Workers are
// started when first needed, one at a time, and kept.
void set_task_threads(std::size_t threads);

// Runs `task(i)` for every i in [0, count), on up to `width` threads at
// once, the calling thread among them, and returns once all have run. A
// task may itself call run_tasks: its thread then works on that call's
// tasks while it waits, and idle workers take the tasks of any call,
// newest call first, so that nested work finishes before more is begun;
// no thread is ever started for a nested call but while a task is parked
// (see `TaskParked`). Where no worker can be
// started the caller runs every task itself. If a task throws, the tasks
// not yet begun are dropped and the first exception is thrown here once
// those begun have ended.
void run_tasks(std::size_t count, std::size_t width,
               const std::function<void(std::size_t)>& task);

// As `run_tasks`, but the tasks may add more with `add_tasks`, and the
// call returns once those too have run: a step whose work is found as it
// goes (the walk, a directory a task).
void run_growing_tasks(std::size_t count, std::size_t width,
                       const std::function<void(std::size_t)>& task);

// Within a task of `run_growing_tasks`: adds `more` tasks to that call,
// numbered from the returned index on.
std::size_t add_tasks(std::size_t more);

// Held by a task while it waits for something other than tasks (room
// that other tasks make): meanwhile one thread more than the number set
// may run the nested calls of the tasks running, and nothing else, so
// that the wait costs them no core.
class TaskParked {
 public:
  TaskParked();
  ~TaskParked();
  TaskParked(const TaskParked&) = delete;
  TaskParked& operator=(const TaskParked&) = delete;
};

}  // namespace fyldra::sys
