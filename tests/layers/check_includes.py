#!/usr/bin/python3
"""Checks every #include of src/, internal/, emulator/ and tools/ against the
layers that HACKING.md describes, and fails on one that goes against them:

  src/     frame/ > ops/ > transfer/ > board/: a layer includes its own
           files and those of the layers below it; below frame/ the one
           file of frame/ that may be included is frame/board_context.h.
  internal/  includes nothing of src/, emulator/ or tools/.
  emulator/  includes nothing of src/ or internal/.
  tools/   includes nothing of src/ or emulator/.

An include is resolved as the compiler would find it: beside the including
file, then in include/, internal/, the part's own folders, src/ and
emulator/. One that names no file of the tree (a system or generated
header) is not checked.

  check_includes.py ROOT        checks the tree at ROOT
  check_includes.py --self-test plants each kind of violation in a small
                                tree and checks that it is found
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
PARTS = ("src", "internal", "emulator", "tools")
SRC_LAYERS = {"board": 1, "transfer": 2, "ops": 3, "frame": 4}
BASE = "src/frame/board_context.h"


def own_roots(part):
    if part == "tools":
        return ["tools/core", "tools/cli", "tools"]
    return [part]


def resolve(root, including, name):
    """The included file's path relative to root, or None."""
    part = including.split("/")[0]
    candidates = [os.path.join(os.path.dirname(including), name)]
    for r in ["include", "internal"] + own_roots(part) + ["src", "emulator"]:
        candidates.append(os.path.join(r, name))
    for c in candidates:
        c = os.path.normpath(c)
        if os.path.isfile(os.path.join(root, c)):
            return c.replace(os.sep, "/")
    return None


def src_layer(path):
    return SRC_LAYERS.get(path.split("/")[1]) if path.startswith("src/") else None


def verdict(including, included):
    """Why including may not include included, or None when it may."""
    part = including.split("/")[0]
    target = included.split("/")[0]
    if part == "src":
        if target != "src":
            return None if target in ("include", "internal") else "src/ includes " + target + "/"
        mine, theirs = src_layer(including), src_layer(included)
        if mine is None or theirs is None or theirs <= mine:
            return None
        if included == BASE:
            return None
        if theirs == SRC_LAYERS["frame"]:
            return "below frame/ only frame/board_context.h may be included"
        return "a layer includes upwards"
    forbidden = {
        "internal": ("src", "emulator", "tools"),
        "emulator": ("src", "internal", "tools"),
        "tools": ("src", "emulator"),
    }[part]
    if target in forbidden:
        return part + "/ includes nothing of " + target + "/"
    return None


def check(root):
    problems = []
    for part in PARTS:
        for folder, _, files in os.walk(os.path.join(root, part)):
            for f in sorted(files):
                if not f.endswith((".h", ".hpp", ".c", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                for m in INCLUDE.finditer(text):
                    included = resolve(root, path, m.group(1))
                    if included is None:
                        continue
                    why = verdict(path, included)
                    if why:
                        line = text.count("\n", 0, m.start()) + 1
                        problems.append(f"{path}:{line}: #include \"{m.group(1)}\" ({included}): {why}")
    return problems


def self_test():
    tree = {
        "src/frame/board_context.h": "",
        "src/frame/readiness.h": "",
        "src/frame/exports.cpp": '#include "ops/operations.h"\n#include "frame/readiness.h"\n',
        "src/board/command_channel.cpp": '#include "frame/board_context.h"\n#include <vector>\n',
        "src/board/commands.h": "",
        "src/transfer/transfers.h": '#include "board/commands.h"\n',
        "src/ops/operations.h": '#include "transfer/transfers.h"\n#include "zadador/zadador.h"\n',
        "include/zadador/zadador.h": "",
        "internal/path_rules/path_rules.h": "",
        "emulator/mailbox.h": '#include "zadador/zadador.h"\n',
        "tools/cli/board.h": '#include "path_rules/path_rules.h"\n',
        "tools/cli/board.cpp": '#include "board.h"\n',
    }
    planted = [
        ("src/board/command_channel.cpp", '#include "frame/readiness.h"\n'),
        ("src/transfer/transfers.h", '#include "ops/operations.h"\n'),
        ("src/board/commands.h", '#include "transfer/transfers.h"\n'),
        ("emulator/mailbox.h", '#include "../src/board/commands.h"\n'),
        ("tools/cli/board.cpp", '#include "frame/board_context.h"\n'),
        ("internal/path_rules/path_rules.h", '#include "board/commands.h"\n'),
    ]

    def write(root, files):
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as fh:
                fh.write(text)

    failures = 0
    with tempfile.TemporaryDirectory() as root:
        write(root, tree)
        if check(root):
            print("self-test: the clean tree is refused:", *check(root), sep="\n  ")
            failures += 1
        for path, line in planted:
            write(root, {path: tree[path] + line})
            found = check(root)
            if len(found) != 1 or not found[0].startswith(path + ":"):
                print(f"self-test: {line.strip()} in {path} gives {found}")
                failures += 1
            write(root, {path: tree[path]})
    print("self-test:", "failed" if failures else f"all {len(planted)} planted violations found")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    print(f"{len(problems)} include(s) against the layers" if problems else "the includes keep the layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
