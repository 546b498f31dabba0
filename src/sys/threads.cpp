// Running one piece of work on several threads, with as many as can be had.
#include "sys/threads.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace fyldra::sys {

namespace {

// The work runs no deep recursion; a small stack leaves address space for
// memory when a limit is set on it.
constexpr std::size_t k_stack_size = std::size_t{1} << 20;
// Threads kept for later calls, at most.
constexpr std::size_t k_max_threads = 64;

// One call of run_on_threads: how many of its threads still run.
struct Call {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t running = 0;
};

// A thread of the pool, waiting for work between calls.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  const std::function<void()>* job = nullptr;
  Call* call = nullptr;
};

class Pool;
Pool& pool();

// Threads are started once and kept: starting and ending threads for every
// call costs more than short work, and every thread's end makes the others
// wait while its stack is given back.
class Pool {
 public:
  Pool() {
    // Room made first, so that no thread is ever started without its place.
    m_workers.reserve(k_max_threads);
    m_idle.reserve(k_max_threads);
  }

  // Up to `count` idle workers, starting new ones while that succeeds.
  std::vector<Worker*> take(std::size_t count) {
    std::vector<Worker*> taken;
    taken.reserve(count);
    std::lock_guard lock(m_mutex);
    while (taken.size() < count) {
      if (!m_idle.empty()) {
        taken.push_back(m_idle.back());
        m_idle.pop_back();
        continue;
      }
      Worker* started = start();
      if (started == nullptr) {
        break;
      }
      taken.push_back(started);
    }
    return taken;
  }

  void give_back(Worker* worker) {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(worker);
  }

 private:
  static void* serve(void* arg) {
    auto* worker = static_cast<Worker*>(arg);
    for (;;) {
      std::unique_lock lock(worker->mutex);
      worker->wake.wait(lock, [&] { return worker->job != nullptr; });
      const std::function<void()>* job = worker->job;
      Call* call = worker->call;
      lock.unlock();
      (*job)();
      lock.lock();
      worker->job = nullptr;
      lock.unlock();
      pool().give_back(worker);
      // The call may end as soon as this is counted: nothing of it is
      // touched after.
      const std::lock_guard call_lock(call->mutex);
      if (--call->running == 0) {
        call->done.notify_all();
      }
    }
    return nullptr;
  }

  // A new worker, or nothing when no thread can be started (a process or
  // memory limit) or the pool is full. Called with the lock held.
  Worker* start() {
    if (m_workers.size() >= k_max_threads) {
      return nullptr;
    }
    auto worker = std::make_unique<Worker>();
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
      return nullptr;
    }
    (void)::pthread_attr_setstacksize(&attributes, k_stack_size);
    (void)::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int error =
        ::pthread_create(&thread, &attributes, serve, worker.get());
    (void)::pthread_attr_destroy(&attributes);
    if (error != 0) {
      return nullptr;
    }
    m_workers.push_back(std::move(worker));
    return m_workers.back().get();
  }

  std::mutex m_mutex;
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::vector<Worker*> m_idle;
};

Pool& pool() {
  // Never destroyed: its threads wait on it until the process ends.
  static Pool* const instance = new Pool;
  return *instance;
}

}  // namespace

std::size_t run_on_threads(std::size_t wanted,
                           const std::function<void()>& work) {
  std::mutex mutex;
  std::exception_ptr failure;
  // An exception never leaves a thread: the first one is carried to the
  // caller once every thread has finished.
  const std::function<void()> guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  std::vector<Worker*> workers;
  try {
    workers = pool().take(wanted > 1 ? wanted - 1 : 0);
  } catch (const std::bad_alloc&) {
    // No memory for another thread: this one does the work alone.
  }
  Call call;
  call.running = workers.size();
  for (Worker* worker : workers) {
    const std::lock_guard lock(worker->mutex);
    worker->call = &call;
    worker->job = &guarded;
    worker->wake.notify_one();
  }
  guarded();
  {
    std::unique_lock lock(call.mutex);
    call.done.wait(lock, [&] { return call.running == 0; });
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return workers.size() + 1;
}

}  // namespace fyldra::sys
