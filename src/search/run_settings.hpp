// The settings every set's search reads.
#pragma once

#include <cstdint>

#include "search/tuning.hpp"

namespace fyldra::search {

// Signed 8-bit: the verbose count minus the quiet count, wrapping.
using Verbosity = std::int8_t;

// How a size group is compared: by the grouped engine, which reads each
// file once, or pairwise, pair by pair, the loop it is tested against.
enum class Engine { grouped, pairwise };

// In which order the grouped engine asks the disk for what it reads:
// `measured` sweeps over the disk in the order the data lies there when
// the files are not in memory and the disk seeks, and otherwise lets each
// size group ask for its own; tests choose either for themselves.
enum class ReadOrder { measured, by_group, by_disk };

// Built once by the driver after all checks; read by every set's search.
struct RunSettings {
  std::uint64_t min_size = 1;
  Verbosity verbosity = 0;
  bool dry_run = false;
  bool no_brace_output = false;
  Engine engine = Engine::grouped;
  // When the run began (see `sys::real_time_now`): a file whose status
  // changed later is another process's work in progress, and is left
  // alone (see `changed_after`). By default none did.
  std::int64_t began = INT64_MAX;
  // How long after its files' last status change a pair's names may be
  // replaced (see `settled_from`).
  std::int64_t settle = k_settle_ns;
  ReadOrder read_order = ReadOrder::measured;
  // The bytes a sweep over the disk may ask for ahead of the groups that
  // read them; 0: a share of the memory available.
  std::uint64_t sweep_bytes = 0;
};

}  // namespace fyldra::search
