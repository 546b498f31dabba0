// The task runner: every task runs once, within its call's width, nested
// calls and growing calls included, and a failure reaches the caller.
#include "sys/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fyldra::sys {
namespace {

// The most tasks of one call seen running at once.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void enter() {
    const int running = ++now;
    int seen = most.load();
    while (running > seen && !most.compare_exchange_weak(seen, running)) {
    }
  }
  void leave() { --now; }
};

TEST(TaskRunner, EveryTaskRunsOnceWithinItsWidth) {
  set_task_threads(8);
  for (const std::size_t width : {1UL, 3UL, 8UL}) {
    SCOPED_TRACE("width " + std::to_string(width));
    std::vector<std::atomic<int>> runs(200);
    Concurrency concurrency;
    run_tasks(runs.size(), width, [&](std::size_t i) {
      concurrency.enter();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++runs[i];
      concurrency.leave();
    });
    for (const std::atomic<int>& count : runs) {
      EXPECT_EQ(count, 1);
    }
    EXPECT_LE(concurrency.most, static_cast<int>(width));
    if (width > 1) {
      EXPECT_GT(concurrency.most, 1) << "other threads took tasks";
    }
  }
}

// A task that waits parked lends its thread's place: the nested call of
// another task, whose two tasks can end only together, gets a second
// thread, though every place is taken.
TEST(TaskRunner, AParkedTaskLendsItsPlaceToNestedCalls) {
  set_task_threads(2);
  std::atomic<bool> released{false};
  std::atomic<int> arrived{0};
  std::atomic<bool> together{true};
  run_tasks(2, 2, [&](std::size_t outer) {
    if (outer == 0) {
      const TaskParked parked;
      while (!released) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return;
    }
    run_tasks(2, 2, [&](std::size_t) {
      ++arrived;
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      together = together && arrived == 2;
    });
    released = true;
  });
  EXPECT_TRUE(together);
}

// Tasks that run calls of their own, on every thread, down three levels:
// all end, and the threads never exceed the number set.
TEST(TaskRunner, NestedCallsFinishWithoutMoreThreads) {
  set_task_threads(4);
  Concurrency concurrency;
  std::atomic<int> leaves{0};
  run_tasks(6, 4, [&](std::size_t) {
    run_tasks(5, 4, [&](std::size_t) {
      run_tasks(4, 4, [&](std::size_t) {
        concurrency.enter();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++leaves;
        concurrency.leave();
      });
    });
  });
  EXPECT_EQ(leaves, 6 * 5 * 4);
  EXPECT_LE(concurrency.most, 4);
}

TEST(TaskRunner, GrowingCallsRunWhatTheirTasksAdd) {
  set_task_threads(8);
  // A tree of tasks: each below depth 6 adds two.
  std::vector<int> depth_of(1, 0);
  std::mutex mutex;
  std::atomic<int> ran{0};
  run_growing_tasks(1, 8, [&](std::size_t i) {
    ++ran;
    const std::lock_guard lock(mutex);
    if (depth_of[i] < 6) {
      const std::size_t first = add_tasks(2);
      depth_of.resize(first + 2, depth_of[i] + 1);
    }
  });
  EXPECT_EQ(ran, 127);
}

TEST(TaskRunner, AFailureDropsTheRestAndReachesTheCaller) {
  set_task_threads(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(
      run_tasks(1000, 4,
                [&](std::size_t i) {
                  ++ran;
                  if (i == 10) {
                    throw std::runtime_error("task 10");
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(50));
                }),
      std::runtime_error);
  EXPECT_LT(ran, 1000);
  // The runner goes on serving.
  std::atomic<int> after{0};
  run_tasks(10, 4, [&](std::size_t) { ++after; });
  EXPECT_EQ(after, 10);
  set_task_threads(1);
}

}  // namespace
}  // namespace fyldra::sys
