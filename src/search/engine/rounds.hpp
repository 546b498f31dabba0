// The pair loop of a real run over a size group's families: a round for
// each first file, its replacements, and their lines in the pair loop's
// order.
#pragma once

#include "search/engine/dir_cache.hpp"
#include "search/engine/families.hpp"
#include "search/engine/group.hpp"
#include "search/group_output.hpp"
#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"

namespace fyldra::search::engine {

// Plays the pair loop over `group` (whose names carry their families, and
// whose `known` paths are filled): first file i from the last member down,
// second file j below it. Only pairs within one family can produce a line;
// a pair whose two names already share an inode is skipped, as the
// same-file check of each pair does, and what each replacement does is
// what later pairs see. As root, several families of like size are played
// at once, a family to a thread. Where a copy made by an ordinary user
// leaves its family's owner, the rest of the group is played pair by pair
// from what is on disk (see link_pairs_literally). Lines go to `out` in the
// pair loop's order. Returns early, between rounds, once a stop signal has
// arrived; throws std::bad_alloc after writing every line of what was done when
// memory ran out.
void play_rounds(Group& group, Families& families, const RunSettings& settings,
                 DirCache& dirs, const ResourcePlan& plan, GroupOutput& out);

// The most rounds of families played at once whose lines waited in memory
// together, since the process began: at most a window of k_rounds_at_once
// first members' rounds. For tests.
std::size_t rounds_waiting_at_most();

}  // namespace fyldra::search::engine
