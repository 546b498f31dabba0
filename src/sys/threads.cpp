// Running one piece of work on several threads, with as many as can be had.
#include "sys/threads.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace fyldra::sys {

std::size_t run_on_threads(std::size_t wanted,
                           const std::function<void()>& work) {
  std::mutex mutex;
  std::exception_ptr failure;
  // An exception never leaves a thread: the first one is carried to the
  // caller once every thread has been joined.
  const auto guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(wanted > 1 ? wanted - 1 : 0);
    for (std::size_t i = 1; i < wanted; ++i) {
      threads.emplace_back(guarded);
    }
  } catch (const std::system_error&) {
    // No more threads (a process or memory limit): those started and this
    // one share the work.
  } catch (const std::bad_alloc&) {
  }
  guarded();
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return threads.size() + 1;
}

}  // namespace fyldra::sys
