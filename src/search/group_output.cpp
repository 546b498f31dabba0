// Where the lines of a size group go, alone or among groups linked at once.
#include "search/group_output.hpp"

#include <new>
#include <utility>

#include "search/tuning.hpp"

namespace fyldra::search {

OrderedOutput::OrderedOutput(std::size_t groups, sys::OutStream& report,
                             std::size_t budget,
                             std::function<void(const Counters&)> on_written)
    : m_report(report),
      m_budget(budget),
      m_on_written(std::move(on_written)),
      m_slots(groups) {}

void OrderedOutput::wait_for_room(std::size_t index, std::size_t window) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return index < m_head + window; });
}

void OrderedOutput::flush_head(std::unique_lock<std::mutex>& lock) {
  Slot& slot = m_slots[m_head];
  if (slot.lines.empty() && slot.failures.empty()) {
    return;
  }
  std::string lines;
  std::string failures;
  lines.swap(slot.lines);
  failures.swap(slot.failures);
  m_kept -= lines.size() + failures.size();
  m_changed.notify_all();
  lock.unlock();
  sys::standard_error().write(failures);
  m_report.write(lines);
  lock.lock();
}

void OrderedOutput::write(std::size_t index, Lines lines,
                          std::string_view bytes) {
  std::unique_lock lock(m_mutex);
  // Until its turn comes, a group keeps its lines while the budget lasts;
  // a group whose lines alone exceed it waits for its turn.
  m_changed.wait(lock, [&] {
    return index == m_head || m_kept + bytes.size() <= m_budget;
  });
  if (index != m_head) {
    Slot& slot = m_slots[index];
    (lines == Lines::failures ? slot.failures : slot.lines).append(bytes);
    m_kept += bytes.size();
    return;
  }
  // Its turn: what it kept goes first. No other thread writes now, as only
  // this group's thread can end its turn.
  flush_head(lock);
  lock.unlock();
  if (lines == Lines::failures) {
    sys::standard_error().write(bytes);
  } else {
    m_report.write(bytes);
  }
}

void OrderedOutput::take_turn(std::size_t index) {
  std::unique_lock lock(m_mutex);
  if (index == m_head) {
    flush_head(lock);
  }
}

void OrderedOutput::reserve(std::size_t index, std::size_t bytes) {
  std::unique_lock lock(m_mutex);
  Slot& slot = m_slots[index];
  slot.lines.reserve(slot.lines.size() + bytes);
  slot.failures.reserve(slot.failures.size() + bytes);
}

void OrderedOutput::finish(std::size_t index, const Counters& counted) {
  std::unique_lock lock(m_mutex);
  m_slots[index].counted = counted;
  m_slots[index].done = true;
  // Only the group whose turn it was writes, it and the done groups after
  // it, in order; one thread at a time, as a group done meanwhile is left
  // to the thread already writing.
  if (index != m_head || m_writing) {
    return;
  }
  m_writing = true;
  while (m_head < m_slots.size() && m_slots[m_head].done) {
    flush_head(lock);
    m_written += m_slots[m_head].counted;
    ++m_head;
    m_changed.notify_all();
    const Counters written = m_written;
    lock.unlock();
    if (m_on_written) {
      m_on_written(written);
    }
    lock.lock();
  }
  m_writing = false;
}

void GroupOutput::report(std::string_view bytes) {
  write(Lines::report, bytes);
}

void GroupOutput::failure(std::string_view bytes) {
  write(Lines::failures, bytes);
}

void GroupOutput::write(Lines lines, std::string_view bytes) {
  if (!m_has_turn) {
    if (!m_ordered->has_turn(m_index)) {
      if (lines != m_gathered_lines) {
        hand_on();  // the lines of each stream stay in their order
        m_gathered_lines = lines;
      }
      if (m_gathered.empty() && bytes.size() >= k_gathered_bytes) {
        m_ordered->write(m_index, lines, bytes);
        return;
      }
      m_gathered.append(bytes);
      if (m_gathered.size() >= k_gathered_bytes) {
        hand_on();
      }
      return;
    }
    // Its turn has come: what it kept and gathered goes first.
    hand_on();
    m_ordered->take_turn(m_index);
    m_has_turn = true;
    m_report = &m_ordered->report_stream();
  }
  if (lines == Lines::failures) {
    sys::standard_error().write(bytes);
  } else {
    m_report->write(bytes);
  }
}

void GroupOutput::hand_on() {
  if (m_gathered.empty()) {
    return;
  }
  m_ordered->write(m_index, m_gathered_lines, m_gathered);
  m_gathered.clear();
}

void GroupOutput::finish(const Counters& counted) {
  if (m_ordered == nullptr) {
    return;
  }
  try {
    if (!m_has_turn) {
      hand_on();
    }
  } catch (const std::bad_alloc&) {
    // The groups after it wait for it to be finished, whatever happens.
    m_ordered->finish(m_index, counted);
    throw;
  }
  m_ordered->finish(m_index, counted);
}

void GroupOutput::reserve(std::size_t bytes) {
  if (!m_has_turn) {
    // What is gathered may be handed on whole, after `bytes` more.
    m_gathered.reserve(m_gathered.size() + bytes);
    m_ordered->reserve(m_index, m_gathered.size() + bytes);
  } else {
    m_report->reserve(bytes);
    sys::standard_error().reserve(bytes);
  }
}

}  // namespace fyldra::search
