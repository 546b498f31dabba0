// What the engine asks the disk for ahead of reading it, and when: the one
// place that decides which bytes are asked for together.
#include "search/engine/disk_hints.hpp"

#include <algorithm>

#include "search/tuning.hpp"
#include "sys/page_cache.hpp"

namespace fyldra::search::engine {

bool ends_are_cold(const std::vector<std::size_t>& set, const Layout& layout,
                   CandidateFiles& files) {
  return layout.size != 0 && files.ensure_open(set.front()) &&
         sys::must_wait_for(files.fd(set.front()), 0);
}

void ask_for_ends(int fd, const Layout& layout) {
  if (fd < 0) {
    return;
  }
  if (layout.size <= k_whole_hint_up_to) {
    sys::read_ahead(fd, 0, layout.size);
    return;
  }
  sys::read_ahead(fd, 0, layout.head_end);
  if (layout.tail_from > layout.head_end) {
    sys::read_ahead(fd, layout.tail_from, layout.size - layout.tail_from);
  }
}

void ask_for_ends(const std::vector<std::size_t>& set, std::size_t begin,
                  std::size_t end, const Layout& layout,
                  const CandidateFiles& files) {
  for (std::size_t k = begin; k < end; ++k) {
    ask_for_ends(files.fd(set[k]), layout);
  }
}

void ask_for_first_stretch(int fd, const Layout& layout) {
  if (fd >= 0) {
    sys::read_ahead(fd, layout.head_end,
                    std::min(layout.middle(), k_min_stretch));
  }
}

void ask_for_ranges(const std::vector<WantedRange>& wanted) {
  if (wanted.empty() ||
      !sys::must_wait_for(wanted.front().fd, wanted.front().to - 1)) {
    return;
  }
  for (const WantedRange& range : wanted) {
    sys::read_ahead(range.fd, range.from, range.to - range.from);
  }
}

void ask_to_read_through(const std::vector<std::size_t>& members,
                         const Layout& layout, const CandidateFiles& files) {
  if (layout.middle() < k_sequential_from) {
    return;
  }
  for (const std::size_t member : members) {
    sys::read_through(files.fd(member));
  }
}

}  // namespace fyldra::search::engine
