// What the engine asks the disk for ahead of reading it, and when: the one
// place that decides which bytes are asked for together.
#include "search/engine/disk_hints.hpp"

#include <algorithm>

#include "search/tuning.hpp"
#include "sys/page_cache.hpp"

namespace fyldra::search::engine {

// Turns layouts and byte ranges into read-ahead requests on descriptors the caller keeps open. Two
// probes of memory tell whether asking is worthwhile, and size limits choose between a whole file,
// its ends or a stretch of its middle.
bool ends_are_cold(int fd, const Layout& layout) {
  return layout.size != 0 && fd >= 0 && sys::must_wait_for(fd, 0);
}

void ask_for_ends(int fd, const Layout& layout) {
  if (fd < 0) {
    return;
  }
  if (layout.size <= k_whole_hint_up_to) {
    sys::read_ahead(fd, 0, layout.size);
    return;
  }
  // With head_end 4096, tail_from 100000 and size 104096, two requests of 4096 bytes go out and
  // the middle is left alone.
  sys::read_ahead(fd, 0, layout.head_end);
  if (layout.tail_from > layout.head_end) {
    sys::read_ahead(fd, layout.tail_from, layout.size - layout.tail_from);
  }
}

void ask_for_ends(const std::vector<int>& fds, const Layout& layout) {
  for (const int fd : fds) {
    ask_for_ends(fd, layout);
  }
}

void ask_for_first_stretch(int fd, const Layout& layout) {
  if (fd >= 0) {
    sys::read_ahead(fd, layout.head_end,
                    std::min(layout.middle(), k_min_stretch));
  }
}

void ask_for_ranges(const std::vector<WantedRange>& wanted) {
  // The end is exclusive: for [4096, 12288) byte 12287 is probed. The first range must not be
  // empty, as an end of 0 would wrap around.
  if (wanted.empty() ||
      !sys::must_wait_for(wanted.front().fd, wanted.front().to - 1)) {
    return;
  }
  for (const WantedRange& range : wanted) {
    sys::read_ahead(range.fd, range.from, range.to - range.from);
  }
}

void ask_to_read_through(const std::vector<int>& fds, const Layout& layout) {
  if (layout.middle() < k_sequential_from) {
    return;
  }
  for (const int fd : fds) {
    sys::read_through(fd);
  }
}

}  // namespace fyldra::search::engine
