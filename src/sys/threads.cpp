// Running one piece of work on several threads, with as many as can be had.
#include "sys/threads.hpp"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <vector>

namespace fyldra::sys {

namespace {

// The work runs no deep recursion; a small stack leaves address space for
// memory when a limit is set on it.
constexpr std::size_t k_stack_size = std::size_t{1} << 20;

void* run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::size_t run_on_threads(std::size_t wanted,
                           const std::function<void()>& work) {
  std::mutex mutex;
  std::exception_ptr failure;
  // An exception never leaves a thread: the first one is carried to the
  // caller once every thread has been joined.
  std::function<void()> guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  std::vector<pthread_t> threads;
  pthread_attr_t attributes;
  const bool have_attributes = ::pthread_attr_init(&attributes) == 0;
  if (have_attributes) {
    (void)::pthread_attr_setstacksize(&attributes, k_stack_size);
  }
  try {
    threads.reserve(wanted > 1 ? wanted - 1 : 0);
    for (std::size_t i = 1; i < wanted; ++i) {
      pthread_t thread{};
      // A thread that cannot be started (a process or memory limit) is
      // done without: those started and this one share the work.
      if (::pthread_create(&thread, have_attributes ? &attributes : nullptr,
                           run_work, &guarded) != 0) {
        break;
      }
      threads.push_back(thread);
    }
  } catch (const std::bad_alloc&) {
  }
  if (have_attributes) {
    (void)::pthread_attr_destroy(&attributes);
  }
  guarded();
  for (const pthread_t thread : threads) {
    (void)::pthread_join(thread, nullptr);
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return threads.size() + 1;
}

}  // namespace fyldra::sys
