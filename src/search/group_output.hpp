// Where the lines of a size group go, alone or among groups linked at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/counters.hpp"
#include "search/ordered_slots.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

class GroupOutput;

// Which stream a group's lines are for: the report on standard output, or
// failure lines on standard error.
enum class Lines { report, failures };

// The output of groups linked on several threads, kept in group order so
// that it is what one thread would write. The first group not yet written
// writes straight to the report and to standard error; the others keep
// their lines until their turn, within `budget` bytes all together, and
// wait when it is spent, or leave the rest to be made when their turn
// comes: however long a group's report, memory stays bounded. Each group
// is a slot of an OrderedSlots, filled when the group is done.
class OrderedOutput {
 public:
  // `on_written` is called, with no lock held, with the counters of all
  // groups written so far each time a group has been written.
  // Deferred work (see `defer`) is made on up to `threads` threads.
  OrderedOutput(std::size_t groups, sys::OutStream& report, std::size_t budget,
                std::function<void(const Counters&)> on_written,
                std::size_t threads = 1);

  // Waits until group `index` is at most `window` ahead of the first one
  // not yet written, so that the groups kept waiting stay few.
  void wait_for_room(std::size_t index, std::size_t window);

  // Group `index` writes `bytes` of the lines of `lines`.
  void write(std::size_t index, Lines lines, std::string_view bytes);

  // As `write`, but where group `index` would wait for room it writes
  // nothing and returns false.
  bool try_write(std::size_t index, Lines lines, std::string_view bytes);

  // Whether lines of `bytes` more may wait for their turn now, as far as
  // can be told without the lock.
  bool has_room(std::size_t bytes) const {
    return m_kept.load(std::memory_order_relaxed) + bytes <= m_budget;
  }

  // Bytes of lines a group gathers before its turn before handing them on.
  std::size_t gathered_bytes() const { return m_gathered_bytes; }

  // Whether work of about `bytes` more may wait for its group's turn
  // within the budget of deferred work, which it then takes.
  bool take_deferred(std::size_t bytes);
  // Leaves the rest of group `index`'s lines, about `lines` of them, to
  // `rest`, which took `bytes` of the deferred budget: called with the
  // output to write them to once the group's turn comes, after what it
  // kept, what it counts counted as the group's. The rests of consecutive
  // groups with few lines each are made on every thread at once, into
  // memory, and then written in order; a long one writes as it goes.
  void defer(std::size_t index, std::size_t bytes, std::size_t lines,
             std::function<void(GroupOutput&)> rest);
  // Whether deferred work ran out of memory (the run then stops).
  bool out_of_memory() const { return m_out_of_memory; }
  // The groups waiting now, for room or for their turn, for tests.
  std::size_t waiting() const { return m_order.waiting(); }
  // The furthest a group began ahead of the first one not yet written,
  // itself counted (see `wait_for_room`), for tests.
  std::size_t most_ahead() const { return m_order.most_ahead(); }

  // Makes room so that keeping `bytes` more for group `index` allocates
  // nothing (once its turn has come, its lines go to the streams).
  void reserve(std::size_t index, std::size_t bytes);

  // Whether group `index` has its turn: from then until it is finished,
  // its thread alone writes, and may write to the streams directly.
  bool has_turn(std::size_t index) const { return m_order.next() == index; }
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
    std::function<void(GroupOutput&)> rest;  // deferred, after the lines kept
    std::size_t rest_bytes = 0;
    std::size_t rest_lines = 0;
    Counters counted;
  };

  // Writes what group `index`, whose turn it is, kept, and then
  // `more_failures` and `more_lines`, releasing `lock` while it writes:
  // called by the group's own thread as it writes, or by the one thread
  // that writes the groups that are done.
  void flush_kept(std::unique_lock<std::mutex>& lock, std::size_t index,
                  std::string_view more_failures = {},
                  std::string_view more_lines = {});
  // Writes done group `index`, with no lock held: what it kept, then what
  // it deferred; the slots' writer.
  bool write_done(std::size_t index);
  // Keeps `bytes` for group `index`, not yet written; under the lock.
  void keep(std::size_t index, Lines lines, std::string_view bytes);
  // Makes a deferred `rest` into `out`, then lets it go; returns what it
  // counted. Out of memory, the run stops, and the groups after it are
  // written still.
  Counters make_rest(std::function<void(GroupOutput&)>& rest, GroupOutput& out);
  // Runs what group `index` deferred, releasing `lock` while it runs.
  void run_rest(std::unique_lock<std::mutex>& lock, std::size_t index);
  // Makes the rests of the run of done groups from `first`, the next to be
  // written, on that have few lines each, on every thread into memory, and
  // writes them in order as they are made.
  void make_short_rests(std::unique_lock<std::mutex>& lock, std::size_t first);

  sys::OutStream& m_report;
  std::size_t m_budget;
  std::function<void(const Counters&)> m_on_written;
  std::size_t m_threads;
  std::size_t m_gathered_bytes;
  std::vector<Slot> m_slots;
  // Bytes held by groups waiting for their turn; changed under the lock.
  std::atomic<std::size_t> m_kept = 0;
  std::size_t m_deferred = 0;  // bytes of deferred work, estimated
  std::atomic<bool> m_out_of_memory = false;
  Counters m_written;
  // The groups in order; its lock guards the fields above, and its next
  // slot is the first group not yet written whole.
  OrderedSlots m_order;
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
  // Into memory, its turn come: report lines to `lines`, failure lines to
  // `failures`, to be written later in order.
  GroupOutput(std::string& lines, std::string& failures)
      : m_has_turn(true), m_into_lines(&lines), m_into_failures(&failures) {}
  GroupOutput(OrderedOutput& ordered, std::size_t index)
      : m_ordered(&ordered), m_index(index) {}

  // Group `index` is done, having counted `counted`: what it gathered is
  // handed on, and the ordered output told.
  void finish(const Counters& counted);

  void report(std::string_view bytes);
  void failure(std::string_view bytes);
  // Before its turn: writes `bytes` of report lines where that needs no
  // wait, and returns true; false where the lines kept by waiting groups
  // fill their budget, the bytes then gathered still, for `defer` or
  // `hand_on_waiting` to take.
  bool report_if_room(std::string_view bytes);
  // Leaves the rest of the group's lines, about `lines` of them, to
  // `rest`, which holds about `bytes` while it waits: called once the
  // group's turn comes, with the output to write them to, after what the
  // group gathered and kept. False, leaving all as it was, where the
  // budget of deferred work is spent too.
  bool defer(std::size_t bytes, std::size_t lines,
             std::function<void(GroupOutput&)> rest);
  // Hands on what is gathered, waiting for room as `report` does.
  void hand_on_waiting() { hand_on(); }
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
  // Whether its lines may wait unformatted (see `report_if_room`); a real
  // run's never do, as their room is made before any is replaced.
  bool m_defers = false;
  std::string m_gathered;  // lines or failure lines, not yet handed on
  std::string* m_into_lines = nullptr;  // where set, written into memory
  std::string* m_into_failures = nullptr;
  Lines m_gathered_lines = Lines::report;
};

}  // namespace fyldra::search
