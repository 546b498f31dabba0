// Splitting a set of files by both ends, on several threads when the set
// is large.
#include "search/engine/ends.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "search/engine/block_hash.hpp"
#include "search/engine/disk_hints.hpp"
#include "search/parallel_sort.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/fd.hpp"

namespace fyldra::search::engine {

namespace {

// The descriptors of set[begin, end) in `files`, -1 for one not open.
std::vector<int> fds_of(const std::vector<std::size_t>& set, std::size_t begin,
                        std::size_t end, const CandidateFiles& files) {
  std::vector<int> fds;
  fds.reserve(end - begin);
  for (std::size_t k = begin; k < end; ++k) {
    fds.push_back(files.fd(set[k]));
  }
  return fds;
}

// Splits `members` by their head, then by their tail, with `splitter`,
// and appends the sets still tied to `tied`.
void split_head_and_tail(std::vector<std::size_t> members, const Layout& layout,
                         BlockSplitter& splitter,
                         std::vector<std::vector<std::size_t>>& tied) {
  TiedSet head;
  head.members = std::move(members);
  splitter.split(std::move(head), layout.head_end, k_end_block,
                 [&](std::vector<std::size_t> alike) {
                   TiedSet tail;
                   tail.members = std::move(alike);
                   tail.from = layout.tail_from;
                   splitter.split(std::move(tail), layout.size, k_end_block,
                                  [&](std::vector<std::size_t> both) {
                                    tied.push_back(std::move(both));
                                  });
                 });
}

// The files of `set` that could be read (`readable`) in runs whose ends
// hash alike (`hash`, by place in the set), in the set's order within a
// run; runs of one file are left out. Sorted on up to `threads` threads.
std::vector<std::vector<std::size_t>> runs_alike(
    const std::vector<std::size_t>& set, const std::vector<std::uint64_t>& hash,
    const std::vector<char>& readable, std::size_t threads) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < set.size(); ++k) {
    if (readable[k] != 0) {
      order.push_back(k);
    }
  }
  parallel_stable_sort(
      order, [&](std::size_t a, std::size_t b) { return hash[a] < hash[b]; },
      threads);
  std::vector<std::vector<std::size_t>> runs;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && hash[order[end]] == hash[order[begin]]) {
      ++end;
    }
    if (end - begin >= 2) {
      std::vector<std::size_t>& run = runs.emplace_back();
      for (std::size_t i = begin; i < end; ++i) {
        run.push_back(set[order[i]]);
      }
    }
    begin = end;
  }
  return runs;
}

// Where the ends of a set's files are cold, the first stretch of the
// middle of each file whose ends hash like an earlier file's, and of that
// file's, asked for as soon as that is known (see `ask_for_first_stretch`);
// the rest of a middle is asked for as it is read. Files whose ends differ
// are asked for nothing more. Safe from several threads.
class TiedMiddles {
 public:
  explicit TiedMiddles(std::size_t files) : m_asked(files, 0) {
    m_first_of_hash.reserve(files);
  }

  // File `k` of `set`, open as `fd`, has ends of `hash`.
  void ask_if_tied(std::size_t k, std::uint64_t hash, int fd,
                   const std::vector<std::size_t>& set, const Layout& layout,
                   const CandidateFiles& files) {
    std::size_t earlier = SIZE_MAX;
    {
      const std::lock_guard lock(m_mutex);
      const auto [first, fresh] = m_first_of_hash.emplace(hash, k);
      if (fresh) {
        return;
      }
      if (m_asked[first->second] == 0) {
        m_asked[first->second] = 1;
        earlier = first->second;
      }
    }
    ask_for_first_stretch(fd, layout);
    if (earlier != SIZE_MAX) {
      ask_for_first_stretch(files.fd(set[earlier]), layout);
    }
  }

 private:
  std::mutex m_mutex;
  // The first file of each hash of the ends, and whether a first file's
  // middle was asked for.
  std::unordered_map<std::uint64_t, std::size_t> m_first_of_hash;
  std::vector<char> m_asked;
};

// The ends' bytes of a set's files, kept as they are read, for the
// comparison that confirms their hashes to read them again from memory.
class KeptEnds {
 public:
  KeptEnds(const std::vector<std::size_t>& set, const Layout& layout,
           std::size_t candidates, std::size_t bytes)
      : m_layout(layout),
        m_bytes(bytes),
        m_kept(set.size() * bytes),
        m_slot(candidates, SIZE_MAX) {
    for (std::size_t k = 0; k < set.size(); ++k) {
      m_slot[set[k]] = k;
    }
  }

  // Keeps the ends of file `k` of the set, read into `ends`.
  void keep(std::size_t k, const char* ends) {
    std::copy_n(ends, m_bytes, m_kept.data() + k * m_bytes);
  }

  // Reading the kept ends on any thread: a head block or a tail block, or
  // a part of one, of a file whose ends could be read, as `readable` says.
  ReadBlock reader(const std::vector<char>& readable) const {
    return [this, &readable](std::size_t member, char* buffer, std::size_t size,
                             std::uint64_t offset) {
      const std::size_t k = m_slot[member];
      const std::uint64_t at =
          offset < m_layout.head_end
              ? offset
              : m_layout.head_end + (offset - m_layout.tail_from);
      std::copy_n(m_kept.data() + k * m_bytes + at, size, buffer);
      return readable[k] != 0;
    };
  }

 private:
  const Layout& m_layout;
  std::size_t m_bytes;              // of both ends
  std::vector<char> m_kept;         // each file's ends
  std::vector<std::size_t> m_slot;  // by candidate: its place in the set
};

// The hashes of the ends of the files of one set, read on many threads,
// each file's ends in one visit to it, as `access` says. Where it keeps
// them, the ends' bytes are kept as well (see KeptEnds).
class EndHashes {
 public:
  EndHashes(const std::vector<std::size_t>& set, const Layout& layout,
            const CandidateFiles& files, SetAccess access, Warmth warmth,
            JoinReadings* whole)
      : m_set(set),
        m_layout(layout),
        m_files(files),
        m_access(access),
        m_warmth(warmth),
        m_whole(whole),
        m_bytes(static_cast<std::size_t>(layout.head_end +
                                         (layout.size - layout.tail_from))),
        m_hash(set.size()),
        m_readable(set.size()) {
    // Tied middles are asked for where the ends are cold, but of short
    // files, asked for whole already, and only where all of the set's
    // files are open: an earlier file is reached through its descriptor,
    // and the set is then no larger than the files that may stay open,
    // which bounds the table of hashes.
    if (warmth == Warmth::cold && access == SetAccess::open &&
        layout.middle() > 0 && layout.size > k_whole_hint_up_to) {
      m_tied.emplace(set.size());
    }
    if (access == SetAccess::apart_kept) {
      m_kept.emplace(set, layout, files.count(), m_bytes);
    }
  }

  // Reads and hashes the ends of the files [begin, end) of the set.
  void read(std::size_t begin, std::size_t end) {
    if (m_access != SetAccess::open) {
      // Opened in this thread's table a run at a time, no more than the
      // group may keep open, so that their ends are asked for together
      // when cold.
      const std::size_t run = std::max<std::size_t>(m_files.max_open(), 1);
      for (std::size_t from = begin; from < end; from += run) {
        read_apart(from, std::min(end, from + run));
      }
      return;
    }
    if (m_warmth == Warmth::cold) {
      ask_for_ends(fds_of(m_set, begin, end, m_files), m_layout);
    }
    for (std::size_t k = begin; k < end; ++k) {
      m_files.with_file(m_set[k], [&](int fd) { return read_one(k, fd); });
    }
  }

  // Reading the kept ends of the set's files, where they are kept.
  ReadBlock kept_reader() const { return m_kept->reader(m_readable); }

  // The set's readable files in runs whose ends hash alike (see
  // `runs_alike`).
  std::vector<std::vector<std::size_t>> runs(std::size_t threads) const {
    return runs_alike(m_set, m_hash, m_readable, threads);
  }

 private:
  // Reads the files [begin, end) of the set, each opened for it alone.
  void read_apart(std::size_t begin, std::size_t end) {
    std::vector<sys::Fd> own;
    own.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      own.push_back(m_files.open_own(m_set[k]));
      if (m_warmth == Warmth::cold) {
        ask_for_ends(own.back().get(), m_layout);
      }
    }
    for (std::size_t k = begin; k < end; ++k) {
      const sys::Fd file = std::move(own[k - begin]);
      if (file) {
        read_one(k, file.get());
      }
    }
  }

  // Reads and hashes the ends of file `k` of the set, open as `fd`; false
  // when they cannot be read.
  bool read_one(std::size_t k, int fd) {
    // A buffer kept from task to task: memory given afresh is faulted in
    // page by page, which costs more than the reading.
    thread_local std::vector<char> buffer;
    buffer.resize(std::max(buffer.size(), m_bytes));
    const auto head = static_cast<std::size_t>(m_layout.head_end);
    const std::size_t member = m_set[k];
    const DataMap& data = m_files.data_map(member);
    if (!read_around_holes(fd, data, buffer.data(), head, 0) ||
        !read_around_holes(fd, data, buffer.data() + head, m_bytes - head,
                           m_layout.tail_from)) {
      return false;
    }
    if (m_whole != nullptr) {
      m_whole->read(member, fd, m_layout.size);
    }
    m_readable[k] = 1;
    m_hash[k] = block_hash(buffer.data(), m_bytes);
    if (m_tied) {
      m_tied->ask_if_tied(k, m_hash[k], fd, m_set, m_layout, m_files);
    }
    if (m_kept) {
      m_kept->keep(k, buffer.data());
    }
    return true;
  }

  const std::vector<std::size_t>& m_set;
  const Layout& m_layout;
  const CandidateFiles& m_files;
  SetAccess m_access;
  Warmth m_warmth;  // cold: each task's ends are asked for before they are read
  // Where the ends are the whole file, what else the join rule asks of it
  // is read in the same visit.
  JoinReadings* m_whole;
  std::size_t m_bytes;  // of both ends
  std::vector<std::uint64_t> m_hash;
  std::vector<char> m_readable;
  std::optional<KeptEnds> m_kept;
  std::optional<TiedMiddles> m_tied;  // where cold and open
};

// How a large set is read: through its files kept open, where they all
// may be; else each opened for its visit alone, on threads with
// descriptors of their own (from the page cache a file costs little more
// than its open and close then, and those wait for no other thread's),
// the ends kept while they fit the budget for them, so that confirming
// the hashes opens no file again.
SetAccess large_set_access(const std::vector<std::size_t>& set,
                           const Layout& layout, CandidateFiles& files) {
  if (files.access() == SetAccess::open && files.open_all(set)) {
    return SetAccess::open;
  }
  const std::uint64_t ends_bytes =
      layout.head_end + (layout.size - layout.tail_from);
  return set.size() * ends_bytes <= k_kept_ends_bytes ? SetAccess::apart_kept
                                                      : SetAccess::apart;
}

// Alike hashes are no proof: the files of each of `runs` are read again
// through `read` and compared byte for byte, a task's runs into sets of
// its own, on up to `threads` threads; the sets still tied go to `tied`.
void confirm_runs(const std::vector<std::vector<std::size_t>>& runs,
                  const Layout& layout, const ReadBlock& read,
                  const NextData& next_data, std::size_t threads,
                  std::vector<std::vector<std::size_t>>& tied) {
  const std::vector<std::size_t> starts =
      task_starts(runs.size(), k_files_a_task,
                  [&](std::size_t r) { return runs[r].size(); });
  std::vector<std::vector<std::vector<std::size_t>>> found(starts.size() - 1);
  run_tasks_counted(found.size(), threads, [&](std::size_t task) {
    thread_local BlockSplitter own(nullptr);
    own.set_read(read);
    own.set_next_data(next_data);
    std::vector<std::vector<std::size_t>> sets;
    for (std::size_t r = starts[task]; r < starts[task + 1]; ++r) {
      split_head_and_tail(runs[r], layout, own, sets);
    }
    found[task] = std::move(sets);
  });
  for (std::vector<std::vector<std::size_t>>& sets : found) {
    std::move(sets.begin(), sets.end(), std::back_inserter(tied));
  }
}

}  // namespace

std::vector<std::vector<std::size_t>> split_ends(
    std::vector<std::size_t> set, const Layout& layout, CandidateFiles& files,
    BlockSplitter& splitter, std::size_t threads, JoinReadings& whole,
    bool swept) {
  std::vector<std::vector<std::size_t>> tied;
  if (layout.size == 0) {
    // Nothing to read, but a file that cannot be opened joins nothing.
    std::erase_if(
        set, [&](std::size_t member) { return !files.ensure_open(member); });
    if (set.size() >= 2) {
      tied.push_back(std::move(set));
    }
    return tied;
  }
  Warmth warmth = Warmth::swept;
  if (!swept) {
    const int first =
        files.ensure_open(set.front()) ? files.fd(set.front()) : -1;
    warmth = ends_are_cold(first, layout) ? Warmth::cold : Warmth::warm;
  }
  if (!worth_tasks(set.size(), k_files_a_task, threads)) {
    if (warmth == Warmth::cold) {
      ask_for_ends(fds_of(set, 0, std::min(set.size(), k_hints_at_once), files),
                   layout);
    }
    split_head_and_tail(std::move(set), layout, splitter, tied);
    return tied;
  }
  const SetAccess access = large_set_access(set, layout, files);
  // Files opened for one visit alone are not opened again for the join
  // rule where that visit read them whole.
  EndHashes ends(
      set, layout, files, access, warmth,
      access != SetAccess::open && layout.middle() == 0 ? &whole : nullptr);
  const std::size_t reads = (set.size() + k_files_a_task - 1) / k_files_a_task;
  const auto read_task = [&](std::size_t task) {
    ends.read(task * k_files_a_task,
              std::min(set.size(), (task + 1) * k_files_a_task));
  };
  if (access == SetAccess::open) {
    run_tasks_counted(reads, threads, read_task);
  } else {
    run_tasks_counted_apart(reads, threads, read_task);
  }
  const ReadBlock read = access == SetAccess::open ? files.open_reader()
                         : access == SetAccess::apart_kept
                             ? ends.kept_reader()
                             : files.apart_reader();
  confirm_runs(ends.runs(threads), layout, read, files.next_data_finder(),
               threads, tied);
  return tied;
}

}  // namespace fyldra::search::engine
