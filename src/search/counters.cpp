#include "search/counters.hpp"

namespace fyldra::search {

Counters& counters() {
  static Counters values;
  return values;
}

}  // namespace fyldra::search
