"""scripts/wine-failures.py on made-up ctest logs: a failure is wine's own
only on evidence in the test's output, anything else stands."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "wine-failures.py")

HEAD = ["Running main() from gmock_main.cc",
        "Note: Google Test filter = Suite.Case",
        "[==========] Running 1 test from 1 test suite.",
        "[----------] 1 test from Suite",
        "[ RUN      ] Suite.Case"]
PASSED_TAIL = ["[       OK ] Suite.Case (3 ms)",
               "[----------] 1 test from Suite (3 ms total)",
               "[==========] 1 test from 1 test suite ran. (4 ms total)",
               "[  PASSED  ] 1 test."]
ASSERTION = ["client.cpp:88: Failure",
             "Expected equality of these values:",
             "  ZOBAR_Fftinit(1024, 1)",
             "    Which is: 3",
             "  0",
             "[  FAILED  ] Suite.Case (5 ms)",
             "[==========] 1 test from 1 test suite ran. (5 ms total)",
             "[  PASSED  ] 0 tests.",
             "[  FAILED  ] 1 test, listed below:",
             "[  FAILED  ] Suite.Case"]
SKIPPED_TAIL = ["registry_test.cpp:61: Skipped",
                "syntax of the Linux registry file; Windows reads the real registry",
                "[  SKIPPED ] Suite.Case (2 ms)",
                "[----------] 1 test from Suite (2 ms total)",
                "[==========] 1 test from 1 test suite ran. (2 ms total)",
                "[  PASSED  ] 0 tests.",
                "[  SKIPPED ] 1 test, listed below:",
                "[  SKIPPED ] Suite.Case"]
NOT_STARTED = ["wine: failed to start L\"Z:\\\\build\\\\client_test.exe\"",
               "Application could not be started, or no application associated with the "
               "specified file.",
               "ShellExecuteEx failed: File not found."]


def log(*tests):
    """A ctest log of (name, result, output lines); result "" is a pass."""
    lines = ["Test project /build/windows-x86"]
    for number, (name, result, output) in enumerate(tests, 1):
        lines.append("      Start %2d: %s" % (number, name))
        if result:
            lines.append("%d/%d Test #%d: %s ....***%s   0.52 sec"
                         % (number, len(tests), number, name, result))
            lines.extend(output)
        else:
            lines.append("%d/%d Test #%d: %s ....   Passed    0.31 sec"
                         % (number, len(tests), number, name))
    lines.append("")
    lines.append("50% tests passed, 1 tests failed out of 2")
    return "\n".join(lines) + "\n"


class WineFailures(unittest.TestCase):
    def run_script(self, text, arch):
        fd, path = tempfile.mkstemp(prefix="zadador-wine-log-")
        self.addCleanup(os.remove, path)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        return subprocess.run([sys.executable, SCRIPT, path, arch], capture_output=True,
                              text=True, timeout=60)

    def test_each_failure_is_wine_own_only_on_evidence(self):
        ok = ("wine.ok", "", [])
        segfault = "Exception: SegFault"
        cases = [
            # (what, arch, tests, wine's own names or None when a failure stands)
            ("32-bit SegFault in the middle of a test, no OK line", "win32",
             [ok, ("wine.mid", segfault, HEAD + ["partial output"])], None),
            ("SegFault after the test's success line", "win32",
             [ok, ("wine.exit", segfault, HEAD + PASSED_TAIL)], ["wine.exit"]),
            ("SegFault after the test skipped itself", "win32",
             [ok, ("wine.skip", segfault, HEAD + SKIPPED_TAIL)], ["wine.skip"]),
            ("SegFault after a skip named only in the summary's list", "win32",
             [ok, ("wine.list", segfault, HEAD + SKIPPED_TAIL[3:])], None),
            ("SegFault after the success line, in a 64-bit prefix", "win64",
             [ok, ("wine.exit", segfault, HEAD + PASSED_TAIL)], None),
            ("SegFault after a PASSED line of another run, this test unfinished", "win32",
             [("wine.two", segfault, HEAD + PASSED_TAIL + ["[ RUN      ] Suite.Other"])], None),
            ("assertion failure whose output holds wine's start-up text", "win32",
             [ok, ("wine.assert", "Failed", HEAD + NOT_STARTED[1:2] + ASSERTION)], None),
            ("SegFault with a failed test before it", "win32",
             [("wine.failed", segfault, HEAD + ASSERTION)], None),
            ("not started: wine's lines only", "win64",
             [ok, ("wine.start", "Failed", NOT_STARTED)], ["wine.start"]),
            ("failed without any output", "win64", [ok, ("wine.silent", "Failed", [])], None),
            ("one of wine's own and one real failure", "win32",
             [("wine.start", "Failed", NOT_STARTED),
              ("wine.mid", segfault, HEAD)], None),
            ("two of wine's own", "win32",
             [("wine.start", "Failed", NOT_STARTED),
              ("wine.exit", segfault, HEAD + PASSED_TAIL)], ["wine.start", "wine.exit"]),
            ("no failure at all", "win64", [ok], None),
        ]
        for what, arch, tests, own in cases:
            with self.subTest(what):
                result = self.run_script(log(*tests), arch)
                if own is None:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, "")
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout.split(), own)
                    for name in own:
                        self.assertIn(name, result.stderr)

    def test_a_standing_failure_is_named(self):
        result = self.run_script(log(("wine.mid", "Exception: SegFault", HEAD)), "win32")
        self.assertEqual(result.returncode, 1)
        self.assertIn("wine.mid failed on its own (Exception: SegFault)", result.stderr)


if __name__ == "__main__":
    unittest.main()
