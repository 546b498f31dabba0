// The task runner: worker threads kept for the life of the process and
// one queue of tasks that every parallel step shares.
#include "sys/task_runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "sys/own_descriptors.hpp"
#include "sys/threads.hpp"

namespace fyldra::sys {

namespace {

// Within a call of run_growing_tasks run on such a thread: how many tasks
// it has.
thread_local std::size_t* t_inline_count = nullptr;

// One call of run_tasks. Its fields are guarded by the runner's mutex.
struct Job {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::size_t width = 1;
  std::size_t next = 0;     // the next task to begin
  std::size_t running = 0;  // tasks begun and not ended
  std::exception_ptr failure;
  bool caller_waits = false;      // the caller waits on `ended`
  bool nested = false;            // called from within a task
  std::condition_variable ended;  // a task of this job ended
};

class Runner {
 public:
  void set_threads(std::size_t threads) {
    const std::lock_guard lock(m_mutex);
    m_threads = std::max<std::size_t>(threads, 1);
  }

  // For a child of fork, where the lock may be held by a thread that is
  // not there.
  std::size_t threads_unlocked() const { return m_threads; }

  void run(std::size_t count, std::size_t width,
           const std::function<void(std::size_t)>& task) {
    Job job;
    job.task = &task;
    job.count = count;
    job.width = std::max<std::size_t>(width, 1);
    job.nested = t_job != nullptr;
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(&job);
    // Others may help: as many as the job can use, from those idle and
    // those that may still be started.
    const std::size_t helpers = std::min(job.width, count) - 1;
    wake(helpers);
    start_helpers(helpers, lock);
    // The caller works on its own job, within its width, until every task
    // has ended (tasks may add more meanwhile).
    for (;;) {
      job.caller_waits = true;
      job.ended.wait(lock, [&] {
        return (job.next < job.count && job.running < job.width) ||
               job.running == 0;
      });
      job.caller_waits = false;
      if (job.next == job.count) {
        break;
      }
      run_one(job, lock);
    }
    std::exception_ptr failure = job.failure;
    lock.unlock();
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

 private:
  // Begins task `job.next` and runs it without the lock.
  void run_one(Job& job, std::unique_lock<std::mutex>& lock) {
    const std::size_t index = job.next++;
    ++job.running;
    if (job.next == job.count) {
      std::erase(m_jobs, &job);  // nothing more to begin
    }
    lock.unlock();
    Job* const outer = t_job;
    t_job = &job;
    std::exception_ptr failure;
    try {
      (*job.task)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    t_job = outer;
    lock.lock();
    if (failure && !job.failure) {
      job.failure = failure;
      if (job.next < job.count) {
        job.next = job.count;  // the rest is dropped
        std::erase(m_jobs, &job);
      }
    }
    // Only a caller that waits, or a worker that stood back from a job at
    // its width, needs telling.
    if (job.running-- == job.width && job.next < job.count) {
      wake(1);
    }
    if (job.caller_waits) {
      job.ended.notify_one();
    }
  }

  // Wakes `count` idle workers at most.
  void wake(std::size_t count) {
    for (std::size_t i = 0; i < std::min(count, m_idle); ++i) {
      m_work.notify_one();
    }
  }

 public:
  std::size_t add(std::size_t more) {
    Job* const job = t_job;
    std::unique_lock lock(m_mutex);
    const std::size_t first = job->count;
    if (more == 0 || job->failure) {
      return first;
    }
    if (job->next == job->count) {
      m_jobs.push_back(job);  // it has tasks to begin again
    }
    job->count += more;
    const std::size_t helpers =
        std::min(job->width - job->running, job->count - job->next);
    wake(helpers);
    if (job->caller_waits) {
      job->ended.notify_one();
    }
    start_helpers(helpers, lock);
    return first;
  }

 private:
  // The newest job that another thread may help with, or none; only
  // nested ones where `nested_only`.
  Job* job_to_help(bool nested_only = false) {
    for (auto it = m_jobs.rbegin(); it != m_jobs.rend(); ++it) {
      if ((*it)->running < (*it)->width && (!nested_only || (*it)->nested)) {
        return *it;
      }
    }
    return nullptr;
  }

  // The job a worker may take now, or none. Beyond the number of threads
  // set, a worker stands in for a task that waits parked, and takes only
  // the nested calls of running tasks, never a task that may park in its
  // turn.
  Job* job_for() {
    if (m_busy + 1 < m_threads) {
      return job_to_help();
    }
    if (m_busy + 1 < m_threads + m_parked) {
      return job_to_help(true);
    }
    return nullptr;
  }

 public:
  void park() {
    std::unique_lock lock(m_mutex);
    ++m_parked;
    if (job_to_help(true) != nullptr) {
      wake(1);
      start_helpers(1, lock);
    }
  }

  void unpark() {
    const std::lock_guard lock(m_mutex);
    --m_parked;
  }

 private:
  void serve() {
    std::unique_lock lock(m_mutex);
    --m_starting;
    if (job_to_help() != nullptr) {
      start_helpers(m_wanted, lock, 2);
    }
    for (;;) {
      // Workers beyond the number asked for (after it was lowered) wait.
      Job* job = job_for();
      if (job == nullptr) {
        m_wanted = 0;  // nothing left to start a thread for
        ++m_idle;
        m_work.wait(lock);
        --m_idle;
        continue;
      }
      ++m_busy;
      run_one(*job, lock);
      --m_busy;
    }
  }

  static void* serve_thread(void* runner) {
    static_cast<Runner*>(runner)->serve();
    return nullptr;
  }

  // Starts up to `at_most` workers, while fewer than `helpers` are idle or
  // starting and more may be started; called with `lock` held, which it
  // lets go while the threads are made and takes again.
  // Starting a thread takes a few hundred microseconds, more while others
  // fault memory in: a caller starts one, and each new worker two more
  // while there is work for them, so that no caller waits for many and
  // all are running after a few generations. Meanwhile the others go on
  // taking and ending tasks.
  void start_helpers(std::size_t helpers, std::unique_lock<std::mutex>& lock,
                     std::size_t at_most = 1) {
    m_wanted = std::max(m_wanted, helpers);
    // A thread is made with its maker's table of descriptors: one made by
    // a thread whose table is its own would run other tasks with the
    // wrong table, reading other files by their descriptors' numbers. From
    // there, idle workers are only woken.
    if (has_own_descriptors()) {
      return;
    }
    std::size_t starts = 0;
    while (starts < at_most && m_idle + m_starting < m_wanted &&
           m_started + 1 < m_threads + m_parked) {
      ++m_started;
      ++m_starting;
      ++starts;
    }
    if (starts == 0) {
      return;
    }
    lock.unlock();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < starts; ++i) {
      failed += start_thread(serve_thread, this) ? 0 : 1;
    }
    lock.lock();
    m_started -= failed;
    m_starting -= failed;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::vector<Job*> m_jobs;  // with tasks to begin, oldest first
  std::size_t m_threads = 1;
  std::size_t m_started = 0;
  std::size_t m_idle = 0;
  std::size_t m_starting = 0;  // started, not yet serving
  std::size_t m_wanted = 0;    // helpers the newest work could use
  std::size_t m_busy = 0;      // workers running a task
  std::size_t m_parked = 0;    // tasks waiting parked

 public:
  static thread_local Job* t_job;  // the job whose task runs here
};

thread_local Job* Runner::t_job = nullptr;

// Never destroyed: its workers wait on it until the process ends.
Runner* g_runner = nullptr;
std::once_flag g_runner_made;

Runner& runner() {
  std::call_once(g_runner_made, [] {
    g_runner = new Runner;
    // A child of fork has none of the workers: it starts with a runner of
    // its own (the parent's, its lock perhaps held at the fork, is left).
    (void)::pthread_atfork(nullptr, nullptr, [] {
      const std::size_t threads = g_runner->threads_unlocked();
      g_runner = new Runner;
      g_runner->set_threads(threads);
    });
  });
  return *g_runner;
}

// Restores the count of the enclosing inline growing call.
class InlineCount {
 public:
  explicit InlineCount(std::size_t* count) : m_outer(t_inline_count) {
    t_inline_count = count;
  }
  ~InlineCount() { t_inline_count = m_outer; }
  InlineCount(const InlineCount&) = delete;
  InlineCount& operator=(const InlineCount&) = delete;

 private:
  std::size_t* m_outer;
};

}  // namespace

void set_task_threads(std::size_t threads) {
  runner().set_threads(threads);
}

void run_tasks(std::size_t count, std::size_t width,
               const std::function<void(std::size_t)>& task) {
  if (count == 0) {
    return;
  }
  // One task, or one thread: no hand-off at all. A thread with its own
  // descriptors runs its tasks itself: another's table knows none of them.
  if (count == 1 || width <= 1 || has_own_descriptors()) {
    for (std::size_t i = 0; i < count; ++i) {
      task(i);
    }
    return;
  }
  runner().run(count, width, task);
}

void run_growing_tasks(std::size_t count, std::size_t width,
                       const std::function<void(std::size_t)>& task) {
  if (count == 0) {
    return;
  }
  if (has_own_descriptors()) {
    std::size_t total = count;
    const InlineCount inline_count(&total);
    for (std::size_t i = 0; i < total; ++i) {
      task(i);
    }
    return;
  }
  runner().run(count, width, task);
}

std::size_t add_tasks(std::size_t more) {
  if (t_inline_count != nullptr) {
    const std::size_t first = *t_inline_count;
    *t_inline_count += more;
    return first;
  }
  return runner().add(more);
}

TaskParked::TaskParked() {
  runner().park();
}

TaskParked::~TaskParked() {
  runner().unpark();
}

}  // namespace fyldra::sys
