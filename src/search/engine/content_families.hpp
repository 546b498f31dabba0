// Sorting the distinct files of a size group into families of identical
// contents: by access first, then both ends, then the middles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/dir_cache.hpp"
#include "search/file_access.hpp"

namespace fyldra::search::engine {

// One distinct file (inode) to sort: a name of it in a directory, its
// identity from the status query just made and, when the caller kept it
// open, the file.
struct ContentCandidate {
  std::string_view path;  // opened by, never through a link
  Identity identity;
  sys::Fd file;
};

using FamilyId = std::uint32_t;
inline constexpr FamilyId k_no_family = UINT32_MAX;

// The first and last this many bytes of each file are compared before its
// middle: files that differ usually differ at one end (a header, a
// trailer, a counter appended).
inline constexpr std::size_t k_end_block = 4096;
// The middles of tied files are read in tasks of about this many bytes,
// whatever the sizes and counts of the files.
inline constexpr std::uint64_t k_task_bytes = std::uint64_t{4} << 20;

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
