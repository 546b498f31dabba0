// The report of a dry run: every identical pair of two names of different
// files, in the pair loop's order, from what the engine found.
#pragma once

#include "search/engine/families.hpp"
#include "search/engine/group.hpp"
#include "search/group_output.hpp"
#include "search/run_settings.hpp"

namespace fyldra::search::engine {

// Writes the "hardlinked" line of every pair of the pair loop whose two
// files are identical and not one file, first file from the last member
// down: nothing changes in a dry run, so a pair's line depends on nothing
// but the families. `group.known` must be filled. A long report is made on
// up to `threads` threads, runs of rounds at a time, and written in
// order. Before the group's turn, where the lines waiting for their turn
// fill their budget, the rest waits unformatted, holding the group and its
// families, and is made by the thread that writes once the turn comes.
// Returns early once a stop signal has arrived.
void report_dry_run(Group group, Families families, const RunSettings& settings,
                    GroupOutput& out, std::size_t threads);

// Counts what a real run would free by the pair loop over the families of
// `group`, whose names' files are `candidates`: every name of a family but
// the names of its survivor (the file of its last member) would be
// replaced, so a file all of whose names are among them would be freed.
void count_dry_savings(const Group& group, const Families& families,
                       const std::vector<ContentCandidate>& candidates);

}  // namespace fyldra::search::engine
