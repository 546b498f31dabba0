// The search's tuning constants in one table: the thread cap, every task
// size, the block sizes and the memory bounds, each beside what it trades.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fyldra::search {

// Threads.
//
// Tasks running at once at most, the caller's among them, however many
// cores: more would each hold a task's descriptors and memory, for little
// gain on the disks and page cache they share.
inline constexpr std::size_t k_max_threads = 64;
// Of them, tasks that open and close files at once where little else is
// done between (files closed, or opened for a read from the page cache):
// every open and close takes the one lock of the process's descriptor
// table, and beyond a few threads more only queue for it, each waiting
// longer the more wait. 75,000 files of 15 bytes, beyond the files kept
// open, were read in 0.28 s on 15 threads, 0.21 s on 6 and 0.23 s on 4.
inline constexpr std::size_t k_opening_threads = 6;

// Task sizes. Handing a task to another thread costs about a microsecond,
// starting one a few hundred: a task must cost well more than that, and a
// step must make tasks enough to keep every thread busy to its end. Below
// two tasks' worth a step runs on its own thread.
//
// Status queries of one listing a walk task makes (a microsecond each).
inline constexpr std::size_t k_statuses_a_task = 256;
// Names of a size group one task opens (a few microseconds each).
inline constexpr std::size_t k_opens_a_task = 64;
// Names of one directory opened as one piece: a directory's open and
// close, which each piece makes, cost about as much as two names'.
inline constexpr std::size_t k_names_a_piece = 256;
// Files whose ends, or whose extended attributes and lengths, one task
// reads (a few microseconds each).
inline constexpr std::size_t k_files_a_task = 64;
// Files one task closes (a close costs about as much as an open).
inline constexpr std::size_t k_closes_a_task = 256;
// Open files whose ends are asked for at once where a set is read on one
// thread and the disk is cold: enough to keep a disk's queue full, few
// enough that asking holds up the first reads for no more than a moment.
inline constexpr std::size_t k_hints_at_once = 1024;
// Bytes of tied files' middles one task reads: enough to cover a task's
// hand-off many times over, few enough that a set of large files is read
// by every thread.
inline constexpr std::uint64_t k_task_bytes = std::uint64_t{4} << 20;
// Records of a large size group one task sorts, or puts together from
// the walk's tree (some tens of nanoseconds each).
inline constexpr std::size_t k_sorted_a_task = 4096;
// Families one task tallies (their members' inodes sorted: some tens of
// nanoseconds a member, most families small).
inline constexpr std::size_t k_families_a_task = 1024;
// Dry-run report lines one task formats (some tens of nanoseconds each).
inline constexpr std::size_t k_lines_a_task = 1024;
// Names of consecutive size groups one group task links: each name costs
// an open or more. In a real run a name that is replaced costs ten system
// calls more, so fewer make a task.
inline constexpr std::size_t k_names_a_dry_task = 32;
inline constexpr std::size_t k_names_a_real_task = 8;
// A size group of fewer names, and fewer bytes, than two tasks' worth
// runs its every step on one thread anyway: it is linked on a thread with
// descriptors of its own, whose opens and closes, most of its work, then
// wait for no other thread's.
inline constexpr std::size_t k_names_on_one_thread = 2 * k_files_a_task;
inline constexpr std::uint64_t k_bytes_on_one_thread = 2 * k_task_bytes;
// First members of a size group whose rounds are played at once, a family
// to a thread, before their lines are written in the pair loop's order:
// the lines wait in memory meanwhile, and each window of them waits for
// its slowest family.
inline constexpr std::size_t k_rounds_at_once = 65536;

// Reading.
//
// The first and last bytes of a file compared before its middle: files
// that differ usually differ at one end (a header, a trailer, a counter
// appended), and one block reads as fast as a byte.
inline constexpr std::size_t k_end_block = 4096;
// A file of this length or less is asked for whole where its ends are
// cold: one read of it costs less than its two ends apart, and where they
// tie its middle comes with them. 4,000 distinct files of 64 KiB took
// 0.076 s so, 0.100 s by their ends; 3,000 of 128 KiB 0.094 s against
// 0.079 s; three copies of part of /usr/share 0.487 s against 0.556 s.
inline constexpr std::uint64_t k_whole_hint_up_to = std::uint64_t{64} << 10;
// Middles are compared in blocks of this size: a thread's blocks then stay
// in its core's cache from the read to the comparison. Larger blocks were
// measured slower, most so with every core reading.
inline constexpr std::size_t k_middle_block = std::size_t{32} * 1024;
// A middle is cut into stretches of at least this many bytes for tasks,
// a multiple of the middle block, so that a stretch costs more than its
// hand-off. A stretch is read in every member of its set, so a large set's
// stretches make tasks of many times this: 20 files of 16 MiB read cold
// took 0.067 s in stretches of 1 MiB (16 tasks of 20 MiB on 15 threads),
// 0.062 s in stretches of 256 KiB.
inline constexpr std::uint64_t k_min_stretch = std::uint64_t{256} << 10;
// A middle of this length or more is worth a hint for read-ahead.
inline constexpr std::uint64_t k_sequential_from = std::uint64_t{1} << 20;
// Copies of distinct blocks one splitter keeps; beyond it a block is read
// again to confirm a match: memory against reading twice.
inline constexpr std::size_t k_copy_budget = std::size_t{2} * 1024 * 1024;
// Bytes of files' ends kept in memory where a large set cannot stay open,
// for the comparison that confirms their hashes: memory against opening
// and reading every file of the set again.
inline constexpr std::uint64_t k_kept_ends_bytes = std::uint64_t{64} << 20;

// Reading in the disk's order.
//
// Files whose first blocks, not in memory, are asked for at once to tell
// a disk that seeks from one that does not: one that seeks serves them
// one after another, a seek and half a turn each (a few milliseconds),
// one that does not serves them together in well under a millisecond.
inline constexpr std::size_t k_probed_files = 8;
// The probe taking this long a block or more tells a disk that seeks. The
// virtual disk of the machines here served 4 KiB anywhere in 0.05 ms
// (0.4 ms at worst); an emulated 7200 rpm disk at a quarter of its time
// takes 1.2 ms for the shortest seek.
inline constexpr std::int64_t k_seek_ns = 500'000;
// On a disk that seeks, a file of this length or less is asked for whole:
// passing over its middle, to read its last block, costs the disk as long
// as reading it.
inline constexpr std::uint64_t k_swept_whole_up_to = std::uint64_t{1} << 20;
// Of the memory available, the share that the bytes asked for ahead of
// the groups that read them may take, and the least and most of it: more
// lets one sweep over the disk serve more size groups.
inline constexpr std::uint64_t k_sweep_memory_share = 4;
inline constexpr std::uint64_t k_least_sweep_bytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t k_most_sweep_bytes = std::uint64_t{16} << 30;
// Members of size groups one window of a sweep places at most: each takes
// some 60 bytes while its place on the disk is found.
inline constexpr std::size_t k_swept_members = std::size_t{1} << 17;
// Members placed by one helper at a time, a few microseconds each.
inline constexpr std::size_t k_placed_a_task = 256;
// Bytes of the first request of a pass over the disk waited for before the
// pass asks for more.
inline constexpr std::uint64_t k_lead_piece = std::uint64_t{128} << 10;
// Files asked for between two looks at what the groups wait for.
inline constexpr std::size_t k_asked_a_turn = 64;
// The middles of a size group too large for the sweep's memory are read in
// rounds of at least this many bytes a member, the members in the disk's
// order: each round costs a seek a member.
inline constexpr std::uint64_t k_least_round = std::uint64_t{4} << 20;

// Files whose blocks are all shared with others' (reflinked copies).
//
// A copy whose map takes more extents than this is read: its map would
// take as long to compare as its bytes, and room besides.
inline constexpr std::size_t k_most_extents_of_a_copy = 256;
// Extents of a set's files kept at once to find its copies (24 bytes
// each): the files past them are read.
inline constexpr std::size_t k_most_mapped_extents = std::size_t{1} << 20;

// Memory for the walk's size groups.
//
// Sizes are numbered while they are at most one for this many files (and
// a few thousand whatever the files): beyond, numbering them would take
// more memory than sorting the files.
inline constexpr std::size_t k_files_a_numbered_size = 4;
inline constexpr std::size_t k_sizes_numbered_anyway = 4096;

// Memory for output.
//
// Lines of the deferred rests of short groups made at once, on every
// thread, at most about: they wait in memory until they are written.
inline constexpr std::size_t k_lines_a_batch = 16384;
// Lines of the group being written formatted ahead of those being
// written, at most about: threads formatting runs of lines one after
// another while one writes them, none waiting for a whole batch.
inline constexpr std::size_t k_lines_ahead = 2 * k_lines_a_batch;
// Size groups the group workers may run ahead of the group being written,
// and the bytes of lines the groups waiting for their turn may keep.
inline constexpr std::size_t k_groups_ahead = 4096;
inline constexpr std::size_t k_kept_output = std::size_t{8} * 1024 * 1024;
// Members the size groups linked at once may hold together, a group alone
// any number: each holds its path, name and file while its group is
// linked, some hundreds of bytes, so that fifteen groups of a hundred
// thousand files at once would hold more than the rest of the run.
inline constexpr std::size_t k_members_in_flight = 65536;
// A group of this many members or more returns the memory it freed to the
// system once it is done: returning costs a pass over the threads' heaps.
inline constexpr std::size_t k_members_returned = 4096;
// Heaps the threads share at most: each keeps the free pieces of what its
// threads held, so that with a heap a thread memory grows with the threads.
// 250,000 files, dry run with its report, 64 threads: 93.5 MiB at the peak
// with a heap a thread, 76.3 MiB with 24 heaps, 73.6 MiB with 16. On 15
// cores (29 threads) 16 heaps cost no time measured.
inline constexpr std::size_t k_heaps = 16;
// Memory the groups whose lines wait for their turn unformatted may hold
// together (their names and families), and about what one holds a
// member: beyond it, a group waits for room on its thread.
inline constexpr std::size_t k_deferred_bytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t k_deferred_bytes_a_member = 512;
// Lines of a group's report, waiting unformatted, from which it is made
// alone, writing as it goes: shorter ones are made beside others, on every
// thread, into memory.
inline constexpr std::size_t k_lines_alone = 2 * k_lines_a_task;
// Bytes of lines a group gathers before its turn before handing them on
// under the ordered output's lock: a lock taken a line each would have
// many threads queue for it. A group gathers at most its thread's share
// of what all may gather together, so that this memory does not grow
// with the threads: 64 threads hold 3 MiB less at the peak so.
inline constexpr std::size_t k_gathered_bytes = std::size_t{64} * 1024;
inline constexpr std::size_t k_gathered_bytes_all = std::size_t{1} << 20;

// Live trees.
//
// A pair is joined only once both its files' status last changed this
// long before its names are replaced. A program that saves a file by
// writing a scratch name and renaming it over the file has renamed it by
// then, so that the scratch file is never joined while it waits: joined,
// its rename would do nothing (two names of one file), and its next save
// would write into every name of the family. Savers seen here wait a few
// milliseconds between their last write and the rename; a run over a
// fresh tree waits this long once, over a tree made earlier not at all.
inline constexpr std::int64_t k_settle_ns = 50'000'000;
// A status change time this far or more ahead of the clock that reads it
// was stamped before the clock was set back, not during the run.
inline constexpr std::int64_t k_clock_slack_ns = 1'000'000'000;
// A temporary name whose file changed less than this before the run began
// may be in use by another run, for the microseconds of a replacement or as
// long as that run is held up on a busy machine: it is not named as left
// behind (a later run names it).
inline constexpr std::int64_t k_temp_in_use_ns = 1'000'000'000;

// Descriptors.
//
// Tries of an open that found no descriptor free (the process's other
// threads hold them for their reads) before it gives up.
inline constexpr int k_open_tries = 100;
// Directories the walk keeps open for their subdirectories to be opened
// relative to them, at most: a lookup of one component saved each, against
// descriptors held for as long as their subtrees are listed.
inline constexpr std::size_t k_max_walk_dirs = 1024;
// Of a group's descriptors besides those it holds while replacing, one in
// this many goes to its cache of directories, at most so many: the rest
// keeps files open to compare, which saves far more.
inline constexpr std::size_t k_rest_to_a_worker_dir = 3;
inline constexpr std::size_t k_max_worker_dirs = 128;
// Directories a task of a round caches (the first file's and a second
// name's): its replacements go directory by directory.
inline constexpr std::size_t k_task_cached_dirs = 2;
// Below this many descriptors for the groups, one group is linked at a
// time: each worker needs caches of its own.
inline constexpr std::size_t k_parallel_groups_from = 1024;
// A group's files kept open between blocks at most, when the limit allows:
// descriptors against opening files again block by block.
inline constexpr std::size_t k_max_kept_files = 65536;
// A whole path is looked up a component at a time: opening and closing a
// directory to open its names by entry costs about as many lookups as
// this, so a directory's names are opened through it only where that
// saves more.
inline constexpr std::size_t k_lookups_an_open = 64;

// The time left on the progress line.
//
// It is said once the comparison has run this long, and while the rate of
// bytes read over the last `k_time_left_recent_ns` is within this factor
// of the rate over the last `k_time_left_window_ns`, which it is reckoned
// from: long enough to smooth a disk's moods, short enough to follow a
// run that moves from small files to large ones.
inline constexpr std::int64_t k_time_left_after_ns = 10'000'000'000;
inline constexpr std::int64_t k_time_left_recent_ns = 10'000'000'000;
inline constexpr std::int64_t k_time_left_window_ns = 60'000'000'000;
inline constexpr double k_time_left_steady_within = 2;

}  // namespace fyldra::search
