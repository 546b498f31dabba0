#!/usr/bin/env python3
"""Benchmark fyldra against the tools Debian ships for the same job.

Generates named workloads deterministically, runs every tool on each
(interleaved, warm page cache), and writes bench/RESULTS.md with median and
minimum wall time, peak memory and whether the tools agreed on the families.
The floor program is built only on request:

    cmake -S . -B build -DFYLDRA_BENCH=ON && cmake --build build -j4
    sudo bench/bench.py --build build --scale 0.05        # quick, about a minute
    sudo bench/bench.py --build build --scale 1 --reps 5  # the full table
"""

import argparse
import datetime
import os
import random
import statistics
import subprocess
import sys
import tempfile

MIB = 1024 * 1024


def remove(path):
    # rm copes with trees deeper than Python's recursion limit.
    subprocess.run(["rm", "-rf", path], check=True)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def gen_small_many(root, scale, rng):
    n = max(100, int(200_000 * scale))
    made = []
    for i in range(n):
        d = os.path.join(root, "d%03d" % (i // 500))
        if i % 500 == 0:
            os.makedirs(d, exist_ok=True)
        if made and rng.random() < 0.03:
            data = made[rng.randrange(len(made))]
        else:
            data = rng.randbytes(rng.randint(1, 16384))
            if len(made) < 5000:
                made.append(data)
        write(os.path.join(d, "f%06d" % i), data)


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


def gen_big_identical(root, scale, rng):
    n = max(2, int(20 * scale))
    base = rng.randbytes(64 * MIB)
    for i in range(n):
        write(os.path.join(root, "same%02d" % i), base)
        write(os.path.join(root, "tail%02d" % i), base[:-1] + bytes([i % 256]))


def gen_same_size_tail(root, scale, rng):
    n = max(30, int(3000 * scale)) // 3 * 3
    base = rng.randbytes(256 * 1024 - 4)
    for i in range(n):
        d = os.path.join(root, "d%02d" % (i % 30))
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "f%05d" % i), base + (i // 3).to_bytes(4, "big"))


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


# name, generator, runs it is used for
WORKLOADS = [
    ("small-many", gen_small_many, ("dry", "real")),
    ("real-copy", gen_real_copy, ("dry", "real")),
    ("big-identical", gen_big_identical, ("dry", "real")),
    ("same-size-tail", gen_same_size_tail, ("dry", "real")),
    ("many-identical-small", lambda r, s, g: gen_many_identical_small(r, s, g, 10**9), ("real",)),
    ("many-identical-small-families", lambda r, s, g: gen_many_identical_small(r, s, g, 200), ("dry",)),
    ("deep", gen_deep, ("dry", "real")),
]


def tools(build, scratch):
    fyldra = os.path.join(build, "fyldra")
    floor = os.path.join(build, "bench", "fyldra_floor")
    rmlint_out = os.path.join(scratch, "rmlint.sh")
    rmlint_json = os.path.join(scratch, "rmlint.json")
    rdfind_out = os.path.join(scratch, "rdfind.txt")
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
    }


def timed(cmd, scratch, timeout):
    out = os.path.join(scratch, "time.txt")
    try:
        # From the scratch directory: rmlint's script leaves stamp files in
        # its working directory.
        subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", out, *cmd], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, cwd=scratch)
    except subprocess.TimeoutExpired:
        return None, None
    with open(out) as f:
        last = f.read().strip().splitlines()[-1].split()
    return float(last[0]), int(last[1]) / 1024.0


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
    """The sets of paths that share an inode: what a real run produced."""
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
    return sorted(tuple(sorted(v)) for v in by_inode.values() if len(v) > 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--scale", type=float, default=0.05)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--workloads", default=",".join(w[0] for w in WORKLOADS))
    parser.add_argument("--skip-tools", default="",
                        help="tools to leave out, comma-separated (rmlint takes minutes at scale 1)")
    parser.add_argument("--dir", default="/var/tmp/fyldra-bench")
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--results", default=os.path.join(os.path.dirname(__file__), "RESULTS.md"))
    args = parser.parse_args()
    wanted = args.workloads.split(",")
    remove(args.dir)
    os.makedirs(args.dir)
    scratch = tempfile.mkdtemp(dir=args.dir)
    all_tools = tools(os.path.abspath(args.build), scratch)
    for tool in filter(None, args.skip_tools.split(",")):
        all_tools.pop(tool, None)
    rows = []
    report_costs = []
    for name, generate, modes in WORKLOADS:
        if name not in wanted:
            continue
        pristine = os.path.join(args.dir, name)
        os.makedirs(pristine)
        generate(pristine, args.scale, random.Random(name))
        subprocess.run(["sync"])
        work = os.path.join(args.dir, "work")
        for mode in modes:
            times = {t: [] for t in all_tools}
            memory = {t: 0.0 for t in all_tools}
            found = {}
            for rep in range(args.reps + (1 if mode == "dry" else 0)):
                for tool, commands in all_tools.items():
                    if mode not in commands:
                        continue
                    target = pristine
                    if mode == "real":
                        remove(work)
                        subprocess.run(["cp", "-a", pristine, work], check=True)
                        subprocess.run(["sync"])
                        target = work
                    cmd = [part.replace("{dir}", target) for part in commands[mode]]
                    seconds, peak = timed(cmd, scratch, args.timeout)
                    if mode == "dry" and rep == 0:
                        continue  # warms the page cache
                    if seconds is None:
                        times[tool].append(float("inf"))
                        continue
                    times[tool].append(seconds)
                    memory[tool] = max(memory[tool], peak)
                    if mode == "real" and rep == 0 and tool != "floor":
                        found[tool] = families(work)
            reference = found.get("fyldra")
            if mode == "dry":
                lines = report_lines(all_tools["fyldra"]["dry"], pristine, scratch)
                if lines and times["fyldra"] and times["fyldra -q"]:
                    per_line = (statistics.median(times["fyldra"]) -
                                statistics.median(times["fyldra -q"])) / lines * 1e9
                    print("%-30s dry  report of %d lines: %.0f ns a line" % (name, lines, per_line),
                          flush=True)
                    report_costs.append((name, lines, per_line))
            for tool in all_tools:
                if mode not in all_tools[tool]:
                    continue
                agree = "" if mode == "dry" or tool == "floor" else (
                    "yes" if found.get(tool) == reference else "no")
                rows.append((name, mode, tool, statistics.median(times[tool]), min(times[tool]),
                             memory[tool], agree))
                print("%-30s %-4s %-12s median %8.3f s  min %8.3f s  peak %8.1f MiB %s" % rows[-1],
                      flush=True)
        remove(pristine)
        remove(os.path.join(args.dir, "work"))
    with open(args.results, "w") as f:
        f.write("# Benchmark results\n\n")
        f.write("Generated by `bench/bench.py --scale %g --reps %d` on %s, %d cores.\n"
                "Wall time over %d runs (warm cache; real runs on a fresh synced copy), "
                "peak resident memory from GNU time. \"same families\": the real run left the "
                "same sets of hard-linked names as fyldra's.\n\n"
                % (args.scale, args.reps, datetime.date.today().isoformat(), os.cpu_count(), args.reps))
        f.write("| workload | run | tool | median s | min s | peak MiB | same families |\n")
        f.write("|---|---|---|---:|---:|---:|---|\n")
        for row in rows:
            f.write("| %s | %s | %s | %.3f | %.3f | %.1f | %s |\n" % row)
        if report_costs:
            f.write("\nWhat the dry run's report costs (fyldra less fyldra -q, over the lines "
                    "written):\n\n| workload | lines | ns a line |\n|---|---:|---:|\n")
            for name, lines, per_line in report_costs:
                f.write("| %s | %d | %.0f |\n" % (name, lines, per_line))
    remove(args.dir)


if __name__ == "__main__":
    sys.exit(main())
