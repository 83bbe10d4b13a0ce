#!/usr/bin/python3
"""The export table (src/exports.table) and what the build makes from it.

    export_table.py build TABLE HEADER OUTDIR DECORATED
        the files of a build, in OUTDIR: zadador_link.def and zadador_import.def
        (the linker's and dlltool's lists; DECORATED 1 for the NAME@N names of
        a 32-bit __stdcall build), zadador.def (the listing of the exports as
        the DLL exports them), zadador.map (the Linux version script),
        zadador_exports.cmake (the lists the ABI and wine tests check),
        zadador_export_table.h (an X-macro of the C functions, for the
        program's trampolines and the wine client) and
        zadador_prototypes.cpp (static_asserts that hold zadador.h to the
        table)
    export_table.py def LIST DECORATED LINK_DEF|- IMPORT_DEF [NONAME]
        the same two lists for another DLL's .def (emulator/vizi32.def), whose
        lines are NAME [@ORDINAL] [DATA] [; ARGUMENT_BYTES]
    export_table.py python TABLE HEADER OUTPUT [--check]
        python/zadador/_exports.py: the ctypes signatures and the start-up
        messages of ZOBAR_InitMessage (zadador.h); --check fails when OUTPUT
        differs from what would be written
    export_table.py kit TABLE FLAVOUR OUTDIR
        the Windows archive's declarations for the folder FLAVOUR (x64, x86,
        x86-cdecl): zadador.def, declarations/zadador_ordinals.h,
        declarations/Zadador.cs, declarations/zadador.pas and, for the
        __stdcall folders, declarations/Zadador.bas

Files are written whole (a temporary file renamed) and only when their text
changes, so that a new configure run relinks nothing.
"""

import os
import re
import sys

EXPORT_COUNT = 36
# The x86 size of each parameter type of the C functions.
PARAMETER_TYPES = {"int": 4, "float": 4, "float*": 4, "const float*": 4}


class TableError(Exception):
    pass


class Export:
    def __init__(self, ordinal, name, kind, x86_bytes, declaration):
        self.ordinal = ordinal
        self.name = name
        self.kind = kind
        self.x86_bytes = x86_bytes
        self.declaration = declaration
        self.params = []  # (type, name) of a function

    @property
    def data(self):
        return self.kind == "data"


def parse_function(export, where):
    m = re.fullmatch(r"int (\w+)\((.*)\)", export.declaration)
    if not m or m.group(1) != export.name:
        raise TableError(f"{where}: '{export.declaration}' is not 'int {export.name}(...)'")
    text = m.group(2).strip()
    if text != "void":
        for part in text.split(","):
            pm = re.fullmatch(r"\s*((?:const )?\w+\*?)\s*(\w+)\s*", part.replace(" *", "* "))
            if not pm or pm.group(1) not in PARAMETER_TYPES:
                raise TableError(f"{where}: cannot read the parameter '{part.strip()}'")
            export.params.append((pm.group(1), pm.group(2)))
    size = sum(PARAMETER_TYPES[t] for t, _ in export.params)
    if size != export.x86_bytes:
        raise TableError(f"{where}: {export.name} takes {size} bytes of arguments on x86, "
                         f"the table says {export.x86_bytes}")


def read_table(path):
    exports = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            fields = line.split(None, 4)
            if len(fields) != 5 or not fields[0].isdigit():
                raise TableError(f"{where}: not 'ORDINAL NAME KIND X86_BYTES DECLARATION'")
            ordinal, name, kind, size, declaration = fields
            if kind not in ("function", "member", "data"):
                raise TableError(f"{where}: unknown kind '{kind}'")
            if (kind == "function") != size.isdigit() or (kind != "function" and size != "-"):
                raise TableError(f"{where}: X86_BYTES is a number for a function, '-' else")
            export = Export(int(ordinal), name, kind, int(size) if size.isdigit() else None,
                            declaration)
            if kind == "function":
                parse_function(export, where)
            exports.append(export)
    ordinals = [e.ordinal for e in exports]
    if ordinals != list(range(1, EXPORT_COUNT + 1)):
        raise TableError(f"{path}: the ordinals must be 1..{EXPORT_COUNT} in order")
    if len({e.name for e in exports}) != len(exports):
        raise TableError(f"{path}: a name appears twice")
    return exports


def read_def(path):
    """The entries of a .def list as Export objects (no declaration)."""
    exports = []
    in_exports = False
    library = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if re.match(r"^[ \t]*(;|$)", line):
                continue
            m = re.match(r"^[ \t]*LIBRARY[ \t]+([^ \t]+)", line)
            if m:
                library = m.group(1)
                continue
            if re.match(r"^[ \t]*EXPORTS", line):
                in_exports = True
                continue
            m = re.fullmatch(r"[ \t]*([A-Za-z_][A-Za-z0-9_]*)([ \t]+@[0-9]+)?([ \t]+DATA)?"
                             r"[ \t]*(;[ \t]*([0-9]+))?[ \t]*", line)
            if not in_exports or not m:
                raise TableError(f"{path}: cannot read the line '{line}'")
            ordinal = int(m.group(2).strip()[1:]) if m.group(2) else None
            data = bool(m.group(3))
            size = int(m.group(5)) if m.group(5) else None
            kind = "data" if data else ("function" if size is not None else "member")
            exports.append(Export(ordinal, m.group(1), kind, size, ""))
    if library is None:
        raise TableError(f"{path}: no LIBRARY line")
    return library, exports


def write(path, text, newline="\n"):
    """Writes text to path whole, unless the file holds it already."""
    data = text.replace("\n", newline).encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def linker_lists(library, exports, decorated, noname=False):
    """The linker's list (each export under its undecorated name, taken from
    the decorated symbol NAME@N when decorated) and dlltool's (the decorated
    names a client of the convention refers to); with noname only the entries
    with an ordinal, imported by ordinal only."""
    link = f"LIBRARY {library}\nEXPORTS\n"
    imp = f"LIBRARY {library}\nEXPORTS\n"
    suffix = " NONAME" if noname else ""
    for e in exports:
        if noname and e.ordinal is None:
            continue
        tail = (f" @{e.ordinal}" if e.ordinal is not None else "") + (" DATA" if e.data else "")
        if e.x86_bytes is not None and decorated:
            link += f"    {e.name} = {e.name}@{e.x86_bytes}{tail}\n"
            imp += f"    {e.name}@{e.x86_bytes}{tail}{suffix}\n"
        else:
            link += f"    {e.name}{tail}\n"
            imp += f"    {e.name}{tail}{suffix}\n"
    return link, imp


def listing(exports):
    text = ("; The exports of ZADADOR.dll as the DLL exports them: undecorated names\n"
            "; and their ordinals, the same in every build. A LISTING: the import\n"
            "; libraries beside it (ZADADOR.lib, libzadador.dll.a) are what a linker\n"
            "; uses; they carry the decorated names of the folder's convention.\n"
            "LIBRARY ZADADOR.dll\nEXPORTS\n")
    for e in exports:
        text += f"    {e.name:<24} @{e.ordinal}" + (" DATA" if e.data else "") + "\n"
    return text


def version_script(exports):
    return ("{\n  global:\n" + "".join(f"    {e.name};\n" for e in exports) +
            "  local: *;\n};\n")


def cmake_lists(prefix, exports):
    """CMake lists for the test scripts: PREFIX_NAMES (every name, in table
    order), PREFIX_ENTRIES ("ORDINAL:NAME" of the entries with an ordinal)
    and PREFIX_FUNCTIONS ("NAME:X86_BYTES" of the functions of the DLL's
    calling convention)."""
    names = ";".join(e.name for e in exports)
    entries = ";".join(f"{e.ordinal}:{e.name}" for e in exports if e.ordinal is not None)
    calls = ";".join(f"{e.name}:{e.x86_bytes}" for e in exports if e.x86_bytes is not None)
    return (f"# Generated by cmake/export_table.py: do not edit.\n"
            f"set({prefix}_NAMES \"{names}\")\n"
            f"set({prefix}_ENTRIES \"{entries}\")\n"
            f"set({prefix}_FUNCTIONS \"{calls}\")\n")


def functions(exports):
    return [e for e in exports if e.kind == "function"]


def c_params(e):
    return ", ".join(f"{t} {n}" for t, n in e.params) or "void"


def x_macro(exports):
    text = ("// Generated by cmake/export_table.py from src/exports.table: do not edit.\n"
            "#ifndef ZADADOR_EXPORT_TABLE_H\n#define ZADADOR_EXPORT_TABLE_H\n\n"
            f"#define ZADADOR_EXPORT_COUNT {len(exports)}\n\n"
            "// Every C function of the export table:\n"
            "// X(ordinal, name, (parameters), (arguments)).\n"
            "#define ZADADOR_EXPORTED_FUNCTIONS(X)")
    for e in functions(exports):
        args = ", ".join(n for _, n in e.params)
        text += f" \\\n    X({e.ordinal}, {e.name}, ({c_params(e)}), ({args}))"
    return text + "\n\n#endif\n"


def prototypes(exports):
    text = ("// Generated by cmake/export_table.py from src/exports.table: do not edit.\n"
            "// Holds zadador.h's declarations to the export table: each function's\n"
            "// type with the library's calling convention, its x86 argument bytes,\n"
            "// the class's members and the data's type.\n"
            "#include <zadador/zadador.h>\n\n#include <type_traits>\n\nnamespace {\n\n"
            "// The arguments' size on 32-bit x86: 4 bytes a pointer, the others\n"
            "// rounded up to 4 bytes.\n"
            "template <typename A>\n"
            "constexpr unsigned kX86Size = std::is_pointer_v<A> ? 4u : (sizeof(A) + 3u) / 4u * 4u;\n"
            "template <typename>\nstruct X86Bytes;\n"
            "template <typename R, typename... A>\n"
            "struct X86Bytes<R(ZADADOR_CALL*)(A...)> {\n"
            "    static constexpr unsigned kValue = (0u + ... + kX86Size<A>);\n"
            "};\n\n}  // namespace\n\n")
    for e in exports:
        if e.kind == "function":
            types = ", ".join(t for t, _ in e.params)
            text += (f"static_assert(std::is_same_v<decltype(&{e.name}), "
                     f"int(ZADADOR_CALL*)({types})>,\n"
                     f"              \"{e.name}: zadador.h differs from the export table\");\n"
                     f"static_assert(X86Bytes<decltype(&{e.name})>::kValue == {e.x86_bytes},\n"
                     f"              \"{e.name}: {e.x86_bytes} bytes of arguments on x86\");\n")
        elif e.kind == "data":
            m = re.fullmatch(r"(.+?)\s+" + re.escape(e.name), e.declaration)
            text += (f"static_assert(std::is_same_v<decltype({e.name}), {m.group(1)}>,\n"
                     f"              \"{e.name}: zadador.h differs from the export table\");\n")
        elif "operator=" in e.declaration:
            m = re.fullmatch(r"(.+?)\s+(\w+)::operator=\((.+?)\s*\w*\)", e.declaration)
            cls = m.group(2)
            text += (f"static_assert(std::is_same_v<decltype(&{cls}::operator=), "
                     f"{m.group(1)} ({cls}::*)({m.group(3)})>,\n"
                     f"              \"{e.name}: zadador.h differs from the export table\");\n")
        else:
            m = re.fullmatch(r"(\w+)::(\w+)\(\)", e.declaration)
            text += (f"static_assert(std::is_default_constructible_v<{m.group(1)}>,\n"
                     f"              \"{e.name}: zadador.h differs from the export table\");\n")
    return text


def init_messages(header):
    """ZOBAR_Libinit's codes and ZOBAR_InitMessage's text for each, from
    zadador.h: the one place the texts are written."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    codes = {m.group(1): int(m.group(2))
             for m in re.finditer(r"#define (ZOBAR_INIT_\w+) (\d+)", text)}
    body = re.search(r"ZOBAR_InitMessage\(int code\) \{(.*?)\n\}", text, re.S)
    if not body or not codes:
        raise TableError(f"{header}: no ZOBAR_InitMessage or ZOBAR_INIT_ codes")
    messages = {}
    for m in re.finditer(r"case (ZOBAR_INIT_\w+):\s*return ((?:\s*\"[^\"]*\")+);", body.group(1)):
        messages[codes[m.group(1)]] = "".join(re.findall(r"\"([^\"]*)\"", m.group(2)))
    if sorted(messages) != sorted(codes.values()):
        raise TableError(f"{header}: ZOBAR_InitMessage does not name every ZOBAR_INIT_ code")
    return messages


def python_module(exports, header):
    ctypes_of = {"int": "ctypes.c_int", "float": "ctypes.c_float", "float*": "_F",
                 "const float*": "_F"}
    text = ('"""The library\'s C functions and start-up messages, for the module.\n\n'
            "Generated by cmake/export_table.py from src/exports.table and\n"
            "include/zadador/zadador.h (ZOBAR_InitMessage): do not edit; the CTest\n"
            "abi.python_exports fails when this file is out of date.\n"
            '"""\n\nimport ctypes\n\n_F = ctypes.POINTER(ctypes.c_float)\n\n'
            "# Each C function's argument types; every one returns int.\n"
            "SIGNATURES = {\n")
    for e in functions(exports):
        text += f'    "{e.name}": [{", ".join(ctypes_of[t] for t, _ in e.params)}],\n'
    text += "}\n\n# ZOBAR_InitMessage(code) for each failure code of ZOBAR_Libinit.\nINIT_STEPS = {\n"
    for code, message in sorted(init_messages(header).items()):
        if code != 0:
            text += f"    {code}: {message!r},\n"
    return text + "}\n"


# ---- The Windows archive's declarations -------------------------------------

FLAVOURS = {
    # flavour: (C keyword, C# CallingConvention, Pascal directive, Visual Basic)
    "x64": ("", "Winapi", "stdcall", "PtrSafe"),
    "x86": ("__stdcall", "StdCall", "stdcall", ""),
    "x86-cdecl": ("__cdecl", "Cdecl", "cdecl", None),
}


def kit_c(exports, flavour):
    call = FLAVOURS[flavour][0]
    text = (f"/* ZADADOR.dll ({flavour}) by ordinal, for a client that loads it with\n"
            " * LoadLibrary and finds each function with\n"
            " * GetProcAddress(dll, MAKEINTRESOURCEA(ZADADOR_ORDINAL_name)).\n"
            " * Generated from the export table. A client linked with the import\n"
            " * library uses include/zadador/zadador.h instead. */\n"
            "#ifndef ZADADOR_ORDINALS_H\n#define ZADADOR_ORDINALS_H\n\n"
            f"#define ZADADOR_KIT_CALL {call}\n\n")
    for e in functions(exports):
        text += (f"#define ZADADOR_ORDINAL_{e.name} {e.ordinal}\n"
                 f"typedef int(ZADADOR_KIT_CALL* {e.name}_fn)({c_params(e)});\n")
    return text + "\n#endif\n"


def kit_cs(exports, flavour):
    convention = FLAVOURS[flavour][1]
    text = ("// ZADADOR.dll (" + flavour + ") for C#, each function imported by its ordinal.\n"
            "// Generated from the export table. Arrays are passed as float[] (the\n"
            "// length each needs is in include/zadador/zadador.h).\n"
            "using System.Runtime.InteropServices;\n\n"
            "public static class Zadador\n{\n")
    for e in functions(exports):
        params = []
        for t, n in e.params:
            if t == "int":
                params.append(f"int {n}")
            elif t == "float":
                params.append(f"float {n}")
            elif n == "value":
                params.append(f"out float {n}")
            elif t == "const float*":
                params.append(f"[In] float[] {n}")
            else:
                params.append(f"[In, Out] float[] {n}")
        text += (f"    [DllImport(\"ZADADOR.dll\", EntryPoint = \"#{e.ordinal}\", "
                 f"CallingConvention = CallingConvention.{convention})]\n"
                 f"    public static extern int {e.name}({', '.join(params)});\n")
    return text + "}\n"


def kit_pascal(exports, flavour):
    directive = FLAVOURS[flavour][2]
    note = ("  64-bit Windows has one calling convention: the compiler ignores\n"
            "  stdcall there. " if flavour == "x64" else "  ")
    text = ("{ ZADADOR.dll (" + flavour + ") for Pascal, each function imported by its\n"
            "  ordinal. Generated from the export table. A PSingle parameter takes\n"
            "  the first element of an array of Single (@a[0]); the length each\n"
            "  needs is in include/zadador/zadador.h.\n" + note + "}\n"
            "unit Zadador;\n\ninterface\n\n")
    for e in functions(exports):
        params = []
        for t, n in e.params:
            pascal_type = {"int": "LongInt", "float": "Single"}.get(t, "PSingle")
            params.append(f"A{n[0].upper()}{n[1:]}: {pascal_type}")
        args = f"({'; '.join(params)})" if params else ""
        text += (f"function {e.name}{args}: LongInt; {directive};\n"
                 f"  external 'ZADADOR.dll' index {e.ordinal};\n")
    return text + "\nimplementation\n\nend.\n"


def kit_vb(exports, flavour):
    ptrsafe = FLAVOURS[flavour][3]
    declare = "Declare PtrSafe Function" if ptrsafe else "Declare Function"
    text = ("' ZADADOR.dll (" + flavour + ") for Visual Basic, each function imported by its\n"
            "' ordinal. Generated from the export table. Pass an array as its first\n"
            "' element (ByRef a(0)); the length each needs is in include/zadador/zadador.h.\n")
    if ptrsafe:
        text += "' For 64-bit VBA (Office 2010 and later): PtrSafe.\n"
    text += "Option Explicit\n\n"
    renamed = {"from": "fromBin", "to": "toBin"}
    for e in functions(exports):
        params = []
        for t, n in e.params:
            n = renamed.get(n, n)
            if t == "int":
                params.append(f"ByVal {n} As Long")
            elif t == "float":
                params.append(f"ByVal {n} As Single")
            else:
                params.append(f"ByRef {n} As Single")
        text += (f"Public {declare} {e.name} Lib \"ZADADOR.dll\" Alias \"#{e.ordinal}\" "
                 f"({', '.join(params)}) As Long\n")
    return text


def main(argv):
    mode = argv[1] if len(argv) > 1 else ""
    if mode == "build" and len(argv) == 6:
        table, header, outdir, decorated = argv[2], argv[3], argv[4], argv[5] == "1"
        exports = read_table(table)
        link, imp = linker_lists("ZADADOR.dll", exports, decorated)
        write(os.path.join(outdir, "zadador_link.def"), link)
        write(os.path.join(outdir, "zadador_import.def"), imp)
        write(os.path.join(outdir, "zadador.def"), listing(exports))
        write(os.path.join(outdir, "zadador.map"), version_script(exports))
        write(os.path.join(outdir, "zadador_exports.cmake"), cmake_lists("ZADADOR_EXPORT", exports))
        write(os.path.join(outdir, "zadador_export_table.h"), x_macro(exports))
        write(os.path.join(outdir, "zadador_prototypes.cpp"), prototypes(exports))
        init_messages(header)
    elif mode == "def" and len(argv) in (6, 7):
        library, exports = read_def(argv[2])
        link, imp = linker_lists(library, exports, argv[3] == "1", argv[6:] == ["NONAME"])
        if argv[4] != "-":
            write(argv[4], link)
        write(argv[5], imp)
        stem = os.path.basename(argv[2]).split(".")[0]
        write(os.path.join(os.path.dirname(os.path.abspath(argv[5])), stem + "_exports.cmake"),
              cmake_lists(stem.upper() + "_EXPORT", exports))
    elif mode == "python" and len(argv) in (5, 6):
        text = python_module(read_table(argv[2]), argv[3])
        if argv[5:] == ["--check"]:
            try:
                with open(argv[4], encoding="utf-8") as f:
                    current = f.read()
            except FileNotFoundError:
                current = None
            if current != text:
                print(f"{argv[4]} is out of date: run\n  /usr/bin/python3 cmake/export_table.py "
                      f"python src/exports.table include/zadador/zadador.h {argv[4]}",
                      file=sys.stderr)
                return 1
        else:
            write(argv[4], text)
    elif mode == "kit" and len(argv) == 5 and argv[3] in FLAVOURS:
        exports, flavour, outdir = read_table(argv[2]), argv[3], argv[4]
        decl = os.path.join(outdir, "declarations")
        # Text files of the archive use the line ends of Windows.
        write(os.path.join(outdir, "zadador.def"), listing(exports), "\r\n")
        write(os.path.join(decl, "zadador_ordinals.h"), kit_c(exports, flavour), "\r\n")
        write(os.path.join(decl, "Zadador.cs"), kit_cs(exports, flavour), "\r\n")
        write(os.path.join(decl, "zadador.pas"), kit_pascal(exports, flavour), "\r\n")
        if FLAVOURS[flavour][3] is not None:
            write(os.path.join(decl, "Zadador.bas"), kit_vb(exports, flavour), "\r\n")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except TableError as e:
        print(f"export_table.py: {e}", file=sys.stderr)
        sys.exit(1)
