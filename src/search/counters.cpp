#include "search/counters.hpp"

namespace fyldra::search {

Counters& counters() {
  thread_local Counters values;
  return values;
}

void add_counters(const Counters& more) {
  Counters& mine = counters();
  mine.status_queries += more.status_queries;
  mine.files_opened += more.files_opened;
  mine.bytes_read += more.bytes_read;
  mine.names_linked += more.names_linked;
}

}  // namespace fyldra::search
