// Sorting the distinct files of a size group into families of identical
// contents: by access first, then both ends, then the middles.
#include "search/engine/content_families.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <tuple>

#include "search/engine/block_splitter.hpp"
#include "search/engine/candidate_files.hpp"
#include "search/engine/ends.hpp"
#include "search/engine/join_readings.hpp"
#include "search/engine/middles.hpp"
#include "search/engine/shared_copies.hpp"
#include "search/join_rule.hpp"
#include "search/parallel_sort.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// By member of the sets being settled: its extended attributes, and
// whether it may join at all.
struct Readings {
  std::vector<std::string> attributes;
  std::vector<char> joins;
};

// Reads what the join rule asks of `members` into `readings`, each at its
// `place` there: that every byte up to its size was read, all there, and
// its extended attributes. On every thread where there are many or all
// are open; beyond the budget each task opens its files one at a time for
// itself. Where `keep_none`, each file is closed as soon as it is read: a
// pass of its own costs the threads' waking once more.
void read_readings(CandidateFiles& files,
                   const std::vector<std::size_t>& members,
                   const std::vector<std::size_t>& place, bool keep_none,
                   std::size_t threads, Readings& readings) {
  const auto read = [&](std::size_t k, int fd) {
    const std::uint64_t size = files.size_of(members[k]);
    return reads_as_long_as_said(fd, size, size) &&
           read_join_attributes(fd, readings.attributes[place[k]]);
  };
  const bool all_open =
      std::all_of(members.begin(), members.end(),
                  [&](std::size_t member) { return files.fd(member) >= 0; });
  if (all_open || worth_tasks(members.size(), k_files_a_task, threads)) {
    // Where files are opened or closed, their opens and closes are most of
    // the work.
    const std::size_t width = all_open && !keep_none
                                  ? threads
                                  : std::min(threads, files.opening_threads());
    for_each_counted(members.size(), k_files_a_task, width, [&](std::size_t k) {
      readings.joins[place[k]] = static_cast<char>(
          files.with_file(members[k], [&](int fd) { return read(k, fd); }));
      if (keep_none) {
        files.close(members[k]);
      }
    });
    return;
  }
  // One file open at a time, closed again, beyond the budget.
  for (std::size_t k = 0; k < members.size(); ++k) {
    readings.joins[place[k]] = static_cast<char>(
        files.ensure_open(members[k]) && read(k, files.fd(members[k])));
    files.close(members[k]);
  }
}

// Whether the `count` members of a set from `begin` on all join, each
// with the same attributes as the first.
bool all_join_alike(const Readings& readings, std::size_t begin,
                    std::size_t count) {
  for (std::size_t k = begin; k < begin + count; ++k) {
    if (readings.joins[k] == 0 ||
        readings.attributes[k] != readings.attributes[begin]) {
      return false;
    }
  }
  return true;
}

// Each set of `alike` splits into families by its members' attributes,
// read into `readings` in the sets' order; numbered from `next` on.
void make_families(const std::vector<std::vector<std::size_t>>& alike,
                   Readings& readings, std::vector<FamilyId>& family_of,
                   FamilyId& next) {
  std::size_t k = 0;
  for (const std::vector<std::size_t>& set : alike) {
    if (all_join_alike(readings, k, set.size())) {
      // As nearly all sets do: one family, with no map to build.
      const FamilyId id = next++;
      for (const std::size_t member : set) {
        family_of[member] = id;
      }
      k += set.size();
      continue;
    }
    std::map<std::string, std::vector<std::size_t>> by_attributes;
    for (const std::size_t member : set) {
      if (readings.joins[k] != 0) {
        by_attributes[std::move(readings.attributes[k])].push_back(member);
      }
      ++k;
    }
    for (const auto& [same, family] : by_attributes) {
      if (family.size() < 2) {
        continue;
      }
      const FamilyId id = next++;
      for (const std::size_t member : family) {
        family_of[member] = id;
      }
    }
  }
}

// The families found so far. Files that read alike form a family, but for
// those that hold more bytes than their status said (a pseudo file), and
// apart by their extended attributes, as if their contents differed: a
// link would give one file's to both names. These are read only now, for
// files already tied, on several threads when there are many and all are
// open. Up to `pins` files of families stay open: while one is, no other
// file can take its inode number, so a name later found to name that
// number names the file compared.
class FoundFamilies {
 public:
  FoundFamilies(CandidateFiles& files, std::size_t pins)
      : m_files(files),
        m_family(files.count(), k_no_family),
        m_pins(pins),
        m_whole(files.count()) {}

  // What the join rule asks, where the reading of a file's contents took
  // it already.
  JoinReadings& whole() { return m_whole; }

  // Takes a set of files that read alike, to be settled.
  void add(std::vector<std::size_t> alike) {
    m_alike.push_back(std::move(alike));
  }

  // Makes families of the sets taken since the last call.
  void settle(std::size_t threads) {
    std::vector<std::size_t> members;
    for (const std::vector<std::size_t>& alike : m_alike) {
      members.insert(members.end(), alike.begin(), alike.end());
    }
    Readings readings = read_attributes(members, threads);
    make_families(m_alike, readings, m_family, m_next);
    keep_or_close(members, threads);
    m_alike.clear();
  }

  FamilyId family(std::size_t member) const { return m_family[member]; }
  std::vector<FamilyId> take() { return std::move(m_family); }

 private:
  // Reads what the join rule asks of each of `all` besides its contents,
  // but of those whose contents' reading took it.
  Readings read_attributes(const std::vector<std::size_t>& all,
                           std::size_t threads) {
    Readings readings{std::vector<std::string>(all.size()),
                      std::vector<char>(all.size())};
    std::vector<std::size_t> members;  // still to read, with their places
    std::vector<std::size_t> place;
    for (std::size_t k = 0; k < all.size(); ++k) {
      bool joins = false;
      if (m_whole.taken(all[k], joins, readings.attributes[k])) {
        readings.joins[k] = static_cast<char>(joins);
      } else {
        members.push_back(all[k]);
        place.push_back(k);
      }
    }
    // With no files to keep open, each is closed as it is read.
    read_readings(m_files, members, place, m_pins == 0, threads, readings);
    return readings;
  }

  // The files of `members` left open stay so where they are of families,
  // within the pins; the others are closed.
  void keep_or_close(std::vector<std::size_t>& members, std::size_t threads) {
    if (m_pins == 0) {
      return;  // closed as they were read
    }
    for (std::size_t& member : members) {
      if (m_family[member] != k_no_family && m_pins > 0 &&
          m_files.fd(member) >= 0) {
        --m_pins;
        member = SIZE_MAX;
      }
    }
    for_each_counted(members.size(), k_files_a_task, threads,
                     [&](std::size_t m) {
                       if (members[m] != SIZE_MAX) {
                         m_files.close(members[m]);
                       }
                     });
  }

  CandidateFiles& m_files;
  std::vector<FamilyId> m_family;
  FamilyId m_next = 0;
  std::size_t m_pins;
  std::vector<std::vector<std::size_t>> m_alike;  // not settled yet
  JoinReadings m_whole;
};

// The candidates in sets that may join: files of different owner, group or
// mode never join, so they start apart, and one whose access matches no
// other is not read at all. So do files whose size changed since the walk:
// each is read as long as it was when its status was taken. Within a set,
// inode order follows the disk layout more closely.
std::vector<std::vector<std::size_t>> access_sets(
    const std::vector<ContentCandidate>& candidates, std::size_t threads) {
  const auto key = [&](std::size_t i) {
    return join_key(candidates[i].identity);
  };
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  parallel_stable_sort(
      order,
      [&](std::size_t a, std::size_t b) {
        return std::tuple(key(a), candidates[a].identity.ino) <
               std::tuple(key(b), candidates[b].identity.ino);
      },
      threads);
  std::vector<std::vector<std::size_t>> sets;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && key(order[end]) == key(order[begin])) {
      ++end;
    }
    if (end - begin >= 2) {
      sets.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(begin),
                        order.begin() + static_cast<std::ptrdiff_t>(end));
    }
    begin = end;
  }
  return sets;
}

}  // namespace

std::vector<FamilyId> sort_into_families(CandidateFiles& files,
                                         std::size_t threads,
                                         FamilyFiles family_files,
                                         const SweepTurn& turn) {
  const bool keep = family_files == FamilyFiles::keep_open;
  // Half the budget at most, so that as many remain to compare with.
  FoundFamilies families(files, keep ? files.max_open() / 2 : 0);
  BlockSplitter splitter(files.opening_reader());
  splitter.set_next_data(files.next_data_finder());
  const BlockSplitter::Done add = [&](std::vector<std::size_t> alike) {
    families.add(std::move(alike));
  };
  std::vector<std::vector<std::size_t>> sets =
      access_sets(files.candidates(), threads);
  const bool swept = !sets.empty() && turn.sweep != nullptr &&
                     turn.sweep->wait_for_reads(turn.group, files, sets);
  // Its turn in the sweep, where its reads were asked for there.
  SweptMiddles asked;
  if (swept) {
    asked.round_length = [&] { return turn.sweep->round_length(turn.group); };
    asked.wait_for_round = [&](std::size_t round) {
      turn.sweep->wait_for_round(turn.group, round);
    };
  }
  for (std::vector<std::size_t>& set : sets) {
    if (sys::stop_requested()) {
      break;
    }
    const Layout layout(files.size_of(set.front()));
    // Copies in the same blocks join as the one of them read, or as they
    // are where none of the rest is like them.
    const std::vector<std::vector<std::size_t>> copies =
        take_shared_copies(set, files);
    std::vector<char> joined(copies.size());
    const BlockSplitter::Done add_copies = [&](std::vector<std::size_t> alike) {
      for (std::size_t c = 0; c < copies.size(); ++c) {
        if (std::find(alike.begin(), alike.end(), copies[c].front()) !=
            alike.end()) {
          joined[c] = 1;
          alike.insert(alike.end(), copies[c].begin() + 1, copies[c].end());
        }
      }
      families.add(std::move(alike));
    };
    if (set.size() >= 2) {
      // Where a file may have holes, they are found once, before it is
      // read on any thread: a stretch that is a hole in every file is
      // equal without reading it, and a hole reads as zeros.
      files.map_holes(set);
      std::vector<std::vector<std::size_t>> tied =
          split_ends(std::move(set), layout, files, splitter, threads,
                     families.whole(), swept);
      compare_middles(tied, layout, files, splitter, threads,
                      copies.empty() ? add : add_copies, asked);
    }
    for (std::size_t c = 0; c < copies.size(); ++c) {
      if (joined[c] == 0 && !sys::stop_requested()) {
        families.add(copies[c]);
      }
    }
    families.settle(threads);
  }
  files.close_all(threads, [&](std::size_t i) {
    return keep && families.family(i) != k_no_family;
  });
  return families.take();
}

}  // namespace fyldra::search::engine
