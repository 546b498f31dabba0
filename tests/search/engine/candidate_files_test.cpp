// The candidate files of a size group: only the file whose identity was
// taken is ever read, whichever way it is opened.
#include "search/engine/candidate_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "search/identity.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// A file's status is taken, then another file of the same size is renamed
// over its name (as a writer replacing it would): neither way of opening
// it by name reads the newcomer.
TEST(CandidateFiles, ANameGivenToAnotherFileIsNotRead) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "as taken");
    test::TempTree tree;
    tree.file("a", "the first file\n");
    tree.file("b", "the other file\n");
    const std::string path = tree.path("a");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    if (replaced) {
      ASSERT_EQ(std::rename(tree.path("b").c_str(), path.c_str()), 0);
    }
    ContentCandidate candidate;
    candidate.path = path;
    candidate.identity = identity_of(status);
    candidate.allocated = allocated_bytes(status);
    candidate.links = status.st_nlink;
    CandidateFiles files({candidate}, std::vector<sys::Fd>(1), 1);

    bool used = false;
    EXPECT_EQ(files.with_file(0,
                              [&](int) {
                                used = true;
                                return true;
                              }),
              !replaced);
    EXPECT_EQ(used, !replaced);
    EXPECT_EQ(files.ensure_open(0), !replaced);
    EXPECT_EQ(files.fd(0) >= 0, !replaced);
  }
}

}  // namespace
}  // namespace fyldra::search::engine
