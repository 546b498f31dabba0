// Two open files compared block by block, as the pair loop does.
#pragma once

#include <cstdint>

namespace fyldra::search {

// Whether the open files `first` and `second`, both at their start, read
// identically: one read request of up to 1024 bytes per file per pass;
// different counts, or a failed read, mean different. Neither file is
// opened or closed here.
bool contents_equal(int first, int second);

// Whether the open files `first` and `second` both hold exactly `size`
// bytes and the same ones, read from their start without moving their
// offsets.
bool same_contents(int first, int second, std::uint64_t size);

}  // namespace fyldra::search
