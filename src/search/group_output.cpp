// Where the lines of a size group go, alone or among groups linked at once.
#include "search/group_output.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "search/counters.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

OrderedOutput::OrderedOutput(std::size_t groups, sys::OutStream& report,
                             std::size_t budget,
                             std::function<void(const Counters&)> on_written,
                             std::size_t threads)
    : m_report(report),
      m_budget(budget),
      m_on_written(std::move(on_written)),
      m_threads(threads),
      m_gathered_bytes(
          std::min(k_gathered_bytes,
                   k_gathered_bytes_all / std::max<std::size_t>(threads, 1))),
      m_slots(groups),
      // A group waiting for room keeps its place: lending it saved no time
      // and cost CPU time and memory, and on a thread with a descriptor
      // table of its own a place lent may start a worker that shares that
      // table, where other threads' descriptor numbers name other files.
      m_order(
          groups, [this](std::size_t index) { return write_done(index); },
          Waiting::keeps_its_place) {}

void OrderedOutput::wait_for_room(std::size_t index, std::size_t window) {
  std::unique_lock lock = m_order.lock();
  m_order.wait_for_room(lock, index, window);
}

void OrderedOutput::flush_kept(std::unique_lock<std::mutex>& lock,
                               std::size_t index,
                               std::string_view more_failures,
                               std::string_view more_lines) {
  Slot& slot = m_slots[index];
  if (slot.lines.empty() && slot.failures.empty() && more_failures.empty() &&
      more_lines.empty()) {
    return;
  }
  std::string lines;
  std::string failures;
  lines.swap(slot.lines);
  failures.swap(slot.failures);
  m_kept -= lines.size() + failures.size();
  m_order.notify_all();
  lock.unlock();
  sys::standard_error().write(failures);
  sys::standard_error().write(more_failures);
  m_report.write(lines);
  m_report.write(more_lines);
  lock.lock();
}

void OrderedOutput::keep(std::size_t index, Lines lines,
                         std::string_view bytes) {
  Slot& slot = m_slots[index];
  (lines == Lines::failures ? slot.failures : slot.lines).append(bytes);
  m_kept += bytes.size();
}

void OrderedOutput::write(std::size_t index, Lines lines,
                          std::string_view bytes) {
  std::unique_lock lock = m_order.lock();
  // Until its turn comes, a group keeps its lines while the budget lasts;
  // a group whose lines alone exceed it waits for its turn. Where the
  // writing was given up, nothing will write them.
  if (!m_order.wait(lock, [&] {
        return index == m_order.next() || m_kept + bytes.size() <= m_budget;
      })) {
    return;
  }
  if (index != m_order.next()) {
    keep(index, lines, bytes);
    return;
  }
  // Its turn: what it kept goes first. No other thread writes now, as only
  // this group's thread can end its turn.
  flush_kept(lock, index);
  lock.unlock();
  if (lines == Lines::failures) {
    sys::standard_error().write(bytes);
  } else {
    m_report.write(bytes);
  }
}

bool OrderedOutput::try_write(std::size_t index, Lines lines,
                              std::string_view bytes) {
  {
    const std::unique_lock lock = m_order.lock();
    if (index != m_order.next()) {
      if (m_kept + bytes.size() > m_budget) {
        return false;
      }
      keep(index, lines, bytes);
      return true;
    }
  }
  write(index, lines, bytes);
  return true;
}

bool OrderedOutput::take_deferred(std::size_t bytes) {
  const std::unique_lock lock = m_order.lock();
  if (m_deferred + bytes > k_deferred_bytes) {
    return false;
  }
  m_deferred += bytes;
  return true;
}

void OrderedOutput::defer(std::size_t index, std::size_t bytes,
                          std::size_t lines,
                          std::function<void(GroupOutput&)> rest) {
  const std::unique_lock lock = m_order.lock();
  m_slots[index].rest = std::move(rest);
  m_slots[index].rest_bytes = bytes;
  m_slots[index].rest_lines = lines;
}

Counters OrderedOutput::make_rest(std::function<void(GroupOutput&)>& rest,
                                  GroupOutput& out) {
  const Counters before = counters();
  try {
    rest(out);
  } catch (const std::bad_alloc&) {
    // The lines after it are still written; the run stops.
    m_out_of_memory = true;
    sys::request_stop();
  }
  rest = nullptr;  // what it held goes with it
  return counters() - before;
}

void OrderedOutput::run_rest(std::unique_lock<std::mutex>& lock,
                             std::size_t index) {
  Slot& slot = m_slots[index];
  if (!slot.rest) {
    return;
  }
  std::function<void(GroupOutput&)> rest = std::move(slot.rest);
  slot.rest = nullptr;
  lock.unlock();
  GroupOutput direct(m_report);
  const Counters made = make_rest(rest, direct);
  lock.lock();
  slot.counted += made;
  m_deferred -= slot.rest_bytes;
}

void OrderedOutput::make_short_rests(std::unique_lock<std::mutex>& lock,
                                     std::size_t first) {
  // A run of about a batch of lines, made at once.
  std::size_t end = first;
  for (std::size_t lines = 0; end < m_slots.size() && lines < k_lines_a_batch;
       ++end) {
    const Slot& slot = m_slots[end];
    if (!m_order.filled(end) || !slot.rest ||
        slot.rest_lines >= k_lines_alone) {
      break;
    }
    lines += slot.rest_lines;
  }
  const std::size_t count = end - first;
  if (count < 2 || m_threads < 2) {
    return;
  }
  struct Made {
    std::function<void(GroupOutput&)> rest;
    std::string lines;
    std::string failures;
    Counters counted;
  };
  std::vector<Made> made(count);
  for (std::size_t k = 0; k < count; ++k) {
    made[k].rest = std::move(m_slots[first + k].rest);
    m_slots[first + k].rest = nullptr;
  }
  lock.unlock();
  // Each group's rest is written after what it kept, as soon as those
  // before it are: these groups are done, and no other thread writes.
  const auto write = [&](std::size_t k) {
    std::unique_lock held = m_order.lock();
    Slot& slot = m_slots[first + k];
    slot.counted += made[k].counted;
    m_deferred -= slot.rest_bytes;
    flush_kept(held, first + k, made[k].failures, made[k].lines);
    held.unlock();
    made[k] = Made{};
    return true;
  };
  // No task waits: the window is the whole run.
  OrderedSlots in_order(count, write, Waiting::keeps_its_place);
  run_tasks_counted(count, m_threads, [&](std::size_t k) {
    in_order.produce(k, count, [&] {
      GroupOutput into(made[k].lines, made[k].failures);
      made[k].counted = make_rest(made[k].rest, into);
    });
  });
  lock.lock();
}

void OrderedOutput::take_turn(std::size_t index) {
  std::unique_lock lock = m_order.lock();
  if (index == m_order.next()) {
    flush_kept(lock, index);
  }
}

void OrderedOutput::reserve(std::size_t index, std::size_t bytes) {
  const std::unique_lock lock = m_order.lock();
  Slot& slot = m_slots[index];
  slot.lines.reserve(slot.lines.size() + bytes);
  slot.failures.reserve(slot.failures.size() + bytes);
}

void OrderedOutput::finish(std::size_t index, const Counters& counted) {
  std::unique_lock lock = m_order.lock();
  m_slots[index].counted = counted;
  // Only the group whose turn it was writes, it and the done groups after
  // it, in order; one thread at a time, as a group done meanwhile is left
  // to the thread already writing.
  m_order.fill(lock, index);
}

bool OrderedOutput::write_done(std::size_t index) {
  std::unique_lock lock = m_order.lock();
  make_short_rests(lock, index);
  flush_kept(lock, index);
  run_rest(lock, index);
  m_written += m_slots[index].counted;
  const Counters written = m_written;
  lock.unlock();
  if (m_on_written) {
    m_on_written(written);
  }
  return true;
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
      const std::size_t gather = m_ordered->gathered_bytes();
      if (m_gathered.empty() && bytes.size() >= gather) {
        m_ordered->write(m_index, lines, bytes);
        return;
      }
      m_gathered.append(bytes);
      if (m_gathered.size() >= gather) {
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
  if (m_into_lines != nullptr) {
    (lines == Lines::failures ? *m_into_failures : *m_into_lines).append(bytes);
  } else if (lines == Lines::failures) {
    sys::standard_error().write(bytes);
  } else {
    m_report->write(bytes);
  }
}

bool GroupOutput::report_if_room(std::string_view bytes) {
  m_defers = true;
  if (m_has_turn || m_ordered->has_turn(m_index) ||
      m_gathered_lines != Lines::report) {
    report(bytes);
    return true;
  }
  m_gathered.append(bytes);
  if (m_gathered.size() < m_ordered->gathered_bytes()) {
    // Where the budget is spent already, formatting more would only hold
    // more in memory.
    return m_ordered->has_room(m_gathered.size());
  }
  if (!m_ordered->try_write(m_index, Lines::report, m_gathered)) {
    return false;
  }
  m_gathered.clear();
  return true;
}

bool GroupOutput::defer(std::size_t bytes, std::size_t lines,
                        std::function<void(GroupOutput&)> rest) {
  const std::size_t taken = bytes + m_gathered.size();
  if (m_has_turn || m_ordered->has_turn(m_index) ||
      !m_ordered->take_deferred(taken)) {
    return false;
  }
  m_ordered->defer(m_index, taken, lines,
                   [kind = m_gathered_lines, gathered = std::move(m_gathered),
                    rest = std::move(rest)](GroupOutput& out) {
                     out.write(kind, gathered);
                     rest(out);
                   });
  m_gathered.clear();
  return true;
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
      // Where lines may wait unformatted, what it gathered last waits with
      // it if there is no room for it: the thread goes on to other groups
      // rather than wait.
      const bool left =
          m_defers && !m_gathered.empty() &&
          (m_ordered->try_write(m_index, m_gathered_lines, m_gathered) ||
           defer(0, 0, [](GroupOutput&) {}));
      if (!left) {
        hand_on();
      }
      m_gathered.clear();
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
  } else if (m_into_lines != nullptr) {
    m_into_lines->reserve(m_into_lines->size() + bytes);
    m_into_failures->reserve(m_into_failures->size() + bytes);
  } else {
    m_report->reserve(bytes);
    sys::standard_error().reserve(bytes);
  }
}

}  // namespace fyldra::search
