// Sorting a group's distinct files into families: which files stay open
// for the rounds.
#include "search/engine/content_families.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "search/file_access.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// The files of one family, all open, with room for `budget` open at once:
// half the budget stays open, pinned for the rounds, so that as many
// remain for comparing; every other file is closed.
TEST(ContentFamilies, FamiliesKeepHalfTheBudgetOpen) {
  constexpr std::size_t k_budget = 8;
  test::TempTree tree;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < k_budget; ++i) {
    paths.push_back(tree.path("f" + std::to_string(i)));
    tree.file("f" + std::to_string(i), "one family\n");
  }
  paths.push_back(tree.path("alone"));
  tree.file("alone", "one alone!\n");
  for (const FamilyFiles kept : {FamilyFiles::keep_open, FamilyFiles::close}) {
    std::vector<ContentCandidate> candidates;
    std::vector<sys::Fd> files;
    for (const std::string& path : paths) {
      struct stat status {};
      sys::Fd& file = files.emplace_back();
      ASSERT_EQ(open_regular_path(path, file, status), 0);
      candidates.push_back(ContentCandidate{path, identity_of(status)});
    }
    files.back() = sys::Fd();  // beyond the budget
    CandidateFiles sorted(std::move(candidates), std::move(files), k_budget);
    const std::vector<FamilyId> families = sort_into_families(sorted, 1, kept);
    ASSERT_EQ(families.size(), k_budget + 1);
    EXPECT_EQ(families.back(), k_no_family);
    for (std::size_t i = 1; i < k_budget; ++i) {
      EXPECT_EQ(families[i], families[0]);
    }
    EXPECT_EQ(sorted.pin_open().size(),
              kept == FamilyFiles::keep_open ? k_budget / 2 : 0u);
  }
}

}  // namespace
}  // namespace fyldra::search::engine
