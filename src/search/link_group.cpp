#include "search/link_group.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "present/quote.hpp"
#include "search/content_classes.hpp"
#include "search/counters.hpp"
#include "search/dir_cache.hpp"
#include "search/file_access.hpp"
#include "search/replace.hpp"
#include "search/report_lines.hpp"
#include "sys/open_beneath.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

namespace {

constexpr std::size_t k_sort_threshold = 8;

std::string name_key(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  return present::path_text(last).str();
}

// One member of the group as the pair loop sees it: the file its path names
// now, as far as this run knows.
struct Member {
  std::string dir_path;
  std::string name;
  bool usable = false;
  Identity identity;
  std::uint32_t family = k_no_class;
  bool changed = false;  // no longer known to match its family
};

// A family: the members whose contents are identical, in group order, and
// how many of them currently name each inode. Once one inode is left, no
// pair of the family can produce a line.
struct Family {
  std::vector<std::size_t> members;
  std::size_t cursor = 0;  // members[0, cursor) stand before the current one
  std::unordered_map<std::uint64_t, std::size_t> per_inode;

  void move(std::uint64_t from, std::uint64_t to) {
    if (--per_inode[from] == 0) {
      per_inode.erase(from);
    }
    ++per_inode[to];
  }
};

struct InodeKey {
  std::uint64_t dev;
  std::uint64_t ino;
  bool operator==(const InodeKey&) const = default;
};

struct InodeKeyHash {
  std::size_t operator()(const InodeKey& key) const {
    return std::hash<std::uint64_t>()(key.ino * 0x9E3779B97F4A7C15ULL ^
                                      key.dev);
  }
};

// A replacement to make: the second file's member index, then its outcome.
struct Attempt {
  std::size_t member = 0;
  bool done = false;
  LinkOutcome outcome = LinkOutcome::skipped;
  Identity now_second;
};

// Below this many replacements in one round, threads cost more than they
// save.
constexpr std::size_t k_parallel_round = 32;
// Directories each round thread keeps open.
constexpr std::size_t k_round_dirs = 8;

// Makes the replacements of one round, all with the same first file. They
// touch different second names, so their outcomes do not depend on their
// order; several threads overlap the waits on the disk. Outcomes are
// reported afterwards, in the pair loop's order.
void replace_round(const Member& first, const std::vector<Member>& members,
                   std::vector<Attempt>& attempts, DirCache& dirs,
                   std::size_t threads_wanted) {
  auto attempt = [&](Attempt& a, DirCache& cache) {
    if (sys::stop_signal() != 0) {
      return;
    }
    const Member& second = members[a.member];
    const int first_dir = cache.get(first.dir_path);
    const int second_dir = cache.get(second.dir_path);
    a.done = true;
    a.outcome =
        first_dir < 0 || second_dir < 0
            ? LinkOutcome::skipped
            : replace_with_link(
                  NamedFile{first_dir, first.name.c_str(), first.identity},
                  NamedFile{second_dir, second.name.c_str(), second.identity},
                  a.now_second);
  };
  if (threads_wanted < 2 || attempts.size() < k_parallel_round) {
    for (Attempt& a : attempts) {
      attempt(a, dirs);
    }
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<Counters> counted(threads_wanted);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < threads_wanted; ++t) {
    threads.emplace_back([&, t] {
      DirCache cache(k_round_dirs);
      counters() = Counters{};
      for (std::size_t i; (i = next++) < attempts.size();) {
        attempt(attempts[i], cache);
      }
      counted[t] = counters();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const Counters& c : counted) {
    add_counters(c);
  }
}

}  // namespace

void order_group(std::vector<std::string>& paths) {
  if (paths.size() <= k_sort_threshold) {
    return;
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    keys.emplace_back(name_key(paths[i]), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  std::vector<std::string> ordered;
  ordered.reserve(paths.size());
  for (const auto& key : keys) {
    ordered.push_back(std::move(paths[key.second]));
  }
  paths = std::move(ordered);
}

void link_group(std::uint64_t size, std::vector<std::string> paths,
                const RunSettings& settings, sys::OutStream& report,
                sys::OutStream& failures, DirCache& dirs,
                const GroupLimits& limits) {
  if (settings.engine == Engine::pairwise) {
    link_group_pairwise(size, std::move(paths), settings, report);
    return;
  }
  order_group(paths);
  write_group_line(paths.size(), size, settings, report);

  // One status query per member; the pair loop below works from these and
  // from what its own replacements did.
  std::vector<Member> members(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Member& member = members[i];
    std::string_view dir;
    std::string_view name;
    sys::split_parent(paths[i], dir, name);
    member.dir_path.assign(dir);
    member.name.assign(name);
    const int dir_fd = dirs.get(dir);
    struct stat status {};
    if (dir_fd < 0 || name.empty()) {
      continue;
    }
    counters().status_queries++;
    if (::fstatat(dir_fd, member.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISREG(status.st_mode)) {
      member.usable = true;
      member.identity = identity_of(status);
    }
  }

  // Each inode is read once, whichever of its names came first.
  std::unordered_map<InodeKey, std::size_t, InodeKeyHash> candidate_of;
  std::vector<ContentCandidate> candidates;
  std::vector<std::size_t> member_candidate(members.size(), SIZE_MAX);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].usable) {
      continue;
    }
    const InodeKey key{members[i].identity.dev, members[i].identity.ino};
    auto [it, added] = candidate_of.emplace(key, candidates.size());
    if (added) {
      candidates.push_back(ContentCandidate{&paths[i], members[i].identity});
    } else if (candidates[it->second].identity != members[i].identity) {
      continue;  // changed between two status queries: leave it alone
    }
    member_candidate[i] = it->second;
  }
  const std::vector<std::uint32_t> classes =
      classify_contents(candidates, dirs, limits.open_files);
  if (sys::stop_signal() != 0) {
    return;
  }

  std::unordered_map<std::uint32_t, Family> families;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (member_candidate[i] == SIZE_MAX) {
      continue;
    }
    const std::uint32_t cls = classes[member_candidate[i]];
    if (cls == k_no_class) {
      continue;
    }
    members[i].family = cls;
    Family& family = families[cls];
    family.members.push_back(i);
    ++family.per_inode[members[i].identity.ino];
  }
  for (auto& [cls, family] : families) {
    family.cursor = family.members.size();
  }

  // The pair loop: first file i from the last member down, second file j
  // below it. Only pairs within one family can produce a line; a pair whose
  // two names already share an inode is skipped, as the status check would.
  for (std::size_t i = members.size(); i-- > 1;) {
    const std::uint32_t cls = members[i].family;
    if (cls == k_no_class) {
      continue;
    }
    Family& family = families[cls];
    --family.cursor;
    Member& first = members[i];
    if (first.changed || family.per_inode.size() < 2) {
      continue;
    }
    std::vector<Attempt> attempts;
    for (std::size_t k = family.cursor; k-- > 0;) {
      const Member& second = members[family.members[k]];
      if (!second.changed && second.identity.ino != first.identity.ino) {
        Attempt a;
        a.member = family.members[k];
        attempts.push_back(a);
      }
    }
    if (settings.dry_run) {
      for (const Attempt& a : attempts) {
        if (sys::stop_signal() != 0) {
          return;
        }
        report_pair(LinkOutcome::linked, paths[i], paths[a.member], settings,
                    report, failures);
      }
      continue;
    }
    replace_round(first, members, attempts, dirs, limits.round_threads);
    for (const Attempt& a : attempts) {
      if (!a.done) {
        return;  // a stop signal arrived
      }
      Member& second = members[a.member];
      report_pair(a.outcome, paths[i], paths[a.member], settings, report,
                  failures);
      if (a.outcome == LinkOutcome::linked ||
          a.outcome == LinkOutcome::copied) {
        family.move(second.identity.ino, a.now_second.ino);
        second.identity = a.now_second;
      } else if (a.outcome == LinkOutcome::skipped && !first.changed) {
        // Something changed under us: whichever file it was is no longer
        // known to match anything.
        const int first_dir = dirs.get(first.dir_path);
        const bool first_changed =
            first_dir < 0 ||
            !name_still_names(
                NamedFile{first_dir, first.name.c_str(), first.identity});
        Member& gone = first_changed ? first : second;
        if (--family.per_inode[gone.identity.ino] == 0) {
          family.per_inode.erase(gone.identity.ino);
        }
        gone.changed = true;
      }
    }
    if (sys::stop_signal() != 0) {
      return;
    }
  }
}

}  // namespace fyldra::search
