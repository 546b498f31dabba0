// The POSIX wrappers where they hold logic: opening by path without links,
// listing a directory, splitting a path, extended attributes read and copied, a
// stream that remembers its first failure, descriptors counted by their owners.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <malloc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "privilege.hpp"
#include "sys/dir.hpp"
#include "sys/extended_attributes.hpp"
#include "sys/extents.hpp"
#include "sys/fd.hpp"
#include "sys/file_attributes.hpp"
#include "sys/free_memory.hpp"
#include "sys/limits.hpp"
#include "sys/open_no_symlinks.hpp"
#include "sys/out_stream.hpp"
#include "sys/page_cache.hpp"
#include "temp_tree.hpp"

namespace {

// How the program's reads of an attribute's value fail, for a test: not
// at all (0), always with this error, or (-1) the reads of the value
// itself with ERANGE, as when it grows after each query of its size.
std::atomic<int> g_value_failure{0};

// Whether the program's statx says no attribute is reported, as on file
// systems whose statx tells none: their flags are read from the file then.
std::atomic<bool> g_statx_tells_none{false};

// Whether /proc/self/fd cannot be listed, as where /proc is not mounted.
std::atomic<bool> g_no_proc{false};

}  // namespace

extern "C" DIR* opendir(const char* path) {
  using Real = DIR* (*)(const char*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "opendir"));
  if (g_no_proc.load() && std::strcmp(path, "/proc/self/fd") == 0) {
    errno = ENOENT;
    return nullptr;
  }
  return real(path);
}

extern "C" int statx(int dir, const char* path, int flags, unsigned int mask,
                     struct statx* out) {
  const auto result =
      static_cast<int>(::syscall(SYS_statx, dir, path, flags, mask, out));
  if (result == 0 && g_statx_tells_none.load()) {
    out->stx_attributes_mask = 0;
    out->stx_attributes = 0;
  }
  return result;
}

// The program's calls of fgetxattr come here: the kernel's, unless a test
// makes them fail.
extern "C" ssize_t fgetxattr(int fd, const char* name, void* value,
                             size_t size) {
  const int failure = g_value_failure.load();
  if (failure > 0 || (failure < 0 && size > 0)) {
    errno = failure > 0 ? failure : ERANGE;
    return -1;
  }
  return ::syscall(SYS_fgetxattr, fd, name, value, size);
}

namespace fyldra::sys {
namespace {

TEST(SplitParent, Table) {
  const struct {
    const char* path;
    const char* dir;
    const char* name;
  } rows[] = {
      {"/a/b", "/a", "b"},   {"/b", "/", "b"}, {"/", "/", ""},
      {"/a/b/", "/a/b", ""}, {"b", ".", "b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    std::string_view dir;
    std::string_view name;
    split_parent(row.path, dir, name);
    EXPECT_EQ(dir, row.dir);
    EXPECT_EQ(name, row.name);
  }
}

// Makes the directories `component` `levels` deep below the directory
// `parent` (a path may grow past PATH_MAX this way), with a link to the
// deepest one's parent named "via" beside it; returns the path below.
std::string make_chain(int parent, const std::string& component, int levels) {
  std::string below;
  Fd dir(::dup(parent));
  for (int level = 0; level < levels; ++level) {
    EXPECT_EQ(::mkdirat(dir.get(), component.c_str(), 0755), 0);
    dir = Fd(::openat(dir.get(), component.c_str(), O_PATH | O_DIRECTORY));
    below += "/" + component;
  }
  EXPECT_EQ(::mkdirat(dir.get(), "end", 0755), 0);
  EXPECT_EQ(::symlinkat("end", dir.get(), "via"), 0);
  return below;
}

// A link in any component is refused, also where the path is too long for
// one call and is walked component by component: a link at the end as no
// directory (ENOTDIR), one before it by the kernel's word in one call
// (ELOOP) and, component by component, as no directory either.
TEST(OpenDirNoSymlinks, RefusesALinkInAnyComponent) {
  const struct {
    int levels;
    int at_end;
    int before;
  } rows[] = {{2, ENOTDIR, ELOOP}, {220, ENOTDIR, ENOTDIR}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.levels) + " levels of 20 letters");
    test::TempTree tree;
    const Fd root(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
    const std::string below =
        tree.root() +
        make_chain(root.get(), "abcdefghijklmnopqrst", row.levels);
    Fd plain;
    EXPECT_EQ(open_dir_no_symlinks(below + "/end", O_PATH, plain), 0);
    EXPECT_TRUE(plain);
    Fd refused;
    EXPECT_EQ(open_dir_no_symlinks(below + "/via", O_PATH, refused),
              row.at_end);
    EXPECT_FALSE(refused);
    EXPECT_EQ(open_dir_no_symlinks(below + "/via/..", O_PATH, refused),
              row.before);
    EXPECT_FALSE(refused);
  }
  Fd relative;
  EXPECT_EQ(open_dir_no_symlinks("d", O_PATH, relative), EINVAL);
}

bool supports_user_attributes(const std::string& path) {
  return ::setxattr(path.c_str(), "user.probe", "1", 1, 0) == 0 &&
         ::removexattr(path.c_str(), "user.probe") == 0;
}

// A listing is read whole, however errno stood before: a call a stop
// signal interrupted earlier may have left EINTR there.
TEST(ReadDirPiece, AListingIsReadWholeWhateverErrnoHeld) {
  test::TempTree tree;
  for (const char* name : {"a", "b", "c"}) {
    tree.file(name, "");
  }
  const Fd dir(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<DirEntry> entries;
  errno = EINTR;
  while (read_dir_piece(dir.get(), entries)) {
  }
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) {
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ExtendedAttributes, EqualSetsReadEqualAndACopyGetsExactlyThem) {
  test::TempTree tree;
  tree.file("a", "");
  tree.file("b", "");
  tree.file("c", "");
  if (!supports_user_attributes(tree.path("a"))) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes";
  }
  const auto set = [&](const char* file, const char* name, std::string value) {
    ASSERT_EQ(::setxattr(tree.path(file).c_str(), name, value.data(),
                         value.size(), 0),
              0);
  };
  // Set in other orders, values that could pose as other names.
  set("a", "user.x", "1");
  set("a", "user.y", std::string("2\0z", 3));
  set("b", "user.y", std::string("2\0z", 3));
  set("b", "user.x", "1");
  set("c", "user.old", "gone");
  const Fd a(::open(tree.path("a").c_str(), O_RDONLY));
  const Fd b(::open(tree.path("b").c_str(), O_RDONLY));
  const Fd c(::open(tree.path("c").c_str(), O_RDWR));
  std::string of_a;
  std::string of_b;
  std::string of_c;
  ASSERT_EQ(read_extended_attributes(a.get(), of_a), 0);
  ASSERT_EQ(read_extended_attributes(b.get(), of_b), 0);
  ASSERT_EQ(read_extended_attributes(c.get(), of_c), 0);
  EXPECT_EQ(of_a, of_b);
  EXPECT_NE(of_a, of_c);
  ASSERT_EQ(copy_extended_attributes(a.get(), c.get()), 0);
  ASSERT_EQ(read_extended_attributes(c.get(), of_c), 0);
  EXPECT_EQ(of_c, of_a) << "set, and the one it had removed";
}

// The device mounted at `point`, as /proc/mounts tells; empty where none.
std::string device_at(const std::string& point) {
  std::FILE* mounts = std::fopen("/proc/mounts", "re");
  if (mounts == nullptr) {
    return "";
  }
  char device[4096];
  char at[4096];
  std::string found;
  while (std::fscanf(mounts, "%4095s %4095s %*[^\n]", device, at) == 2) {
    if (point == at) {
      found = device;
    }
  }
  std::fclose(mounts);
  return found;
}

// Where a file's data begins on its device: there its bytes are, read from
// the device itself; a file of no data, or on a file system without an
// extent map, has no such place.
TEST(FirstExtent, IsWhereTheDataLiesOnTheDevice) {
  SKIP_UNLESS_ROOT("mounting an ext4 image");
  test::TempTree tree;
  const test::FsImage image(tree.path("fs"), "64M");
  ASSERT_TRUE(image.mounted());
  std::string body(20000, 'd');
  for (std::size_t k = 0; k < body.size(); k += 97) {
    body[k] = static_cast<char>('a' + k % 23);
  }
  tree.file("fs/spacer", std::string(123456, 's'));
  tree.file("fs/data", body);
  tree.file("fs/empty", "");
  ASSERT_EQ(std::system("sync"), 0);
  const sys::Fd data(::open(tree.path("fs/data").c_str(), O_RDONLY));
  const std::optional<std::uint64_t> where = sys::first_extent(data.get());
  ASSERT_TRUE(where.has_value());
  const sys::Fd device(
      ::open(device_at(tree.path("fs")).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(device);
  std::string there(body.size(), '\0');
  ASSERT_EQ(::pread(device.get(), there.data(), there.size(),
                    static_cast<off_t>(*where)),
            static_cast<ssize_t>(there.size()));
  EXPECT_EQ(there, body);
  const sys::Fd empty(::open(tree.path("fs/empty").c_str(), O_RDONLY));
  EXPECT_FALSE(sys::first_extent(empty.get()).has_value());
  const test::TmpfsMount memory(tree.path("mem"), "1m");
  ASSERT_TRUE(memory.mounted());
  tree.file("mem/data", body);
  const sys::Fd in_memory(::open(tree.path("mem/data").c_str(), O_RDONLY));
  EXPECT_FALSE(sys::first_extent(in_memory.get()).has_value());
}

// A page is told in memory as it is, without being brought in by the
// asking: a file's dropped pages stay out until read, or waited for.
TEST(PageCache, InMemoryAsItIs) {
  test::TempTree tree;
  tree.file("f", std::string(3 * 4096, 'p'));
  const sys::Fd file(::open(tree.path("f").c_str(), O_RDONLY));
  ASSERT_TRUE(file);
  EXPECT_TRUE(sys::in_memory(file.get(), 4096));
  ASSERT_EQ(::fdatasync(file.get()), 0);
  ASSERT_EQ(::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
  if (sys::in_memory(file.get(), 0)) {
    GTEST_SKIP() << "this file system keeps files' pages in memory";
  }
  EXPECT_FALSE(sys::in_memory(file.get(), 2 * 4096));
  // Asking brought nothing in.
  EXPECT_FALSE(sys::in_memory(file.get(), 2 * 4096));
  sys::wait_for(file.get(), 2 * 4096 + 7);
  EXPECT_TRUE(sys::in_memory(file.get(), 2 * 4096));
  EXPECT_GT(sys::available_memory().value_or(0), 0u);
}

// A value that cannot be read fails the read of them all, with its error:
// a file is never known by part of its attributes. One that grows after
// every query of its size is given up after a few tries.
TEST(ExtendedAttributes, AValueThatCannotBeReadFailsThemAll) {
  test::TempTree tree;
  tree.file("a", "");
  if (!supports_user_attributes(tree.path("a"))) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes";
  }
  ASSERT_EQ(::setxattr(tree.path("a").c_str(), "user.x", "1", 1, 0), 0);
  const Fd a(::open(tree.path("a").c_str(), O_RDONLY));
  for (const auto& [failure, error] : {std::pair{EIO, EIO}, {-1, ERANGE}}) {
    SCOPED_TRACE(failure);
    std::string read;
    g_value_failure = failure;
    EXPECT_EQ(read_extended_attributes(a.get(), read), error);
    g_value_failure = 0;
  }
  std::string read;
  EXPECT_EQ(read_extended_attributes(a.get(), read), 0);
  EXPECT_NE(read, "");
}

// The descriptors in use are those listed in /proc/self/fd, less the
// listing's own; without /proc, the three standard streams.
TEST(DescriptorsInUse, ThoseListedOrTheStandardStreams) {
  const std::size_t listed = descriptors_in_use();
  const Fd one(::open("/", O_PATH | O_CLOEXEC));
  EXPECT_EQ(descriptors_in_use(), listed + 1);
  g_no_proc = true;
  EXPECT_EQ(descriptors_in_use(), 3U);
  g_no_proc = false;
}

// Sets (or, with `on` false, clears) the inode flag `flag` of `dir`.
bool set_flag(const std::string& dir, int flag, bool on) {
  const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
    return false;
  }
  flags = on ? flags | flag : flags & ~flag;
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A directory append-only or immutable is known as such, by statx where
// the file system reports it there and by its flags where not.
TEST(FileAttributes, AppendOnlyAndImmutableDirectoriesAreKnown) {
  SKIP_UNLESS_ROOT("setting append-only and immutable attributes");
  test::TempTree tree;
  std::optional<test::FsImage> image;
  std::string base = tree.root();
  tree.dir("probe");
  if (!set_flag(tree.path("probe"), FS_APPEND_FL, true)) {
    image.emplace(tree.path("ext4"));
    if (!image->mounted()) {
      GTEST_SKIP() << "no file system here takes chattr";
    }
    base = tree.path("ext4");
  } else {
    ASSERT_TRUE(set_flag(tree.path("probe"), FS_APPEND_FL, false));
  }
  const struct {
    const char* name;
    int flag;
  } rows[] = {
      {"plain", 0}, {"append", FS_APPEND_FL}, {"immutable", FS_IMMUTABLE_FL}};
  for (const auto& row : rows) {
    const std::string dir = base + "/" + row.name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    if (row.flag != 0) {
      ASSERT_TRUE(set_flag(dir, row.flag, true));
    }
  }
  for (const bool statx_tells : {true, false}) {
    SCOPED_TRACE(statx_tells ? "told by statx" : "read from the flags");
    g_statx_tells_none = !statx_tells;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const Fd dir(::open((base + "/" + row.name).c_str(),
                          O_PATH | O_DIRECTORY | O_CLOEXEC));
      EXPECT_EQ(append_only_or_immutable(dir.get()), row.flag != 0);
    }
    g_statx_tells_none = false;
  }
  for (const auto& row : rows) {
    if (row.flag != 0) {
      EXPECT_TRUE(set_flag(base + "/" + row.name, row.flag, false));
    }
  }
}

TEST(OutStream, AClosedStandardStreamsNumberGoesToNoFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(1);
    hold_closed_standard_streams();
    const int file = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Still written to as a closed stream is, and no file took its place.
    const bool held = file != 1 && ::write(1, "x", 1) < 0 && errno == EBADF;
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(OutStream, RemembersTheFirstFailureAndTriesNoMore) {
  // As the program does: a closed pipe fails a write.
  (void)::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  OutStream stream(ends[1]);
  stream.write("a line\n");
  EXPECT_EQ(stream.error(), EPIPE);
  stream.set_block_mode(64);
  stream.write("more\n");
  EXPECT_FALSE(stream.flush());
  EXPECT_EQ(stream.error(), EPIPE);
  ::close(ends[1]);
}

TEST(OutStream, BlockModeWritesWhenFullOrFlushed) {
  test::TempTree tree;
  const Fd out(::open(tree.path("out").c_str(), O_WRONLY | O_CREAT, 0644));
  OutStream stream(out.get());
  stream.set_block_mode(8);
  stream.write("abc\n");
  EXPECT_EQ(test::read_file(tree.path("out")), "");
  stream.write("defgh\n");  // past the capacity: what waited goes first
  EXPECT_EQ(test::read_file(tree.path("out")), "abc\n");
  // As much as the buffer holds, or more, goes out at once, unbuffered.
  for (const std::string& whole :
       {std::string("12345678"), std::string(20, 'w')}) {
    const std::string before = test::read_file(tree.path("out"));
    stream.write(whole);
    EXPECT_EQ(test::read_file(tree.path("out")), before + "defgh\n" + whole);
    stream.write("defgh\n");
  }
  stream.set_line_mode();
  EXPECT_EQ(test::read_file(tree.path("out")),
            "abc\ndefgh\n12345678defgh\n" + std::string(20, 'w') + "defgh\n");
  const std::string written = test::read_file(tree.path("out"));
  stream.write("no end");
  EXPECT_EQ(test::read_file(tree.path("out")), written);
  stream.write(" yet\n");
  EXPECT_EQ(test::read_file(tree.path("out")), written + "no end yet\n");
}

TEST(OwnedDescriptors, CountsWhatFdsOwnThroughMovesAndReleases) {
  OwnedDescriptors& owned = owned_descriptors();
  const int before = owned.now();
  owned.reset_peak();
  {
    Fd a(::open("/", O_PATH));
    Fd b(::open("/", O_PATH));
    EXPECT_EQ(owned.now(), before + 2);
    Fd moved = std::move(a);
    EXPECT_EQ(owned.now(), before + 2);
    b = std::move(moved);  // b's own is closed
    EXPECT_EQ(owned.now(), before + 1);
    const int raw = b.release();
    EXPECT_EQ(owned.now(), before);
    ::close(raw);
    // An empty one releases and closes nothing, and is counted so.
    EXPECT_EQ(b.release(), -1);
    EXPECT_EQ(b.close(), 0);
    EXPECT_EQ(owned.now(), before);
    // A close closes at once, and is counted at once.
    Fd c(::open("/", O_PATH));
    const int c_raw = c.get();
    EXPECT_EQ(c.close(), 0);
    EXPECT_EQ(owned.now(), before);
    EXPECT_EQ(::fcntl(c_raw, F_GETFD), -1);
    EXPECT_FALSE(c);
  }
  EXPECT_EQ(owned.now(), before);
  EXPECT_EQ(owned.peak(), before + 2);
}

// An open that finds no descriptor free is tried again, as often as asked
// and no more; any other failure, or a success, ends the tries at once.
TEST(RetryOutOfDescriptors, TriesAgainOnlyWhileNoDescriptorIsFree) {
  const struct {
    std::vector<int> results;  // of each call, in turn
    int tries;
    int result;
    std::size_t calls;
  } rows[] = {
      {{EMFILE, ENFILE, 0}, 3, 0, 3},
      {{EMFILE, EMFILE, EMFILE, 0}, 3, EMFILE, 3},
      {{EMFILE, EACCES, 0}, 3, EACCES, 2},
      {{0}, 3, 0, 1},
  };
  for (const auto& row : rows) {
    std::size_t calls = 0;
    EXPECT_EQ(retry_out_of_descriptors(row.tries,
                                       [&] { return row.results.at(calls++); }),
              row.result);
    EXPECT_EQ(calls, row.calls);
  }
}

// Growing the descriptor table takes no descriptor in use: where the
// highest slot is one already, it is left as it is.
TEST(ReserveDescriptorTable, LeavesADescriptorInUseAlone) {
  test::TempTree tree;
  tree.file("held", "held");
  const Fd held(::open(tree.path("held").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  struct stat before {};
  ASSERT_EQ(::fstat(held.get(), &before), 0);
  reserve_descriptor_table(static_cast<std::size_t>(held.get()) + 1);
  struct stat after {};
  ASSERT_EQ(::fstat(held.get(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A slot beyond: the table grows, and the slot is free again after.
  const int beyond = held.get() + 100;
  reserve_descriptor_table(static_cast<std::size_t>(beyond) + 1);
  EXPECT_EQ(::fcntl(beyond, F_GETFD), -1);
}

TEST(MapLargeBlocks, ALargeBlockFreedLeavesTheNextOneMappedToo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator maps blocks its own way";
#endif
  map_large_blocks();
  // By default, freeing a mapped block of 1 MiB would have the next one
  // come from the heap, to stay there once freed. Larger than all the heap
  // holds free, so that no chunk freed by the tests before can serve it.
  const std::size_t k_block = (1 << 20) + ::mallinfo2().fordblks;
  const auto mapped = [] { return ::mallinfo2().hblks; };
  const std::size_t before = mapped();
  void* first = std::malloc(k_block);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(mapped(), before + 1);
  std::free(first);
  EXPECT_EQ(mapped(), before);
  void* second = std::malloc(k_block);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(mapped(), before + 1);
  std::free(second);
}

// The heaps the C library has made so far, from its own account of them.
std::size_t heaps_made() {
  char* text = nullptr;
  std::size_t length = 0;
  FILE* out = ::open_memstream(&text, &length);
  if (out == nullptr) {
    return 0;
  }
  (void)::malloc_info(0, out);
  (void)std::fclose(out);
  std::size_t count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr;
       ++at) {
    ++count;
  }
  std::free(text);
  return count;
}

TEST(ShareHeaps, ThreadsBeyondTheHeapsShareThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no heaps of threads";
#endif
  constexpr std::size_t k_heaps = 4;
  // The C library heeds a limit only until it has made eight heaps, and
  // a count shows it only where fewer than the limit were made before.
  if (const std::size_t before = heaps_made(); before > k_heaps) {
    GTEST_SKIP() << "this process made " << before << " heaps before the test";
  }
  share_heaps(k_heaps);
  // Each thread holds a block while the heaps are counted: by default
  // each would have a heap of its own.
  constexpr std::size_t k_threads = 16;
  std::latch holding(k_threads);
  std::latch counted(1);
  std::vector<void*> blocks(k_threads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      blocks[t] = std::malloc(64);
      holding.count_down();
      counted.wait();
    });
  }
  holding.wait();
  const std::size_t heaps = heaps_made();
  counted.count_down();
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (void* block : blocks) {
    EXPECT_NE(block, nullptr);
    std::free(block);
  }
  EXPECT_GE(heaps, 1U);
  EXPECT_LE(heaps, k_heaps);
}

}  // namespace
}  // namespace fyldra::sys
