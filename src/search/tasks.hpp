// Parallel steps of the search: tasks on the one task runner, with what
// they count added up for the step that ran them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace fyldra::search {

// Whether tasks may add more as they run (see sys::run_growing_tasks).
enum class TaskCount { fixed, growing };

// Whether a step of `items`, `per_task` of them a task, is worth tasks on
// `threads` threads: two tasks' worth or more. Below that it runs on its
// own thread, where handing its work over would cost more than it saves.
inline bool worth_tasks(std::size_t items, std::size_t per_task,
                        std::size_t threads) {
  return threads >= 2 && items >= 2 * per_task;
}

// Runs `task(i)` for every i in [0, count) on up to `width` threads (see
// sys::run_tasks) and adds what all the tasks counted to the calling
// thread's counters.
void run_tasks_counted(std::size_t count, std::size_t width,
                       const std::function<void(std::size_t)>& task,
                       TaskCount tasks = TaskCount::fixed);

// Runs `each(i)` for every i in [0, count), `per_task` of them a task, on
// up to `width` threads (one task runs on the calling thread alone), and
// adds what they counted to the calling thread's counters.
void for_each_counted(std::size_t count, std::size_t per_task,
                      std::size_t width,
                      const std::function<void(std::size_t)>& each);

// Runs `work` on a thread with descriptors of its own (see
// sys::run_with_own_descriptors) and adds what it counted to the calling
// thread's counters.
void run_counted_with_own_descriptors(const std::function<void()>& work);

// As `run_tasks_counted`, but each task on a thread with descriptors of
// its own: a task must use no descriptor opened outside it.
void run_tasks_counted_apart(std::size_t count, std::size_t width,
                             const std::function<void(std::size_t)>& task);

// Cuts items [0, count) into tasks of consecutive items whose weights add
// up to at least `per_task` (the last may weigh less): where each task
// starts, and `count` last.
std::vector<std::size_t> task_starts(
    std::size_t count, std::uint64_t per_task,
    const std::function<std::uint64_t(std::size_t)>& weight);

}  // namespace fyldra::search
