#!/usr/bin/python3
"""fyldra and its peers on an emulated spinning disk, cold.

The disk is the emulator of a 7200 rpm disk kept beside the project
(shared/hdd/hddsim.c, built here from that source: a FUSE file whose reads go
through a model of seeks, rotation and a 32-request command queue, with
counters and a request trace). Each tree is copied into an ext4 image of its
own, in the tree's order or in a shuffled order (so that each directory's
files lie spread over the image), and the image is put on a loop device with
direct I/O over the emulated disk and mounted read-only (-o ro,noload).
Before every run the image is unmounted, all caches are dropped and it is
mounted again; the emulator's counters are read before and after each run
(SIGUSR1 and its stats file). The emulator runs at a time scale of 0.25, so
modeled seconds are wall seconds / 0.25.

Tools: fyldra's dry run, rmlint in paranoid mode (-p, byte by byte), rdfind
-dryrun true, jdupes -r, and the floor in physical order (bench/floor.cpp
--physical: walk, then read every file of a shared size once, in the order
its data lies on the disk, on one thread). Writes bench/HDD.md and puts it
in bench/RESULTS.md as a section of its own ("Spinning disk"), which
bench.py takes in too. Run as root:

    cmake -S . -B build -DFYLDRA_BENCH=ON -DBUILD_TESTING=OFF \\
        -DCMAKE_BUILD_TYPE=Release && cmake --build build -j4
    sudo bench/hdd.py --build build            # about 30 minutes
    sudo bench/hdd.py --build build --workloads small-many --reps 1 --trace

Needs fuse3, libfuse3-dev and pkgconf (installed with apt-get when missing)
and the peers (apt-get install jdupes rdfind rmlint; one not installed is
left out). --trace keeps the emulator's request trace of each tool's first
run in the working directory's hdd-traces/.
"""

import argparse
import datetime
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time

import bench

MIB = bench.MIB
TIME_SCALE = 0.25
# Counters of the emulator that add up over requests, taken as the
# difference between the dumps before and after a run.
COUNTERS = ("requests", "bytes_read", "sequential", "skips", "seeks", "small_seeks", "busy_s",
            "positioning_s", "transfer_s", "seek_s", "skip_s", "queued_sum")
TOOLS = ("fyldra", "rmlint -p", "rdfind", "jdupes", "floor")
# With --baseline, another build of fyldra run beside this one.
BASELINE = "fyldra (base)"
PEERS = ("rmlint -p", "rdfind", "jdupes")


def gen_small_many(root, rng):
    # bench.py's million tree at 20,000 files: nested directories of 10-20
    # entries, files of 1-4,000 bytes, 3% of them copies.
    bench.gen_million(root, 0.02, rng)


def gen_real_copy(root, rng):
    # bench.py's copies of part of /usr/share, three times, about 20,000
    # files in all.
    bench.gen_real_copy(root, 0.117, rng)


def gen_big_identical(root, rng):
    data = rng.randbytes(16 * MIB)
    for i in range(80):
        bench.write(os.path.join(root, "same%02d" % i), data)


# name, generator, layouts
WORKLOADS = [
    ("small-many", gen_small_many, ("tree", "random")),
    ("real-copy", gen_real_copy, ("tree", "random")),
    ("big-identical", gen_big_identical, ("tree",)),
]
LAYOUT_TEXT = {"tree": "tree order", "random": "random order"}


def hdd_tools(build, scratch, baseline=None):
    fyldra = os.path.join(build, "fyldra")
    floor = os.path.join(build, "bench", "fyldra_floor")
    # Outputs go to files in the scratch directory, never to /dev/null:
    # rmlint replaces its output file, which as root would destroy the
    # device node.
    tools = {"fyldra": [fyldra, "--dry-run", "{dir}"]}
    if baseline:
        tools[BASELINE] = [os.path.join(baseline, "fyldra"), "--dry-run", "{dir}"]
    return {
        **tools,
        "rmlint -p": ["rmlint", "-p", "-T", "df", "--no-followlinks",
                      "-o", "sh:" + os.path.join(scratch, "rmlint.sh"),
                      "-o", "json:" + os.path.join(scratch, "rmlint.json"), "{dir}"],
        "rdfind": ["rdfind", "-dryrun", "true", "-outputname",
                   os.path.join(scratch, "rdfind.txt"), "{dir}"],
        "jdupes": ["jdupes", "-r", "-q", "{dir}"],
        "floor": [floor, "--physical", "read", "{dir}"],
    }


def ensure_fuse():
    if shutil.which("fusermount3") and subprocess.run(
            ["pkg-config", "--exists", "fuse3"], stderr=subprocess.DEVNULL).returncode == 0:
        return
    print("installing fuse3, libfuse3-dev and pkgconf for the emulator", flush=True)
    subprocess.run(["apt-get", "install", "-y", "-q", "fuse3", "libfuse3-dev", "pkgconf"],
                   stdout=subprocess.DEVNULL, check=True,
                   env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def emulator_source(given):
    """hddsim.c: where --hddsim says, else in a shared/hdd beside the
    checkout or beside the folder of worktrees it is in."""
    if given:
        return given
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for up in ("..", os.path.join("..", "..")):
        path = os.path.normpath(os.path.join(repo, up, "shared", "hdd", "hddsim.c"))
        if os.path.exists(path):
            return path
    sys.exit("hdd.py: no shared/hdd/hddsim.c beside the checkout; give it with --hddsim")


def build_emulator(source, into):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True,
                           text=True, check=True).stdout.split()
    binary = os.path.join(into, "hddsim")
    subprocess.run(["cc", "-O2", "-Wall", "-o", binary, source, *flags, "-lm", "-lpthread"],
                   check=True)
    return binary


def tree_entries(root):
    """Directories, files and symbolic links under `root` in depth-first
    order, names sorted, as paths relative to it."""
    dirs, files, links = [], [], []
    for path, subdirs, names in os.walk(root):
        subdirs.sort()
        relative = os.path.relpath(path, root)
        dirs.append(relative)
        for name in sorted(names):
            full = os.path.join(path, name)
            (links if os.path.islink(full) else files).append(os.path.join(relative, name))
    return dirs, files, links


def copy_tree(source, dest, layout, rng):
    """Copies `source` to `dest`: the directories first, then the files in
    tree order or shuffled. Delayed allocation places the data of small
    files in the order they are written back, which is the order they were
    written: shuffled, a directory's files lie all over the image. Names of
    one inode stay one inode."""
    dirs, files, links = tree_entries(source)
    for relative in dirs:
        os.makedirs(os.path.join(dest, relative), exist_ok=True)
    if layout == "random":
        rng.shuffle(files)
    first_name = {}
    for k, relative in enumerate(files):
        src, dst = os.path.join(source, relative), os.path.join(dest, relative)
        st = os.stat(src, follow_symlinks=False)
        if st.st_nlink > 1 and st.st_ino in first_name:
            os.link(first_name[st.st_ino], dst)
            continue
        first_name[st.st_ino] = dst
        shutil.copyfile(src, dst, follow_symlinks=False)
        os.chmod(dst, st.st_mode & 0o7777)
        # Written back in batches, so that the order of allocation is the
        # order of writing, not that of a flusher's pass over many inodes.
        if k % 2000 == 1999:
            os.sync()
    for relative in links:
        os.symlink(os.readlink(os.path.join(source, relative)), os.path.join(dest, relative))
    for relative in reversed(dirs):
        st = os.stat(os.path.join(source, relative))
        os.chmod(os.path.join(dest, relative), st.st_mode & 0o7777)
    os.sync()
    return len(files)


def make_image(path, mount, source, layout, rng):
    """An ext4 image holding a copy of `source` in `layout`, written through
    a plain loop device; returns the files copied."""
    used, inodes = bench.disk_usage(source)
    size = (used * 5 // 4 + 256 * MIB) // MIB * MIB
    subprocess.run(["truncate", "-s", str(size), path], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-N", str(inodes * 5 // 4 + 4096),
                    "-E", "lazy_itable_init=0,lazy_journal_init=0", path], check=True)
    device = subprocess.run(["losetup", "--find", "--show", path], capture_output=True,
                            text=True, check=True).stdout.strip()
    os.makedirs(mount, exist_ok=True)
    try:
        subprocess.run(["mount", "-o", "noatime", device, mount], check=True)
        try:
            return copy_tree(source, os.path.join(mount, "tree"), layout, rng)
        finally:
            subprocess.run(["umount", mount], check=True)
    finally:
        subprocess.run(["losetup", "-d", device], check=True)


class Disk:
    """The emulator serving `image`, a loop device with direct I/O over it
    and the file system mounted read-only at `mount`."""

    def __init__(self, hddsim, image, work, trace):
        self.fuse = os.path.join(work, "fuse")
        self.mount = os.path.join(work, "mnt")
        self.stats = os.path.join(work, "stats")
        self.trace = trace
        os.makedirs(self.fuse, exist_ok=True)
        os.makedirs(self.mount, exist_ok=True)
        if os.path.exists(self.stats):
            os.remove(self.stats)
        cmd = [hddsim, "--scale", str(TIME_SCALE), "--stats", self.stats]
        if trace:
            cmd += ["--trace", trace]
        self.log = open(os.path.join(work, "hddsim.log"), "w")
        self.proc = subprocess.Popen(cmd + [image, self.fuse], stderr=self.log)
        self.device = None
        self.mounted = False
        for _ in range(100):
            if os.path.exists(os.path.join(self.fuse, "disk")):
                break
            if self.proc.poll() is not None:
                sys.exit("hdd.py: the emulator stopped; see %s" % self.log.name)
            time.sleep(0.05)
        self.device = subprocess.run(
            ["losetup", "--find", "--show", "--direct-io=on", os.path.join(self.fuse, "disk")],
            capture_output=True, text=True, check=True).stdout.strip()
        # As a SATA disk says of itself.
        with open("/sys/block/%s/queue/rotational" % os.path.basename(self.device), "w") as f:
            f.write("1\n")
        self.attach()
        self.dumps = 0

    def attach(self):
        subprocess.run(["mount", "-o", "ro,noload", self.device, self.mount], check=True)
        self.mounted = True

    def cold(self):
        for _ in range(50):
            if subprocess.run(["umount", self.mount]).returncode == 0:
                break
            time.sleep(0.2)  # a tool killed at its timeout may hold it a moment
        else:
            subprocess.run(["umount", self.mount], check=True)
        self.mounted = False
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        self.attach()

    def counters(self):
        """The emulator's counters now; its trace is written up to here too."""
        self.proc.send_signal(signal.SIGUSR1)
        for _ in range(500):
            try:
                with open(self.stats) as f:
                    values = dict(line.split("=", 1) for line in f.read().split("\n") if line)
                if int(values["dump"]) > self.dumps:
                    self.dumps = int(values["dump"])
                    return {k: float(values[k]) for k in COUNTERS}
            except (FileNotFoundError, KeyError, ValueError):
                pass
            time.sleep(0.01)
        sys.exit("hdd.py: the emulator wrote no counters")

    def close(self):
        if self.mounted:
            if subprocess.run(["umount", self.mount]).returncode != 0:
                subprocess.run(["umount", "-l", self.mount])
            self.mounted = False
        if self.device:
            subprocess.run(["losetup", "-d", self.device])
        # The loop device lets go of the file in the background.
        for _ in range(50):
            if subprocess.run(["fusermount3", "-u", self.fuse],
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.2)
        else:
            self.proc.terminate()
        self.proc.wait()
        self.log.close()


def measure(disk, row, tools, reps, scratch, timeout, traces):
    """Every tool `reps` times on the mounted tree, interleaved, each run
    cold; returns {tool: [run]} with modeled seconds and counters."""
    target = os.path.join(disk.mount, "tree")
    got = {tool: [] for tool in tools}
    for rep in range(reps):
        for tool, cmd in tools.items():
            disk.cold()
            before = disk.counters()
            trace_at = os.path.getsize(disk.trace) if disk.trace else 0
            run = bench.timed([part.replace("{dir}", target) for part in cmd], scratch, timeout)
            after = disk.counters()
            figures = {k: after[k] - before[k] for k in COUNTERS}
            got[tool].append({"modeled_s": run.seconds / TIME_SCALE, "cpu_s": run.cpu,
                              "peak_mib": run.peak_mib, "status": run.status, **figures})
            if disk.trace and rep == 0:
                with open(disk.trace, "rb") as f:
                    f.seek(trace_at)
                    part = f.read(os.path.getsize(disk.trace) - trace_at)
                with open(os.path.join(traces, "%s-%s.trace" % (
                        row.replace(" ", "-"), tool.replace(" ", ""))), "wb") as f:
                    f.write(part)
            print("  %-22s %-10s %8.1f s  %7d requests %6d seeks %7.1f MiB  busy %6.1f s  %s"
                  % (row, tool, run.seconds / TIME_SCALE, figures["requests"], figures["seeks"],
                     figures["bytes_read"] / MIB, figures["busy_s"], run.status), flush=True)
    return got


def median_of(runs, key):
    return statistics.median(r[key] for r in runs)


def write_section(path, saved):
    rows = saved["rows"]
    with open(path, "w") as f:
        f.write("## Spinning disk (emulated)\n\n")
        f.write(
            "Written by `bench/hdd.py` on %s in %.0f minutes. Each tree is copied into an ext4 "
            "image of its own (as large as the tree and a quarter more, plus 256 MiB), its "
            "directories first, then its files in the tree's order (depth first, names sorted) "
            "or in a shuffled order, so that each directory's files lie spread over the image. "
            "The image is served by the emulated 7200 rpm disk of `shared/hdd` (built from its "
            "`hddsim.c`: seek 0.8 ms + 14 ms x sqrt(distance / image size), 4.17 ms of rotation, "
            "none for a request where the last ended and the gap / rate for one at most 1 MiB "
            "after it, 150 MB/s, the disk choosing among the oldest 32 queued requests the one "
            "nearest, as NCQ does), through a loop device with direct I/O marked rotational, "
            "mounted `-o ro,noload`. Before every run the image is unmounted, all caches dropped "
            "and it is mounted again. The emulator runs at a time scale of %g: \"s\" is modeled "
            "seconds, wall time / %g, median of %d interleaved runs. CPU time is not scaled, and "
            "the host adds about 0.1 ms of real time (0.4 ms modeled) to each request: \"busy "
            "s\", the time the modeled disk itself was busy, leaves that out. Requests, seeks "
            "(requests that paid a seek and a rotation), MiB read and busy s are the emulator's "
            "counters over the run, medians of the runs. fyldra: `--dry-run` with its report "
            "(to a pipe the script drops); rmlint: `-p` (paranoid: byte by byte, no hash) "
            "`-T df`; rdfind: `-dryrun true`; jdupes: `-r -q`. The floor: `bench/floor.cpp "
            "--physical`, one thread walking the tree, then reading every file of a shared "
            "size once in the order its data lies (FIEMAP's first extent; inode order where the "
            "file system cannot say); it is no tool.\n\n" % (
                saved["date"], saved["minutes"], TIME_SCALE, TIME_SCALE, saved["reps"]))
        tools = [t for t in TOOLS if any(t in r["tools"] for r in rows)]
        f.write("| tree | files | %s | fyldra x floor | fyldra x fastest peer |\n"
                % " | ".join("%s s" % t for t in tools))
        f.write("|---|---:|%s---:|---:|\n" % ("---:|" * len(tools)))
        for r in rows:
            cells = []
            med = {}
            for t in tools:
                runs = r["tools"].get(t)
                if not runs:
                    cells.append("")
                    continue
                bad = [x["status"] for x in runs if x["status"] != "ok"]
                med[t] = median_of(runs, "modeled_s") if not bad else None
                cells.append("%.1f" % med[t] if not bad else bad[0])
            fy, fl = med.get("fyldra"), med.get("floor")
            peers = [med[p] for p in PEERS if med.get(p)]
            f.write("| %s | %d | %s | %s | %s |\n" % (
                r["name"], r["files"], " | ".join(cells),
                "%.2f" % (fy / fl) if fy and fl else "",
                "%.2f" % (fy / min(peers)) if fy and peers else ""))
        f.write("\n| tree | tool | s | min s | requests | seeks | MiB read | busy s | seek s "
                "| mean queue | CPU s | peak MiB |\n")
        f.write("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
        for r in rows:
            for t in tools:
                runs = r["tools"].get(t)
                if not runs:
                    continue
                requests = median_of(runs, "requests")
                f.write("| %s | %s | %.1f | %.1f | %d | %d | %.1f | %.1f | %.1f | %.1f | %.2f "
                        "| %.1f |\n" % (
                            r["name"], t, median_of(runs, "modeled_s"),
                            min(x["modeled_s"] for x in runs), requests,
                            median_of(runs, "seeks"), median_of(runs, "bytes_read") / MIB,
                            median_of(runs, "busy_s"), median_of(runs, "seek_s"),
                            median_of(runs, "queued_sum") / requests if requests else 0.0,
                            median_of(runs, "cpu_s"), max(x["peak_mib"] for x in runs)))


def splice(results, section):
    """Puts `section` in `results` in place of its own heading's section, or
    at the end."""
    with open(section) as f:
        text = f.read()
    heading = text.split("\n", 1)[0]
    with open(results) as f:
        old = f.read()
    lines = old.split("\n")
    if heading in lines:
        begin = lines.index(heading)
        end = next((i for i in range(begin + 1, len(lines)) if lines[i].startswith("## ")),
                   len(lines))
        before, after = "\n".join(lines[:begin]), "\n".join(lines[end:])
        new = before + "\n" + text + ("\n" + after if after else "")
    else:
        new = old.rstrip("\n") + "\n\n" + text
    with open(results, "w") as f:
        f.write(new)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--workloads", default=",".join(w[0] for w in WORKLOADS))
    parser.add_argument("--tools", default=",".join(TOOLS))
    parser.add_argument("--baseline", help="another build of fyldra to run beside --build's, "
                        "interleaved (before and after a change)")
    parser.add_argument("--hddsim", help="the emulator's source, hddsim.c")
    parser.add_argument("--dir", default="/var/tmp/fyldra-hdd")
    parser.add_argument("--timeout", type=int, default=900, help="wall seconds a run")
    parser.add_argument("--trace", action="store_true",
                        help="keep each tool's first request trace in hdd-traces/")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--out", default=os.path.join(here, "HDD.md"))
    parser.add_argument("--results", default=os.path.join(here, "RESULTS.md"))
    parser.add_argument("--save", help="also keep the figures in this JSON file")
    parser.add_argument("--replot", help="write the section again from a file kept with "
                        "--save, running nothing")
    args = parser.parse_args()
    if args.replot:
        with open(args.replot) as f:
            saved = json.load(f)
    else:
        if os.geteuid() != 0:
            sys.exit("hdd.py needs root: FUSE, loop devices, mounts and dropping caches")
        saved = run(args)
    write_section(args.out, saved)
    if os.path.exists(args.results):
        splice(args.results, args.out)
    return 0


def run(args):
    started = time.monotonic()
    ensure_fuse()
    source = emulator_source(args.hddsim)
    print("emulator built from %s" % source, flush=True)
    bench.remove(args.dir)
    scratch = os.path.join(args.dir, "scratch")
    os.makedirs(scratch)
    hddsim = build_emulator(source, args.dir)
    traces = os.path.abspath("hdd-traces")
    if args.trace:
        os.makedirs(traces, exist_ok=True)
    build = os.path.abspath(args.build)
    wanted_tools = args.tools.split(",")
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    wanted_tools += [BASELINE] if baseline else []
    tools = {t: c for t, c in hdd_tools(build, scratch, baseline).items() if t in wanted_tools}
    for tool in list(tools):
        if shutil.which(tools[tool][0]) is None:
            print("left out: %s is not installed" % tool, file=sys.stderr)
            del tools[tool]
    saved = {"reps": args.reps, "rows": []}
    for name, generate, layouts in WORKLOADS:
        if name not in args.workloads.split(","):
            continue
        generated = os.path.join(args.dir, name)
        os.makedirs(generated)
        generate(generated, random.Random(name))
        for layout in layouts:
            row = "%s, %s" % (name, LAYOUT_TEXT[layout])
            image = os.path.join(args.dir, "image.ext4")
            files = make_image(image, os.path.join(args.dir, "fill"), generated, layout,
                               random.Random(row))
            print("%s: %d files, %.0f s in" % (row, files, time.monotonic() - started),
                  flush=True)
            trace = os.path.join(args.dir, "trace") if args.trace else None
            disk = Disk(hddsim, image, os.path.join(args.dir, "disk"), trace)
            try:
                got = measure(disk, row, tools, args.reps, scratch, args.timeout, traces)
            finally:
                disk.close()
            os.remove(image)
            if trace:
                os.remove(trace)
            saved["rows"].append({"name": row, "files": files, "tools": got})
            saved["date"] = datetime.date.today().isoformat()
            saved["minutes"] = (time.monotonic() - started) / 60
            if args.save:
                with open(args.save, "w") as f:
                    json.dump(saved, f, indent=1)
        bench.remove(generated)
    bench.remove(args.dir)
    print("took %.1f minutes" % ((time.monotonic() - started) / 60), flush=True)
    return saved


if __name__ == "__main__":
    sys.exit(main())
