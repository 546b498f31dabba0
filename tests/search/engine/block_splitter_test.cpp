// The block splitter on buffers in memory: which members read alike, and
// how much it reads to tell.
#include "search/engine/block_splitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "search/engine/block_hash.hpp"

namespace fyldra::search::engine {
namespace {

// Members held in memory; a member listed in `unreadable` fails to read,
// one listed in `read_once` fails from its second read on.
struct Buffers {
  std::vector<std::string> data;
  std::vector<std::size_t> unreadable;
  std::size_t bytes_read = 0;
  std::vector<std::size_t> read_once{};
  std::vector<std::size_t> reads{};

  ReadBlock reader() {
    reads.assign(data.size(), 0);
    return [this](std::size_t member, char* buffer, std::size_t size,
                  std::uint64_t offset) {
      const bool again =
          reads[member]++ > 0 &&
          std::count(read_once.begin(), read_once.end(), member) != 0;
      if (again ||
          std::count(unreadable.begin(), unreadable.end(), member) != 0 ||
          offset + size > data[member].size()) {
        return false;
      }
      std::memcpy(buffer, data[member].data() + offset, size);
      bytes_read += size;
      return true;
    };
  }
};

// The sets that read alike from 0 to the end, each sorted, all sorted.
std::vector<std::vector<std::size_t>> split_all(Buffers& buffers,
                                                std::size_t block) {
  BlockSplitter splitter(buffers.reader());
  TiedSet set;
  for (std::size_t i = 0; i < buffers.data.size(); ++i) {
    set.members.push_back(i);
  }
  std::vector<std::vector<std::size_t>> alike;
  splitter.split(std::move(set), buffers.data.front().size(), block,
                 [&](std::vector<std::size_t> members) {
                   std::sort(members.begin(), members.end());
                   alike.push_back(std::move(members));
                 });
  std::sort(alike.begin(), alike.end());
  return alike;
}

// Two 16-byte blocks that differ and have the same XXH3-64 hash,
// 0xef5850f73634d3e1 (found once by a collision search): a block found
// by its hash alone would join them.
constexpr char k_colliding_a[] = "6eae562892217ab4";
constexpr char k_colliding_b[] = "167351a50724d5bf";

std::string with_byte(std::string text, std::size_t at, char value) {
  text[at] = value;
  return text;
}

TEST(BlockSplitter, TheCollidingBlocksHashAlike) {
  EXPECT_NE(std::string(k_colliding_a), std::string(k_colliding_b));
  EXPECT_EQ(block_hash(k_colliding_a, 16), block_hash(k_colliding_b, 16));
}

TEST(BlockSplitter, TellsWhichMembersReadAlike) {
  const std::string base(1500000, 'a');  // ends in a part of a block
  const std::size_t last = base.size() - 1;
  const struct {
    std::vector<std::string> data;
    std::vector<std::size_t> unreadable;
    std::vector<std::vector<std::size_t>> alike;
    const char* why;
  } rows[] = {
      {{base, base, base}, {}, {{0, 1, 2}}, "all alike"},
      {{with_byte(base, 0, 'x'), with_byte(base, 0, 'y'), base},
       {},
       {},
       "each differs in its first byte"},
      {{base, with_byte(base, last, 'x'), base, with_byte(base, last, 'x')},
       {},
       {{0, 2}, {1, 3}},
       "two families apart only in the last byte"},
      {{with_byte(base, 40000, 'x'), base, with_byte(base, 40000, 'x'), base,
        with_byte(base, 40000, 'y')},
       {},
       {{0, 2}, {1, 3}},
       "apart just past the first block"},
      {{base, base, base}, {1}, {{0, 2}}, "an unreadable member drops out"},
      {{base, base}, {0}, {}, "one readable member is alike with none"},
      {{k_colliding_a, k_colliding_b}, {}, {}, "blocks whose hashes collide"},
      {{k_colliding_a, k_colliding_b, k_colliding_b, "another block 16",
        k_colliding_a},
       {},
       {{0, 4}, {1, 2}},
       "colliding blocks, each found again by its hash"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Buffers buffers{row.data, row.unreadable};
    EXPECT_EQ(split_all(buffers, k_middle_block), row.alike);
  }
}

// Within the copy budget each byte is read once; past it, only the first
// member of each bucket is read again, once per block, to confirm matches:
// still exact, never more than twice the bytes.
TEST(BlockSplitter, ReadsEachByteOnceWithinItsCopyBudget) {
  for (const std::size_t members : {std::size_t{8}, std::size_t{600}}) {
    SCOPED_TRACE(std::to_string(members) + " members in pairs");
    Buffers buffers;
    const std::size_t size = 16384;
    for (std::size_t i = 0; i < members; ++i) {
      std::string body(size, 'a');
      std::memcpy(body.data(), &i, sizeof i);
      body[0] = static_cast<char>(body[0] & ~1);  // pairs: 2k and 2k+1
      buffers.data.push_back(body);
    }
    std::vector<std::vector<std::size_t>> expected;
    for (std::size_t i = 0; i < members; i += 2) {
      expected.push_back({i, i + 1});
    }
    EXPECT_EQ(split_all(buffers, size), expected);
    const bool within_budget = members * size <= k_copy_budget;
    EXPECT_EQ(within_budget, buffers.bytes_read == members * size);
    EXPECT_LE(buffers.bytes_read, 2 * members * size);
  }
}

// Past the copy budget a bucket's block is read again from its first
// member to confirm a match; a member whose block cannot be read again
// matches nothing there, and the rest go on as before.
TEST(BlockSplitter, AMemberThatCannotBeReadAgainMatchesNothing) {
  const std::size_t members = 600;
  const std::size_t size = 16384;
  static_assert(300 * 16384 > k_copy_budget);
  Buffers buffers;
  for (std::size_t i = 0; i < members; ++i) {
    std::string body(size, 'a');
    std::memcpy(body.data(), &i, sizeof i);
    body[0] = static_cast<char>(body[0] & ~1);  // pairs: 2k and 2k+1
    buffers.data.push_back(body);
  }
  buffers.read_once = {500};  // the first of a pair past the budget
  std::vector<std::vector<std::size_t>> expected;
  for (std::size_t i = 0; i < members; i += 2) {
    if (i != 500) {
      expected.push_back({i, i + 1});
    }
  }
  EXPECT_EQ(split_all(buffers, size), expected);
}

// Stretches that the file system says are holes in every member read
// alike as zeros without being read: only the data is.
TEST(BlockSplitter, HolesInEveryMemberAreNotRead) {
  const std::size_t size = 200000;
  const struct {
    std::uint64_t data_from;  // holes before it in every member
    std::size_t bytes_read;
  } rows[] = {{100000, 3 * 100000}, {size, 0}, {0, 3 * size}};
  for (const auto& row : rows) {
    SCOPED_TRACE("data from " + std::to_string(row.data_from));
    std::string body(size, 'a');
    std::fill_n(body.begin(), row.data_from, '\0');
    Buffers buffers{{body, body, body}, {}};
    BlockSplitter splitter(buffers.reader());
    splitter.set_next_data([&](const std::vector<std::size_t>&,
                               std::uint64_t from, std::uint64_t to) {
      return std::min(to, std::max(from, row.data_from));
    });
    std::vector<std::vector<std::size_t>> alike;
    splitter.split(TiedSet{{0, 1, 2}, 0}, size, k_middle_block,
                   [&](std::vector<std::size_t> members) {
                     alike.push_back(std::move(members));
                   });
    EXPECT_EQ(alike, (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));
    EXPECT_EQ(buffers.bytes_read, row.bytes_read);
  }
}

}  // namespace
}  // namespace fyldra::search::engine
