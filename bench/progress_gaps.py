#!/usr/bin/python3
"""How long fyldra's progress line stands still while a run works.

Runs fyldra with standard error on a pseudo-terminal, timestamps every
draw of the progress line, and prints the number of draws, the shortest
time between two of them and the longest time the line showed one text,
up to its erase at the run's end, with what it showed then:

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
                # An empty text is the line's erase, which ends what it
                # showed: a line that stood still until the run ended counts.
                text = match.group(1).decode(errors="replace")
                if text or (draws and draws[-1][1]):
                    draws.append((now, text))
                buffer = buffer[match.end():]
        proc.wait()
        ended = time.monotonic() - started
    if not draws:
        print("no draws in %.3f s" % ended)
        return 0
    # A redraw of the same text is still the same line: the time counts
    # from the text's first draw to the next draw that differs.
    longest, shown = 0.0, ""
    since, text_since = draws[0]
    for t, text in draws[1:]:
        if text != text_since:
            if text_since and t - since > longest:
                longest, shown = t - since, text_since
            since, text_since = t, text
    shown_texts = [text for _, text in draws if text]
    changes = sum(1 for a, b in zip(shown_texts, shown_texts[1:]) if a != b)
    # The rate shows in the shortest time between two draws, the last one
    # left out: it is drawn before the line goes however soon after the
    # one before. Timestamps taken here may lag by a few milliseconds.
    times = [t for t, text in draws if text][:-1]
    shortest = min((b - a for a, b in zip(times, times[1:])), default=0.0)
    print("%d draws in %.3f s (%.1f a second, %.3f s apart at least), %d "
          "changes; longest still: %.3f s at %r; last: %r" %
          (len(shown_texts), ended, len(shown_texts) / ended, shortest,
           changes, longest, shown, shown_texts[-1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
