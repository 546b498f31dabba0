#!/usr/bin/env python3
"""Draws mutants of the C++ sources by rule and runs the suite against each.

The sources are read with clang's parser (python3-clang) using the scratch
build's compile_commands.json, and every mutant is one edit at a source
range the parser found:

  cond_true, cond_false   a condition (of if, while, for, do, ?:, or an
                          operand of && or ||) made true or false
  compare                 a comparison turned into its neighbour and its
                          negation (== and != into each other)
  logic                   && and || swapped
  call_removed            a call whose result is unused removed
  return_const            a returned bool, integer or enum made a constant
  lock_removed            a lock_guard or scoped_lock removed, a unique_lock
                          made deferred, a .lock() call removed
  order_relaxed           an atomic's memory order (named or implied)
                          weakened to relaxed

Modes (one of):
  --diff REV              every mutant of the lines changed since REV
  --sample N --seed S     a seeded sample of the mutants under src/ (or the
                          folders given with --under)
  --file PATH             every mutant of these files
  --recheck JSON          the survivors of an earlier run again, drawn anew
                          wherever their lines now stand, its other results
                          kept as they were (with --file, and those files)

Each of --jobs workers holds a scratch copy of the tracked files with its
own build; a mutant is applied, the build recompiles what it touches and
relinks, and the suite's tests run at once, a few at a time, stopping at
the first failure. A mutant that does not compile is "not built"; one whose
object code equals the original's is equivalent by construction and is not
tested; a test that runs past its time is killed and the mutant with it.
Survivors not listed in tests/mutants_equivalent.txt make the exit status 1.

Run as root (the suite needs it): each test runs in a mount namespace of
its own, over a /tmp of its worker's, so that a test killed midway leaves
no mount and no file behind.
"""

import argparse
import collections
import concurrent.futures
import glob
import json
import multiprocessing
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REV = None  # the revision whose files the scratch copies hold, if not ours
EQUIVALENTS = os.path.join(HERE, "mutants_equivalent.txt")

COMPARE = {
    "<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="],
    ">=": [">", "<"], "==": ["!="], "!=": ["=="],
}
STRONG_ORDERS = {"memory_order_seq_cst", "memory_order_acq_rel",
                 "memory_order_acquire", "memory_order_release",
                 "seq_cst", "acq_rel", "acquire", "release"}
ATOMIC_CALLS = {"load", "store", "exchange", "fetch_add", "fetch_sub",
                "fetch_and", "fetch_or", "fetch_xor",
                "compare_exchange_weak", "compare_exchange_strong"}
LOCK_TYPES = re.compile(r"\b(lock_guard|scoped_lock|unique_lock)\b")


# --- the parser ------------------------------------------------------------

def load_clang():
    try:
        import clang.cindex as cindex
    except ImportError:
        # Debian installs the bindings for its own python3 only.
        sys.path.append("/usr/lib/python3/dist-packages")
        import clang.cindex as cindex
    if not cindex.Config.loaded:
        found = sorted(glob.glob("/usr/lib/llvm-*/lib/libclang-*.so.1"),
                       key=lambda p: [int(x) for x in
                                      re.findall(r"\d+", p)[:1]])
        if found:
            cindex.Config.set_library_file(found[-1])
    return cindex


def compile_args(entry):
    """The compiler's arguments of one compile_commands entry, for parsing."""
    words = (entry["arguments"] if "arguments" in entry
             else shlex.split(entry["command"]))
    args, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", entry["file"]) or word.startswith("-W"):
            continue
        args.append(word)
    return args


class Source:
    """One file's bytes, with line lookup by offset."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.starts = [0] + [m.end() for m in re.finditer(b"\n", self.data)]

    def line_of(self, offset):
        lo, hi = 0, len(self.starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    def text(self, start, end):
        return self.data[start:end].decode()

    def lines(self, first, last):
        """Lines first..last (1-based), as text."""
        end = (self.starts[last] if last < len(self.starts)
               else len(self.data))
        return self.data[self.starts[first - 1]:end].decode()


def squeeze(text):
    return " ".join(text.split())


def make_mutant(source, rel, start, end, replacement, rule):
    first, last = source.line_of(start), source.line_of(max(start, end - 1))
    before = source.lines(first, last)
    at = start - source.starts[first - 1]
    after = before[:at] + replacement + before[at + (end - start):]
    return {"file": rel, "start": start, "end": end,
            "replacement": replacement, "rule": rule, "line": first,
            "last_line": last, "before": before.rstrip("\n"),
            "after": after.rstrip("\n")}


def draw(job):
    """Every mutant of the named files that one translation unit shows."""
    tree, main_file, args, wanted = job
    cindex = load_clang()
    K = cindex.CursorKind
    index = cindex.Index.create()
    tu = index.parse(os.path.join(tree, main_file), args=args)
    errors = [d.spelling for d in tu.diagnostics
              if d.severity >= cindex.Diagnostic.Error]
    sources = {rel: Source(os.path.join(tree, rel)) for rel in wanted}
    by_path = {os.path.realpath(os.path.join(tree, rel)): rel
               for rel in wanted}
    found = []

    in_constexpr = [False]

    def add(rel, start, end, replacement, rule):
        m = make_mutant(sources[rel], rel, start, end, replacement, rule)
        m["constexpr"] = in_constexpr[0]
        found.append(m)

    def declared_constexpr(cursor):
        """Whether a function or variable is evaluated when compiled."""
        for token in cursor.get_tokens():
            if token.spelling in ("{", "=", ";"):
                return False
            if token.spelling in ("constexpr", "consteval"):
                return True
        return False

    def text_of(rel, cursor):
        return sources[rel].text(cursor.extent.start.offset,
                                 cursor.extent.end.offset)

    def is_expr(cursor):
        return cursor.kind.is_expression() or cursor.kind == K.UNEXPOSED_EXPR

    forced = set()

    def conditions(rel, cursor, values=("true", "false")):
        """A condition made true and made false."""
        text = squeeze(text_of(rel, cursor))
        if not text or not is_expr(cursor):
            return
        start, end = cursor.extent.start.offset, cursor.extent.end.offset
        forced.add((rel, start, end))
        for value in values:
            if text != value:
                add(rel, start, end, value, "cond_" + value)

    def operator_token(cursor, left):
        for token in cursor.get_tokens():
            if token.extent.start.offset >= left.extent.end.offset:
                return token
        return None

    def statement_condition(rel, cursor):
        """The condition of an if, while or for, found by its parentheses."""
        tokens = list(cursor.get_tokens())
        if len(tokens) < 3:
            return None
        if cursor.kind == K.IF_STMT and tokens[1].spelling == "constexpr":
            return None
        opening = next((i for i, t in enumerate(tokens)
                        if t.spelling == "("), None)
        if opening is None:
            return None
        depth, semicolons, closing = 0, [], None
        for i in range(opening, len(tokens)):
            spelling = tokens[i].spelling
            if spelling in ("(", "[", "{"):
                depth += 1
            elif spelling in (")", "]", "}"):
                depth -= 1
                if depth == 0:
                    closing = i
                    break
            elif spelling == ";" and depth == 1:
                semicolons.append(i)
        if closing is None:
            return None
        header_end = tokens[closing].extent.end.offset
        if cursor.kind == K.FOR_STMT:
            if len(semicolons) != 2:
                return None, header_end
            end = tokens[semicolons[1]].extent.start.offset
        else:
            end = tokens[closing].extent.start.offset
        for child in cursor.get_children():
            if child.extent.end.offset == end:
                return (child if is_expr(child) else None), header_end
        return None, header_end

    def call_of(cursor):
        """The call that a statement is, through casts and cleanups."""
        while True:
            if cursor.kind == K.CALL_EXPR:
                return cursor
            children = list(cursor.get_children())
            if (cursor.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR,
                                K.CSTYLE_CAST_EXPR) and len(children) == 1):
                cursor = children[-1]
                continue
            return None

    def callee_name(call):
        return call.spelling

    def member_of_atomic(call):
        ref = call.referenced
        if ref is None or call.spelling not in ATOMIC_CALLS:
            return False
        parent = ref.semantic_parent
        return parent is not None and parent.spelling in (
            "atomic", "__atomic_base", "__atomic_float", "atomic_ref",
            "__atomic_ref")

    def qualified(decl):
        parts = []
        while decl is not None and decl.kind != K.TRANSLATION_UNIT:
            if decl.spelling:
                parts.append(decl.spelling)
            decl = decl.semantic_parent
        return "::".join(reversed(parts))

    def return_constants(rel, expr):
        text = squeeze(text_of(rel, expr))
        kind = expr.type.get_canonical().kind
        T = cindex.TypeKind
        start, end = expr.extent.start.offset, expr.extent.end.offset
        if kind == T.BOOL:
            for value in ("true", "false"):
                if text != value:
                    add(rel, start, end, value, "return_const")
        elif kind in (T.INT, T.UINT, T.LONG, T.ULONG, T.LONGLONG,
                      T.ULONGLONG, T.SHORT, T.USHORT, T.CHAR_S, T.CHAR_U,
                      T.SCHAR, T.UCHAR):
            for value in ("0", "1"):
                if text != value:
                    add(rel, start, end, value, "return_const")
        elif kind == T.ENUM:
            decl = expr.type.get_canonical().get_declaration()
            names = [c.spelling for c in decl.get_children()
                     if c.kind == K.ENUM_CONSTANT_DECL]
            others = [n for n in names
                      if not re.search(r"\b" + re.escape(n) + r"$", text)]
            for name in sorted(set(others[:1] + others[-1:]),
                               key=others.index):
                add(rel, start, end, qualified(decl) + "::" + name,
                    "return_const")

    def statement(rel, cursor):
        """A statement in a block: a call or a lock of its own."""
        if cursor.kind == K.DECL_STMT:
            for var in cursor.get_children():
                if (var.kind == K.VAR_DECL and
                        LOCK_TYPES.search(var.type.spelling)):
                    start = cursor.extent.start.offset
                    end = cursor.extent.end.offset
                    if "unique_lock" in var.type.spelling:
                        tokens = list(var.get_tokens())
                        if tokens and tokens[-1].spelling in (")", "}"):
                            at = tokens[-1].extent.start.offset
                            add(rel, at, at, ", std::defer_lock",
                                "lock_removed")
                    else:
                        add(rel, start, end, ";", "lock_removed")
            return
        call = call_of(cursor) if is_expr(cursor) else None
        # An operator's call (an assignment, a stream's <<) is no call here.
        if call is None or call.spelling.startswith("operator"):
            return
        start, end = cursor.extent.start.offset, cursor.extent.end.offset
        rule = "lock_removed" if callee_name(call) == "lock" else \
            "call_removed"
        add(rel, start, end, "(void)0", rule)

    def logic_op(cursor, children):
        if cursor.kind != K.BINARY_OPERATOR or len(children) != 2:
            return None
        token = operator_token(cursor, children[0])
        return token.spelling if token is not None and \
            token.spelling in ("&&", "||") else None

    def visit(cursor, rel, parent_logic):
        kind = cursor.kind
        if kind in (K.STATIC_ASSERT,):
            return
        children = list(cursor.get_children())
        header_end = None
        outer_constexpr = in_constexpr[0]
        if kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE,
                    K.CONSTRUCTOR, K.VAR_DECL, K.FIELD_DECL) and \
                not in_constexpr[0]:
            in_constexpr[0] = declared_constexpr(cursor)
        if kind in (K.IF_STMT, K.WHILE_STMT, K.FOR_STMT):
            condition, header_end = statement_condition(rel, cursor)
            if condition is not None:
                conditions(rel, condition)
        elif kind == K.DO_STMT and len(children) == 2:
            conditions(rel, children[1])
        elif kind == K.CONDITIONAL_OPERATOR and len(children) == 3:
            conditions(rel, children[0])
        elif kind == K.BINARY_OPERATOR and len(children) == 2:
            token = operator_token(cursor, children[0])
            if token is not None:
                op = token.spelling
                t0, t1 = token.extent.start.offset, token.extent.end.offset
                if op in ("&&", "||"):
                    add(rel, t0, t1, "||" if op == "&&" else "&&", "logic")
                    start = cursor.extent.start.offset
                    end = cursor.extent.end.offset
                    if not parent_logic and not any(
                            (rel, start - d, end + d) in forced
                            for d in (0, 1)):
                        conditions(rel, cursor)
                    # An operand of && made true and one of || made false
                    # drop it; the other way round they force the whole,
                    # which the whole's own mutant does.
                    for operand in children:
                        conditions(rel, operand,
                                   ("true",) if op == "&&" else ("false",))
                elif op in COMPARE:
                    for other in COMPARE[op]:
                        add(rel, t0, t1, other, "compare")
        elif (kind == K.CALL_EXPR and cursor.spelling in
              ("operator==", "operator!=") and len(children) >= 2):
            token = operator_token(cursor, children[0])
            if token is not None and token.spelling in ("==", "!="):
                add(rel, token.extent.start.offset, token.extent.end.offset,
                    "!=" if token.spelling == "==" else "==", "compare")
        elif kind == K.RETURN_STMT and children:
            return_constants(rel, children[0])
        elif kind == K.DECL_REF_EXPR and cursor.spelling in STRONG_ORDERS:
            parent = cursor.referenced.semantic_parent \
                if cursor.referenced else None
            if (cursor.spelling.startswith("memory_order_") or
                    (parent is not None and parent.spelling ==
                     "memory_order")):
                add(rel, cursor.extent.start.offset,
                    cursor.extent.end.offset, "std::memory_order_relaxed",
                    "order_relaxed")
        elif kind == K.CALL_EXPR and member_of_atomic(cursor):
            tokens = list(cursor.get_tokens())
            if (tokens and tokens[-1].spelling == ")" and
                    not any("memory_order" in t.spelling for t in tokens)):
                at = tokens[-1].extent.start.offset
                empty = len(tokens) >= 2 and tokens[-2].spelling == "("
                add(rel, at, at, ("" if empty else ", ") +
                    "std::memory_order_relaxed", "order_relaxed")
        if kind == K.COMPOUND_STMT:
            for child in children:
                statement(rel, child)
        elif kind == K.DO_STMT and children:
            statement(rel, children[0])
        elif header_end is not None:
            # A body without braces is a statement too.
            for child in children:
                if child.extent.start.offset >= header_end:
                    statement(rel, child)
        logic = logic_op(cursor, children) is not None
        for child in children:
            visit(child, rel, logic and kind == K.BINARY_OPERATOR)
        in_constexpr[0] = outer_constexpr

    for top in tu.cursor.get_children():
        where = top.location.file
        if where is None:
            continue
        rel = by_path.get(os.path.realpath(where.name))
        if rel is not None:
            visit(top, rel, False)
    # One mutant once, though templates and their instances repeat it.
    unique = {}
    for m in found:
        unique.setdefault((m["file"], m["start"], m["end"], m["replacement"]),
                          m)
    return list(unique.values()), errors


def includes_of(tree, rel, graph):
    """The project's headers that `rel` includes, directly or not."""
    seen, todo = set(), [rel]
    while todo:
        name = todo.pop()
        if name not in graph:
            try:
                with open(os.path.join(tree, name)) as f:
                    graph[name] = ["src/" + h for h in re.findall(
                        r'^#include "([^"]+)"', f.read(), re.M)]
            except FileNotFoundError:
                graph[name] = []
        for header in graph[name]:
            if header not in seen:
                seen.add(header)
                todo.append(header)
    return seen


def default_signals():
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def draw_all(tree, build, files, jobs):
    """The mutants of `files` (relative paths), parsed in `jobs` processes."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    by_source = {}
    for entry in commands:
        path = os.path.relpath(os.path.realpath(entry["file"]),
                               os.path.realpath(tree))
        by_source[path] = compile_args(entry)
    units = collections.defaultdict(list)
    graph = {}
    for rel in files:
        if rel in by_source:
            units[rel].append(rel)
            continue
        # A header is read through the source file of its name, or else the
        # first that includes it.
        stem = os.path.splitext(rel)[0] + ".cpp"
        unit = stem if stem in by_source else None
        if unit is None:
            unit = next((source for source in sorted(by_source)
                         if rel in includes_of(tree, source, graph)), None)
        if unit is None:
            print(f"{rel}: no translation unit includes it", file=sys.stderr)
            continue
        units[unit].append(rel)
    work = [(tree, unit, by_source[unit], wanted)
            for unit, wanted in sorted(units.items())]
    mutants = []
    with multiprocessing.Pool(max(1, min(jobs, len(work) or 1)),
                              initializer=default_signals) as pool:
        for (unit, _, _, _), (found, errors) in zip(
                [(w[1], 0, 0, 0) for w in work], pool.map(draw, work)):
            if errors:
                print(f"{unit}: the parser reports {len(errors)} errors, "
                      f"first: {errors[0]}", file=sys.stderr)
            mutants.extend(found)
    unique = {}
    for m in mutants:
        unique.setdefault((m["file"], m["start"], m["end"], m["replacement"]),
                          m)
    mutants = sorted(unique.values(),
                     key=lambda m: (m["file"], m["start"], m["end"],
                                    m["rule"], m["replacement"]))
    # The same change of the same line elsewhere in the file is told apart
    # by its place among them.
    seen = collections.Counter()
    for m in mutants:
        seen[mutant_key(m)] += 1
        if seen[mutant_key(m)] > 1:
            m["occurrence"] = seen[mutant_key(m)]
    return mutants


# --- the list of equivalent mutants ----------------------------------------

def mutant_key(m):
    after = squeeze(m["after"])
    if m.get("occurrence"):
        after += f" #{m['occurrence']}"
    return (m["file"], m["rule"], squeeze(m["before"]), after)


def read_equivalents(path):
    """Records of file:, rule:, line:, mutant:, why:, one blank line apart."""
    listed = {}
    if not os.path.exists(path):
        return listed
    record, field = {}, None

    def close():
        if record:
            key = (record.get("file", ""), record.get("rule", ""),
                   squeeze(record.get("line", "")),
                   squeeze(record.get("mutant", "")))
            listed[key] = squeeze(record.get("why", ""))

    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                close()
                record, field = {}, None
                continue
            match = re.match(r"(file|rule|line|mutant|why):\s?(.*)$", line)
            if match:
                field = match.group(1)
                record[field] = match.group(2)
            elif field and line[:1].isspace():
                record[field] += " " + line.strip()
    close()
    return listed


def equivalent_record(m):
    key = mutant_key(m)
    return (f"file: {key[0]}\nrule: {key[1]}\nline: {key[2]}\n"
            f"mutant: {key[3]}\nwhy: \n")


# --- the scratch copies ----------------------------------------------------

def run(command, log, cwd=None, timeout=None):
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(command) + "\n").encode())
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out,
                                  stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return -1


def source_files(root):
    listing = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=root, capture_output=True, check=True).stdout.decode()
    return [n for n in listing.split("\0")
            if n and os.path.isfile(os.path.join(root, n))]


class Worker:
    """A scratch copy of the tree with a build of its own."""

    def __init__(self, root, scratch, number):
        self.number = number
        self.dir = os.path.join(scratch, f"w{number}")
        self.tree = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.tmp = os.path.join(self.dir, "tmp")
        self.pristine = os.path.join(self.dir, "pristine")
        self.log = os.path.join(self.dir, "log")
        self.root = root
        self.rev = REV
        self.tests = []

    # No debug information, so that a mutant whose code is the same gives
    # the same object file. The standard library checks its indices, so
    # that a mutant reading or writing past the end of a container fails
    # where it would only corrupt memory unseen.
    FLAGS = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG "
             "-D_GLIBCXX_ASSERTIONS"]

    def prepare(self, build_jobs, flags=None):
        for d in (self.tree, self.tmp, self.pristine):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.tmp, 0o1777)  # the tests' /tmp, as the real one is
        if self.rev:
            archive = subprocess.Popen(["git", "archive", self.rev],
                                       cwd=self.root, stdout=subprocess.PIPE)
            subprocess.run(["tar", "-x", "-C", self.tree],
                           stdin=archive.stdout, check=True)
            if archive.wait() != 0:
                return False
        for name in [] if self.rev else source_files(self.root):
            target = os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(self.root, name), target)
        if run(["cmake", "-S", self.tree, "-B", self.build, "-G", "Ninja",
                "-DBUILD_TESTING=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"] +
               (flags or self.FLAGS), self.log) != 0:
            return False
        if run(["ninja", "-C", self.build, f"-j{build_jobs}"],
               self.log) != 0:
            return False
        self.objects = self.object_state() if flags is None else {}
        for rel in self.objects:
            target = os.path.join(self.pristine, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(self.build, rel), target)
        listing = subprocess.run(
            ["ctest", "--test-dir", self.build, "--show-only=json-v1"],
            capture_output=True, text=True, check=True).stdout
        for test in json.loads(listing)["tests"]:
            props = {p["name"]: p["value"] for p in test.get("properties", [])}
            if "command" not in test or props.get("DISABLED"):
                continue
            self.tests.append({
                "name": test["name"], "command": test["command"],
                "cwd": props.get("WORKING_DIRECTORY", self.build),
                "env": props.get("ENVIRONMENT", [])})
        return True

    def object_state(self):
        state = {}
        for path in glob.glob(os.path.join(self.build, "**", "*.o"),
                              recursive=True):
            st = os.stat(path)
            state[os.path.relpath(path, self.build)] = (st.st_mtime_ns,
                                                        st.st_size)
        return state

    def changed_objects(self):
        now = self.object_state()
        return [rel for rel, st in now.items() if self.objects.get(rel) != st]

    def clear_tmp(self):
        # rm, not shutil.rmtree: some tests leave trees deeper than Python
        # recurses.
        names = [os.path.join(self.tmp, n) for n in os.listdir(self.tmp)]
        if names:
            subprocess.run(["rm", "-rf", "--one-file-system", "--"] + names,
                           check=False)

    def start_test(self, test, out, more_env=None, umask=None):
        env = dict(os.environ, **(more_env or {}))
        for pair in test["env"]:
            name, _, value = pair.partition("=")
            env[name] = value
        command = test["command"]
        if os.geteuid() == 0 and shutil.which("unshare"):
            command = ["unshare", "--mount", "--propagation", "private",
                       "sh", "-c", 'mount --bind "$0" /tmp && exec "$@"',
                       self.tmp] + command
        with RUNNING_LOCK:
            process = subprocess.Popen(command, cwd=test["cwd"], env=env,
                                       stdout=out, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL,
                                       start_new_session=True,
                                       umask=-1 if umask is None else umask)
            RUNNING.add(process)
        return process


def finished(process):
    with RUNNING_LOCK:
        RUNNING.discard(process)


RUNNING = set()
RUNNING_LOCK = threading.Lock()
STOPPING = threading.Event()


def stop_all(signum, frame):
    """An interrupted run takes its tests with it."""
    STOPPING.set()
    with RUNNING_LOCK:
        for process in list(RUNNING):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    raise KeyboardInterrupt


def kill(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    finished(process)


def run_suite(worker, order, durations, test_jobs, log):
    """The first test that fails (or runs past its time), or None."""
    pending = list(order)
    by_name = {t["name"]: t for t in order}
    running = {}
    failed = None
    with open(log, "ab") as out:
        while (pending or running) and failed is None and \
                not STOPPING.is_set():
            while pending and len(running) < test_jobs and \
                    not STOPPING.is_set():
                test = pending.pop(0)
                limit = 60 + 5 * durations.get(test["name"], 10)
                out.write(f"\n$ {test['name']}\n".encode())
                out.flush()
                running[test["name"]] = (worker.start_test(test, out),
                                         time.time() + limit)
            time.sleep(0.05)
            for name, (process, deadline) in list(running.items()):
                code = process.poll()
                if code is None and time.time() > deadline:
                    kill(process)
                    failed = name + " (timed out)"
                elif code is not None:
                    finished(process)
                    del running[name]
                    if code != 0 and fails_again(worker, by_name[name], out):
                        failed = name
        for process, _ in running.values():
            kill(process)
    return failed


def fails_again(worker, test, out):
    """Whether a test that failed fails once more: a test that fails only
    now and then under load kills no mutant."""
    if STOPPING.is_set():
        return True
    out.write(f"\n$ {test['name']} (again)\n".encode())
    out.flush()
    process = worker.start_test(test, out)
    try:
        code = process.wait(timeout=600)
    except subprocess.TimeoutExpired:
        kill(process)
        return True
    finished(process)
    return code != 0


class Coverage:
    """Which tests run each line: one build with coverage counters, each
    test run once with counters of its own."""

    # The program ends through _Exit, and the tests' children through
    # _exit, which write no counters: in this build they write them first.
    WRAP = """extern "C" void __gcov_dump(void);
extern "C" [[noreturn]] void __real__Exit(int);
extern "C" [[noreturn]] void __real__exit(int);
extern "C" [[noreturn]] void __wrap__Exit(int status) {
  __gcov_dump();
  __real__Exit(status);
}
extern "C" [[noreturn]] void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
"""

    def __init__(self, root, scratch):
        self.worker = Worker(root, scratch, "cov")
        self.reached = collections.defaultdict(
            lambda: collections.defaultdict(set))  # file, line: tests
        self.known = collections.defaultdict(set)  # lines with code

    def prepare(self, build_jobs, test_jobs):
        w = self.worker
        os.makedirs(w.dir, exist_ok=True)
        wrap = os.path.join(w.dir, "gcov_exit.cpp")
        with open(wrap, "w") as f:
            f.write(self.WRAP)
        if run(["g++", "-c", wrap, "-o", wrap[:-4] + ".o"], w.log) != 0:
            return False
        link = f"--coverage -Wl,--wrap=_Exit,--wrap=_exit {wrap[:-4]}.o"
        flags = ["-DCMAKE_BUILD_TYPE=Debug",
                 "-DCMAKE_CXX_FLAGS=--coverage -fprofile-update=atomic",
                 f"-DCMAKE_EXE_LINKER_FLAGS={link}",
                 "-DCMAKE_MODULE_LINKER_FLAGS=--coverage",
                 "-DCMAKE_SHARED_LINKER_FLAGS=--coverage"]
        if not w.prepare(build_jobs, flags):
            return False
        # Runs as uid 65534 write counters too: every directory of the
        # build open to them, and the counters' files made with umask 0.
        subprocess.run(["chmod", "-R", "a+rwX", w.build], check=False)
        for d in (os.path.dirname(w.dir), w.dir):
            os.chmod(d, 0o755)
        # One test at a time, its counters moved aside after it: the
        # programs that a test starts write theirs where the build put
        # them, whatever environment they are given.
        data = os.path.join(w.dir, "counters")
        with open(w.log, "ab") as out:
            for i, test in enumerate(w.tests):
                process = w.start_test(test, out, umask=0)
                try:
                    process.wait(timeout=900)
                except subprocess.TimeoutExpired:
                    kill(process)
                finished(process)
                for gcda in glob.glob(os.path.join(w.build, "**", "*.gcda"),
                                      recursive=True):
                    target = os.path.join(data, str(i),
                                          os.path.relpath(gcda, w.build))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    os.replace(gcda, target)
                w.clear_tmp()
        with concurrent.futures.ThreadPoolExecutor(2 * test_jobs) as pool:
            for i, lines in pool.map(
                    lambda it: (it[0], self.lines_of(data, it[0])),
                    enumerate(w.tests)):
                for rel, counts in lines.items():
                    for line, count in counts:
                        self.known[rel].add(line)
                        if count > 0:
                            self.reached[rel][line].add(w.tests[i]["name"])
        return True

    def lines_of(self, data, i):
        """Each source file's lines and their counts in test `i`'s run."""
        w = self.worker
        top = os.path.join(data, str(i))
        found = glob.glob(os.path.join(top, "**", "*.gcda"), recursive=True)
        for gcda in found:
            rel = os.path.relpath(gcda, top)[:-len(".gcda")] + ".gcno"
            if not os.path.exists(gcda[:-5] + ".gcno"):
                os.symlink(os.path.join(w.build, rel), gcda[:-5] + ".gcno")
        lines = collections.defaultdict(list)
        tree = os.path.realpath(w.tree)
        for chunk in range(0, len(found), 50):
            shown = subprocess.run(
                ["gcov", "--json-format", "--stdout"] + found[chunk:chunk + 50],
                cwd=top, capture_output=True, text=True).stdout
            for doc in shown.splitlines():
                try:
                    files = json.loads(doc).get("files", [])
                except ValueError:
                    continue
                for f in files:
                    path = os.path.realpath(os.path.join(w.build, f["file"]))
                    if not path.startswith(tree + "/"):
                        continue
                    rel = os.path.relpath(path, tree)
                    lines[rel].extend((n["line_number"], n["count"])
                                      for n in f["lines"])
        return lines

    def tests_for(self, m):
        """The tests that run the mutant's lines; None for all of them, where
        the lines hold no code of their own or are evaluated when compiled."""
        span = range(m["line"], m["last_line"] + 1)
        if m.get("constexpr") or not any(
                n in self.known[m["file"]] for n in span):
            return None
        chosen = set()
        for n in span:
            chosen |= self.reached[m["file"]].get(n, set())
        return chosen


class Runner:
    """Hands mutants to the workers and keeps what each showed."""

    def __init__(self, workers, durations, test_jobs, build_jobs, listed,
                 coverage):
        self.coverage = coverage
        self.free = list(workers)
        self.lock = threading.Lock()
        self.durations = durations
        self.test_jobs = test_jobs
        self.build_jobs = build_jobs
        self.listed = listed
        # The tests that killed a file's mutants go first for its next.
        self.killers = collections.defaultdict(collections.Counter)

    def order_for(self, worker, m):
        """The tests to run, those that killed the file's mutants first."""
        chosen = self.coverage.tests_for(m) if self.coverage else None
        tests = [t for t in worker.tests
                 if chosen is None or t["name"] in chosen]
        with self.lock:
            first = [name for name, _ in
                     self.killers[m["file"]].most_common(6)]
        by_name = {t["name"]: t for t in tests}
        head = [by_name[n] for n in first if n in by_name]
        rest = sorted((t for t in tests if t["name"] not in first),
                      key=lambda t: -self.durations.get(t["name"], 0))
        return head + rest

    def test(self, m):
        if STOPPING.is_set():
            return dict(m, status="error", by="stopped", seconds=0)
        with self.lock:
            worker = self.free.pop()
        try:
            return self.test_on(worker, m)
        except Exception as error:  # one mutant's trouble ends no run
            return dict(m, status="error", by=repr(error), seconds=0)
        finally:
            with self.lock:
                self.free.append(worker)

    def test_on(self, worker, m):
        started = time.time()
        path = os.path.join(worker.tree, m["file"])
        st = os.stat(path)
        with open(path, "rb") as f:
            original = f.read()
        text = (original[:m["start"]] + m["replacement"].encode() +
                original[m["end"]:])
        result = dict(m)
        log = os.path.join(worker.dir, "mutant.log")
        open(log, "wb").close()
        try:
            with open(path, "wb") as f:
                f.write(text)
            built = run(["ninja", "-C", worker.build, f"-j{self.build_jobs}"],
                        log, timeout=900)
            changed = worker.changed_objects()
            if built != 0:
                with open(log, errors="replace") as f:
                    failed = re.findall(r"^FAILED: (\S+)", f.read(), re.M)
                compiled = any(t.endswith(".o") for t in failed)
                if failed and not compiled and any(
                        "fyldra_tests" in t or "fyldra_e2e" in t
                        for t in failed):
                    # The test program built and failed to list its tests.
                    result["status"] = "killed"
                    result["by"] = "listing the tests"
                else:
                    result["status"] = "not_built"
            elif all(filecmp_same(os.path.join(worker.build, rel),
                                  os.path.join(worker.pristine, rel))
                     for rel in changed):
                result["status"] = "same_code"
            else:
                order = self.order_for(worker, m)
                result["tests"] = len(order)
                worker.clear_tmp()
                failed = run_suite(worker, order, self.durations,
                                   self.test_jobs, log)
                worker.clear_tmp()
                if not order:
                    result["status"] = "survived"
                    result["by"] = "no test runs it"
                elif failed:
                    result["status"] = "killed"
                    result["by"] = failed
                    with self.lock:
                        self.killers[m["file"]][failed.split(" ")[0]] += 1
                else:
                    result["status"] = "survived"
                    with open(log, "rb") as f:
                        result["log_tail"] = f.read()[-400:].decode(
                            errors="replace")
        finally:
            with open(path, "wb") as f:
                f.write(original)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
            for rel in worker.changed_objects():
                shutil.copyfile(os.path.join(worker.pristine, rel),
                                os.path.join(worker.build, rel))
            worker.objects = worker.object_state()
        result["seconds"] = round(time.time() - started, 1)
        return result


def filecmp_same(a, b):
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            return f.read() == g.read()
    except FileNotFoundError:
        return False


# --- choosing the mutants --------------------------------------------------

def changed_lines(root, rev):
    """Lines added or changed since `rev`, by file (the working tree's)."""
    diff = subprocess.run(["git", "diff", "-U0", "--no-color", rev, "--",
                           "src"], cwd=root, capture_output=True, text=True,
                          check=True).stdout
    lines, current = collections.defaultdict(set), None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            current = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@") and current:
            match = re.search(r"\+(\d+)(?:,(\d+))?", line)
            first, count = int(match.group(1)), int(match.group(2) or 1)
            lines[current].update(range(first, first + count))
    return lines


def sources_under(root, folders):
    chosen = []
    for name in source_files(root):
        if not name.endswith((".cpp", ".hpp")):
            continue
        if any(name == f or name.startswith(f.rstrip("/") + "/")
               for f in folders):
            chosen.append(name)
    return sorted(chosen)


def summary(results, seconds, out):
    counts = collections.Counter(r["status"] for r in results)
    killed, survived = counts["killed"], counts["survived"]
    tested = killed + survived
    score = 100.0 * killed / tested if tested else 100.0
    out.write(
        f"{len(results)} mutants: {killed} killed, {survived} survived, "
        f"{counts['equivalent']} listed as equivalent, {counts['same_code']} "
        f"of the same object code, {counts['not_built']} not built; "
        f"score {score:.1f}% ({killed}/{tested}); "
        f"{seconds / 60:.1f} minutes\n")
    return score


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="\n".join(__doc__.split("\n")[2:]))
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--diff", metavar="REV",
                      help="every mutant of the lines changed since REV")
    mode.add_argument("--sample", type=int, metavar="N",
                      help="a seeded sample of N mutants")
    mode.add_argument("--file", action="append", metavar="PATH",
                      help="every mutant of PATH (again for more files)")
    parser.add_argument("--recheck", metavar="JSON",
                        help="the survivors of that result file again, its "
                        "other results as they were, so that the score is "
                        "the whole run's (with --file, and those files)")
    parser.add_argument("--survivors", metavar="JSON",
                        help="of those, only the mutants that survived in "
                        "that result file (after new tests, say)")
    parser.add_argument("--resume", metavar="JSON",
                        help="take the results of that file for the mutants "
                        "it has (of an interrupted run of the same tree)")
    parser.add_argument("--tree", metavar="REV",
                        help="mutate the files of REV, not the working tree")
    parser.add_argument("--all-tests", action="store_true",
                        help="run the whole suite for each mutant, not only "
                        "the tests that run its lines")
    parser.add_argument("--seed", type=int, default=1,
                        help="the sample's seed (default 1)")
    parser.add_argument("--under", action="append", metavar="DIR",
                        help="sample under DIR (again for more; default src)")
    cores = os.cpu_count() or 2
    parser.add_argument("--jobs", type=int, default=max(1, cores // 5),
                        help="mutants at once (default a fifth of the cores)")
    parser.add_argument("--test-jobs", type=int, default=4,
                        help="tests at once for each mutant (default 4)")
    parser.add_argument("--json", metavar="PATH",
                        help="the results as JSON (default build/mutants.json)")
    parser.add_argument("--compare", metavar="PATH",
                        help="say which mutants changed since that result file")
    parser.add_argument("--list", action="store_true",
                        help="list the chosen mutants, build and run nothing")
    parser.add_argument("--no-index-checks", action="store_true",
                        help="build without the standard library's index "
                        "checks (where the sources as they are trip one)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the scratch copies and their logs")
    args = parser.parse_args()
    if args.no_index_checks:
        Worker.FLAGS = [f.replace(" -D_GLIBCXX_ASSERTIONS", "")
                        for f in Worker.FLAGS]
    if not (args.diff or args.sample or args.file or args.recheck):
        parser.error("one of --diff, --sample, --file or --recheck is needed")
    if args.recheck and (args.diff or args.sample):
        parser.error("--recheck goes with --file only")

    root = subprocess.run(["git", "rev-parse", "--show-toplevel"],
                          capture_output=True, text=True,
                          check=True).stdout.strip()
    global REV
    REV = args.tree
    started = time.time()
    if args.file or args.recheck:
        files = [os.path.relpath(os.path.abspath(f), root)
                 for f in args.file or []]
        if args.recheck:
            files = sorted(set(files) | {
                m["file"] for m in earlier_results(args.recheck)
                if m["status"] == "survived"})
    elif args.diff:
        lines = changed_lines(root, args.diff)
        files = sorted(f for f in lines if f.endswith((".cpp", ".hpp")))
    else:
        files = sources_under(root, args.under or ["src"])
    missing = [f for f in files if not os.path.isfile(os.path.join(root, f))]
    if missing:
        print("no such file:", ", ".join(missing))
        return 2
    if os.geteuid() != 0:
        print("not root: the tests that need root skip, and their mutants "
              "survive", file=sys.stderr)

    signal.signal(signal.SIGTERM, stop_all)
    signal.signal(signal.SIGINT, stop_all)
    scratch = tempfile.mkdtemp(prefix="fyldra-mutate.", dir="/var/tmp")
    try:
        return go(args, root, files, scratch, started)
    finally:
        if args.keep:
            print("scratch copies and logs in", scratch)
        else:
            subprocess.run(["rm", "-rf", "--one-file-system", scratch],
                           check=False)


def go(args, root, files, scratch, started):
    cores = os.cpu_count() or 2
    jobs = max(1, args.jobs)
    workers = [Worker(root, scratch, n) for n in range(jobs)]
    build_jobs = max(2, cores // (2 * jobs))
    if not workers[0].prepare(max(2, cores // 2)):
        print("the scratch copy does not build; see", workers[0].log)
        return 2
    mutants = draw_all(workers[0].tree, workers[0].build, files,
                       max(2, cores // 2))
    if args.diff:
        lines = changed_lines(root, args.diff)
        mutants = [m for m in mutants
                   if lines[m["file"]] & set(range(m["line"],
                                                   m["last_line"] + 1))]
    if args.sample is not None:
        rng = random.Random(args.seed)
        mutants = sorted(rng.sample(mutants, min(args.sample, len(mutants))),
                         key=lambda m: (m["file"], m["start"], m["rule"],
                                        m["replacement"]))
    kept = []
    if args.recheck:
        # The earlier run's survivors, found again by their text; its other
        # results stand, unless a mutant of --file runs again.
        chosen = set(args.file or [])
        before = earlier_results(args.recheck)
        again = {tuple(r["key"]) for r in before if r["status"] == "survived"}
        mutants = [m for m in mutants
                   if mutant_key(m) in again or m["file"] in chosen]
        drawn = {mutant_key(m) for m in mutants}
        kept = [r for r in before
                if tuple(r["key"]) not in drawn and r["status"] != "survived"]
        # A mutant of --file that run killed, of the same text, is still
        # killed: tests were only added since.
        earlier = {tuple(r["key"]): r for r in before
                   if r["status"] in ("killed", "not_built", "same_code")}
        gone = [r for r in before
                if r["status"] == "survived" and tuple(r["key"]) not in drawn]
        for r in gone:
            print(f"{r['file']}:{r['line']} {r['rule']}: its line is no "
                  "longer there", flush=True)
    if args.survivors:
        with open(args.survivors) as f:
            keep = {tuple(r["key"]) for r in json.load(f)["mutants"]
                    if r["status"] == "survived"}
        mutants = [m for m in mutants if mutant_key(m) in keep]
    if not args.recheck:
        earlier = {}
    if args.resume and os.path.exists(args.resume):
        with open(args.resume) as f:
            earlier.update({tuple(r["key"]): r
                            for r in json.load(f)["mutants"]
                            if r["status"] != "error"})
    listed = read_equivalents(EQUIVALENTS)
    print(f"{len(mutants)} mutants of {len(set(m['file'] for m in mutants))} "
          f"files, drawn in {time.time() - started:.0f} s", flush=True)
    if args.list:
        for m in mutants:
            print(f"{m['file']}:{m['line']}: {m['rule']}\n"
                  f"  - {squeeze(m['before'])}\n  + {squeeze(m['after'])}")
        return 0

    # The other copies build, and the suite runs once with coverage
    # counters, while the first runs the suite once as it is.
    coverage = None if args.all_tests else Coverage(root, scratch)
    with concurrent.futures.ThreadPoolExecutor(jobs + 1) as pool:
        ready = [pool.submit(w.prepare, build_jobs * 2) for w in workers[1:]]
        if coverage:
            ready.append(pool.submit(coverage.prepare, build_jobs * 2,
                                     args.test_jobs))
        base_log = os.path.join(workers[0].dir, "base.log")
        t0 = time.time()
        durations = {}
        failed = base_suite(workers[0], args.test_jobs, base_log, durations)
        if failed:
            print("the suite fails without a mutant:", ", ".join(failed),
                  "; see", base_log)
            return 2
        print(f"the suite passes as it is ({time.time() - t0:.0f} s)",
              flush=True)
        for w, f in zip(workers[1:] + ([coverage.worker] if coverage
                                       else []), ready):
            if not f.result():
                print("a scratch copy does not build; see", w.log)
                return 2
        if coverage:
            print(f"each test's lines known ({time.time() - t0:.0f} s)",
                  flush=True)

    runner = Runner(workers, durations, args.test_jobs, build_jobs, listed,
                    coverage)
    results = list(kept)
    to_run = []
    for m in mutants:
        if mutant_key(m) in listed:
            results.append(dict(m, status="equivalent",
                                why=listed[mutant_key(m)]))
        elif mutant_key(m) in earlier:
            results.append(earlier[mutant_key(m)])
        else:
            to_run.append(m)
    path = args.json or os.path.join(root, "build", "mutants.json")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    done = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        if args.recheck:
            # The survivors first, then the files in the order given, so
            # that a run cut short has what matters most.
            order = {f: i for i, f in enumerate(
                os.path.relpath(os.path.abspath(f), root)
                for f in args.file or [])}
            to_run.sort(key=lambda m: (mutant_key(m) not in again,
                                       order.get(m["file"], 0)))
        futures = [pool.submit(runner.test, m) for m in to_run]
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            done += 1
            results.append(r)
            # Written as it goes, so that an interrupted run keeps its part.
            write_results(path, args, root, results, time.time() - started)
            by = f" by {r['by']}" if r.get("by") else ""
            print(f"[{done}/{len(to_run)}] {r['status']}{by}: "
                  f"{r['file']}:{r['line']} {r['rule']} "
                  f"({r['seconds']:.0f} s)", flush=True)
    seconds = time.time() - started
    results.sort(key=lambda m: (m["file"], m["start"], m["rule"],
                                m["replacement"]))
    survivors = [r for r in results if r["status"] == "survived"]
    if survivors:
        print("\nSurvivors (kill each with a test, or list it in "
              "tests/mutants_equivalent.txt with its reason):")
        for r in survivors:
            alone = f" ({r['by']})" if r.get("by") else ""
            print(f"\n{r['file']}:{r['line']}: {r['rule']}{alone}")
            print(f"  - {squeeze(r['before'])}\n  + {squeeze(r['after'])}")
        # Ready to be filled in and moved to the list of equivalents.
        with open(os.path.splitext(path)[0] + ".survivors.txt", "w") as f:
            f.write("\n".join(equivalent_record(r) for r in survivors))
    print()
    score = summary(results, seconds, sys.stdout)
    write_results(path, args, root, results, seconds)
    print("results in", path)
    if args.compare:
        compare(args.compare, results)
    return 1 if survivors else 0


def earlier_results(path):
    with open(path) as f:
        return json.load(f)["mutants"]


def write_results(path, args, root, results, seconds):
    counts = collections.Counter(r["status"] for r in results)
    tested = counts["killed"] + counts["survived"]
    head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=root,
                          capture_output=True, text=True).stdout.strip()
    with open(path + ".part", "w") as f:
        json.dump({"args": vars(args), "commit": head, "tree": REV,
                   "seconds": round(seconds), "counts": counts,
                   "score": round(100.0 * counts["killed"] / tested, 2)
                   if tested else 100.0,
                   "mutants": [dict(r, key=list(mutant_key(r)))
                               for r in results]}, f, indent=1)
    os.replace(path + ".part", path)


def base_suite(worker, test_jobs, log, timing):
    """Runs every test once; the failures, and each test's time."""
    failures = []
    pending = list(worker.tests)
    running = {}
    with open(log, "ab") as out:
        while pending or running:
            while pending and len(running) < test_jobs:
                test = pending.pop(0)
                running[test["name"]] = (worker.start_test(test, out),
                                         time.time())
            time.sleep(0.05)
            for name, (process, began) in list(running.items()):
                if process.poll() is not None:
                    finished(process)
                    timing[name] = time.time() - began
                    if process.returncode != 0:
                        test = next(t for t in worker.tests
                                    if t["name"] == name)
                        if fails_again(worker, test, out):
                            failures.append(name)
                        else:
                            print(f"{name} failed once and then passed",
                                  flush=True)
                    del running[name]
                elif time.time() - began > 600:
                    kill(process)
                    failures.append(name + " (timed out)")
                    del running[name]
    worker.clear_tmp()
    return failures


def compare(path, results):
    with open(path) as f:
        before = {tuple(m["key"]): m["status"] for m in json.load(f)["mutants"]}
    changes = 0
    for r in results:
        old = before.get(mutant_key(r))
        if old is not None and old != r["status"]:
            changes += 1
            print(f"{r['file']}:{r['line']} {r['rule']}: was {old}, now "
                  f"{r['status']}")
    print(f"{changes} mutants changed since {path}")


if __name__ == "__main__":
    sys.exit(main())
