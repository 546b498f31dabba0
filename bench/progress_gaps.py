#!/usr/bin/python3
"""How long fyldra's progress line stands still while a run works.

Runs fyldra with standard error on a pseudo-terminal, timestamps every
draw of the progress line, and prints the number of draws, the draws a
second and the longest time the line showed one text before the run's
last draw, with what it showed then:

    bench/progress_gaps.py build/fyldra --dry-run /usr/share

Arguments after the program are fyldra's own. Standard output is thrown
away (to a file in /tmp, never /dev/null's node itself being touched).
"""

import os
import pty
import re
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().split("\n\n")[1])
    controller, terminal = pty.openpty()
    with tempfile.TemporaryFile() as out:
        started = time.monotonic()
        proc = subprocess.Popen(sys.argv[1:], stdout=out, stderr=terminal,
                                stdin=subprocess.DEVNULL)
        os.close(terminal)
        buffer = b""
        draws = []  # (time, text)
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:
                break
            if not chunk:
                break
            now = time.monotonic() - started
            buffer += chunk
            # A draw is "\r" and its text up to the erase of the line's end.
            while True:
                match = re.match(rb"[^\r]*\r([^\r\x1b]*)\x1b\[K", buffer, re.S)
                if not match:
                    break
                text = match.group(1).decode(errors="replace")
                if text:
                    draws.append((now, text))
                buffer = buffer[match.end():]
        proc.wait()
        ended = time.monotonic() - started
    if not draws:
        print("no draws in %.3f s" % ended)
        return 0
    longest, shown = 0.0, ""
    for (t, text), (t_next, _) in zip(draws, draws[1:]):
        if t_next - t > longest:
            longest, shown = t_next - t, text
    changes = sum(1 for a, b in zip(draws, draws[1:]) if a[1] != b[1])
    print("%d draws in %.3f s (%.1f a second), %d changes; longest still: "
          "%.3f s at %r; last: %r" % (len(draws), ended, len(draws) / ended,
                                      changes, longest, shown, draws[-1][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
