// The middles of files tied at both ends, compared in stretches on several
// threads: files join only where they are alike in every stretch.
#include "search/engine/middles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "search/engine/content_families.hpp"
#include "search/file_access.hpp"
#include "search/tuning.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// The family of each of `contents`, written as files, sorted on four
// threads with every file open.
std::vector<FamilyId> families_of(const std::vector<std::string>& contents) {
  test::TempTree tree;
  std::vector<std::string> paths;
  std::vector<ContentCandidate> candidates;
  std::vector<sys::Fd> files;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    paths.push_back(tree.path("f" + std::to_string(i)));
    tree.file("f" + std::to_string(i), contents[i]);
  }
  for (const std::string& path : paths) {
    struct stat status {};
    sys::Fd& file = files.emplace_back();
    EXPECT_EQ(open_regular_path(path, file, status), 0);
    candidates.push_back(ContentCandidate{path, identity_of(status)});
  }
  CandidateFiles sorted(std::move(candidates), std::move(files),
                        contents.size() + 4);
  return sort_into_families(sorted, 4, FamilyFiles::close);
}

std::string with_byte(std::string text, std::size_t at, char value) {
  text[at] = value;
  return text;
}

// Four files alike at both ends, of a middle cut into stretches of 1 MiB
// (the reading of a task, shared by the four): enough stretches for
// several tasks. Two files apart from the others and from each other in
// one stretch, alike in all the rest, are alike with no file: being apart
// from all in a stretch is no likeness there.
TEST(CompareMiddles, FilesJoinOnlyWhereAlikeInEveryStretch) {
  const std::size_t size = 3 * (k_task_bytes / 4) + 2 * k_end_block + 1000;
  const std::string base(size, 'm');
  const std::size_t second = k_end_block + k_task_bytes / 4 + 10;
  const struct {
    std::vector<std::string> contents;
    std::vector<int> family;  // -1: none; else the index of its first file
    const char* why;
  } rows[] = {
      {{base, base, base, base}, {0, 0, 0, 0}, "all alike"},
      {{base, base, with_byte(base, second, 'x'), with_byte(base, second, 'y')},
       {0, 0, -1, -1},
       "two apart from every other in the second stretch"},
      {{base, base, with_byte(base, second, 'x'), with_byte(base, second, 'x')},
       {0, 0, 2, 2},
       "two alike, apart from the others in the second stretch"},
      {{with_byte(base, second, 'a'), with_byte(base, second, 'b'),
        with_byte(base, second, 'c'), with_byte(base, second, 'd')},
       {-1, -1, -1, -1},
       "each apart in the second stretch"},
      {{base, with_byte(base, size - k_end_block - 1, 'z'), base,
        with_byte(base, size - k_end_block - 1, 'z')},
       {0, 1, 0, 1},
       "two families apart in the last byte of the middle"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::vector<FamilyId> families = families_of(row.contents);
    ASSERT_EQ(families.size(), row.family.size());
    for (std::size_t i = 0; i < families.size(); ++i) {
      if (row.family[i] < 0) {
        EXPECT_EQ(families[i], k_no_family) << "file " << i;
      } else {
        EXPECT_NE(families[i], k_no_family) << "file " << i;
        EXPECT_EQ(families[i],
                  families[static_cast<std::size_t>(row.family[i])])
            << "file " << i;
      }
    }
    // Files of different families are apart.
    for (std::size_t i = 0; i < families.size(); ++i) {
      for (std::size_t j = 0; j < families.size(); ++j) {
        if (row.family[i] >= 0 && row.family[j] >= 0 &&
            row.family[i] != row.family[j]) {
          EXPECT_NE(families[i], families[j]) << i << " and " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fyldra::search::engine
