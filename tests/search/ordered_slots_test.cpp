// Slots filled in any order and written in theirs, within a window, on
// one thread or many.
#include "search/ordered_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sys/limits.hpp"
#include "sys/task_runner.hpp"

namespace fyldra::search {
namespace {

using namespace std::chrono_literals;

// Waits until `holds()`, looking every millisecond for at most 20 s;
// whether it held. A count the code reaches at once, waited for so that a
// loaded machine cannot fail the test.
bool eventually(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The slots written, in the order they were written.
struct Written {
  std::mutex mutex;
  std::vector<std::size_t> slots;

  OrderedSlots::Write write() {
    return [this](std::size_t index) {
      const std::lock_guard lock(mutex);
      slots.push_back(index);
      return true;
    };
  }
  std::size_t size() {
    const std::lock_guard lock(mutex);
    return slots.size();
  }
};

// Both ways a waiting task may use its place, named for SCOPED_TRACE.
constexpr struct {
  Waiting waiting;
  const char* why;
} k_waitings[] = {
    {Waiting::lends_its_place, "lending its place"},
    {Waiting::keeps_its_place, "keeping its place"},
};

std::vector<std::size_t> first(std::size_t count) {
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < count; ++i) {
    slots.push_back(i);
  }
  return slots;
}

// Each slot is written as soon as it and all before it are filled, in
// slot order, whatever the order they are filled in.
TEST(OrderedSlots, WritesInOrderAsSoonAsThoseBeforeAreFilled) {
  const struct {
    std::vector<std::size_t> order;
    const char* why;
  } rows[] = {
      {{0, 1, 2, 3, 4, 5}, "in order: each written as it is filled"},
      {{5, 4, 3, 2, 1, 0}, "backwards: all written once the first is"},
      {{1, 3, 5, 0, 2, 4}, "odd first: written in runs"},
      {{1, 2, 3, 4, 5, 0}, "the first last"},
      {{0, 5, 1, 4, 2, 3}, "from both ends"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Written written;
    OrderedSlots slots(row.order.size(), written.write(),
                       Waiting::keeps_its_place);
    std::vector<bool> filled(row.order.size(), false);
    for (const std::size_t index : row.order) {
      std::unique_lock lock = slots.lock();
      slots.fill(lock, index);
      lock.unlock();
      filled[index] = true;
      std::size_t ready = 0;
      while (ready < filled.size() && filled[ready]) {
        ++ready;
      }
      EXPECT_EQ(written.size(), ready) << "after slot " << index;
      EXPECT_EQ(slots.next(), ready);
    }
    EXPECT_EQ(written.slots, first(row.order.size()));
  }
}

// A slot more than a window ahead of the first not yet written waits to
// begin: while the first is being made, every slot within the window is
// filled and every other waits, so that at most a window of slots is ever
// filled and not yet written.
TEST(OrderedSlots, AtMostAWindowIsFilledAndNotYetWritten) {
  constexpr std::size_t k_slots = 10;
  for (const auto& mode : k_waitings) {
    for (const std::size_t window : {std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(mode.why);
      SCOPED_TRACE(window);
      Written written;
      OrderedSlots slots(k_slots, written.write(), mode.waiting);
      std::atomic<bool> released{false};
      std::vector<std::thread> later;
      for (std::size_t index = 1; index < k_slots; ++index) {
        later.emplace_back([&, index] { slots.produce(index, window, [] {}); });
      }
      EXPECT_TRUE(eventually([&] {
        return slots.most_filled() + slots.waiting() == k_slots - 1;
      })) << "every slot after the first filled or waiting";
      EXPECT_EQ(slots.waiting(), k_slots - window);
      slots.produce(0, window, [&] { released = true; });
      for (std::thread& thread : later) {
        thread.join();
      }
      EXPECT_TRUE(released);
      EXPECT_EQ(slots.most_filled(), window);
      EXPECT_EQ(written.slots, first(k_slots));
    }
  }
}

// However the writing is given up, every task waiting to begin its slot
// wakes and fills nothing, and nothing more is written.
TEST(OrderedSlots, GivingUpWakesEveryWaitingTask) {
  constexpr std::size_t k_slots = 6;
  enum class Stop { given_up, write_refuses, make_throws };
  const struct {
    Stop stop;
    const char* why;
  } rows[] = {
      {Stop::given_up, "given up"},
      {Stop::write_refuses, "the first slot's writing refuses"},
      {Stop::make_throws, "making the first slot throws"},
  };
  for (const auto& mode : k_waitings) {
    for (const auto& row : rows) {
      SCOPED_TRACE(mode.why);
      SCOPED_TRACE(row.why);
      std::atomic<std::size_t> written{0};
      const auto write = [&](std::size_t) {
        if (row.stop == Stop::write_refuses) {
          return false;
        }
        ++written;
        return true;
      };
      OrderedSlots slots(k_slots, write, mode.waiting);
      std::atomic<std::size_t> made{0};
      std::vector<std::thread> later;
      for (std::size_t index = 1; index < k_slots; ++index) {
        later.emplace_back(
            [&, index] { slots.produce(index, 1, [&] { ++made; }); });
      }
      EXPECT_TRUE(eventually([&] { return slots.waiting() == k_slots - 1; }));
      if (row.stop == Stop::given_up) {
        slots.give_up();
      } else if (row.stop == Stop::write_refuses) {
        slots.produce(0, 1, [] {});
      } else {
        EXPECT_THROW(slots.produce(0, 1, [] { throw std::runtime_error("x"); }),
                     std::runtime_error);
      }
      const bool woke = eventually([&] { return slots.waiting() == 0; });
      if (!woke) {
        slots.notify_all();  // else the test would wait for ever
      }
      EXPECT_TRUE(woke);
      for (std::thread& thread : later) {
        thread.join();
      }
      EXPECT_EQ(made, 0U);
      EXPECT_EQ(written, 0U);
      slots.produce(0, 1, [&] { ++made; });
      EXPECT_EQ(made, 0U) << "given up, a slot is not even made";
    }
  }
}

// A task waiting for room lends its place: on two threads, one waiting
// for the slot before its own and one making that slot in a nested call
// whose two tasks can end only together, the nested call gets a second
// thread.
TEST(OrderedSlots, AWaitingTaskLendsItsPlace) {
  sys::set_task_threads(2);
  Written written;
  OrderedSlots slots(2, written.write(), Waiting::lends_its_place);
  std::atomic<int> arrived{0};
  std::atomic<bool> together{true};
  sys::run_tasks(2, 2, [&](std::size_t task) {
    if (task == 1) {
      slots.produce(1, 1, [] {});
      return;
    }
    EXPECT_TRUE(eventually([&] { return slots.waiting() == 1; }));
    slots.produce(0, 1, [&] {
      sys::run_tasks(2, 2, [&](std::size_t) {
        ++arrived;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (arrived < 2 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(1ms);
        }
        together = together && arrived == 2;
      });
    });
  });
  sys::set_task_threads(sys::usable_cores());
  EXPECT_TRUE(together);
  EXPECT_EQ(written.slots, first(2));
}

// Tasks that take the slots in order need no thread but their own: the
// task of the first slot not yet written never waits, whatever the window,
// so that one thread writes all; on many, the window holds.
TEST(OrderedSlots, OneThreadIsEnough) {
  constexpr std::size_t k_slots = 200;
  const struct {
    std::size_t threads;
    std::size_t window;
    std::size_t most;  // filled at once, at most
    Waiting waiting;
    const char* why;
  } rows[] = {
      {1, 1, 1, Waiting::keeps_its_place, "one thread, a window of one"},
      {1, 4, 1, Waiting::lends_its_place,
       "one thread: each slot written as it is filled"},
      {8, 1, 1, Waiting::keeps_its_place, "eight threads, a window of one"},
      {8, 4, 4, Waiting::lends_its_place, "eight threads, a window of four"},
      {8, 4, 4, Waiting::keeps_its_place,
       "eight threads, a window of four, keeping their places"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Written written;
    OrderedSlots slots(k_slots, written.write(), row.waiting);
    sys::set_task_threads(row.threads);
    auto run = std::async(std::launch::async, [&] {
      sys::run_tasks(k_slots, row.threads, [&](std::size_t index) {
        slots.produce(index, row.window, [] {});
      });
    });
    const bool ended = run.wait_for(60s) == std::future_status::ready;
    if (!ended) {
      slots.give_up();  // else the test would wait for ever
    }
    EXPECT_TRUE(ended);
    run.get();
    sys::set_task_threads(sys::usable_cores());
    EXPECT_EQ(written.slots, first(k_slots));
    EXPECT_LE(slots.most_filled(), row.most);
    EXPECT_GE(slots.most_filled(), 1U);
  }
}

}  // namespace
}  // namespace fyldra::search
