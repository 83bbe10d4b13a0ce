#!/usr/bin/env python3
"""Tells whether every test that failed in a ctest log under wine failed
because of wine itself, not because of the test.

    wine-failures.py LOG win32|win64

Exit 0 when at least one test failed and each failure is one of wine's own:
the program could not be started at all ("ShellExecuteEx failed",
"Application could not be started"), or, in a 32-bit prefix only, the
process was killed by SIGSEGV ("Exception: SegFault"), which 32-bit wine now
and then does to a process as it exits after its test has passed. Exit 1
otherwise. The log is ctest's own output with --output-on-failure: each
failing test's output follows its result line.
"""
import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*\*\*\*(.*?)\s+[\d.]+ sec\s*$")
NEXT = re.compile(r"^\s*(Start\s+\d+:|\d+/\d+ Test\s+#\d+:|\d+% tests passed)")
NOT_STARTED = ("ShellExecuteEx failed", "Application could not be started")


def main() -> int:
    log, arch = sys.argv[1], sys.argv[2]
    with open(log, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    failures = []  # (name, result, output)
    i = 0
    while i < len(lines):
        m = RESULT.match(lines[i])
        i += 1
        if not m:
            continue
        output = []
        while i < len(lines) and not NEXT.match(lines[i]):
            output.append(lines[i])
            i += 1
        if not m.group(2).startswith("Skipped"):
            failures.append((m.group(1), m.group(2), "\n".join(output)))
    if not failures:
        return 1
    for name, result, output in failures:
        not_started = any(text in output for text in NOT_STARTED)
        crashed_at_exit = arch == "win32" and result.startswith("Exception: SegFault")
        if not (not_started or crashed_at_exit):
            print(f"wine-failures: {name} failed on its own ({result})", file=sys.stderr)
            return 1
        print(f"wine-failures: {name}: "
              f"{'not started by wine' if not_started else 'killed by wine32 at exit'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
