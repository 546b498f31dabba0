// Faults and races met by real runs: killed at random moments, files
// rewritten during the run, directories swapped for links to elsewhere,
// pipes swapped in for files.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "e2e/run_binary.hpp"
#include "privilege.hpp"
#include "temp_tree.hpp"

namespace fyldra::test {
namespace {

std::string body_of(int family) {
  return "family " + std::to_string(family) + "\n";
}

// Families of three names, spread over directories.
void build_families(const TempTree& tree, int families) {
  for (int i = 0; i < families; ++i) {
    for (const char* copy : {"a", "b", "c"}) {
      tree.file("d" + std::to_string(i % 20) + "/" + copy + std::to_string(i),
                body_of(i));
    }
  }
}

// Every original name still exists and holds its original contents.
void expect_nothing_lost(const TempTree& tree, int families) {
  for (int i = 0; i < families; ++i) {
    for (const char* copy : {"a", "b", "c"}) {
      const std::string path = tree.path("d" + std::to_string(i % 20) + "/" +
                                         copy + std::to_string(i));
      ASSERT_EQ(read_file(path), body_of(i)) << path;
    }
  }
}

// Runs a race takes: enough for the racers to meet every moment of a run
// many times over, however fast the machine.
constexpr int k_runs = 60;

// Who the racing processes run as.
enum class Racers { as_root_or_user, as_nobody };

// A racing process: `race(index, done)` changes the tree until `done()`
// says the runs are over, and returns what it has to tell.
using Racer =
    std::function<std::string(int index, const std::function<bool()>& done)>;

// Runs `run` `runs` times, or until a run fails, while `racers` child
// processes each run `racer` (as uid 65534 when `who` says so), then stops
// them and returns what each told, in order.
std::vector<std::string> race_runs(int racers, const Racer& racer, int runs,
                                   const std::function<void()>& run,
                                   Racers who = Racers::as_root_or_user) {
  // Its reading end turns readable, at the end of the file, once the
  // parent closes its writing end: the runs are over.
  int over[2];
  EXPECT_EQ(pipe(over), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int index = 0; index < racers; ++index) {
    int told[2];
    EXPECT_EQ(pipe(told), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(over[1]);
      close(told[0]);
      if (who == Racers::as_nobody &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
           setuid(65534) != 0)) {
        _exit(1);
      }
      const auto done = [&] {
        pollfd ended{over[0], POLLIN, 0};
        return poll(&ended, 1, 0) > 0;
      };
      const std::string text = racer(index, done);
      (void)!write(told[1], text.data(), text.size());
      _exit(0);
    }
    close(told[1]);
    children.emplace_back(child, told[0]);
  }
  close(over[0]);
  // A run that failed ends the race: the rest would fail alike.
  for (int n = 0; n < runs && !::testing::Test::HasFailure(); ++n) {
    run();
  }
  close(over[1]);
  std::vector<std::string> reports;
  for (const auto& [child, told] : children) {
    std::string& text = reports.emplace_back();
    char buffer[4096];
    for (ssize_t n; (n = read(told, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(told);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  return reports;
}

// One quiet run over `root`, which must end normally.
std::function<void()> run_quietly(const std::string& root) {
  return [root] {
    RunOptions options;
    options.args = {"-q", root};
    EXPECT_EQ(run_fyldra(options).status, 0);
  };
}

TEST(FaultE2e, KilledAtRandomMomentsLosesNothing) {
  TempTree tree;
  constexpr int k_families = 1500;
  build_families(tree, k_families);
  std::mt19937 random(99);
  int kills = 0;
  std::size_t strays = 0;
  for (int round = 0; round < 12; ++round) {
    RunOptions options;
    options.args = {"-q", tree.root()};
    options.signal_number = SIGKILL;
    options.signal_after_ms = 5 + static_cast<int>(random() % 150);
    const RunResult result = run_fyldra(options);
    kills += result.signal == SIGKILL ? 1 : 0;
    expect_nothing_lost(tree, k_families);
    // A kill between making a temporary name and renaming it leaves that
    // name: a second name of a surviving file, never the only name.
    for (const std::string& stray : stray_temp_names(tree.root())) {
      ++strays;
      ASSERT_EQ(::unlink(stray.c_str()), 0);
    }
    // Start over from unlinked copies now and then.
    if (round % 4 == 3) {
      const std::string reset = "rm -rf '" + tree.root() + "'/d*";
      ASSERT_EQ(std::system(reset.c_str()), 0);
      build_families(tree, k_families);
    }
  }
  EXPECT_GT(kills, 0);
  std::printf("%d runs killed, %zu stray temporary names removed\n", kills,
              strays);
}

TEST(FaultE2e, ConcurrentWritesAreNeverUndone) {
  TempTree tree;
  constexpr int k_families = 300;
  build_families(tree, k_families);
  // The writer rewrites the "a" names of the first families in place, each
  // time with new contents, and tells what it wrote last.
  const auto writer = [&](int, const std::function<bool()>& done) {
    std::mt19937 random(5);
    std::map<int, std::string> last;
    for (int n = 0; !done(); ++n) {
      const int family = static_cast<int>(random() % 40);
      const std::string path = tree.path("d" + std::to_string(family % 20) +
                                         "/a" + std::to_string(family));
      // Sometimes back to the family's contents, so it is a duplicate again.
      const std::string contents =
          n % 3 == 0 ? body_of(family) : "write " + std::to_string(n) + "\n";
      const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
      if (fd >= 0) {
        (void)!write(fd, contents.data(), contents.size());
        close(fd);
        last[family] = contents;
      }
    }
    std::string report;
    for (const auto& [family, contents] : last) {
      report += std::to_string(family) + " " + contents;
    }
    return report;
  };
  const std::string written =
      race_runs(1, writer, k_runs, run_quietly(tree.root())).front();
  std::size_t checked = 0;
  for (std::size_t pos = 0; pos < written.size();) {
    const std::size_t space = written.find(' ', pos);
    const std::size_t end = written.find('\n', space);
    const int family = std::stoi(written.substr(pos, space - pos));
    const std::string contents = written.substr(space + 1, end - space);
    pos = end + 1;
    EXPECT_EQ(read_file(tree.path("d" + std::to_string(family % 20) + "/a" +
                                  std::to_string(family))),
              contents)
        << "family " << family;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  std::printf("%d runs beside the writer, %zu rewritten files checked\n",
              k_runs, checked);
}

// Writers that replace duplicates by renaming new files over them while
// runs go on: every new file keeps its name. While a run is under way,
// each writer renames a duplicate in over a family's first name through a
// scratch name, then a file of its own contents; between runs it checks
// that the name holds the latter and puts a duplicate back in, which the
// next run finds old and replaces while the writer takes its turn on the
// family again.
// A writer starts once the run has read its clock and the clock's tick
// has passed (the race shim tells): a file made before the run began and
// renamed only after the run had replaced it looks like any file left
// there, and renamed over another name of the file it was joined with,
// the rename would do nothing.
TEST(FaultE2e, FilesRenamedOverDuplicatesAreNeverLost) {
  TempTree tree;
  constexpr int k_families = 300;
  constexpr int k_writers = 4;
  constexpr int k_written = 40;  // families each writer takes turns on
  build_families(tree, k_families);
  // Every pipe's ends are closed as the test ends, however it ends: the
  // runs of later tests would inherit them, and a run limited to a few
  // descriptors would find them taken.
  struct Ends {
    std::vector<int> fds;
    ~Ends() {
      for (const int fd : fds) {
        close(fd);
      }
    }
  } opened;
  // Readable while a run is under way: written to as the run begins. Its
  // writing end is the run's.
  int began[2];
  ASSERT_EQ(pipe2(began, O_NONBLOCK), 0);
  opened.fds.insert(opened.fds.end(), {began[0], began[1]});
  // Writer w is asked to rest on rest[w], and says it does on `rested`.
  std::vector<std::array<int, 2>> rest(k_writers);
  for (std::array<int, 2>& ends : rest) {
    ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
    opened.fds.insert(opened.fds.end(), {ends[0], ends[1]});
  }
  int rested[2];
  ASSERT_EQ(pipe2(rested, O_CLOEXEC), 0);
  opened.fds.insert(opened.fds.end(), {rested[0], rested[1]});
  const auto writer = [&](int w, const std::function<bool()>& done) {
    std::mt19937 random(static_cast<unsigned>(11 + w));
    const auto name_of = [&](int family) {
      return tree.path("d" + std::to_string(family % 20) + "/a" +
                       std::to_string(family));
    };
    const auto rename_in = [&](int family, const std::string& contents) {
      const std::string dir = tree.path("d" + std::to_string(family % 20));
      const std::string scratch = dir + "/.w" + std::to_string(w);
      const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        (void)!write(fd, contents.data(), contents.size());
        close(fd);
        (void)!rename(scratch.c_str(), name_of(family).c_str());
      }
    };
    // The families to take turns on in this run: those put back last.
    std::vector<int> due(k_written);
    std::iota(due.begin(), due.end(), w * k_written);
    std::size_t next = 0;
    std::map<int, std::string> pending;
    int lost = 0;
    int checked = 0;
    for (int n = 0; !done();) {
      pollfd asked[2] = {{began[0], POLLIN, 0}, {rest[w][0], POLLIN, 0}};
      if (poll(asked, 2, 1) < 0) {
        continue;
      }
      if ((asked[1].revents & POLLIN) != 0) {
        char byte = 0;
        (void)!read(rest[w][0], &byte, 1);
        due.clear();
        for (const auto& [family, own] : pending) {
          const std::string now = read_file(name_of(family));
          if (now != own) {
            ++lost;
            std::fprintf(stderr, "%s holds %s", name_of(family).c_str(),
                         now.c_str());
          }
          ++checked;
          rename_in(family, body_of(family));
          due.push_back(family);
        }
        pending.clear();
        next = 0;
        (void)!write(rested[1], "", 1);
        continue;
      }
      if ((asked[0].revents & POLLIN) == 0 || next == due.size()) {
        continue;
      }
      const int family = due[next++];
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
      rename_in(family, body_of(family));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
      const std::string own =
          "writer " + std::to_string(w) + " write " + std::to_string(n) + "\n";
      rename_in(family, own);
      pending[family] = own;
      ++n;
    }
    return std::to_string(checked) + " " + std::to_string(lost);
  };
  const auto run = [&] {
    RunOptions options;
    options.args = {"-q", tree.root()};
    load_race_shim(options);
    options.env.push_back("FYLDRA_TEST_BEGAN_FD=" + std::to_string(began[1]));
    EXPECT_EQ(run_fyldra(options).status, 0);
    char byte = 0;
    (void)!read(began[0], &byte, 1);  // the run is over
    for (const std::array<int, 2>& ends : rest) {
      (void)!write(ends[1], "", 1);
    }
    for (int w = 0; w < k_writers; ++w) {
      (void)!read(rested[0], &byte, 1);
    }
  };
  int checked = 0;
  int lost = 0;
  for (const std::string& report : race_runs(k_writers, writer, k_runs, run)) {
    checked += std::stoi(report);
    lost += std::stoi(report.substr(report.find(' ') + 1));
  }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(lost, 0) << "of " << checked << " files renamed over duplicates";
  EXPECT_TRUE(stray_temp_names(tree.root()).empty());
  std::printf("%d runs beside %d writers, %d renamed files checked\n", k_runs,
              k_writers, checked);
}

// One run over the files x/f and y/f (y/f, found last, survives) beside
// another process's renames at the moments `renames` names (see
// race_shim.cpp): each "VARIABLE=FROM TO", paths relative to the tree.
RunResult run_beside_renames(const TempTree& tree,
                             const std::vector<std::string>& renames) {
  RunOptions options;
  options.args = {tree.path("x/f"), tree.path("y/f")};
  load_race_shim(options);
  for (const std::string& rename : renames) {
    const std::size_t equals = rename.find('=');
    const std::size_t space = rename.find(' ');
    options.env.push_back(
        rename.substr(0, equals + 1) +
        tree.path(rename.substr(equals + 1, space - equals - 1)) + " " +
        tree.path(rename.substr(space + 1)));
  }
  return run_fyldra(options);
}

// Renames at the moments a last look cannot see: between the last look at
// the second name and the exchange, a new file renamed over it; after a
// new file was renamed over it, the name renamed away right after the
// exchange, or a newer file renamed over it. The newest file keeps the
// second name, the first file keeps its contents and no pair is reported;
// a temporary name is left, and reported, only where it holds a file
// renamed over the second name that a newer one replaced there.
TEST(FaultE2e, RenamesAroundTheExchangeNeverMoveContents) {
  const struct {
    std::vector<std::string> renames;
    const char* second;             // what x/f then holds
    std::vector<std::string> left;  // what temporary names hold
    const char* why;
  } rows[] = {
      {{"FYLDRA_TEST_BEFORE_EXCHANGE=n x/f"},
       "the other's\n",
       {},
       "renamed over between the last look and the exchange"},
      {{"FYLDRA_TEST_BEFORE_LINK=n x/f",
        "FYLDRA_TEST_AFTER_EXCHANGE=x/f moved"},
       "the other's\n",
       {},
       "renamed over before the last look, then renamed away"},
      {{"FYLDRA_TEST_BEFORE_EXCHANGE=n x/f",
        "FYLDRA_TEST_AFTER_EXCHANGE=m x/f"},
       "a newer one\n",
       {"the other's\n"},
       "renamed over before the exchange, and again after it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TempTree tree;
    tree.file("x/f", "same\n");
    tree.file("y/f", "same\n");
    tree.file("n", "the other's\n");
    tree.file("m", "a newer one\n");
    const RunResult result = run_beside_renames(tree, row.renames);
    std::vector<std::string> left;
    std::string reported;
    for (const std::string& path : stray_temp_names(tree.root())) {
      left.push_back(read_file(path));
      reported += "Failed to remove temporary file: " + path + "\n";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, reported);
    EXPECT_EQ(read_file(tree.path("x/f")), row.second);
    EXPECT_EQ(read_file(tree.path("y/f")), "same\n");
    EXPECT_FALSE(exists(tree.path("moved")));
    EXPECT_EQ(left, row.left);
  }
}

// Several runs over one tree at once. Each leaves alone what another
// changed after it began, so they choose other survivors for a family and
// exchange names the others exchange too: a run's temporary name may end
// up holding another run's survivor, which has its own name and is
// removed like any temporary name. No run leaves a temporary name, writes
// a message or fails; a family may end as several files, and a run after
// them makes every family one file. Families of 120 names in six
// directories, each family of its own size.
TEST(FaultE2e, RunsAtOnceLeaveNothingBehind) {
  constexpr int k_families = 4;
  constexpr int k_names = 120;
  const auto body = [](int family) {
    return std::string(100 + static_cast<std::size_t>(family),
                       static_cast<char>('a' + family));
  };
  const auto name = [](int family, int k) {
    return "d" + std::to_string(k % 6) + "/f" + std::to_string(family) + "_" +
           std::to_string(k);
  };
  for (const int runs : {2, 3, 4}) {
    for (int round = 0; round < 30 && !HasFailure(); ++round) {
      SCOPED_TRACE(std::to_string(runs) + " runs, round " +
                   std::to_string(round));
      TempTree tree;
      for (int f = 0; f < k_families; ++f) {
        for (int k = 0; k < k_names; ++k) {
          tree.file(name(f, k), body(f));
        }
      }
      std::vector<RunResult> results(static_cast<std::size_t>(runs));
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int r = 0; r < runs; ++r) {
        threads.emplace_back([&, r] {
          RunOptions options;
          options.args = {tree.root()};
          // Started together, as closely as threads can.
          ready.fetch_add(1);
          while (ready.load() < runs) {
          }
          results[static_cast<std::size_t>(r)] = run_fyldra(options);
        });
      }
      for (std::thread& thread : threads) {
        thread.join();
      }
      for (const RunResult& result : results) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.find(".fyldra-tmp."), std::string::npos);
      }
      EXPECT_EQ(stray_temp_names(tree.root()), std::vector<std::string>());
      for (int f = 0; f < k_families; ++f) {
        for (int k = 0; k < k_names; ++k) {
          ASSERT_EQ(read_file(tree.path(name(f, k))), body(f)) << name(f, k);
        }
      }
      RunOptions after;
      after.args = {"-q", tree.root()};
      const RunResult last = run_fyldra(after);
      EXPECT_EQ(last.status, 0);
      EXPECT_EQ(last.err, "");
      for (int f = 0; f < k_families; ++f) {
        const ino_t one = inode_of(tree.path(name(f, 0)));
        for (int k = 1; k < k_names; ++k) {
          EXPECT_EQ(inode_of(tree.path(name(f, k))), one) << name(f, k);
        }
      }
    }
  }
}

// Programs that save a file by writing a scratch name (opened with
// O_TRUNC) and renaming it over the file, its contents those of untouched
// files of the tree, beside runs one after another. A scratch file joined
// while it waits for its rename would make the rename do nothing, and the
// next save would write into every name of its family: no untouched file
// changes, every saved file holds its last save, every rename takes.
TEST(FaultE2e, SavesBesideRunsNeverReachUntouchedFiles) {
  TempTree tree;
  const std::string bodies[2] = {"the first contents\n",
                                 "the second contents\n"};
  for (int k = 0; k < 10; ++k) {
    tree.file("x/first" + std::to_string(k), bodies[0]);
    tree.file("x/second" + std::to_string(k), bodies[1]);
  }
  constexpr int k_savers = 4;
  for (int i = 0; i < k_savers; ++i) {
    tree.file("x/saved" + std::to_string(i), bodies[0]);
  }
  // A save whose scratch file waited longer than the settle time, as on a
  // machine too busy to wake the saver in time, is beyond what the run
  // protects: the saver then stops and says so.
  constexpr auto k_longest_wait = std::chrono::milliseconds(40);
  const auto saver = [&](int index, const std::function<bool()>& done) {
    // Woken at once from its waits, however busy the machine (root only).
    const sched_param urgent{sched_get_priority_min(SCHED_FIFO)};
    (void)sched_setscheduler(0, SCHED_FIFO, &urgent);
    const std::string scratch = tree.path("x/scratch" + std::to_string(index));
    const std::string saved = tree.path("x/saved" + std::to_string(index));
    std::mt19937 random(static_cast<unsigned>(index));
    int did_nothing = 0;
    int last = 0;
    while (!done()) {
      // Often the same as the save before: the scratch file and the saved
      // one then read alike.
      last = static_cast<int>(random() % 2);
      const auto written = std::chrono::steady_clock::now();
      const int fd =
          open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, bodies[last].data(), bodies[last].size()) !=
                        static_cast<ssize_t>(bodies[last].size())) {
        return std::string("the scratch file could not be written");
      }
      close(fd);
      // The scratch file waits up to 10 ms for its rename.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
      if (rename(scratch.c_str(), saved.c_str()) != 0) {
        return std::string("the rename failed");
      }
      if (std::chrono::steady_clock::now() - written > k_longest_wait) {
        return std::string("too slow");
      }
      struct stat status {};
      did_nothing += lstat(scratch.c_str(), &status) == 0 ? 1 : 0;
    }
    return std::to_string(did_nothing) + " " + std::to_string(last);
  };
  const auto run = [&] {
    RunOptions options;
    options.args = {"-q", tree.path("x")};
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
  };
  const std::vector<std::string> told = race_runs(k_savers, saver, k_runs, run);
  if (std::find(told.begin(), told.end(), "too slow") != told.end()) {
    GTEST_SKIP() << "a saver's scratch file waited longer than the settle "
                    "time: the machine is too busy for this test";
  }
  for (int i = 0; i < k_savers; ++i) {
    SCOPED_TRACE("saver " + std::to_string(i));
    int did_nothing = -1;
    int last = -1;
    ASSERT_EQ(std::sscanf(told[static_cast<std::size_t>(i)].c_str(), "%d %d",
                          &did_nothing, &last),
              2)
        << told[static_cast<std::size_t>(i)];
    EXPECT_EQ(did_nothing, 0) << "renames that did nothing";
    EXPECT_EQ(read_file(tree.path("x/saved" + std::to_string(i))),
              bodies[last]);
  }
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(read_file(tree.path("x/first" + std::to_string(k))), bodies[0]);
    EXPECT_EQ(read_file(tree.path("x/second" + std::to_string(k))), bodies[1]);
  }
  EXPECT_TRUE(stray_temp_names(tree.root()).empty());
}

TEST(FaultE2e, SwappingADirectoryForALinkNeverReachesOutside) {
  SKIP_UNLESS_ROOT("running the attacker as uid 65534");
  TempTree tree;
  // Outside the targets, owned by root: the same contents as the victims.
  for (int i = 0; i < 20; ++i) {
    tree.file("outside/f" + std::to_string(i), body_of(i));
    tree.file("target/keep/f" + std::to_string(i), body_of(i));
    tree.file("target/victim/f" + std::to_string(i), body_of(i));
  }
  tree.dir("target", 0777);
  const std::string chown =
      "chown -R 65534:65534 '" + tree.path("target/victim") + "'";
  ASSERT_EQ(std::system(chown.c_str()), 0);
  std::map<std::string, ino_t> outside;
  for (int i = 0; i < 20; ++i) {
    outside[tree.path("outside/f" + std::to_string(i))] =
        inode_of(tree.path("outside/f" + std::to_string(i)));
  }
  const auto attacker = [&](int, const std::function<bool()>& done) {
    const std::string victim = tree.path("target/victim");
    const std::string aside = tree.path("target/.aside");
    while (!done()) {
      if (rename(victim.c_str(), aside.c_str()) == 0) {
        (void)!symlink(tree.path("outside").c_str(), victim.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        unlink(victim.c_str());
        (void)!rename(aside.c_str(), victim.c_str());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return std::string();
  };
  const auto run = [&] {
    RunOptions options;
    options.args = {"-q", "--min-size", "1", tree.path("target")};
    EXPECT_EQ(run_fyldra(options).status, 0);
    // Unlink the tree again so that every run has work to do.
    for (int i = 0; i < 20; ++i) {
      const std::string keep = tree.path("target/keep/f" + std::to_string(i));
      const std::string copy = keep + ".new";
      tree.file("target/keep/f" + std::to_string(i) + ".new", body_of(i));
      rename(copy.c_str(), keep.c_str());
    }
  };
  race_runs(1, attacker, k_runs, run, Racers::as_nobody);
  for (const auto& [path, ino] : outside) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino) << path;
    EXPECT_EQ(st.st_nlink, 1u) << path << " was linked to";
  }
  EXPECT_TRUE(stray_temp_names(tree.path("outside")).empty());
  std::printf("%d runs beside the attacker; outside files untouched\n", k_runs);
}

TEST(FaultE2e, APipeSwappedInNeverBlocks) {
  TempTree tree;
  for (int i = 0; i < 50; ++i) {
    tree.file("d/f" + std::to_string(i), "same contents\n");
  }
  // Each name turns into a pipe for a moment, then back into a file.
  const auto swapper = [&](int, const std::function<bool()>& done) {
    for (int n = 0; !done(); ++n) {
      const std::string path = tree.path("d/f" + std::to_string(n % 50));
      const std::string fifo = path + ".fifo";
      const std::string file = path + ".file";
      if (mkfifo(fifo.c_str(), 0644) == 0) {
        rename(fifo.c_str(), path.c_str());
      }
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        (void)!write(fd, "same contents\n", 14);
        close(fd);
        rename(file.c_str(), path.c_str());
      }
    }
    return std::string();
  };
  const auto run = [&] {
    RunOptions options;
    options.args = {"-q", tree.path("d")};
    options.timeout_seconds = 20;
    const RunResult result = run_fyldra(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
  };
  race_runs(1, swapper, k_runs, run);
}

}  // namespace
}  // namespace fyldra::test
