// Threads whose tables of descriptors are their own: work that opens and
// closes many files runs there, its opens and closes never waiting for
// the other threads' on the process's table.
#include "sys/own_descriptors.hpp"

#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "sys/fd.hpp"
#include "sys/threads.hpp"

namespace fyldra::sys {

namespace {

// Set on a thread whose descriptors are its own: its tasks never leave it.
thread_local bool t_own_table = false;

// The files open for writing, and whether a table is being parted.
struct Writers {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t open = 0;
  bool parting = false;
  TablePartingHooks hooks;  // see `on_table_parting`
};

Writers& writers() {
  // Never destroyed: threads may part their tables until the process ends.
  static Writers* const kept = new Writers;
  return *kept;
}

// Threads with tables of descriptors of their own, each kept for the life
// of the process and given one piece of work at a time.
class OwnTables {
 public:
  void run(const std::function<void()>& work) {
    Thread* thread = take();
    if (thread == nullptr) {
      work();
      return;
    }
    std::exception_ptr failure;
    {
      std::unique_lock lock(thread->mutex);
      thread->work = &work;
      thread->wake.notify_one();
      thread->wake.wait(lock, [&] { return thread->work == nullptr; });
      failure = thread->failure;
      thread->failure = nullptr;
    }
    give_back(thread);
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

 private:
  struct Thread {
    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void()>* work = nullptr;
    std::exception_ptr failure;
    int ready = 0;  // 0 starting, 1 serving, -1 could not part its table
  };

  // An idle thread, or one started for the caller; none when none can be.
  Thread* take() {
    {
      const std::lock_guard lock(m_mutex);
      if (m_refused) {
        return nullptr;
      }
      if (!m_idle.empty()) {
        Thread* thread = m_idle.back();
        m_idle.pop_back();
        return thread;
      }
    }
    auto* thread = new Thread;
    if (!start_thread(serve_thread, thread)) {
      delete thread;
      return nullptr;
    }
    std::unique_lock lock(thread->mutex);
    thread->wake.wait(lock, [&] { return thread->ready != 0; });
    if (thread->ready < 0) {
      lock.unlock();
      delete thread;
      const std::lock_guard pool(m_mutex);
      m_refused = true;
      return nullptr;
    }
    return thread;
  }

  void give_back(Thread* thread) {
    const std::lock_guard lock(m_mutex);
    m_idle.push_back(thread);
  }

  static void* serve_thread(void* argument) {
    auto* thread = static_cast<Thread*>(argument);
    const bool parted = part_descriptor_table();
    std::unique_lock lock(thread->mutex);
    thread->ready = parted ? 1 : -1;
    thread->wake.notify_one();
    if (!parted) {
      return nullptr;  // the taker deletes it
    }
    t_own_table = true;
    OwnedDescriptors::count_none_here();
    for (;;) {
      thread->wake.wait(lock, [&] { return thread->work != nullptr; });
      try {
        (*thread->work)();
      } catch (...) {
        thread->failure = std::current_exception();
      }
      thread->work = nullptr;
      thread->wake.notify_one();
    }
  }

  std::mutex m_mutex;
  std::vector<Thread*> m_idle;
  bool m_refused = false;  // the system gives no thread a table of its own
};

// Never destroyed: its threads wait on it until the process ends.
OwnTables* g_own_tables = nullptr;
std::once_flag g_own_tables_made;

OwnTables& own_tables() {
  std::call_once(g_own_tables_made, [] {
    g_own_tables = new OwnTables;
    // A child of fork has none of the threads: it starts with none.
    (void)::pthread_atfork(nullptr, nullptr,
                           [] { g_own_tables = new OwnTables; });
  });
  return *g_own_tables;
}

}  // namespace

void run_with_own_descriptors(const std::function<void()>& work) {
  if (t_own_table) {
    work();
    return;
  }
  own_tables().run(work);
}

OpenForWriting::OpenForWriting() {
  Writers& all = writers();
  std::unique_lock lock(all.mutex);
  all.changed.wait(lock, [&] { return !all.parting; });
  ++all.open;
}

OpenForWriting::~OpenForWriting() {
  Writers& all = writers();
  {
    const std::lock_guard lock(all.mutex);
    --all.open;
  }
  all.changed.notify_all();
}

bool part_descriptor_table() {
  Writers& all = writers();
  TablePartingHooks hooks;
  std::unique_lock lock(all.mutex);
  all.changed.wait(lock, [&] { return !all.parting; });
  all.parting = true;
  std::swap(hooks, all.hooks);
  all.changed.wait(lock, [&] {
    if (all.open != 0 && hooks.waits) {
      std::exchange(hooks.waits, nullptr)();
    }
    return all.open == 0;
  });
  lock.unlock();
  bool parted = ::unshare(CLONE_FILES) == 0;
  if (hooks.copied) {
    hooks.copied();
  }
  parted = parted && ::syscall(SYS_close_range, 3U, ~0U, 0U) == 0;
  lock.lock();
  all.parting = false;
  lock.unlock();
  all.changed.notify_all();
  return parted;
}

void on_table_parting(TablePartingHooks hooks) {
  const std::lock_guard lock(writers().mutex);
  writers().hooks = std::move(hooks);
}

bool has_own_descriptors() {
  return t_own_table;
}

}  // namespace fyldra::sys
