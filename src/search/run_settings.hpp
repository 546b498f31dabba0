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
};

}  // namespace fyldra::search
