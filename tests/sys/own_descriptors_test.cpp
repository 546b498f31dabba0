// Threads with tables of descriptors of their own: what a table parted
// from the process's holds of files open for writing.
#include "sys/own_descriptors.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>

#include "sys/fd.hpp"
#include "sys/lease.hpp"
#include "temp_tree.hpp"

namespace fyldra::sys {
namespace {

// A file written (a copy) while another thread parts its table: once the
// file is closed, a read lease on it is granted, even while the parted
// table still holds what it copied. Had the table been parted with the
// file open, its copy would hold the file open for writing meanwhile.
TEST(OwnDescriptors, NoTableCopiesAFileOpenForWriting) {
  test::TempTree tree;
  tree.file("copy", "");
  // Counted down as the part waits for the writer or, had it not waited,
  // once it copied the table.
  std::latch waits_or_copied(1);
  std::latch copied(1);
  std::latch lease_asked(1);
  std::atomic<bool> signalled{false};
  const auto progress = [&] {
    if (!signalled.exchange(true)) {
      waits_or_copied.count_down();
    }
  };
  on_table_parting({progress, [&] {
                      progress();
                      copied.count_down();
                      lease_asked.wait();
                    }});
  std::optional<OpenForWriting> writing(std::in_place);
  Fd writer(::open(tree.path("copy").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  bool parted = false;
  std::thread parting([&] { parted = part_descriptor_table(); });
  waits_or_copied.wait();
  ASSERT_EQ(writer.close(), 0);
  writing.reset();
  copied.wait();
  const Fd reader(::open(tree.path("copy").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  EXPECT_EQ(take_read_lease(reader.get()), 0);
  lease_asked.count_down();
  parting.join();
  EXPECT_TRUE(parted);
}

}  // namespace
}  // namespace fyldra::sys
