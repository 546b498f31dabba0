// Counts of the work the search does, for the tests and the progress line.
#include "search/counters.hpp"

#include <mutex>
#include <thread>

#include "sys/threads.hpp"

namespace fyldra::search {

Counters& counters() {
  thread_local Counters values;
  return values;
}

void add_counters(const Counters& more) {
  counters() += more;
}

void run_counted(std::size_t threads,
                 const std::function<void(bool on_caller)>& work) {
  std::mutex mutex;
  Counters counted;
  const std::thread::id caller = std::this_thread::get_id();
  sys::run_on_threads(threads, [&] {
    const Counters before = counters();
    const bool on_caller = std::this_thread::get_id() == caller;
    try {
      work(on_caller);
    } catch (...) {
      const std::lock_guard lock(mutex);
      counted += counters() - before;
      counters() = before;
      throw;
    }
    const std::lock_guard lock(mutex);
    counted += counters() - before;
    counters() = before;
  });
  counters() += counted;
}

}  // namespace fyldra::search
