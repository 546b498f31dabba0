// The distinct names of a size group, and their opening.
#pragma once

#include <cstdint>
#include <vector>

#include "search/engine/candidate_files.hpp"
#include "search/engine/dir_cache.hpp"
#include "search/engine/group.hpp"
#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"
#include "search/walk/path_store.hpp"

namespace fyldra::search::engine {

// The group of `members` (nodes of `store`, of `size` bytes each) in the
// pair loop's order (see `comparison_order`), with one name per directory
// entry: the entry's directory is known by its device and inode, asked of
// `dirs` once per directory. A large group is put together on up to
// `threads` threads.
Group collect_group(std::uint64_t size,
                    const std::vector<walk::NodeId>& members,
                    const walk::PathStore& store, DirCache& dirs,
                    std::size_t threads);

// Opens each name of `group` once, never through a link, takes its
// identity (from the open file, or for names beyond the files kept open
// from a status query) and tells it its candidate; returns the
// distinct files to compare, each once, through its first name, with the
// first `plan.worker_files` of them kept open for the reading. Many names
// are opened on `plan.threads` threads, runs of directories to a task.
// Unless its family files are kept open after (to be held while names are
// replaced), a group of more names than may stay open whose files are
// read whole with their ends keeps none open (see CandidateFiles::access). A
// file that changed after the run began (see `changed_after`) is left alone;
// the group is told from when its names may be replaced (`settled_from`).
CandidateFiles open_candidates(Group& group, DirCache& dirs,
                               const ResourcePlan& plan, FamilyFiles after,
                               const RunSettings& settings);

}  // namespace fyldra::search::engine
