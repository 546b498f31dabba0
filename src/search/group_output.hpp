// Where the lines of a size group go, alone or among groups linked at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/counters.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

// The output of groups linked on several threads, kept in group order so
// that it is what one thread would write. The first group not yet written
// writes straight to the report and to standard error; the others keep
// their lines until their turn, within `budget` bytes all together, and
// wait when it is spent: however long a group's report, memory stays
// bounded.
// Which stream a group's lines are for: the report on standard output, or
// failure lines on standard error.
enum class Lines { report, failures };

class OrderedOutput {
 public:
  // `on_written` is called, with no lock held, with the counters of all
  // groups written so far each time a group has been written.
  OrderedOutput(std::size_t groups, sys::OutStream& report, std::size_t budget,
                std::function<void(const Counters&)> on_written);

  // Waits until group `index` is at most `window` ahead of the first one
  // not yet written, so that the groups kept waiting stay few.
  void wait_for_room(std::size_t index, std::size_t window);

  // Group `index` writes `bytes` of the lines of `lines`.
  void write(std::size_t index, Lines lines, std::string_view bytes);

  // Makes room so that keeping `bytes` more for group `index` allocates
  // nothing (once its turn has come, its lines go to the streams).
  void reserve(std::size_t index, std::size_t bytes);

  // Whether group `index` has its turn: from then until it is finished,
  // its thread alone writes, and may write to the streams directly.
  bool has_turn(std::size_t index) const { return m_head == index; }
  // Writes what group `index` kept, now that its turn has come.
  void take_turn(std::size_t index);
  sys::OutStream& report_stream() { return m_report; }

  // Group `index` is done, having counted `counted`. Its lines, and those
  // of the done groups after it, are written once all before it are.
  void finish(std::size_t index, const Counters& counted);

 private:
  struct Slot {
    std::string lines;
    std::string failures;
    Counters counted;
    bool done = false;
  };

  // Writes what group `m_head` kept, releasing `lock` while it writes:
  // called by the head group's own thread as it writes, or by the one
  // thread that writes the groups that are done.
  void flush_head(std::unique_lock<std::mutex>& lock);

  sys::OutStream& m_report;
  std::size_t m_budget;
  std::function<void(const Counters&)> m_on_written;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Slot> m_slots;
  // The first group not yet written whole; changed under the lock only.
  std::atomic<std::size_t> m_head = 0;
  std::size_t m_kept = 0;  // bytes held by groups waiting for their turn
  bool m_writing = false;  // a thread is writing done groups
  Counters m_written;
};

// The streams one group writes its lines to: straight to the report stream
// and standard error, or through an ordered output. Before its turn, a
// group gathers its lines in runs of some KiB before handing them on:
// handing on takes the ordered output's lock, which a line each would
// have many threads queue for.
class GroupOutput {
 public:
  explicit GroupOutput(sys::OutStream& report)
      : m_report(&report), m_has_turn(true) {}
  GroupOutput(OrderedOutput& ordered, std::size_t index)
      : m_ordered(&ordered), m_index(index) {}

  // Group `index` is done, having counted `counted`: what it gathered is
  // handed on, and the ordered output told.
  void finish(const Counters& counted);

  void report(std::string_view bytes);
  void failure(std::string_view bytes);
  // Whether the group's lines go to the streams now, rather than wait.
  bool has_turn() const { return m_has_turn || m_ordered->has_turn(m_index); }
  // Makes room so that writing `bytes` more allocates nothing.
  void reserve(std::size_t bytes);

 private:
  void write(Lines lines, std::string_view bytes);
  void hand_on();

  sys::OutStream* m_report = nullptr;
  OrderedOutput* m_ordered = nullptr;
  std::size_t m_index = 0;
  bool m_has_turn = false;  // writes to the streams directly
  std::string m_gathered;   // lines or failure lines, not yet handed on
  Lines m_gathered_lines = Lines::report;
};

}  // namespace fyldra::search
