// The middles of files tied at both ends, compared in stretches of a few
// MiB of reading each, on several threads where there is that much.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "search/engine/block_splitter.hpp"
#include "search/engine/candidate_files.hpp"
#include "search/engine/types.hpp"

namespace fyldra::search::engine {

// Where a group's middles were asked for by its turn in the set's sweep
// over the disk: the bytes of each member a round reads (0: the middles
// were asked for whole), and the wait until a round was asked for. Empty
// where they were not.
struct SweptMiddles {
  std::function<std::uint64_t()> round_length;
  std::function<void(std::size_t round)> wait_for_round;
};

// Compares the middles of the sets in `tied` (files of one size, laid out
// as `layout`, each set alike at both ends) and hands each set of two or
// more members that read alike from end to end to `done`, set after set.
// Where every file is open and there is more than one task's worth to
// read, each middle is cut into stretches of at least k_min_stretch, batched
// into tasks of about k_task_bytes, on up to `threads` threads; a set no two of
// whose members are alike in one stretch is read no further. Otherwise
// each set is split on this thread from end to end with `splitter`, a
// member no longer read once it matches no other. Hints read-ahead for
// middles of 1 MiB or more, but where the middles are `swept`: asked for
// by the group's turn in the set's sweep over the disk, in rounds of
// stretches where the sweep says so, each round read once it was asked.
void compare_middles(std::vector<std::vector<std::size_t>>& tied,
                     const Layout& layout, CandidateFiles& files,
                     BlockSplitter& splitter, std::size_t threads,
                     const BlockSplitter::Done& done,
                     const SweptMiddles& swept = {});

}  // namespace fyldra::search::engine
