// Families: the occurrences of one size group whose files are identical,
// and how many of them name each inode as the rounds change them.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "search/engine/group.hpp"

namespace fyldra::search::engine {

// How many occurrences of a family name each inode. Inodes stand in
// order, and one no longer named keeps its place with none: most families
// are small and many, and a vector costs one allocation where a map costs
// one an inode.
class InodeTally {
 public:
  InodeTally() = default;
  // From the inodes the occurrences name, in any order; sorts them.
  explicit InodeTally(std::vector<std::uint64_t>& inos);

  // `count` more occurrences name `ino`, or `count` fewer.
  void add(std::uint64_t ino, std::size_t count);
  void remove(std::uint64_t ino, std::size_t count);
  // The inodes named by at least one occurrence.
  std::size_t distinct() const { return m_distinct; }

 private:
  // Where `ino` stands, or would.
  std::vector<std::pair<std::uint64_t, std::size_t>>::iterator place(
      std::uint64_t ino);

  std::vector<std::pair<std::uint64_t, std::size_t>> m_counts;
  std::size_t m_distinct = 0;
};

// The occurrences whose files are identical (of one owner, group, mode and
// set of extended attributes), in group order, and how many of them name
// each inode now. Once one inode is left, no pair of the family can
// produce a line.
struct Family {
  std::vector<std::size_t> members;
  std::size_t cursor = 0;  // members[0, cursor) stand before the current one
  InodeTally per_inode;
  // The family's files that have all the names they may have, and whether
  // one of its names may still be owed the line that says so: once a round
  // of such a first file has told every name below it, its later rounds
  // have nothing to do until a name leaves it.
  std::unordered_map<std::uint64_t, bool> may_tell;

  // `count` occurrences no longer name `ino`.
  void remove(std::uint64_t ino, std::size_t count);
  // `count` occurrences now name `to` instead of `from`.
  void move(std::uint64_t from, std::uint64_t to, std::size_t count);
};

// By family id: the sorter numbers the families it finds from 0.
using Families = std::vector<Family>;

// Gives each name of `group` the family of its candidate, from
// `family_of_candidate`, and returns the group's families, each with its
// cursor after its last member; many are tallied on up to `threads`
// threads.
Families join_families(Group& group,
                       const std::vector<FamilyId>& family_of_candidate,
                       std::size_t threads);

// The rounds of the pair loop over `group`'s families: for each first
// member i from the last down to 1 whose name has a family, moves that
// family's cursor to stand at i and calls `round(i, family)`. Stops once
// `round` returns false.
void for_each_round(const Group& group, Families& families,
                    const std::function<bool(std::size_t, Family&)>& round);

}  // namespace fyldra::search::engine
