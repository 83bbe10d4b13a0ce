#!/usr/bin/env python3
"""Tells whether every test that failed in a ctest log under wine failed
because of wine itself, not because of the test, and names them.

    wine-failures.py LOG win32|win64

Wine fails a test of its own accord in two ways, and each is accepted only
on evidence in the test's output:

- it did not start the program: the output holds wine's start-up failure
  ("ShellExecuteEx failed", "Application could not be started") and nothing
  else, not one line of the test's own;
- in a 32-bit prefix only, it killed the process with SIGSEGV ("Exception:
  SegFault") as the process exited: the test's own success line
  ("[  PASSED  ]") was printed, every test it began ("[ RUN      ]") ended
  "[       OK ]" and none failed.

Anything else (a crash in the middle of a test, a failed assertion whatever
else its output holds, a test that prints no GoogleTest lines) is the
test's own failure. Exit 0 when at least one test failed and each failure is
one of wine's own; the names of those tests are printed one a line on
stdout, with the reason on stderr. Exit 1 otherwise, naming on stderr each
failure that stands. The log is ctest's output with --output-on-failure:
each failing test's output follows its result line.
"""
import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*\*\*\*(.*?)\s+[\d.]+ sec\s*$")
NEXT = re.compile(r"^\s*(Start\s+\d+:|\d+/\d+ Test\s+#\d+:|\d+% tests passed)")
NOT_STARTED = ("ShellExecuteEx failed", "Application could not be started")
# Lines wine itself prints about a program it could not start.
WINE_LINE = re.compile(r"^(wine: |wine client error|.*(ShellExecuteEx failed|"
                       r"Application could not be started))")
RUN = re.compile(r"^\[ RUN      \] (\S+)")
OK = re.compile(r"^\[       OK \] (\S+)")
# A test that skipped itself ended too: "[  SKIPPED ] Suite.Case (2 ms)"
# (the summary's list names it without the time).
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)")
PASSED = re.compile(r"^\[  PASSED  \] ")
FAILED = re.compile(r"^\[  FAILED  \] ")


def failures(lines):
    """(name, result, output lines) of every failed, not skipped, test."""
    found = []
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
            found.append((m.group(1), m.group(2), output))
    return found


def not_started(output):
    """Wine's start-up failure and not one line of the test's own."""
    printed = [line.strip() for line in output if line.strip()]
    return (any(text in line for line in printed for text in NOT_STARTED)
            and all(WINE_LINE.match(line) for line in printed))


def killed_at_exit(result, output):
    """A SIGSEGV after the test's own success line, every test begun ended
    OK or skipped."""
    if not result.startswith("Exception: SegFault"):
        return False
    stripped = [line.strip() for line in output]
    begun = {m.group(1) for m in map(RUN.match, stripped) if m}
    ended = {m.group(1) for m in map(OK.match, stripped) if m}
    ended |= {m.group(1) for m in map(SKIPPED.match, stripped) if m}
    return (any(PASSED.match(line) for line in stripped)
            and not any(FAILED.match(line) for line in stripped)
            and begun <= ended)


def classify(lines, arch):
    """(wine's own: [(name, reason)], standing: [(name, result)])."""
    own, standing = [], []
    for name, result, output in failures(lines):
        if not_started(output):
            own.append((name, "not started by wine"))
        elif arch == "win32" and killed_at_exit(result, output):
            own.append((name, "killed by wine32 at exit, after its success line"))
        else:
            standing.append((name, result))
    return own, standing


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[2] not in ("win32", "win64"):
        print("usage: wine-failures.py LOG win32|win64", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        own, standing = classify(f.read().splitlines(), sys.argv[2])
    for name, result in standing:
        print(f"wine-failures: {name} failed on its own ({result})", file=sys.stderr)
    if standing or not own:
        return 1
    for name, reason in own:
        print(f"wine-failures: {name}: {reason}", file=sys.stderr)
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
