// Splitting a set of files by both ends, on several threads when the set
// is large.
#pragma once

#include <cstddef>
#include <vector>

#include "search/engine/block_splitter.hpp"
#include "search/engine/candidate_files.hpp"
#include "search/engine/join_readings.hpp"
#include "search/engine/types.hpp"

namespace fyldra::search::engine {

// Splits `set` (files of one size, laid out as `layout`) by its head, then
// by its tail, and returns the sets still tied, whose middles are left to
// compare; a file that cannot be read drops out. A set of many files is
// read in tasks of a few dozen files on up to `threads` threads: each
// file's ends are hashed, and the files whose hashes tie are then read
// again and compared byte for byte. Where the set cannot stay open, each
// task opens its files one at a time for itself, and the ends are kept in
// memory for the comparison while they fit k_kept_ends_bytes (read again
// from the files beyond it); where the ends are the whole file, what else
// the join rule asks of each is read into `whole` in the same visit.
// Smaller sets are split on this thread with `splitter`, each byte read
// once. Where the ends are not in memory yet, the disk is asked for many
// files' ends at once, a task's files or k_hints_at_once files ahead, but
// where they were `swept` (asked for by the set's sweep over the disk).
std::vector<std::vector<std::size_t>> split_ends(
    std::vector<std::size_t> set, const Layout& layout, CandidateFiles& files,
    BlockSplitter& splitter, std::size_t threads, JoinReadings& whole,
    bool swept = false);

}  // namespace fyldra::search::engine
