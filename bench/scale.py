#!/usr/bin/python3
"""How fyldra's cost grows with the tree.

Two measurements, each on a tree generated straight into an ext4 image made
for it (loop device, direct I/O, mounted noatime, warm):

  --series 0.25,1,4  the million-families tree of bench.py at each scale:
                     fyldra's dry run with its report and with -q, and the
                     parallel floor, interleaved, against files and lines;
  --ten-million      a tree of ten million files of at most 120 bytes, kept
                     inline in their inodes: fyldra's dry and real runs, both
                     floors, and the peers with a timeout of 30 minutes each;
  --giant 1,10       giant size groups at each count of millions of files:
                     small inline files whose sizes cluster, so that two
                     sizes hold 38% and 26% of them: fyldra's dry runs with
                     its report and with -q on every core and on four, and
                     the parallel floor, interleaved; real runs too up to a
                     million files.

Writes bench/SCALE.md, which bench.py's RESULTS.md takes in. Run as root:

    sudo bench/scale.py --build build --series 0.25,1,4 --ten-million --giant 1,10
"""

import argparse
import array
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

import bench

MIB = bench.MIB
PEER_TIMEOUT = 30 * 60


def estimate(files, data_blocks_a_file, inode_size):
    """Bytes the tree takes in an image and inodes it needs: a block a
    directory (10 to 20 entries), the data, and the inode tables, which the
    image's size must hold too."""
    dirs = files // 14 + 1
    inodes = files + dirs
    return (dirs + files * data_blocks_a_file) * 4096 + inodes * inode_size, inodes


def generate(image, generator, scale, name):
    root = os.path.join(image.mount, "pristine")
    os.makedirs(root)
    started = time.monotonic()
    generator(root, scale, random.Random(name))
    subprocess.run(["sync"], check=True)
    return root, time.monotonic() - started


def count_lines(cmd, scratch):
    """The lines a run writes, counted as they come: a report of tens of
    millions of lines is not kept on disk."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=scratch)
    lines = sum(chunk.count(b"\n") for chunk in iter(lambda: proc.stdout.read(1 << 20), b""))
    proc.wait()
    return lines


def command(tools, tool, mode, target):
    return [part.replace("{dir}", target) for part in tools[tool][mode]]


def runs_of(tools, names, mode, target, reps, scratch):
    """Each tool of `names` `reps` times, interleaved: {tool: [Run]}."""
    got = {tool: [] for tool in names}
    for _ in range(reps):
        for tool in names:
            # Other work on the machine slows some runs: the load as each
            # begins says how much.
            load = os.getloadavg()[0]
            got[tool].append(bench.timed(command(tools, tool, mode, target), scratch, 3600))
            run = got[tool][-1]
            run.load = load
            print("  %-16s %-4s %9.3f s  %8.1f MiB  %s  (load %.1f)" % (
                tool, mode, run.seconds, run.peak_mib, run.status, load), flush=True)
    return got


def median(runs):
    return statistics.median(r.seconds for r in runs)


def peak(runs):
    return max(r.peak_mib for r in runs)


def series(args, scratch, tools):
    rows = []
    names = ["fyldra", "fyldra -q", "parallel floor"]
    for scale in args.series:
        files = max(1000, int(1_000_000 * scale))
        used, inodes = estimate(files, 1, 256)
        print("million-families at scale %g: %d files" % (scale, files), flush=True)
        image = bench.Image(os.path.join(args.dir, "series.ext4"),
                            os.path.join(args.dir, "series"), used, inodes, 1)
        try:
            root, took = generate(image, bench.gen_million_families, scale, "million-families")
            print("  generated in %.0f s" % took, flush=True)
            bench.timed(command(tools, "floor", "dry", root), scratch, 3600)
            got = runs_of(tools, names, "dry", root, args.reps, scratch)
            lines = count_lines(command(tools, "fyldra", "dry", root), scratch)
        finally:
            image.close()
        rows.append((scale, files, lines, took, got))
    return rows


def side_by_side(build, names, mode, target, scratch):
    """The peers at once, each on a core of its own and with a scratch
    directory of its own: a half hour each, one after another, is more than
    a session."""
    got = {}

    def one(tool):
        own = os.path.join(scratch, tool.replace(" ", ""))
        os.makedirs(own, exist_ok=True)
        own_tools = bench.tools(build, own)
        run = bench.timed(command(own_tools, tool, mode, target), own, PEER_TIMEOUT)
        if run.status == "timeout":
            run.status = "timeout %d s" % PEER_TIMEOUT
        got[tool] = [run]
        print("  %-16s %-4s %9.3f s  %8.1f MiB  %s" % (tool, mode, run.seconds, run.peak_mib,
                                                      run.status), flush=True)

    threads = [threading.Thread(target=one, args=(tool,)) for tool in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return got


def copy_image(image, path, mount):
    """A copy of `image`'s tree for a real run, in an image of its own."""
    image.detach()
    subprocess.run(["cp", "--sparse=always", image.path, path], check=True)
    image.attach()
    device = subprocess.run(["losetup", "--find", "--show", "--direct-io=on", path],
                            capture_output=True, text=True, check=True).stdout.strip()
    os.makedirs(mount, exist_ok=True)
    subprocess.run(["mount", "-o", "noatime", device, mount], check=True)
    return device


def drop_copy(device, path, mount):
    subprocess.run(["umount", mount], check=True)
    subprocess.run(["losetup", "-d", device], check=True)
    os.remove(path)


def ten_million(args, scratch, tools):
    files = int(10_000_000 * args.ten_scale)
    used, inodes = estimate(files, 0, 256)
    image = bench.Image(os.path.join(args.dir, "ten.ext4"), os.path.join(args.dir, "ten"), used,
                        inodes, 1, ("-I", "256", "-O", "inline_data"))
    figures = {}
    try:
        root, took = generate(image, bench.gen_ten_million, args.ten_scale,
                               "ten-million")
        print("%d files generated in %.0f s" % (files, took), flush=True)
        # Tools measured by an earlier run on the same tree (the generator
        # is deterministic) are not run again.
        earlier = {}
        if args.earlier:
            with open(args.earlier) as f:
                earlier = json.load(f)
        done = set(earlier.get("dry", {}))
        before = [t for t in tools if t.endswith("(before)")]
        bench.timed(command(tools, "fyldra -q", "dry", root), scratch, 3600)
        dry = runs_of(tools, [t for t in ["fyldra", "fyldra -q"] + before +
                              ["parallel floor", "floor"] if t not in done and t in tools],
                      "dry", root, 1, scratch)
        lines = count_lines(command(tools, "fyldra", "dry", root), scratch)
        peers = [p for p in ("hardlink -c", "jdupes", "rdfind") if p in tools and p not in done]
        dry.update(side_by_side(args.build, peers, "dry", root, scratch))
        for tool, (seconds, peak_mib, status) in earlier.get("dry", {}).items():
            dry[tool] = [bench.Run(float("inf") if seconds is None else seconds, 0.0, peak_mib,
                                   status + " (earlier run)")]
        real = {}
        for tool in ["fyldra"] + [t for t in before if "-q" not in t] + ["parallel floor"]:
            path, mount = os.path.join(args.dir, "work.ext4"), os.path.join(args.dir, "work")
            device = copy_image(image, path, mount)
            try:
                target = os.path.join(mount, "pristine")
                subprocess.run(["sync"], check=True)
                real.update(runs_of(tools, [tool], "real", target, 1, scratch))
            finally:
                drop_copy(device, path, mount)
        figures = dict(files=files, lines=lines, took=took, dry=dry, real=real)
    finally:
        image.close()
    return figures


# Sizes that hold most of the giant-groups tree's files, as fixed-format
# records, markers and thumbnails of one size do in real trees, with the
# share of the files each holds; the rest spread over the other sizes.
GIANT_SIZES = [(48, 0.38), (96, 0.26), (24, 0.08), (120, 0.06), (64, 0.04)]
GIANT_SMALLEST = 10
# The largest real run: a real run of ten million files is a copy of the
# image and several minutes a run.
GIANT_REAL_FILES = 1_000_000
# fyldra on this many cores too, against all of them: more threads must
# never make a run slower.
FEW_CORES = 4


def giant_size(rng):
    r = rng.random()
    for size, share in GIANT_SIZES:
        if r < share:
            return size
        r -= share
    clustered = {size for size, _ in GIANT_SIZES}
    while True:
        size = rng.randint(GIANT_SMALLEST, bench.INLINE_LARGEST)
        if size not in clustered:
            return size


def gen_giant_groups(root, files, rng):
    """`files` files of 10-120 bytes, kept inline in their inodes, in
    nested directories of 80-120 entries; 45% of them in families whose
    sizes fall off as a power law (up to 522 copies), the others distinct;
    each content's size drawn from GIANT_SIZES, so that a few size groups
    hold millions of files. A content is a piece of a random pool with its
    number written at a place of its own, so that no two differ only by
    chance of the pool. Returns the files at each size."""
    pool = rng.randbytes(8 * MIB)
    sizes, starts, members = array.array("B"), array.array("I"), array.array("I")

    def content(copies):
        size = giant_size(rng)
        sizes.append(size)
        starts.append(rng.randrange(len(pool) - size))
        members.extend([len(sizes) - 1] * copies)

    while len(members) < 0.45 * files:
        content(max(2, min(522, int(2 * rng.paretovariate(1.2)))))
    in_families = min(files, len(members))
    while len(members) < files:
        content(1)
    del members[files:]
    rng.shuffle(members)
    dirs = bench.nested_dirs(root, files, rng, 80, 120)
    places = [(path, k) for path, _, count in dirs for k in range(count)]
    by_size = {}
    for c in members:
        by_size[sizes[c]] = by_size.get(sizes[c], 0) + 1
    # Each process writes a run of consecutive places, so that few share a
    # directory; the tables are the parent's, shared by fork.
    workers = os.cpu_count() or 1
    children = []
    for w in range(workers):
        pid = os.fork()
        if pid == 0:
            code = 0
            try:
                for i in range(w * files // workers, (w + 1) * files // workers):
                    c = members[i]
                    size, start = sizes[c], starts[c]
                    data = bytearray(pool[start:start + size])
                    at = start % (size - 4)
                    data[at:at + 5] = c.to_bytes(5, "little")
                    path, k = places[i]
                    bench.write(os.path.join(path, "f%d" % k), bytes(data))
            except BaseException:
                code = 1
            os._exit(code)
        children.append(pid)
    failed = sum(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) != 0 for pid in children)
    if failed:
        sys.exit("writing the tree failed in %d processes" % failed)
    return dict(by_size=by_size, dirs=len(dirs), in_families=in_families)


def few_cores(tools):
    """fyldra's runs again on the first FEW_CORES cores alone (it takes as
    many threads as the cores it may run on)."""
    pinned = ["taskset", "-c", "0-%d" % (FEW_CORES - 1)]
    return {"%s, %d cores" % (tool, FEW_CORES): {mode: pinned + cmd for mode, cmd in
                                                tools[tool].items()}
            for tool in ("fyldra", "fyldra -q")}


def giant(args, scratch, tools):
    """Each count of --giant: the tree generated into an image of its own,
    the dry runs interleaved, and the real runs (up to GIANT_REAL_FILES),
    each on a copy of the image."""
    tools = dict(tools, **few_cores(tools))
    dry_names = ["fyldra -q", "fyldra -q, %d cores" % FEW_CORES, "fyldra",
                 "fyldra, %d cores" % FEW_CORES, "parallel floor"]
    real_names = ["fyldra", "fyldra, %d cores" % FEW_CORES, "parallel floor"]
    rows = []
    for millions in args.giant:
        files = int(1_000_000 * millions)
        used, inodes = estimate(files, 0, 256)
        print("giant groups: %d files" % files, flush=True)
        image = bench.Image(os.path.join(args.dir, "giant.ext4"), os.path.join(args.dir, "giant"),
                            used, inodes, 1, ("-I", "256", "-O", "inline_data"))
        try:
            root = os.path.join(image.mount, "pristine")
            os.makedirs(root)
            started = time.monotonic()
            shape = gen_giant_groups(root, files, random.Random("giant-groups"))
            subprocess.run(["sync"], check=True)
            took = time.monotonic() - started
            print("  generated in %.0f s" % took, flush=True)
            bench.timed(command(tools, "parallel floor", "dry", root), scratch, 3600)
            dry = runs_of(tools, dry_names, "dry", root, args.reps, scratch)
            lines = count_lines(command(tools, "fyldra", "dry", root), scratch)
            real = {}
            if files <= GIANT_REAL_FILES:
                real = {tool: [] for tool in real_names}
                path, mount = os.path.join(args.dir, "work.ext4"), os.path.join(args.dir, "work")
                for _ in range(args.reps):
                    for tool in real_names:
                        device = copy_image(image, path, mount)
                        try:
                            subprocess.run(["sync"], check=True)
                            real[tool] += runs_of(tools, [tool], "real",
                                                  os.path.join(mount, "pristine"), 1,
                                                  scratch)[tool]
                        finally:
                            drop_copy(device, path, mount)
        finally:
            image.close()
        rows.append(dict(files=files, lines=lines, took=took, shape=shape, dry=dry, real=real))
    return rows


SERIES_HEADING = "### million-families at several scales"
TEN_HEADING = "### Ten million files"
GIANT_HEADING = "### Giant size groups"


def series_text(rows):
    text = ("%s\n\nThe bench's tree of that name (nested directories of 10-20 entries, 45%% of "
            "the files in families of up to 522 copies, files of 1-4,000 bytes), generated at "
            "each scale. Medians of %d interleaved runs, dry.\n\n"
            "| files | report lines | generated in s | fyldra s | fyldra -q s | "
            "parallel floor s | -q x parallel floor | -q ns a file | report ns a line | "
            "peak MiB (report) | peak MiB (-q) | bytes a file (report) |\n"
            "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
            % (SERIES_HEADING, len(rows[0][4]["fyldra"])))
    for scale, files, lines, took, got in rows:
        full, quiet, par = (median(got[t]) for t in ("fyldra", "fyldra -q", "parallel floor"))
        text += "| %d | %d | %.0f | %.3f | %.3f | %.3f | %.2f | %.0f | %.1f | %.1f | %.1f | %.0f |\n" % (
            files, lines, took, full, quiet, par, quiet / par, quiet / files * 1e9,
            (full - quiet) / lines * 1e9 if lines else 0.0, peak(got["fyldra"]),
            peak(got["fyldra -q"]), peak(got["fyldra"]) * MIB / files)
    return text


def ten_text(ten):
    text = ("%s\n\n%d files of 1-120 bytes, kept inline in their inodes (`mkfs.ext4 -I 256 -O "
            "inline_data`), in nested directories of 10-20 entries, 45%% of them in families of up "
            "to 522 copies as in million-families; %d report lines. Generated in %.0f s (a "
            "process a core writing). One run each. The peers ran side by side, each on a core "
            "of its own, with a timeout of %d minutes each. Each real run worked on a copy of "
            "the image. \"(before)\": the build before the last changes; \"earlier run\": "
            "measured by an earlier run of this script on the same tree.\n\n| run | tool | s | peak MiB | bytes a file | status |\n"
            "|---|---|---:|---:|---:|---|\n" % (
                TEN_HEADING, ten["files"], ten["lines"], ten["took"], PEER_TIMEOUT // 60))
    for mode in ("dry", "real"):
        for tool, runs in ten[mode].items():
            run = runs[0]
            seconds = "" if math.isinf(run.seconds) else "%.3f" % run.seconds
            text += "| %s | %s | %s | %.1f | %.0f | %s |\n" % (
                mode, tool, seconds, run.peak_mib, run.peak_mib * MIB / ten["files"], run.status)
    return text


def giant_text(rows, reps):
    first = rows[0]
    shares = sorted(first["shape"]["by_size"].items(), key=lambda kv: -kv[1])
    text = ("%s\n\nFiles of %d-%d bytes kept inline in their inodes (`mkfs.ext4 -I 256 -O "
            "inline_data`), in nested directories of 80-120 entries, 45%% of them in families "
            "of up to 522 copies (Pareto), the others distinct; each content's size is drawn "
            "so that a few sizes hold most files: at %d files, %s. Medians of %d interleaved "
            "runs (min and max beside); \"%d cores\": fyldra pinned by `taskset` to %d cores, "
            "where it takes as many threads; the parallel floor on all %d. CPU and system "
            "time are medians too. Bytes a file: the largest peak over the files.\n\n"
            "| files | report lines | run | tool | s | min-max s | x parallel floor | CPU s | "
            "system s | peak MiB | bytes a file |\n"
            "|---:|---:|---|---|---:|---|---:|---:|---:|---:|---:|\n" % (
                GIANT_HEADING, GIANT_SMALLEST, bench.INLINE_LARGEST, first["files"],
                ", ".join("%d bytes %.1f%%" % (size, 100.0 * n / first["files"])
                          for size, n in shares[:5]), reps, FEW_CORES, FEW_CORES,
                os.cpu_count() or 1))
    for row in rows:
        for mode in ("dry", "real"):
            if not row[mode]:
                continue
            floor = median(row[mode]["parallel floor"])
            for tool, runs in row[mode].items():
                ok = [r for r in runs if r.status == "ok"]
                if len(ok) != len(runs):
                    text += "| %d | %d | %s | %s | | | | | | | | %s |\n" % (
                        row["files"], row["lines"], mode, tool,
                        ", ".join(r.status for r in runs))
                    continue
                text += ("| %d | %d | %s | %s | %.3f | %.3f-%.3f | %.2f | %.1f | %.1f | %.1f | "
                         "%.0f |\n" % (
                             row["files"], row["lines"], mode, tool, median(runs),
                             min(r.seconds for r in runs), max(r.seconds for r in runs),
                             median(runs) / floor, statistics.median(r.cpu for r in runs),
                             statistics.median(r.system for r in runs), peak(runs),
                             peak(runs) * MIB / row["files"]))
    loads = sorted(r.load for row in rows for mode in ("dry", "real") for runs in
                   row[mode].values() for r in runs)
    text += ("\nGenerated in %s s (a process a core writing), in %s directories, and measured "
             "warm, after one pass of the parallel floor. The machine's load average over a "
             "minute as each run began: %.1f to %.1f, median %.1f (%d cores).\n" % (
                 ", ".join("%.0f" % row["took"] for row in rows),
                 ", ".join("%d" % row["shape"]["dirs"] for row in rows), loads[0], loads[-1],
                 statistics.median(loads), os.cpu_count() or 1))
    return text


def write(path, rows, ten, giant_rows=(), reps=0):
    """Writes the parts measured, keeping a part measured by an earlier run."""
    kept = {}
    if os.path.exists(path):
        with open(path) as f:
            for part in f.read().split("\n### ")[1:]:
                kept["### " + part.split("\n", 1)[0]] = "### " + part.rstrip("\n") + "\n"
    if rows:
        kept[SERIES_HEADING] = series_text(rows)
    if ten:
        kept[TEN_HEADING] = ten_text(ten)
    if giant_rows:
        kept[GIANT_HEADING] = giant_text(giant_rows, reps)
    with open(path, "w") as f:
        f.write("## Scale\n\nWritten by `bench/scale.py`. Each tree is generated straight into "
                "an ext4 image made for it (loop device, direct I/O, `noatime`) and measured "
                "warm, after one pass of the floor (of fyldra -q on the ten million files). The "
                "report goes to `/dev/null`.\n")
        for heading in (SERIES_HEADING, TEN_HEADING, GIANT_HEADING):
            if heading in kept:
                f.write("\n" + kept[heading])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--series", type=lambda s: [float(x) for x in s.split(",")], default=[])
    parser.add_argument("--ten-million", action="store_true")
    parser.add_argument("--ten-scale", type=float, default=1.0,
                        help="a part of the ten million, to try the script quickly")
    parser.add_argument("--before", help="with --ten-million: a build of the code before "
                        "the last changes, run beside")
    parser.add_argument("--earlier", help="with --ten-million: figures of tools measured by "
                        "an earlier run on the same tree, as JSON {\"dry\": {tool: [seconds or "
                        "null, peak MiB, status]}}; those tools are not run again")
    parser.add_argument("--giant", type=lambda s: [float(x) for x in s.split(",")], default=[],
                        help="millions of files of each giant-groups tree, as 1,10")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--dir", default="/var/tmp/fyldra-scale")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--out", default=os.path.join(here, "SCALE.md"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("scale.py needs root: loop devices and mounts")
    args.build = os.path.abspath(args.build)
    bench.remove(args.dir)
    scratch = os.path.join(args.dir, "scratch")
    os.makedirs(scratch)
    tools = bench.tools(args.build, scratch)
    if args.before:
        old = bench.tools(os.path.abspath(args.before), scratch)
        tools["fyldra (before)"] = old["fyldra"]
        tools["fyldra -q (before)"] = old["fyldra -q"]
    for tool in list(tools):
        if shutil.which(tools[tool]["dry" if "dry" in tools[tool] else "real"][0]) is None:
            del tools[tool]
    rows = series(args, scratch, tools) if args.series else []
    ten = ten_million(args, scratch, tools) if args.ten_million else {}
    giant_rows = giant(args, scratch, tools) if args.giant else []
    write(args.out, rows, ten, giant_rows, args.reps)
    bench.remove(args.dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
