// Slots that tasks fill in any order, written in their order by whichever
// task fills the first one not yet written.
#include "search/ordered_slots.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "sys/task_runner.hpp"

namespace fyldra::search {

OrderedSlots::OrderedSlots(std::size_t count, Write write, Waiting waiting)
    : m_write(std::move(write)),
      m_waiting_does(waiting),
      m_filled(count, false) {}

bool OrderedSlots::wait(std::unique_lock<std::mutex>& lock,
                        const std::function<bool()>& ready) {
  if (m_given_up || ready()) {
    return !m_given_up;
  }
  std::optional<sys::TaskParked> parked;
  if (m_waiting_does == Waiting::lends_its_place) {
    // Lending the place may start a thread: not with the slots locked, as
    // the task writing takes the lock after every slot.
    lock.unlock();
    parked.emplace();
    lock.lock();
  }
  ++m_waiting;
  m_changed.wait(lock, [&] { return m_given_up || ready(); });
  --m_waiting;
  return !m_given_up;
}

bool OrderedSlots::wait_for_room(std::unique_lock<std::mutex>& lock,
                                 std::size_t index, std::size_t window) {
  if (!wait(lock, [&] { return index < m_next + window; })) {
    return false;
  }
  if (index >= m_next) {
    m_most_ahead = std::max(m_most_ahead, index - m_next + 1);
  }
  return true;
}

void OrderedSlots::fill(std::unique_lock<std::mutex>& lock, std::size_t index) {
  m_filled[index] = true;
  m_most_unwritten = std::max(m_most_unwritten, ++m_unwritten);
  // A slot filled while another task writes is left to it: it takes the
  // lock after every slot it writes, and sees this one.
  if (index == m_next && !m_writing && !m_given_up) {
    write_filled(lock);
  }
}

void OrderedSlots::write_filled(std::unique_lock<std::mutex>& lock) {
  m_writing = true;
  while (m_next < m_filled.size() && m_filled[m_next] && !m_given_up) {
    const std::size_t index = m_next;
    lock.unlock();
    bool written = false;
    try {
      written = m_write(index);
    } catch (...) {
      lock.lock();
      m_writing = false;
      m_given_up = true;
      m_changed.notify_all();  // no task is left waiting for this one
      throw;
    }
    lock.lock();
    if (!written) {
      m_given_up = true;
    } else {
      m_filled[index] = false;
      --m_unwritten;
      ++m_next;
    }
    m_changed.notify_all();
  }
  m_writing = false;
}

void OrderedSlots::produce(std::size_t index, std::size_t window,
                           const std::function<void()>& make) {
  std::unique_lock lock(m_mutex);
  if (!wait_for_room(lock, index, window)) {
    return;
  }
  lock.unlock();
  try {
    make();
  } catch (...) {
    give_up();  // no task is left waiting for a slot that will not come
    throw;
  }
  lock.lock();
  fill(lock, index);
}

void OrderedSlots::give_up() {
  {
    const std::lock_guard lock(m_mutex);
    m_given_up = true;
  }
  m_changed.notify_all();
}

std::size_t OrderedSlots::most_filled() const {
  const std::lock_guard lock(m_mutex);
  return m_most_unwritten;
}

std::size_t OrderedSlots::most_ahead() const {
  const std::lock_guard lock(m_mutex);
  return m_most_ahead;
}

std::size_t OrderedSlots::waiting() const {
  const std::lock_guard lock(m_mutex);
  return m_waiting;
}

}  // namespace fyldra::search
