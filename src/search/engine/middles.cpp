// The middles of files tied at both ends, compared in stretches of a few
// MiB of reading each, on several threads where there is that much.
#include "search/engine/middles.hpp"

#include <atomic>
#include <map>

#include "search/engine/disk_hints.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// One stretch of one tied set's middle, and where its members fell there.
struct Stretch {
  std::size_t set = 0;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::vector<std::size_t> label;  // per member of the set; SIZE_MAX: none
};

// Bytes [from, to) of the middles of `tied`, each cut into stretches of
// about k_task_bytes for all its members together, where one of them holds
// data: a stretch that is a hole in every member is alike in all and is no
// work.
std::vector<Stretch> cut_middles(
    const std::vector<std::vector<std::size_t>>& tied, std::uint64_t from,
    std::uint64_t to, const CandidateFiles& files) {
  std::vector<Stretch> stretches;
  for (std::size_t s = 0; s < tied.size(); ++s) {
    std::uint64_t length =
        std::max(k_min_stretch, k_task_bytes / tied[s].size());
    length = (length + k_middle_block - 1) / k_middle_block * k_middle_block;
    for (const sys::ByteRange& data : files.data_in(tied[s], from, to)) {
      for (std::uint64_t at = data.begin; at < data.end; at += length) {
        stretches.push_back(
            Stretch{s, at, std::min(data.end, at + length), {}});
      }
    }
  }
  return stretches;
}

// Compares one stretch; marks the set apart when no two members are alike
// there, so that its other stretches need not be read.
// `slot[member]` is the member's place in its tied set.
void compare_stretch(Stretch& stretch,
                     const std::vector<std::vector<std::size_t>>& tied,
                     const std::vector<std::size_t>& slot,
                     BlockSplitter& splitter,
                     std::vector<std::atomic<bool>>& apart) {
  if (apart[stretch.set]) {
    return;
  }
  const std::vector<std::size_t>& members = tied[stretch.set];
  stretch.label.assign(members.size(), SIZE_MAX);
  TiedSet set;
  set.members = members;
  set.from = stretch.from;
  std::size_t alike_sets = 0;
  splitter.split(std::move(set), stretch.to, k_middle_block,
                 [&](const std::vector<std::size_t>& alike) {
                   for (const std::size_t member : alike) {
                     stretch.label[slot[member]] = alike_sets;
                   }
                   ++alike_sets;
                 });
  if (alike_sets == 0) {
    apart[stretch.set] = true;
  }
}

// The members of each tied set that fell together in every stretch.
void join_stretches(const std::vector<std::vector<std::size_t>>& tied,
                    const std::vector<Stretch>& stretches,
                    const std::vector<std::atomic<bool>>& apart,
                    const BlockSplitter::Done& done) {
  std::size_t at = 0;
  for (std::size_t s = 0; s < tied.size(); ++s) {
    const std::size_t begin = at;
    while (at < stretches.size() && stretches[at].set == s) {
      ++at;
    }
    if (apart[s] || sys::stop_requested()) {
      continue;
    }
    std::map<std::vector<std::size_t>, std::vector<std::size_t>> together;
    for (std::size_t k = 0; k < tied[s].size(); ++k) {
      std::vector<std::size_t> key;
      key.reserve(at - begin);
      for (std::size_t t = begin; t < at; ++t) {
        key.push_back(stretches[t].label[k]);
      }
      if (std::find(key.begin(), key.end(), SIZE_MAX) == key.end()) {
        together[key].push_back(tied[s][k]);
      }
    }
    for (const auto& [key, alike] : together) {
      if (alike.size() >= 2) {
        done(alike);
      }
    }
  }
}

// Asks for all of the task's stretches at once (see `ask_for_ranges`).
void read_task_ahead(const std::vector<Stretch>& stretches, std::size_t begin,
                     std::size_t end,
                     const std::vector<std::vector<std::size_t>>& tied,
                     const CandidateFiles& files) {
  std::vector<WantedRange> wanted;
  for (std::size_t t = begin; t < end; ++t) {
    for (const std::size_t member : tied[stretches[t].set]) {
      wanted.push_back(
          WantedRange{files.fd(member), stretches[t].from, stretches[t].to});
    }
  }
  ask_for_ranges(wanted);
}

// Opens every file of `tied` for reading from several threads, within the
// budget, and, where `warmth` says to ask the disk, tells it each long
// middle will be read through; false when they cannot all be open.
bool open_all(const std::vector<std::vector<std::size_t>>& tied,
              const Layout& layout, CandidateFiles& files, Warmth warmth) {
  std::vector<std::size_t> members;
  for (const std::vector<std::size_t>& set : tied) {
    members.insert(members.end(), set.begin(), set.end());
  }
  if (!files.open_all(members)) {
    return false;
  }
  if (warmth != Warmth::swept) {
    std::vector<int> fds;
    fds.reserve(members.size());
    for (const std::size_t member : members) {
      fds.push_back(files.fd(member));
    }
    ask_to_read_through(fds, layout);
  }
  return true;
}

// Compares bytes [from, to) of the middles of `tied`, laid out as
// `layout`, and hands the sets alike there to `done` (see
// compare_middles); asks the disk for them ahead where `hints`.
void compare_range(std::vector<std::vector<std::size_t>>& tied,
                   const Layout& layout, std::uint64_t from, std::uint64_t to,
                   CandidateFiles& files, BlockSplitter& splitter,
                   std::size_t threads, const BlockSplitter::Done& done,
                   Warmth warmth) {
  std::vector<Stretch> stretches = cut_middles(tied, from, to, files);
  // Runs of stretches of about k_task_bytes of reading make the tasks.
  const std::vector<std::size_t> starts =
      task_starts(stretches.size(), k_task_bytes, [&](std::size_t t) {
        return (stretches[t].to - stretches[t].from) *
               tied[stretches[t].set].size();
      });
  const std::size_t tasks = starts.size() - 1;
  if (threads < 2 || tasks < 2 || !open_all(tied, layout, files, warmth)) {
    for (std::vector<std::size_t>& set : tied) {
      TiedSet middle;
      middle.members = std::move(set);
      middle.from = from;
      splitter.split(std::move(middle), to, k_middle_block, done);
    }
    return;
  }
  std::vector<std::size_t> slot(files.count(), SIZE_MAX);
  for (const std::vector<std::size_t>& set : tied) {
    for (std::size_t k = 0; k < set.size(); ++k) {
      slot[set[k]] = k;
    }
  }
  std::vector<std::atomic<bool>> apart(tied.size());
  run_tasks_counted(tasks, threads, [&](std::size_t task) {
    // One splitter a thread, its buffers kept from task to task: memory
    // mapped afresh for each would be faulted in, and given back with
    // every thread's view of it flushed.
    thread_local BlockSplitter own(nullptr);
    own.set_read(files.open_reader());
    own.set_next_data(files.next_data_finder());
    if (warmth != Warmth::swept) {
      read_task_ahead(stretches, starts[task], starts[task + 1], tied, files);
    }
    for (std::size_t t = starts[task]; t < starts[task + 1]; ++t) {
      compare_stretch(stretches[t], tied, slot, own, apart);
    }
  });
  join_stretches(tied, stretches, apart, done);
}

}  // namespace

void compare_middles(std::vector<std::vector<std::size_t>>& tied,
                     const Layout& layout, CandidateFiles& files,
                     BlockSplitter& splitter, std::size_t threads,
                     const BlockSplitter::Done& done,
                     const SweptMiddles& swept) {
  if (layout.middle() == 0) {
    for (std::vector<std::size_t>& set : tied) {
      done(std::move(set));
    }
    return;
  }
  const bool asked = static_cast<bool>(swept.round_length);
  const Warmth warmth = asked ? Warmth::swept : Warmth::cold;
  const std::uint64_t round = asked ? swept.round_length() : 0;
  if (round == 0) {
    compare_range(tied, layout, layout.head_end, layout.tail_from, files,
                  splitter, threads, done, warmth);
    return;
  }
  // Round after round, each asked for before it is read: the sets still
  // alike at a round's end are compared in the next.
  std::vector<std::vector<std::size_t>> sets = std::move(tied);
  std::size_t r = 0;
  for (std::uint64_t from = layout.head_end;
       from < layout.tail_from && !sets.empty() && !sys::stop_requested();
       from += round, ++r) {
    swept.wait_for_round(r);
    std::vector<std::vector<std::size_t>> alike;
    compare_range(
        sets, layout, from, std::min(layout.tail_from, from + round), files,
        splitter, threads,
        [&](std::vector<std::size_t> set) { alike.push_back(std::move(set)); },
        warmth);
    sets = std::move(alike);
  }
  if (sys::stop_requested()) {
    return;
  }
  for (std::vector<std::size_t>& set : sets) {
    done(std::move(set));
  }
}

}  // namespace fyldra::search::engine
