#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/dir_cache.hpp"
#include "search/pairwise.hpp"
#include "search/run_settings.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

// Orders one size group (more than 8 members: stably by last path
// component), finds its families of identical files and replaces, in the
// order of the pair loop (first file from the last member down, second file
// below it), the second file of each identical pair by a link to the first,
// or a copy. Each inode is read at most once and pairs cost no I/O beyond
// their replacement. Writes "hardlinked"
// lines (and the group line from verbosity 2) to `report` and failure lines
// to standard error. Returns early, between pairs, once a stop signal has
// arrived.
// What one group may use besides the directories in its cache: files open
// at once while comparing, and threads (each with a few descriptors of its
// own) for the replacements of one round; 1 makes them one after another.
struct GroupLimits {
  std::size_t open_files = 256;
  std::size_t round_threads = 1;
};

// Failure lines go to `failures`. `dirs` holds directories open from group
// to group.
void link_group(std::uint64_t size, std::vector<std::string> paths,
                const RunSettings& settings, sys::OutStream& report,
                sys::OutStream& failures, DirCache& dirs,
                const GroupLimits& limits);

// The group in its comparison order: 9 or more members sorted stably by the
// text of their last component, byte for byte; smaller groups unchanged.
void order_group(std::vector<std::string>& paths);

}  // namespace fyldra::search
