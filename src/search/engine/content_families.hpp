// Sorting the distinct files of a size group into families of identical
// contents: by access first, then both ends, then the middles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/types.hpp"

namespace fyldra::search::engine {

// Partitions `candidates` (files of one size) into families of identical
// contents, one owner, group and mode and one set of extended attributes,
// and returns one family per candidate, or k_no_family for a file that
// matches no other, cannot be opened, is not a regular file, is no longer
// the file its identity describes, reads shorter or longer than its size or
// whose extended attributes cannot be read. The files open in `candidates`
// are taken over and closed once their family is known, but where
// `keep_families_open`: then the files of families stay open, given back in
// `candidates`, up to half of `max_open_files` (so that no other file can
// take their inode numbers while their names are replaced). Files are
// compared at both ends, then through the middle (see BlockSplitter); each
// byte is read at most once but where the splitter's copy budget is spent
// and for the ends of a large set's files that tie there (read to be
// hashed, then to be compared). A large set's ends, the middles of tied
// files (cut into stretches) and the extended attributes of many tied
// files are read on up to `threads` threads, each task a few dozen files
// or a few MiB whatever the file size and member count. At most
// `max_open_files` files are open at any time.
std::vector<FamilyId> sort_into_families(
    std::vector<ContentCandidate>& candidates, std::size_t max_open_files,
    std::size_t threads, bool keep_families_open);

}  // namespace fyldra::search::engine
