// Two open files compared: equal only when every byte and the length agree,
// to the last stretch, and the bytes read counted exactly.
#include "search/compare.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "search/counters.hpp"
#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

constexpr std::uint64_t k_kib = 1024;

// The text is taken by value, so the caller's base stays as it was for the next row. The index
// must be below the length, since operator[] does not check it.
std::string with_byte(std::string text, std::size_t at, char value) {
  text[at] = value;
  return text;
}

// Two files of the given contents, opened; a file written as unreadable is
// opened for writing only, so that each read of it fails.
struct Pair {
  // Declared before the descriptors and so destroyed after them: both files are closed before the
  // tree goes.
  test::TempTree tree;
  sys::Fd first;
  sys::Fd second;

  Pair(const std::string& a, const std::string& b, bool a_unreadable = false,
       bool b_unreadable = false) {
    tree.file("a", a);
    tree.file("b", b);
    // Reading a write-only descriptor fails with EBADF even for root, whom a file mode without
    // read permission would not stop.
    first = sys::Fd(
        ::open(tree.path("a").c_str(), a_unreadable ? O_WRONLY : O_RDONLY));
    second = sys::Fd(
        ::open(tree.path("b").c_str(), b_unreadable ? O_WRONLY : O_RDONLY));
  }
};

TEST(ContentsEqual, EveryByteAndTheLengthAgree) {
  // All one letter, so a copy shortened by substr(1) still matches up to its end and only the
  // length tells the two apart.
  const std::string base(3000, 'a');  // three reads and a part
  const struct {
    std::string a;
    std::string b;
    bool a_unreadable;
    bool b_unreadable;
    bool equal;
    // The sum over both files: a difference in the first byte costs 1024 from each, so 2048, and a
    // shorter file gives 2999 + 3000 = 5999. An empty second file still leaves the first one's
    // 1024 counted, but a failed read on either side leaves 0.
    std::uint64_t bytes_read;
    const char* why;
  } rows[] = {
      {"", "", false, false, true, 0, "both empty"},
      {base, base, false, false, true, 6000, "alike, each byte read once"},
      {base, with_byte(base, 2999, 'b'), false, false, false, 6000,
       "apart in the last byte"},
      {base, with_byte(base, 0, 'b'), false, false, false, 2048,
       "apart in the first byte, the rest unread"},
      {base.substr(1), base, false, false, false, 5999, "the first shorter"},
      {base, base.substr(1), false, false, false, 5999, "the second shorter"},
      {base, "", false, false, false, 1024, "the second empty"},
      {base, base, true, false, false, 0, "the first cannot be read"},
      {base, base, false, true, false, 0, "the second cannot be read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Pair pair(row.a, row.b, row.a_unreadable, row.b_unreadable);
    // The counters outlive a call, so they are reset for each row, just before the comparison;
    // otherwise the rows would add up.
    counters() = Counters{};
    EXPECT_EQ(contents_equal(pair.first.get(), pair.second.get()), row.equal);
    EXPECT_EQ(counters().bytes_read, row.bytes_read);
  }
}

TEST(SameContents, EveryStretchAndTheEndAgree) {
  // 200 KiB is three stretches and 8 KiB more, so the change at 150 KiB falls in the third, which
  // runs from 128 to 192 KiB.
  const std::string base(200 * k_kib, 'a');  // stretches of 64 KiB and a part
  const std::string two(128 * k_kib, 'a');   // two stretches exactly
  const struct {
    std::string a;
    std::string b;
    // The size the caller claims for both files, which either may contradict. When a file is one
    // byte longer, all bytes within the size agree, so only a look past the size can tell; at 128
    // KiB that look starts just where a stretch ends.
    std::uint64_t size;
    bool a_unreadable;
    bool b_unreadable;
    bool equal;
    const char* why;
  } rows[] = {
      {"", "", 0, false, false, true, "both empty"},
      {"", "x", 0, false, false, false, "the second longer than empty"},
      {"x", "", 0, false, false, false, "the first longer than empty"},
      {base, base, base.size(), false, false, true, "alike"},
      {two, two, two.size(), false, false, true,
       "alike, ending where a stretch ends"},
      {base, with_byte(base, 0, 'b'), base.size(), false, false, false,
       "apart in the first byte"},
      {base, with_byte(base, 150 * k_kib, 'b'), base.size(), false, false,
       false, "apart past the first stretch"},
      {base, with_byte(base, base.size() - 1, 'b'), base.size(), false, false,
       false, "apart in the last byte"},
      {two, two + "x", two.size(), false, false, false,
       "the second a byte past the size"},
      {two + "x", two, two.size(), false, false, false,
       "the first a byte past the size"},
      {base.substr(1), base, base.size(), false, false, false,
       "the first a byte short"},
      {base, base.substr(1), base.size(), false, false, false,
       "the second a byte short"},
      {base, base, base.size(), true, false, false, "the first cannot be read"},
      {base, base, base.size(), false, true, false,
       "the second cannot be read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Pair pair(row.a, row.b, row.a_unreadable, row.b_unreadable);
    counters() = Counters{};
    EXPECT_EQ(same_contents(pair.first.get(), pair.second.get(), row.size),
              row.equal);
    // Only the failing rows check the count here; the test below checks it for files that are
    // equal.
    if (row.a_unreadable || row.b_unreadable) {
      EXPECT_EQ(counters().bytes_read, 0u) << "a failed read counts nothing";
    }
  }
}

// Both files are read once to their end and one byte past it, and the
// bytes read are counted; the files' offsets stay where they were.
TEST(SameContents, ReadsEachByteOnceAndCountsIt) {
  // An empty file, one ending inside a stretch (1000 KiB is 15 stretches and 40 KiB) and one
  // ending exactly on a stretch boundary.
  for (const std::uint64_t size :
       {std::uint64_t{0}, 1000 * k_kib, 128 * k_kib}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string data(size, 'a');
    Pair pair(data, data);
    counters() = Counters{};
    EXPECT_TRUE(same_contents(pair.first.get(), pair.second.get(), size));
    // For 1000 KiB this is 2048000 bytes. The look past the end finds nothing and so adds nothing.
    EXPECT_EQ(counters().bytes_read, 2 * size);
    // Seeking by 0 from the current position reports the offset without moving it. A plain read()
    // would have left it at the file's end, and a later reader of the same descriptor would start
    // there.
    EXPECT_EQ(::lseek(pair.first.get(), 0, SEEK_CUR), 0);
    EXPECT_EQ(::lseek(pair.second.get(), 0, SEEK_CUR), 0);
  }
}

}  // namespace
}  // namespace fyldra::search
