// What a run frees: the files all of whose names it replaced, and the
// room they took.
#include "search/savings.hpp"

#include <map>
#include <mutex>

#include "search/counters.hpp"

namespace fyldra::search {

namespace {

// Files of several names, some of them replaced so far: only these need
// remembering, as a file of one name is freed when that name goes.
struct Tally {
  std::mutex mutex;
  Savings freed;
  std::map<InodeKey, std::uint64_t> names_replaced;
};

Tally& tally() {
  // Never destroyed: group workers may count until the process ends.
  static Tally* const kept = new Tally;
  return *kept;
}

}  // namespace

void count_replaced_name(const InodeKey& file, std::uint64_t links,
                         std::uint64_t allocated) {
  // The progress line shows each as it is made.
  live_counts().names_linked.fetch_add(1, std::memory_order_relaxed);
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  if (links > 1) {
    std::uint64_t& replaced = t.names_replaced[file];
    if (++replaced < links) {
      return;
    }
    t.names_replaced.erase(file);
  }
  ++t.freed.files;
  t.freed.bytes += static_cast<std::int64_t>(allocated);
}

void count_copy(std::uint64_t allocated) {
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  --t.freed.files;
  t.freed.bytes -= static_cast<std::int64_t>(allocated);
}

void count_would_free(std::uint64_t files, std::uint64_t bytes) {
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  t.freed.files += static_cast<std::int64_t>(files);
  t.freed.bytes += static_cast<std::int64_t>(bytes);
}

Savings savings() {
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  return t.freed;
}

}  // namespace fyldra::search
