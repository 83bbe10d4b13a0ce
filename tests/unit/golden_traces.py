#!/usr/bin/python3
"""The unit suite's driver calls against the recorded ones.

  golden_traces.py check PROGRAM GOLDEN    runs the tests named in GOLDEN and
                                           fails on any trace that differs
  golden_traces.py update PROGRAM GOLDEN   records every test of PROGRAM

PROGRAM is a unit-test program over the recording driver; with ZADADOR_TRACE
set, it writes every driver call under the name of the test that made it
(tests/support/recording_driver.cpp). A test that is not in GOLDEN is not
compared: record it deliberately with `update` (or the CMake target
update_golden_traces), once its calls are the ones it should make.
"""
import difflib
import os
import subprocess
import sys
import tempfile


def run(program, names=None):
    with tempfile.TemporaryDirectory(prefix="zadador-trace-") as scratch:
        path = os.path.join(scratch, "trace")
        args = [program]
        if names is not None:
            args.append("--gtest_filter=" + ":".join(names))
        env = dict(os.environ, ZADADOR_TRACE=path)
        done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, check=False)
        if not os.path.exists(path):
            sys.stdout.write(done.stdout)
            sys.exit(f"golden_traces: {program} wrote no trace")
        with open(path, encoding="utf-8") as f:
            return f.read(), done.returncode


def parse(text):
    tests, current = {}, None
    for line in text.splitlines():
        if line.startswith("== "):
            current = line[3:]
            tests[current] = []
        elif current is not None:
            tests[current].append(line)
    return tests


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("check", "update"):
        sys.exit(__doc__)
    mode, program, golden = sys.argv[1:]
    if mode == "update":
        text, _ = run(program)
        temporary = golden + ".partial"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, golden)
        print(f"{golden}: {len(parse(text))} tests recorded")
        return
    with open(golden, encoding="utf-8") as f:
        expected = parse(f.read())
    text, status = run(program, list(expected))
    seen = parse(text)
    failures = 0
    for name, lines in expected.items():
        if name not in seen:
            print(f"{name}: in {golden} but not run (renamed or removed? record again with update)")
            failures += 1
        elif seen[name] != lines:
            failures += 1
            print(f"{name}: the driver calls differ from {golden}")
            diff = list(difflib.unified_diff(lines, seen[name], "recorded", "now", lineterm="", n=2))
            print("\n".join(diff[:60]) + ("\n..." if len(diff) > 60 else ""))
    print(f"{len(expected) - failures} of {len(expected)} recorded tests make the same driver calls"
          + ("" if status == 0 else f" ({program} itself exited {status})"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
