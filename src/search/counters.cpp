#include "search/counters.hpp"

namespace fyldra::search {

Counters& counters() {
  thread_local Counters values;
  return values;
}

void add_counters(const Counters& more) {
  counters() += more;
}

}  // namespace fyldra::search
