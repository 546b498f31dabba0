// The report of a dry run: every identical pair of two names of different
// files, in the pair loop's order, from what the engine found.
#include "search/engine/dry_report.hpp"

#include <atomic>
#include <string>
#include <vector>

#include "search/counters.hpp"
#include "search/report_lines.hpp"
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

// Reports of a dry run at most this many lines are made on one thread;
// longer ones a batch of rounds of about this many lines at a time.
constexpr std::size_t k_parallel_lines = 65536;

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

}  // namespace

void report_dry_run(const Group& group, Families& families,
                    const RunSettings& settings, GroupOutput& out,
                    std::size_t threads) {
  std::vector<DryRound> rounds;
  std::size_t total = 0;
  for (std::size_t i = group.paths.size(); i-- > 1;) {
    const FamilyId id = group.name(i).family;
    if (id == k_no_family) {
      continue;
    }
    Family& family = families[id];
    --family.cursor;
    if (family.per_inode.size() >= 2 && family.cursor > 0) {
      rounds.push_back(DryRound{i, &family, family.cursor});
      total += family.cursor;
    }
  }
  if (total < k_parallel_lines || threads < 2) {
    std::string text;
    for (const DryRound& round : rounds) {
      if (sys::stop_requested()) {
        return;
      }
      text.clear();
      format_dry_round(group, round, settings, text);
      out.report(text);
    }
    return;
  }
  for (std::size_t begin = 0; begin < rounds.size();) {
    std::size_t end = begin;
    for (std::size_t lines = 0;
         end < rounds.size() && (end == begin || lines < k_parallel_lines);
         ++end) {
      lines += rounds[end].before;
    }
    std::vector<std::string> texts(end - begin);
    std::atomic<std::size_t> next{begin};
    run_counted(threads, [&](bool) {
      for (std::size_t r; (r = next++) < end;) {
        format_dry_round(group, rounds[r], settings, texts[r - begin]);
      }
    });
    for (const std::string& text : texts) {
      if (sys::stop_requested()) {
        return;
      }
      out.report(text);
    }
    begin = end;
  }
}

}  // namespace fyldra::search::engine
