// A large set split by its ends on several threads: files whose ends hash
// alike are compared byte for byte, however they were read and kept.
#include "search/engine/ends.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "search/engine/block_hash.hpp"
#include "search/engine/content_families.hpp"
#include "search/file_access.hpp"
#include "search/tuning.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// Two 16-byte files that differ and whose contents have the same XXH3-64
// hash, 0xef5850f73634d3e1 (found once by a collision search). Of a file
// this short the ends are the whole file.
constexpr char k_colliding_a[] = "6eae562892217ab4";
constexpr char k_colliding_b[] = "167351a50724d5bf";

TEST(SplitEnds, TheCollidingFilesHashAlike) {
  EXPECT_NE(std::string(k_colliding_a), std::string(k_colliding_b));
  EXPECT_EQ(block_hash(k_colliding_a, 16), block_hash(k_colliding_b, 16));
}

// Many copies of each of the two colliding files, taken turn about: more
// than one thread splits alone, so their ends are hashed on several
// threads, and the hashes tie. Read from files all open, from ends kept in
// memory (more files than may stay open) and opened for each visit alone,
// each file finds its copies and none of the other's.
TEST(SplitEnds, EndsThatHashAlikeAreComparedByteForByte) {
  constexpr std::size_t k_files = 2 * k_files_a_task + 32;
  test::TempTree tree;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < k_files; ++i) {
    paths.push_back(tree.path("f" + std::to_string(i)));
    tree.file("f" + std::to_string(i),
              i % 2 == 0 ? k_colliding_a : k_colliding_b);
  }
  const struct {
    std::size_t budget;
    SetAccess access;
    const char* why;
  } rows[] = {
      {k_files + 8, SetAccess::open, "all open"},
      {16, SetAccess::open, "beyond the files kept open, the ends kept"},
      {16, SetAccess::apart, "each opened for its visit alone, the ends kept"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<ContentCandidate> candidates;
    std::vector<sys::Fd> files;
    for (const std::string& path : paths) {
      struct stat status {};
      sys::Fd& file = files.emplace_back();
      ASSERT_EQ(open_regular_path(path, file, status), 0);
      candidates.push_back(ContentCandidate{path, identity_of(status)});
      if (files.size() > row.budget) {
        file = sys::Fd();
      }
    }
    CandidateFiles sorted(std::move(candidates), std::move(files), row.budget,
                          1, row.access);
    const std::vector<FamilyId> families =
        sort_into_families(sorted, 4, FamilyFiles::close);
    ASSERT_EQ(families.size(), k_files);
    EXPECT_NE(families[0], k_no_family);
    EXPECT_NE(families[1], k_no_family);
    EXPECT_NE(families[0], families[1]);
    for (std::size_t i = 2; i < k_files; ++i) {
      EXPECT_EQ(families[i], families[i % 2]) << "file " << i;
    }
  }
}

}  // namespace
}  // namespace fyldra::search::engine
