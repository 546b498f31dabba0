// The replacements of one round of the pair loop: one first file, the
// second names below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "search/engine/dir_cache.hpp"
#include "search/engine/group.hpp"
#include "search/file_access.hpp"
#include "search/replace.hpp"
#include "search/resource_plan.hpp"

namespace fyldra::search::engine {

// One pair of a round: the second file's occurrence, then what was done.
struct Attempt {
  std::size_t member = 0;
  bool tried = false;  // false: skipped as one file, or not reached
  bool reached = false;
  bool silent = false;  // a name told before that the first file is full
  LinkOutcome outcome = LinkOutcome::one_file;
  std::uint64_t from_ino = 0;  // what the second name named before
  Identity now_second;
};

// A round being played: the group, the first file's occurrence and the
// attempts, in the pair loop's order.
struct Round {
  Group& group;
  std::size_t first = 0;
  std::vector<Attempt>& attempts;
  // The first file held for the whole round; none when it could not be
  // held as compared (it changed, or is open for writing).
  const HeldFile* first_held = nullptr;
  // Set once the first file has all the names it may have: the round's
  // later pairs try no more.
  std::atomic<bool>& first_full;
};

// Makes the replacements of `round`, each pair as the pair loop meets it:
// skipped when the two names already name one file (an earlier pair of the
// round may have made them so), else replaced, with what was done in its
// attempt and the second name's identity brought up to date. The second
// names of two directories are different names, so what happens to one
// cannot change what happens to the other: each directory is one task, on
// up to `plan.threads` threads so that their waits on the disk
// overlap, and a name that occurs twice is only ever touched by one thread,
// in order. Where the first file may run out of names, only as many links
// as its file system says it has room for are made at once, the rest in
// the pair loop's order. On a full disk a link, which needs room only for
// a name, may still be made; where it cannot, the copy tried instead
// fails too: the second name keeps its file, the temporary name is
// removed, and the attempt's outcome is `failed`. Stops between
// pairs once a stop signal has arrived (the attempts not reached say so).
void replace_round(const Round& round, DirCache& dirs,
                   const ResourcePlan& plan);

}  // namespace fyldra::search::engine
