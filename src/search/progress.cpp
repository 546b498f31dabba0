// The progress line's figures for each phase of a set's search.
#include "search/progress.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "present/progress_text.hpp"
#include "search/counters.hpp"
#include "search/time_left.hpp"
#include "sys/status_line.hpp"

namespace fyldra::search {

namespace {

using Values = sys::StatusValues;

// What the live counts stood at when the phase began, and its constants.
struct Phase {
  std::atomic<std::uint64_t> files_from{0};
  std::atomic<std::uint64_t> bytes_from{0};
  std::atomic<std::uint64_t> checked_from{0};
  std::atomic<std::uint64_t> names_from{0};
  std::atomic<std::uint64_t> passed_from{0};
  std::atomic<std::uint64_t> bytes_total{0};
  std::atomic<std::uint64_t> names_total{0};
  std::atomic<std::uint64_t> dry_run{0};
};

Phase& phase() {
  // Never destroyed: the line's drawer may read it until the process ends.
  static Phase* const kept = new Phase;
  return *kept;
}

std::uint64_t since(const std::atomic<std::uint64_t>& count,
                    const std::atomic<std::uint64_t>& from) {
  return count.load(std::memory_order_relaxed) -
         from.load(std::memory_order_relaxed);
}

// The compare phase's rate so far, taken as the line reads its figures.
struct Rate {
  std::mutex mutex;
  RateHistory history;
};

Rate& rate() {
  static Rate* const kept = new Rate;
  return *kept;
}

// The seconds the comparison has left, plus one; 0 where not known. The
// rate is of bytes read: what size groups done never had to read costs no
// time, it only leaves less to read.
std::uint64_t seconds_left_plus_one(std::uint64_t read, std::uint64_t total) {
  const std::uint64_t done = std::min(
      total, read + since(live_counts().bytes_passed, phase().passed_from));
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count();
  const std::lock_guard lock(rate().mutex);
  record_progress(rate().history, now, read);
  const std::optional<std::uint64_t> left =
      seconds_left(rate().history, now, read, total - done);
  return left ? *left + 1 : 0;
}

Values walk_values() {
  return {since(live_counts().files_seen, phase().files_from), 0, 0, 0, 0, 0};
}

// values: bytes done, bytes in all, names checked, names in all, names
// linked, whether a dry run, the seconds left plus one (0: not known).
Values compare_values() {
  const std::uint64_t read =
      since(live_counts().bytes_read, phase().bytes_from);
  const std::uint64_t total =
      phase().bytes_total.load(std::memory_order_relaxed);
  return {read,
          total,
          since(live_counts().names_checked, phase().checked_from),
          phase().names_total.load(std::memory_order_relaxed),
          since(live_counts().names_linked, phase().names_from),
          phase().dry_run.load(std::memory_order_relaxed),
          seconds_left_plus_one(read, total)};
}

std::string walk_text(const Values& values, std::size_t columns) {
  return present::cut_to_columns(present::walk_progress(values[0]), columns);
}

std::string compare_text(const Values& values, std::size_t columns) {
  return present::cut_to_columns(
      present::compare_progress(
          {values[0], values[1], values[2], values[3], values[4],
           values[6] != 0 ? std::optional<std::uint64_t>(values[6] - 1)
                          : std::nullopt},
          values[5] != 0 ? present::LinkCount::to_link
                         : present::LinkCount::linked),
      columns);
}

}  // namespace

void show_walk_progress() {
  if (!sys::status_line().enabled()) {
    return;
  }
  phase().files_from = live_counts().files_seen.load();
  sys::status_line().update({walk_text, walk_values(), walk_values});
}

void show_compare_progress(std::uint64_t bytes_total, std::uint64_t names_total,
                           const RunSettings& settings) {
  if (!sys::status_line().enabled()) {
    return;
  }
  Phase& now = phase();
  now.bytes_from = live_counts().bytes_read.load();
  now.names_from = live_counts().names_linked.load();
  now.checked_from = live_counts().names_checked.load();
  now.passed_from = live_counts().bytes_passed.load();
  {
    const std::lock_guard lock(rate().mutex);
    rate().history = {};
  }
  now.bytes_total = bytes_total;
  now.names_total = names_total;
  now.dry_run = settings.dry_run ? 1 : 0;
  sys::status_line().update({compare_text, compare_values(), compare_values});
}

}  // namespace fyldra::search
