// Joins that would change what a name gives: differing extended attributes,
// files open for writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.hpp"
#include "privilege.hpp"
#include "temp_tree.hpp"

namespace fyldra::test {
namespace {

// The tests here run the built binary on small trees of files with equal bytes and check from
// outside what was printed, which names share an inode, and what became of contents and
// attributes. The helpers build raw attribute values byte by byte, set them, and read them back as
// one sorted text, so that two files or two moments compare as strings. A test lays out its files,
// records their state, calls run_fyldra and compares. Attributes go on after mode and owner are
// settled, because an ACL rewrites the group bits and a chown drops file capabilities.
struct Attribute {
  std::string name;
  std::string value;
};

// Low byte first whatever the host's order, as the kernel stores both ACLs and capabilities:
// 0x1234 becomes 34 12.
void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Low half first, so 0x02000001 is written as 01 00 00 02.
void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

// The access ACL that grants uid 65534 `perm` (4 read, 6 read and write)
// besides mode 0644 (0664 with 6), in the kernel's stored form.
Attribute acl_for_nobody(std::uint16_t perm) {
  // The id of an entry that names no particular user or group.
  constexpr std::uint32_t k_none = 0xFFFFFFFF;
  std::string value;
  put_u32(value, 2);  // version
  // The kernel accepts entries in this tag order and wants a mask (0x10) once a user is named. The
  // mask equals `perm`, so it does not cut the grant. It also shows as the group bits of the mode,
  // which is why 6 turns 0644 into 0664.
  const struct {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  } entries[] = {{0x01, 6, k_none},
                 {0x02, perm, 65534},
                 {0x04, 4, k_none},
                 {0x10, perm, k_none},
                 {0x20, 4, k_none}};
  // Written field by field to keep byte order and padding out of the value: 4 bytes of version and
  // five entries of 8 give 44 bytes.
  for (const auto& entry : entries) {
    put_u16(value, entry.tag);
    put_u16(value, entry.perm);
    put_u32(value, entry.id);
  }
  return {"system.posix_acl_access", value};
}

// File capabilities granting CAP_NET_RAW, effective.
Attribute net_raw_capability() {
  std::string value;
  put_u32(value, 0x02000000 | 1);  // revision 2, effective
  put_u32(value, 1U << 13);        // permitted: CAP_NET_RAW
  put_u32(value, 0);               // inheritable
  // The upper words of the permitted and inheritable sets, for capabilities from 32 on. They must
  // be there even when zero, because revision 2 is recognised by its length of 20 bytes.
  put_u32(value, 0);
  put_u32(value, 0);
  return {"security.capability", value};
}

// Stops at the first attribute that cannot be set and leaves the earlier ones in place. An empty
// list succeeds without touching the file.
bool set_attributes(const std::string& path,
                    const std::vector<Attribute>& attributes) {
  for (const Attribute& a : attributes) {
    if (::setxattr(path.c_str(), a.name.c_str(), a.value.data(), a.value.size(),
                   0) != 0) {
      return false;
    }
  }
  return true;
}

// Every extended attribute of `path`, "name=value" a line, sorted.
std::string attributes_of(const std::string& path) {
  char names[4096];
  // The names come back to back, each ended by a zero byte. A failed listing gives -1, so the loop
  // does not run and the text is empty.
  const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
  std::vector<std::string> lines;
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    // Steps over the name and its zero byte: for "user.a" and "user.b" `at` goes 0, 7, 14, and 14
    // is the size.
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t got =
        ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    // The length comes from the call because ACL and capability values contain zero bytes. A
    // failed read gives -1, which is raised to 0 before the cast would make it a huge length.
    lines.push_back(name + "=" +
                    std::string(value, static_cast<std::size_t>(
                                           std::max<ssize_t>(got, 0))));
  }
  // The kernel promises no order of names, so without the sort equal sets could compare as
  // different.
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) {
    all += line + "\n";
  }
  return all;
}

// Permission bits without the file type. A failed lstat gives 0, which equals no mode the tests
// expect, so a missing file fails the comparison.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A place with every kind of extended attribute: the scratch file system,
// or an ext4 image of the test's own where it keeps no user attributes.
std::string attribute_home(const TempTree& tree,
                           std::optional<FsImage>& image) {
  tree.file("probe", "");
  // Tries the real call instead of asking for the file system's type, since support also depends
  // on how it is mounted.
  const bool user_kept =
      ::setxattr(tree.path("probe").c_str(), "user.probe", "1", 1, 0) == 0;
  if (user_kept) {
    return tree.root();
  }
  // Built in the caller's optional, because a local image would be destroyed on return, before the
  // test could use its path.
  image.emplace(tree.path("ext4"));
  // An empty path tells the caller to skip.
  return image->mounted() ? tree.path("ext4") : "";
}

TEST(SafeJoinE2e, FilesWhoseExtendedAttributesDifferAreNeverJoined) {
  SKIP_UNLESS_ROOT("setting trusted attributes and capabilities");
  const Attribute note{"user.note", "kept"};
  const Attribute other_note{"user.note", "other"};
  const Attribute trusted{"trusted.origin", "backup"};
  // In each row both files get the same mode, so attributes are the one difference. That is why
  // the plain partner of an ACL with 6 is created 0664. The last three rows are the controls:
  // equal sets do join, so the refusals above them have no other cause.
  const struct {
    std::vector<Attribute> first;  // found later, so it survives
    std::vector<Attribute> second;
    mode_t mode;
    bool joined;
    const char* why;
  } rows[] = {
      {{acl_for_nobody(6)}, {}, 0664, false, "an ACL granting rw on the first"},
      {{},
       {acl_for_nobody(6)},
       0664,
       false,
       "an ACL granting rw on the second"},
      {{acl_for_nobody(4)},
       {},
       0644,
       false,
       "an ACL granting r, mode unchanged"},
      {{net_raw_capability()}, {}, 0755, false, "a capability on the first"},
      {{}, {net_raw_capability()}, 0755, false, "a capability on the second"},
      {{}, {note}, 0644, false, "a user attribute on one side"},
      {{note}, {other_note}, 0644, false, "user attribute values that differ"},
      {{trusted}, {}, 0644, false, "a trusted attribute on one side"},
      {{note}, {note}, 0644, true, "equal user attributes"},
      {{acl_for_nobody(4)}, {acl_for_nobody(4)}, 0644, true, "equal ACLs"},
      {{}, {}, 0644, true, "no attributes"},
  };
  // Declared before the image, so it is destroyed after it; the image's mount point lies inside
  // this tree.
  TempTree tree;
  std::optional<FsImage> image;
  const std::string home = attribute_home(tree, image);
  if (home.empty()) {
    GTEST_SKIP() << "no file system here keeps user attributes";
  }
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string dir = home + "/row" + std::to_string(n++);
    const std::string first = dir + "/y/f";
    const std::string second = dir + "/x/f";
    for (const std::string& path : {first, second}) {
      // tree.file() takes a path below the root, so the root and its slash are cut off, leaving
      // "row0/y/f", or "ext4/row0/y/f" on the image.
      tree.file(path.substr(tree.root().size() + 1), "same bytes\n", row.mode);
    }
    ASSERT_TRUE(set_attributes(first, row.first));
    ASSERT_TRUE(set_attributes(second, row.second));
    // Checked after the attributes are set, since an ACL may have moved the group bits. If the
    // modes differed, a refusal would prove nothing about attributes.
    ASSERT_EQ(mode_of(first), row.mode);
    ASSERT_EQ(mode_of(second), row.mode);
    const std::string first_attributes = attributes_of(first);
    const std::string second_attributes = attributes_of(second);
    const std::string line = "hardlinked " + dir + "/{y/f,x/f}\n";
    // The dry run goes first because it has to find the files still apart; after a real run the
    // joined rows would already be linked.
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "real run");
      RunOptions options;
      // The survivor is named last, which is what puts y/f first in the expected line.
      options.args = {second, first};
      if (dry) {
        options.args.insert(options.args.begin(), "--dry-run");
      }
      const RunResult result = run_fyldra(options);
      // A refused join is no error: nothing is printed on either stream and the status stays 0.
      EXPECT_EQ(result.out, row.joined ? line : "");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
    }
    // Looked at after both runs, so a dry run that changed an attribute would show here too.
    EXPECT_EQ(inode_of(first) == inode_of(second), row.joined);
    EXPECT_EQ(attributes_of(first), first_attributes);
    EXPECT_EQ(attributes_of(second),
              row.joined ? first_attributes : second_attributes);
    EXPECT_EQ(mode_of(second), row.mode);
  }
}

// Where no link can be made the copy carries the first file's extended
// attributes; where one of them cannot be set, there is no copy and the
// second file stays as it was.
// Where too few descriptors are left for a group's files to stay open,
// each is opened, read and closed in turn, and its attributes are read
// then all the same: a file whose user attribute differs is never joined.
TEST(SafeJoinE2e, AttributesAreComparedWhenFilesCannotStayOpen) {
  TempTree tree;
  std::optional<FsImage> image;
  const std::string home = attribute_home(tree, image);
  if (home.empty()) {
    GTEST_SKIP() << "no file system here keeps user attributes";
  }
  const std::string set = home + "/set";
  for (const char* name : {"d1/f", "d2/f", "d3/f"}) {
    tree.file(set.substr(tree.root().size() + 1) + "/" + name, "same bytes\n");
  }
  ASSERT_TRUE(set_attributes(set + "/d2/f", {{"user.note", "other"}}));
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    RunOptions options;
    options.args = {set};
    if (dry) {
      options.args.insert(options.args.begin(), "--dry-run");
    }
    options.open_file_limit = 12;
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.out, "hardlinked " + set + "/d{1/f,3/f}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(inode_of(set + "/d1/f"), inode_of(set + "/d3/f"));
  EXPECT_NE(inode_of(set + "/d2/f"), inode_of(set + "/d3/f"));
  EXPECT_EQ(attributes_of(set + "/d2/f"), "user.note=other\n");
}

// Where no link can be made the copy carries the first file's extended
// attributes; where one of them cannot be set, there is no copy and the
// second file stays as it was.
TEST(SafeJoinE2e, ACopyCarriesTheExtendedAttributes) {
  SKIP_UNLESS_ROOT("mounting file systems");
  for (const bool as_nobody : {false, true}) {
    SCOPED_TRACE(as_nobody ? "as uid 65534, who may not set capabilities"
                           : "as root");
    TempTree tree;
    // Two file systems, one mounted inside the other, because a hard link cannot cross from one to
    // the other and the copy is the way left. The order matters: the inner mount point lies on the
    // outer image, and destruction runs in reverse.
    FsImage here(tree.path("here"));
    FsImage there(tree.path("here/sub/m"));
    ASSERT_TRUE(here.mounted() && there.mounted());
    // The second file is found first, on the mounted file system.
    const std::string first = tree.path("here/f");
    const std::string second = tree.path("here/sub/m/f");
    tree.file("here/f", "same bytes\n");
    tree.file("here/sub/m/f", "same bytes\n");
    // Owners first: a change of owner clears file capabilities.
    for (const std::string dir : {"here", "here/sub", "here/sub/m"}) {
      // The directories change owner as well, since uid 65534 needs write access to them to make
      // or replace a name.
      ASSERT_EQ(::chown(tree.path(dir).c_str(), 65534, 65534), 0);
    }
    for (const std::string& path : {first, second}) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      // Uid 65534 owns the files and may set the ACL and the user attribute, but the capability
      // needs a privilege it lacks. That one attribute makes the copy fail in the second round.
      ASSERT_TRUE(set_attributes(
          path, {acl_for_nobody(4), net_raw_capability(), {"user.n", "1"}}));
    }
    const std::string attributes = attributes_of(first);
    // A copy put in place brings a new inode, so this number tells a replaced file from an
    // untouched one.
    const ino_t second_inode = inode_of(second);
    RunOptions options;
    options.args = {tree.path("here/sub"), first};
    options.as_nobody = as_nobody;
    const RunResult result = run_fyldra(options);
    const std::string pair = tree.path("here/") + "{f,sub/m/f}\n";
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(as_nobody ? "Failed to hardlink or copy: "
                                                : "Failed to hardlink (copied "
                                                  "instead): ") +
                              pair);
    EXPECT_EQ(inode_of(second) == second_inode, as_nobody);
    // Both files started with the same set, so this holds for a full copy and for an untouched
    // file; a copy that lost an attribute would fail it.
    EXPECT_EQ(attributes_of(second), attributes);
    EXPECT_EQ(mode_of(second), 0644u);
    struct stat status {};
    ASSERT_EQ(::stat(second.c_str(), &status), 0);
    // A copy made by root would belong to root unless its owner were set, so this matters in the
    // first round.
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(read_file(second), "same bytes\n");
    EXPECT_TRUE(stray_temp_names(tree.root()).empty());
  }
}

// A file some process has open for writing is joined with nothing, as the
// first file or as the second: what that process writes afterwards is read
// back through the file's name, which still has only itself.
TEST(SafeJoinE2e, FilesOpenForWritingAreNeverJoined) {
  // The files are given as a, b, c and the last one that can be joined survives. With c held, b
  // takes its place, giving "{b,a}"; with a and c held, b has no partner left.
  const struct {
    std::vector<std::string> held;
    std::vector<std::string> lines;  // pairs of x/, survivor first
    std::vector<std::string> joined;
    const char* why;
  } rows[] = {
      {{}, {"{c,b}", "{c,a}"}, {"a", "b", "c"}, "none held"},
      {{"a"}, {"{c,b}"}, {"b", "c"}, "a second file held"},
      {{"c"}, {"{b,a}"}, {"a", "b"}, "the first file held"},
      {{"a", "c"}, {}, {}, "both held"},
  };
  for (const bool as_nobody : {false, true}) {
    if (as_nobody && !running_as_root()) {
      continue;  // the run as the files' owner is the run as this user
    }
    SCOPED_TRACE(as_nobody ? "as uid 65534, the files' owner" : "as this user");
    for (const auto& row : rows) {
      SCOPED_TRACE(row.why);
      TempTree tree;
      for (const char* name : {"x/a", "x/b", "x/c"}) {
        tree.file(name, "same\n");
      }
      if (as_nobody) {
        // The root directory is included, so the run as uid 65534 can replace names in it.
        const std::string owners = "chown -R 65534:65534 '" + tree.root() + "'";
        ASSERT_EQ(std::system(owners.c_str()), 0);
      }
      std::vector<int> held;
      for (const std::string& name : row.held) {
        // The descriptor stays open in this process during the run. Close-on-exec keeps it from
        // the binary itself. Append mode matters for the late write, which would otherwise start
        // at offset 0 and overwrite "same\n".
        held.push_back(::open(tree.path("x/" + name).c_str(),
                              O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
      }
      RunOptions options;
      options.args = {tree.path("x/a"), tree.path("x/b"), tree.path("x/c")};
      options.as_nobody = as_nobody;
      const RunResult result = run_fyldra(options);
      std::string expected;
      for (const std::string& pair : row.lines) {
        expected += "hardlinked " + tree.path("x/") + pair + "\n";
      }
      EXPECT_EQ(result.out, expected);
      EXPECT_EQ(result.err, "");
      for (std::size_t k = 0; k < held.size(); ++k) {
        const std::string path = tree.path("x/" + row.held[k]);
        // Had the name been given another inode, these bytes would go to the old one and the read
        // below would miss them. Had the file become a survivor, the link count would be above 1.
        ASSERT_EQ(::write(held[k], "late\n", 5), 5);
        ::close(held[k]);
        EXPECT_EQ(read_file(path), "same\nlate\n") << row.held[k];
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_nlink, 1u) << row.held[k];
      }
      // With an empty list the body does not run, so front() is not called on it.
      for (const std::string& name : row.joined) {
        EXPECT_EQ(inode_of(tree.path("x/" + name)),
                  inode_of(tree.path("x/" + row.joined.front())))
            << name;
      }
      EXPECT_TRUE(stray_temp_names(tree.root()).empty());
    }
  }
}

// A file whose status changed after the run began is another process's
// work in progress, often a scratch file about to be renamed over another
// name: it is joined with nothing, as the first file or as the second.
// The run's clock is set a second behind (see the race shim): files made
// more than a second before the run count as made before it began, files
// made just before it as changed since.
TEST(SafeJoinE2e, FilesChangedAfterTheRunBeganAreNeverJoined) {
  const struct {
    std::vector<std::string> changed;
    std::vector<std::string> lines;  // pairs of x/, survivor first
    std::vector<std::string> joined;
    const char* why;
  } rows[] = {
      {{}, {"{c,b}", "{c,a}"}, {"a", "b", "c"}, "none changed"},
      {{"a"}, {"{c,b}"}, {"b", "c"}, "a second file changed"},
      {{"c"}, {"{b,a}"}, {"a", "b"}, "the first file changed"},
      {{"a", "b", "c"}, {}, {}, "all changed"},
  };
  std::vector<TempTree> trees(std::size(rows));
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    for (const char* name : {"a", "b", "c"}) {
      if (std::find(rows[r].changed.begin(), rows[r].changed.end(), name) ==
          rows[r].changed.end()) {
        trees[r].file(std::string("x/") + name, "same\n");
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].why);
    const TempTree& tree = trees[r];
    for (const std::string& name : rows[r].changed) {
      tree.file("x/" + name, "same\n");
    }
    RunOptions options;
    options.args = {tree.path("x/a"), tree.path("x/b"), tree.path("x/c")};
    load_race_shim(options);
    options.env.push_back("FYLDRA_TEST_CLOCK_BEHIND=1");
    const RunResult result = run_fyldra(options);
    std::string expected;
    for (const std::string& pair : rows[r].lines) {
      expected += "hardlinked " + tree.path("x/") + pair + "\n";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    for (const std::string& name : rows[r].changed) {
      struct stat status {};
      ASSERT_EQ(::stat(tree.path("x/" + name).c_str(), &status), 0);
      EXPECT_EQ(status.st_nlink, 1u) << name;
    }
    for (const std::string& name : rows[r].joined) {
      EXPECT_EQ(inode_of(tree.path("x/" + name)),
                inode_of(tree.path("x/" + rows[r].joined.front())))
          << name;
    }
  }
}

// A clock set back after files were stamped (a board without a real-time
// clock, a machine restored from a snapshot, a step back of the system's
// time) leaves their status change times ahead of it: they did not change
// during the run, and are joined. An ext4 image whose files' change times
// lie a day ahead, set with debugfs before it is mounted.
TEST(SafeJoinE2e, FilesStampedAheadOfTheClockAreJoined) {
  SKIP_UNLESS_ROOT("mounting an ext4 image");
  TempTree tree;
  tree.file("src/a", "same\n");
  tree.file("src/b", "same\n");
  const std::string image = tree.path("image");
  const std::string ahead = "@" + std::to_string(::time(nullptr) + 86400);
  std::string make = "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -d '" +
                     tree.path("src") + "' '" + image + "' >/dev/null 2>&1";
  for (const char* name : {"a", "b"}) {
    make += std::string(" && debugfs -w -R 'set_inode_field /") + name +
            " ctime " + ahead + "' '" + image + "' >/dev/null 2>&1";
  }
  if (std::system(make.c_str()) != 0) {
    GTEST_SKIP() << "no mkfs.ext4 -d or debugfs here";
  }
  const std::string mount_point = tree.path("mnt");
  ASSERT_EQ(std::system(("mkdir -p '" + mount_point + "' && mount -o loop '" +
                         image + "' '" + mount_point + "'")
                            .c_str()),
            0);
  RunOptions options;
  options.args = {mount_point};
  const RunResult result = run_fyldra(options);
  const bool joined =
      inode_of(mount_point + "/a") == inode_of(mount_point + "/b");
  EXPECT_EQ(std::system(("umount '" + mount_point + "'").c_str()), 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Of two, the one the listing gave last survives.
  EXPECT_TRUE(result.out == "hardlinked " + mount_point + "/{a,b}\n" ||
              result.out == "hardlinked " + mount_point + "/{b,a}\n")
      << result.out;
  EXPECT_TRUE(joined);
}

// A program saves a file by writing a scratch name and renaming it over
// the file. A scratch file written just before the run began is young:
// its names are not replaced before it has settled, and by then its
// writer has renamed it (the race shim does, as the run waits), so the
// rename is never one between two names of one file, which would leave
// the scratch name to be written again into every name of the family.
TEST(SafeJoinE2e, AScratchFileRenamedWhileTheRunWaitsIsNeverJoined) {
  TempTree tree;
  tree.file("x/saved", "same\n");
  tree.file("x/untouched", "same\n");
  // The others settled: the youngest file of the group says how long the
  // run waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tree.file("x/scratch", "same\n");
  const ino_t untouched = inode_of(tree.path("x/untouched"));
  const ino_t scratch = inode_of(tree.path("x/scratch"));
  RunOptions options;
  options.args = {tree.path("x")};
  load_race_shim(options);
  options.env.push_back("FYLDRA_TEST_WHILE_SETTLING=" + tree.path("x/scratch") +
                        " " + tree.path("x/saved"));
  // However long the run takes to start, the scratch file is written just
  // before it begins.
  options.env.push_back("FYLDRA_TEST_TOUCH_AT_START=" + tree.path("x/scratch"));
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // The writer's rename, made now where the run did not wait for it.
  if (exists(tree.path("x/scratch"))) {
    ASSERT_EQ(std::rename(tree.path("x/scratch").c_str(),
                          tree.path("x/saved").c_str()),
              0);
  }
  EXPECT_FALSE(exists(tree.path("x/scratch"))) << "the rename did nothing";
  EXPECT_EQ(inode_of(tree.path("x/saved")), scratch);
  EXPECT_EQ(inode_of(tree.path("x/untouched")), untouched);
  struct stat status {};
  ASSERT_EQ(::stat(tree.path("x/untouched").c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_TRUE(stray_temp_names(tree.root()).empty());
}

}  // namespace
}  // namespace fyldra::test
