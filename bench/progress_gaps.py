#!/usr/bin/python3
"""How long fyldra's progress line stands still while a run works.

Runs fyldra with standard error on a pseudo-terminal, timestamps every
draw of the progress line, and prints the number of draws, the most
within one second and the longest time the line showed one text, up to its erase at
the run's end, with what it showed then:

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
    # The most draws within any one second.
    times = [t for t, text in draws if text]
    most, begin = 0, 0
    for end, t in enumerate(times):
        while t - times[begin] >= 1.0:
            begin += 1
        most = max(most, end - begin + 1)
    print("%d draws in %.3f s (at most %d in a second), %d changes; longest "
          "still: %.3f s at %r; last: %r" % (len(shown_texts), ended, most,
                                            changes, longest, shown,
                                            shown_texts[-1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
