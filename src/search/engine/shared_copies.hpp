// Files whose blocks are all one another's (reflinked copies): the same
// bytes, known from where they lie without reading them.
#pragma once

#include <cstddef>
#include <vector>

#include "search/engine/candidate_files.hpp"

namespace fyldra::search::engine {

// Takes out of `set` (candidates of `files` that may join, all of one size)
// the files whose every byte lies in blocks they share with another file
// of the set, the same blocks at the same places of both (see
// sys::shared_extents, asked once the files' data still to be written has
// its place): such files hold the same bytes. Returns each class of them,
// its first member left in `set` to be read for all (where the set holds
// other files to tell it from) and the others not read at all. Only files
// on a file system that may share blocks are asked, each as it stands
// now: the join still looks at each file again before any name is
// replaced, as it does for files read.
std::vector<std::vector<std::size_t>> take_shared_copies(
    std::vector<std::size_t>& set, const CandidateFiles& files);

}  // namespace fyldra::search::engine
