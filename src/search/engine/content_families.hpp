// Sorting the distinct files of a size group into families of identical
// contents: by access first, then both ends, then the middles.
#pragma once

#include <cstddef>
#include <vector>

#include "search/engine/candidate_files.hpp"
#include "search/engine/sweep.hpp"
#include "search/engine/types.hpp"

namespace fyldra::search::engine {

// Partitions the candidates of `files` (files of one size) into families
// of identical contents that the join rule lets join, and returns one
// family per candidate, or k_no_family for a file that matches no other,
// cannot be opened, is not a regular file, is no longer the file its
// identity describes, reads shorter or longer than its size or whose
// extended attributes cannot be read. Every file is closed once its family
// is known, but where `family_files` says to keep them open: then the
// files of families stay open in `files`, up to half its budget, and all
// others are closed. Files are
// compared at both ends, then through the middle (see BlockSplitter); each
// byte is read at most once but where the splitter's copy budget is spent
// and for the ends of a large set's files that tie there (read to be
// hashed, then to be compared). A large set's ends, the middles of tied
// files (cut into stretches) and the extended attributes of many tied
// files are read on up to `threads` threads, each task a few dozen files
// or a few MiB whatever the file size and member count. At most the
// budget of `files` are open at any time. Where the set is read in the
// disk's order, nothing is read before the group's `turn` in that sweep
// has come, and the disk is then asked for nothing more.
std::vector<FamilyId> sort_into_families(CandidateFiles& files,
                                         std::size_t threads,
                                         FamilyFiles family_files,
                                         const SweepTurn& turn = {});

}  // namespace fyldra::search::engine
