// The progress line's texts and their cut to a width.
#include "present/progress_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace fyldra::present {
namespace {

// The walk has no total yet, so its line is a bare count. The compare line joins percentage,
// bytes, time left when known, and names; the rows pin where one of these changes or meets a
// limit.
TEST(ProgressText, Phases) {
  EXPECT_EQ(walk_progress(0), "fyldra: 0 files seen");
  EXPECT_EQ(walk_progress(1234567), "fyldra: 1234567 files seen");
  struct Row {
    // Filled by position: bytes compared, total bytes, names checked, names to check, names linked
    // or to link, seconds left. Swapping two of the numbers still compiles, so a new row must keep
    // the order.
    CompareFigures figures;
    LinkCount count;
    const char* expected;
    const char* why;
  };
  // The percentage is rounded down and capped: 999 of 1000 gives 99, and 5000 of 1000 shows as
  // 1000 of 1000. A total of 0 reads as 100%. Near UINT64_MAX, multiplying the bytes by 100 first
  // would overflow 64 bits. The checked part shows while the third figure is below the fourth
  // (1/2) and goes once they agree (9 and 9).
  const Row rows[] = {
      {{0, 4096, 0, 2, 0, std::nullopt},
       LinkCount::linked,
       "fyldra: 0% compared (0 B of 4.0 KiB), 0 names linked, 0/2 checked",
       "at the start"},
      {{0, 4096, 1, 2, 0, std::nullopt},
       LinkCount::linked,
       "fyldra: 0% compared (0 B of 4.0 KiB), 0 names linked, 1/2 checked",
       "names checked before any byte is read"},
      {{3ULL << 20, 12ULL << 20, 9, 9, 7, std::nullopt},
       LinkCount::to_link,
       "fyldra: 25% compared (3.0 MiB of 12.0 MiB), 7 names to link",
       "a dry run"},
      {{999, 1000, 2, 2, 1, std::nullopt},
       LinkCount::linked,
       "fyldra: 99% compared (999 B of 1000 B), 1 names linked",
       "rounded down, never 100% early"},
      {{5000, 1000, 3, 3, 2, std::nullopt},
       LinkCount::linked,
       "fyldra: 100% compared (1000 B of 1000 B), 2 names linked",
       "copies read more than the total"},
      {{0, 0, 0, 0, 0, std::nullopt},
       LinkCount::linked,
       "fyldra: 100% compared (0 B of 0 B), 0 names linked",
       "only empty files"},
      {{UINT64_MAX - 1, UINT64_MAX, 0, 0, 0, std::nullopt},
       LinkCount::linked,
       "fyldra: 99% compared (15.9 EiB of 15.9 EiB), 0 names linked",
       "no overflow near the top of the range"},
      {{UINT64_MAX / 2, UINT64_MAX, 0, 0, 0, std::nullopt},
       LinkCount::linked,
       "fyldra: 49% compared (7.9 EiB of 15.9 EiB), 0 names linked",
       "half of the range"},
      {{3ULL << 20, 12ULL << 20, 9, 9, 7, 754},
       LinkCount::linked,
       "fyldra: 25% compared (3.0 MiB of 12.0 MiB), about 13 min left, 7 "
       "names linked",
       "the time left, after the bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(compare_progress(row.figures, row.count), row.expected);
  }
}

TEST(ProgressText, TimeLeft) {
  struct Row {
    std::uint64_t seconds;
    const char* expected;
  };
  // Below 60 the seconds go up to a multiple of 5, at least 5: 6 becomes 10. From 60 on they go to
  // the nearest minute: 89 gives 1, 90 gives 2. Hours are split off after that rounding, so 3570,
  // which is 59.5 minutes, reads 1 h 0 min and not 60 min.
  const Row rows[] = {
      {0, "about 5 s left"},
      {5, "about 5 s left"},
      {6, "about 10 s left"},
      {59, "about 60 s left"},
      {60, "about 1 min left"},
      {89, "about 1 min left"},
      {90, "about 2 min left"},
      {3569, "about 59 min left"},
      {3570, "about 1 h 0 min left"},
      {12000, "about 3 h 20 min left"},
      {86400 * 3, "about 72 h 0 min left"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(time_left_text(row.seconds), row.expected) << row.seconds;
  }
}

TEST(ProgressText, ByteSizes) {
  struct Row {
    std::uint64_t bytes;
    const char* expected;
  };
  // The one decimal is cut, not rounded: a byte short of 1 MiB stays at 1023.9 KiB instead of
  // reading 1024.0 KiB.
  const Row rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024ULL * 1024 - 1, "1023.9 KiB"},
      {1024ULL * 1024, "1.0 MiB"},
      {(5ULL << 30) + (1ULL << 29), "5.5 GiB"},
      {1ULL << 40, "1.0 TiB"},
      {UINT64_MAX, "15.9 EiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(byte_size_text(row.bytes), row.expected);
  }
}

TEST(ProgressText, CutToColumns) {
  struct Row {
    const char* text;
    std::size_t columns;
    const char* expected;
    const char* why;
  };
  // Three columns of the three-byte character take 9 bytes; a cut at 2 keeps 6. The literal with
  // \xFF is split because a hex escape would take the following b and c as further digits.
  const Row rows[] = {
      {"fyldra: 12 files seen", 29, "fyldra: 12 files seen", "fits"},
      {"fyldra: 12 files seen", 9, "fyldra: 1", "cut"},
      {"fyldra", 0, "", "no room at all"},
      {"m\xC3\xBCsik", 2, "m\xC3\xBC", "a two-byte character is one column"},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2, "\xE2\x82\xAC\xE2\x82\xAC",
       "three-byte characters stay whole"},
      {"a\xFF"
       "bc",
       3,
       "a\xFF"
       "b",
       "an ill-formed byte counts as one"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(cut_to_columns(row.text, row.columns), row.expected);
  }
}

TEST(ProgressText, ClosingLine) {
  struct Row {
    std::uint64_t names;
    // Signed, unlike the names: a negative count turns "freeing" into "taking", and the text then
    // shows it without its sign.
    std::int64_t files;
    std::int64_t bytes;
    double seconds;
    LinkCount count;
    const char* expected;
    const char* why;
  };
  // Unlike the byte sizes, the seconds are rounded to the nearest tenth: 2.26 gives 2.3 and 0.04
  // gives 0.0. Exactly 1 drops the plural s of name and file, while 0 keeps it.
  const Row rows[] = {
      {11071, 9500, 384425984, 2.26, LinkCount::linked,
       "fyldra: replaced 11071 names, freeing 9500 files and 366.6 MiB "
       "(384425984 bytes), in 2.3 s",
       "a real run"},
      {1, 1, 4096, 0.04, LinkCount::to_link,
       "fyldra: would replace 1 name, freeing 1 file and 4.0 KiB (4096 "
       "bytes), in 0.0 s",
       "a dry run, one of each"},
      {0, 0, 0, 0, LinkCount::linked,
       "fyldra: replaced 0 names, freeing 0 files and 0 B (0 bytes), in 0.0 s",
       "nothing to do"},
      {2, -2, -8192, 1.0, LinkCount::linked,
       "fyldra: replaced 2 names, taking 2 files and 8.0 KiB (8192 bytes), in "
       "1.0 s",
       "copies of files that kept other names"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(
        closing_line(row.names, row.files, row.bytes, row.seconds, row.count),
        row.expected);
  }
}

}  // namespace
}  // namespace fyldra::present
