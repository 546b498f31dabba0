// The files whose status a run's own replacements changed.
#pragma once

#include <set>

#include "search/identity.hpp"

namespace fyldra::search {

// The files of one size group whose status the run's own replacements
// changed: first files that gained a name, second files that lost one,
// copies made. Their status change times are the run's own doing from then
// on, and say nothing of other processes: each was seen unchanged since
// the run began, and had settled, before a replacement first changed it.
// For one thread.
class OwnChanges {
 public:
  void add(const InodeKey& file) { m_files.insert(file); }
  bool has(const InodeKey& file) const { return m_files.count(file) != 0; }

 private:
  std::set<InodeKey> m_files;
};

}  // namespace fyldra::search
