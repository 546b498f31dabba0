#!/usr/bin/python3
"""Benchmark fyldra against the tools Debian ships for the same job.

Generates named workloads deterministically, copies each once into an ext4
image of its own (loop-mounted with direct I/O, so the host's cache holds
none of it) and runs every tool on it, interleaved, twice over: warm (the
tree in the page cache) and cold (the image mounted afresh and all caches
dropped before every single run). Writes bench/RESULTS.md with median and
minimum wall time, peak memory, cores kept busy and whether the tools agreed
on the families, and draws the same figures in bench/results.svg. Run as
root (loop devices, mounts, dropping caches); the floor program is built
only on request:

    cmake -S . -B build -DFYLDRA_BENCH=ON -DBUILD_TESTING=OFF \\
        -DCMAKE_BUILD_TYPE=Release && cmake --build build -j4
    sudo bench/bench.py --build build --scale 0.02   # quick, a few minutes
    sudo bench/bench.py --build build --scale 0.25   # the reported table

The peers come from Debian (apt-get install jdupes rdfind rmlint; hardlink is
in util-linux); one that is not installed is left out. The chart needs
python3-matplotlib, installed here only for the benchmark: this script
installs it with apt-get when it is missing.
"""

import argparse
import datetime
import math
import os
import pickle
import random
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

KIB = 1024
MIB = 1024 * KIB
# How long fyldra waits before it joins a file whose status changed
# moments before (src/search/tuning.hpp, k_settle_ns), and a margin.
SETTLE_SECONDS = 0.06
# ext4 allows this many names for one inode.
EXT4_LINK_MAX = 65_000

# Sizes at which fyldra's comparison changes course (src/search/engine/);
# the edges workload puts files one byte below, at and one byte above
# each, both as the file's size and as the length of its middle (the file
# less a first and a last block of END_BLOCK).
END_BLOCK = 4 * KIB
SWITCH_SIZES = [
    END_BLOCK,    # the first and the last block
    2 * END_BLOCK,  # both ends cover the file
    32 * KIB,     # a block of the middle
    1 * MIB,      # read-ahead hint, the shortest stretch of a middle
    4 * MIB,      # the bytes of one task
    16 * MIB,     # a middle of several stretches for any family
]
# The largest file ext4 keeps in its 256-byte inode with inline data.
INLINE_LARGEST = 120
# Listings from this many entries have their statuses queried in several
# tasks (src/search/kept_entries.cpp).
SWITCH_LISTINGS = [256]


def remove(path):
    # rm copes with trees deeper than Python's recursion limit.
    subprocess.run(["rm", "-rf", path], check=True)


def write(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    os.close(fd)


WORDS = ("static int void return if else for while struct const char size_t "
         "unsigned long auto std::string std::vector #include namespace "
         "template class public private case switch break continue nullptr "
         "true false buffer length count index result error value table node "
         "parent child first last begin end read write open close path name "
         "// /* */ { } ( ) ; = == != < > + - * & && || 0 1 2 16 256 4096").split()


DIR_NAMES = ("src lib include tests docs util core net io ui app cmd internal pkg build "
             "scripts tools data assets config common platform").split()


def text_corpus(rng, size):
    """Lines of source-like text, `size` bytes or a little more."""
    lines, total = [], 0
    while total < size:
        depth = rng.randint(0, 4)
        line = "    " * depth + " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12)))
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode()


def nested_dirs(root, files, rng, fewest=10, most=20):
    """Makes directories of `fewest` to `most` entries each under `root`,
    laid out as a source tree or a home directory is, and returns (path,
    parent index, file count) for each, the counts adding up to `files`."""
    count = max(1, round(files / ((fewest + most) / 2 - 1)))
    parents, children, paths = [-1], [0], [root]
    # A new directory joins any earlier one with room: the tree comes out
    # about as deep as real ones (ten-odd levels).
    for i in range(1, count):
        while True:
            parent = rng.randrange(i)
            if children[parent] < 6:
                break
        children[parent] += 1
        parents.append(parent)
        children.append(0)
        paths.append(os.path.join(paths[parent], "%s%d" % (rng.choice(DIR_NAMES), i)))
    wanted = [max(0, rng.randint(fewest, most) - c) for c in children]
    total = sum(wanted)
    while total != files:
        i = rng.randrange(count)
        if total < files and wanted[i] + children[i] < most:
            wanted[i] += 1
            total += 1
        elif total > files and wanted[i] > 0 and (wanted[i] + children[i] > fewest or count == 1):
            wanted[i] -= 1
            total -= 1
    for path in paths:
        os.makedirs(path, exist_ok=True)
    return list(zip(paths, parents, wanted))


def gen_source_tree(root, scale, rng):
    files = max(300, int(49_000 * scale))
    # Most of the tree is the project's own; the rest is vendored copies of
    # some of its subtrees, a few with a file patched.
    own = nested_dirs(os.path.join(root, "project"), int(files * 0.88), rng)
    corpus = text_corpus(rng, 8 * MIB)
    boilerplate = [corpus[o:o + rng.randint(200, 3000)]
                   for o in (rng.randrange(len(corpus) - 4000) for _ in range(30))]
    extensions = (".c", ".h", ".cpp", ".hpp", ".py", ".md", ".txt", ".json")
    for path, _, count in own:
        for k in range(count):
            if rng.random() < 0.02:
                data, name = rng.choice(boilerplate), "LICENSE%d" % k
            else:
                size = min(200_000, max(1, int(rng.lognormvariate(math.log(3000), 1.0))))
                start = rng.randrange(len(corpus) - size)
                data, name = corpus[start:start + size], "file%d%s" % (k, rng.choice(extensions))
            write(os.path.join(path, name), data)
    subtree = [count for _, _, count in own]
    for i in range(len(own) - 1, 0, -1):
        subtree[own[i][1]] += subtree[i]
    budget = files - sum(count for _, _, count in own)
    vendor = os.path.join(root, "third_party")
    os.makedirs(vendor)
    copies = 0
    while budget > 0:
        i = rng.randrange(1, len(own))
        if not 10 <= subtree[i] <= max(50, budget):
            continue
        dest = os.path.join(vendor, "%s-%d" % (os.path.basename(own[i][0]), copies))
        subprocess.run(["cp", "-a", own[i][0], dest], check=True)
        if copies % 2:
            for dirpath, _, names in os.walk(dest):
                if names:
                    with open(os.path.join(dirpath, names[0]), "ab") as f:
                        f.write(b"/* local patch */\n")
                    break
        budget -= subtree[i]
        copies += 1


def gen_real_copy(root, scale, rng):
    source = "/usr/share"
    names = sorted(os.listdir(source))
    budget = int(57_000 * scale)
    chosen, count = [], 0
    for name in names:
        path = os.path.join(source, name)
        if not os.path.isdir(path) or os.path.islink(path):
            continue
        files = sum(len(f) for _, _, f in os.walk(path))
        if count + files > budget and chosen:
            continue
        chosen.append(path)
        count += files
        if count >= budget:
            break
    for copy in range(3):
        dest = os.path.join(root, "copy%d" % copy)
        os.makedirs(dest)
        subprocess.run(["cp", "-a", *chosen, dest], check=True)


def gen_million(root, scale, rng):
    files = max(1000, int(1_000_000 * scale))
    pool = rng.randbytes(8 * MIB)
    made = []
    for path, _, count in nested_dirs(root, files, rng):
        for k in range(count):
            if made and rng.random() < 0.03:
                start, size = made[rng.randrange(len(made))]
            else:
                size = rng.randint(1, 4000)
                start = rng.randrange(len(pool) - size)
                if len(made) < 10_000:
                    made.append((start, size))
            write(os.path.join(path, "f%d" % k), pool[start:start + size])


def write_pieces(jobs, pool):
    """Writes pool[start:start + size] to each (path, start, size) of `jobs`
    on every core: millions of files take minutes on one. Each process takes
    a run of consecutive jobs, so that few share a directory."""
    workers = os.cpu_count() or 1
    children = []
    for k in range(workers):
        pid = os.fork()
        if pid == 0:
            code = 0
            try:
                for path, start, size in jobs[k * len(jobs) // workers:
                                              (k + 1) * len(jobs) // workers]:
                    write(path, pool[start:start + size])
            except BaseException:
                code = 1
            os._exit(code)
        children.append(pid)
    failed = sum(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) != 0 for pid in children)
    if failed:
        sys.exit("writing the tree failed in %d processes" % failed)


def gen_million_families(root, scale, rng, files_at_one=1_000_000, largest=4000):
    """A nested tree of a million files in which copies pile up as they do
    in real trees (licences, empty modules, generated files): 45% of the
    files are in families whose sizes fall off as a power law, up to 522
    copies, anywhere in the tree; the others are distinct. About 24 million
    pair lines in a dry run at scale 1."""
    files = max(1000, int(files_at_one * scale))
    pool = rng.randbytes(8 * MIB)

    def piece():
        size = rng.randint(1, largest)
        return rng.randrange(len(pool) - size), size

    contents = []
    while len(contents) < 0.45 * files:
        copies = max(2, min(522, int(2 * rng.paretovariate(1.2))))
        contents += [piece()] * copies
    while len(contents) < files:
        contents.append(piece())
    rng.shuffle(contents)
    places = ((path, k) for path, _, count in nested_dirs(root, files, rng)
              for k in range(count))
    write_pieces([(os.path.join(path, "f%d" % k), start, size)
                  for (path, k), (start, size) in zip(places, contents)], pool)


def gen_ten_million(root, scale, rng):
    """The million-families tree ten times over, of files of at most 120
    bytes: with inline data their contents live in their inodes, so the
    tree fits an image (and the page cache) of a few GiB."""
    gen_million_families(root, scale, rng, 10_000_000, INLINE_LARGEST)


def gen_big_16m(root, scale, rng):
    n = max(2, round(40 * scale))
    base = rng.randbytes(16 * MIB)
    for i in range(n):
        write(os.path.join(root, "same%02d" % i), base)
    # Each distinct file matches the family up to its own offset, spread
    # from the start to the end.
    for i in range(n):
        at = (i + 1) * len(base) // (n + 1)
        write(os.path.join(root, "differs%02d" % i),
              base[:at] + (i + 1).to_bytes(8, "big") + base[at + 8:])


def gen_threes_256k(root, scale, rng):
    n = max(30, int(750 * scale)) // 3 * 3
    base = rng.randbytes(256 * KIB - 4)
    for i in range(n):
        d = os.path.join(root, "d%02d" % (i % (n // 15)))
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "f%05d" % i), base + (i // 3).to_bytes(4, "big"))


def gen_edges(root, scale, rng):
    family = max(2, round(8 * scale))
    sizes = sorted({s + d for e in SWITCH_SIZES for s in (e, e + 2 * END_BLOCK) for d in (-1, 0, 1)})
    for size in sizes:
        d = os.path.join(root, "size%d" % size)
        os.makedirs(d)
        base = rng.randbytes(size)
        for i in range(family):
            write(os.path.join(d, "same%d" % i), base)
        # Others of the same size that differ, each at its own offset: the
        # first byte, the last, and between.
        for i in range(family + 1):
            at = i * (size - 1) // family
            write(os.path.join(d, "differs%d" % i),
                  base[:at] + bytes([base[at] ^ 0xFF]) + base[at + 1:])
    pool = rng.randbytes(MIB)
    for entries in SWITCH_LISTINGS:
        for count in (entries - 1, entries, entries + 1):
            for copy in range(max(1, round(4 * scale))):
                d = os.path.join(root, "list%d-%d" % (count, copy))
                os.makedirs(d)
                for k in range(count):
                    size = 100 + (k * 37) % 1900
                    # A few names in each listing share contents.
                    start = (k % 50) * size if k % 17 == 0 else rng.randrange(len(pool) - size)
                    write(os.path.join(d, "f%03d" % k), pool[start:start + size])


def gen_many_identical_small(root, scale, rng, family):
    n = max(200, int(20_000 * scale))
    contents = {}
    for i in range(n):
        key = i // family
        if key not in contents:
            contents[key] = rng.randbytes(4096)
        d = os.path.join(root, "d%02d" % (i % 50))
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "f%05d" % i), contents[key])


def gen_deep(root, scale, rng):
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(2000):
        os.mkdir("d", dir_fd=fd)
        nfd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    for i in range(max(10, int(100 * scale))):
        data = rng.randbytes(1000 + i)
        for copy in "ab":
            f = os.open("%s%03d" % (copy, i), os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(f, data)
            os.close(f)
    os.close(fd)


def gen_link_limit(root, scale, rng):
    # The limit is ext4's, so only the names beyond it scale.
    files = EXT4_LINK_MAX + max(1, round(100 * scale))
    data = rng.randbytes(100)
    for path, _, count in nested_dirs(root, files, rng):
        for k in range(count):
            write(os.path.join(path, "f%d" % k), data)


def gen_sparse(root, scale, rng):
    """Large files that are mostly holes, as virtual machine disks and
    database files are: families of three identical ones beside files of
    the same size whose data lies elsewhere or differs in one byte."""
    size = max(64 * MIB, int(4096 * MIB * scale))
    chunk = 256 * KIB
    families = max(2, round(8 * scale))

    def place(path, layout):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.ftruncate(fd, size)
        for offset, data in layout:
            os.pwrite(fd, data, offset)
        os.close(fd)

    for f in range(families):
        # Data at a few places a family of its own, one of them at the end.
        offsets = sorted(rng.randrange(size // chunk - 1) * chunk for _ in range(4))
        layout = [(o, rng.randbytes(chunk)) for o in offsets] + [(size - KIB, rng.randbytes(KIB))]
        d = os.path.join(root, "family%d" % f)
        os.makedirs(d)
        for copy in range(3):
            place(os.path.join(d, "disk%d.img" % copy), layout)
        # The same data moved by a chunk, and the same data with one byte
        # changed in its last range.
        place(os.path.join(d, "moved.img"), [(o + chunk, data) for o, data in layout[:-1]]
              + layout[-1:])
        last_offset, last = layout[-1]
        place(os.path.join(d, "changed.img"),
              layout[:-1] + [(last_offset, last[:-1] + bytes([last[-1] ^ 0xFF]))])


def gen_one_size(root, scale, rng, directories):
    """One size group of many small files in families of three, as thousands
    of tiny files of one size pile up in real trees (the same line in a
    generated file, a one-word version file), in `directories` directories."""
    n = max(300, int(300_000 * scale)) // 3 * 3
    dirs = [os.path.join(root, "d%03d" % d) for d in range(directories)]
    for d in dirs:
        os.makedirs(d)
    for i in range(n):
        # 15 bytes, the same for the three of a family.
        write(os.path.join(dirs[i % directories], "f%06d" % i), b"%014d\n" % (i // 3))


# name, generator, runs and caches it is used for, and the timeout in
# seconds where it is not --timeout
BOTH = ("warm", "cold")
WORKLOADS = [
    ("source-tree", gen_source_tree, ("dry", "real"), BOTH, None),
    ("real-copy", gen_real_copy, ("dry", "real"), BOTH, None),
    ("million", gen_million, ("dry", "real"), BOTH, None),
    ("million-families", gen_million_families, ("dry", "real"), BOTH, None),
    ("big-16m", gen_big_16m, ("dry", "real"), BOTH, None),
    ("threes-256k", gen_threes_256k, ("dry", "real"), BOTH, None),
    ("edges", gen_edges, ("dry", "real"), BOTH, None),
    ("many-identical-small-families", lambda r, s, g: gen_many_identical_small(r, s, g, 200),
     ("dry",), BOTH, None),
    ("deep", gen_deep, ("dry", "real"), BOTH, None),
    ("sparse", gen_sparse, ("dry", "real"), BOTH, None),
    ("one-size-one-dir", lambda r, s, g: gen_one_size(r, s, g, 1), ("dry", "real"), BOTH,
     None),
    ("one-size-spread", lambda r, s, g: gen_one_size(r, s, g, 300), ("dry", "real"), BOTH,
     None),
    # Reading 100-byte files cold tells nothing new; the links are the cost.
    # Some tools take ten minutes and more here.
    ("link-limit", gen_link_limit, ("real",), ("warm",), 180),
]
PEERS = ["hardlink -c", "jdupes", "rdfind", "rmlint"]
# Lower bounds, not tools: their real runs are not checked for families and
# they are no peer.
FLOORS = ("floor", "parallel floor")


def tools(build, scratch):
    fyldra = os.path.join(build, "fyldra")
    floor = os.path.join(build, "bench", "fyldra_floor")
    # Outputs go to files in the scratch directory, never to /dev/null:
    # rmlint replaces its output file, which as root would destroy the
    # device node.
    rmlint_out = os.path.join(scratch, "rmlint.sh")
    rmlint_json = os.path.join(scratch, "rmlint.json")
    rdfind_out = os.path.join(scratch, "rdfind.txt")
    cores = str(os.cpu_count() or 1)
    return {
        "fyldra": {"dry": [fyldra, "--dry-run", "{dir}"], "real": [fyldra, "{dir}"]},
        # The same search with nothing to report: what the report costs is
        # the difference.
        "fyldra -q": {"dry": [fyldra, "--dry-run", "-q", "{dir}"]},
        "hardlink -c": {"dry": ["hardlink", "-c", "-n", "-q", "{dir}"],
                        "real": ["hardlink", "-c", "-q", "{dir}"]},
        "jdupes": {"dry": ["jdupes", "-r", "-q", "{dir}"],
                   "real": ["jdupes", "-r", "-L", "-q", "{dir}"]},
        "rdfind": {"dry": ["rdfind", "-dryrun", "true", "-outputname", rdfind_out, "{dir}"],
                   "real": ["rdfind", "-makehardlinks", "true", "-outputname", rdfind_out, "{dir}"]},
        "rmlint": {"dry": ["rmlint", "-T", "df", "--no-followlinks", "-o", "sh:" + rmlint_out,
                           "-o", "json:" + rmlint_json, "{dir}"],
                   "real": ["sh", "-c", "rmlint -T df --no-followlinks -c sh:hardlink -o sh:%s "
                            "-o json:%s \"$0\" && sh %s -d -q" % (rmlint_out, rmlint_json, rmlint_out),
                            "{dir}"]},
        "floor": {"dry": [floor, "read", "{dir}"], "real": [floor, "replace", "{dir}"]},
        # The same work on every core.
        "parallel floor": {"dry": [floor, "--threads", cores, "read", "{dir}"],
                           "real": [floor, "--threads", cores, "replace", "{dir}"]},
    }


class Run:
    """One timed run: wall and CPU seconds (the system's part of them apart
    too), peak memory, how it ended."""

    def __init__(self, seconds, cpu, peak_mib, status, system=0.0):
        self.seconds, self.cpu, self.peak_mib, self.status = seconds, cpu, peak_mib, status
        self.system = system


def timed(cmd, scratch, timeout):
    # Peak memory from GNU time, the tool's parent: a child of this script
    # would count the script's own pages, copied by fork, as its peak. From
    # the scratch directory: rmlint's script leaves stamp files in its
    # working directory. A session of its own, so a timeout ends the tool's
    # children too.
    out = os.path.join(scratch, "time.txt")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", out, *cmd],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=scratch,
                            start_new_session=True)
    expired = threading.Event()

    def expire():
        expired.set()
        os.killpg(proc.pid, signal.SIGKILL)

    timer = threading.Timer(timeout, expire)
    timer.daemon = True
    timer.start()
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    except BaseException:
        # Interrupted: the tool goes too, or the image could not be
        # unmounted.
        os.killpg(proc.pid, signal.SIGKILL)
        os.waitpid(proc.pid, 0)
        raise
    seconds = time.perf_counter() - start
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if expired.is_set():
        return Run(float("inf"), 0.0, 0.0, "timeout")
    with open(out) as f:
        lines = f.read().split()
    # GNU time writes a line of its own before the figures when the tool
    # fails, and exits with the tool's status.
    peak = int(lines[-1]) / 1024.0 if lines and lines[-1].isdigit() else 0.0
    return Run(seconds, usage.ru_utime + usage.ru_stime, peak,
               "ok" if proc.returncode == 0 else "exit %d" % proc.returncode, usage.ru_stime)


def report_lines(cmd, target, scratch):
    """How many lines fyldra's dry run writes for `target`."""
    out = os.path.join(scratch, "report.txt")
    with open(out, "wb") as f:
        subprocess.run([part.replace("{dir}", target) for part in cmd], stdout=f,
                       stderr=subprocess.DEVNULL, cwd=scratch)
    with open(out, "rb") as f:
        count = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    os.remove(out)
    return count


def families(root):
    """The sets of paths that share an inode, the number of inodes and of
    names of regular files: what a real run produced."""
    by_inode = {}
    # Iterative and relative to directory descriptors: trees may be deeper
    # than Python's recursion and longer than PATH_MAX.
    stack = [(os.open(root, os.O_RDONLY | os.O_DIRECTORY), "")]
    while stack:
        fd, prefix = stack.pop()
        for entry in os.scandir(fd):
            st = entry.stat(follow_symlinks=False)
            relative = prefix + entry.name
            if entry.is_dir(follow_symlinks=False):
                stack.append((os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd),
                              relative + "/"))
            elif entry.is_file(follow_symlinks=False):
                by_inode.setdefault(st.st_ino, []).append(relative)
        os.close(fd)
    return (sorted(tuple(sorted(v)) for v in by_inode.values() if len(v) > 1), len(by_inode),
            sum(len(v) for v in by_inode.values()))


def disk_usage(path):
    """Bytes allocated and inodes used under `path`."""
    used = subprocess.run(["du", "-s", "-B1", path], capture_output=True, text=True, check=True)
    inodes = subprocess.run(["du", "-s", "--inodes", path], capture_output=True, text=True,
                            check=True)
    return int(used.stdout.split()[0]), int(inodes.stdout.split()[0])


class Image:
    """An ext4 image on a loop device with direct I/O, mounted at `mount`,
    with room for `copies` copies of a tree of `used` bytes and `inodes`
    inodes."""

    def __init__(self, path, mount, used, inodes, copies, features=()):
        self.path, self.mount = path, mount
        size = (copies * used * 5 // 4 + 512 * MIB) // MIB * MIB
        subprocess.run(["truncate", "-s", str(size), path], check=True)
        # Inode tables and journal written now: a lazy init would write in
        # the background while the tools run.
        subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", *features,
                        "-N", str(copies * inodes * 5 // 4 + 4096),
                        "-E", "lazy_itable_init=0,lazy_journal_init=0", path], check=True)
        self.device = subprocess.run(["losetup", "--find", "--show", "--direct-io=on", path],
                                     capture_output=True, text=True, check=True).stdout.strip()
        os.makedirs(mount, exist_ok=True)
        self.mounted = False
        self.attach()

    def attach(self):
        # noatime: reads never write, whichever tool comes first.
        subprocess.run(["mount", "-o", "noatime", self.device, self.mount], check=True)
        self.mounted = True

    def detach(self):
        # A tool killed at its timeout may still hold the mount for a moment.
        for _ in range(50):
            if subprocess.run(["umount", self.mount]).returncode == 0:
                break
            time.sleep(0.2)
        else:
            subprocess.run(["umount", self.mount], check=True)
        self.mounted = False

    def remount_cold(self):
        self.detach()
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        self.attach()

    def close(self):
        if self.mounted:
            if subprocess.run(["umount", self.mount]).returncode != 0:
                subprocess.run(["umount", "-l", self.mount])
            self.mounted = False
        subprocess.run(["losetup", "-d", self.device])
        os.remove(self.path)


def ensure_matplotlib():
    try:
        import matplotlib  # noqa: F401
        return True
    except ImportError:
        pass
    debian = "/usr/bin/python3"
    if not os.path.exists("/usr/lib/python3/dist-packages/matplotlib"):
        print("installing python3-matplotlib for the chart", flush=True)
        result = subprocess.run(["apt-get", "install", "-y", "-q", "python3-matplotlib"],
                                stdout=subprocess.DEVNULL,
                                env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if result.returncode != 0:
            print("no chart: apt-get install python3-matplotlib failed", file=sys.stderr)
            return False
    if os.path.realpath(sys.executable) != os.path.realpath(debian):
        # Debian's package serves Debian's interpreter only.
        os.execv(debian, [debian, os.path.abspath(__file__), *sys.argv[1:]])
    return True


class Result:
    """A tool's runs of one workload, run and cache."""

    def __init__(self, workload, run, cache, tool):
        self.workload, self.run, self.cache, self.tool = workload, run, cache, tool
        self.runs = []
        self.agree = ""
        self.inodes = self.names = 0

    def ok(self):
        return self.runs and all(r.status == "ok" for r in self.runs)

    def status(self):
        bad = [r.status for r in self.runs if r.status != "ok"]
        return bad[0] if bad else "ok"

    def median(self):
        return statistics.median(r.seconds for r in self.runs)

    def minimum(self):
        return min(r.seconds for r in self.runs)

    def peak(self):
        return max(r.peak_mib for r in self.runs)

    def cores(self):
        done = [r for r in self.runs if r.status == "ok" and r.seconds > 0]
        return statistics.median(r.cpu / r.seconds for r in done) if done else 0.0

    def did_the_job(self):
        return self.ok() and self.agree in ("", "yes")


def measure(name, modes, caches, timeout, image, size, all_tools, args, scratch, results,
            notes):
    """Runs every tool on the workload in `image`, of `size` (bytes,
    inodes), and adds a Result for each run and cache to `results`."""
    pristine = os.path.join(image.mount, "pristine")
    for cache in caches:
        for mode in modes:
            if "%s-%s" % (mode, cache) in args.skip_runs.split(","):
                continue
            entries = {t: Result(name, mode, cache, t) for t, c in all_tools.items()
                       if mode in c and not (cache == "cold" and t == "fyldra -q")}
            reference = None
            if cache == "warm" and mode == "dry":
                # Every tool reads the same tree: one pass brings it in.
                warm_up = all_tools.get("floor", all_tools["fyldra"])["dry"]
                timed([part.replace("{dir}", pristine) for part in warm_up], scratch, args.timeout)
            for rep in range(args.reps):
                due = [t for t, e in entries.items() if rep == 0 or (
                    e.runs[0].seconds <= args.long and e.runs[0].status == "ok")]
                work = None
                if mode == "real":
                    # A fresh image for each round's copies, one a tool: no
                    # tree to remove between runs.
                    work = Image(os.path.join(args.dir, "work.ext4"),
                                 os.path.join(args.dir, "work"), *size, len(due))
                try:
                    if work and cache == "cold":
                        # Copied before the remounts, while the pristine
                        # tree is in the cache after the first copy.
                        for tool in due:
                            subprocess.run(["cp", "-a", pristine, copy_of(work, tool)], check=True)
                        subprocess.run(["sync"], check=True)
                    for tool in due:
                        entry = entries[tool]
                        target = pristine
                        if work:
                            target = copy_of(work, tool)
                            if cache == "warm":
                                subprocess.run(["cp", "-a", pristine, target], check=True)
                                subprocess.run(["sync"], check=True)
                                # fyldra leaves files younger than its settle
                                # time alone for that long: the runs are of a
                                # tree made before them, as users' trees are.
                                time.sleep(SETTLE_SECONDS)
                        if cache == "cold":
                            (work or image).remount_cold()
                        cmd = [part.replace("{dir}", target) for part in all_tools[tool][mode]]
                        limit = timeout or args.timeout
                        run = timed(cmd, scratch, limit)
                        if run.status == "timeout":
                            run.status = "timeout %d s" % limit
                        entry.runs.append(run)
                        # Families are compared on the warm runs only: the
                        # cold ones make the same choices.
                        if work and rep == 0 and cache == "warm" and tool not in FLOORS and \
                                run.status == "ok":
                            found, inodes, names = families(target)
                            if name == "link-limit":
                                entry.agree = "%d inodes" % inodes
                                entry.inodes, entry.names = inodes, names
                                notes.setdefault("link-limit", {})[tool] = (inodes, names, found)
                            elif tool == "fyldra":
                                reference = found
                                entry.agree = "yes"
                            else:
                                entry.agree = "yes" if found == reference else "no"
                finally:
                    if work:
                        work.close()
            if cache == "warm" and mode == "dry":
                lines = report_lines(all_tools["fyldra"]["dry"], pristine, scratch)
                if lines and entries["fyldra"].ok() and "fyldra -q" in entries and \
                        entries["fyldra -q"].ok():
                    per_line = (entries["fyldra"].median() - entries["fyldra -q"].median()) / lines
                    notes.setdefault("report", []).append((name, lines, per_line * 1e9))
            for entry in entries.values():
                results.append(entry)
                print("%-30s %-4s %-4s %-12s median %8.3f s  min %8.3f s  peak %8.1f MiB  "
                      "cores %4.1f  %s %s" % (name, mode, cache, entry.tool, entry.median(),
                                              entry.minimum(), entry.peak(), entry.cores(),
                                              entry.status(), entry.agree), flush=True)
            print("%-30s %-4s %-4s done at %.0f s" % (name, mode, cache,
                                                    time.monotonic() - args.started), flush=True)


def copy_of(work, tool):
    return os.path.join(work.mount, tool.replace(" ", ""))


def seconds_text(entry):
    if entry.status().startswith("timeout"):
        return entry.status()
    return "%.3f" % entry.median()


def summary_rows(results, files_in):
    by_key = {}
    for r in results:
        by_key.setdefault((r.workload, r.run, r.cache), {})[r.tool] = r
    rows = []
    for (workload, run, cache), tools_here in by_key.items():
        fy = tools_here.get("fyldra")
        floor = tools_here.get("floor")
        parallel = tools_here.get("parallel floor")
        if fy is None:
            continue
        peers = [tools_here[p] for p in PEERS if p in tools_here]
        # A dry run's report and a cold run's tree are not checked: a peer
        # whose warm real run on the same tree went wrong is taken to have
        # gone wrong there too.
        real = by_key.get((workload, "real", "warm"), {})
        done = [p for p in peers if p.did_the_job() and
                (p.tool not in real or real[p.tool].did_the_job())]
        if workload == "link-limit":
            # The whole job: no name lost, and no more inodes than the limit
            # makes needed.
            names = files_in.get(workload, 0)
            done = [p for p in peers if p.ok() and p.names == names and
                    p.inodes == -(-names // EXT4_LINK_MAX)]
        fastest = min(done, key=lambda p: p.median()) if done else None
        finished = [p for p in peers if p.ok()]
        leanest = min(finished, key=lambda p: p.peak()) if finished else None
        rows.append((workload, run, cache, fy, fastest, floor, parallel, leanest,
                     tools_here.get("fyldra -q")))
    return rows


def write_results(path, args, results, notes, elapsed, files_in):
    rows = summary_rows(results, files_in)
    with open(path, "w") as f:
        f.write("# Benchmark results\n\n")
        runs = getattr(args, "merged", 1)
        f.write("Generated by `bench/bench.py --scale %g --reps %d` on %s, %d cores; %s "
                "took %.0f minutes.\n\n" % (
                    args.scale, args.reps, datetime.date.today().isoformat(), os.cpu_count(),
                    "the whole run" if runs == 1 else
                    "merged from %d runs of some workloads each, which together" % runs,
                    elapsed / 60))
        f.write(
            "Each workload is copied once into an ext4 image of its own, on a loop device with "
            "direct I/O, mounted `noatime`. Warm: the tree is in the page cache. Cold: the image "
            "is unmounted, caches are dropped (`echo 3 > /proc/sys/vm/drop_caches`) and the image "
            "mounted again before every single run. Real runs work on a fresh copy made inside "
            "the image (and synced) before each run, and before the remount when cold; warm, "
            "60 ms pass after the sync, so that the tree is older than fyldra's settle time "
            "(a run over a tree made just before it waits once, up to 50 ms). Tools run "
            "interleaved, %d times each; a tool whose first run took over %d s or failed runs "
            "once (\"runs\"). Wall time, peak resident memory and user+sys CPU time from "
            "`wait4`; \"cores\": CPU time over wall time. Timeout %d s unless the status says "
            "otherwise. \"same families\": the "
            "real run left the same sets of hard-linked names as fyldra's. The floor is one "
            "thread walking and reading every candidate byte once (dry), plus one link and one "
            "rename per replaced name (real); it reads only the data of files with holes, as "
            "fyldra must. The parallel floor is the same work on every core (%d threads): the "
            "walk on all threads, sharing a stack of directories, getdents64 and one status "
            "query an entry, a wide listing's queries handed out in chunks; every candidate "
            "byte read once on all threads, large files cut into ranges of 4 MiB; in real runs "
            "one link and one rename per replaced name, spread over the threads. Neither floor "
            "is a peer; the fastest peer is the fastest of those that did "
            "the whole job.\n\n" % (args.reps, args.long, args.timeout, os.cpu_count()))
        measured = {(r.workload, r.run, r.cache) for r in results}
        left_out = ["%s %s %s" % (name, mode, cache)
                    for name, _, modes, caches, _ in WORKLOADS if name in files_in
                    for cache in caches for mode in modes
                    if (name, mode, cache) not in measured]
        if left_out:
            f.write("Left out of this run, to keep it short: %s.\n\n" % ", ".join(left_out))
        ran = {}
        for r in results:
            ran.setdefault(r.tool, set()).add(r.workload)
        for tool in sorted(ran):
            missing = sorted(set(files_in) - ran[tool])
            if missing:
                f.write("%s did not run on: %s.\n\n" % (tool, ", ".join(missing)))
        for tool in PEERS:
            if tool not in ran:
                f.write("%s did not run on any workload.\n\n" % tool)
        f.write("## Summary\n\n")
        f.write("| workload | run | cache | fyldra s | fastest peer s | x peer | floor s | x floor "
                "| parallel floor s | x parallel floor | fyldra MiB | leanest peer MiB |\n")
        f.write("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
        for workload, run, cache, fy, fastest, floor, parallel, leanest, quiet in rows:
            fy_text = seconds_text(fy)
            if quiet is not None and quiet.ok():
                fy_text += " (-q %.3f)" % quiet.median()
            peer_text = "%.3f (%s)" % (fastest.median(), fastest.tool) if fastest else "none"
            x_peer = "%.2f" % (fy.median() / fastest.median()) if fastest and fy.ok() else ""
            floor_text = seconds_text(floor) if floor else ""
            x_floor = "%.2f" % (fy.median() / floor.median()) if floor and floor.ok() and fy.ok() \
                else ""
            parallel_text = seconds_text(parallel) if parallel else ""
            x_parallel = "%.2f" % (fy.median() / parallel.median()) \
                if parallel and parallel.ok() and fy.ok() else ""
            lean_text = "%.1f (%s)" % (leanest.peak(), leanest.tool) if leanest else ""
            f.write("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n" % (
                workload, run, cache, fy_text, peer_text, x_peer, floor_text, x_floor,
                parallel_text, x_parallel, "%.1f" % fy.peak() if fy.ok() else "", lean_text))
        for cache in ("warm", "cold"):
            f.write("\n## %s\n\n" % cache.capitalize())
            f.write("| workload | run | tool | median s | min s | runs | peak MiB | cores | status "
                    "| same families |\n")
            f.write("|---|---|---|---:|---:|---:|---:|---:|---|---|\n")
            for r in results:
                if r.cache != cache:
                    continue
                f.write("| %s | %s | %s | %s | %s | %d | %.1f | %.1f | %s | %s |\n" % (
                    r.workload, r.run, r.tool, seconds_text(r),
                    "" if r.status().startswith("timeout") else "%.3f" % r.minimum(), len(r.runs),
                    r.peak(), r.cores(), r.status(), r.agree))
        f.write("\n## Cores fyldra keeps busy\n\nUser+sys CPU time over wall time, median of "
                "the runs.\n\n| workload | run | warm | cold |\n|---|---|---:|---:|\n")
        for workload in ("source-tree", "real-copy", "million"):
            for run in ("dry", "real"):
                got = {r.cache: r for r in results
                       if r.workload == workload and r.run == run and r.tool == "fyldra"}
                if got:
                    f.write("| %s | %s | %s | %s |\n" % (workload, run, *(
                        "%.1f" % got[c].cores() if c in got else "" for c in ("warm", "cold"))))
        if "million" in files_in:
            count = files_in["million"]
            f.write("\n## Memory per file, million\n\n%d files. Peak resident memory over the "
                    "number of files (the fixed cost of the process included).\n\n"
                    "| run | cache | tool | peak MiB | bytes a file |\n|---|---|---|---:|---:|\n"
                    % count)
            for r in results:
                if r.workload == "million" and r.tool not in FLOORS and r.ok():
                    f.write("| %s | %s | %s | %.1f | %.0f |\n" % (
                        r.run, r.cache, r.tool, r.peak(), r.peak() * MIB / count))
        if "link-limit" in notes:
            f.write("\n## Link limit\n\n%d identical names; ext4 allows %d names an inode. What "
                    "the real run left: names, inodes and the largest families.\n\n"
                    "| tool | s | names left | inodes left | largest families |\n"
                    "|---|---:|---:|---:|---|\n" % (files_in.get("link-limit", 0), EXT4_LINK_MAX))
            for r in results:
                if r.workload != "link-limit" or r.tool in FLOORS:
                    continue
                if r.tool not in notes["link-limit"]:
                    f.write("| %s | %s | | | |\n" % (r.tool, seconds_text(r)))
                    continue
                inodes, names, found = notes["link-limit"][r.tool]
                sizes = sorted((len(fam) for fam in found), reverse=True)[:3]
                f.write("| %s | %s | %d | %d | %s |\n" % (r.tool, seconds_text(r), names, inodes,
                                                          ", ".join(map(str, sizes))))
        long_reports = [r for r in notes.get("report", []) if r[1] >= 50_000]
        if long_reports:
            f.write("\n## What the dry run's report costs\n\nfyldra less fyldra -q, warm, over "
                    "the lines written, where there are at least 50,000 (for shorter reports "
                    "the difference is lost in the noise).\n\n"
                    "| workload | lines | ns a line |\n|---|---:|---:|\n")
            for name, lines, per_line in long_reports:
                f.write("| %s | %d | %.0f |\n" % (name, lines, per_line))
        # What bench/scale.py measured, on trees too large for a run of this
        # script, and bench/hdd.py on an emulated spinning disk.
        here = os.path.dirname(os.path.abspath(__file__))
        for kept in ("SCALE.md", "HDD.md"):
            if os.path.exists(os.path.join(here, kept)):
                with open(os.path.join(here, kept)) as g:
                    f.write("\n" + g.read())


COLOURS = {"fyldra": "#d62728", "hardlink -c": "#1f77b4", "jdupes": "#2ca02c", "rdfind": "#9467bd",
           "rmlint": "#8c564b", "floor": "#7f7f7f", "parallel floor": "#17becf"}


def write_chart(path, results, title):
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt

    matplotlib.rcParams["svg.hashsalt"] = "fyldra"  # the same figures give the same file
    workloads = list(dict.fromkeys(r.workload for r in results))
    tools_shown = [t for t in COLOURS if any(r.tool == t for r in results)]
    columns = 3
    rows = (len(workloads) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(15, 3.6 * rows + 1.2), squeeze=False)
    width = 0.8 / len(tools_shown)
    for ax, workload in zip(axes.flat, workloads):
        groups = [(cache, run) for cache in ("warm", "cold") for run in ("dry", "real")
                  if any(r.workload == workload and r.run == run and r.cache == cache
                         for r in results)]
        by_key = {(r.cache, r.run, r.tool): r for r in results if r.workload == workload}
        # A tool whose real run here left other families than fyldra's did
        # not do the job: every bar of it on this workload is marked.
        wrong = {r.tool for r in by_key.values() if r.agree == "no"}
        finite = [r.median() for r in by_key.values() if r.ok() and r.median() > 0]
        limits = [float(r.status().split()[1]) for r in by_key.values()
                  if r.status().startswith("timeout")]
        top = max(finite + limits) if finite or limits else 1.0
        bottom = max(min(finite) / 3 if finite else 0.001, 0.001)
        for t, tool in enumerate(tools_shown):
            for g, key in enumerate(groups):
                r = by_key.get((*key, tool))
                if r is None:
                    continue
                x = g - 0.4 + width * (t + 0.5)
                if r.ok():
                    ax.bar(x, max(r.median(), bottom), width, color=COLOURS[tool])
                    if tool in wrong:
                        ax.text(x, max(r.median(), bottom) * 1.15, "≠", ha="center", fontsize=11)
                    continue
                # Timed out: an empty bar up to the timeout. Failed: to the top.
                timeout = r.status().startswith("timeout")
                height = float(r.status().split()[1]) if timeout else top
                ax.bar(x, height, width, color="none", edgecolor=COLOURS[tool], hatch="///")
                ax.text(x, bottom * 1.2, "timeout" if timeout else "failed", rotation=90,
                        ha="center", va="bottom", fontsize=8)
        ax.set_yscale("log")
        ax.set_ylim(bottom, top * 3)
        ax.set_xticks(range(len(groups)))
        ax.set_xticklabels(["%s %s" % key for key in groups])
        ax.set_title(workload)
        ax.set_ylabel("seconds")
        ax.grid(axis="y", which="both", alpha=0.3)
    for ax in list(axes.flat)[len(workloads):]:
        ax.set_visible(False)
    handles = [plt.Rectangle((0, 0), 1, 1, color=COLOURS[t]) for t in tools_shown]
    fig.suptitle(title, fontsize=11)
    fig.legend(handles, tools_shown, loc="upper center", bbox_to_anchor=(0.5, 0.975),
               ncol=len(tools_shown), frameon=False)
    # Two lines: one is wider than the figure.
    fig.text(0.5, 0.005, "seconds, lower is better; floor: only the work no tool can avoid "
             "(walk, read each byte of data once, link and rename), no correct tool, on one "
             "thread; parallel floor: the same on every core;\nhatched: "
             "timed out or failed; ≠: the tool's real run here left other families than "
             "fyldra's, so it did not do the job", ha="center", va="bottom", fontsize=9)
    fig.tight_layout(rect=(0, 0.035, 1, 0.95))
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)


def write_outputs(results_path, chart_path, args, results, notes, elapsed, files_in):
    write_results(results_path, args, results, notes, elapsed, files_in)
    if chart_path:
        write_chart(chart_path, results, "fyldra beside its peers and the floors, --scale %g, "
                    "median of %d runs, log scale" % (args.scale, args.reps))


def keep(args, saved, results, notes, started, files_in):
    if args.save:
        with open(args.save, "wb") as f:
            pickle.dump((saved, results, notes, time.monotonic() - started, files_in), f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--scale", type=float, default=0.05)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--workloads", default=",".join(w[0] for w in WORKLOADS))
    parser.add_argument("--skip-tools", default="",
                        help="tools to leave out, comma-separated (rmlint takes minutes at scale 1)")
    parser.add_argument("--skip-runs", default="",
                        help="comma-separated runs to leave out, such as real-cold")
    parser.add_argument("--merge", nargs="+", metavar="SAVED",
                        help="write the results and the chart from several files kept "
                        "with --save, running nothing; a run kept in a later file "
                        "replaces the same run of an earlier one")
    parser.add_argument("--dir", default="/var/tmp/fyldra-bench")
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--long", type=int, default=20,
                        help="a tool whose first run takes longer than this many seconds runs once")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--results", default=os.path.join(here, "RESULTS.md"))
    parser.add_argument("--chart", default=os.path.join(here, "results.svg"))
    parser.add_argument("--save", help="also keep the figures in this file, for --replot")
    parser.add_argument("--replot", help="write the results and the chart again from a file "
                        "kept with --save, running nothing")
    args = parser.parse_args()
    if args.replot:
        with open(args.replot, "rb") as f:
            saved, results, notes, elapsed, files_in = pickle.load(f)
        ensure_matplotlib()
        write_outputs(args.results, args.chart, saved, results, notes, elapsed, files_in)
        return 0
    if args.merge:
        results, notes, files_in, elapsed = [], {}, {}, 0.0
        for path in args.merge:
            with open(path, "rb") as f:
                saved, more, more_notes, more_elapsed, more_files = pickle.load(f)
            # A run measured again in a later file takes the place of the
            # earlier one's figures.
            again = {(r.workload, r.run, r.cache) for r in more}
            results = [r for r in results if (r.workload, r.run, r.cache) not in again]
            results += more
            for key, value in more_notes.items():
                if isinstance(value, list):
                    names = {item[0] for item in value}
                    notes[key] = [item for item in notes.get(key, []) if item[0] not in names]
                    notes[key] += value
                else:
                    notes.setdefault(key, {}).update(value)
            files_in.update(more_files)
            elapsed += more_elapsed
        saved.merged = len(args.merge)
        order = {w[0]: i for i, w in enumerate(WORKLOADS)}
        results.sort(key=lambda r: (order.get(r.workload, len(order)),
                                    r.cache != "warm", r.run != "dry"))
        ensure_matplotlib()
        write_outputs(args.results, args.chart, saved, results, notes, elapsed, files_in)
        return 0
    if os.geteuid() != 0:
        sys.exit("bench.py needs root: loop devices, mounts and dropping caches")
    chart = ensure_matplotlib()
    started = args.started = time.monotonic()
    wanted = args.workloads.split(",")
    remove(args.dir)
    os.makedirs(args.dir)
    scratch = os.path.join(args.dir, "scratch")
    os.makedirs(scratch)
    all_tools = tools(os.path.abspath(args.build), scratch)
    for tool in filter(None, args.skip_tools.split(",")):
        all_tools.pop(tool, None)
    for tool in list(all_tools):
        program = all_tools[tool]["dry" if "dry" in all_tools[tool] else "real"][0]
        if tool in PEERS and shutil.which(tool.split()[0]) is None or not shutil.which(program):
            print("left out: %s is not installed" % tool, file=sys.stderr)
            del all_tools[tool]
    results, notes, files_in = [], {}, {}
    saved = argparse.Namespace(scale=args.scale, reps=args.reps, long=args.long,
                               timeout=args.timeout)
    for name, generate, modes, caches, timeout in WORKLOADS:
        if name not in wanted:
            continue
        generated = os.path.join(args.dir, name)
        os.makedirs(generated)
        generate(generated, args.scale, random.Random(name))
        used, inodes = disk_usage(generated)
        files_in[name] = int(subprocess.run(
            ["sh", "-c", "find \"$0\" -type f | wc -l", generated], capture_output=True,
            text=True, check=True).stdout)
        print("%-30s %d files, %.0f MiB, %.0f s in" % (name, files_in[name], used / MIB,
                                                      time.monotonic() - started), flush=True)
        image = Image(os.path.join(args.dir, "image.ext4"), os.path.join(args.dir, "mnt"), used,
                      inodes, 1)
        try:
            subprocess.run(["cp", "-a", generated, os.path.join(image.mount, "pristine")],
                           check=True)
            remove(generated)
            subprocess.run(["sync"], check=True)
            measure(name, modes, caches, timeout, image, (used, inodes), all_tools, args,
                    scratch, results, notes)
        finally:
            image.close()
        # Kept after each workload, so that a run cut short still leaves
        # what it measured for --replot.
        keep(args, saved, results, notes, started, files_in)
    elapsed = time.monotonic() - started
    remove(args.dir)
    keep(args, saved, results, notes, started, files_in)
    write_outputs(args.results, args.chart if chart else None, saved, results, notes, elapsed,
                  files_in)
    print("took %.1f minutes" % (elapsed / 60), flush=True)


if __name__ == "__main__":
    sys.exit(main())
