// One size group as the grouped engine holds it: its members in the pair
// loop's order, its distinct names and where each occurrence is reached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "present/pair.hpp"
#include "search/engine/pinned_files.hpp"
#include "search/engine/types.hpp"
#include "search/file_access.hpp"
#include "search/walk/path_store.hpp"

namespace fyldra::search::engine {

// One distinct name of the group: a directory entry. A path given twice
// (repeated or nested targets, a directory reached through a bind mount)
// occurs twice in the group, but both occurrences are this one name: what
// a replacement does to it, both see, as they would through the file
// system.
struct Name {
  walk::NodeId dir = 0;   // the directory of its first occurrence
  std::string_view path;  // its first occurrence's, to open it by
  InodeKey dir_id;        // its directory's identity
  // The entry: the end of `path`, so that its data ends in a NUL.
  std::string_view entry;
  Identity identity;  // the file the name names now, as far as this run knows
  std::size_t occurrences = 0;
  // The distinct file it named when opened, among the group's candidates:
  // none when it could not be opened, or changed between two of its
  // occurrences' queries.
  std::size_t candidate = k_no_candidate;
  FamilyId family = k_no_family;
  bool changed = false;  // no longer known to match its family

  NameKey key() const {
    return NameKey{dir_id.dev, dir_id.ino, std::string(entry)};
  }
};

// Where an occurrence of a name is reached: the directory of its own
// path, and that path's directory part for messages. Through a bind mount
// one name has two places, and links between places on two mounts fail
// as they do for the pair loop.
struct Place {
  walk::NodeId dir = 0;
  std::string_view dir_path;  // a view of the group's paths
};

// The group: member i is paths[i], an occurrence of names[name_of[i]]
// reached at places[i]. Members stand in the pair loop's order.
struct Group {
  std::uint64_t size = 0;
  std::vector<std::string> paths;
  std::vector<Name> names;
  std::vector<std::size_t> name_of;
  std::vector<Place> places;
  // What the pair texts need of each path, worked out once: a path stands
  // in many pairs. Empty until a report needs it.
  std::vector<present::KnownPath> known;
  // In a real run, the files of its families held open since they were
  // compared, until its names are replaced.
  PinnedFiles pinned;
  // No name is replaced before this moment (see `settled_from`).
  std::int64_t settled_from = INT64_MIN;

  Name& name(std::size_t member) { return names[name_of[member]]; }
  const Name& name(std::size_t member) const { return names[name_of[member]]; }
};

// Items [0, `count`) by directory, `dir_of(i)` being item i's: the items
// of each directory in their order, directories in the order first met.
std::vector<std::vector<std::size_t>> by_directory(
    std::size_t count, const std::function<walk::NodeId(std::size_t)>& dir_of);

}  // namespace fyldra::search::engine
