// Families: the occurrences of one size group whose files are identical,
// and how many of them name each inode as the rounds change them.
#include "search/engine/families.hpp"

#include <algorithm>

namespace fyldra::search::engine {

void Family::remove(std::uint64_t ino, std::size_t count) {
  auto found = per_inode.find(ino);
  if (found != per_inode.end() && (found->second -= count) == 0) {
    per_inode.erase(found);
  }
}

void Family::move(std::uint64_t from, std::uint64_t to, std::size_t count) {
  remove(from, count);
  per_inode[to] += count;
  if (auto full = may_tell.find(from); full != may_tell.end()) {
    full->second = true;
  }
}

Families join_families(Group& group,
                       const std::vector<FamilyId>& family_of_candidate) {
  for (Name& name : group.names) {
    if (name.candidate != k_no_candidate) {
      name.family = family_of_candidate[name.candidate];
    }
  }
  FamilyId count = 0;
  for (const FamilyId id : family_of_candidate) {
    if (id != k_no_family) {
      count = std::max<FamilyId>(count, id + 1);
    }
  }
  Families families(count);
  for (std::size_t i = 0; i < group.paths.size(); ++i) {
    const Name& name = group.name(i);
    if (name.family == k_no_family) {
      continue;
    }
    Family& family = families[name.family];
    family.members.push_back(i);
    ++family.per_inode[name.identity.ino];
  }
  for (Family& family : families) {
    family.cursor = family.members.size();
  }
  return families;
}

void for_each_round(const Group& group, Families& families,
                    const std::function<bool(std::size_t, Family&)>& round) {
  for (std::size_t i = group.paths.size(); i-- > 1;) {
    const FamilyId id = group.name(i).family;
    if (id == k_no_family) {
      continue;
    }
    Family& family = families[id];
    --family.cursor;
    if (!round(i, family)) {
      return;
    }
  }
}

}  // namespace fyldra::search::engine
