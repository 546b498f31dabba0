// Parallel steps of the search: tasks on the one task runner, with what
// they count added up for the step that ran them.
#include "search/tasks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "search/counters.hpp"
#include "sys/own_descriptors.hpp"
#include "sys/task_runner.hpp"

namespace fyldra::search {

namespace {

// Runs `work` and hands what it counted on this thread to `take`, the
// thread's counters left as they were, whether or not it throws: a thread
// may run the work of other calls in between.
void run_handing_over(const std::function<void()>& work,
                      const std::function<void(const Counters&)>& take) {
  const Counters before = counters();
  const auto hand_over = [&] {
    const Counters done = counters() - before;
    counters() = before;
    take(done);
  };
  try {
    work();
  } catch (...) {
    hand_over();
    throw;
  }
  hand_over();
}

}  // namespace

void run_tasks_counted(std::size_t count, std::size_t width,
                       const std::function<void(std::size_t)>& task,
                       TaskCount tasks) {
  std::mutex mutex;
  Counters counted;
  // Each task's counts are taken from its thread's counters and added up.
  const std::function<void(std::size_t)> counted_task = [&](std::size_t index) {
    run_handing_over([&] { task(index); },
                     [&](const Counters& done) {
                       const std::lock_guard lock(mutex);
                       counted += done;
                     });
  };
  if (tasks == TaskCount::growing) {
    sys::run_growing_tasks(count, width, counted_task);
  } else {
    sys::run_tasks(count, width, counted_task);
  }
  counters() += counted;
}

void for_each_counted(std::size_t count, std::size_t per_task,
                      std::size_t width,
                      const std::function<void(std::size_t)>& each) {
  run_tasks_counted(
      (count + per_task - 1) / per_task, width, [&](std::size_t task) {
        const std::size_t end = std::min(count, (task + 1) * per_task);
        for (std::size_t i = task * per_task; i < end; ++i) {
          each(i);
        }
      });
}

void run_counted_with_own_descriptors(const std::function<void()>& work) {
  Counters done;
  sys::run_with_own_descriptors([&] {
    run_handing_over(work, [&](const Counters& counted) { done = counted; });
  });
  counters() += done;
}

void run_tasks_counted_apart(std::size_t count, std::size_t width,
                             const std::function<void(std::size_t)>& task) {
  // One hand-off a thread: each then takes the next task until none is
  // left, and after a failure, none.
  std::atomic<std::size_t> next{0};
  run_tasks_counted(std::min(width, count), width, [&](std::size_t) {
    run_counted_with_own_descriptors([&] {
      for (std::size_t i = next++; i < count; i = next++) {
        try {
          task(i);
        } catch (...) {
          next = count;
          throw;
        }
      }
    });
  });
}

std::vector<std::size_t> task_starts(
    std::size_t count, std::uint64_t per_task,
    const std::function<std::uint64_t(std::size_t)>& weight) {
  std::vector<std::size_t> starts;
  std::uint64_t in_task = per_task;
  for (std::size_t i = 0; i < count; ++i) {
    if (in_task >= per_task) {
      starts.push_back(i);
      in_task = 0;
    }
    in_task += weight(i);
  }
  starts.push_back(count);
  return starts;
}

}  // namespace fyldra::search
