// One size group as the grouped engine holds it: its members in the pair
// loop's order, its distinct names and where each occurrence is reached.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "present/pair.hpp"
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
  // The files held open since they were compared, sorted: a name found to
  // name one of these numbers names that very file, for no other can take
  // its number while it is open. Another file may come to have the number
  // and the status of one not held (numbers are given again at once, and
  // times are coarse), so its contents are compared again before it is
  // joined.
  std::vector<InodeKey> pinned;

  bool is_pinned(const Identity& file) const {
    return std::binary_search(pinned.begin(), pinned.end(),
                              InodeKey{file.dev, file.ino});
  }

  Name& name(std::size_t member) { return names[name_of[member]]; }
  const Name& name(std::size_t member) const { return names[name_of[member]]; }
};

}  // namespace fyldra::search::engine
