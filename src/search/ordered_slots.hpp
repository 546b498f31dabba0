// Slots that tasks fill in any order, written in their order by whichever
// task fills the first one not yet written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace fyldra::search {

// What a task waiting for room does with its place among the threads.
enum class Waiting {
  // Lends it to the nested calls of the tasks running (see
  // sys::TaskParked), so that the wait costs no core. Not on a thread
  // with a descriptor table of its own: a worker started for the place
  // would share that table.
  lends_its_place,
  // Keeps it, for short waits on the work all else waits for: a place lent
  // for them runs other work beside that work once the wait ends.
  keeps_its_place,
};

// Slots [0, count) filled by tasks in any order and written in order: the
// task that fills the first slot not yet written writes it and every
// filled slot after it, the lock released while it writes, so that no
// task waits for a thread to be free to write. A task may begin its slot
// only while it is less than a window ahead of the first not yet written,
// so that what waits to be written stays bounded; the task of that first
// slot never waits, so that one thread is enough. A task that waits lends
// its place to other work or keeps it, as `waiting` says. Once the writing
// is given up (a stop, a task that failed), nothing more is written and
// every waiting task wakes.
class OrderedSlots {
 public:
  // Writes slot `index`: called in slot order, one slot at a time, with no
  // lock held. False gives the writing up.
  using Write = std::function<bool(std::size_t index)>;

  OrderedSlots(std::size_t count, Write write, Waiting waiting);

  // The lock over the slots. The owner may guard with it what it keeps
  // beside them, and wait for changes to that with `wait`.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

  // With `lock` held: waits until `ready()` holds or the writing is given
  // up. False where given up.
  bool wait(std::unique_lock<std::mutex>& lock,
            const std::function<bool()>& ready);
  // Wakes every task in `wait`, now that what they wait for has changed.
  void notify_all() { m_changed.notify_all(); }

  // With `lock` held: waits until slot `index` is less than `window` ahead
  // of the first not yet written. False where given up.
  bool wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t index,
                     std::size_t window);

  // With `lock` held, on return too: slot `index` is filled. Where it is
  // the first not yet written and no other task writes, it is written here
  // with the filled ones after it. Where `write` throws, the writing is
  // given up and the exception thrown here.
  void fill(std::unique_lock<std::mutex>& lock, std::size_t index);

  // Waits for room for slot `index` within `window`, runs `make` with no
  // lock held and fills the slot; nothing where the writing is given up.
  // Where `make` throws, gives the writing up and throws.
  void produce(std::size_t index, std::size_t window,
               const std::function<void()>& make);

  // Gives the writing up: nothing more is written, every waiting task
  // wakes.
  void give_up();

  // With the lock held: whether slot `index` is filled and not written.
  bool filled(std::size_t index) const { return m_filled[index]; }

  // The first slot not yet written. Read without the lock it may be a
  // moment old, but once it is `index` it stays so until slot `index` is
  // filled and written.
  std::size_t next() const { return m_next.load(); }

  // The most slots filled and not yet written at once, for tests: never
  // more than the widest window, where each slot waited for room first.
  std::size_t most_filled() const;
  // The furthest a slot stood from the first not yet written, itself
  // counted, once it had room: never more than the widest window. For
  // tests.
  std::size_t most_ahead() const;
  // The tasks in `wait` now, for tests.
  std::size_t waiting() const;

 private:
  // Writes the filled slots from the first not yet written on; `lock` is
  // held on entry and on return, released while a slot is written.
  void write_filled(std::unique_lock<std::mutex>& lock);

  Write m_write;
  Waiting m_waiting_does;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_filled;  // filled and not yet written
  // Changed under the lock only, by the task writing.
  std::atomic<std::size_t> m_next = 0;
  std::size_t m_unwritten = 0;  // slots filled and not yet written
  std::size_t m_most_unwritten = 0;
  std::size_t m_most_ahead = 0;
  std::size_t m_waiting = 0;  // tasks in `wait`
  bool m_writing = false;     // a task is writing filled slots
  bool m_given_up = false;
};

}  // namespace fyldra::search
