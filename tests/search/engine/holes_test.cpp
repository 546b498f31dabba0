// Files with holes compared by the ranges that hold data: a hole reads as
// zeros without being read.
#include "search/engine/holes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "search/counters.hpp"
#include "search/run.hpp"
#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// Builds sparse files in a temporary tree and checks both the result and the number of bytes read
// to reach it. One test makes a whole run and takes two names sharing an inode as the sign that
// the files were found equal; the other calls the functions on data ranges directly. Both reset
// the shared counters just before the work they measure.
constexpr std::uint64_t k_size = std::uint64_t{4} << 20;
constexpr std::uint64_t k_mib = std::uint64_t{1} << 20;

using Layout = std::vector<std::pair<std::uint64_t, std::string>>;

// A pair of files of one size, written as sparse files with data at the
// offsets given (or, for `dense`, with every byte written), and whether
// they are equal, with the bytes that reading them must take.
TEST(Holes, SparseFilesAreComparedByTheirData) {
  const std::string data(4096, 'd');
  const std::string other(4096, 'x');
  const std::string zeros(k_size, '\0');
  std::string zeros_and_data = zeros;
  // Replaces as many bytes as it inserts, so the size stays k_size and the text equals what a
  // sparse file with data at 1 MiB reads as.
  zeros_and_data.replace(k_mib, data.size(), data);
  const struct {
    Layout a;
    Layout b;
    bool b_dense;  // b written whole, zeros included
    bool equal;
    // Counts the data ranges of both files: one block against a file written whole is 4096 +
    // 4194304 = 4198400 bytes.
    std::uint64_t bytes;
    const char* why;
  } rows[] = {
      {{{k_mib, data}},
       {{k_mib, data}},
       false,
       true,
       2 * 4096,
       "holes against holes"},
      {{{k_mib, data}},
       {{0, zeros_and_data}},
       true,
       true,
       4096 + k_size,
       "holes against data of zeros"},
      {{{k_mib, data}},
       {{k_mib, data}, {2 * k_mib, other}},
       false,
       false,
       3 * 4096,
       "holes against data that is not zeros"},
      {{{k_size - 4096, data}},
       {{k_size - 4096, data}},
       false,
       true,
       2 * 4096,
       "data at the very end"},
      {{{0, std::string(k_size, 'n')}},
       {{0, std::string(k_size, 'n')}},
       true,
       true,
       2 * k_size,
       "no hole"},
      {{}, {}, false, true, 0, "all hole"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    test::TempTree tree;
    tree.sparse_file("a", k_size, row.a);
    tree.sparse_file("b", k_size, row.b);
    struct stat status {};
    ASSERT_EQ(::stat(tree.path("a").c_str(), &status), 0);
    // st_blocks counts units of 512 bytes, so a file without holes takes at least 8192 of them
    // here. Rows where a is empty or written whole are left out, as their block count is not what
    // this check is about.
    if (static_cast<std::uint64_t>(status.st_blocks) * 512 >= k_size &&
        !row.a.empty() && row.a.front().second.size() < k_size) {
      GTEST_SKIP() << "the file system under /tmp keeps no holes";
    }
    RunSettings settings;
    settings.verbosity = -1;
    counters() = Counters{};
    run({tree.root()}, settings);
    // The run is a real one, so equal files end as two names of one inode.
    EXPECT_EQ(test::inode_of(tree.path("a")) == test::inode_of(tree.path("b")),
              row.equal);
    EXPECT_EQ(counters().bytes_read, row.bytes);
  }
}

TEST(Holes, ReadAroundHolesReadsOnlyTheData) {
  test::TempTree tree;
  tree.sparse_file("f", 3 * 4096, {{4096, std::string(4096, 'd')}});
  const DataMap data = {sys::ByteRange{4096, 8192}};
  const sys::Fd fd(::open(tree.path("f").c_str(), O_RDONLY | O_CLOEXEC));
  // Filled with question marks so that zeros found in the holes must have been put there by the
  // call.
  std::string buffer(6000, '?');
  counters() = Counters{};
  ASSERT_TRUE(
      read_around_holes(fd.get(), data, buffer.data(), buffer.size(), 3000));
  // The read covers 3000 to 9000: 1096 zeros up to 4096, the 4096 bytes of data, then 808 zeros
  // after 8192.
  EXPECT_EQ(buffer, std::string(1096, '\0') + std::string(4096, 'd') +
                        std::string(808, '\0'));
  EXPECT_EQ(counters().bytes_read, 4096u);
  EXPECT_EQ(next_data_at(data, 0), 4096u);
  EXPECT_EQ(next_data_at(data, 5000), 5000u);
  // The end of a range is exclusive, so no data is left at 8192 and the largest value says so.
  EXPECT_EQ(next_data_at(data, 8192), UINT64_MAX);
  const DataMap other = {sys::ByteRange{0, 100}, sys::ByteRange{6000, 9000}};
  // The ranges are merged and cut to 50..8500: 0..100 becomes 50..100, while 4096..8192 and
  // 6000..9000 overlap and become 4096..8500.
  EXPECT_EQ(data_in_any({&data, &other}, 50, 8500),
            (DataMap{{50, 100}, {4096, 8500}}));
}

}  // namespace
}  // namespace fyldra::search::engine
