#include "search/link_group.hpp"

#include <fcntl.h>

#include <algorithm>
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
                std::size_t max_open_files) {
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
      classify_contents(candidates, dirs, max_open_files);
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
    for (std::size_t k = family.cursor; k-- > 0;) {
      if (sys::stop_signal() != 0) {
        return;
      }
      Member& second = members[family.members[k]];
      if (second.changed || second.identity.ino == first.identity.ino) {
        continue;
      }
      const std::size_t j = family.members[k];
      if (settings.dry_run) {
        report_pair(LinkOutcome::linked, paths[i], paths[j], settings, report,
                    failures);
        continue;
      }
      const int first_dir = dirs.get(first.dir_path);
      const int second_dir = dirs.get(second.dir_path);
      Identity now_second;
      const LinkOutcome outcome =
          first_dir < 0 || second_dir < 0
              ? LinkOutcome::skipped
              : replace_with_link(
                    NamedFile{first_dir, first.name.c_str(), first.identity},
                    NamedFile{second_dir, second.name.c_str(), second.identity},
                    now_second);
      report_pair(outcome, paths[i], paths[j], settings, report, failures);
      if (outcome == LinkOutcome::linked || outcome == LinkOutcome::copied) {
        family.move(second.identity.ino, now_second.ino);
        second.identity = now_second;
      } else if (outcome == LinkOutcome::skipped) {
        // Something changed under us: whichever file it was is no longer
        // known to match anything.
        const bool first_changed =
            first_dir < 0 ||
            !name_still_names(
                NamedFile{first_dir, first.name.c_str(), first.identity});
        Member& gone = first_changed ? first : second;
        if (--family.per_inode[gone.identity.ino] == 0) {
          family.per_inode.erase(gone.identity.ino);
        }
        gone.changed = true;
        if (first_changed) {
          break;
        }
      }
    }
  }
}

}  // namespace fyldra::search
