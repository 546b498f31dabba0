// The grouped engine: one size group linked by reading each inode once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/dir_cache.hpp"
#include "search/group_output.hpp"
#include "search/path_store.hpp"
#include "search/run_settings.hpp"

namespace fyldra::search {

// What one group may use besides the directories in its cache: files open
// at once while comparing, and threads (each with a few descriptors of its
// own) for the replacements of one round; 1 makes them one after another.
struct GroupLimits {
  std::size_t open_files = 256;
  std::size_t round_threads = 1;
  std::size_t round_thread_dirs = 4;  // directories each of them caches
  std::size_t compare_threads = 1;    // threads comparing one tied set
};

// Orders one size group (see `order_group`), finds its families of
// identical files of one owner, group and mode, and replaces, in the order
// of the pair loop (first file from the last member down, second file below
// it), the second file of each identical pair by a link to the first, or a
// copy. A path that occurs several times in the group is one name: what a
// replacement does to it, every occurrence sees. Each inode is read at most
// once and pairs cost no I/O beyond their replacement. Writes "hardlinked"
// lines (and the group line from verbosity 2) to `report` and failure lines
// to `failures`. `dirs` holds directories open from group to group.
// Returns early, between pairs, once a stop signal has arrived.
void link_group(std::uint64_t size, const std::vector<NodeId>& members,
                const PathStore& store, const RunSettings& settings,
                GroupOutput& out, DirCache& dirs, const GroupLimits& limits);

}  // namespace fyldra::search
