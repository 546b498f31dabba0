// Two open files compared block by block, as the pair loop does.
#pragma once

namespace fyldra::search {

// Whether the open files `first` and `second`, both at their start, read
// identically: one read request of up to 1024 bytes per file per pass;
// different counts, or a failed read, mean different. Neither file is
// opened or closed here.
bool contents_equal(int first, int second);

}  // namespace fyldra::search
