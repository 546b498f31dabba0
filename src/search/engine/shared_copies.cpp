// Files whose blocks are all one another's (reflinked copies): the same
// bytes, known from where they lie without reading them.
#include "search/engine/shared_copies.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "search/tuning.hpp"
#include "sys/extents.hpp"

namespace fyldra::search::engine {

namespace {

// A file of the set whose bytes all lie in shared blocks, and where.
struct Mapped {
  std::uint64_t dev = 0;  // places are a device's own
  std::size_t place = 0;  // in the set
  std::vector<sys::Extent> extents;
};

// Whether `a` lies before `b`: by device, then extent by extent.
bool lies_before(const Mapped& a, const Mapped& b) {
  const auto key = [](const sys::Extent& e) {
    return std::tuple(e.logical, e.physical, e.length);
  };
  if (a.dev != b.dev) {
    return a.dev < b.dev;
  }
  return std::lexicographical_compare(
      a.extents.begin(), a.extents.end(), b.extents.begin(), b.extents.end(),
      [&](const sys::Extent& x, const sys::Extent& y) {
        return key(x) < key(y);
      });
}

// Whether `a` and `b` lie in the same blocks of one device.
bool lie_alike(const Mapped& a, const Mapped& b) {
  return a.dev == b.dev &&
         std::equal(a.extents.begin(), a.extents.end(), b.extents.begin(),
                    b.extents.end(),
                    [](const sys::Extent& x, const sys::Extent& y) {
                      return x.logical == y.logical &&
                             x.physical == y.physical && x.length == y.length;
                    });
}

}  // namespace

std::vector<std::vector<std::size_t>> take_shared_copies(
    std::vector<std::size_t>& set, const CandidateFiles& files) {
  std::vector<Mapped> mapped;
  std::map<std::uint64_t, bool> sharing;  // by device: may share blocks
  std::size_t extents_kept = 0;
  for (std::size_t k = 0; k < set.size(); ++k) {
    const Identity& identity = files.candidates()[set[k]].identity;
    if (identity.size == 0 || extents_kept >= k_most_mapped_extents) {
      break;
    }
    (void)files.with_file(set[k], [&](int fd) {
      auto [known, fresh] = sharing.try_emplace(identity.dev, false);
      if (fresh) {
        known->second = sys::may_share_blocks(fd);
      }
      if (!known->second) {
        return true;
      }
      std::optional<std::vector<sys::Extent>> extents =
          sys::shared_extents(fd, identity.size, k_most_extents_of_a_copy);
      if (extents) {
        extents_kept += extents->size();
        mapped.push_back(Mapped{identity.dev, k, std::move(*extents)});
      }
      return true;
    });
  }
  std::vector<std::vector<std::size_t>> copies;
  if (mapped.size() < 2) {
    return copies;
  }
  std::sort(mapped.begin(), mapped.end(), [](const Mapped& a, const Mapped& b) {
    return lies_before(a, b) || (!lies_before(b, a) && a.place < b.place);
  });
  std::vector<char> taken(set.size());
  for (std::size_t begin = 0; begin < mapped.size();) {
    std::size_t end = begin + 1;
    while (end < mapped.size() && lie_alike(mapped[begin], mapped[end])) {
      ++end;
    }
    if (end - begin >= 2) {
      std::vector<std::size_t>& copy = copies.emplace_back();
      for (std::size_t m = begin; m < end; ++m) {
        copy.push_back(set[mapped[m].place]);
        taken[mapped[m].place] = static_cast<char>(m != begin);
      }
    }
    begin = end;
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < set.size(); ++k) {
    if (taken[k] == 0) {
      set[kept++] = set[k];
    }
  }
  set.resize(kept);
  return copies;
}

}  // namespace fyldra::search::engine
