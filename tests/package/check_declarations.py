#!/usr/bin/python3
"""Checks the Windows archive's declaration files against the export table.

    check_declarations.py TABLE KIT_ROOT          the folders x64/, x86/ and
                                                  x86-cdecl/ of an unpacked archive
    check_declarations.py TABLE --generate SCRIPT makes the declarations with
                                                  SCRIPT (cmake/export_table.py kit)
                                                  in a temporary folder and checks them

For every folder: zadador.def lists the 36 exports at their ordinals and says
that it is a listing; declarations/zadador_ordinals.h (C), Zadador.cs (C#),
zadador.pas (Pascal) and, in the __stdcall folders, Zadador.bas (Visual
Basic) each declare every C function of the table once, at its ordinal, with
its number of arguments and the folder's calling convention. Then the C#
declarations are compiled with mcs and the Pascal unit with fpc (for Linux:
a check of the syntax; Debian's Free Pascal has no Windows units) and, where
a MinGW compiler is there, the C header with the folder's compiler.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# folder: (C, C#, Pascal, Visual Basic "PtrSafe"/""/None for no file, MinGW C compiler)
CONVENTIONS = {
    "x64": ("", "Winapi", "stdcall", "PtrSafe", "x86_64-w64-mingw32-gcc"),
    "x86": ("__stdcall", "StdCall", "stdcall", "", "i686-w64-mingw32-gcc"),
    "x86-cdecl": ("__cdecl", "Cdecl", "cdecl", None, "i686-w64-mingw32-gcc"),
}

failures = []


def fail(message):
    failures.append(message)
    print("FAILED: " + message, file=sys.stderr)


def read_table(path):
    """(ordinal, name, kind, argument count) of each export."""
    exports = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            ordinal, name, kind, _, declaration = line.split(None, 4)
            count = None
            if kind == "function":
                params = declaration[declaration.index("(") + 1:declaration.rindex(")")].strip()
                count = 0 if params == "void" else params.count(",") + 1
            exports.append((int(ordinal), name, kind, count))
    return exports


def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    if "\n" in text.replace("\r\n", ""):
        fail(f"{path}: a line not ended by CR LF")
    return text.replace("\r\n", "\n")


def count_params(text, separator):
    text = text.strip()
    return 0 if text in ("", "void") else text.count(separator) + 1


def compare(path, found, functions, convention):
    """found: name -> list of (ordinal, count, convention)."""
    for ordinal, name, _, count in functions:
        entries = found.pop(name, [])
        if len(entries) != 1:
            fail(f"{path}: {name} declared {len(entries)} times")
            continue
        got = entries[0]
        if got != (ordinal, count, convention):
            fail(f"{path}: {name} is (ordinal, arguments, convention) {got}, "
                 f"the table says {(ordinal, count, convention)}")
    for name in found:
        fail(f"{path}: {name} is not a function of the export table")


def collect(pattern, text, make):
    found = {}
    for m in re.finditer(pattern, text, re.M):
        name, entry = make(m)
        found.setdefault(name, []).append(entry)
    return found


def check_folder(folder, flavour, exports):
    c_call, cs_call, pas_call, vb, _ = CONVENTIONS[flavour]
    functions = [e for e in exports if e[2] == "function"]

    path = os.path.join(folder, "zadador.def")
    text = read(path)
    if "LISTING" not in text:
        fail(f"{path}: does not say that it is a listing")
    listed = [(int(m.group(2)), m.group(1))
              for m in re.finditer(r"^\s+(\w+)\s+@(\d+)(\s+DATA)?\s*$", text, re.M)]
    if listed != [(o, n) for o, n, _, _ in exports]:
        fail(f"{path}: lists {listed}, not the table's {len(exports)} exports")
    for o, n, kind, _ in exports:
        if kind == "data" and not re.search(rf"^\s+{n}\s+@{o}\s+DATA\s*$", text, re.M):
            fail(f"{path}: {n} is not marked DATA")

    decl = os.path.join(folder, "declarations")
    path = os.path.join(decl, "zadador_ordinals.h")
    text = read(path)
    m = re.search(r"^#define ZADADOR_KIT_CALL ?(\S*)$", text, re.M)
    call = m.group(1) if m else "?"
    ordinals = {m.group(1): int(m.group(2))
                for m in re.finditer(r"^#define ZADADOR_ORDINAL_(\w+) (\d+)$", text, re.M)}
    compare(path, collect(r"^typedef int\(ZADADOR_KIT_CALL\* (\w+)_fn\)\((.*)\);$", text,
                          lambda m: (m.group(1), (ordinals.get(m.group(1)),
                                                  count_params(m.group(2), ","), call))),
            functions, c_call)

    path = os.path.join(decl, "Zadador.cs")
    text = read(path)
    compare(path, collect(r'^\s*\[DllImport\("ZADADOR\.dll", EntryPoint = "#(\d+)", '
                          r"CallingConvention = CallingConvention\.(\w+)\)\]\n"
                          r"\s*public static extern int (\w+)\((.*)\);$", text,
                          lambda m: (m.group(3), (int(m.group(1)),
                                                  count_params(re.sub(r"\[[^]]*\]", "",
                                                                      m.group(4)), ","),
                                                  m.group(2)))),
            functions, cs_call)

    path = os.path.join(decl, "zadador.pas")
    text = read(path)
    compare(path, collect(r"^function (\w+)(?:\((.*)\))?: LongInt; (\w+);\n"
                          r"\s*external 'ZADADOR\.dll' index (\d+);$", text,
                          lambda m: (m.group(1), (int(m.group(4)),
                                                  count_params(m.group(2) or "", ";"), m.group(3)))),
            functions, pas_call)

    path = os.path.join(decl, "Zadador.bas")
    if vb is None:
        if os.path.exists(path):
            fail(f"{path}: Visual Basic calls __stdcall functions only, not this folder's")
    else:
        text = read(path)
        declare = "Declare PtrSafe Function" if vb else "Declare Function"
        compare(path, collect(r'^Public (Declare (?:PtrSafe )?Function) (\w+) Lib "ZADADOR\.dll" '
                              r'Alias "#(\d+)" \((.*)\) As Long$', text,
                              lambda m: (m.group(2), (int(m.group(3)),
                                                      count_params(m.group(4), ","), m.group(1)))),
                functions, declare)


def compile_folder(folder, flavour, scratch):
    decl = os.path.join(folder, "declarations")
    out = os.path.join(scratch, flavour)
    os.makedirs(out)
    runs = [["mcs", "-nologo", "-target:library", "-warnaserror+",
             "-out:" + os.path.join(out, "Zadador.dll"), os.path.join(decl, "Zadador.cs")],
            ["fpc", "-Mdelphi", "-Sew", "-FU" + out, "-FE" + out, os.path.join(decl, "zadador.pas")]]
    gcc = CONVENTIONS[flavour][4]
    if shutil.which(gcc):
        source = os.path.join(out, "ordinals.c")
        with open(source, "w") as f:
            f.write('#include "zadador_ordinals.h"\n'
                    "ZOBAR_Libinit_fn libinit_fn;\n"
                    "int ordinal = ZADADOR_ORDINAL_ZOBAR_Libinit;\n")
        runs.append([gcc, "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                     "-fsyntax-only", "-I" + decl, source])
    for command in runs:
        if not shutil.which(command[0]):
            fail(f"{command[0]} is missing (bash scripts/install-deps.sh windows-x86)")
            continue
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        if result.returncode != 0:
            fail(f"{flavour}: {' '.join(command)}\n{result.stdout}")


def main(argv):
    if len(argv) == 4 and argv[2] == "--generate":
        mode = "generate"
    elif len(argv) == 3:
        mode = "kit"
    else:
        print(__doc__, file=sys.stderr)
        return 2
    exports = read_table(argv[1])
    with tempfile.TemporaryDirectory(prefix="zadador-declarations.") as scratch:
        root = argv[2]
        if mode == "generate":
            root = os.path.join(scratch, "kit")
            for flavour in CONVENTIONS:
                subprocess.run(["/usr/bin/python3", argv[3], "kit", argv[1], flavour,
                                os.path.join(root, flavour)], check=True)
        build = os.path.join(scratch, "build")
        for flavour in CONVENTIONS:
            folder = os.path.join(root, flavour)
            check_folder(folder, flavour, exports)
            compile_folder(folder, flavour, build)
    if failures:
        print(f"check_declarations: {len(failures)} failures", file=sys.stderr)
        return 1
    print(f"check_declarations: {', '.join(CONVENTIONS)}: every declaration file matches the "
          f"table ({sum(1 for e in exports if e[2] == 'function')} functions); mcs and fpc "
          "accept them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
