// Sorting the distinct files of a size group into families of identical
// contents: by access first, then both ends, then the middles.
#include "search/engine/content_families.hpp"

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <tuple>

#include "search/engine/block_splitter.hpp"
#include "search/engine/candidate_files.hpp"
#include "search/engine/middles.hpp"
#include "sys/extended_attributes.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// The families found so far. Files that read alike form a family, but for
// those that hold more bytes than their status said (a pseudo file), and
// apart by their extended attributes, as if their contents differed: a
// link would give one file's to both names. These are read only now, for
// files already tied.
class Families {
 public:
  explicit Families(CandidateFiles& files)
      : m_files(files), m_family(files.count(), k_no_family) {}

  void add(const std::vector<std::size_t>& alike) {
    m_by_attributes.clear();
    for (const std::size_t member : alike) {
      if (m_files.ensure_open(member) &&
          ends_where_said(m_files.fd(member), m_files.size_of(member)) &&
          sys::read_extended_attributes(m_files.fd(member), m_attributes) ==
              0) {
        m_by_attributes[m_attributes].push_back(member);
      }
      m_files.close(member);
    }
    for (const auto& [attributes, members] : m_by_attributes) {
      if (members.size() < 2) {
        continue;
      }
      const FamilyId id = m_next++;
      for (const std::size_t member : members) {
        m_family[member] = id;
      }
    }
  }

  std::vector<FamilyId> take() { return std::move(m_family); }

 private:
  CandidateFiles& m_files;
  std::vector<FamilyId> m_family;
  FamilyId m_next = 0;
  std::map<std::string, std::vector<std::size_t>> m_by_attributes;
  std::string m_attributes;
};

// The candidates in sets that may join: files of different owner, group or
// mode never join, so they start apart, and one whose access matches no
// other is not read at all. So do files whose size changed since the walk:
// each is read as long as it was when its status was taken. Within a set,
// inode order follows the disk layout more closely.
std::vector<std::vector<std::size_t>> access_sets(
    const std::vector<ContentCandidate>& candidates) {
  const auto key = [&](std::size_t i) {
    const Identity& id = candidates[i].identity;
    return std::tuple(id.size, id.uid, id.gid, id.mode);
  };
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tuple(key(a), candidates[a].identity.ino) <
           std::tuple(key(b), candidates[b].identity.ino);
  });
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

// Where the files of `set` are not in memory yet (a read that may not wait
// finds nothing), asks for the ends of all of them at once, so that the
// disk serves many requests together rather than one after another.
void fetch_ends_when_cold(const std::vector<std::size_t>& set,
                          const Layout& layout, CandidateFiles& files) {
  if (layout.size == 0 || !files.ensure_open(set.front())) {
    return;
  }
  char byte = 0;
  iovec probe{&byte, 1};
  if (::preadv2(files.fd(set.front()), &probe, 1, 0, RWF_NOWAIT) >= 0 ||
      errno != EAGAIN) {
    return;
  }
  for (const std::size_t member : set) {
    const int fd = files.fd(member);
    if (fd < 0) {
      continue;
    }
    (void)::posix_fadvise(fd, 0, static_cast<off_t>(layout.head_end),
                          POSIX_FADV_WILLNEED);
    if (layout.tail_from > layout.head_end) {
      (void)::posix_fadvise(fd, static_cast<off_t>(layout.tail_from),
                            static_cast<off_t>(layout.size - layout.tail_from),
                            POSIX_FADV_WILLNEED);
    }
  }
}

// Splits `set` by its head, then by its tail, and returns the sets still
// tied, whose middles are left to compare.
std::vector<std::vector<std::size_t>> split_ends(std::vector<std::size_t> set,
                                                 const Layout& layout,
                                                 CandidateFiles& files,
                                                 BlockSplitter& splitter) {
  std::vector<std::vector<std::size_t>> tied;
  if (layout.size == 0) {
    // Nothing to read, but a file that cannot be opened joins nothing.
    std::erase_if(
        set, [&](std::size_t member) { return !files.ensure_open(member); });
  }
  TiedSet head;
  head.members = std::move(set);
  splitter.split(std::move(head), layout.head_end, k_end_block,
                 [&](std::vector<std::size_t> alike) {
                   TiedSet tail;
                   tail.members = std::move(alike);
                   tail.from = layout.tail_from;
                   splitter.split(std::move(tail), layout.size, k_end_block,
                                  [&](std::vector<std::size_t> both) {
                                    tied.push_back(std::move(both));
                                  });
                 });
  return tied;
}

}  // namespace

std::vector<FamilyId> sort_into_families(
    std::vector<ContentCandidate>& candidates, std::size_t max_open_files,
    std::size_t threads) {
  if (candidates.size() < 2) {
    return std::vector<FamilyId>(candidates.size(), k_no_family);
  }
  CandidateFiles files(candidates, max_open_files);
  Families families(files);
  BlockSplitter splitter(files.opening_reader());
  const BlockSplitter::Done add = [&](const std::vector<std::size_t>& alike) {
    families.add(alike);
  };
  for (std::vector<std::size_t>& set : access_sets(candidates)) {
    if (sys::stop_requested()) {
      break;
    }
    const Layout layout(candidates[set.front()].identity.size);
    fetch_ends_when_cold(set, layout, files);
    std::vector<std::vector<std::size_t>> tied =
        split_ends(std::move(set), layout, files, splitter);
    compare_middles(tied, layout, files, splitter, threads, add);
  }
  return families.take();
}

}  // namespace fyldra::search::engine
