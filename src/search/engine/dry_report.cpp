// The report of a dry run: every identical pair of two names of different
// files, in the pair loop's order, from what the engine found.
#include "search/engine/dry_report.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "search/counters.hpp"
#include "search/ordered_slots.hpp"
#include "search/report_lines.hpp"
#include "search/savings.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// A round of a dry run: its first member, its family and how many members
// of the family stand before it.
struct DryRound {
  std::size_t first = 0;
  const Family* family = nullptr;
  std::size_t before = 0;
};

// The lines of one dry-run round, appended to `text`.
void format_dry_round(const Group& group, const DryRound& round,
                      const RunSettings& settings, std::string& text) {
  RoundLines lines(group.paths[round.first], settings);
  const std::uint64_t ino = group.name(round.first).identity.ino;
  for (std::size_t k = round.before; k-- > 0;) {
    const std::size_t member = round.family->members[k];
    if (group.name(member).identity.ino != ino) {
      lines.append_linked(group.known[member], text);
    }
  }
}

// Counts the second names of `round` not counted before, for the progress
// line: the names a real run would link, each once however many pairs it
// stands in.
void count_seconds(const Group& group, const DryRound& round,
                   std::vector<bool>& counted) {
  // A real run gives every name of the family the file of its last member,
  // the first file of its first round: the names of that file stay.
  const std::uint64_t ino =
      group.name(round.family->members.back()).identity.ino;
  for (std::size_t k = 0; k < round.before; ++k) {
    const std::size_t name = group.name_of[round.family->members[k]];
    if (!counted[name] && group.names[name].identity.ino != ino) {
      counted[name] = true;
      count_name_linked();
    }
  }
}

// The rounds of the pair loop that produce lines, first member from the
// last down, and how many lines they produce together.
struct DryRounds {
  std::vector<DryRound> rounds;
  std::size_t lines = 0;
};

DryRounds dry_rounds(const Group& group, Families& families) {
  DryRounds found;
  for_each_round(group, families, [&](std::size_t i, Family& family) {
    if (family.per_inode.distinct() >= 2 && family.cursor > 0) {
      found.rounds.push_back(DryRound{i, &family, family.cursor});
      found.lines += family.cursor;
    }
    return true;
  });
  return found;
}

// What a group's report is made from, kept together so that it may wait
// for the group's turn unformatted: the group, its families, their rounds
// and which second names have been counted.
struct DryState {
  Group group;
  Families families;
  DryRounds found;
  std::vector<bool> counted;
};

// The report of a dry run as it is made: its state, the settings and
// where its lines go.
struct DryReport {
  DryState& state;
  const RunSettings& settings;
  GroupOutput& out;

  const Group& group() const { return state.group; }
  const std::vector<DryRound>& rounds() const { return state.found.rounds; }
};

// Formats and writes the rounds from `begin` one after another on this
// thread; returns where it stopped.
std::size_t report_on_this_thread(DryReport& report, std::size_t begin) {
  std::string text;
  for (; begin < report.rounds().size(); ++begin) {
    if (sys::stop_requested()) {
      return report.rounds().size();
    }
    const DryRound& round = report.rounds()[begin];
    text.clear();
    format_dry_round(report.group(), round, report.settings, text);
    report.out.report(text);
    count_seconds(report.group(), round, report.state.counted);
  }
  return begin;
}

// Formats and keeps the rounds from `begin` until the group's turn comes,
// while the lines that wait fit their budget; where they do not, calls
// `defer_from` with the first round not kept, which either leaves the
// rest for later (true: all is done here) or has the group wait for room.
// Returns where it stopped.
template <class DeferFrom>
std::size_t report_until_turn(DryReport& report, std::size_t begin,
                              DeferFrom defer_from) {
  std::string text;
  for (; begin < report.rounds().size() && !report.out.has_turn(); ++begin) {
    if (sys::stop_requested()) {
      return report.rounds().size();
    }
    const DryRound& round = report.rounds()[begin];
    text.clear();
    format_dry_round(report.group(), round, report.settings, text);
    count_seconds(report.group(), round, report.state.counted);
    if (!report.out.report_if_room(text)) {
      if (defer_from(begin + 1)) {
        return report.rounds().size();
      }
      report.out.hand_on_waiting();
    }
  }
  return begin;
}

// Where each run of the rounds from `begin` on that makes about
// k_lines_a_task lines starts, and the end of the rounds last.
std::vector<std::size_t> runs_from(const std::vector<DryRound>& rounds,
                                   std::size_t begin) {
  std::vector<std::size_t> starts =
      task_starts(rounds.size() - begin, k_lines_a_task,
                  [&](std::size_t r) { return rounds[begin + r].before; });
  for (std::size_t& start : starts) {
    start += begin;
  }
  return starts;
}

// The rounds from `begin` on, the group's turn come, on up to `threads`
// threads: each task formats a run of about k_lines_a_task lines into a
// slot of a ring, written in order by the task that fills the slot next
// to be written (see OrderedSlots). A task begins only within a ring of
// the next slot to be written, so that what waits in memory stays
// bounded; the task whose slot is next never waits, so the report goes on
// however few threads are free. A task waiting for room keeps its place:
// it waits a few milliseconds, for the report all later groups wait for,
// and a place lent would run their work beside it once the wait ends.
void report_on_threads(DryReport& report, std::size_t begin,
                       std::size_t threads) {
  const std::vector<DryRound>& rounds = report.rounds();
  const std::vector<std::size_t> starts = runs_from(rounds, begin);
  const std::size_t formats = starts.size() - 1;
  std::vector<std::string> ring(
      std::min(formats, k_lines_ahead / k_lines_a_task));
  const auto write = [&](std::size_t t) {
    if (sys::stop_requested()) {
      return false;
    }
    report.out.report(ring[t % ring.size()]);
    for (std::size_t r = starts[t]; r < starts[t + 1]; ++r) {
      count_seconds(report.group(), rounds[r], report.state.counted);
    }
    return true;
  };
  OrderedSlots slots(formats, write, Waiting::keeps_its_place);
  run_tasks_counted(formats, threads, [&](std::size_t t) {
    slots.produce(t, ring.size(), [&] {
      // Formatted into a string of the task's own: the strings of
      // neighbouring slots share cache lines, and a length updated there
      // with every line would pass between their threads.
      std::string text;
      text.swap(ring[t % ring.size()]);
      text.clear();
      for (std::size_t r = starts[t]; r < starts[t + 1]; ++r) {
        format_dry_round(report.group(), rounds[r], report.settings, text);
      }
      ring[t % ring.size()].swap(text);
    });
  });
}

}  // namespace

void count_dry_savings(const Group& group, const Families& families,
                       const std::vector<ContentCandidate>& candidates) {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // The distinct names of the family, by file: kept from family to family,
  // as most families are small and many.
  std::vector<std::pair<std::size_t, std::size_t>> names;  // file, name
  for (const Family& family : families) {
    if (family.per_inode.distinct() < 2) {
      continue;
    }
    const std::size_t survivor = group.name(family.members.back()).candidate;
    names.clear();
    for (const std::size_t member : family.members) {
      names.emplace_back(group.name(member).candidate, group.name_of[member]);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (std::size_t begin = 0; begin < names.size();) {
      const std::size_t file = names[begin].first;
      std::size_t end = begin + 1;
      while (end < names.size() && names[end].first == file) {
        ++end;
      }
      // A file on another device than the survivor is copied in place, and
      // frees nothing.
      if (file != survivor && end - begin >= candidates[file].links &&
          candidates[file].identity.dev == candidates[survivor].identity.dev) {
        const ContentCandidate& freed = candidates[file];
        ++files;
        bytes +=
            bytes_freed(inode_key(freed.identity), freed.allocated, freed.path);
      }
      begin = end;
    }
  }
  count_would_free(files, bytes);
}

void report_dry_run(Group group, Families families, const RunSettings& settings,
                    GroupOutput& out, std::size_t threads) {
  auto state = std::make_shared<DryState>();
  state->group = std::move(group);
  state->families = std::move(families);
  state->found = dry_rounds(state->group, state->families);
  state->counted.resize(state->group.names.size());
  const bool on_threads =
      worth_tasks(state->found.lines, k_lines_a_task, threads);
  // The rounds from `begin` on, the group's turn come.
  const auto report_rest = [state, &settings, on_threads, threads](
                               GroupOutput& direct, std::size_t begin) {
    DryReport report{*state, settings, direct};
    if (on_threads) {
      report_on_threads(report, begin, threads);
    } else {
      report_on_this_thread(report, begin);
    }
  };
  // Until its turn comes, its lines wait in memory, within the budget of
  // all waiting groups: formatted one round at a time on this thread, as
  // batches formatted ahead would only hold more. Once that budget is
  // spent, the rest waits unformatted and the thread goes on to other
  // groups, rather than wait itself.
  DryReport report{*state, settings, out};
  const std::size_t begin = report_until_turn(report, 0, [&](std::size_t from) {
    std::size_t lines = 0;
    for (std::size_t r = from; r < state->found.rounds.size(); ++r) {
      lines += state->found.rounds[r].before;
    }
    return out.defer(state->group.paths.size() * k_deferred_bytes_a_member,
                     lines, [report_rest, from](GroupOutput& direct) {
                       report_rest(direct, from);
                     });
  });
  if (begin < state->found.rounds.size()) {
    report_rest(out, begin);
  }
}

}  // namespace fyldra::search::engine
