// Counts of the work the search does, for the tests and the progress line.
#include "search/counters.hpp"

namespace fyldra::search {

Counters& counters() {
  thread_local Counters values;
  return values;
}

}  // namespace fyldra::search
