// The reads of a set's size groups asked of a disk that seeks in the order
// their data lies there, across the groups: one submitter at a time asks
// ahead, and each group waits until what it reads was asked for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "search/engine/candidate_files.hpp"
#include "search/join_rule.hpp"
#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"
#include "search/walk/path_store.hpp"
#include "search/walk/size_map.hpp"

namespace fyldra::search::engine {

// The sweep over the disk of one set's size groups. Groups are taken in
// windows of consecutive groups, as many as the bytes they may ask for
// allow (a share of the memory available, see k_sweep_memory_share). A
// window's distinct files that may join are placed (the first extent of
// each, its inode number where the file system cannot say) and asked for
// in that order: a file of up to k_swept_whole_up_to whole; a larger one
// by its first block, read at once, and where that block is like one of
// an earlier file of its set, the whole file in the same pass of the disk
// (and the next file of the set whole at once, its first block looked at
// later: most files of such a set are alike); then what is left of such
// files (the earlier ones, and the last blocks the groups compare) in a
// second pass, in the same order. One thread at a time asks (the hints of
// several threads reach the disk out of order, and each one behind the
// head costs a seek): whichever thread waits for the sweep and finds none
// asking; the threads waiting meanwhile help to place a window's files.
// The middles of a group too large for the memory are asked for in
// rounds, its members in the disk's order. Once a stop signal has arrived
// nothing more is asked for; out of memory, the groups read for
// themselves. Safe from several threads.
class Sweep {
 public:
  // The sweep of `groups` (members named in `paths`), where `settings` says
  // to read in the disk's order or that order is measured to pay (see
  // `reads_wait_for_seeks`, asked by the first group that waits).
  Sweep(const walk::SizeMap& groups, const walk::PathStore& paths,
        const RunSettings& settings, const ResourcePlan& plan);

  // Waits until what group `group` reads (its candidates `files`, in
  // `sets` that may join) was asked of the disk: true then, its bytes in
  // memory or on their way there, and the group asks for none itself.
  // False where the set of groups, or the group, is not read in the disk's
  // order: the group asks for its own.
  bool wait_for_reads(std::size_t group, const CandidateFiles& files,
                      const std::vector<std::vector<std::size_t>>& sets);

  // The bytes a member of `group` reads a round of its middles, or 0 where
  // its middles were asked for with its first reads.
  std::uint64_t round_length(std::size_t group) const;

  // Waits until round `round` of the middles of `group` was asked for, and
  // asks for the next one where there is room.
  void wait_for_round(std::size_t group, std::size_t round);

  // Group `group` is done: what it was asked for is room again.
  void finish(std::size_t group);

  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

 private:
  // A distinct file of a window that may join another.
  struct Placed {
    std::uint64_t where = 0;  // its first data on the device, or its inode
    walk::NodeId node = 0;
    std::uint32_t group = 0;  // in the set
    std::uint32_t set = 0;    // its set of files that may join, in the window
    bool known = false;       // `where` is on the device
    bool whole = false;       // asked for whole in the first pass
    bool rest = false;        // all but its first block asked in the second
    bool tail = false;        // its last block asked in the second
  };

  // What a group of the window waits for.
  struct Turn {
    std::uint32_t first_asked = 0;  // first-pass asks that cover it
    std::uint32_t rests_asked = 0;  // second-pass asks that cover it
    bool large = false;             // files beyond k_swept_whole_up_to
    std::uint64_t round = 0;        // see round_length
  };

  enum class Phase { none, placing, ordering, first_pass, second_pass, done };

  // A member to place, and what was found of it.
  struct Found {
    walk::NodeId node = 0;
    std::uint32_t group = 0;
    bool opened = false;
    bool known = false;
    std::uint64_t where = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    JoinKey key;  // what the join rule asks of its status
  };

  // The last large file of a set asked for in the first pass.
  struct SetRun {
    std::uint32_t last = 0;
    bool guessed = false;  // asked for whole, its first block not seen yet
    bool tied = false;     // its first block is like an earlier one's
  };

  // A group's rounds of middles, while it reads them.
  struct Rounds {
    std::uint64_t length = 0;          // bytes a member, a round
    std::vector<Placed> members;       // in the disk's order
    std::size_t asked = 0;             // rounds asked for
    std::vector<std::uint64_t> bytes;  // of each round asked, held
  };

  enum class Coverage { not_yet, swept, not_swept };

  Coverage coverage(std::size_t group) const;
  bool may_advance() const;
  void decide(const CandidateFiles& files,
              const std::vector<std::vector<std::size_t>>& sets);
  void unlocked(std::unique_lock<std::mutex>& lock,
                const std::function<void()>& work);
  void plan_window();
  void place(std::size_t from, std::size_t to);
  void order_window();
  void advance(Phase phase);
  bool ask_first(std::size_t k, bool leads);
  bool tied_head(std::size_t k);
  void ask_second(const Placed& placed, bool leads);
  std::uint64_t bound(std::size_t group) const;
  void ask_round(std::size_t group, Rounds& rounds,
                 std::unique_lock<std::mutex>& lock);

  const walk::SizeMap& m_groups;
  const walk::PathStore& m_paths;
  const ResourcePlan m_plan;
  const std::uint64_t m_budget;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  enum class Mode { undecided, deciding, by_group, by_disk } m_mode;
  std::atomic<bool> m_by_group{false};  // read without the lock
  bool m_asking = false;                // a thread holds the asking
  std::uint64_t m_held = 0;             // bytes asked for groups not done
  std::vector<char> m_swept;            // by group: read in the disk's order
  std::vector<char> m_done;
  // Members to probe the disk with, chosen while every group holds its.
  std::vector<walk::NodeId> m_probes;
  std::size_t m_first_not_done = 0;
  std::size_t m_next_group = 0;  // the first group in no window yet

  // The window.
  Phase m_phase = Phase::none;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  std::vector<Turn> m_turns;  // by group from m_begin
  std::vector<Found> m_found;
  std::size_t m_place_next = 0;  // next member to place
  std::size_t m_placed = 0;      // members placed
  std::vector<Placed> m_window;  // in the disk's order
  std::vector<std::uint32_t> m_set_sizes;
  std::vector<std::uint32_t> m_second;  // of m_window, the second pass
  std::size_t m_first_asked = 0;
  std::size_t m_second_asked = 0;
  // The first block's hash of each large file asked, by set.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> m_heads;
  std::vector<SetRun> m_runs;  // by set

  std::map<std::size_t, Rounds> m_rounds;
};

// A size group's turn in its set's sweep over the disk, if it has one.
struct SweepTurn {
  Sweep* sweep = nullptr;
  std::size_t group = 0;
};

}  // namespace fyldra::search::engine
