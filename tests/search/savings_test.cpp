// What a run frees, counted name by name: a file once its last name went,
// again if its number is given to another file later, and exactly when
// many threads count at once.
#include "search/savings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

// A file on the scratch file system, open, to count names of: its blocks'
// sharing is asked of it.
struct Counted {
  test::TempTree tree;
  sys::Fd fd;
  std::uint64_t dev = 0;

  Counted() {
    tree.file("f", std::string(8192, 'f'));
    fd = sys::Fd(::open(tree.path("f").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    EXPECT_EQ(::fstat(fd.get(), &status), 0);
    dev = static_cast<std::uint64_t>(status.st_dev);
  }
};

Savings since(const Savings& before) {
  const Savings now = savings();
  return Savings{now.files - before.files, now.bytes - before.bytes};
}

// A file of n names is freed with the last of them, and its number, once
// another file has it, counts afresh.
TEST(Savings, AFileIsFreedWithItsLastName) {
  Counted counted;
  constexpr std::uint64_t k_allocated = 8192;
  for (std::uint64_t names = 1; names <= 4; ++names) {
    SCOPED_TRACE(std::to_string(names) + " names");
    for (const bool reused : {false, true}) {
      SCOPED_TRACE(reused ? "the number given to another file" : "first");
      const InodeKey file{counted.dev, 1000 + names};
      const Savings before = savings();
      for (std::uint64_t name = 1; name <= names; ++name) {
        // Each replacement sees the count of names as it stands.
        count_replaced_name(file, names - name + 1, k_allocated,
                            counted.fd.get());
        EXPECT_EQ(since(before).files, name == names ? 1 : 0);
      }
      EXPECT_EQ(since(before).bytes, static_cast<std::int64_t>(k_allocated));
    }
  }
}

TEST(Savings, CopiesAndDryRunsCountAsTheyAreSaid) {
  const Savings before = savings();
  count_would_free(3, 12288);
  count_copy(4096);
  EXPECT_EQ(since(before).files, 2);
  EXPECT_EQ(since(before).bytes, 8192);
}

// Group workers count from many threads at once: no count is lost, files
// of one name or of several.
TEST(Savings, CountsFromManyThreadsAtOnceAddUp) {
  Counted counted;
  constexpr int k_threads = 8;
  constexpr std::uint64_t k_files = 5000;  // a thread's, of two names each
  const Savings before = savings();
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < k_files; ++i) {
        const InodeKey file{counted.dev, (t + 1) * 1000000 + i};
        count_replaced_name(file, 2, 4096, counted.fd.get());
        count_replaced_name(file, 1, 4096, counted.fd.get());
        count_would_free(1, 512);
        count_copy(512);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const auto files = static_cast<std::int64_t>(k_threads * k_files);
  EXPECT_EQ(since(before).files, files);
  EXPECT_EQ(since(before).bytes, files * 4096);
}

}  // namespace
}  // namespace fyldra::search
