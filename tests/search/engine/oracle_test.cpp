// The grouped engine must be indistinguishable from the literal pairwise
// loop: same standard output, same standard error, same final tree.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

#include "cli/argument_file.hpp"
#include "cli/targets.hpp"
#include "present/pair.hpp"
#include "privilege.hpp"
#include "search/counters.hpp"
#include "search/engine/rounds.hpp"
#include "search/resource_plan.hpp"
#include "search/run.hpp"
#include "search/tuning.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

using test::TempTree;

struct Outcome {
  std::string out;
  std::string err;
  std::string tree;
  Counters counted;  // by the run in the child
  // The most rounds of families played at once waiting for their lines.
  std::size_t rounds_waiting = 0;
};

// How the targets of one run are given: words relative to a scratch
// directory that holds the tree as "t", on the command line or as the lines
// of an argument file.
struct TargetForm {
  std::vector<std::string> words;
  bool via_file = false;
  const char* why = "";
};

const TargetForm k_forms[] = {
    {{"t"}, false, "the tree once"},
    {{"t", "t"}, false, "the same directory twice"},
    {{"t", "t/d1"}, false, "a directory and one of its subdirectories"},
    {{"t/../t", "t/d0", "t"}, false, "t/../t, a subdirectory and t"},
    {{"t", "t/d2", "t"}, true, "an argument file naming a path twice"},
    {{"t/d0", ";", "t", "t/d3/s"}, false, "two sets"},
};

// Runs the targets of `form` in a child process (optionally as uid 65534)
// from `work_dir`, resolved and split as the command line would, with the
// standard streams captured.
Outcome run_child(const std::string& work_dir, const TargetForm& form,
                  RunSettings settings, bool as_nobody,
                  const std::string& capture_dir, rlim_t open_files = 0) {
  const std::string out_path = capture_dir + "/out";
  const std::string err_path = capture_dir + "/err";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Opened before the child gives up root, as the streams are.
    const int counted = open((capture_dir + "/counted").c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || counted < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(2);
    }
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                      setuid(65534) != 0)) {
      _exit(3);
    }
    const rlimit files{open_files, open_files};
    if (open_files != 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) {
      _exit(7);
    }
    if (chdir(work_dir.c_str()) != 0) {
      _exit(4);
    }
    std::vector<std::string> words = form.words;
    std::string error;
    if (form.via_file && !cli::read_argument_file("args", words, error)) {
      _exit(5);
    }
    counters() = Counters{};
    for (const cli::TargetSet& set :
         cli::process_args(cli::split_target_sets(words, ";"))) {
      run(set.targets, settings);
    }
    const std::size_t rounds_waiting = engine::rounds_waiting_at_most();
    if (write(counted, &counters(), sizeof(Counters)) !=
            static_cast<ssize_t>(sizeof(Counters)) ||
        write(counted, &rounds_waiting, sizeof rounds_waiting) !=
            static_cast<ssize_t>(sizeof rounds_waiting)) {
      _exit(6);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "child status " << status;
  Outcome outcome{test::read_file(out_path), test::read_file(err_path), "", {}};
  const std::string counted = test::read_file(capture_dir + "/counted");
  if (counted.size() == sizeof(Counters) + sizeof(std::size_t)) {
    std::memcpy(&outcome.counted, counted.data(), sizeof(Counters));
    std::memcpy(&outcome.rounds_waiting, counted.data() + sizeof(Counters),
                sizeof(std::size_t));
  }
  return outcome;
}

// Contents, owner, group and mode of every entry below `root`, sorted.
std::string contents_of_tree(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator();
       it.increment(ignored)) {
    const std::string full = it->path().string();
    struct stat status {};
    if (lstat(full.c_str(), &status) != 0) {
      continue;
    }
    std::string line = full.substr(root.size()) + " " +
                       std::to_string(status.st_uid) + ":" +
                       std::to_string(status.st_gid) + " " +
                       std::to_string(status.st_mode & 07777);
    if (S_ISREG(status.st_mode)) {
      line +=
          " " + std::to_string(std::hash<std::string>()(test::read_file(full)));
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) {
    all += line + "\n";
  }
  return all;
}

// Where files go: the four directories, a nested one (a target of its own
// in some forms) and, when root can mount it, another file system.
const char* const k_dirs[] = {"d0", "d1", "d2", "d3", "d3/s", "m"};

struct TreeShape {
  bool for_nobody = false;  // owners and modes that uid 65534 meets
  bool with_mount = false;  // "m" becomes a tmpfs in each run
  bool with_bind = false;   // "d1" is reached again through "z/bind"
  rlim_t open_files = 0;    // the runs' limit on open files; 0: as it is
  bool cold = false;        // the files' pages dropped before each run
};

// Whether any page of the open file `fd`, of `size` bytes, is in memory;
// asked without reading, which would bring pages in.
bool any_page_in_memory(int fd, std::size_t size) {
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    return true;
  }
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  const bool any =
      mincore(map, size, in.data()) != 0 ||
      std::any_of(in.begin(), in.end(), [](unsigned char p) { return p & 1; });
  munmap(map, size);
  return any;
}

// Drops the pages of every file under `root` from memory, as a disk read
// afresh would find them; false where one is still there (a file system in
// memory keeps them).
bool drop_pages(const std::string& root) {
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() == 0) {
      continue;
    }
    const int fd = open(entry.path().c_str(), O_RDONLY);
    // Pages still to be written cannot be dropped, nor those another core
    // has yet to put on its lists: a second try finds them there.
    bool dropped = fd >= 0 && fdatasync(fd) == 0;
    for (int attempt = 0; dropped && attempt < 5; ++attempt) {
      dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
      if (dropped && !any_page_in_memory(fd, entry.file_size())) {
        break;
      }
    }
    dropped = dropped && !any_page_in_memory(fd, entry.file_size());
    if (fd >= 0) {
      close(fd);
    }
    if (!dropped) {
      return false;
    }
  }
  return true;
}

// Writes `body` at `relative` with zeros in its middle, [8192, 61440),
// as `draw` chooses: written out, left a hole, or a hole with one byte of
// data in it. The first two read alike; the third differs.
void write_with_holes(const TempTree& tree, const std::string& relative,
                      std::string body, std::uint32_t draw) {
  constexpr std::size_t k_from = 8192;
  constexpr std::size_t k_to = 61440;
  std::fill(body.begin() + k_from, body.begin() + k_to, '\0');
  if (draw % 4 == 0) {
    tree.file(relative, body);
    return;
  }
  std::vector<std::pair<std::uint64_t, std::string>> data = {
      {0, body.substr(0, k_from)}, {k_to, body.substr(k_to)}};
  if (draw % 4 == 3) {
    data.emplace_back(30000, "x");
  }
  tree.sparse_file(relative, body.size(), data);
}

// A random tree: families of identical files (sometimes one large enough
// to be replaced on several threads), same-size files that differ only in
// one byte near the start or the end, files with holes (which read as the
// zeros that others hold written out), existing hard links, files of other
// owners and modes, unreadable files and, for runs as uid 65534,
// directories that refuse new names (root's, read-only or sticky) and
// root's files, to which no link can be made.
void build_random_tree(const TempTree& tree, std::mt19937& random,
                       const TreeShape& shape) {
  const std::size_t dir_count = shape.with_mount ? 6 : 5;
  for (std::size_t d = 0; d < dir_count; ++d) {
    tree.dir(k_dirs[d]);
  }
  const std::size_t sizes[] = {1, 3, 4096, 4097, 70000};
  const mode_t modes[] = {0644, 0644, 0644, 0644, 0600, 0755};
  const int files = 8 + static_cast<int>(random() % 40);
  std::vector<std::string> made;
  auto place = [&](const std::string& name) {
    return std::string(k_dirs[random() % dir_count]) + "/" + name;
  };
  for (int i = 0; i < files; ++i) {
    std::string name;
    for (int c = 0, n = 1 + static_cast<int>(random() % 3); c < n; ++c) {
      name.push_back(static_cast<char>('a' + random() % 5));
    }
    name += std::to_string(i);
    const std::string relative = place(name);
    if (!made.empty() && random() % 8 == 0 && relative.rfind("m/", 0) != 0) {
      const std::string& existing = made[random() % made.size()];
      if (existing.rfind("m/", 0) != 0) {
        tree.link(existing, relative);
        made.push_back(relative);
        continue;
      }
    }
    const std::size_t size = sizes[random() % 3 + (random() % 2) * 2];
    std::string body(size, static_cast<char>('A' + random() % 2));
    switch (random() % 4) {
      case 0:
        body.back() = static_cast<char>('x' + random() % 2);
        break;
      case 1:
        body.front() = static_cast<char>('x' + random() % 2);
        break;
      default:
        break;
    }
    const mode_t mode = modes[random() % std::size(modes)];
    if (size == 70000 && random() % 2 == 0) {
      write_with_holes(tree, relative, body,
                       static_cast<std::uint32_t>(random()));
      ASSERT_EQ(chmod(tree.path(relative).c_str(), mode), 0);
    } else {
      tree.file(relative, body, mode);
    }
    made.push_back(relative);
  }
  if (random() % 3 == 0) {
    const int large = 40 + static_cast<int>(random() % 30);
    for (int i = 0; i < large; ++i) {
      // Not on the mounted file system: each round would copy to it anew.
      tree.file(std::string(k_dirs[random() % 4]) + "/big" + std::to_string(i),
                "big family\n");
    }
  }
  if (getuid() != 0) {
    return;
  }
  // Owners: as uid 65534 most of the tree is its own, so that it can link;
  // as root, some files are given away so that owners differ.
  for (const std::string& relative : made) {
    const bool give_away =
        shape.for_nobody ? random() % 6 != 0 : random() % 6 == 0;
    if (give_away) {
      EXPECT_EQ(chown(tree.path(relative).c_str(), 65534, 65534), 0);
    }
  }
  if (!shape.for_nobody) {
    return;
  }
  const std::string big_owner =
      "find '" + tree.root() + "' -name 'big*' -exec chown 65534:65534 {} +";
  EXPECT_EQ(std::system(big_owner.c_str()), 0);
  for (std::size_t d = 0; d < dir_count; ++d) {
    const std::string dir = tree.path(k_dirs[d]);
    switch (random() % 6) {
      case 0:  // root's: refuses new names
        break;
      case 1:  // root's and sticky: new names, but not over others' files
        EXPECT_EQ(chmod(dir.c_str(), 01777), 0);
        break;
      case 2:  // its own but read-only
        EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_EQ(chmod(dir.c_str(), 0555), 0);
        break;
      default:
        EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        break;
    }
  }
}

// The directory `from` mounted again at `at` for the life of the object.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& at) : m_at(at) {
    std::filesystem::create_directories(at);
    m_mounted =
        ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    if (m_mounted) {
      ::umount2(m_at.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return m_mounted; }

 private:
  std::string m_at;
  bool m_mounted = false;
};

// Runs the pairwise loop, then the grouped engine, each on a fresh copy of
// `pristine` at the same path, "m" mounted afresh when `shape` says so.
std::pair<Outcome, Outcome> run_both_engines(const TempTree& pristine,
                                             const TargetForm& form,
                                             RunSettings settings,
                                             const TreeShape& shape) {
  TempTree work;
  TempTree capture;
  const std::string target = work.path("t");
  if (form.via_file) {
    std::string lines;
    for (const std::string& word : form.words) {
      lines += word + "\n";
    }
    work.file("args", lines);
  }
  Outcome outcomes[2];
  for (int pass = 0; pass < 2; ++pass) {
    const std::string reset = "rm -rf '" + target + "' && cp -a '" +
                              pristine.root() + "' '" + target + "'";
    EXPECT_EQ(std::system(reset.c_str()), 0);
    std::optional<test::TmpfsMount> mount;
    if (shape.with_mount) {
      mount.emplace(target + "/m", "4m");
      EXPECT_TRUE(mount->mounted());
      const std::string fill =
          "cp -a '" + pristine.path("m") + "/.' '" + target + "/m'";
      EXPECT_EQ(std::system(fill.c_str()), 0);
    }
    std::optional<BindMount> bind;
    if (shape.with_bind) {
      bind.emplace(target + "/d1", target + "/z/bind");
      EXPECT_TRUE(bind->mounted());
    }
    if (shape.cold && !drop_pages(target)) {
      ADD_FAILURE() << "the pages of " << target << " stay in memory";
    }
    settings.engine = pass == 0 ? Engine::pairwise : Engine::grouped;
    outcomes[pass] = run_child(work.root(), form, settings, shape.for_nobody,
                               capture.root(), shape.open_files);
    // Through the bind mount the tree would show d1 twice.
    bind.reset();
    outcomes[pass].tree =
        test::describe_tree(target) + contents_of_tree(target);
    EXPECT_TRUE(test::stray_temp_names(target).empty());
  }
  return {outcomes[0], outcomes[1]};
}

// Where `a` and `b` part, for a failure message: the line of each there.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    ++at;
  }
  const std::size_t line = a.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line == std::string::npos ? 0 : line + 1;
  const auto line_at = [&](const std::string& text) {
    return text.substr(from, text.find('\n', from) - from);
  };
  return "first difference at byte " + std::to_string(at) +
         ":\n  grouped:  " + line_at(a) + "\n  pairwise: " + line_at(b);
}

// The grouped engine did what the pair loop did: the same report, the same
// failure lines and the same final tree.
void expect_same(const Outcome& pairwise, const Outcome& grouped) {
  EXPECT_TRUE(grouped.out == pairwise.out)
      << "standard output, " << first_difference(grouped.out, pairwise.out);
  EXPECT_TRUE(grouped.err == pairwise.err)
      << "standard error, " << first_difference(grouped.err, pairwise.err);
  EXPECT_TRUE(grouped.tree == pairwise.tree)
      << "the tree, " << first_difference(grouped.tree, pairwise.tree);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(EngineOracle, GroupedEqualsPairwiseOnRandomTrees) {
  const bool root = getuid() == 0;
  constexpr unsigned k_trees = 180;
  std::size_t report_lines = 0;
  std::size_t refusals = 0;
  std::size_t copies = 0;
  for (unsigned seed = 1; seed <= k_trees; ++seed) {
    const TargetForm& form = k_forms[seed % std::size(k_forms)];
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + form.why);
    std::mt19937 random(seed);
    TreeShape shape;
    shape.for_nobody = root && (seed / 2) % 2 == 0;
    shape.with_mount = root && seed % 3 != 0;
    shape.with_bind = root && seed % 5 == 1;
    TempTree pristine;
    build_random_tree(pristine, random, shape);
    RunSettings settings;
    settings.dry_run = seed % 7 == 0;
    settings.verbosity = static_cast<Verbosity>(static_cast<int>(seed % 4) - 1);
    // A third of the trees read in the disk's order, some of them in
    // windows of a few groups each.
    if (seed % 3 == 1) {
      settings.read_order = ReadOrder::by_disk;
      settings.sweep_bytes = seed % 2 == 0 ? 0 : 64 * 1024;
    }
    const auto [pairwise, grouped] =
        run_both_engines(pristine, form, settings, shape);
    expect_same(pairwise, grouped);
    report_lines += count_of(pairwise.out, "hardlinked ");
    refusals += count_of(pairwise.err, "Failed to remove second file");
    copies += count_of(pairwise.err, "(copied instead)");
  }
  // The trees must really exercise every kind of line.
  EXPECT_GT(report_lines, 1000u);
  if (root) {
    EXPECT_GT(refusals, 50u);
    EXPECT_GT(copies, 50u);
  }
  std::printf(
      "%u trees: %zu report lines, %zu refusals and %zu copies compared\n",
      k_trees, report_lines, refusals, copies);
}

// One large family over a few directories: its replacements run on several
// threads, yet lines, failures and the final tree are those of the
// pairwise loop. Everything belongs to the user the runs are made as, but
// for one directory that refuses new names.
void build_large_family(const TempTree& pristine) {
  SKIP_UNLESS_ROOT("running as uid 65534");
  for (int i = 0; i < 150; ++i) {
    pristine.file("d" + std::to_string(i % 6) + "/f" + std::to_string(1000 + i),
                  "the same contents\n");
  }
  const std::string owners = "chown -R 65534:65534 '" + pristine.root() +
                             "' && chown 0:0 '" + pristine.path("d3") + "'";
  ASSERT_EQ(std::system(owners.c_str()), 0);
}

// Many families of one size, of like size: as root their rounds are played
// at once, a family to a thread, with copies onto a mounted file system
// among them; lines, failures and the final tree are those of the pairwise
// loop.
void build_families_of_one_size(const TempTree& pristine) {
  SKIP_UNLESS_ROOT("mounting a file system");
  for (int family = 0; family < 40; ++family) {
    for (int copy = 0; copy < 3; ++copy) {
      const char* dirs[] = {"d0", "d1", "d2", "d3", "m"};
      const std::string name = std::string(dirs[(family + copy) % 5]) + "/f" +
                               std::to_string(family) + "_" +
                               std::to_string(copy);
      pristine.file(name, "family " + std::to_string(1000 + family) + "\n");
    }
  }
}

// A group large enough that its names are opened on several threads and
// its dry-run report is made on several threads, a batch of rounds at a
// time, with two families and existing links among them: the lines and
// their order are those of the pairwise loop.
void build_long_dry_run(const TempTree& pristine) {
  for (int i = 0; i < 520; ++i) {
    pristine.file("d" + std::to_string(i % 3) + "/f" + std::to_string(1000 + i),
                  i % 7 == 0 ? "other family\n" : "the same file\n");
    if (i % 50 == 0) {
      pristine.link(
          "d" + std::to_string(i % 3) + "/f" + std::to_string(1000 + i),
          "d3/l" + std::to_string(i));
    }
  }
}

// Sets of one size large enough that their ends are read and hashed on
// several threads, then compared byte for byte: files apart only in their
// first byte, their last or the middle, in families and alone, at a size
// whose ends cover the file and at one with a middle between them. The
// families, lines and tree are the pair loop's.
void build_ends_of_large_sets(const TempTree& pristine) {
  for (const std::size_t size : {std::size_t{4096}, std::size_t{12000}}) {
    const std::string base(size, 'e');
    const auto with = [&](std::size_t at, int value) {
      std::string body = base;
      body[at] = static_cast<char>('A' + value % 50);
      return body;
    };
    for (int i = 0; i < 150; ++i) {
      const int kind = i % 5;
      const int family = i / 10;  // two or more members a family
      const std::string body = kind == 0   ? base
                               : kind == 1 ? with(0, family)
                               : kind == 2 ? with(size - 1, family)
                               : kind == 3 ? with(size / 2, family)
                                           : with(size / 3, i);  // alone
      pristine.file("s" + std::to_string(size) + "/d" + std::to_string(i % 3) +
                        "/f" + std::to_string(i),
                    body);
    }
  }
}

// Files read afresh from the disk: a short file is asked for whole, the
// middles of files whose ends tie as soon as they are seen to, in a set
// read on many threads and in one read on one. Each set holds families,
// files that differ at the first byte, at the last, or in the middle only
// (their ends tie), and files alone.
void build_files_read_from_the_disk(const TempTree& pristine) {
  TempTree probe;
  probe.file("f", std::string(8192, 'p'));
  if (!drop_pages(probe.root())) {
    GTEST_SKIP() << "this file system keeps files' pages in memory";
  }
  const struct {
    std::size_t size;
    int files;
  } sets[] = {
      {k_whole_hint_up_to, 40},
      {k_whole_hint_up_to + 1, 2 * k_files_a_task + 10},
      {3 * k_whole_hint_up_to, 30},
  };
  for (const auto& set : sets) {
    const std::string base(set.size, 'c');
    for (int i = 0; i < set.files; ++i) {
      const int kind = i % 5;
      const std::size_t at = kind == 1   ? 0
                             : kind == 2 ? set.size - 1
                                         : set.size / 2;
      std::string body = base;
      if (kind != 0) {
        // Families of two or more, but for the last kind: each file alone.
        body[at] = static_cast<char>('A' + (kind == 4 ? i : i / 10) % 50);
      }
      pristine.file("s" + std::to_string(set.size) + "/d" +
                        std::to_string(i % 3) + "/f" + std::to_string(i),
                    body);
    }
  }
}

// One size group of 400 files in four directories, more than the 256
// open files allowed let stay open: families of three, files alike but
// for their last byte, files with holes among files that hold the zeros
// written out. Their ends are read on several threads, each task opening
// its files for itself, and kept to confirm the hashes; their attributes
// too. The families, lines and final tree are the pair loop's.
void build_large_set_beyond_the_files_kept_open(const TempTree& pristine) {
  for (int i = 0; i < 400; ++i) {
    const std::string name =
        "d" + std::to_string(i % 4) + "/f" + std::to_string(1000 + i);
    std::string body(70000, static_cast<char>('a' + (i / 3) % 26));
    body.replace(0, 8, std::to_string(10000000 + i / 3));
    if (i % 7 == 0) {
      body.back() = 'x';
    }
    // A third of each family written with holes, where the others hold
    // the same zeros written out.
    write_with_holes(pristine, name, body, i % 3 == 0 ? 1 : 0);
  }
}

// Small files read whole beyond the files kept open, so that what the join
// rule asks besides their contents is read in the same visit: families of
// four alike, some of whose files carry an extended attribute of their own
// or another's. The families are the pair loop's; with few descriptors
// too, where a thread that reads files apart opens no more at once than
// the group may keep open.
void build_small_files_with_attributes(const TempTree& pristine) {
  for (int i = 0; i < 400; ++i) {
    const std::string name =
        "d" + std::to_string(i % 4) + "/f" + std::to_string(1000 + i);
    pristine.file(name, "family " + std::to_string(100 + i / 4));
    if (i % 5 == 0) {
      const char value = static_cast<char>('a' + i % 2);
      if (::setxattr(pristine.path(name).c_str(), "user.fyldra.test", &value, 1,
                     0) != 0) {
        GTEST_SKIP() << "user attributes are not supported under /tmp";
      }
    }
  }
}

// The size of the files whose middles are read in stretches: a task's
// worth of middle between their two ends.
constexpr std::size_t k_stretched_size = k_task_bytes + 2 * k_end_block;

// Middles long enough to be read in stretches on several threads (sized
// from the task the engine cuts them into), with files that differ only at
// the first or last byte of the middle or where a stretch begins: the
// families, lines and final tree are the pair loop's, and no byte is read
// twice.
void build_middles_read_in_stretches(const TempTree& pristine) {
  const std::size_t head = k_end_block;
  const std::string base(k_stretched_size, 'm');
  const auto differing = [&](std::size_t at) {
    std::string body = base;
    body[at] = 'x';
    return body;
  };
  for (int i = 0; i < 5; ++i) {
    pristine.file("a/same" + std::to_string(i), base);
  }
  for (int i = 0; i < 2; ++i) {
    pristine.file("b/first" + std::to_string(i), differing(head));
    pristine.file("c/last" + std::to_string(i),
                  differing(k_stretched_size - head - 1));
    pristine.file("d/stretch" + std::to_string(i),
                  differing(head + (std::size_t{1} << 20)));
  }
}

// Files read in the disk's order (see Sweep): families of five files of
// a few MiB, read on through where their first blocks tie, files like
// them but for the first byte of their middle, the last of their middle
// or the last byte, and the same in a group too large for a small sweep's
// memory, whose middles are read in rounds (of k_least_round); groups of
// 1 MiB files read whole, a window each in a small sweep; and small files
// in many groups. The families, lines and final tree are the pair loop's,
// whatever the sweep's memory.
void build_read_in_the_disks_order(const TempTree& pristine) {
  const std::size_t head = k_end_block;
  for (const std::size_t size :
       {k_least_round + 3 * k_end_block, 2 * k_least_round + 1}) {
    const std::string base(size, static_cast<char>('a' + size % 7));
    const auto differing = [&](std::size_t at) {
      std::string body = base;
      body[at] = 'x';
      return body;
    };
    const std::string dir = "big" + std::to_string(size) + "/";
    for (int i = 0; i < 5; ++i) {
      pristine.file(dir + "same" + std::to_string(i), base);
    }
    pristine.file(dir + "first", differing(0));
    pristine.file(dir + "middle", differing(head));
    pristine.file(dir + "round", differing(head + k_least_round));
    pristine.file(dir + "end", differing(size - head - 1));
    pristine.file(dir + "last", differing(size - 1));
  }
  for (int group = 0; group < 3; ++group) {
    const std::size_t size = k_swept_whole_up_to - group;
    for (int i = 0; i < 3; ++i) {
      std::string body(size, 'w');
      body[size / 2] = static_cast<char>('0' + i % 2);
      pristine.file("whole" + std::to_string(group) + "/f" + std::to_string(i),
                    body);
    }
  }
  for (int i = 0; i < 120; ++i) {
    pristine.file("small/d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                  std::string(100 + i / 4, static_cast<char>('a' + i % 3)));
  }
}

// How both engines are run on a tree built by hand: a dry run or a real
// one, at what verbosity, with how many open files allowed (0: as it is),
// and in which order the grouped engine reads, with how much memory for
// a sweep over the disk (0: a share of what there is).
struct Pass {
  bool dry = false;
  Verbosity verbosity = 0;
  rlim_t open_files = 0;
  ReadOrder order = ReadOrder::measured;
  std::uint64_t sweep_bytes = 0;
};

const Pass k_dry{true};
const Pass k_real{false};
const Pass k_dry_verbose{true, 2};
const Pass k_real_verbose{false, 2};

std::string text_of(const Pass& pass) {
  std::string text = pass.dry ? "dry run" : "real run";
  if (pass.verbosity != 0) {
    text += ", verbosity " + std::to_string(pass.verbosity);
  }
  if (pass.open_files != 0) {
    text += ", " + std::to_string(pass.open_files) + " open files";
  }
  if (pass.order == ReadOrder::by_disk) {
    text += ", in the disk's order";
    if (pass.sweep_bytes != 0) {
      text += " within " + std::to_string(pass.sweep_bytes) + " bytes";
    }
  }
  return text;
}

// What both engines did in each pass, in the order of the passes.
struct Passes {
  std::vector<Outcome> pairwise;
  std::vector<Outcome> grouped;
};

// A tree built by hand for one behaviour of the grouped engine: both
// engines run on it in each of `passes` must do the same (see
// expect_same), and in each the pair loop must report more than
// `links_over` "hardlinked" lines.
struct HandBuiltTree {
  const char* name;  // the test's, in EngineOracle
  // Builds the tree in `pristine`, or skips the test where it cannot.
  void (*build)(const TempTree& pristine);
  TreeShape shape = {};
  const TargetForm* form = &k_forms[0];
  std::vector<Pass> passes;
  std::size_t links_over = 0;
  // What else the row asks of the passes, or nothing.
  void (*expect)(const Passes& seen) = nullptr;
};

const HandBuiltTree k_hand_built[] = {
    {.name = "LargeFamilyReplacedInParallel",
     .build = build_large_family,
     .shape = {.for_nobody = true},
     .form = &k_forms[1],
     .passes = {k_real},
     .links_over = 100,
     .expect =
         [](const Passes& seen) {
           EXPECT_FALSE(seen.pairwise[0].err.empty())
               << "the root-owned directory refuses";
         }},
    {.name = "FamiliesOfOneSizePlayedAtOnce",
     .build = build_families_of_one_size,
     .shape = {.with_mount = true},
     .form = &k_forms[2],
     .passes = {k_real},
     .expect =
         [](const Passes& seen) {
           EXPECT_NE(seen.pairwise[0].err.find("(copied instead)"),
                     std::string::npos);
         }},
    {.name = "LongDryRunReportIsThePairLoops",
     .build = build_long_dry_run,
     .passes = {k_dry},
     .links_over = 65536},
    {.name = "EndsOfLargeSetsReadOnManyThreadsAreThePairLoops",
     .build = build_ends_of_large_sets,
     .passes = {k_dry_verbose, k_real_verbose}},
    {.name = "FilesReadFromTheDiskAreThePairLoops",
     .build = build_files_read_from_the_disk,
     .shape = {.cold = true},
     .passes = {k_dry_verbose, k_real_verbose},
     .links_over = 100},
    {.name = "ReadInTheDisksOrderIsThePairLoops",
     .build = build_read_in_the_disks_order,
     .passes = {{.dry = true, .verbosity = 2, .order = ReadOrder::by_disk},
                {.verbosity = 2, .order = ReadOrder::by_disk},
                {.dry = true,
                 .order = ReadOrder::by_disk,
                 .sweep_bytes = 4 * k_least_round},
                {.order = ReadOrder::by_disk,
                 .sweep_bytes = 4 * k_least_round}},
     .links_over = 6},
    {.name = "ALargeSetBeyondTheFilesKeptOpenIsThePairLoops",
     .build = build_large_set_beyond_the_files_kept_open,
     .passes = {{.dry = true, .open_files = 256}, {.open_files = 256}},
     .links_over = 100},
    {.name = "SmallFilesBeyondTheFilesKeptOpenKeepTheirAttributes",
     .build = build_small_files_with_attributes,
     .passes = {{.dry = true, .open_files = 256},
                {.dry = true, .open_files = 40}},
     .links_over = 100},
    {.name = "MiddlesReadInStretchesAreThePairLoops",
     .build = build_middles_read_in_stretches,
     .passes = {k_dry_verbose, k_real_verbose},
     .expect =
         [](const Passes& seen) {
           EXPECT_EQ(count_of(seen.pairwise[0].out, "hardlinked "),
                     10u + 1u + 1u + 1u);
           EXPECT_EQ(count_of(seen.pairwise[1].out, "hardlinked "),
                     4u + 1u + 1u + 1u);
           // Each of the 11 files read once at most.
           EXPECT_LE(seen.grouped[0].counted.bytes_read,
                     11u * k_stretched_size);
         }},
};

// Runs both engines on the tree of `row` in each of its passes and holds
// the grouped engine to the pair loop.
void expect_both_alike(const HandBuiltTree& row) {
  TempTree pristine;
  row.build(pristine);
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
    return;
  }
  Passes seen;
  for (const Pass& pass : row.passes) {
    SCOPED_TRACE(text_of(pass));
    RunSettings settings;
    settings.dry_run = pass.dry;
    settings.verbosity = pass.verbosity;
    settings.read_order = pass.order;
    settings.sweep_bytes = pass.sweep_bytes;
    TreeShape shape = row.shape;
    shape.open_files = pass.open_files;
    auto [pairwise, grouped] =
        run_both_engines(pristine, *row.form, settings, shape);
    expect_same(pairwise, grouped);
    EXPECT_GT(count_of(pairwise.out, "hardlinked "), row.links_over);
    seen.pairwise.push_back(std::move(pairwise));
    seen.grouped.push_back(std::move(grouped));
  }
  if (row.expect != nullptr) {
    row.expect(seen);
  }
}

// A row of the table as a test of its own.
class HandBuiltTreeTest : public testing::Test {
 public:
  explicit HandBuiltTreeTest(const HandBuiltTree& row) : m_row(row) {}
  void TestBody() override { expect_both_alike(m_row); }

 private:
  const HandBuiltTree& m_row;
};

// Each row is registered as a test of EngineOracle under its own name, so
// that it runs on its own (in parallel under ctest), fails on its own and
// can be run alone, as tests/guards.py and the README's safety table name
// it. The factory returns the base class, the fixture of the suite's other
// tests.
[[maybe_unused]] const bool k_hand_built_registered = [] {
  for (const HandBuiltTree& row : k_hand_built) {
    testing::RegisterTest(
        "EngineOracle", row.name, nullptr, nullptr, __FILE__, __LINE__,
        [&row]() -> testing::Test* { return new HandBuiltTreeTest(row); });
  }
  return true;
}();

// More first members than one window of rounds played at once (as root):
// 70,002 names in families of three, each family's names next to each other
// in the group's order. Every family becomes one file, and the lines come in
// the pair loop's order across the windows: for each family from the last,
// its last name first with the other two, from the later down.
TEST(EngineOracle, FamiliesBeyondOneWindowAreReportedInLoopOrder) {
  SKIP_UNLESS_ROOT("playing families at once, which only root's runs do");
  constexpr int k_families = 23334;
  static_assert(3 * k_families > static_cast<int>(k_rounds_at_once));
  TempTree tree;
  const auto name = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "f%06d", i);
    return std::string(text);
  };
  for (int i = 0; i < 3 * k_families; ++i) {
    tree.file("t/" + name(i), "family " + std::to_string(100000 + i / 3));
  }
  std::string expected;
  for (int f = k_families; f-- > 0;) {
    for (const int second : {3 * f + 1, 3 * f}) {
      expected += "hardlinked " +
                  present::format_pair(tree.path("t/" + name(3 * f + 2)),
                                       tree.path("t/" + name(second)),
                                       present::BraceOutput::brace) +
                  "\n";
    }
  }
  TempTree capture;
  const Outcome seen = run_child(tree.root(), TargetForm{{"t"}, false, ""},
                                 RunSettings{}, false, capture.root());
  EXPECT_TRUE(seen.out == expected) << first_difference(seen.out, expected);
  EXPECT_EQ(seen.err, "");
  // The rounds of one window at most waited for their lines at once: a
  // family's one round, whose first member is its last name, and a window
  // of first members holds a third of them.
  EXPECT_GT(seen.rounds_waiting, 0u);
  EXPECT_LE(seen.rounds_waiting, k_rounds_at_once / 3 + 1);
  for (int f = 0; f < k_families; f += 997) {
    EXPECT_EQ(test::inode_of(tree.path("t/" + name(3 * f))),
              test::inode_of(tree.path("t/" + name(3 * f + 2))));
  }
}

// A set of one size, more files than may stay open, in pairs: the ends
// read to be hashed are kept in memory to confirm the hashes while they
// fit their budget (each byte read once), and read again from the files
// beyond it (twice), so that memory does not grow with the set.
TEST(EngineCounters, EndsOfLargeSetsAreKeptWithinTheirBudget) {
  if (current_plan().threads < 2) {
    GTEST_SKIP() << "a set's ends are read on several threads only";
  }
  struct Case {
    std::size_t size;
    int pairs;
    std::uint64_t reads;
  };
  static_assert(2 * 4100 * 8192 > k_kept_ends_bytes);
  for (const Case& c : {Case{4096, 300, 1}, Case{8192, 4100, 2}}) {
    SCOPED_TRACE(std::to_string(c.pairs) + " pairs of " +
                 std::to_string(c.size) + " bytes");
    TempTree tree;
    for (int i = 0; i < c.pairs; ++i) {
      std::string body(c.size, static_cast<char>('a' + i % 26));
      body.replace(0, 8, std::to_string(10000000 + i));
      for (const char* dir : {"t/a/", "t/b/"}) {
        tree.file(dir + std::to_string(i), body);
      }
    }
    RunSettings settings;
    settings.dry_run = true;
    settings.verbosity = -1;
    TempTree capture;
    const Outcome seen = run_child(tree.root(), TargetForm{{"t"}, false, ""},
                                   settings, false, capture.root(), 256);
    EXPECT_EQ(seen.err, "");
    EXPECT_EQ(seen.counted.bytes_read, c.reads * 2u * c.pairs * c.size);
  }
}

// A survivor with room for 20 more names, among 60 identical files on
// ext4 spread over four directories (so that its round is played on
// several threads, a directory a task): 20 of them become its names in
// the pair loop's order, the other 39 are told once that it has too many
// and are never copied, and then join the next survivor. Both engines
// write the same and leave the same tree.
TEST(EngineOracle, LinkLimitReachedMidRound) {
  SKIP_UNLESS_ROOT("mounting an ext4 image");
  constexpr int k_names = 60;
  constexpr int k_room = 20;
  constexpr int k_ext4_links = 65000;
  Outcome outcomes[2];
  TempTree work;
  TempTree capture;
  for (int pass = 0; pass < 2; ++pass) {
    // A fresh file system at the same place for each engine.
    test::FsImage image(work.path("t"), "64M");
    ASSERT_TRUE(image.mounted());
    // The survivor sorts last by name; its other names lie outside the set.
    work.file("t/set/zz", "one family\n");
    for (int i = 0; i + 1 < k_names; ++i) {
      work.file(
          "t/set/d" + std::to_string(i % 4) + "/f" + std::to_string(10 + i),
          "one family\n");
    }
    work.dir("t/out");
    const std::string survivor = work.path("t/set/zz");
    for (int i = 1; i < k_ext4_links - k_room; ++i) {
      const std::string name = work.path("t/out/" + std::to_string(i));
      ASSERT_EQ(::link(survivor.c_str(), name.c_str()), 0);
    }
    // Copies would get the time of the run.
    const std::string old_times = "find '" + work.path("t/set") +
                                  "' -type f -exec touch -d 2001-01-01 {} +";
    ASSERT_EQ(std::system(old_times.c_str()), 0);
    RunSettings settings;
    settings.engine = pass == 0 ? Engine::pairwise : Engine::grouped;
    outcomes[pass] = run_child(work.root(), TargetForm{{"t/set"}, false, ""},
                               settings, false, capture.root());
    outcomes[pass].tree = test::describe_tree(work.path("t/set"));
    EXPECT_TRUE(test::stray_temp_names(work.path("t/set")).empty());
    std::set<ino_t> inodes;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(work.path("t/set"))) {
      if (entry.is_directory()) {
        continue;
      }
      struct stat status {};
      ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
      inodes.insert(status.st_ino);
      EXPECT_EQ(status.st_mtim.tv_sec, 978307200) << entry.path();
    }
    EXPECT_EQ(inodes.size(), 2u);
  }
  expect_same(outcomes[0], outcomes[1]);
  // Each name opened at most once to be compared and, but for the first
  // survivor's, once to be held for its replacement; each survivor once for
  // its round. The pairs after the refusal do not try the full survivor
  // again, which would open each of their second files once more. Where
  // the files' pages were let go meanwhile (a busy machine), the disk is
  // probed once with a few members more.
  EXPECT_LE(
      outcomes[1].counted.files_opened,
      static_cast<std::uint64_t>(k_names + (k_names - 1) + 2 + k_probed_files));
  EXPECT_EQ(count_of(outcomes[0].err, "Failed to hardlink (too many links): "),
            static_cast<std::size_t>(k_names - 1 - k_room));
  EXPECT_EQ(count_of(outcomes[0].err, "\n"),
            static_cast<std::size_t>(k_names - 1 - k_room));
  EXPECT_EQ(count_of(outcomes[0].out, "hardlinked "),
            static_cast<std::size_t>(k_room + (k_names - 1 - k_room) - 1));
}

// Pseudo files hold other bytes than their status says (procfs: none):
// they join nothing, however alike they read.
TEST(EngineOracle, PseudoFilesJoinNothing) {
  std::vector<std::string> targets;
  for (const char* path :
       {"/proc/sys/fs/protected_hardlinks", "/proc/sys/fs/protected_symlinks",
        "/proc/sys/fs/protected_fifos", "/proc/sys/fs/protected_regular",
        "/proc/sys/kernel/randomize_va_space", "/proc/sys/kernel/sysrq"}) {
    if (!test::read_file(path).empty()) {
      targets.emplace_back(path);
    }
  }
  if (targets.size() < 2) {
    GTEST_SKIP() << "fewer than two of the procfs files are readable here";
  }
  for (const Engine engine : {Engine::pairwise, Engine::grouped}) {
    SCOPED_TRACE(engine == Engine::pairwise ? "pairwise" : "grouped");
    TempTree capture;
    RunSettings settings;
    settings.engine = engine;
    settings.dry_run = true;
    settings.min_size = 0;
    const Outcome seen = run_child("/", TargetForm{targets, false, ""},
                                   settings, false, capture.root());
    EXPECT_EQ(seen.out, "");
    EXPECT_EQ(seen.err, "");
  }
}

TEST(EngineCounters, EachInodeIsReadAtMostOnceWithOneStatusQueryPerMember) {
  TempTree tree;
  const std::string body(100000, 'q');
  for (int i = 0; i < 30; ++i) {
    tree.file("f" + std::to_string(i), body);
  }
  tree.link("f0", "g0");                          // a second name of one inode
  tree.file("h", std::string(99999, 'q') + "z");  // differs at the end
  RunSettings settings;
  settings.dry_run = true;
  settings.verbosity = -1;
  counters() = Counters{};
  run({tree.root()}, settings);
  const Counters seen = counters();
  // 31 distinct inodes of 100000 bytes: the 30 identical ones read whole,
  // once, and h, which differs in its last byte, only at both ends.
  EXPECT_EQ(seen.bytes_read, 30u * 100000u + 2u * 4096u);
  // Each of the 32 names opened at most once, its status taken from the
  // open file; g0 and f0 share an inode, which is read through one of them.
  // Where their pages were let go meanwhile (a busy machine), the disk is
  // probed once with a few members more, each opened and its status taken.
  constexpr std::uint64_t k_names = 32;
  EXPECT_LE(seen.files_opened, k_names + k_probed_files);
  // Status queries by the name, none by the pair: at most one as the walk
  // lists a name and one on its open file, and two for the target (by its
  // path, then as opened).
  const std::uint64_t walk_and_group = 2 * k_names + 2;
  EXPECT_LE(seen.status_queries, walk_and_group + k_probed_files);

  settings.dry_run = false;
  counters() = Counters{};
  run({tree.root()}, settings);
  EXPECT_EQ(test::inode_of(tree.path("f0")), test::inode_of(tree.path("f29")));
  EXPECT_NE(test::inode_of(tree.path("h")), test::inode_of(tree.path("f29")));
  // 29 replacements in one round (g0 survives and f0 already shares its
  // inode): the round holds its first file once, and a replacement asks at
  // most four, none of the rest of the group: the second file opened to be
  // held, the temporary link (it names the first file, as it was
  // compared), a last look at the second name and what the exchange
  // displaced (the second file, as it was compared).
  EXPECT_LE(counters().status_queries,
            walk_and_group + 1 + 29 * 4 + k_probed_files);
  // The files compared stay open until they are replaced, so the names are
  // known to name them: nothing is read again.
  EXPECT_EQ(counters().bytes_read, 30u * 100000u + 2u * 4096u);
}

}  // namespace
}  // namespace fyldra::search

namespace fyldra::search {
namespace {

// Hundreds of pairs in one set, whose ends (the whole file here) are read
// on several threads to be hashed and then again to be compared byte for
// byte, each member once with the other of its pair: every pair linked,
// no two pairs joined, and each byte read exactly twice (once on a single
// thread, where the set is split as it is read).
TEST(EngineCounters, ManyPairsOfOneSizeLinkExactlyReadingEachByteTwice) {
  TempTree tree;
  constexpr int k_pairs = 300;
  for (int i = 0; i < k_pairs; ++i) {
    std::string body(4096, static_cast<char>('a' + i % 26));
    body.replace(0, 8, std::to_string(10000000 + i));
    tree.file("a/" + std::to_string(i), body);
    tree.file("b/" + std::to_string(i), body);
  }
  RunSettings settings;
  settings.verbosity = -1;
  counters() = Counters{};
  run({tree.root()}, settings);
  for (int i = 0; i < k_pairs; ++i) {
    EXPECT_EQ(test::inode_of(tree.path("a/" + std::to_string(i))),
              test::inode_of(tree.path("b/" + std::to_string(i))))
        << i;
    if (i > 0) {
      EXPECT_NE(test::inode_of(tree.path("a/" + std::to_string(i))),
                test::inode_of(tree.path("a/" + std::to_string(i - 1))));
    }
  }
  const std::uint64_t reads = current_plan().threads >= 2 ? 2 : 1;
  EXPECT_EQ(counters().bytes_read, reads * 2u * k_pairs * 4096u);
}

}  // namespace
}  // namespace fyldra::search
